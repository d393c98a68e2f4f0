// What computed variables and derived parts depend on, read from their recipes and
// equations whenever it is needed and ordered by the creation order: the closure of
// build_dependency_list in both directions, and the five commands that let the client
// look at these relations.
#pragma once

#include <vector>

namespace varnix {

struct ComputedOrder;

// Room of the read variables a mode-0 closure needs, and of the lists the commands read.
inline constexpr int NEEDED_MAX = 900;

// Pairs (id, kind), as the results updates take their read variables.
struct NeededList {
  int ids[NEEDED_MAX];
  int kinds[NEEDED_MAX];
  int count;
};

// Mode 1: the objects that depend on the given ones; mode 0: the objects they depend on,
// with the read variables those need in *needed (null: not wanted). out gets the
// closure's objects in creation order. 0, or -1 when the closure or the needed list would
// pass its room (what fitted is kept).
int build_dependency_list(int mode, int count, const int* ids, const int* kinds, ComputedOrder* out, int* out_count,
                          NeededList* needed);
// The same with the needed read variables as numbers (each once).
int build_dependency_list(int mode, int count, const int* ids, const int* kinds, ComputedOrder* out, int* out_count,
                          std::vector<int>* read_vars);

// The first position of the object in computed_order, count - 1 when absent; the last, 0.
int order_first_index(int id, int kind);
int order_last_index(int id, int kind);

// Appends (id, kind) unless listed, a variable's kind taken from its type (unless kind is
// -3 or the variable does not exist); *changed 1 when appended. False when the list is
// full at `room` (nothing appended).
bool add_dependant_unique(int* ids, int* kinds, int* count, int room, int kind, int id, int* changed);
// A scalar or vector variable without a recipe into the list; anything else ignored.
bool add_base_variable(int v, int* ids, int* kinds, int* count, int room, int* changed);

// Handlers of "check back parts", "part var depend", "var depend list", "send computed
// order" and "var depend info".
void check_parts();
void check_var_part_dependency();
void var_depend_list();
void send_computed_order();
void var_depend_info();

}  // namespace varnix
