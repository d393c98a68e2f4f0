// The time model: the time-set table `Tym.set` with each set's times and its two spans,
// the geometry spans and ids, the step search that places every user of time at the
// client's time, and the accessors every subsystem reads the current step through.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "server/core/alloc.h"

namespace varnix {

inline constexpr int MAX_SETS = 302;  // ids 0..301
inline constexpr int undef_step = -99999;

// Step tolerances and the nearest-step threshold; compared in single precision.
inline constexpr float TSTEP_LOW_TOL = 0.01f;
inline constexpr float TSTEP_HIGH_TOL = 0.99f;
inline constexpr float TSTEP_NEAREST = 0.5f;

// TSET::kind
inline constexpr int TSET_UNUSED = 0;
inline constexpr int TSET_DATA = 1;
inline constexpr int TSET_COMPOSED = 2;

// TSET::usage bits (also the flags word of "set timespan info").
inline constexpr int TUSE_MODEL = 1;
inline constexpr int TUSE_MEASURED = 2;
inline constexpr int TUSE_GEOMETRY = 4;
inline constexpr int TUSE_VARIABLE = 8;

// TSPAN::mode
inline constexpr int TMODE_UNDEFINED = 0;
inline constexpr int TMODE_INTERPOLATE = 1;
inline constexpr int TMODE_NEAREST = 2;
inline constexpr int TMODE_PREVIOUS = 3;
inline constexpr int TMODE_NEXT = 4;

struct TSPAN {
  float cur_step;
  float cur_time;
  int before;
  int mode;
  int after;
  int mode_ok[5];
  int ext_ok[5];
};
static_assert(sizeof(TSPAN) == 60, "a span is 15 words in the archive");

struct TSET {
  int kind = 0;
  int usage = 0;
  int cycles = 1;
  int nsteps = 0;
  int fname_start = 1;
  int fname_incr = 1;
  TSPAN modl_span{};
  TSPAN meas_span{};
  int max_times = 0;        // equals sim_times.size()
  Array1<float> sim_times;  // strictly increasing for kinds 1 and 2
  char label[80] = {};
  Array1<int> fname_nums;  // empty when start and increment apply
  int own_label = 0;
};

struct TYM_TABLE {
  int max_id = 0;  // highest id in use
  std::array<std::unique_ptr<TSET>, MAX_SETS> set;
};

extern TYM_TABLE Tym;
// [0] the model geometry's set id (1 at start), [1] the measured geometry's (0 at start).
extern int geom_tset_ids[2];
// [0] the model geometry span, [1] the measured geometry span.
extern TSPAN geom_tspans[2];
extern float active_sim_time;
extern int last_tset_id;

// Which set "Analysis_Time" follows: a measured flag, the measured variable index and
// the model variable index (index 0: that side's geometry set).
struct TIME_CONST_SOURCE {
  int measured = 0;
  int meas_var = 0;
  int modl_var = 0;
};
extern TIME_CONST_SOURCE time_const_source;

// The set of id, or nullptr for an id out of range or an empty slot.
TSET* tset_of(int id);
// Exists, has steps, has its times and is of kind 1 or 2.
bool tset_usable(const TSET* s);

int alloc_init_tsets(int id, int kind);
void init_tset(int id, int kind);
void free_all_tsets(int all);
int alloc_sim_times(int id, int n);
int new_tset_id(int kind);
void tset_label();

int get_var_tset_id(int v, int measured);
int get_var_tset_nsteps(int v, int measured);
TSET* get_var_tset(int v, int measured);
TSPAN* get_tspan(int v, int measured, TSET* s);
float get_tspan_cur_step(int v, int measured);
float get_tspan_cur_time(int v, int measured);
void set_tspan_cur_step(int v, int measured, float step);
void set_tspan_cur_time(int v, int measured, float time);

void get_tspan_step_and_time(float t, int var_flag, int measured, TSET* s, float* step, float* time);
void set_tset_times(TSET* s, int var_flag, int measured, float t);
int set_active_time_backside(float t);
int get_current_tstep(int v, int measured, int* step, float* fraction);
int tstep_in_cycle(int v, int measured, int step);
int time_to_step(float t, int v, int measured, float* step);
void adjust_begtime(float* times, int v, int n);

// Empties the table and the geometry state as before start-up (sets 0 and 1 are made by
// the start-up sequence, or by a test, with alloc_init_tsets).
void time_sets_reset();

}  // namespace varnix
