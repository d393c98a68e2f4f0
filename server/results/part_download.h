// Downloads of part geometry: "loadp_many" (per part a summary, the coordinates of all
// parts, then each part's polygons in chunks), the element face table every geometry and
// element-value download shares, and the order in which element values follow polygons.
#pragma once

#include <type_traits>

#include "server/store/part_table.h"

namespace varnix {

// How a part goes to the client.
enum PartRepresentation : int {
  REP_DEFAULT = 0,
  REP_BORDER = 1,
  REP_FEATURE = 2,
  REP_WHOLE = 3,
  REP_WHOLE_AS_4 = 4,
  REP_BOUNDING_BOX = 5,
};

// Polygons per chunk and node references per chunk.
inline constexpr int DOWNLOAD_CHUNK_POLYGONS = 10000;
inline constexpr int DOWNLOAD_CHUNK_REFERENCES = 50000;

// The faces of each element type: count, reference allowance (sum of the faces' node
// counts), and per face its node positions in the element's connectivity row.
struct ElementFaceTable {
  int faces[NUM_ELEMENT_TYPES];
  int allowance[NUM_ELEMENT_TYPES];
  int first_face[NUM_ELEMENT_TYPES];  // faces numbered type by type from 0
  int face_start[60];                 // start of each face's positions in `positions`
  int face_length[60];
  int positions[237];
};
extern const ElementFaceTable element_face_table;

// The representation a request gets: a measured part always 3; 0 becomes 3 for a surface,
// bar or point part and 1 for a volume part; anything else stands.
int download_representation(const PART* record, int requested);

// Node, polygon and node-reference counts of one part in one representation, as
// "loadp_many" sends them. -1 for an empty slot.
int part_download_sizes(int slot, int representation, int* nodes, int* polygons, int* references);

// Appends the part's element values of a scalar (T_SCLR) or vector (T_VCTR, three floats
// per entry) in polygon order from index *position on, and advances *position. imaginary
// selects the imaginary blocks. 1, or -1 when the scratch array could not be grown.
int pack_scalar_for_download(int slot, int representation, int variable, int* position, int imaginary);
int pack_vector_for_download(int slot, int representation, int variable, int* position, int imaginary);

// x min, x max, y min, y max, z min, z max of the part's nodes (a block with iblanking:
// only nodes whose iblank equals iblank_select, all of them when it is 2); all 0 for no
// nodes or an empty selection.
void part_extents(int slot, float extents[6]);

// One element (or cell) as its polygons, the unit in which downloads walk a part.
struct DownloadElement {
  int polygons = 0;
  int references = 0;
  // Entries below polygons (start, length) and references (refs) are the only ones set;
  // the rest is left as it was, so that a walk does not clear the record per element.
  int start[8];
  int length[8];
  int refs[64];  // node numbers in the representation's numbering
  // Where its value comes from: 0 element (type, index), 1 border element at running
  // index, 2 feature element at running index, 3 none (bounding box).
  int value_kind = 0;
  int type = 0;
  int index = 0;
  const int* row = nullptr;  // the element's own nodes (representation numbering)
  int row_nodes = 0;
  bool partial = false;  // a partly blanked cell: its polygons are all it has

  void reset() {
    polygons = references = 0;
    value_kind = type = index = 0;
    row = nullptr;
    row_nodes = 0;
    partial = false;
  }
};

// Calls visit(element, context) for each element of the part in download order, for a
// representation that download_representation gave. 1, or -1 for an empty slot.
using DownloadVisitor = void (*)(const DownloadElement&, void*);
int walk_download_elements(int slot, int representation, DownloadVisitor visit, void* context);

template <class F>
int for_each_download_element(int slot, int representation, F&& f) {
  using Fn = std::remove_reference_t<F>;
  return walk_download_elements(
      slot, representation, [](const DownloadElement& e, void* c) { (*static_cast<Fn*>(c))(e); }, &f);
}

// Handler of "loadp_many".
void loadp_many();
// Clears the request record "loadp_many" keeps between requests.
void part_download_reset();

}  // namespace varnix
