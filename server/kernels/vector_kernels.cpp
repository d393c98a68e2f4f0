/*
 * Builds vector results entry by entry: normalized vectors, vectors merged from scalars, and
 * cylindrical components. Each kernel makes a Target for the result, binds its inputs, reads the
 * undefined flag and then runs a lambda that either marks the cell undefined or writes three
 * floats. The cylindrical kernel also needs positions, so it checks the coordinates and fetches
 * element nodes before that loop.
 */
#include "server/kernels/vector_kernels.h"

#include <cmath>
#include <cstdio>

#include "server/core/utils.h"
#include "server/elements/vector_math.h"
#include "server/kernels/kernel_frame.h"

namespace varnix {

using kernels::Input;
using kernels::Target;

void pf_norm_vector(int vector, int v, PART* part) {
  Target r(v, part, VECTOR);
  const Input W = r.need(vector, ELEM_VALUE_VECTOR);
  const bool U = r.undef_aware();
  const float uv = undef_value;
  const float eps = machine_epsilon;
  r.each(false, [&](const auto& at) {
    const float c[3] = {at.vec(W, 0), at.vec(W, 1), at.vec(W, 2)};
    if (U && c[0] == uv) return r.undef(at), true;
    // Squaring in double keeps large float components from overflowing.
    const double length = std::sqrt(static_cast<double>(c[0]) * c[0] + static_cast<double>(c[1]) * c[1] +
                                    static_cast<double>(c[2]) * c[2]);
    float out[3] = {0.0f, 0.0f, 0.0f};
    if (length > eps) {
      const float l = static_cast<float>(length);
      for (int k = 0; k < 3; ++k) {
        out[k] = c[k] / l;
        // Components that are negligible beside the length become exactly 0; (3, 0, 4) gives (0.6,
        // 0, 0.8).
        if (std::fabs(out[k]) <= eps) out[k] = 0.0f;
      }
    } else {
      // A length at or below machine epsilon counts as zero; the entry still gets a defined zero
      // vector, and the message is printed for each such entry.
      std::fprintf(stderr, "\nW:FUNIT3(%s):  Normalizing by 0 vector, 0 assigned.\n", "pf_norm_vector");
    }
    r.put3(at, out[0], out[1], out[2]);
    return true;
  });
}

void pf_merge(int x, int y, int z, int v, PART* part, float z_constant) {
  Target r(v, part, VECTOR);
  const Input X = r.need(x, ELEM_VALUE_SCALAR);
  const Input Y = r.need(y, ELEM_VALUE_SCALAR);
  const Input Z = r.bind(z, ELEM_VALUE_SCALAR);
  const bool U = r.undef_aware();
  const float uv = undef_value;
  r.each(false, [&](const auto& at) {
    const float c[3] = {at.sca(X), at.sca(Y), Z.given() ? at.sca(Z) : z_constant};
    // One undefined component makes the whole vector undefined.
    if (U && (c[0] == uv || c[1] == uv || c[2] == uv)) return r.undef(at), true;
    r.put_raw(at, c, 3);
    return true;
  });
}

namespace {

// The radial, tangential and z components of (vx, vy, vz) at a point.
void cylindrical(float px, float py, float pz, float vx, float vy, float vz, float out[3]) {
  float p[3] = {px, py, pz};
  float rtz[3];
  cart_to_cyl(p, rtz);
  const float ct = static_cast<float>(std::cos(static_cast<double>(rtz[1])));
  const float st = static_cast<float>(std::sin(static_cast<double>(rtz[1])));
  // Rotates the vector by the point's angle, in radians. At (0, 1, 0) the cosine is about 0 and
  // the sine 1, so (1, 0, 5) becomes about (0, -1, 5).
  out[0] = static_cast<float>(static_cast<double>(vx) * ct + static_cast<double>(vy) * st);
  out[1] = static_cast<float>(static_cast<double>(vy) * ct - static_cast<double>(vx) * st);
  out[2] = vz;
}

}  // namespace

void pf_rcyl(int vector, int v, PART* part) {
  Target r(v, part, VECTOR);
  const Input W = r.need(vector, ELEM_VALUE_VECTOR);
  // Node numbers index the coordinates directly, so the array must reach index nnode.
  if (!r.ok() || !part->coords || part->coords->size() < 3 ||
      (*part->coords)[0].size() < static_cast<size_t>(part->nnode) + 1)
    return;
  // Every element's centre is needed, so its nodes are fetched whatever the input's
  // location; a missing cell is undefined and marks the variable.
  r.need_element_nodes();
  // Read after need_element_nodes, because a missing cell may have just marked the variable.
  const bool U = r.undef_aware();
  const float uv = undef_value;
  r.each(false, [&](const auto& at) {
    const float vx = at.vec(W, 0);
    if (U && vx == uv) return r.undef(at), true;
    float out[3];
    cylindrical(r.coord(at, 0), r.coord(at, 1), r.coord(at, 2), vx, at.vec(W, 1), at.vec(W, 2), out);
    r.put_raw(at, out, 3);
    return true;
  });
}

}  // namespace varnix
