/*
 * Each command takes its arguments from the current client connection and changes the shared
 * tables: variable entries, the tallies in Vsum, recipes and equation records. An add hands the
 * load to act_fvar and answers with one status number. A delete sends nothing back; it clears the
 * active flag, releases the values and then drops the recipe and equation, so that the tables keep
 * agreeing. The scalar, vector and tensor handlers are thin wrappers that pass their type and
 * texts to two common bodies.
 */
#include "server/results/variable_commands.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "server/calculator/computed_order.h"
#include "server/calculator/equations.h"
#include "server/calculator/recipes.h"
#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/variable_loading.h"
#include "server/results/derived_parts.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

const char* type_name(int type) {
  switch (type) {
    case SCALAR: return "SCALAR";
    case VECTOR: return "VECTOR";
    default: return "TENSOR";
  }
}

// Returns a reference, so the caller changes the tally in place. Constants have no case here and
// would land on the tensor tally, which is why delete_constant lowers its own.
int& active_count(int type) {
  if (type == SCALAR) return Vsum.numactsca;
  if (type == VECTOR) return Vsum.numactvec;
  return Vsum.numactten;
}

// Here the fall-through is the constant tally, unlike in active_count.
int& computed_count(int type) {
  if (type == SCALAR) return Vsum.numcmpsca;
  if (type == VECTOR) return Vsum.numcmpvec;
  if (type == TENSOR) return Vsum.numcmpten;
  return Vsum.numcmpcon;
}

// Stops at zero, so removing something that was never counted cannot turn a tally negative.
void lower(int& count) {
  if (count > 0) --count;
}

// Null both for an index outside the recipe table and for a variable without a recipe, so callers
// need one test. The table keeps ownership.
compute_recipe* recipe_of(int v) {
  return v >= 0 && v < MAX_RECIPES ? How_NCV_var[static_cast<size_t>(v)].get() : nullptr;
}

// A pointer taken earlier from recipe_of for this variable must not be used after this call.
void drop_recipe(int v) {
  if (v >= 0 && v < MAX_RECIPES) How_NCV_var[static_cast<size_t>(v)].reset();
}

// Having no record is normal: the negative slot is simply left alone.
void drop_equation(int kind, int v) {
  const int slot = find_equation_record(kind, v);
  if (slot >= 0) free_equation_record(slot);
}

// "add scalar" and its two twins; `handler` names the block of a type mismatch.
void add_variable(int type, const char* handler) {
  const int link = client_connection;
  int v = 0;
  if (ccrint(link, 1, &v) < 0) return;
  FVAR* f = var_entry(v);
  if (f == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Invalid variable index %d", v);
    ccsint(link, error_state);
    return;
  }
  // A variable of another type is still loaded; the client hears of the mismatch.
  const bool mismatch = f->type != type;
  if (mismatch) {
    char text[64];
    std::snprintf(text, sizeof text, "Vars[%d]->type != %s", v, type_name(type));
    VARNIX_ERROR_NAMED(handler, ERR_COUNT_MISMATCH, text);
  }
  // An active variable answers 0 without a second load, even when a mismatch was reported just
  // above.
  if (f->active) {
    ccsint(link, 0);
    return;
  }
  // The load runs with a clear error state, so the mismatch is not taken for its failure.
  error_state = 0;
  int st = act_fvar(v, 1);
  // A failed load keeps its own status; the mismatch is reported only when the load itself
  // returned 0.
  if (st == 0 && mismatch) st = error_state = ERR_COUNT_MISMATCH;
  ccsint(link, st);
  recompute_created_parts();
}

// "delete scalar" and its two twins; the lines name the command's failure in the log.
void delete_variable(int type, const char* part_line, const char* skin_line) {
  const int link = client_connection;
  int v = 0;
  if (ccrint(link, 1, &v) < 0) return;
  FVAR* f = var_entry(v);
  // This makes a repeated delete do nothing, so the active tally drops once per activation.
  if (f == nullptr || !f->active) return;
  f->active = 0;
  lower(active_count(f->type));
  for (int s = 0; s < part_count && s < MAXPART; ++s) {
    PART* p = part_at(s);
    if (p == nullptr) continue;
    if (inpvar_free(s, 0, v, 0) < 0) {
      std::fputs(part_line, stdout);
      return;
    }
    if (p->skin && inpvar_free(s, 1, v, 0) < 0) {
      std::fputs(skin_line, stdout);
      return;
    }
  }
  if (f->origin & ORIGIN_COMPUTED) vars_clear_file_flags(v);
  // Only a variable with a recipe becomes undefined. One read from files keeps its definition and
  // can be added again.
  if (recipe_of(v) != nullptr) {
    drop_recipe(v);
    f->defined = 0;
    f->origin = 0;
    lower(computed_count(type));
    computed_order_remove(type, v);
  }
  drop_equation(type, v);
}

}  // namespace

void add_scalar_ui() { add_variable(SCALAR, "add_scalar_ui"); }
void add_vector_ui() { add_variable(VECTOR, "add_vector_ui"); }
void add_tensor_ui() { add_variable(TENSOR, "add_tensor_ui"); }

void delete_scalar() { delete_variable(SCALAR, "E>delete_scalar(): part var\n", "E>delete_scalar(): skin part var\n"); }
void delete_vector() { delete_variable(VECTOR, "delete_vector():  part var\n", "delete_vector():  skin_part var\n"); }
void delete_tensor() { delete_variable(TENSOR, "E>delete_tensor(): part var\n", "E>delete_tensor(): skin part var\n"); }

void delete_constant() {
  const int link = client_connection;
  int v = 0;
  if (ccrint(link, 1, &v) < 0) return;
  FVAR* f = var_entry(v);
  // Constants read from files stay; only the calculator's own are deleted.
  if (f == nullptr || f->type != CONSTANT || !f->active || !(f->origin & ORIGIN_COMPUTED)) return;
  f->active = 0;
  lower(Vsum.numactcon);
  if (recipe_of(v) != nullptr) {
    drop_recipe(v);
    f->defined = 0;
    lower(Vsum.numcmpcon);
    computed_order_remove(CKIND_CONSTANT, v);
  }
  drop_equation(CKIND_CONSTANT, v);
  vars_clear_file_flags(v);
}

// The answer is two integers, a found flag and a list length, followed by the part list only when
// the length is above zero.
void check_nvc_variable() {
  const int link = client_connection;
  int v = 0, kind = 0;
  if (ccrint(link, 1, &v) < 0 || ccrint(link, 1, &kind) < 0) return;
  // The kind only has to be one of the three accepted values and picks the allocation tag; the
  // lookup uses the index alone.
  const compute_recipe* r = (kind == 0 || kind == 1 || kind == -1) ? recipe_of(v) : nullptr;
  if (r == nullptr) {
    ccsint(link, 0);
    ccsint(link, 0);
    return;
  }
  // The stored count is held to the list's real size: a count of 5 over a list of 3 sends 3, and a
  // negative count sends 0.
  const int n = std::clamp<int>(r->part_count, 0, static_cast<int>(r->part_list.size()));
  std::vector<int> copy;
  if (n > 0) {
    const char* tag =
        kind == 0 ? "check_nvc_variable-1" : (kind == 1 ? "check_nvc_variable-2" : "check_nvc_variable-3");
    if (D1CALLOC(copy, static_cast<size_t>(n), tag) < 0) {
      // Answered as a variable without a list, so the client is not left waiting.
      ccsint(link, 1);
      ccsint(link, 0);
      return;
    }
    std::copy(r->part_list.begin(), r->part_list.begin() + n, copy.begin());
  }
  ccsint(link, 1);
  ccsint(link, n);
  if (n > 0) ccsiar(link, copy.data(), n);
}

}  // namespace varnix
