// The per-variable arrays of every part: the value pointer arrays `va` / `vb` of a part or
// skin record, the per-variable capacities in the slot's `PALLOC` record and in the skin's
// `Salloc` record, and their growth together with the variable table's capacity.
#pragma once

#include <array>
#include <memory>

#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace varnix {

// The capacity record of a slot's skin part.
struct SALLOC : VAR_CAPS {};

// By slot 0..MAXPART.
extern std::array<std::unique_ptr<SALLOC>, MAXPART + 1> Salloc;

// Each grows its arrays from old_cap to new_cap entries and returns 1 or -1; nothing is
// done when new_cap is 0 or not above old_cap (the record forms still create a missing
// record). Entries old_cap..new_cap-1 end up null / 0.
int pvar_alloc_ptrs_per_part(PART* part, int old_cap, int new_cap);
int pvar_palloc_ptrs_per_part(int slot, int old_cap, int new_cap);
int pvar_salloc_ptrs_per_part(int slot, int old_cap, int new_cap);

// Releases the values of every variable of the part in the slot (which 0) or of its skin
// part (which 1; 1 with nothing done when there is none). 1, or -1 at the first failure.
int inpvar_free_part(int slot, int which);
// Releases the current values of variable v on every part and its skin. 1 or -1.
int vars_free_var_values(int v);

// Frees the va / vb arrays of a part or skin record (not through inpvar_free).
void pvar_free_ptrs_per_part(PART* part);
void palloc_free(int slot);
void salloc_free(int slot);

}  // namespace varnix
