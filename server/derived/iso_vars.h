// Variables on isosurfaces and field clips: the active variables carried from a source
// part onto the isonodes (interpolated along their edges) and polygons (copied from their
// parent elements) the engine has just appended; and FUNIT3, the one rule by which the
// derived parts make vectors unit length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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

// The tasks a gather of `items` records takes: one below the size where the pool pays,
// at most ISO_GATHER_TASKS_MAX.
inline constexpr int ISO_GATHER_TASKS_MAX = 32;
int iso_gather_tasks(int items);
// The first of `count` items that task r of `tasks` takes (items split evenly, in order).
inline int iso_task_begin(int count, int r, int tasks) {
  return static_cast<int>(static_cast<long>(count) * r / tasks);
}

struct PVAR;

// Per task of a gather: whether it wrote defined values (2r), and undefined ones (2r + 1).
using IsoTaskFlags = std::array<uint8_t, 2 * ISO_GATHER_TASKS_MAX>;

// A node variable whose new values are blended along the isonodes' edges from the
// source's values, written in the gather's pass over the isonodes with their coordinates
// (so the isonodes and the source nodes they name are read once): `floats` of each
// `stride`-float record, the first tested for the undefined value when `undef`; isonode k
// writes record base + k of `to`. `seen` holds each task's defined and undefined marks.
struct IsoNodeBlend {
  const float* from = nullptr;
  float* to = nullptr;
  int floats = 1, stride = 1, base = 0;
  bool undef = false;
  PVAR* target = nullptr;
  IsoTaskFlags seen{};
};

// Carries the n variables of the list from the source part onto what iso_generate
// appended for it to the new part: node entries after the new part's Origs node count,
// element entries after its Origs n-sided, bar2 and tria3 counts, in the rows of the
// layout the gather used (finite set: only the polygons it kept, realtime only). The iso
// field's own variable (source_var) takes the iso value exactly; a vector source_var's
// element values are its parents' directions at length iso. `location` PER_NODE carries
// the node variables, before the isonodes are gathered: those blended from the source's
// values are appended to `blends` for the gather to write; any other location carries the
// rest, once the polygons are. 0, or the error number.
int update_isovars(int realtime, int finite, int src_slot, int new_slot, int n, const int* list, int source_var,
                   float iso, const IsoGatherLayout& layout, int location, std::vector<IsoNodeBlend>* blends);

// The blends update_isovars(PER_NODE) will hand the gather for these variables, as far as
// they are known before the cut (from, floats and stride; no target): those whose
// variable never holds the undefined value, appended to `out`.
void iso_node_blend_sources(int src_slot, int n, const int* list, int source_var, std::vector<IsoNodeBlend>* out);

// Isonode k's values of each blend (k from 1, `first`, `second` and `fraction` its
// record's), as task r of the gather.
inline void iso_blend_node(std::span<IsoNodeBlend> blends, int k, int first, int second, float fraction, int r,
                           float undefined) {
  for (IsoNodeBlend& b : blends) {
    const float* va = b.from + static_cast<size_t>(first) * static_cast<size_t>(b.stride);
    const float* vb = b.from + static_cast<size_t>(second) * static_cast<size_t>(b.stride);
    float* out = b.to + static_cast<size_t>(b.base + k) * static_cast<size_t>(b.stride);
    if (b.undef && (va[0] == undefined || vb[0] == undefined)) {
      out[0] = undefined;
      b.seen[2 * static_cast<size_t>(r) + 1] = 1;
    } else {
      for (int q = 0; q < b.floats; ++q) out[q] = va[q] + (vb[q] - va[q]) * fraction;
      b.seen[2 * static_cast<size_t>(r)] = 1;
    }
  }
}
// The blends' marks joined into their variables' flags once the gather of `tasks` ran.
void iso_join_blends(std::span<const IsoNodeBlend> blends, int tasks);

// Divides v by its length; a length at most the float machine epsilon prints the
// "Normalizing by 0 vector" warning with the name and gives (0, 0, 0); after dividing,
// components at most the epsilon in magnitude become 0.
void FUNIT3(float v[3], const char* name);

}  // namespace varnix
