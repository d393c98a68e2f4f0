#include "server/kernels/plot3d_functions.h"

#include <cmath>

#include "server/core/error.h"
#include "server/kernels/kernel_frame.h"

namespace varnix {

using kernels::Input;
using kernels::Target;
using kernels::unphysical;

/*
 * One frame runs every member: preliminaries on the freestream constants (the dynamic
 * pressure of the coefficients, the reciprocals some members use), the checks of the
 * gamma and density constants, then per entry the checks of the gamma and density values,
 * the undefined test, the freestream pressure check of the members that divide by it, and
 * the member's formula in double precision. A check that fails stops the node loop, or
 * only the element type's loop. Where a formula leaves the real numbers (a zero divisor,
 * the logarithm of a value not above 0, a negative base to a real power) the entry is
 * undefined rather than a number that is not one.
 */

namespace {

enum class Reads { All, Density, DensityVelocity };

// What a member sees of one entry, and the constants of the call.
struct Entry {
  double g, rho, e, u, v, w;
};
struct Freestream {
  double rho, sound, speed, gas;
  double inv_q;  // 1/q of the pressure coefficients
};

// Arithmetic that records leaving the real numbers instead of giving Inf or NaN.
struct Calc {
  bool bad = false;
  double div(double a, double b) {
    if (b == 0.0) {
      bad = true;
      return 0.0;
    }
    return a / b;
  }
  double inv(double x) { return div(1.0, x); }
  double ln(double x) {
    if (!(x > 0.0)) {
      bad = true;
      return 0.0;
    }
    return std::log(x);
  }
  double pow(double b, double e) {
    if (b < 0.0 && e != std::floor(e)) {
      bad = true;
      return 0.0;
    }
    return std::pow(b, e);
  }
};

// The derived quantities, formed in the order the formulas give them.
struct Flow {
  const Entry& s;
  const Freestream& f;
  Calc& c;
  double v2() const { return (s.u * s.u + s.v * s.v) + s.w * s.w; }
  double p() const { return (s.g - 1.0) * (s.e - (0.5 * s.rho) * v2()); }
  double internal() const { return s.e * c.inv(s.rho) - 0.5 * v2(); }
  double m2() const { return c.div(v2(), ((s.g - 1.0) * s.g) * internal()); }
  double t() const { return (p() * c.inv(s.rho)) * c.inv(f.gas); }
  double p_inf() const { return ((f.sound * f.sound) * f.rho) / s.g; }
  double m2_inf() const { return c.div(f.speed * f.speed, c.div(s.g * p_inf(), f.rho)); }
  double k(double x) const { return ((s.g - 1.0) * 0.5) * x + 1.0; }
  double h0() const { return internal() * s.g + 0.5 * v2(); }
  double density_power() const { return c.inv(s.g - 1.0); }
  double pressure_power() const { return s.g / (s.g - 1.0); }
  double t_inf() const { return c.div(p_inf(), f.rho * f.gas); }
  double p0_inf() const { return c.pow(k(m2_inf()), pressure_power()) * p_inf(); }
  double pitot(double pressure) const {
    const double m = m2();
    if (m > 1.0) return c.pow(((s.g + 1.0) * 0.5) * m, pressure_power()) * pressure;
    return c.pow(k(m), pressure_power()) * pressure;
  }
};

using Formula = double (*)(const Flow&);

struct Member;
using Runner = int (*)(const Member&, int, int, int, int, int, PART*, float, float, Freestream);

// A member: its code, the name its error blocks carry, and its frame compiled for what
// it reads, whether it checks the freestream pressure, and its formula.
struct Member {
  int code;
  const char* name;
  Runner run;
};

// One member's frame; its formula is a template argument, so that it is compiled into the
// loop over the entries.
template <Formula F, Reads R, bool PinfCheck>
int run(const Member& m, int density, int gamma, int energy, int velocity, int v, PART* part, float gamma_constant,
        float density_constant, Freestream fs) {
  const int code = m.code;
  constexpr bool reads_gamma = R == Reads::All;
  Target r(v, part, SCALAR);
  // A check of the constants refuses the part: nothing is computed on it.
  auto refuse = [&](const char* message) {
    VARNIX_ERROR_NAMED(m.name, ERR_INVALID_OPTION, message);
    r.undefine_all();
    return error_state;
  };
  if (code == 52 || code == 53) {
    const double q = ((fs.rho * 0.5) * fs.speed) * fs.speed;
    if (q == 0.0) return refuse("Freestream density or freestream velocity set to 0.");
    fs.inv_q = 1.0 / q;
  }
  if (reads_gamma && gamma < 0 && !(gamma_constant > 1.0f)) return refuse(kernels::kRatioMessage);
  if (density < 0 && !(density_constant > 0.0f)) return refuse(kernels::kDensityValueMessage);
  const Input D = r.bind(density, ELEM_VALUE_SCALAR);
  constexpr bool reads_velocity = R != Reads::Density;
  const Input G = r.bind(reads_gamma ? gamma : -1, ELEM_VALUE_SCALAR);
  const Input E = reads_gamma ? r.need(energy, ELEM_VALUE_SCALAR) : Input{};
  const Input W = reads_velocity ? r.need(velocity, ELEM_VALUE_VECTOR) : Input{};
  const bool U = r.undef_aware();
  const float uv = undef_value;
  // The values the loop reads are copied into it, so that they stay in registers.
  r.each(true, [&r, &m, fs, D, G, E, W, U, uv, gamma_constant, density_constant](const auto& at) {
    const float g = G.given() ? at.sca(G) : gamma_constant;
    if (G.given() && !(g > 1.0f)) return unphysical(m.name, kernels::kRatioMessage), false;
    const float rho = D.given() ? at.sca(D) : density_constant;
    if (D.given() && !(rho > 0.0f)) return unphysical(m.name, kernels::kDensityValueMessage), false;
    const float e = reads_gamma ? at.sca(E) : 0.0f;
    const float u = reads_velocity ? at.vec(W, 0) : 0.0f;
    if (U) {
      const bool undefined = R == Reads::Density           ? rho == uv
                             : R == Reads::DensityVelocity ? (rho == uv || u == uv)
                                                           : (g == uv || rho == uv || u == uv || e == uv);
      if (undefined) return r.undef(at), true;
    }
    const Entry s{g, rho, e, u, reads_velocity ? at.vec(W, 1) : 0.0f, reads_velocity ? at.vec(W, 2) : 0.0f};
    Calc c;
    const Flow flow{s, fs, c};
    if (PinfCheck && flow.p_inf() == 0.0) return unphysical(m.name, "Unphysical data, Freestream pressure = 0."), false;
    const double value = F(flow);
    if (c.bad) return r.undef(at), r.mark_var_undefined(), true;
    r.put(at, value);
    return true;
  });
  return error_state;
}

// The logarithm members that give 0 where their argument is not above 0.
double log_or_zero(double x) { return x > 0.0 ? std::log(x) : 0.0; }

// The formulas, by code.
double f31(const Flow& f) {
  const double m = f.m2();
  return m > 0.0 ? std::sqrt(m) : 0.0;
}
double f32(const Flow& f) { return f.internal() * f.s.g; }
double f33(const Flow& f) { return f.h0(); }
double f34(const Flow& f) {
  const double k_inf = (f.f.speed * 0.5) * f.f.speed;
  const double e_inf = f.c.div(f.p_inf(), (f.s.g - 1.0) * f.f.rho) + k_inf;
  const double h0_inf = (e_inf - k_inf) * f.s.g + k_inf;
  return f.h0() * f.c.inv(h0_inf);
}
double f35(const Flow& f) {
  const double h_inf = f.c.div(f.s.g * f.p_inf(), (f.s.g - 1.0) * f.f.rho);
  return (f.internal() * f.s.g) * f.c.inv(h_inf);
}
double f36(const Flow& f) {
  const double x = f.c.div(f.c.div(f.p(), f.p_inf()), f.c.pow(f.c.div(f.s.rho, f.f.rho), f.s.g));
  return x > 0.0 ? std::log(x) * (f.f.gas / (f.s.g - 1.0)) : 0.0;
}
double f37(const Flow& f) { return f.s.rho * f.c.inv(f.f.rho); }
double f38(const Flow& f) { return f.c.ln(f.s.rho * f.c.inv(f.f.rho)); }
double f39(const Flow& f) { return f.c.pow(f.k(f.m2()), f.density_power()) * f.s.rho; }
double f40(const Flow& f) {
  const double rho0_inf = f.c.pow(f.k(f.m2_inf()), f.density_power()) * f.f.rho;
  return (f.c.pow(f.k(f.m2()), f.density_power()) * f.s.rho) * f.c.inv(rho0_inf);
}
double f41(const Flow& f) { return f.p() * f.c.inv(f.p_inf()); }
double f42(const Flow& f) { return f.t() * f.c.inv(f.t_inf()); }
double f43(const Flow& f) { return log_or_zero(f.t() * f.c.inv(f.t_inf())); }
double f44(const Flow& f) { return f.k(f.m2()) * f.t(); }
double f45(const Flow& f) {
  const double t0_inf = f.t_inf() * f.k(f.m2_inf());
  return (f.k(f.m2()) * f.t()) * f.c.inv(t0_inf);
}
double f46(const Flow& f) { return log_or_zero(f.p() * f.c.inv(f.p_inf())); }
double f47(const Flow& f) { return f.c.pow(f.k(f.m2()), f.pressure_power()) * f.p(); }
double f48(const Flow& f) { return (f.c.pow(f.k(f.m2()), f.pressure_power()) * f.p()) * f.c.inv(f.p0_inf()); }
double f49(const Flow& f) { return f.pitot(f.p()); }
double f50(const Flow& f) {
  const double mx = f.s.u * f.s.rho, my = f.s.v * f.s.rho, mz = f.s.w * f.s.rho;
  return f.c.div(((mx * mx + my * my) + mz * mz) * 0.5, f.s.rho);
}
double f51(const Flow& f) { return f.pitot(f.p() * f.c.inv(f.p_inf())); }
double f52(const Flow& f) { return (f.p() - f.p_inf()) * f.f.inv_q; }
double f53(const Flow& f) { return (f.c.pow(f.k(f.m2()), f.pressure_power()) * f.p() - f.p0_inf()) * f.f.inv_q; }

const Member kMembers[] = {
    {31, "plot3d_mach", &run<&f31, Reads::All, false>},
    {32, "plot3d_enthalpy", &run<&f32, Reads::All, false>},
    {33, "plot3d_stagnation_enthalpy", &run<&f33, Reads::All, false>},
    {34, "plot3d_normal_stagnation_enthalpy", &run<&f34, Reads::All, false>},
    {35, "plot3d_norm_enthalpy", &run<&f35, Reads::All, true>},
    {36, "plot3d_entropy", &run<&f36, Reads::All, true>},
    {37, "plot3d_ndens", &run<&f37, Reads::Density, false>},
    {38, "plot3d_log_ndens", &run<&f38, Reads::Density, false>},
    {39, "plot3d_stag_dens", &run<&f39, Reads::All, false>},
    {40, "plot3d_norm_stag_dens", &run<&f40, Reads::All, true>},
    {41, "plot3d_npress", &run<&f41, Reads::All, true>},
    {42, "plot3d_ntemp", &run<&f42, Reads::All, true>},
    {43, "plot3d_log_ntemp", &run<&f43, Reads::All, true>},
    {44, "plot3d_stag_temp", &run<&f44, Reads::All, false>},
    // Its blocks carry the name of the stagnation temperature.
    {45, "plot3d_stag_temp", &run<&f45, Reads::All, true>},
    {46, "plot3d_log_npress", &run<&f46, Reads::All, true>},
    {47, "plot3d_stag_press", &run<&f47, Reads::All, false>},
    {48, "plot3d_norm_stag_press", &run<&f48, Reads::All, false>},
    {49, "plot3d_pitot_press", &run<&f49, Reads::All, false>},
    {50, "plot3d_dynamic_press", &run<&f50, Reads::DensityVelocity, false>},
    {51, "plot3d_pitot_press_ratio", &run<&f51, Reads::All, false>},
    {52, "plot3d_Cp", &run<&f52, Reads::All, false>},
    {53, "plot3d_Cp0", &run<&f53, Reads::All, false>},
};
static_assert(sizeof kMembers / sizeof kMembers[0] == PLOT3D_LAST_CODE - PLOT3D_FIRST_CODE + 1);

int run_code(int code, int density, int gamma, int energy, int velocity, int v, PART* part, float gamma_constant,
             float density_constant, Freestream fs) {
  const Member& m = kMembers[code - PLOT3D_FIRST_CODE];
  return m.run(m, density, gamma, energy, velocity, v, part, gamma_constant, density_constant, fs);
}

Freestream freestream(float rho, float sound, float speed, float gas) { return {rho, sound, speed, gas, 0.0}; }

}  // namespace

int plot3d_function(int code, int density, int gamma, int energy, int velocity, int v, PART* part, float gamma_constant,
                    float density_constant, float free_density, float free_sound, float free_speed,
                    float gas_constant) {
  if (code < PLOT3D_FIRST_CODE || code > PLOT3D_LAST_CODE) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid PLOT3D function code %d", code);
    return error_state;
  }
  return run_code(code, density, gamma, energy, velocity, v, part, gamma_constant, density_constant,
                  freestream(free_density, free_sound, free_speed, gas_constant));
}

// A member's own argument list: the variables, the result, its freestream values (the
// parameters given after the code, each with its comma), the part and the constants.
#define PLOT3D_MEMBER(fn, code, freestream_values, ...)                                                         \
  int fn(int density, int gamma, int energy, int velocity, int v, __VA_ARGS__ PART* part, float gamma_constant, \
         float density_constant) {                                                                              \
    return run_code(code, density, gamma, energy, velocity, v, part, gamma_constant, density_constant,          \
                    freestream_values);                                                                         \
  }
PLOT3D_MEMBER(plot3d_mach, 31, freestream(0, 0, 0, 0))
PLOT3D_MEMBER(plot3d_enthalpy, 32, freestream(0, 0, 0, 0))
PLOT3D_MEMBER(plot3d_stagnation_enthalpy, 33, freestream(0, 0, 0, 0))
PLOT3D_MEMBER(plot3d_normal_stagnation_enthalpy, 34, freestream(free_density, free_sound, free_speed, 0),
              float free_density, float free_sound, float free_speed, )
PLOT3D_MEMBER(plot3d_norm_enthalpy, 35, freestream(free_density, free_sound, 0, 0), float free_density,
              float free_sound, )
PLOT3D_MEMBER(plot3d_entropy, 36, freestream(free_density, free_sound, 0, gas_constant), float free_density,
              float free_sound, float gas_constant, )
PLOT3D_MEMBER(plot3d_stag_dens, 39, freestream(0, 0, 0, 0))
PLOT3D_MEMBER(plot3d_norm_stag_dens, 40, freestream(free_density, free_sound, free_speed, 0), float free_density,
              float free_sound, float free_speed, )
PLOT3D_MEMBER(plot3d_npress, 41, freestream(free_density, free_sound, 0, 0), float free_density, float free_sound, )
PLOT3D_MEMBER(plot3d_ntemp, 42, freestream(free_density, free_sound, 0, gas_constant), float free_density,
              float free_sound, float gas_constant, )
PLOT3D_MEMBER(plot3d_log_ntemp, 43, freestream(free_density, free_sound, 0, gas_constant), float free_density,
              float free_sound, float gas_constant, )
PLOT3D_MEMBER(plot3d_stag_temp, 44, freestream(0, 0, 0, gas_constant), float gas_constant, )
PLOT3D_MEMBER(plot3d_norm_stag_temp, 45, freestream(free_density, free_sound, free_speed, gas_constant),
              float gas_constant, float free_density, float free_sound, float free_speed, )
PLOT3D_MEMBER(plot3d_log_npress, 46, freestream(free_density, free_sound, 0, 0), float free_density, float free_sound, )
PLOT3D_MEMBER(plot3d_stag_press, 47, freestream(0, 0, 0, 0))
PLOT3D_MEMBER(plot3d_norm_stag_press, 48, freestream(free_density, free_sound, free_speed, 0), float free_density,
              float free_sound, float free_speed, )
PLOT3D_MEMBER(plot3d_pitot_press, 49, freestream(0, 0, 0, 0))
PLOT3D_MEMBER(plot3d_pitot_press_ratio, 51, freestream(free_density, free_sound, 0, 0), float free_density,
              float free_sound, )
PLOT3D_MEMBER(plot3d_Cp, 52, freestream(free_density, free_sound, free_speed, 0), float free_density, float free_sound,
              float free_speed, )
PLOT3D_MEMBER(plot3d_Cp0, 53, freestream(free_density, free_sound, free_speed, 0), float free_density, float free_sound,
              float free_speed, )
#undef PLOT3D_MEMBER

int plot3d_ndens(int density, int v, float free_density, PART* part, float density_constant) {
  return run_code(37, density, -1, -1, -1, v, part, 0.0f, density_constant, freestream(free_density, 0, 0, 0));
}

int plot3d_log_ndens(int density, int v, float free_density, PART* part, float density_constant) {
  return run_code(38, density, -1, -1, -1, v, part, 0.0f, density_constant, freestream(free_density, 0, 0, 0));
}

int plot3d_dynamic_press(int density, int velocity, int v, PART* part, float density_constant) {
  return run_code(50, density, -1, -1, velocity, v, part, 0.0f, density_constant, freestream(0, 0, 0, 0));
}

}  // namespace varnix
