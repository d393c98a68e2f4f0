/*
 * Turns the grid arrays held by the module into model parts: one for all tetrahedra, then one per
 * triangle tag in ascending order. Each part is opened and sized by make_part, filled with
 * connectivity and element ids, and closed by finish_part, which compacts its nodes against the
 * shared coordinate rows. The coordinates and connectivity must be loaded before
 * fastuns_part_builder runs, and the connectivity may be released when it returns.
 */
#include "server/readers/fast/fast_parts.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "server/core/error.h"
#include "server/native/file_parts.h"
#include "server/readers/fast/fast_grid.h"
#include "server/readers/reader_parts.h"
#include "server/readers/used_nodes.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace varnix {

namespace {

// A model part of one element type with room for count elements. 0, or 1.
int make_part(int wanted, int label, const char* description, int type, int count, int* slot) {
  *slot = part_count;
  // The new part goes in the slot just past the current ones. A failure here may leave it half
  // made; fastuns_part_builder then drops the parts.
  int number = -1;
  if (open_reader_part(*slot, wanted, label, description, &number) < 0) return 1;
  PART& p = *Parts[static_cast<size_t>(*slot)];
  ORIG& o = *Origs[static_cast<size_t>(*slot)];
  p.num_elems[type] = o.num_elems[type] = count;
  if (count > 0 && (inpart_alloc(*slot, ELECON, type, count, nodes_per_element[type], 0) < 0 ||
                    inpart_alloc(*slot, ELEID, type, count, 0, 0) < 0))
    return 1;
  return 0;
}

int finish_part(int slot, const ModelNodeList& model, UsedNodeMarks& marks) {
  if (compact_part_nodes(slot, model, marks) != 0) return 1;
  finish_reader_part(slot);
  return 0;
}

int build(const ModelNodeList& model, UsedNodeMarks& marks) {
  const int n = fastuns_nnodes;
  if (fastuns_ntet > 0) {
    int slot = 0;
    if (make_part(-1, 0, "Tet Domain", TETRA4, fastuns_ntet, &slot) != 0) return 1;
    PART& p = *Parts[static_cast<size_t>(slot)];
    auto& con = p.ele_con[TETRA4].writable();
    const int32_t* t = Tet_info.data();
    // Tetrahedron nodes are not range-checked here because readfastuns_geom refuses a grid with
    // one outside before it builds parts.
    for (int i = 0; i < fastuns_ntet; ++i, t += 4) {
      std::copy(t, t + 4, con[i]);
      // Element ids run through the triangles first: with 5 triangles in the file, the first
      // tetrahedron gets id 6.
      p.eleid[TETRA4][static_cast<size_t>(i)] = fastuns_ntri + i + 1;
    }
    if (finish_part(slot, model, marks) != 0) return 1;
  }
  if (fastuns_ntri > 0) {
    // Tags counted in a sorted list: any int may stand in the file.
    std::map<int32_t, int> per_tag;
    // The count per tag sizes each part's arrays before filling, so it is an upper bound on the
    // triangles kept.
    for (int m = 0; m < fastuns_ntri; ++m) ++per_tag[Tri_tags[static_cast<size_t>(m)]];
    for (const auto& [tag, count] : per_tag) {
      if (tag < 0 || tag > MAX_FILE_LABEL) {
        std::printf("PROBLEM: %d triangles carry the tag %d, outside 0 to %d; left out\n", count, tag, MAX_FILE_LABEL);
        continue;
      }
      char description[80];
      std::snprintf(description, sizeof description, "Tri_tag %d", tag);
      // Only tags from 1 to FAST_MAX_WANTED_TAG are requested as part numbers. Others, tag 0
      // included, pass -1 but still keep the tag as label and in the description.
      const int wanted = tag >= 1 && tag <= FAST_MAX_WANTED_TAG ? tag : -1;
      int slot = 0;
      if (make_part(wanted, tag, description, TRIA3, count, &slot) != 0) return 1;
      PART& p = *Parts[static_cast<size_t>(slot)];
      auto& con = p.ele_con[TRIA3].writable();
      int kept = 0;
      for (int m = 0; m < fastuns_ntri; ++m) {
        if (Tri_tags[static_cast<size_t>(m)] != tag) continue;
        const int32_t* t = Tri_info.data() + 3 * static_cast<size_t>(m);
        if (t[0] < 1 || t[0] > n || t[1] < 1 || t[1] > n || t[2] < 1 || t[2] > n) {
          std::printf("\nBad triangle connectivity - skipping triangle %d\n", m);
          std::printf("                              of part %d\n", tag);
          std::printf("Chances are that your data file is corrupt!!!\n\n");
          continue;
        }
        std::copy(t, t + 3, con[kept]);
        // The id is the triangle's position in the file, not in the part, so skipped triangles
        // leave gaps: if the second of three is bad, the ids are 1 and 3.
        p.eleid[TRIA3][static_cast<size_t>(kept)] = m + 1;
        ++kept;
      }
      // Skipped triangles leave unused rows at the end of the arrays. Both counts must shrink to
      // kept before finish_part, or those rows would count as elements.
      p.num_elems[TRIA3] = Origs[static_cast<size_t>(slot)]->num_elems[TRIA3] = kept;
      if (finish_part(slot, model, marks) != 0) return 1;
    }
  }
  return 0;
}

}  // namespace

// The argument is not used. If any part fails, all parts are dropped, so no partial model remains.
int fastuns_part_builder(int) {
  UsedNodeMarks marks;
  if (!marks.prepare(fastuns_nnodes)) return 1;
  const ModelNodeList model{Xcoord.data(), Ycoord.data(), Zcoord.data(), nullptr, fastuns_nnodes};
  const int status = build(model, marks);
  if (status != 0) drop_reader_parts_from(0);
  // Connectivity is released only after build has read it, and stays loaded when the data set's
  // connectivity changes over time. The coordinates are left to the caller.
  if (Geom_change != CONN_CHANGE) {
    for (auto* a : {&Tri_info, &Tri_tags, &Tet_info}) Array1<int32_t>().swap(*a);
  }
  return status;
}

}  // namespace varnix
