#include "server/derived/periodic_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/created_parts.h"
#include "server/derived/iso_parts.h"
#include "server/derived/part_copy.h"
#include "server/elements/vector_math.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

std::vector<periodic_frame> periodic_frames;
int current_frame = 0;

namespace {

// The frame's image, one field list for both directions; bytes 20176..40175 are the
// instance-list pointers, zero in the image.
void frame_fields(image_io io, periodic_frame& f) {
  io.field(0, f.kind);
  io.field(4, f.instance_count);
  io.fields(8, f.mirror_codes);
  io.field(36, f.reserved);
  io.field(40, f.rotation_step);
  for (size_t c = 0; c < 3; ++c) {
    io.field(48 + 8 * c, f.translation_step[c]);
    io.field(72 + 8 * c, f.frame_origin[c]);
  }
  for (size_t a = 0; a < 3; ++a)
    for (size_t c = 0; c < 3; ++c) io.field(96 + 24 * a + 8 * c, f.axes[a][c]);
  io.field(168, f.source_count);
  for (size_t i = 0; i < PFRAME_MAX_SOURCES; ++i) io.field(172 + 4 * i, f.source_parts[i]);
  io.field(20172, f.list_capacity);
}

}  // namespace

void periodic_frame_to_image(const periodic_frame& f, periodic_frame_image* img) {
  *img = periodic_frame_image{};
  record_to_image(f, img->bytes, frame_fields);
}

void periodic_frame_from_image(const periodic_frame_image& img, periodic_frame* f) {
  record_from_image(img.bytes, f, frame_fields);
}

/*
 * Periodic instances. A frame holds its transform parameters in its own axes: M = T x A
 * takes world points into frame coordinates (T moves the frame origin to zero, A's columns
 * are the three axes), I_k moves a frame point to instance k (a translation, a rotation
 * about the third axis or a mirror), and M^-1 takes it back, so instance k of a point is
 * p x P_k with P_k = M x I_k x M^-1 (row vectors). Vectors carry no position and go
 * through R_k = A x I_k x A^-1. Every transform is rebuilt from the frame's stored
 * parameters whenever it is needed, so a copy re-transformed after a time change lands
 * exactly where the first build put it.
 */

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DEG_TO_RAD = 0.017453292519943295;
// Diagonal of the instance transform of each mirror code, in frame axes.
constexpr double MIRROR_DIAGONAL[7][3] = {{1, 1, -1},  {1, -1, 1},  {-1, 1, 1},  {-1, -1, 1},
                                          {1, -1, -1}, {-1, 1, -1}, {-1, -1, -1}};
constexpr int MIRROR_MAX_INSTANCES = 7;
// The client's count and the frame index share the 10-bit fields of periodic_info.
constexpr int PFRAME_MAX_COUNT = 1023;
constexpr int PFRAME_MAX_NUMBER = 1022;

void multiply3(const double* a, const double* b, const double* c, double out[16]) {
  double ab[16];
  mat_multiply_d(a, b, ab, 4, 4, 4);
  mat_multiply_d(ab, c, out, 4, 4, 4);
}

void clear_frame(periodic_frame& f) {
  f.kind = -1;
  f.instance_count = 0;
  f.mirror_codes.fill(0);
  f.rotation_step = 0.0;
  f.translation_step.fill(0.0);
  f.frame_origin.fill(0.0);
  for (size_t a = 0; a < 3; ++a)
    for (size_t c = 0; c < 3; ++c) f.axes[a][c] = a == c ? 1.0 : 0.0;
}

bool valid_frame(int frame) { return frame >= 1 && static_cast<size_t>(frame) < periodic_frames.size(); }

// Makes the table hold record `index`: created with max(index + 1, 10) records, grown to
// index + 1, the new records zero-filled. false (the table empty) when memory runs out.
bool ensure_frame(int index) {
  const size_t need = static_cast<size_t>(index) + 1;
  if (periodic_frames.empty())
    return D1CALLOC(periodic_frames, std::max<size_t>(need, 10), "periodicity - Pframe") >= 0;
  if (periodic_frames.size() < need) return D1REALLOC(periodic_frames, need, "periodicity - Pframe") >= 0;
  return true;
}

// Grows the instance list of position pos to at least n numbers (new entries 0); true
// when it grew. Sets *failed when memory runs out.
bool grow_list(periodic_frame& f, int pos, int n, bool* failed) {
  try {
    if (f.instance_lists.size() <= static_cast<size_t>(pos)) f.instance_lists.resize(static_cast<size_t>(pos) + 1);
    std::vector<int32_t>& list = f.instance_lists[static_cast<size_t>(pos)];
    if (list.size() >= static_cast<size_t>(n)) return false;
    list.resize(static_cast<size_t>(n), 0);
    return true;
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("periodicity", ERR_MEMORY, "D1REALLOC memory reallocation failed.");
    *failed = true;
    return false;
  }
}

// Instance number k of position pos, 0 when the list has none.
int instance_number(const periodic_frame& f, int pos, int k) {
  if (pos < 0 || static_cast<size_t>(pos) >= f.instance_lists.size()) return 0;
  const std::vector<int32_t>& list = f.instance_lists[static_cast<size_t>(pos)];
  return k >= 1 && static_cast<size_t>(k) <= list.size() ? list[static_cast<size_t>(k) - 1] : 0;
}

bool listed(int index, int n, const int* frames) {
  if (frames == nullptr) return false;
  for (int i = 0; i < n; ++i)
    if (frames[i] == index) return true;
  return false;
}

// v x R for the upper 3x3 of R; a vector holding the undefined value stays as it is.
void turn_vector(float* v, const double r[16]) {
  if (v[0] == undef_value || v[1] == undef_value || v[2] == undef_value) return;
  const double x = v[0], y = v[1], z = v[2];
  for (int c = 0; c < 3; ++c) v[c] = static_cast<float>(x * r[c] + y * r[4 + c] + z * r[8 + c]);
}

// The copy's node coordinates set from `from`'s nodes 1..n times the point transform.
bool transform_nodes(PART& to, const PART& from, int n, const double pk[16]) {
  if (!to.coords || !from.coords) return true;
  try {
    Array2<float>& c = to.coords.writable();
    const Array2<float>& s = *from.coords;
    for (int i = 1; i <= n; ++i) {
      const size_t k = static_cast<size_t>(i);
      if (k >= c[0].size() || k >= c[1].size() || k >= c[2].size() || k >= s[0].size() || k >= s[1].size() ||
          k >= s[2].size())
        break;
      double x[3] = {s[0][k], s[1][k], s[2][k]};
      transform_point_d(x, pk);
      for (size_t a = 0; a < 3; ++a) c[a][k] = static_cast<float>(x[a]);
    }
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("periodicity", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return false;
  }
  part_coords_changed(to);
  return true;
}

// Every active vector variable the part holds, per node and per element, turned by R.
void turn_vectors(PART& p, const double r[16]) {
  for_each_carried_on(&p, PER_NODE, [&](int v, int type) {
    PVAR* pv = values_of(&p, v);
    if (type != VECTOR || pv == nullptr || !pv->rn) return true;
    for (size_t n = 1; n < pv->rn->vec.size() && n <= static_cast<size_t>(p.nnode); ++n)
      turn_vector(pv->rn->vec[n].data(), r);
    return true;
  });
  for_each_carried_on(&p, PER_ELEM, [&](int v, int type) {
    PVAR* pv = values_of(&p, v);
    if (type != VECTOR || pv == nullptr || !pv->re) return true;
    for (int t = 0; t < NSIDED; ++t) {
      FastArray2<VEC3>& b = pv->re->type[static_cast<size_t>(t)].vec;
      const int rows = std::min(
          b.rows, p.structured_kind != 0 && t == p.cell_type ? std::max(p.num_cells, p.num_elems[t]) : p.num_elems[t]);
      for (int e = 0; e < rows; ++e)
        for (int col = 0; col < b.cols; ++col) turn_vector(b[e][col].data(), r);
    }
    return true;
  });
}

// Reads what a refused request still sends for its first source part and answers 5; with
// no source parts or no copies the exchange has no reply.
void refuse(int link, int parts, int copies) {
  if (parts <= 0 || copies <= 0) return;
  int m = 0;
  ccrint(link, 1, &m);
  if (m == 0) return;
  std::vector<int> list(static_cast<size_t>(PFRAME_MAX_COUNT) + 1);
  int got = 0;
  ccriar(link, 1, list.data(), static_cast<int>(list.size()), &got);
  ccsint(link, 5);
}

// The transform parameters the client sends for a frame with parts and copies.
struct FrameParams {
  float step[3] = {};
  float angle = 0.0f;
  float origin[3] = {};
  float axes[3][3] = {};
  int codes[7] = {};
};

void receive_params(int link, FrameParams* q) {
  for (float& x : q->step) ccrflt(link, 1, &x);
  ccrflt(link, 1, &q->angle);
  for (float& x : q->origin) ccrflt(link, 1, &x);
  for (auto& axis : q->axes) {
    int got = 0;
    if (ccrfar(link, 1, axis, 3, &got) < 0) got = 0;
    for (int c = std::max(got, 0); c < 3; ++c) axis[c] = 0.0f;
  }
  int got = 0;
  if (ccriar(link, 1, q->codes, 7, &got) < 0) got = 0;
  for (int c = std::max(got, 0); c < 7; ++c) q->codes[c] = 0;
}

// True when the frame already holds these parameters (compared as stored, in double).
bool same_parameters(const periodic_frame& f, int kind, const FrameParams& q, double step) {
  if (f.kind != kind) return false;
  for (size_t c = 0; c < 3; ++c) {
    if (f.frame_origin[c] != static_cast<double>(q.origin[c])) return false;
    for (size_t a = 0; a < 3; ++a)
      if (f.axes[a][c] != static_cast<double>(q.axes[a][c])) return false;
  }
  if (kind == 2)
    for (size_t c = 0; c < 3; ++c)
      if (f.translation_step[c] != static_cast<double>(q.step[c])) return false;
  if (kind == 1) return f.rotation_step == step;
  if (kind == 0)
    for (size_t c = 0; c < 7; ++c)
      if (f.mirror_codes[c] != q.codes[c]) return false;
  return true;
}

void store_parameters(periodic_frame& f, int kind, const FrameParams& q, double step) {
  f.kind = kind;
  for (size_t c = 0; c < 7; ++c) f.mirror_codes[c] = q.codes[c];
  f.rotation_step = step;
  for (size_t c = 0; c < 3; ++c) {
    f.translation_step[c] = q.step[c];
    f.frame_origin[c] = q.origin[c];
    for (size_t a = 0; a < 3; ++a) f.axes[a][c] = q.axes[a][c];
  }
}

}  // namespace

void pframe_build_axes(const periodic_frame& f, pframe_matrices* t) {
  mat4_identity_d(t->a);
  for (int j = 0; j < 3; ++j)
    for (int r = 0; r < 3; ++r) t->a[r * 4 + j] = f.axes[static_cast<size_t>(j)][static_cast<size_t>(r)];
  double shift[16];
  mat4_identity_d(shift);
  for (int c = 0; c < 3; ++c) shift[12 + c] = -f.frame_origin[static_cast<size_t>(c)];
  mat_multiply_d(shift, t->a, t->m, 4, 4, 4);
  std::copy(t->m, t->m + 16, t->m_inv);
  mat4_inverse_d(t->m_inv);
  std::copy(t->a, t->a + 16, t->a_inv);
  mat4_inverse_d(t->a_inv);
}

void pframe_instance_matrix(const periodic_frame& f, int k, double out[16]) {
  mat4_identity_d(out);
  if (f.kind == 2) {
    for (int c = 0; c < 3; ++c) out[12 + c] = k * f.translation_step[static_cast<size_t>(c)];
  } else if (f.kind == 1) {
    const double angle = k * f.rotation_step;
    const double cs = std::cos(angle), sn = std::sin(angle);
    out[0] = cs;
    out[1] = sn;
    out[4] = -sn;
    out[5] = cs;
  } else if (f.kind == 0 && k >= 1 && k <= MIRROR_MAX_INSTANCES) {
    const int code = f.mirror_codes[static_cast<size_t>(k) - 1];
    if (code >= 0 && code < 7)
      for (int c = 0; c < 3; ++c) out[c * 5] = MIRROR_DIAGONAL[code][c];
  }
}

void pframe_point_matrix(const pframe_matrices& t, const double ik[16], double out[16]) {
  multiply3(t.m, ik, t.m_inv, out);
}

void pframe_vector_matrix(const pframe_matrices& t, const double ik[16], double out[16]) {
  multiply3(t.a, ik, t.a_inv, out);
}

double pframe_rotation_step(float angle) {
  const double q = 360.0 / static_cast<double>(angle);
  const double n = std::trunc(q);
  const double f = q - n;
  if (f > 0.99) return 2.0 * PI / (n + 1.0);
  // A sector wider than the circle has no whole count to round to.
  if (f < 0.01 && n != 0.0) return 2.0 * PI / n;
  return angle * DEG_TO_RAD;
}

int pframe_make_instance(const periodic_frame& f, const pframe_matrices& t, int k, int source_slot, int number) {
  const PART* src = part_at(source_slot);
  if (src == nullptr) return -1;
  double ik[16], rk[16], pk[16];
  pframe_instance_matrix(f, k, ik);
  pframe_vector_matrix(t, ik, rk);
  pframe_point_matrix(t, ik, pk);
  // 70 characters of the source's name leave room for "_ins" and the instance number.
  char description[80];
  const int n = static_cast<int>(std::min<size_t>(strnlen(src->description, sizeof src->description), 70));
  std::snprintf(description, sizeof description, "%.*s_ins%d", n, src->description, k + 1);
  const int source_number = src->gui_part_num;
  if (copy_one_part_to_another(source_number, number, 0, description) < 0) return -1;
  PART* p = part_at(part_slot(number));
  const PART* from = part_at(part_slot(source_number));
  if (p == nullptr || from == nullptr) return -1;
  if (!transform_nodes(*p, *from, p->nnode, pk)) return -1;
  if (f.kind == 0 || f.kind == 1) turn_vectors(*p, rk);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) p->periodic_transform[r][c] = f.kind == 2 ? (r == c ? 1.0 : 0.0) : rk[r * 4 + c];
  for (int c = 0; c < 3; ++c)
    p->periodic_translation[c] = f.kind == 2 ? k * f.translation_step[static_cast<size_t>(c)] : 0.0;
  p->periodic_info.instance = static_cast<uint32_t>(k) & 0x3FFu;
  p->periodic_source = part_slot(source_number);
  return 0;
}

int pframe_find_part(int part, int* position) {
  for (size_t fr = 1; fr < periodic_frames.size(); ++fr) {
    const periodic_frame& f = periodic_frames[fr];
    const int n = std::clamp(f.source_count, 0, PFRAME_MAX_SOURCES);
    for (int i = 0; i < n; ++i)
      if (f.source_parts[static_cast<size_t>(i)] == part) {
        if (position) *position = i;
        return static_cast<int>(fr);
      }
  }
  return 0;
}

void pframe_remove_part(int frame, int part) {
  if (!valid_frame(frame)) return;
  periodic_frame& f = periodic_frames[static_cast<size_t>(frame)];
  int n = std::clamp(f.source_count, 0, PFRAME_MAX_SOURCES);
  for (int i = 0; i < n;) {
    if (f.source_parts[static_cast<size_t>(i)] != part) {
      ++i;
      continue;
    }
    for (int j = i; j + 1 < n; ++j) f.source_parts[static_cast<size_t>(j)] = f.source_parts[static_cast<size_t>(j) + 1];
    f.source_parts[static_cast<size_t>(n) - 1] = 0;
    if (static_cast<size_t>(i) < f.instance_lists.size()) {
      // The later lists move down; the freed last position keeps an empty list.
      for (size_t j = static_cast<size_t>(i); j + 1 < f.instance_lists.size(); ++j)
        f.instance_lists[j].swap(f.instance_lists[j + 1]);
      f.instance_lists.back().clear();
    }
    --n;
  }
  f.source_count = n;
}

int pframe_add_part(int frame, int part, int* position) {
  if (!valid_frame(frame)) return -1;
  periodic_frame& f = periodic_frames[static_cast<size_t>(frame)];
  if (f.instance_count <= 0 || f.source_count < 0 || f.source_count >= PFRAME_MAX_SOURCES) return -1;
  bool failed = false;
  bool grown = false;
  for (int i = 0; i < f.source_count; ++i) grown = grow_list(f, i, f.instance_count, &failed) || grown;
  if (grown || f.list_capacity == 0) f.list_capacity = f.instance_count;
  const int pos = f.source_count;
  grow_list(f, pos, std::max(f.list_capacity, f.instance_count), &failed);
  if (failed) return -1;
  std::fill(f.instance_lists[static_cast<size_t>(pos)].begin(), f.instance_lists[static_cast<size_t>(pos)].end(), 0);
  f.source_parts[static_cast<size_t>(pos)] = part;
  ++f.source_count;
  if (position) *position = pos;
  return pos;
}

void periodicity() {
  const int link = client_connection;
  int number = 0, count = 0, kind = 0, nparts = 0;
  ccrint(link, 1, &number);
  ccrint(link, 1, &count);
  ccrint(link, 1, &kind);
  ccrint(link, 1, &nparts);
  const int index = number + 1;
  // A negative count is refused before anything is sized by it; a client that sent one
  // sent no parameters or lists either (it has no copy), so nothing more is read.
  const int copies = std::max(count, 0) - 1;
  std::vector<int> parts(PFRAME_MAX_SOURCES);
  int got = 0;
  bool ok = number >= 0 && number <= PFRAME_MAX_NUMBER && count >= 0 && count <= PFRAME_MAX_COUNT &&
            nparts <= PFRAME_MAX_SOURCES && !(kind == 0 && copies > MIRROR_MAX_INSTANCES);
  if (nparts > 0 && (ccriar(link, 1, parts.data(), PFRAME_MAX_SOURCES, &got) < 0 || got != nparts)) ok = false;
  FrameParams q;
  if (nparts > 0 && copies > 0) receive_params(link, &q);
  const bool existed = ok && static_cast<size_t>(index) < periodic_frames.size();
  if (!ok || !ensure_frame(index)) {
    refuse(link, nparts, copies);
    return;
  }
  periodic_frame& f = periodic_frames[static_cast<size_t>(index)];
  const int previous = existed ? f.instance_count : 0;
  f.instance_count = copies;
  current_frame = index;

  // The source parts join this frame, each with the copies it had.
  const int np = std::max(nparts, 0);
  std::vector<int> prev(static_cast<size_t>(np), 0), position(static_cast<size_t>(np), -1);
  bool failed = false;
  for (int i = 0; i < np; ++i) {
    const int part = parts[static_cast<size_t>(i)];
    int pos = -1;
    const int in = pframe_find_part(part, &pos);
    if (in == 0) {
      pos = pframe_add_part(index, part, &pos);
    } else if (in != index) {
      prev[static_cast<size_t>(i)] = periodic_frames[static_cast<size_t>(in)].instance_count;
      pframe_remove_part(in, part);
      pos = pframe_add_part(index, part, &pos);
    } else {
      prev[static_cast<size_t>(i)] = previous;
      if (copies > 0 && grow_list(f, pos, copies, &failed)) f.list_capacity = copies;
    }
    position[static_cast<size_t>(i)] = pos;
  }

  if (np == 0 || copies <= 0) {
    const int n = std::clamp(f.source_count, 0, PFRAME_MAX_SOURCES);
    for (int i = 0; i < n; ++i) {
      const int slot = part_slot(f.source_parts[static_cast<size_t>(i)]);
      PART* p = part_at(slot);
      if (p == nullptr) continue;
      p->periodic_info.frame = 0;
      p->periodic_info.second = 0;
      p->periodic_info.instance = 0;
      p->periodic_source = slot;
    }
    clear_frame(f);
    return;
  }

  const double step = kind == 1 ? pframe_rotation_step(q.angle) : q.angle * DEG_TO_RAD;
  const bool same = existed && same_parameters(f, kind, q, step);
  store_parameters(f, kind, q, step);
  force_field_rebuild = 1;
  if (failed || vars_cinch_into_lists(0) < 0) {
    refuse(link, np, copies);
    return;
  }
  pframe_matrices t;
  pframe_build_axes(f, &t);
  std::vector<int> list(static_cast<size_t>(copies));
  for (int i = 0; i < np; ++i) {
    int m = 0;
    ccrint(link, 1, &m);
    if (m == 0) return;
    int n = 0;
    const int pos = position[static_cast<size_t>(i)];
    // The client sends one number per copy; any other list is refused.
    if (ccriar(link, 1, list.data(), copies, &n) < 0 || n != copies || m != copies || pos < 0) {
      ccsint(link, 5);
      return;
    }
    std::copy(list.begin(), list.end(), f.instance_lists[static_cast<size_t>(pos)].begin());
    const int part = parts[static_cast<size_t>(i)];
    const int slot = part_slot(part);
    PART* p = part_at(slot);
    if (p == nullptr || !is_model_part_type(p->part_type)) {
      ccsint(link, 5);
      return;
    }
    const bool changed = p->periodic_info.frame != static_cast<uint32_t>(index) ||
                         p->periodic_info.second != static_cast<uint32_t>(count);
    if (changed) reset_part_settings(slot);
    p->periodic_info.frame = static_cast<uint32_t>(index);
    p->periodic_info.second = static_cast<uint32_t>(count);
    p->periodic_info.instance = 0;
    p->periodic_source = slot;
    // The source is its own first instance: the loaders turn the vectors of every part of
    // a frame by its matrix, which for the source must leave them as they are.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) p->periodic_transform[r][c] = r == c ? 1.0 : 0.0;
    std::fill(std::begin(p->periodic_translation), std::end(p->periodic_translation), 0.0);
    ccsint(link, 0);
    const int had = prev[static_cast<size_t>(i)];
    for (int k = 1; k <= copies; ++k) {
      int status;
      if (same && !changed && copies == had) {
        status = 2;
      } else if (same && !changed && k <= had) {
        status = k == had || k == copies ? 1 : 2;
      } else {
        const int r = pframe_make_instance(f, t, k, part_slot(part), list[static_cast<size_t>(k) - 1]);
        status = r < 0 ? 2 : (k > had ? 0 : 1);
      }
      ccsint(link, status);
    }
  }
}

int pframe_update(int n, const int* frames) {
  int result = 1;
  for (size_t idx = 1; idx < periodic_frames.size(); ++idx) {
    if (!listed(static_cast<int>(idx), n, frames)) continue;
    current_frame = static_cast<int>(idx);
    const periodic_frame& f = periodic_frames[idx];
    const int np = std::clamp(f.source_count, 0, PFRAME_MAX_SOURCES);
    const std::vector<int> sources(f.source_parts.begin(), f.source_parts.begin() + np);
    if (sources.empty() || f.instance_count <= 0) continue;
    pframe_matrices t;
    pframe_build_axes(f, &t);
    for (int pos = 0; pos < np; ++pos) {
      const int slot = part_slot(sources[static_cast<size_t>(pos)]);
      if (part_at(slot) == nullptr) continue;
      for (int k = 1; k <= f.instance_count; ++k) {
        // A position the client never filled names no instance.
        const int number = instance_number(f, pos, k);
        if (number < 1) continue;
        if (pframe_make_instance(f, t, k, slot, number) < 0) result = -1;
      }
    }
  }
  return result;
}

int pframe_refresh_transforms(int n, const int* frames) {
  for (size_t idx = 1; idx < periodic_frames.size(); ++idx) {
    if (!listed(static_cast<int>(idx), n, frames)) continue;
    const periodic_frame& f = periodic_frames[idx];
    const int np = std::clamp(f.source_count, 0, PFRAME_MAX_SOURCES);
    if (np == 0 || f.instance_count <= 0) continue;
    pframe_matrices t;
    pframe_build_axes(f, &t);
    for (int pos = 0; pos < np; ++pos) {
      const PART* src = part_at(part_slot(f.source_parts[static_cast<size_t>(pos)]));
      if (src == nullptr) continue;
      for (int k = 1; k <= f.instance_count; ++k) {
        PART* inst = part_at(part_slot(instance_number(f, pos, k)));
        if (inst == nullptr || inst == src) continue;
        double ik[16], pk[16];
        pframe_instance_matrix(f, k, ik);
        pframe_point_matrix(t, ik, pk);
        transform_nodes(*inst, *src, std::min(inst->nnode, src->nnode), pk);
      }
    }
  }
  return 1;
}

void periodic_frames_reset() {
  periodic_frames.clear();
  current_frame = 0;
}

}  // namespace varnix
