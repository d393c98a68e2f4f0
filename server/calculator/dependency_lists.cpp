/*
 * Works out which computed variables and derived parts hang together, and answers the client's
 * questions about it. The search starts from given (id, kind) pairs and grows a list while walking
 * it: each object is compared with entries of computed_order through recipes, equations and
 * created-part recipes, and whatever is related is appended and examined in its turn. The result
 * is then copied out in creation order, so inputs stand before what was made from them. The
 * commands at the end share these lookups and the fixed reply form of a count followed by ids and
 * kinds.
 */
#include "server/calculator/dependency_lists.h"

#include <algorithm>
#include <memory>
#include <new>

#include "server/calculator/computed_order.h"
#include "server/calculator/equations.h"
#include "server/calculator/recipes.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/clip_parts.h"
#include "server/derived/created_parts.h"
#include "server/derived/developed_surfaces.h"
#include "server/derived/elevated_surfaces.h"
#include "server/derived/iso_parts.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

constexpr int CLOSURE_MAX = COMPUTED_ORDER_MAX;

// Index 0, negative and too large numbers give null, so recipe slots holding -1 can be passed in
// without a test.
const FVAR* var_of(int v) { return v >= 1 && v < MAX_MAXVARS ? var_entry(v) : nullptr; }

const compute_recipe* recipe_of(int v) {
  // Null means either out of range or no recipe; the callers treat both as "not computed from a
  // recipe".
  return v >= 0 && v < MAX_RECIPES ? How_NCV_var[static_cast<size_t>(v)].get() : nullptr;
}

bool is_variable_kind(int k) {
  return k == CKIND_SCALAR || k == CKIND_VECTOR || k == CKIND_TENSOR || k == CKIND_CONSTANT;
}

// Read from a file (or the case): a scalar, vector or constant that is not computed.
bool read_variable(int id, int kind) {
  if (kind != CKIND_SCALAR && kind != CKIND_VECTOR && kind != CKIND_CONSTANT) return false;
  const FVAR* f = var_of(id);
  return f != nullptr && f->origin != ORIGIN_COMPUTED;
}

bool model_part(int number) {
  const PART* p = part_at(part_slot(number));
  return p != nullptr && p->part_type == part_type_code::MODEL;
}

const equation_record* equation_of(int kind, int v) {
  // Tensors and parts have no equation here, so they leave before the table is searched.
  if (kind != CKIND_SCALAR && kind != CKIND_VECTOR && kind != CKIND_CONSTANT) return nullptr;
  const int e = find_equation_record(kind, v);
  return e >= 0 && e < EQUATION_SLOTS ? equation_table[static_cast<size_t>(e)].get() : nullptr;
}

template <class Fn>
void each_operand(const equation_record* rec, Fn fn) {
  if (rec == nullptr) return;
  // The stored count is held to 0..EQUATION_MAX_OPERANDS before it is used as a bound, and empty
  // operand places are skipped.
  const int n = std::clamp<int>(rec->operand_count, 0, EQUATION_MAX_OPERANDS);
  for (int k = 0; k < n; ++k)
    if (const equation_operand* op = rec->operands[static_cast<size_t>(k)].get()) fn(*op);
}

bool has_operand(const equation_record* rec, int kind, int id) {
  bool found = false;
  // Kind and number must both match. each_operand can't be stopped early, so found keeps an
  // earlier hit while the rest are visited.
  each_operand(rec, [&](const equation_operand& op) { found = found || (op.operand_kind == kind && op.source == id); });
  return found;
}

// Compares numbers only, not kinds. The default range covers all slots; var_depend_list narrows it
// to tell scalar slots (0 to 2) from vector slots (3 to 5).
bool slots_hold(const compute_recipe* r, int x, int first = 0, int last = RECIPE_INPUT_SLOTS - 1) {
  if (r == nullptr) return false;
  for (int k = first; k <= last; ++k)
    if (r->inputs[static_cast<size_t>(k)] == x) return true;
  return false;
}

bool part_list_holds(const compute_recipe* r, int number) {
  if (r == nullptr) return false;
  // The shorter of the recorded count and the real list is searched, and a negative count as none:
  // a count of 5 over 3 stored numbers looks at 3.
  const int n = std::min<int>(r->part_count, static_cast<int>(r->part_list.size()));
  return std::find(r->part_list.begin(), r->part_list.begin() + std::max(n, 0), number) !=
         r->part_list.begin() + std::max(n, 0);
}

// The variable words of a created part (its kind 0 scalar or 1 vector, and its number), as
// the kind's recipe names them: an isosurface's contoured variable, an elevated surface's
// elevating one, and a developed surface's first two words (its projection word and a-line
// part). False for the other kinds.
bool recipe_variable_words(const created_part_recipe& cp, int* kind, int* id) {
  switch (cp.kind) {
    case part_type_code::ISOSURFACE: {
      const IsoRecipe s = unpack_iso_surface(cp);
      *kind = s.source, *id = s.variable;
      return true;
    }
    case part_type_code::ELEVATED_SURFACE: {
      const ElevatedRecipe e = unpack_elevated_surface(cp);
      *kind = e.source, *id = e.variable;
      return true;
    }
    case part_type_code::DEVELOPED_SURFACE: {
      const DevelopedRecipe d = unpack_developed_surface(cp);
      *kind = d.projection_word, *id = d.aline;
      return true;
    }
    default: return false;
  }
}

// An isosurface or elevated surface contouring the variable (kind, number).
bool names_variable(const created_part_recipe* cp, int kind, int id) {
  int k = 0, v = 0;
  // A developed surface is left out because its two words are a projection word and a part number,
  // which could equal some variable's kind and number by chance.
  return cp != nullptr && cp->kind != part_type_code::DEVELOPED_SURFACE && recipe_variable_words(*cp, &k, &v) &&
         k == kind && v == id;
}

bool parents_hold(const created_part_recipe* cp, int number) {
  return cp != nullptr && std::find(cp->parents.begin(), cp->parents.end(), number) != cp->parents.end();
}

// A pair list with its room; an append that does not fit is refused and remembered.
struct Pairs {
  // The arrays and the count belong to the caller. The count is held by pointer, so a loop running
  // up to the caller's count sees each append at once; the searches below rely on that to reach
  // newly added objects.
  int* ids;
  int* kinds;
  int* count;
  int room;
  bool full = false;
  bool has(int id, int kind) const {
    for (int i = 0; i < *count; ++i)
      if (ids[i] == id && kinds[i] == kind) return true;
    return false;
  }
  void add(int kind, int id) {
    int changed = 0;
    // An object already listed is no failure even when the list has no room left; full is set only
    // when a new one had to be left out.
    if (!add_dependant_unique(ids, kinds, count, room, kind, id, &changed)) full = true;
  }
  void add_base(int v) {
    int changed = 0;
    if (!add_base_variable(v, ids, kinds, count, room, &changed)) full = true;
  }
};

// The scalar (and, unless scalars_only, vector) variables of the recipe's slots.
void add_recipe_variables(Pairs& list, const compute_recipe* r, bool scalars_only) {
  if (r == nullptr) return;
  for (int v : r->inputs) {
    const FVAR* f = var_of(v);
    if (f == nullptr || !(f->type == SCALAR || (!scalars_only && f->type == VECTOR))) continue;
    // Entered under the type in the variable table, whatever slot it came from. Empty slots and
    // other types were skipped above.
    list.add(f->type, v);
  }
}

// Examines one object b of kind c against the creation order. Mode 0 looks back for what b needs,
// mode 1 looks ahead for what depends on b. Finds go into closure, from where the caller passes
// them in here again.
void process(int mode, int b, int c, Pairs& closure, Pairs& needed) {
  const bool x_part = c == CKIND_PART;
  const bool x_read = read_variable(b, c);
  // Looking back ends at a variable read from a file, as nothing computed lies behind it. The test
  // stands before the empty-list return, so such a variable is reported even when nothing is
  // computed.
  if (x_read && mode == 0) {
    needed.add(c, b);
    return;
  }
  const int n = computed_order.count;
  if (n <= 0) return;
  int from = 0, to = n - 1;
  // Entries are in creation order, so what b needs lies before it and what uses it lies after.
  // With 10 entries and b at position 3, mode 0 scans 0 to 3 and mode 1 scans 3 to 9. Read
  // variables and model parts are not computed, so mode 1 scans the whole list for them.
  if (mode == 0) to = order_last_index(b, c);
  else if (!x_read && !(x_part && model_part(b))) from = order_first_index(b, c);

  // Parts and variables have separate number ranges, so part 7 must not pick up the recipe of
  // variable 7. Only the lookups that fit b's kind are made; the others stay null, which the
  // helpers accept.
  const compute_recipe* xr = x_part ? nullptr : recipe_of(b);
  const created_part_recipe* xc = x_part ? created_part_recipe_of(b) : nullptr;
  const equation_record* xe = x_part ? nullptr : equation_of(c, b);
  if (c == CKIND_SCALAR || c == CKIND_VECTOR || c == CKIND_CONSTANT) add_recipe_variables(closure, xr, false);
  if (c == CKIND_TENSOR) add_recipe_variables(closure, xr, true);
  if (x_part) closure.add(CKIND_PART, b);

  for (int pos = from; pos <= to && pos < n; ++pos) {
    const int d = computed_order.ids[pos];
    const int e = computed_order.kinds[pos];
    const bool y_part = e == CKIND_PART;
    if (!x_part && !y_part) {
      // Tested both ways round: the entry's equation uses b, or b's equation uses the entry.
      if (has_operand(equation_of(e, d), c, b) || has_operand(xe, e, d)) closure.add(e, d);
    }
    const compute_recipe* yr = y_part ? nullptr : recipe_of(d);
    const created_part_recipe* yc = y_part ? created_part_recipe_of(d) : nullptr;
    switch (c) {
      case CKIND_SCALAR:
      case CKIND_VECTOR:
        if (is_variable_kind(e) && slots_hold(yr, b)) closure.add(e, d);
        if (y_part && names_variable(yc, c, b)) closure.add(e, d);
        break;
      case CKIND_TENSOR:
        if ((e == CKIND_SCALAR || e == CKIND_VECTOR) && slots_hold(yr, b)) closure.add(e, d);
        break;
      case CKIND_PART:
        // The variable that part b contours, then the variables computed over a list of parts with
        // b in it.
        if (!y_part && names_variable(xc, e, d)) closure.add(e, d);
        if ((e == CKIND_SCALAR || e == CKIND_VECTOR || e == CKIND_CONSTANT) && part_list_holds(yr, b))
          closure.add(e, d);
        if (y_part && yc != nullptr) {
          if (yc->kind == part_type_code::CLIP_REVOLUTION_LINE && unpack_clip_surface(*yc).tool.line_part == b)
            closure.add(e, d);
          // Looking ahead takes the parts made from b. Looking back takes parents instead, leaving
          // out model parts, which have no creation step to replay.
          if (mode == 1 && parents_hold(yc, b)) closure.add(e, d);
          if (mode == 0)
            for (int parent : yc->parents)
              if (const PART* p = part_at(part_slot(parent)); p != nullptr && p->part_type != part_type_code::MODEL)
                closure.add(CKIND_PART, parent);
        }
        break;
      case CKIND_CONSTANT:
        // The derived parts a constant was computed over belong with it.
        if (y_part && part_list_holds(xr, d)) closure.add(e, d);
        break;
      default: break;
    }
  }
}

// The read variables the closure's objects need.
void gather_needed(const Pairs& closure, Pairs& needed) {
  for (int i = 0; i < *closure.count; ++i) {
    const int id = closure.ids[i], kind = closure.kinds[i];
    if (kind == CKIND_PART) {
      const created_part_recipe* cp = created_part_recipe_of(id);
      int k = 0, v = 0;
      if (cp != nullptr && recipe_variable_words(*cp, &k, &v) && (k == 0 || k == 1)) needed.add(k, v);
      continue;
    }
    // A recipe's inputs pass through add_base_variable, which drops those that have a recipe
    // themselves and slots that name no variable.
    if (const compute_recipe* r = recipe_of(id))
      for (int v : r->inputs) needed.add_base(v);
    each_operand(equation_of(kind, id), [&](const equation_operand& op) {
      // The same rule for equation operands: only scalars, vectors and constants that exist and
      // have no recipe are reported.
      if ((op.operand_kind == 0 || op.operand_kind == 1 || op.operand_kind == -1) && recipe_of(op.source) == nullptr &&
          var_of(op.source) != nullptr)
        needed.add(op.operand_kind, op.source);
    });
  }
}

}  // namespace

// Without a match the answer is the last position, or -1 for an empty list, so a caller that must
// know whether the entry exists has to compare it again, as var_depend_info does.
int order_first_index(int id, int kind) {
  for (int i = 0; i < computed_order.count; ++i)
    if (computed_order.ids[i] == id && computed_order.kinds[i] == kind) return i;
  return computed_order.count - 1;
}

// Without a match the answer is 0, which leaves mode 0 only the first entry to look at.
int order_last_index(int id, int kind) {
  for (int i = computed_order.count - 1; i >= 0; --i)
    if (computed_order.ids[i] == id && computed_order.kinds[i] == kind) return i;
  return 0;
}

bool add_dependant_unique(int* ids, int* kinds, int* count, int room, int kind, int id, int* changed) {
  // For a variable in the table its own type replaces the kind passed in, so one variable can't be
  // listed twice under different kinds. Part numbers are kept out of this, since they could equal
  // a variable's number.
  if (kind != CKIND_PART)
    if (const FVAR* f = var_of(id)) kind = f->type;
  for (int i = 0; i < *count; ++i)
    if (ids[i] == id && kinds[i] == kind) return true;
  // The duplicate test comes first, so false means a new object was turned away and nothing was
  // written.
  if (*count >= room) return false;
  ids[*count] = id;
  kinds[*count] = kind;
  ++*count;
  *changed = 1;
  return true;
}

bool add_base_variable(int v, int* ids, int* kinds, int* count, int room, int* changed) {
  const FVAR* f = var_of(v);
  // Not being a base variable counts as success: true only says that no append was refused.
  if (f == nullptr || (f->type != SCALAR && f->type != VECTOR) || recipe_of(v) != nullptr) return true;
  return add_dependant_unique(ids, kinds, count, room, f->type, v, changed);
}

// Example: scalar 10 is computed from read scalar 3, and part 20 contours 10. Mode 0 asked for
// part 20 gives 10, 20 and puts 3 in the needed list; mode 1 asked for scalar 3 gives 10, 20 as
// well.
int build_dependency_list(int mode, int count, const int* ids, const int* kinds, ComputedOrder* out, int* out_count,
                          NeededList* needed) {
  *out_count = 0;
  out->count = 0;
  if (needed != nullptr) needed->count = 0;
  if (mode == 1 && (computed_order.count == 0 || count == 0)) return 0;
  std::fill(std::begin(out->ids), std::end(out->ids), -1);
  auto closure_ids = std::make_unique<int[]>(CLOSURE_MAX);
  auto closure_kinds = std::make_unique<int[]>(CLOSURE_MAX);
  int closure_count = 0;
  Pairs closure{closure_ids.get(), closure_kinds.get(), &closure_count, CLOSURE_MAX};
  NeededList spare;
  // A caller without a needed list gets a local one, so the steps below need no null test. Running
  // out of room in it still makes the result -1.
  NeededList& nl = needed != nullptr ? *needed : spare;
  nl.count = 0;
  std::fill(std::begin(nl.ids), std::end(nl.ids), -1);
  Pairs need{nl.ids, nl.kinds, &nl.count, NEEDED_MAX};
  for (int i = 0; i < count && ids != nullptr && kinds != nullptr; ++i) {
    if (closure_count >= CLOSURE_MAX) {
      closure.full = true;
      break;
    }
    // The given objects stand as given (the kinds are the caller's).
    if (!closure.has(ids[i], kinds[i])) {
      // Written straight into the arrays, because add would replace the caller's kind by the type
      // in the variable table.
      closure_ids[static_cast<size_t>(closure_count)] = ids[i];
      closure_kinds[static_cast<size_t>(closure_count)] = kinds[i];
      ++closure_count;
    }
  }
  // closure_count grows during this loop, so objects found on the way are examined too. It ends
  // because duplicates are not added and the room is limited.
  for (int q = 0; q < closure_count; ++q)
    process(mode, closure_ids[static_cast<size_t>(q)], closure_kinds[static_cast<size_t>(q)], closure, need);
  gather_needed(closure, need);
  int n = 0;
  // Going through computed_order, not the closure, puts the result in creation order and leaves
  // out whatever is not listed there, such as read variables and model parts.
  for (int pos = 0; pos < computed_order.count; ++pos)
    if (closure.has(computed_order.ids[pos], computed_order.kinds[pos])) {
      out->ids[n] = computed_order.ids[pos];
      out->kinds[n] = computed_order.kinds[pos];
      ++n;
    }
  out->count = n;
  *out_count = n;
  // On -1 the lists are still filled with what was found; only completeness is lost.
  return closure.full || need.full ? -1 : 0;
}

int build_dependency_list(int mode, int count, const int* ids, const int* kinds, ComputedOrder* out, int* out_count,
                          std::vector<int>* read_vars) {
  auto needed = std::make_unique<NeededList>();
  const int r = build_dependency_list(mode, count, ids, kinds, out, out_count, needed.get());
  if (read_vars != nullptr)
    for (int i = 0; i < needed->count; ++i)
      if (std::find(read_vars->begin(), read_vars->end(), needed->ids[i]) == read_vars->end())
        read_vars->push_back(needed->ids[i]);
  return r;
}

// ---- the commands ------------------------------------------------------------------------

namespace {

// Reads an int array into room values; a longer one is read, dropped and comes back empty.
int receive_list(int* values, int room, int* count) {
  *count = 0;
  int n = 0;
  const int r = ccriar(client_connection, 1, values, room, &n);
  if (r == 0 && n >= 0 && n <= room) *count = n;
  return r;
}

void send_pairs(const int* ids, const int* kinds, int count) {
  ccsiar(client_connection, ids, count);
  ccsiar(client_connection, kinds, count);
}

// A list of the client's: the unused int, the ids, the kinds. A list whose arrays do not
// fit, or differ in length, is taken as empty.
int receive_pairs(int* ids, int* kinds, int room) {
  int unused = 0, nids = 0, nkinds = 0;
  ccrint(client_connection, 1, &unused);
  // All three items are read even when the first array doesn't fit, so the stream stays in step
  // for the next command. With room 0 the arrays are read and dropped.
  receive_list(ids, room, &nids);
  receive_list(kinds, room, &nkinds);
  return nids == nkinds ? nids : 0;
}

}  // namespace

void check_parts() {
  int n = 0;
  if (ccrint(client_connection, 1, &n) < 0) return;
  std::vector<int> list, flags;
  // A count the part table cannot hold is refused as a failed allocation would be.
  if (n < 0 || n > MAXPART || D1CALLOC(list, static_cast<size_t>(n), "check_parts") < 0 ||
      D1CALLOC(flags, static_cast<size_t>(n), "flagger:check_parts") < 0) {
    ccsint(client_connection, -1);
    return;
  }
  // The client waits for this go-ahead before the part numbers are read; the reply is then one
  // flag for each of the n places. Parts 4 and 9, with a slot only for 4, give 1, 0.
  ccsint(client_connection, 1);
  int got = 0;
  receive_list(list.data(), n, &got);
  for (int i = 0; i < got; ++i) flags[static_cast<size_t>(i)] = part_slot(list[static_cast<size_t>(i)]) >= 0 ? 1 : 0;
  ccsiar(client_connection, flags.data(), n);
}

void check_var_part_dependency() {
  int n = 0;
  if (ccrint(client_connection, 1, &n) < 0) return;
  std::vector<int> list;
  bool ok = n >= 0 && n <= MAXPART && D1CALLOC(list, static_cast<size_t>(n), "check_var_part_dependency") >= 0;
  if (!ok) VARNIX_ERROR_NAMED("check_var_part_dependecy", error_state != 0 ? error_state : ERR_MEMORY, "part_list");
  // Without a list the array is still read (and dropped), and nothing is found.
  int none = 0, got = 0;
  receive_list(ok ? list.data() : &none, ok ? n : 0, &got);
  // Each variable number is tried once and the loop stops at its first listed part, so MAX_RECIPES
  // entries are always enough.
  int ids[MAX_RECIPES], kinds[MAX_RECIPES], count = 0, changed = 0;
  for (int v = 0; v < MAX_RECIPES; ++v) {
    const compute_recipe* r = recipe_of(v);
    const FVAR* f = var_of(v);
    if (r == nullptr || f == nullptr || f->origin != ORIGIN_COMPUTED) continue;
    for (int i = 0; i < got; ++i)
      if (part_list_holds(r, list[static_cast<size_t>(i)])) {
        add_dependant_unique(ids, kinds, &count, MAX_RECIPES, f->type, v, &changed);
        break;
      }
  }
  // The yes/no answer and the count are always sent, the two arrays only when there is something
  // in them.
  ccsint(client_connection, count > 0 ? 1 : 0);
  ccsint(client_connection, count);
  if (count != 0) send_pairs(ids, kinds, count);
}

void var_depend_list() {
  int ids[NEEDED_MAX], kinds[NEEDED_MAX];
  int count = receive_pairs(ids, kinds, NEEDED_MAX);
  Pairs list{ids, kinds, &count, NEEDED_MAX};
  // count is also the list's own count, so dependants appended below are followed in turn, and the
  // reply holds indirect dependants as well as the given objects.
  for (int q = 0; q < count; ++q) {
    const int b = ids[q], c = kinds[q];
    for (int pos = 0; pos < computed_order.count; ++pos) {
      const int d = computed_order.ids[pos], e = computed_order.kinds[pos];
      const bool y_part = e == CKIND_PART;
      const compute_recipe* yr = y_part ? nullptr : recipe_of(d);
      bool take = !y_part && has_operand(equation_of(e, d), c, b);
      if (y_part && c != CKIND_PART && names_variable(created_part_recipe_of(d), c, b)) take = true;
      if (c == CKIND_SCALAR) {
        // Slot ranges stand in for the kind here: scalar inputs are looked for in slots 0 to 2 and
        // vector inputs in 3 to 5, while a tensor entry is searched in all six.
        if ((e == CKIND_SCALAR || e == CKIND_VECTOR || e == CKIND_CONSTANT) && slots_hold(yr, b, 0, 2)) take = true;
        if (e == CKIND_TENSOR && slots_hold(yr, b, 0, 5)) take = true;
      } else if (c == CKIND_VECTOR) {
        if ((e == CKIND_SCALAR || e == CKIND_VECTOR || e == CKIND_CONSTANT) && slots_hold(yr, b, 3, 5)) take = true;
      } else if (c == CKIND_TENSOR) {
        if ((e == CKIND_SCALAR && slots_hold(yr, b, 0, 0)) || (e == CKIND_VECTOR && slots_hold(yr, b, 3, 3)))
          take = true;
      }
      if (take) list.add(e, d);
    }
  }
  // The derived parts are not the client's to see here.
  int kept = 0;
  // Packs the list in place. kept never passes i, so no entry is overwritten before it has been
  // read.
  for (int i = 0; i < count; ++i)
    if (kinds[i] != CKIND_PART) {
      ids[kept] = ids[i];
      kinds[kept] = kinds[i];
      ++kept;
    }
  ccsint(client_connection, kept);
  send_pairs(ids, kinds, kept);
}

void send_computed_order() {
  ccsint(client_connection, computed_order.count);
  if (computed_order.count != 0) send_pairs(computed_order.ids, computed_order.kinds, computed_order.count);
}

void var_depend_info() {
  auto in = new_computed_order_list();
  auto out = new_computed_order_list();
  int none = 0;
  int* ids = in ? in->ids : &none;
  int* kinds = in ? in->kinds : &none;
  // If the input list could not be allocated, the request is still read with room 0 and the answer
  // is a count of 0.
  const int count = receive_pairs(ids, kinds, in ? COMPUTED_ORDER_MAX : 0);
  int n = 0;
  if (in && out) {
    const int first = count == 1 && kinds[0] != CKIND_PART ? order_first_index(ids[0], kinds[0]) : -1;
    // The position may be only the fallback for "not found", so the entry there is compared with
    // the one asked for.
    const bool found = first >= 0 && computed_order.ids[first] == ids[0] && computed_order.kinds[first] == kinds[0];
    if (found) {
      // A single listed variable is answered with everything from its entry to the end, with no
      // dependency test: in an order of 5, 8, 9, asking for 8 gives 8, 9.
      for (int pos = first; pos < computed_order.count; ++pos, ++n) {
        out->ids[n] = computed_order.ids[pos];
        out->kinds[n] = computed_order.kinds[pos];
      }
    } else {
      // The cast chooses between the two overloads, as a bare nullptr would fit both.
      build_dependency_list(1, count, ids, kinds, out.get(), &n, static_cast<NeededList*>(nullptr));
    }
  }
  ccsint(client_connection, n);
  if (n != 0) send_pairs(out->ids, out->kinds, n);
}

}  // namespace varnix
