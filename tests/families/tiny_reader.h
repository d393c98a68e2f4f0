// A tiny reader family of the tests' own, to show what adding a family takes: its reader
// (here), one row and one data type registered with the family table, and nothing else.
// Its geometry file is text: a node count and that many x y z lines, then a triangle count
// and that many rows of three node numbers; the file names one scalar per node, "pres",
// whose values stand in a text file beside it, one per node.
#pragma once

#include "server/native/reader_families.h"

namespace varnix::test {

// The family's data type: the first above the built ones.
enum TinyDataType : int { DATA_TYPE_TINY = DATA_TYPE_COUNT };

// The family's row.
extern const ReaderFamily tiny_family;

// What the reader read last: the geometry file and its node count (reset by the row).
extern char tiny_geometry_name[256];
extern int tiny_node_count;

}  // namespace varnix::test
