/*
 * Keeps the arrays that hold one entry per variable index as long as the variable table: the two
 * value pointer arrays of a part or skin record, and the int capacity arrays in the slot's Palloc
 * or Salloc record. The growers pass each array through one helper that allocates, extends and
 * clears it; the capacity forms first create a missing record. They stop at the first failure and
 * leave the earlier arrays grown, so a caller can repeat the call with the same old_cap and
 * new_cap. The free functions give the storage back.
 */
#include "server/store/var_pointers.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "server/core/error.h"

namespace varnix {

std::array<std::unique_ptr<SALLOC>, MAXPART + 1> Salloc;

namespace {

// MAXPART itself is a valid slot, because the table has MAXPART + 1 entries.
bool slot_in_table(int slot) { return slot >= 0 && slot <= MAXPART; }

// Grows one per-variable array to new_cap entries with entries old_cap.. cleared; an empty
// array is allocated zeroed. `helper_name` heads the helper's block; `after` (when not
// null) prints the array's own block after a failure.
template <class T, class Alloc, class After>
int grow_entries(std::vector<T, Alloc>& a, int old_cap, int new_cap, const char* helper_name, After after) {
  // An array already longer than new_cap keeps its length: size 30 with new_cap 10 gives n = 30,
  // so no entry is cut off.
  const size_t n = std::max(a.size(), static_cast<size_t>(new_cap));
  if (a.empty()) {
    if (D1CALLOC(a, n, helper_name) < 0) {
      after(false);
      return -1;
    }
    return 1;
  }
  if (D1REALLOC(a, n, helper_name) < 0) {
    after(true);
    return -1;
  }
  // This clears entries that existed before as well as added ones. After vars_destroy_table the
  // next growth passes old_cap 0, and whatever is left in 0..new_cap-1 of a longer array is wiped
  // here. For unique_ptr entries the assignment also deletes the old object.
  for (int i = std::max(old_cap, 0); i < new_cap; ++i) a[static_cast<size_t>(i)] = T{};
  return 1;
}

// The per-variable arrays of a capacity record, in the order the record is grown. `label`
// names array i ("num_nodes_va", "num_elems_va[3]", ...).
template <class Fn>
int for_each_cap_array(VAR_CAPS& c, Fn fn) {
  // One buffer serves the labels of all element types and is overwritten at each step, so fn must
  // use the text during its call and not keep the pointer.
  char label[40];
  if (fn(c.num_nodes_va, "num_nodes_va") < 0) return -1;
  if (fn(c.num_nodes_vb, "num_nodes_vb") < 0) return -1;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    std::snprintf(label, sizeof label, "num_elems_va[%d]", t);
    if (fn(c.num_elems_va[static_cast<size_t>(t)], label) < 0) return -1;
    std::snprintf(label, sizeof label, "num_enods_va[%d]", t);
    if (fn(c.num_enods_va[static_cast<size_t>(t)], label) < 0) return -1;
    std::snprintf(label, sizeof label, "num_elems_vb[%d]", t);
    if (fn(c.num_elems_vb[static_cast<size_t>(t)], label) < 0) return -1;
    std::snprintf(label, sizeof label, "num_enods_vb[%d]", t);
    if (fn(c.num_enods_vb[static_cast<size_t>(t)], label) < 0) return -1;
  }
  return 1;
}

}  // namespace

int pvar_alloc_ptrs_per_part(PART* part, int old_cap, int new_cap) {
  if (part == nullptr) return -1;
  if (new_cap <= 0 || new_cap <= old_cap) return 1;
  if (grow_entries(part->va, old_cap, new_cap, "pvar_alloc_ptrs_per_part", [](bool re) {
        VARNIX_ERROR(ERR_MEMORY, re ? "ReAllocating (PVAR**) part->va" : "Allocating (PVAR**) part->va");
      }) < 0)
    return -1;
  if (grow_entries(part->vb, old_cap, new_cap, "pvar_alloc_ptrs_per_part", [](bool re) {
        VARNIX_ERROR(ERR_MEMORY, re ? "ReAllocating (PVAR**) part->vb" : "Allocating (PVAR**) part->vb");
      }) < 0)
    return -1;
  return 1;
}

int pvar_palloc_ptrs_per_part(int slot, int old_cap, int new_cap) {
  if (!slot_in_table(slot)) {
    VARNIX_ERROR(ERR_TABLE_LIMIT, "Increase MAXPART dimension");
    return -1;
  }
  auto& rec = Palloc[static_cast<size_t>(slot)];
  if (!rec && !new_record(rec)) {
    detail::alloc_failed(std::source_location::current(), "pvar_palloc_ptrs_per_part",
                         "D1CALLOC memory allocation failed.");
    VARNIX_ERROR(ERR_MEMORY, "Allocating (PALLOC*) Palloc");
    return -1;
  }
  if (new_cap <= 0 || new_cap <= old_cap) return 1;
  return for_each_cap_array(*rec, [&](Array1<int>& a, const char* label) {
    return grow_entries(a, old_cap, new_cap, "pvar_palloc_ptrs_per_part", [&](bool re) {
      // The node-count arrays have always been reported as "palloc->->"; the texts stay.
      const bool node = label[4] == 'n';
      // "num_nodes_va" has 'n' at index 4 and is reported as "palloc->->num_nodes_va";
      // "num_elems_va[3]" has 'e' there and becomes "palloc->num_elems_va[3]".
      char msg[80];
      std::snprintf(msg, sizeof msg, "%s (int*) palloc->%s%s", re ? "ReAllocating" : "Allocating", node ? "->" : "",
                    label);
      VARNIX_ERROR(ERR_MEMORY, msg);
    });
  });
}

int pvar_salloc_ptrs_per_part(int slot, int old_cap, int new_cap) {
  if (!slot_in_table(slot)) {
    VARNIX_ERROR(ERR_TABLE_LIMIT, "Increase MAXPART dimension");
    return -1;
  }
  auto& rec = Salloc[static_cast<size_t>(slot)];
  if (!rec && !new_record(rec)) {
    detail::alloc_failed(std::source_location::current(), "Salloc[]:pvar_salloc_ptrs_per_part",
                         "D1CALLOC memory allocation failed.");
    return -1;
  }
  if (new_cap <= 0 || new_cap <= old_cap) return 1;
  return for_each_cap_array(*rec, [&](Array1<int>& a, const char* label) {
    char name[80];
    // The array is named in the helper's own block, for example
    // "->num_elems_va[3]:pvar_salloc_ptrs_per_part", which is why the failure callback below
    // prints nothing.
    std::snprintf(name, sizeof name, "->%s:pvar_salloc_ptrs_per_part", label);
    return grow_entries(a, old_cap, new_cap, name, [](bool) {});
  });
}

void pvar_free_ptrs_per_part(PART* part) {
  if (part == nullptr) return;
  // Swapping with an empty temporary destroys the PVAR objects and releases the array too; clear()
  // would keep its capacity.
  std::vector<std::unique_ptr<PVAR>>().swap(part->va);
  std::vector<std::unique_ptr<PVAR>>().swap(part->vb);
}

void palloc_free(int slot) {
  if (slot_in_table(slot)) Palloc[static_cast<size_t>(slot)].reset();
}

void salloc_free(int slot) {
  if (slot_in_table(slot)) Salloc[static_cast<size_t>(slot)].reset();
}

}  // namespace varnix
