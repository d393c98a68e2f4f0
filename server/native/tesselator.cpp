/*
 * Polygon tesselator.
 *
 * An n-sided element arrives vertex by vertex in ring order. The polygon is taken to be
 * (nearly) planar: its normal comes from the first two vertices and the first later
 * vertex that spans a triangle with them, and the polygon is projected onto the
 * coordinate plane the normal faces most (the axis of the largest normal component is
 * dropped, z winning ties). The signed area of the projection gives the orientation.
 *
 * Ear clipping: starting at the first vertex, the corner (a, next a, next next a) is an
 * ear when it turns the polygon's way and no other vertex lies inside it; the ear's
 * triangle is emitted and its middle vertex leaves the ring, until three vertices remain.
 * Every test uses the absolute tolerance 1e-6, so an n-gon always gives n - 2 triangles.
 *
 * Degenerate cases: a vertex within 1e-6 of the one before it is dropped (warning); a
 * corner that does not turn at all (|turn| <= 1e-6) is cut at once; all vertices on one
 * line give a fan from the first vertex (warning); two vertices give one degenerate
 * triangle that repeats the second node (warning). A pinched or self-touching ring can
 * leave no corner that passes the ear test; after one full turn without an ear the
 * corner at the current vertex is cut anyway, so the search always ends.
 */
#include "server/native/tesselator.h"

#include <cmath>
#include <cstdio>

#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"

namespace varnix {

int tess_triangle_count = 0;
int tess_total_triangles = 0;

namespace {

constexpr double TOL = 1e-6;

struct TessVertex {
  int node;
  double x, y, z;
  double u, v;
  int next, prev;
};

TessVertex verts[MAX_TESS_VERT];
int vcount = 0;
int vfirst = -1;
int vlast = -1;
int vfree = 0;
int code = 0;
double normal[3] = {0, 0, 0};
int axis = 0;
int orientation = TESS_COUNTER_CLOCKWISE;
PART* target = nullptr;
int first_row = 0;
int emitted = 0;
bool room_reported = false;

double turn(int a, int b, int c) {
  const TessVertex &A = verts[a], &B = verts[b], &C = verts[c];
  return (B.u - A.u) * (C.v - A.v) - (B.v - A.v) * (C.u - A.u);
}

void emit(int a, int b, int c) {
  if (target == nullptr) return;
  const int row = first_row + emitted;
  FastArray2<int32_t>* con = target->ele_con[TRIA3] ? target->ele_con[TRIA3].get() : nullptr;
  // The caller reserves the rows; a triangle without a row is not written anywhere else.
  if (con == nullptr || row < 0 || row >= con->rows || con->cols < 3) {
    if (!room_reported) {
      std::fputs("Tesselation ERROR: no tria3 row reserved for triangle\n", stdout);
      std::fflush(stdout);
      room_reported = true;
    }
    return;
  }
  int32_t* r = target->ele_con[TRIA3].writable()[row];
  r[0] = verts[a].node;
  r[1] = verts[b].node;
  r[2] = verts[c].node;
  if (Element_Labels != IDS_OFF && !Ignore_element) {
    Array1<int32_t>& ids = target->eleid[TRIA3];
    if (static_cast<size_t>(row) < ids.size()) ids[static_cast<size_t>(row)] = -1;
  }
  ++emitted;
  ++tess_triangle_count;
  ++tess_total_triangles;
}

void remove_vertex(int b) {
  const int p = verts[b].prev, n = verts[b].next;
  if (b == vfirst) vfirst = n;
  if (b == vlast) vlast = p;
  verts[p].next = n;
  verts[n].prev = p;
  --vcount;
}

void emit_last_three() {
  const int a = vfirst, b = verts[a].next, c = verts[b].next;
  emit(a, b, c);
}

void fan() {
  while (vcount > 3) {
    const int b = verts[vfirst].next;
    emit(vfirst, b, verts[b].next);
    remove_vertex(b);
  }
  emit_last_three();
}

// 0 when the polygon can be clipped, 91 when its vertices are collinear.
int prepare() {
  verts[vlast].next = vfirst;
  verts[vfirst].prev = vlast;
  const TessVertex& p = verts[vfirst];
  const TessVertex& q = verts[p.next];
  bool found = false;
  for (int r = q.next; r != vfirst; r = verts[r].next) {
    const TessVertex& R = verts[r];
    const double nx = (q.y - p.y) * (R.z - p.z) - (q.z - p.z) * (R.y - p.y);
    const double ny = (q.z - p.z) * (R.x - p.x) - (R.z - p.z) * (q.x - p.x);
    const double nz = (q.x - p.x) * (R.y - p.y) - (q.y - p.y) * (R.x - p.x);
    if (std::fabs(nx) > TOL || std::fabs(ny) > TOL || std::fabs(nz) > TOL) {
      normal[0] = nx;
      normal[1] = ny;
      normal[2] = nz;
      found = true;
      break;
    }
  }
  if (!found) return TESS_COLLINEAR;
  const double ax = std::fabs(normal[0]), ay = std::fabs(normal[1]), az = std::fabs(normal[2]);
  if (ay >= ax) axis = az >= ay ? 0 : 2;
  else axis = az >= ax ? 0 : 1;
  for (int i = vfirst, n = 0; n < vcount; i = verts[i].next, ++n) {
    TessVertex& V = verts[i];
    if (axis == 0) V.u = V.x, V.v = V.y;
    else if (axis == 1) V.u = V.y, V.v = V.z;
    else V.u = V.x, V.v = V.z;
  }
  const TessVertex& F = verts[vfirst];
  double s = 0.0;
  for (int r = F.next; r != vlast; r = verts[r].next) {
    const TessVertex &R = verts[r], &T = verts[R.next];
    s += (R.u - F.u) * (T.v - F.v) - (R.v - F.v) * (T.u - F.u);
  }
  orientation = s >= 0.0 ? TESS_COUNTER_CLOCKWISE : TESS_CLOCKWISE;
  return 0;
}

bool inside(int a, int b, int c, int P, double sign) {
  const TessVertex &A = verts[a], &B = verts[b], &C = verts[c], &Q = verts[P];
  const double e1 = (C.v - A.v) * (Q.u - A.u) + (A.u - C.u) * (Q.v - A.v);
  const double e2 = (A.v - B.v) * (Q.u - B.u) + (B.u - A.u) * (Q.v - B.v);
  const double e3 = (B.v - C.v) * (Q.u - C.u) + (C.u - B.u) * (Q.v - C.v);
  return sign * e1 > -TOL && sign * e2 > -TOL && sign * e3 > -TOL;
}

void clip() {
  // Mirroring the signs lets one loop serve both orientations.
  const double sign = orientation == TESS_COUNTER_CLOCKWISE ? 1.0 : -1.0;
  while (vcount > 3) {
    int a = vfirst;
    int tries = 0;
    for (;;) {
      const int b = verts[a].next, c = verts[b].next;
      const double t = sign * turn(a, b, c);
      bool ear = false;
      if (std::fabs(t) <= TOL) {
        ear = true;
      } else if (t > TOL) {
        ear = true;
        for (int P = verts[c].next; P != a; P = verts[P].next)
          if (inside(a, b, c, P, sign)) {
            ear = false;
            break;
          }
      }
      if (ear) break;
      a = verts[a].next;
      // A full turn without an ear (a pinched or self-touching ring): cut here.
      if (++tries >= vcount) break;
    }
    const int b = verts[a].next, c = verts[b].next;
    emit(a, b, c);
    remove_vertex(b);
  }
  emit_last_three();
}

}  // namespace

void tess_report(int c) {
  if (code == 0 && c != TESS_COINCIDENT_VERTEX) code = c;
  switch (c) {
    case TESS_NO_VERTICES: std::fputs("Tesselation ERROR: No vertices loaded for Polygon\n", stdout); break;
    case TESS_TOO_MANY_VERTICES:
      std::printf("Tesselation ERROR: # of Polygon vertices exceeds MAX_TESS_VERT of: %d\n", MAX_TESS_VERT);
      break;
    case TESS_COINCIDENT_VERTEX:
      std::fputs("Tesselation Warning: Coincident vertex removed from Polygon\n", stdout);
      break;
    case TESS_ALL_COLLINEAR: std::fputs("Tesselation Warning: Polygon vertices all co-linear\n", stdout); break;
    case TESS_TWO_NODED:
      std::fputs("Tesselation Warning: Degenerate triangle built from 2 noded poly\n", stdout);
      break;
    default: break;
  }
  std::fflush(stdout);
}

void tess_begin_polygon() {
  vcount = 0;
  vfirst = vlast = -1;
  code = 0;
  normal[0] = normal[1] = normal[2] = 0.0;
  orientation = TESS_COUNTER_CLOCKWISE;
  axis = 0;
  tess_triangle_count = 0;
}

void tess_add_vertex(double x, double y, double z, int node) {
  if (code != 0) return;
  if (vcount > 0) {
    const TessVertex& L = verts[vlast];
    if (std::fabs(x - L.x) < TOL && std::fabs(y - L.y) < TOL && std::fabs(z - L.z) < TOL) {
      tess_report(TESS_COINCIDENT_VERTEX);
      return;
    }
  }
  if (vcount + 1 > MAX_TESS_VERT || vfree >= MAX_TESS_VERT) {
    tess_report(TESS_TOO_MANY_VERTICES);
    return;
  }
  const int i = vfree++;
  verts[i] = TessVertex{node, x, y, z, 0.0, 0.0, -1, vcount > 0 ? vlast : -1};
  if (vcount == 0) {
    vfirst = i;
  } else {
    verts[vlast].next = i;
  }
  vlast = i;
  ++vcount;
}

void tess_end_polygon(PART* part, int row) {
  target = part;
  first_row = row;
  emitted = 0;
  room_reported = false;
  if (code != 0 || vcount < 2) {
    tess_report(TESS_NO_VERTICES);
  } else {
    tess_triangle_count = 0;
    if (vcount == 2) {
      tess_report(TESS_TWO_NODED);
      emit(vfirst, vlast, vlast);
    } else if (prepare() == TESS_COLLINEAR) {
      tess_report(TESS_ALL_COLLINEAR);
      fan();
    } else {
      clip();
    }
  }
  vfree = 0;
  target = nullptr;
}

int tess_polygon_code() { return code; }
int tess_polygon_axis() { return axis; }
int tess_polygon_orientation() { return orientation; }

void tesselator_reset() {
  vcount = 0;
  vfirst = vlast = -1;
  vfree = 0;
  code = 0;
  normal[0] = normal[1] = normal[2] = 0.0;
  axis = 0;
  orientation = TESS_COUNTER_CLOCKWISE;
  target = nullptr;
  first_row = 0;
  emitted = 0;
  tess_triangle_count = 0;
  tess_total_triangles = 0;
}

}  // namespace varnix
