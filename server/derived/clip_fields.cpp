#include "server/derived/clip_fields.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/core/utils.h"
#include "server/derived/iso_files.h"
#include "server/derived/plane_frames.h"
#include "server/elements/vector_math.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

float* tool_params(int slot) { return part_settings.iso_field_tool_param[slot]; }

// The cached field of the slot is the kind asked for and still in the field variable's
// node values (a field of another location or size may have replaced them since).
bool cached(int slot, int kind) {
  if (part_settings.iso_field_kind[slot] != kind) return false;
  const PART* p = part_at(slot);
  int loc = -1;
  if (!var_on_part(p, FIELD_VAR, &loc) || loc != PER_NODE) return false;
  return p->va[FIELD_VAR]->rn->sca.size() > static_cast<size_t>(p->nnode);
}

/*
 * The loop every tool field runs: per listed part that exists, the part is marked dirty;
 * `reuse` may find its cached field good for the new tool and set the part's iso value;
 * otherwise (or when everything must be rebuilt) `build` writes a new field, contoured at
 * 0, and records what it was built from.
 */
template <class Reuse, class Build>
int each_part(int count, const int* parts, float* iso, int kind, int rebuild, Reuse reuse, Build build) {
  for (int i = 0; i < count; ++i) {
    const int slot = part_slot(parts[i]);
    if (part_at(slot) == nullptr || slot >= PART_SETTINGS_SLOTS) continue;
    part_settings.iso_field_rebuilt[slot] = 1;
    if (cached(slot, kind) && reuse(slot, iso != nullptr ? &iso[i] : nullptr))
      part_settings.iso_field_rebuilt[slot] = 0;
    if (part_settings.iso_field_rebuilt[slot] == 0 && !rebuild) continue;
    if (iso != nullptr) iso[i] = 0.0f;
    part_settings.iso_field_rebuilt[slot] = 1;
    if (build(slot) < 0) return -1;
    part_settings.iso_field_kind[slot] = kind;
    part_settings.iso_field_var[slot] = -1;
  }
  return 1;
}

// The stored size (radius, angle) against the new one: the offset the field is cut at.
float size_offset(int slot, float size) {
  const float stored = tool_params(slot)[FIELD_PARAM_SIZE];
  return clip_values_close(stored, size) ? 0.0f : stored - size;
}

bool same_point(int slot, const float p[3]) {
  const float* s = tool_params(slot) + FIELD_PARAM_POINT;
  return s[0] == p[0] && s[1] == p[1] && s[2] == p[2];
}

// The received axis against the stored one (both kept as received), as directions: the
// dot product of raw axes would let a long axis pass for a tilted one and keep a field
// the new tool does not have.
bool parallel_axis(int slot, const float a[3]) {
  const float* s = tool_params(slot) + FIELD_PARAM_AXIS;
  const double d =
      static_cast<double>(a[0]) * s[0] + static_cast<double>(a[1]) * s[1] + static_cast<double>(a[2]) * s[2];
  const double la =
      std::sqrt(static_cast<double>(a[0]) * a[0] + static_cast<double>(a[1]) * a[1] + static_cast<double>(a[2]) * a[2]);
  const double ls =
      std::sqrt(static_cast<double>(s[0]) * s[0] + static_cast<double>(s[1]) * s[1] + static_cast<double>(s[2]) * s[2]);
  return la > 0.0 && ls > 0.0 && d / (la * ls) > 0.99999;
}

void keep_sized_tool(int slot, float size, const float point[3], const float* axis) {
  float* t = tool_params(slot);
  t[FIELD_PARAM_SIZE] = size;
  std::copy(point, point + 3, t + FIELD_PARAM_POINT);
  if (axis != nullptr) std::copy(axis, axis + 3, t + FIELD_PARAM_AXIS);
}

constexpr int kNodeChunk = 1 << 15;
int node_chunk_count(int nodes) { return (nodes + kNodeChunk - 1) / kNodeChunk; }

// fn(chunk, first, last) over nodes 1..nodes in chunks on the worker pool (each node's
// value depends on that node alone, so the chunks' order does not matter).
template <class F>
void node_chunks(int nodes, F fn) {
  const int chunks = node_chunk_count(nodes);
  if (chunks == 1) fn(0, 1, nodes);
  if (chunks > 1)
    plat_parallel_for(chunks, [&](int c) { fn(c, 1 + c * kNodeChunk, std::min(nodes, (c + 1) * kNodeChunk)); });
}

// Writes f(x, y, z) at every node of the part as its new field.
template <class F>
int write_field(int slot, const char* fn, const char* message, F f) {
  float* out = new_clip_field(slot, fn, message, 0);
  if (out == nullptr) return -1;
  const PART& p = *part_at(slot);
  if (!p.coords) return 1;
  const float* x = (*p.coords)[0].data();
  const float* y = (*p.coords)[1].data();
  const float* z = (*p.coords)[2].data();
  node_chunks(p.nnode, [&](int, int first, int last) {
    for (int n = first; n <= last; ++n) out[n] = f(x[n], y[n], z[n]);
  });
  return 1;
}

// The cylinder, the sphere and the cone: a field kept while the point (and the axis's
// direction) stay, cut at (stored size - new size) for another radius or angle.
template <class F>
int sized_tool_field(int count, const int* parts, float* iso_values, int kind, int rebuild, float size,
                     const float point[3], const float* axis, const char* fn, const char* message, F value) {
  auto reuse = [&](int slot, float* iso) {
    if ((axis != nullptr && !parallel_axis(slot, axis)) || !same_point(slot, point)) return false;
    if (iso != nullptr) *iso = size_offset(slot, size);
    return true;
  };
  auto build = [&](int slot) {
    const int r = write_field(slot, fn, message, value);
    if (r > 0) keep_sized_tool(slot, size, point, axis);
    return r;
  };
  return each_part(count, parts, iso_values, kind, rebuild, reuse, build);
}

}  // namespace

bool clip_values_close(double a, double b) {
  return std::fabs(a - b) <= static_cast<double>(machine_epsilon) * std::max(std::fabs(a), std::fabs(b));
}

float* new_clip_field(int slot, const char* fn, const char* message, int zero) {
  // Whatever was cut from the old values (the working set in memory, iso files) goes.
  iso_values_changed(slot, FIELD_VAR);
  if (inpvar_alloc_field(slot, 0, SCALAR, PER_NODE, nullptr, zero) < 0) {
    VARNIX_ERROR_NAMED(fn, ERR_MEMORY, message);
    return nullptr;
  }
  PART* p = part_at(slot);
  PVAR* pv = values_of(p, FIELD_VAR);
  if (pv == nullptr || !pv->rn || pv->rn->sca.size() <= static_cast<size_t>(p->nnode)) {
    VARNIX_ERROR_NAMED(fn, ERR_MEMORY, message);
    return nullptr;
  }
  pv->flags &= ~PVAR_AVERAGED;
  pv->has_defined = 1;
  return pv->rn->sca.data();
}

void normalize_planar_field(double a, double b, double c, double d, int nodes1, int slot, float* values,
                            float* factor) {
  const PART* p = part_at(slot);
  *factor = 1.0f;
  if (p == nullptr || !p->coords) return;
  const float* x = (*p->coords)[0].data();
  const float* y = (*p->coords)[1].data();
  const float* z = (*p->coords)[2].data();
  auto plane = [&](int n) { return a * x[n] + b * y[n] + c * z[n] + d; };
  // The largest magnitude, chunk by chunk.
  const int nodes = nodes1 - 1;
  std::vector<double> chunk_max(static_cast<size_t>(std::max(node_chunk_count(nodes), 1)), 0.0);
  node_chunks(nodes, [&](int ch, int first, int last) {
    // Four running maxima: one alone waits on its last comparison at every node. The
    // largest is the same whichever way the nodes are grouped.
    double m[4] = {0.0, 0.0, 0.0, 0.0};
    int n = first;
    for (; n + 3 <= last; n += 4)
      for (int k = 0; k < 4; ++k) m[k] = std::max(m[k], std::fabs(plane(n + k)));
    for (; n <= last; ++n) m[0] = std::max(m[0], std::fabs(plane(n)));
    chunk_max[static_cast<size_t>(ch)] = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
  });
  const double m = *std::max_element(chunk_max.begin(), chunk_max.end());
  // Every node on the plane: the field stays as it is (all zeros), unscaled.
  if (m > 0.0) *factor = static_cast<float>(1.0 / m);
  const double scale = *factor;
  // The epsilon read once: the stores into values could otherwise alias the global.
  const float eps = machine_epsilon;
  node_chunks(nodes, [&](int, int first, int last) {
    int n = first;
#if defined(__SSE2__)
    // Four nodes at a time, two to a double register: each lane takes the very operations
    // of the loop below, in the same order, so the values are the same bit for bit.
    const __m128d ca = _mm_set1_pd(a), cb = _mm_set1_pd(b), cc = _mm_set1_pd(c), cd = _mm_set1_pd(d),
                  k = _mm_set1_pd(scale);
    const __m128 e = _mm_set1_ps(eps), sign = _mm_set1_ps(-0.0f);
    auto half = [&](__m128 xs, __m128 ys, __m128 zs) {
      const __m128d w =
          _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(ca, _mm_cvtps_pd(xs)), _mm_mul_pd(cb, _mm_cvtps_pd(ys))),
                                _mm_mul_pd(cc, _mm_cvtps_pd(zs))),
                     cd);
      return _mm_cvtpd_ps(_mm_mul_pd(w, k));
    };
    for (; n + 3 <= last; n += 4) {
      const __m128 xs = _mm_loadu_ps(x + n), ys = _mm_loadu_ps(y + n), zs = _mm_loadu_ps(z + n);
      const __m128 v =
          _mm_movelh_ps(half(xs, ys, zs), half(_mm_movehl_ps(xs, xs), _mm_movehl_ps(ys, ys), _mm_movehl_ps(zs, zs)));
      const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(sign, v), e);
      _mm_storeu_ps(values + n, _mm_andnot_ps(small, v));
    }
#endif
    for (; n <= last; ++n) {
      const float v = static_cast<float>(plane(n) * scale);
      values[n] = std::fabs(v) < eps ? 0.0f : v;
    }
  });
}

int planar_clip_field(int count, const int* parts, const float p1[3], const float p2[3], const float p3[3],
                      float* iso_values, int kind, int rebuild) {
  const double x1 = p1[0], y1 = p1[1], z1 = p1[2], x2 = p2[0], y2 = p2[1], z2 = p2[2], x3 = p3[0], y3 = p3[1],
               z3 = p3[2];
  const double A = (z2 - z3) * y1 + (z3 - z1) * y2 + (z1 - z2) * y3;
  const double B = (x2 - x3) * z1 + (x3 - x1) * z2 + (x1 - x2) * z3;
  const double C = (y2 - y3) * x1 + (y3 - y1) * x2 + (y1 - y2) * x3;
  const double D = -x1 * (y2 * z3 - y3 * z2) - x2 * (y3 * z1 - y1 * z3) - x3 * (y1 * z2 - y2 * z1);
  const double raw[3] = {A, B, C};
  double n[3] = {A, B, C};
  normalize3_d(n);
  auto reuse = [&](int slot, float* iso) {
    const float* t = tool_params(slot);
    const double dot = n[0] * t[FIELD_PARAM_POINT] + n[1] * t[FIELD_PARAM_POINT + 1] + n[2] * t[FIELD_PARAM_POINT + 2];
    const int k = static_cast<int>(t[FIELD_PARAM_INDEX]);
    if (!(dot > 0.99999) || k < 1 || k > 3 || raw[k - 1] == 0.0) return false;
    const double ratio = t[FIELD_PARAM_DOMINANT] / raw[k - 1];
    const double ds = ratio * D;
    const double offset = clip_values_close(t[FIELD_PARAM_SIZE], ds) ? 0.0 : t[FIELD_PARAM_SIZE] - ds;
    if (iso != nullptr) *iso = static_cast<float>(offset) * t[FIELD_PARAM_FACTOR];
    return true;
  };
  auto build = [&](int slot) {
    float* out = new_clip_field(slot, "planar_clip_field", "Allocating planar scalar field", 0);
    if (out == nullptr) return -1;
    float factor = 1.0f;
    normalize_planar_field(A, B, C, D, part_at(slot)->nnode + 1, slot, out, &factor);
    float* t = tool_params(slot);
    t[FIELD_PARAM_SIZE] = static_cast<float>(D);
    t[FIELD_PARAM_FACTOR] = factor;
    for (int a = 0; a < 3; ++a) t[FIELD_PARAM_POINT + a] = static_cast<float>(n[a]);
    // The dominant raw component (ties go to the later one).
    int k =
        std::fabs(B) >= std::fabs(A) ? (std::fabs(C) >= std::fabs(B) ? 3 : 2) : (std::fabs(C) >= std::fabs(A) ? 3 : 1);
    t[FIELD_PARAM_DOMINANT] = static_cast<float>(raw[k - 1]);
    t[FIELD_PARAM_INDEX] = static_cast<float>(k);
    return 1;
  };
  return each_part(count, parts, iso_values, kind, rebuild, reuse, build);
}

int cyl_clip_field(int count, const int* parts, float radius, const float axis[3], const float point[3],
                   float* iso_values, int kind, int rebuild) {
  float m[16];
  axis_frame(axis, point, m);
  return sized_tool_field(count, parts, iso_values, kind, rebuild, radius, point, axis, "cyl_clip_field",
                          "Allocating cylindrical scalar field", [&](float x, float y, float z) {
                            float q[3] = {x, y, z}, rtz[3];
                            transform_point(q, m);
                            cart_to_cyl(q, rtz);
                            return radius - rtz[0];
                          });
}

int sphere_clip_field(int count, const int* parts, float radius, const float centre[3], float* iso_values, int kind,
                      int rebuild) {
  return sized_tool_field(count, parts, iso_values, kind, rebuild, radius, centre, nullptr, "sphere_clip_field",
                          "Allocating spherical scalar field", [&](float x, float y, float z) {
                            const float dx = x - centre[0], dy = y - centre[1], dz = z - centre[2];
                            const float sx = dx * dx, sy = dy * dy, sz = dz * dz;
                            return radius - std::sqrt(sx + sy + sz);
                          });
}

int cone_clip_field(int count, const int* parts, float half_angle, const float axis[3], const float apex[3],
                    float* iso_values, int kind, int rebuild) {
  float m[16];
  axis_frame(axis, apex, m);
  return sized_tool_field(count, parts, iso_values, kind, rebuild, half_angle, apex, axis, "cone_clip_field",
                          "Allocating conical scalar field", [&](float x, float y, float z) {
                            float q[3] = {x, y, z}, rpt[3];
                            transform_point(q, m);
                            cart_to_sph(q, rpt);
                            // Behind the apex the polar angle passes 90 degrees: only the
                            // nappe along the axis is inside.
                            return half_angle - static_cast<float>(rad_to_deg(rpt[1]));
                          });
}

int general_clip_field(int count, const int* parts, const float c[10], int) {
  auto never = [](int, float*) { return false; };
  auto build = [&](int slot) {
    part_settings.iso_field_kind[slot] = FIELD_KIND_QUADRIC;
    return write_field(slot, "general_clip_field", "Allocating general quadratic scalar field",
                       [&](float x, float y, float z) {
                         return c[0] * x * x + c[1] * y * y + c[2] * z * z + c[3] * x * y + c[4] * y * z +
                                c[5] * x * z + c[6] * x + c[7] * y + c[8] * z - c[9];
                       });
  };
  return each_part(count, parts, nullptr, FIELD_KIND_QUADRIC, 1, never, build);
}

}  // namespace varnix
