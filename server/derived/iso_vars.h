// Variables on isosurfaces and field clips: the active variables carried from a source
// part onto the isonodes (interpolated along their edges) and polygons (copied from their
// parent elements) the engine has just appended; and FUNIT3, the one rule by which the
// derived parts make vectors unit length.
#pragma once

#include <cstdint>
#include <vector>

namespace varnix {

// How the polygons just cut go into the new part, so that the gather and the carried
// values are written on the pool by ranges, each task its own rows: chunk c holds the
// isopolys [poly[c], poly[c + 1]) and writes its n-sided, bar2 and tria3 rows from
// ns[c], bar[c] and tri[c] on, counted from the rows the part held before. For a finite
// plane, kept[q] tells whether isopoly q lies on it (its triangles are made).
struct IsoGatherLayout {
  int chunks = 1;
  std::vector<int> poly, ns, bar, tri;  // chunks + 1 entries each
  std::vector<uint8_t> kept;
};

// The tasks a gather of `items` records takes: one below the size where the pool pays.
int iso_gather_tasks(int items);
// The first of `count` items that task r of `tasks` takes (items split evenly, in order).
inline int iso_task_begin(int count, int r, int tasks) {
  return static_cast<int>(static_cast<long>(count) * r / tasks);
}

// Carries the n variables of the list from the source part onto what iso_generate
// appended for it to the new part: node entries after the new part's Origs node count,
// element entries after its Origs n-sided, bar2 and tria3 counts, in the rows of the
// layout the gather used (finite set: only the polygons it kept, realtime only). The iso
// field's own variable (source_var) takes the iso value exactly; a vector source_var's
// element values are its parents' directions at length iso. 0, or the error number.
int update_isovars(int realtime, int finite, int src_slot, int new_slot, int n, const int* list, int source_var,
                   float iso, const IsoGatherLayout& layout);

// Divides v by its length; a length at most the float machine epsilon prints the
// "Normalizing by 0 vector" warning with the name and gives (0, 0, 0); after dividing,
// components at most the epsilon in magnitude become 0.
void FUNIT3(float v[3], const char* name);

}  // namespace varnix
