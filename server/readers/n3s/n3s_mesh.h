// The N3S mesh file's records: the node section (and in version-3 files the second node
// section of colours and periodic partners) and the element section, read into the model
// arrays in block mode (one read a section, fields cut at fixed columns) or, while
// "painfull n3s" is set, line by line; both read the same columns.
#pragma once

#include <cstdint>
#include <cstdio>

#include "server/core/alloc.h"
#include "server/readers/n3s/n3s_state.h"

namespace varnix {

// What the two section readers fill besides the model arrays.
struct N3sMeshScratch {
  int ndim = 3;
  Array1<int32_t> nper;    // periodic partner by node number
  Array1<int32_t> tempp1;  // version 3: 1 for the nodes in vertex slots
  int bc_flags[21][6] = {};
  int colact[500] = {};
  int colour_bound = 1;
  int64_t file_size = 0;
};

// Results of the section readers: 0; 2 a value the arrays cannot take (a node number,
// colour or code out of range: the message names it); 3 the file ends inside a section.
int readn3s_geom_records(std::FILE* file, N3sMeshScratch& s);
int readn3s_geom_elements(std::FILE* file, N3sMeshScratch& s);

// One line into a buffer of N3S_LINE_CAP bytes (84, the longest line and its line end); the
// rest of a longer line is passed over. The buffer is blank-padded after the text so that
// fixed fields past a short line read as empty. false at the end of the file.
bool n3s_read_line(std::FILE* file, char (&line)[N3S_LINE_CAP + 16]);

// The element type of an older file's kind code and the text "dataset info" shows; -1 for
// a code outside the table.
int n3s_kind_type(int code, const char** text);
// Whether the mesh's element type has mid-side nodes on the P1 edges.
bool n3s_type_has_midside(int type);

}  // namespace varnix
