// Flow-state kernels: velocity, speed, kinetic energy, static pressure, temperature,
// total pressure and Mach number of a compressible fluid at every node or element of one
// part. An input given as a number below 0 is replaced by the constant of its quantity.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

void pf_velocity(int momentum, int density, int v, PART* part, float density_constant);
int pf_speed(PART* part, int vector, int v);
void pf_ke(int density, int velocity, int v, PART* part, float density_constant);
void pf_pressure(int density, int energy, int gamma, int velocity, int v, PART* part, float gamma_constant,
                 float density_constant);
void pf_temp(int density, int energy, int gamma, int velocity, int v, PART* part, float gas_constant,
             float density_constant, float gamma_constant);
void pf_ptotal(int pressure, int density, int velocity, int v, PART* part, float density_constant);
// Returns the global error number (0 after a clean run).
int pf_mach(int density, int energy, int momentum, int v, PART* part, float gamma_constant, float density_constant);

}  // namespace varnix
