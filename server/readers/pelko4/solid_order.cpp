#include "server/readers/pelko4/solid_order.h"

#include <utility>

#include "server/elements/vector_math.h"
#include "server/readers/pelko4/bank_buffer.h"
#include "server/readers/pelko4/pelko4_state.h"
#include "server/readers/pelko4/scratch_cache.h"

/*
 * Every routine reads the solid's faces (their node lists in the file's order around the
 * boundary) and finds each node it needs as a neighbour of a node it already has. Where
 * the faces do not give one (they do not close into the shape), the solid is refused
 * rather than given nodes it does not have; and an element is kept only when every node
 * of every face is one of its nodes.
 */

namespace varnix {

namespace {

struct Face {
  const int32_t* n = nullptr;
  int k = 0;
  int find(int32_t node) const {
    for (int i = 0; i < k; ++i)
      if (n[i] == node) return i;
    return -1;
  }
  bool has(int32_t node) const { return find(node) >= 0; }
  // The node `d` places on from position i, around the boundary. The steps taken are at
  // most 2 and a face has at least 2 nodes, so one wrap either way suffices, without the
  // divisions of a modulo on every step.
  int32_t at(int i, int d) const {
    int j = i + d;
    if (j >= k) j -= k;
    if (j < 0) j += k;
    return n[j];
  }
};

struct Solid {
  Face f[6];
  int k = 0;
};

int load(int s, Solid* out) {
  const solid_rec& r = pelko4_cache.solids[static_cast<size_t>(s)];
  const int32_t* faces = bankbuf_at(r.bank_index);
  if (faces == nullptr) return SOLID_NO_LIST;
  out->k = static_cast<int>(r.faces);
  for (int i = 0; i < out->k; ++i) {
    const poly_rec& p = pelko4_cache.polys[static_cast<size_t>(faces[i])];
    out->f[i].n = bankbuf_at(p.bank_index);
    out->f[i].k = static_cast<int>(p.nodes);
    if (out->f[i].n == nullptr) return SOLID_NO_LIST;
  }
  return SOLID_ORDERED;
}

const float* xyz(int32_t node) { return pelko4_cache.tcoords[node]; }

// (P(u) - P(b)) x (P(w) - P(b)) . (P(t) - P(b)) below 0.
bool negative(int32_t b, int32_t u, int32_t w, int32_t t) {
  const float* pb = xyz(b);
  float du[3], dw[3], dt[3], n[3];
  for (int c = 0; c < 3; ++c) {
    du[c] = xyz(u)[c] - pb[c];
    dw[c] = xyz(w)[c] - pb[c];
    dt[c] = xyz(t)[c] - pb[c];
  }
  cross3(du, dw, n);
  return dot3(n, dt) < 0.0;
}

// Every node of every face is one of the element's nodes.
int closed(const Solid& s, const int32_t* nodes, int count) {
  for (int i = 0; i < s.k; ++i)
    for (int j = 0; j < s.f[i].k; ++j) {
      bool found = false;
      for (int c = 0; c < count && !found; ++c) found = nodes[c] == s.f[i].n[j];
      if (!found) return SOLID_OPEN;
    }
  return SOLID_ORDERED;
}

bool shares_node(const Face& a, const Face& b) {
  for (int i = 0; i < a.k; ++i)
    if (b.has(a.n[i])) return true;
  return false;
}

// The first of faces 1..k-1 that shares no node with face 0; -1 for none.
int opposite_face(const Solid& s) {
  for (int i = 1; i < s.k; ++i)
    if (!shares_node(s.f[0], s.f[i])) return i;
  return -1;
}

// The partner of q through the side faces (all faces but `base` and `top`): the neighbour
// of q (reach places along the boundary) that the two side faces through q share; with
// reach 2 also the mid-side node between (*mid). -1 when the faces do not give one.
int32_t partner(const Solid& s, int base, int top, int32_t q, int reach, int32_t* mid) {
  int first = -1;
  for (int i = 0; i < s.k; ++i) {
    if (i == base || i == top || !s.f[i].has(q)) continue;
    if (first < 0) {
      first = i;
      continue;
    }
    const Face& a = s.f[first];
    const Face& b = s.f[i];
    const int pa = a.find(q), pb = b.find(q);
    for (int d : {reach, -reach}) {
      const int32_t c = a.at(pa, d);
      for (int e : {reach, -reach}) {
        if (b.at(pb, e) != c) continue;
        if (reach == 1) return c;
        const int32_t m = a.at(pa, d / 2);
        if (b.at(pb, e / 2) != m) continue;
        *mid = m;
        return c;
      }
    }
    return -1;
  }
  return -1;
}

// A 6- or 8-node face whose first node is a corner: it lies in exactly two of the other
// faces. Otherwise the list is read from its second node.
void corner_first(const Solid& s, int32_t* list) {
  const Face& f = s.f[0];
  int in = 0;
  for (int i = 1; i < s.k; ++i) in += s.f[i].has(f.n[0]) ? 1 : 0;
  for (int i = 0; i < f.k; ++i) list[i] = f.n[in == 2 ? i : (i + 1) % f.k];
}

// A penta6 or hexa8 (n base corners): the base in its list order, each top corner the
// partner of its base corner through the side faces; when the top lies on the negative
// side the base is reversed about its first corner, with the top.
int linear_prism(const Solid& s, int base, int top, int n, int32_t* out) {
  int32_t unused = 0;
  for (int q = 0; q < n; ++q) {
    out[q] = s.f[base].n[q];
    out[n + q] = partner(s, base, top, out[q], 1, &unused);
    if (out[n + q] < 0) return SOLID_OPEN;
  }
  if (negative(out[0], out[1], out[n - 1], out[n])) {
    swap_ints(out, 1, n - 1);
    swap_ints(out, n + 1, 2 * n - 1);
  }
  return closed(s, out, 2 * n);
}

}  // namespace

void swap_ints(int32_t* a, int i, int j) { std::swap(a[i], a[j]); }

int pelko4_elem_a(int sid, int32_t out[4]) {
  Solid s;
  if (int r = load(sid, &s); r != SOLID_ORDERED) return r;
  for (int i = 0; i < 3; ++i) out[i] = s.f[0].n[i];
  out[3] = -1;
  for (int i = 0; i < s.f[1].k && out[3] < 0; ++i)
    if (!s.f[0].has(s.f[1].n[i])) out[3] = s.f[1].n[i];
  if (out[3] < 0) return SOLID_OPEN;
  if (negative(out[0], out[1], out[2], out[3])) swap_ints(out, 1, 2);
  return closed(s, out, 4);
}

int pelko4_elem_b(int sid, int32_t out[10]) {
  Solid s;
  if (int r = load(sid, &s); r != SOLID_ORDERED) return r;
  int32_t b[6];
  corner_first(s, b);
  const int32_t c1 = b[0], c2 = b[2], c3 = b[4];
  int32_t apex = -1;
  for (int i = 1; i <= 2 && apex < 0; ++i) {
    const int p = s.f[i].find(c1);
    if (p < 0) continue;
    for (int d : {2, -2}) {
      const int32_t c = s.f[i].at(p, d);
      if (c != c2 && c != c3) apex = c;
    }
    break;
  }
  if (apex < 0) return SOLID_OPEN;
  int32_t ma[3] = {-1, -1, -1};
  const int32_t corners[3] = {c1, c2, c3};
  for (int q = 0; q < 3; ++q) {
    for (int i = 1; i <= 3; ++i) {
      const int p = s.f[i].find(corners[q]);
      if (p < 0) continue;
      if (s.f[i].at(p, 2) == apex) ma[q] = s.f[i].at(p, 1);
      else if (s.f[i].at(p, -2) == apex) ma[q] = s.f[i].at(p, -1);
      break;
    }
    if (ma[q] < 0) return SOLID_OPEN;
  }
  int32_t e[10] = {c1, c2, c3, apex, b[1], b[3], b[5], ma[0], ma[1], ma[2]};
  if (negative(c1, b[1], b[5], apex)) {
    swap_ints(e, 1, 2);
    swap_ints(e, 4, 6);
    swap_ints(e, 8, 9);
  }
  for (int i = 0; i < 10; ++i) out[i] = e[i];
  return closed(s, out, 10);
}

int pelko4_elem_c(int sid, int32_t out[6]) {
  Solid s;
  if (int r = load(sid, &s); r != SOLID_ORDERED) return r;
  int base = -1, top = -1;
  for (int i = 0; i < s.k; ++i) {
    if (s.f[i].k != 3) continue;
    if (base < 0) base = i;
    else if (top < 0) top = i;
  }
  if (base < 0 || top < 0) return SOLID_OPEN;
  return linear_prism(s, base, top, 3, out);
}

int pelko4_elem_d(int sid, int32_t out[8]) {
  Solid s;
  if (int r = load(sid, &s); r != SOLID_ORDERED) return r;
  const int top = opposite_face(s);
  if (top < 0) return SOLID_OPEN;
  return linear_prism(s, 0, top, 4, out);
}

int pelko4_elem_e(int sid, int32_t out[20]) {
  Solid s;
  if (int r = load(sid, &s); r != SOLID_ORDERED) return r;
  int32_t b[8];
  corner_first(s, b);
  const int top = opposite_face(s);
  if (top < 0) return SOLID_OPEN;
  int32_t e[20];
  for (int q = 0; q < 4; ++q) {
    e[q] = b[2 * q];
    e[8 + q] = b[2 * q + 1];
    e[4 + q] = partner(s, 0, top, e[q], 2, &e[16 + q]);
    if (e[4 + q] < 0) return SOLID_OPEN;
  }
  // The top's mid-side nodes, between t1 and t2 and on around.
  const Face& t = s.f[top];
  for (int q = 0; q < 4; ++q) {
    const int p = t.find(e[4 + q]);
    const int32_t next = e[4 + (q + 1) % 4];
    if (p < 0) return SOLID_OPEN;
    if (t.at(p, 2) == next) e[12 + q] = t.at(p, 1);
    else if (t.at(p, -2) == next) e[12 + q] = t.at(p, -1);
    else return SOLID_OPEN;
  }
  if (negative(e[0], e[8], e[11], e[4])) {
    swap_ints(e, 1, 3);    // c2, c4
    swap_ints(e, 8, 11);   // m12, m41
    swap_ints(e, 9, 10);   // m23, m34
    swap_ints(e, 5, 7);    // t2, t4
    swap_ints(e, 12, 15);  // top m12, m41
    swap_ints(e, 13, 14);  // top m23, m34
    swap_ints(e, 17, 19);  // e2, e4
  }
  for (int i = 0; i < 20; ++i) out[i] = e[i];
  return closed(s, out, 20);
}

}  // namespace varnix
