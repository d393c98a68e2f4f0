// Element measures on points given as rows of three doubles: polyline lengths, fan areas,
// volumes as sums of tetrahedra; the measure of any element by its type; and the surface
// integrand of one element, which the spatial means, the integrals and the force share.
#pragma once

namespace varnix {

using Point3 = double[3];

// The length of the polyline through count points in order.
double polyline_length(int count, const Point3* points);
// The area of the fan of triangles from the first point, each counted positive.
double polygon_area(int count, const Point3* points);
// The sum of the volumes of the type's tetrahedra (types 7..14; 0 for the others).
double elem_volume_by_tets(int type, const Point3* points);
// |(p1 - p0) x (p2 - p0) . (p3 - p0)| / 6 of four points as twelve doubles.
double tet_volume(const double* p);

// The measure of an element of type 1..14 whose nodes, in connectivity order, are the
// points: a bar's length along it (a bar3's ends through its mid node), a surface
// element's area over its outline (corners with their mid-side nodes between them), a
// volume element's volume by tetrahedra.
double element_measure(int type, const Point3* points);

struct PART;

// One element as the spatial means and the integrals sample it: its node points, their
// centroid, its measure and, unless it is degenerate, the shape weights of its nodes at
// the centroid (located false when the point location gives up on it).
struct ElementSample {
  int count = 0;
  Point3 points[20];
  double centroid[3] = {};
  double measure = 0.0;
  bool degenerate = true;  // measure not above the double epsilon
  bool located = false;
  double w[21] = {};  // w[1..count]
};
// Samples element `element` of type t (1..14) of the part, whose nodes (part node
// numbers, connectivity order) are given; false when a node is not one of the part's.
bool sample_element(PART* part, int t, int element, const int* nodes, int count, ElementSample* s);

// The area of one surface element (type 3..6) of a part times a scalar variable at its
// centroid: element `element` of the type, a block cell when structured is 1. The
// undefined value when the part number has no slot or the variable is not on the part;
// 0 for an absent cell, an element of no area, or a centroid that cannot be located.
double scalar_surf_integral_one_elem(int part_number, int scalar, int type, int element, int structured);

}  // namespace varnix
