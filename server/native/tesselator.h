// The polygon tesselator: cuts one planar (or nearly planar) polygon of an n-sided
// element into triangles and writes them straight into a part's tria3 connectivity.
// One polygon at a time; all state is module-level.
#pragma once

namespace varnix {

struct PART;

// The most vertices one polygon may have.
inline constexpr int MAX_TESS_VERT = 1000;

// Codes of the tesselator: 91 all collinear (internal), 92/93 orientation, 94..98 reports.
enum TessCode : int {
  TESS_COLLINEAR = 91,
  TESS_CLOCKWISE = 92,
  TESS_COUNTER_CLOCKWISE = 93,
  TESS_NO_VERTICES = 94,
  TESS_TOO_MANY_VERTICES = 95,
  TESS_COINCIDENT_VERTEX = 96,
  TESS_ALL_COLLINEAR = 97,
  TESS_TWO_NODED = 98,
};

// Triangles made for the current polygon (0 at tess_begin_polygon).
extern int tess_triangle_count;
// Running total over polygons; only the caller resets it.
extern int tess_total_triangles;

void tess_begin_polygon();
void tess_add_vertex(double x, double y, double z, int node);
// Triangulates the polygon into the tria3 rows first_row, first_row + 1, ... of the part.
void tess_end_polygon(PART* part, int first_row);
void tess_report(int code);

// The polygon's code (0, or the first report other than 96), its projection axis and
// orientation; read by tests and diagnostics after tess_end_polygon.
int tess_polygon_code();
int tess_polygon_axis();
int tess_polygon_orientation();

void tesselator_reset();

}  // namespace varnix
