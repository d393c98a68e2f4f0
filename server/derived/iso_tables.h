// The constant tables of the isosurface engine: the seven cut shapes (`iso_shape`), which
// element types cut as which shape (`iso_etype_row`), the corner order of each shape
// (`iso_node_order`), the case table of each shape (`iso_case`), the case index rule and
// the triangulation of polygons (`poly_tri_table`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "server/core/utils.h"  // machine_epsilon

namespace varnix {

enum IsoShape : int { ISO_BAR = 0, ISO_TRI = 1, ISO_QUA = 2, ISO_TET = 3, ISO_PYR = 4, ISO_PEN = 5, ISO_HEX = 6 };
inline constexpr int ISO_SHAPES = 7;
inline constexpr int ISO_MAX_CORNERS = 8;
inline constexpr int ISO_MAX_POINTS = 12;  // cut points of one case (HEX)
inline constexpr int ISO_MAX_POLYS = 4;    // polygons of one case (HEX)
inline constexpr int ISO_MAX_POLY_CORNERS = 13;

struct iso_shape_info {
  const char* name;
  int nodes;
  int cases;
  int max_points;  // largest cut point count over the shape's cases
  int max_polys;   // largest polygon count over the shape's cases
};
// Known to the compiler, so that a cut written for one shape has its loops unrolled.
inline constexpr iso_shape_info iso_shape[ISO_SHAPES] = {
    {"BAR", 2, 4, 1, 1},  {"TRI", 3, 8, 2, 1},  {"QUA", 4, 16, 4, 2},   {"TET", 4, 16, 4, 1},
    {"PYR", 5, 32, 6, 2}, {"PEN", 6, 64, 7, 2}, {"HEX", 8, 256, 12, 4},
};

// One row per element type bar2 .. hexa20 (row = type code - 1): the corners cut (the
// first entries of the connectivity row) and the shape. Points and n-sided elements have
// no row and are never cut.
struct iso_etype_info {
  int corners;
  int shape;
};
inline constexpr int ISO_ETYPE_ROWS = 14;
extern const iso_etype_info iso_etype_row[ISO_ETYPE_ROWS];
// The row of an element type, or nullptr for a type that is not cut.
const iso_etype_info* iso_etype_of(int element_type);

// Case node i of a shape is the corner at position iso_node_order[shape][i] of the
// element's connectivity row.
inline constexpr int iso_node_order[ISO_SHAPES][ISO_MAX_CORNERS] = {
    {0, 1}, {0, 1, 2}, {0, 1, 2, 3}, {3, 0, 1, 2}, {0, 1, 2, 3, 4}, {0, 3, 4, 1, 5, 2}, {0, 1, 3, 2, 4, 5, 7, 6},
};

// One case: its cut points are the corners of its polygons in order (polygon 0 takes the
// first corners[0] points, and so on); each point lies on the edge edge[j] given as
// (in-node, out-node) in case nodes.
struct iso_case_row {
  uint8_t npoints;
  uint8_t npolys;
  uint8_t corners[ISO_MAX_POLYS];
  uint8_t edge[ISO_MAX_POINTS][2];
};
// The case table of a shape, iso_shape[shape].cases rows. Inline with the case index:
// every cut cell asks for both.
extern const iso_case_row* const iso_case_tables[ISO_SHAPES];
inline const iso_case_row* iso_case(int shape) {
  return shape >= 0 && shape < ISO_SHAPES ? iso_case_tables[shape] : nullptr;
}

// The case index of an element's corner values (connectivity-row order) at the iso value:
// bit i set when case node i is at or above iso - eps; when every bit is set, bit i set
// only when it is above iso + eps (eps the float machine epsilon). One rule for every
// shape; the named forms select the shape.
inline int iso_case_index(int shape, float iso, const float* corner_values) {
  const int n = iso_shape[shape].nodes;
  const int* order = iso_node_order[shape];
  const float lo = iso - machine_epsilon;
  int index = 0;
  for (int i = 0; i < n; ++i)
    if (corner_values[order[i]] >= lo) index |= 1 << i;
  if (index == (1 << n) - 1) {
    // Every corner at or above the value: those within eps of it become out-nodes, so
    // the surface still passes through them.
    const float hi = iso + machine_epsilon;
    index = 0;
    for (int i = 0; i < n; ++i)
      if (corner_values[order[i]] > hi) index |= 1 << i;
  }
  return index;
}
inline int iso_case_bar(float iso, const float* v) { return iso_case_index(ISO_BAR, iso, v); }
inline int iso_case_tri(float iso, const float* v) { return iso_case_index(ISO_TRI, iso, v); }
inline int iso_case_quad(float iso, const float* v) { return iso_case_index(ISO_QUA, iso, v); }
inline int iso_case_tet(float iso, const float* v) { return iso_case_index(ISO_TET, iso, v); }
inline int iso_case_pyramid(float iso, const float* v) { return iso_case_index(ISO_PYR, iso, v); }
inline int iso_case_penta(float iso, const float* v) { return iso_case_index(ISO_PEN, iso, v); }
inline int iso_case_hexa(float iso, const float* v) { return iso_case_index(ISO_HEX, iso, v); }

// The triangles of a polygon of n corners (n = 0 .. 13): n - 2 triangles for n >= 3 in
// zig-zag order, each with its corners ascending; (0, 0, 0) for n = 1, (0, 1, 1) for n = 2.
struct poly_tri_entry {
  int count;
  uint8_t tri[ISO_MAX_POLY_CORNERS - 2][3];
};
extern const poly_tri_entry poly_tri_table[ISO_MAX_POLY_CORNERS + 1];
// The triangles of a polygon over its n corners as rows of three at `out`, `stride` ints
// apart, each corner after `base`; their count.
[[gnu::always_inline]] inline int put_poly_triangles(const int32_t* corners, int n, int base, int32_t* out,
                                                     size_t stride) {
  const poly_tri_entry& tri = poly_tri_table[n < ISO_MAX_POLY_CORNERS ? n : ISO_MAX_POLY_CORNERS];
  for (int k = 0; k < tri.count; ++k, out += stride) {
    const uint8_t* t = tri.tri[k];
    out[0] = base + corners[t[0]];
    out[1] = base + corners[t[1]];
    out[2] = base + corners[t[2]];
  }
  return tri.count;
}

// A case's triangles as case points (its points in order are its polygons' corners), cut
// polygon by polygon as put_poly_triangles cuts them: three points a triangle at out, and
// their count. A polygon of c corners makes at most c triangles, so out needs room for
// 3 * npoints.
inline int case_triangle_points(const iso_case_row& row, uint8_t* out) {
  int count = 0;
  for (int q = 0, k = 0; q < row.npolys; k += row.corners[q], ++q) {
    const int n = row.corners[q];
    const poly_tri_entry& tri = poly_tri_table[n < ISO_MAX_POLY_CORNERS ? n : ISO_MAX_POLY_CORNERS];
    for (int m = 0; m < tri.count; ++m, ++count)
      for (int x = 0; x < 3; ++x) out[3 * count + x] = static_cast<uint8_t>(k + tri.tri[m][x]);
  }
  return count;
}

// The case table that the volume rule gives for a shape (TET, PYR, PEN or HEX): PEN and
// HEX are built by it; tests compare its TET and PYR forms with the tables as written.
const iso_case_row* iso_rule_case_table(int shape);

}  // namespace varnix
