// The frame of the calculator commands that make a variable with values per node or per
// element: the exchange with the client (part list, inputs, name, target, replies), the
// result variable made or renewed, its values on the listed parts, its place at the end
// of the creation order, the kernel run per part and the recipe the recompute engine
// replays. Also the part-list filters every calculator command uses.
#pragma once

#include <vector>

#include "server/calculator/recipes.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

// Removes the measured-data parts (part type 12) from the first *count entries of list;
// the rest keep their order, the freed tail is set to -1. A number without a slot stays.
void drop_measured_parts(int* count, int* list);
// Removes every part without surface elements (tria3 to quad8; a block's quad4 cells).
void drop_parts_without_elems(int* count, int* list);
// Forgets variable v's values on the special part slot.
void forget_special_part_var(int v);

namespace calc {

// Room of a received name, its terminator included: a longer name is cut to 79 characters.
inline constexpr int NAME_ROOM = 80;

// What a command received and what its checks decided.
struct Request {
  const char* handler = "";  // the name its error blocks carry
  std::vector<int> parts;    // after the measured parts are dropped
  bool refused = false;      // a receive overflowed its room or a check failed
  char name[NAME_ROOM] = {};
  int name_len = 0;
  int target = -1;
  // Set by the member's checks.
  std::vector<int> list;  // the input list: its location, undefined flag and time set
  bool copy = false;      // one input whose undefined flag and time set are copied
  int result_type = SCALAR;
  int location = -1;  // a fixed location, or -1 for the lowest of the list
  bool complex_result = false;
  bool placeholder = false;    // a PLOT3D placeholder target is filled and computed
  bool geometry_tset = false;  // the geometry's time set and no undefined values
  // A time set of its own from these step times, and no undefined values yet.
  const std::vector<float>* step_times = nullptr;
};

// A variable registered for a PLOT3D function before it is computed (origin code 16, and
// not one of the case reader's complex parts, which carry the same code).
bool is_plot3d_placeholder(const FVAR& f);

// What a variable input must be to be read.
enum class Want { Scalar, Vector, Tensor, ScalarOrVector, Complex };

// Steps 1 to 5: the part count, its reply, the part list, measured parts dropped. False
// when the command has ended (its -1 sent, or the link lost).
bool receive_parts(Request& rq);
// Steps 2 to 5 for a part count already received.
bool receive_part_list(Request& rq, int n);
// A counted string into `room` bytes, cut to room - 1 characters (the rest is read and
// dropped) and terminated; *length is what was kept, -1 for a negative count. False when
// the link is lost.
bool receive_cut_string(char* out, int room, int* length);
// The name flag and the name, cut and trimmed of blanks; false when the link is lost.
bool receive_name(Request& rq);
bool receive_int(int* value);
bool receive_float(float* value);
// An int array into `room` values, its count out; an array longer than the room is read,
// dropped and refuses the command. False when the link is lost.
bool receive_array(Request& rq, int* values, int room, int* count);

// A defined, active variable 1..300 of what the member reads, with values per node or per
// element (a complex one with its complex bit).
bool usable_input(int v, Want want);
// An optional input: -1, or usable.
bool usable_optional(int v, Want want);
// A variable number the recipe may keep without using it: -1 or 1..300.
bool storable_var(int v);
// Part numbers the client can give, and a target that is -1 (*target null) or a defined
// variable 1..299 of the type (*target its record).
bool parts_and_target(const Request& rq, int type, const FVAR** target);
// The frame's own checks: part numbers the client can give, and a target that is -1 or a
// defined variable 1..299 of the result's type (complex for a complex result; a PLOT3D
// placeholder only for a member that fills one).
bool frame_checks(const Request& rq);
// Sends the status of the checks; true when they passed.
bool send_status(const Request& rq);
void send_final(int status);

// The lowest location of the list, the first entry winning a tie.
int lowest_location(const std::vector<int>& list);
// Steps 11 to 14 (the result made or taken, its values allocated, its place in the
// creation order); -1 when the command must end with -1. *compute tells whether the
// kernel is to run (a new result, or a filled placeholder).
int prepare_result(Request& rq, int* v, bool* compute);
// Step 16: the recipe of v, made or emptied of its old part list, holding the part list.
compute_recipe* renew_recipe(Request& rq, int v);
// Step 17: the trimmed name into v's record.
void store_name(const Request& rq, int v);

// Steps 11 to 18: run(v, part, slot) is the kernel on one listed part (false ends the
// command with -1 and no recipe); fill(recipe) writes the member's words.
template <class Run, class Fill>
void finish(Request& rq, Run&& run, Fill&& fill) {
  int v = -1;
  bool compute = false;
  if (prepare_result(rq, &v, &compute) < 0) return send_final(-1);
  if (compute) {
    for (int number : rq.parts) {
      const int slot = part_slot(number);
      if (slot < 0) continue;
      if (!run(v, Parts[static_cast<size_t>(slot)].get(), slot)) return send_final(-1);
    }
  }
  compute_recipe* r = renew_recipe(rq, v);
  if (r == nullptr) return send_final(-1);
  fill(*r);
  store_name(rq, v);
  send_final(1);
}

// A float as the parameter word that keeps its bits.
uint32_t float_word(float x);

}  // namespace calc
}  // namespace varnix
