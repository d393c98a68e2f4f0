#include "server/kernels/flow_state.h"

#include <cmath>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/kernels/kernel_frame.h"

namespace varnix {

using kernels::Input;
using kernels::Target;
using kernels::unphysical;

namespace {

inline double sq(double x) { return x * x; }

// The squared speed of a vector entry, rounded to float as the energy formulas take it.
template <class At>
float squared_speed(const At& at, const Input& w, float x) {
  return static_cast<float>(sq(x) + sq(at.vec(w, 1)) + sq(at.vec(w, 2)));
}

// Static pressure and temperature share their checks and their intermediate quantities.
// The node loop is compiled for each case of a gamma variable, a density variable and the
// undefined test, so that it tests none of them per node.
template <bool Temp>
void pressure_or_temp(const char* name, int density, int energy, int gamma, int velocity, int v, PART* part,
                      float gamma_constant, float density_constant, float gas_constant) {
  Target r(v, part, SCALAR);
  if (gamma < 0 && !(gamma_constant > 1.0f)) return unphysical(name, kernels::kRatioMessage), r.undefine_all();
  if (density < 0 && !(density_constant > machine_epsilon))
    return unphysical(name, kernels::kDensityValueMessage), r.undefine_all();
  const Input D = r.bind(density, ELEM_VALUE_SCALAR);
  const Input E = r.need(energy, ELEM_VALUE_SCALAR);
  const Input G = r.bind(gamma, ELEM_VALUE_SCALAR);
  const Input W = r.need(velocity, ELEM_VALUE_VECTOR);
  const float uv = undef_value;
  const float eps = machine_epsilon;
  kernels::with_cases(G.given(), D.given(), r.undef_aware(), [&](auto has_g, auto has_d, auto undef_aware) {
    // A failed check at an element ends only that element type's loop.
    // Copies of what the loop reads (a case takes only some of them), the target by reference.
    r.each(true, [=, &r](const auto& at) {
      float g = gamma_constant;
      if constexpr (decltype(has_g)::value) {
        g = at.sca(G);
        if (!(g > 1.0f)) return unphysical(name, kernels::kRatioMessage), false;
      }
      float rho = density_constant;
      if constexpr (decltype(has_d)::value) {
        rho = at.sca(D);
        if (!(rho > eps)) return unphysical(name, kernels::kDensityValueMessage), false;
      }
      const float e_vol = at.sca(E);
      const float vx = at.vec(W, 0);
      if constexpr (decltype(undef_aware)::value) {
        if (e_vol == uv || vx == uv || rho == uv || g == uv) return r.undef(at), true;
      }
      const float g1 = static_cast<float>(static_cast<double>(g) - 1.0);
      const float rr = static_cast<float>(1.0 / rho);
      const float r2 = static_cast<float>(static_cast<double>(rr) * rr);
      const float e = static_cast<float>(static_cast<double>(e_vol) * rr);
      const float mx = static_cast<float>(static_cast<double>(rho) * vx);
      const float my = static_cast<float>(static_cast<double>(rho) * at.vec(W, 1));
      const float mz = static_cast<float>(static_cast<double>(rho) * at.vec(W, 2));
      const float q = static_cast<float>((sq(mx) + sq(my) + sq(mz)) * r2);
      const double internal = static_cast<double>(e) - 0.5 * q;
      if constexpr (Temp) {
        const float t1 = static_cast<float>(static_cast<double>(g1) / gas_constant);
        r.put(at, t1 * internal);
      } else {
        r.put(at, static_cast<double>(g1) * rho * internal);
      }
      return true;
    });
  });
}

// Velocity, kinetic energy and total pressure refuse a density constant that is not above
// 0 before anything is written, and stop at a density value of exactly 0.
bool density_constant_ok(const char* name, int density, float density_constant) {
  if (density < 0 && !(density_constant > 0.0f)) {
    unphysical(name, kernels::kDensityMessage);
    return false;
  }
  return true;
}

// The density of an entry for those three: the variable's value or the constant. False,
// after the error block, at a density value of exactly 0.
template <class At>
bool entry_density(const char* name, const At& at, const Input& density, float constant, float* rho) {
  *rho = density.given() ? at.sca(density) : constant;
  if (density.given() && *rho == 0.0f) {
    unphysical(name, kernels::kDensityMessage);
    return false;
  }
  return true;
}

// Velocity and kinetic energy: a density (or its constant) and a vector, the undefined test
// on the density and the vector's x; store(at, rho, x, y, z) writes the entry.
template <class Store>
void density_and_vector(const char* name, int type, int density, int vector, int v, PART* part, float density_constant,
                        Store&& store) {
  Target r(v, part, type);
  if (!density_constant_ok(name, density, density_constant)) return r.undefine_all();
  const Input W = r.need(vector, ELEM_VALUE_VECTOR);
  const Input D = r.bind(density, ELEM_VALUE_SCALAR);
  const bool U = r.undef_aware();
  const float uv = undef_value;
  r.each(false, [&](const auto& at) {
    float rho;
    if (!entry_density(name, at, D, density_constant, &rho)) return false;
    const float x = at.vec(W, 0);
    if (U && (rho == uv || x == uv)) return r.undef(at), true;
    store(r, at, rho, x, at.vec(W, 1), at.vec(W, 2));
    return true;
  });
}

}  // namespace

void pf_velocity(int momentum, int density, int v, PART* part, float density_constant) {
  density_and_vector(
      "pf_velocity", VECTOR, density, momentum, v, part, density_constant,
      [](Target& r, const auto& at, double rho, float x, float y, float z) { r.put3(at, x / rho, y / rho, z / rho); });
}

int pf_speed(PART* part, int vector, int v) {
  Target r(v, part, SCALAR);
  const Input W = r.need(vector, ELEM_VALUE_VECTOR);
  const bool U = r.undef_aware();
  const float uv = undef_value;
  r.each(false, [&](const auto& at) {
    const float x = at.vec(W, 0);
    if (U && x == uv) return r.undef(at), true;
    r.put(at, std::sqrt(sq(x) + sq(at.vec(W, 1)) + sq(at.vec(W, 2))));
    return true;
  });
  return 1;
}

void pf_ke(int density, int velocity, int v, PART* part, float density_constant) {
  density_and_vector("pf_ke", SCALAR, density, velocity, v, part, density_constant,
                     [](Target& r, const auto& at, double rho, float x, float y, float z) {
                       r.put(at, 0.5 * rho * static_cast<float>(sq(x) + sq(y) + sq(z)));
                     });
}

void pf_pressure(int density, int energy, int gamma, int velocity, int v, PART* part, float gamma_constant,
                 float density_constant) {
  pressure_or_temp<false>("pf_pressure", density, energy, gamma, velocity, v, part, gamma_constant, density_constant,
                          0.0f);
}

void pf_temp(int density, int energy, int gamma, int velocity, int v, PART* part, float gas_constant,
             float density_constant, float gamma_constant) {
  pressure_or_temp<true>("pf_temp", density, energy, gamma, velocity, v, part, gamma_constant, density_constant,
                         gas_constant);
}

void pf_ptotal(int pressure, int density, int velocity, int v, PART* part, float density_constant) {
  constexpr const char* kName = "pf_ptotal";
  Target r(v, part, SCALAR);
  if (!density_constant_ok(kName, density, density_constant)) return r.undefine_all();
  const Input P = r.need(pressure, ELEM_VALUE_SCALAR);
  const Input D = r.bind(density, ELEM_VALUE_SCALAR);
  const Input W = r.need(velocity, ELEM_VALUE_VECTOR);
  const bool U = r.undef_aware();
  const float uv = undef_value;
  r.each(false, [&](const auto& at) {
    float rho;
    if (!entry_density(kName, at, D, density_constant, &rho)) return false;
    const float p = at.sca(P);
    const float x = at.vec(W, 0);
    // The density is not tested: an undefined one enters as the number it holds.
    if (U && (p == uv || x == uv)) return r.undef(at), true;
    r.put(at, p + static_cast<double>(rho) * squared_speed(at, W, x) * 0.5);
    return true;
  });
}

int pf_mach(int density, int energy, int momentum, int v, PART* part, float gamma_constant, float density_constant) {
  constexpr const char* kName = "pf_mach";
  const float eps = machine_epsilon;
  Target r(v, part, SCALAR);
  if (density < 0 && !(density_constant > eps)) {
    unphysical(kName, kernels::kDensityValueMessage);
    r.undefine_all();
    return error_state;
  }
  const Input D = r.bind(density, ELEM_VALUE_SCALAR);
  const Input E = r.need(energy, ELEM_VALUE_SCALAR);
  const Input M = r.need(momentum, ELEM_VALUE_VECTOR);
  const bool U = r.undef_aware();
  const float uv = undef_value;
  const double g = gamma_constant;
  r.each(true, [&](const auto& at) {
    const float rho = D.given() ? at.sca(D) : density_constant;
    if (D.given() && !(rho > eps)) return unphysical(kName, kernels::kDensityValueMessage), false;
    const float e_vol = at.sca(E);
    const float mx = at.vec(M, 0);
    if (U && (e_vol == uv || mx == uv || rho == uv)) return r.undef(at), true;
    const double rr = 1.0 / rho;
    const double q = (sq(mx) + sq(at.vec(M, 1)) + sq(at.vec(M, 2))) * rr * rr;
    const double u = e_vol * rr - 0.5 * q;
    if (u < 0.0) return unphysical(kName, "Unphysical data, Energy value <= 0."), false;
    // Without a speed of sound (no internal energy, or gamma not above 1) there is no
    // Mach number to give: the entry is undefined.
    const double a2 = g * ((g - 1.0) * rho * u) * rr;
    if (!(a2 > 0.0)) return r.undef(at), r.mark_var_undefined(), true;
    r.put(at, std::sqrt(q) / std::sqrt(a2));
    return true;
  });
  return error_state;
}

}  // namespace varnix
