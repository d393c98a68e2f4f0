// The 23 PLOT3D standard functions, codes 31 to 53: scalar flow functions of one part from
// the density, gamma, total energy per unit volume and the velocity, and for the
// normalised ones the freestream density, speed of sound and speed. A density or gamma
// variable number below 0 selects its constant. Each returns the global error number:
// 0 after a clean run, 11 after bad data.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

inline constexpr int PLOT3D_FIRST_CODE = 31;
inline constexpr int PLOT3D_LAST_CODE = 53;

int plot3d_mach(int density, int gamma, int energy, int velocity, int v, PART* part, float gamma_constant,
                float density_constant);
int plot3d_enthalpy(int density, int gamma, int energy, int velocity, int v, PART* part, float gamma_constant,
                    float density_constant);
int plot3d_stagnation_enthalpy(int density, int gamma, int energy, int velocity, int v, PART* part,
                               float gamma_constant, float density_constant);
int plot3d_normal_stagnation_enthalpy(int density, int gamma, int energy, int velocity, int v, float free_density,
                                      float free_sound, float free_speed, PART* part, float gamma_constant,
                                      float density_constant);
int plot3d_norm_enthalpy(int density, int gamma, int energy, int velocity, int v, float free_density, float free_sound,
                         PART* part, float gamma_constant, float density_constant);
int plot3d_entropy(int density, int gamma, int energy, int velocity, int v, float free_density, float free_sound,
                   float gas_constant, PART* part, float gamma_constant, float density_constant);
int plot3d_ndens(int density, int v, float free_density, PART* part, float density_constant);
int plot3d_log_ndens(int density, int v, float free_density, PART* part, float density_constant);
int plot3d_stag_dens(int density, int gamma, int energy, int velocity, int v, PART* part, float gamma_constant,
                     float density_constant);
int plot3d_norm_stag_dens(int density, int gamma, int energy, int velocity, int v, float free_density, float free_sound,
                          float free_speed, PART* part, float gamma_constant, float density_constant);
int plot3d_npress(int density, int gamma, int energy, int velocity, int v, float free_density, float free_sound,
                  PART* part, float gamma_constant, float density_constant);
int plot3d_ntemp(int density, int gamma, int energy, int velocity, int v, float free_density, float free_sound,
                 float gas_constant, PART* part, float gamma_constant, float density_constant);
int plot3d_log_ntemp(int density, int gamma, int energy, int velocity, int v, float free_density, float free_sound,
                     float gas_constant, PART* part, float gamma_constant, float density_constant);
int plot3d_stag_temp(int density, int gamma, int energy, int velocity, int v, float gas_constant, PART* part,
                     float gamma_constant, float density_constant);
int plot3d_norm_stag_temp(int density, int gamma, int energy, int velocity, int v, float gas_constant,
                          float free_density, float free_sound, float free_speed, PART* part, float gamma_constant,
                          float density_constant);
int plot3d_log_npress(int density, int gamma, int energy, int velocity, int v, float free_density, float free_sound,
                      PART* part, float gamma_constant, float density_constant);
int plot3d_stag_press(int density, int gamma, int energy, int velocity, int v, PART* part, float gamma_constant,
                      float density_constant);
int plot3d_norm_stag_press(int density, int gamma, int energy, int velocity, int v, float free_density,
                           float free_sound, float free_speed, PART* part, float gamma_constant,
                           float density_constant);
int plot3d_pitot_press(int density, int gamma, int energy, int velocity, int v, PART* part, float gamma_constant,
                       float density_constant);
int plot3d_dynamic_press(int density, int velocity, int v, PART* part, float density_constant);
int plot3d_pitot_press_ratio(int density, int gamma, int energy, int velocity, int v, float free_density,
                             float free_sound, PART* part, float gamma_constant, float density_constant);
int plot3d_Cp(int density, int gamma, int energy, int velocity, int v, float free_density, float free_sound,
              float free_speed, PART* part, float gamma_constant, float density_constant);
int plot3d_Cp0(int density, int gamma, int energy, int velocity, int v, float free_density, float free_sound,
               float free_speed, PART* part, float gamma_constant, float density_constant);

// The function of a code with every value it may take, each member given the ones of its
// own list: what the calculator command and the recompute engine call. A code outside
// 31..53 is error 14.
int plot3d_function(int code, int density, int gamma, int energy, int velocity, int v, PART* part, float gamma_constant,
                    float density_constant, float free_density, float free_sound, float free_speed, float gas_constant);

}  // namespace varnix
