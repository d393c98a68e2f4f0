/*
 * Registers variables in a table indexed from 1 and keeps their file records, counts and active
 * lists in step. A registration looks up the cleaned name, then either refills one side of the
 * entry found or takes a free index, growing the table and the per-variable arrays of the parts if
 * needed, before the side's file records are filled. Vars and Vsum are the shared state: entries
 * carry the active flags, and the lists in Vsum are rebuilt from them and checked against the
 * active counts. Readers then size their offset and section tables by the time set stored in the
 * side, so that set has to be assigned first. Freeing a variable releases its values on the parts,
 * takes it off its active list and leaves its index open for reuse.
 */
#include "server/store/variables.h"

#include <cstring>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/store/part_table.h"
#include "server/store/store_hooks.h"
#include "server/store/time_sets.h"
#include "server/store/var_pointers.h"

namespace varnix {

std::vector<std::unique_ptr<FVAR>> Vars;
// numvars is the highest index handed out, not the number of defined variables: entries below it
// may be null or undefined. maxvars is the capacity that the table, the four lists and the
// per-part arrays have all reached.
VSUM Vsum;

FVAR* var_entry(int v) {
  if (v < 0 || v >= static_cast<int>(Vars.size())) return nullptr;
  return Vars[static_cast<size_t>(v)].get();
}

namespace {

// A new constant takes its value now, by the higher floor's constant read.
int load_constant_by_hook(int v, int measured) {
  // With no hook installed the result is 0, which callers take as success, so a constant can be
  // registered without its value being loaded.
  return store_hooks.load_constant != nullptr ? store_hooks.load_constant(v, 0, measured, 0) : 0;
}

// Grows one index list to cap entries, new entries 0.
int grow_list(Array1<int>& l, int cap, const char* what) {
  if (D1REALLOC(l, static_cast<size_t>(cap)) < 0) {
    VARNIX_ERROR_NAMED("alloc_vars_related_ptrs", ERR_MEMORY, what);
    return -1;
  }
  return 1;
}

// An unknown time set counts as 0 steps, so clearing by this count then touches nothing.
int steps_of_set(int tset) {
  TSET* s = tset_of(tset);
  return s ? s->nsteps : 0;
}

// Clears at most the entries that exist: n = 5 on an array of 3 clears 3, and a negative n clears
// none. Entries from n on keep their contents.
template <class T>
void zero_leading(Array1<T>& a, int n) {
  size_t m = n < 0 ? 0 : static_cast<size_t>(n);
  if (m > a.size()) m = a.size();
  for (size_t k = 0; k < m; ++k) a[k] = T{};
}

// The active count and list of a type, or nulls for a type that has none.
void type_counts(int type, int** act, int** nlis, Array1<int>** lis) {
  switch (type) {
    case CONSTANT:
      *act = &Vsum.numactcon;
      *nlis = &Vsum.numliscon;
      *lis = &Vsum.conlis;
      return;
    case SCALAR:
      *act = &Vsum.numactsca;
      *nlis = &Vsum.numlissca;
      *lis = &Vsum.scalis;
      return;
    case VECTOR:
      *act = &Vsum.numactvec;
      *nlis = &Vsum.numlisvec;
      *lis = &Vsum.veclis;
      return;
    case TENSOR:
      *act = &Vsum.numactten;
      *nlis = &Vsum.numlisten;
      *lis = &Vsum.tenlis;
      return;
    default:
      *act = nullptr;
      *nlis = nullptr;
      *lis = nullptr;
      return;
  }
}

// Every part, its skin and the work slot carry one value pointer and one capacity entry
// per variable index; they grow with the table.
int grow_part_var_ptrs(int old, int cap) {
  // An empty slot counts as success. The skin's value pointers sit in its own part record, but its
  // capacities sit in Salloc under the slot of the parent part, hence the different arguments.
  auto grow_slot = [&](int slot) {
    PART* p = Parts[static_cast<size_t>(slot)].get();
    if (p == nullptr) return 1;
    if (pvar_alloc_ptrs_per_part(p, old, cap) < 0) return -1;
    if (pvar_palloc_ptrs_per_part(slot, old, cap) < 0) return -1;
    if (p->skin) {
      if (pvar_alloc_ptrs_per_part(p->skin.get(), old, cap) < 0) return -1;
      if (pvar_salloc_ptrs_per_part(slot, old, cap) < 0) return -1;
    }
    return 1;
  };
  for (int slot = 0; slot < part_count && slot < MAXPART; ++slot) {
    if (grow_slot(slot) < 0) return -1;
  }
  // The work slot gets its own call because the loop covers only the first part_count slots.
  return grow_slot(SPECIAL_SLOT);
}

}  // namespace

// Makes index v usable in the table, the lists and the part arrays. Growth goes in steps of 10, or
// to v + 10 when one step is not enough: from maxvars 10, v = 10 gives 20, while v = 25 gives 35.
// MAX_MAXVARS limits the index and not the capacity, so v = 300 may lead to a capacity of 310.
int alloc_vars_related_ptrs(int v) {
  if (v >= MAX_MAXVARS) {
    VARNIX_ERROR(ERR_TABLE_LIMIT, "Increase MAX_MAXVARS");
    return -1;
  }
  // A negative v also returns here with success; alloc_init_fvar is what rejects it.
  if (v < Vsum.maxvars) return 1;
  int old = Vsum.maxvars;
  int cap = old + VARS_GROW_STEP;
  if (v >= cap) cap = v + VARS_GROW_STEP;

  // Growing moves the owning pointers, not the FVAR objects. An FVAR reference stays valid across
  // this call, but a reference to an element of Vars does not.
  if (D1REALLOC(Vars, static_cast<size_t>(cap)) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating (FVAR**)Vars");
    return -1;
  }
  if (grow_list(Vsum.conlis, cap, "Allocating (int*)Vsum.conlis") < 0) return -1;
  if (grow_list(Vsum.scalis, cap, "Allocating (int*)Vsum.scalis") < 0) return -1;
  if (grow_list(Vsum.veclis, cap, "Allocating (int*)Vsum.veclis") < 0) return -1;
  if (grow_list(Vsum.tenlis, cap, "Allocating (int*)Vsum.tenlis") < 0) return -1;
  if (grow_part_var_ptrs(old, cap) < 0) return -1;
  // The new capacity is published last. After a failure above, maxvars still holds the old value,
  // and the next call runs through all the arrays again from there.
  Vsum.maxvars = cap;
  return 1;
}

int alloc_init_fvar(int v, int reset) {
  if (v < 0 || v >= static_cast<int>(Vars.size())) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid variable index = %d number", v);
    return -1;
  }
  auto& slot = Vars[static_cast<size_t>(v)];
  if (slot) {
    // A reset clears the head of the entry but neither of its sides; vars_init_slot re-initialises
    // the one side it is asked for. With reset 0 an existing entry is left as it is, which a
    // repeated registration relies on to keep name, type and active flag.
    if (reset == 1) {
      FVAR& f = *slot;
      f.defined = 0;
      f.active = 0;
      f.origin = 0;
      f.vref = 0;
      f.type = 0;
      f.tens_ncomp = 0;
      f.cplx_part = 0;
      f.cplx_src = 0;
      f.any_undef = 0;
      std::memset(f.name, 0, sizeof f.name);
    }
    return 1;
  }
  if (!new_record(slot)) {
    VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
    VARNIX_ERRORF(ERR_MEMORY, "Allocating (FVAR*)Vars[%d]", v);
    return -1;
  }
  return 1;
}

int vars_alloc_slot(int v, int reset) {
  if (alloc_vars_related_ptrs(v) < 0) return -1;
  if (alloc_init_fvar(v, reset) < 0) return -1;
  return 1;
}

// Leaves *rec present and empty. An existing record keeps its allocated tables and only has their
// contents cleared, so reading a data set again can reuse the storage. tset must be the set the
// tables were used with, since its step count limits how much is cleared.
int vinfo_alloc_init(std::unique_ptr<FVIN>* rec, int tset) {
  if (!*rec) {
    if (!new_record(*rec)) {
      VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
      VARNIX_ERROR(ERR_MEMORY, "Allocing (FVIN*) struct");
      return -1;
    }
    return 1;
  }
  FVIN& r = **rec;
  if (r.vc_lis) {
    zero_leading(r.vc_lis->a, r.vc_lis->n_alloc);
    // Only the count goes to 0. n_alloc stays, so alloc_assign_const_var_lis can refill the array
    // without allocating.
    r.vc_lis->n = 0;
  }
  r.vc_val = 0.0f;
  std::memset(r.vf_fname, 0, 255);
  // Bits 0 to 22 go, among them VF_HAS_LIST and VF_SECTIONS_BUILT; VF_PARTIALS and
  // VF_UNDEF_SECTIONS, bits 23 and 24, are kept.
  r.vf_flags &= ~VF_READER_BITS;
  int n = steps_of_set(tset);
  zero_leading(r.vf_begoff, n);
  for (VF_LPART& lp : r.vf_lparts) {
    lp.lpart = 0;
    lp.found = 0;
    for (auto& a : lp.deloff) zero_leading(a, n);
    for (auto& a : lp.any_fundef) zero_leading(a, n);
    for (auto& a : lp.fundef_val) zero_leading(a, n);
    for (auto& a : lp.n_partials) zero_leading(a, n);
  }
  // The number of parts in use restarts at 0 while vf_lparts keeps its size, so the size of the
  // table says nothing about how many parts are filled.
  r.vf_nparts = 0;
  return 1;
}

int vars_init_slot(int v, int complex, int measured, int reset) {
  if (vars_alloc_slot(v, reset) < 0) return -1;
  // The side can be looked up only now: vars_alloc_slot has made sure that the table reaches v and
  // that the entry exists.
  FVAR_SIDE& side = Vars[static_cast<size_t>(v)]->side(measured);
  if (vinfo_alloc_init(&side.r, static_cast<int>(side.tset)) < 0) return -1;
  side.has_vin = 1;
  if (complex) {
    if (vinfo_alloc_init(&side.i, static_cast<int>(side.tset)) < 0) return -1;
    side.complex = 1;
  }
  // The ids are zeroed after the records are cleared, because vinfo_alloc_init needs the old time
  // set for its step count. Callers therefore have to store tset, fset and freq after this
  // function, not before.
  side.tset = 0;
  side.fset = 0;
  side.freq = 0.0f;
  return 1;
}

// Returns the lowest index from 1 that has no defined entry. With numvars 3 and index 2 undefined
// it returns 2 and numvars stays 3; with all three defined it returns 4 and numvars becomes 4. The
// caller must set `defined`, or the next call hands out the same index again.
int vars_new_slot(int complex, int measured) {
  int slot = -1;
  for (int v = 1; v <= Vsum.numvars; ++v) {
    FVAR* f = var_entry(v);
    if (f == nullptr || !f->defined) {
      slot = v;
      break;
    }
  }
  if (slot < 0) {
    slot = Vsum.numvars + 1;
    // The table only counts the slot once it is known to exist.
    if (vars_init_slot(slot, complex, measured, 1) < 0) return -1;
    Vsum.numvars = slot;
    return slot;
  }
  if (vars_init_slot(slot, complex, measured, 1) < 0) return -1;
  return slot;
}

namespace {

// Fills the side's file records from a registration. `is_new` picks the messages.
int fill_side_records(FVAR& f, FVAR_SIDE& side, const char* fname, int nvals, const float* vals, const IMAG_DESC* imag,
                      bool is_new) {
  // A constant gets its value from the registration itself and uses no file name: a single value
  // goes into vc_val, several go into the list. With no values given, the record stays as
  // vars_init_slot left it.
  if (f.type == CONSTANT) {
    FVIN& r = *side.r;
    if (nvals == 1 && vals != nullptr) {
      r.vc_val = vals[0];
      // The flag tells which of the two holds the value: clear for vc_val, set for the list.
      r.vf_flags &= ~VF_HAS_LIST;
    } else if (nvals > 1 && vals != nullptr) {
      if (alloc_assign_const_var_lis(0, nvals, vals, &r) != 0) {
        VARNIX_ERROR_NAMED("vars_merge_file", ERR_MEMORY,
                           is_new ? "Allocating constant value list for new (Re) variable"
                                  : "Allocating constant value list for (Re) variable");
        return -1;
      }
      r.vf_flags |= VF_HAS_LIST;
    }
    if (imag != nullptr && side.i) {
      FVIN& im = *side.i;
      if (imag->nvals == 1 && imag->vals != nullptr) {
        im.vc_val = imag->vals[0];
      } else if (imag->nvals > 1 && imag->vals != nullptr) {
        if (alloc_assign_const_var_lis(0, imag->nvals, imag->vals, &im) != 0) {
          VARNIX_ERROR_NAMED("vars_merge_file", ERR_MEMORY,
                             is_new ? "Allocating constant value list for new (Im) variable"
                                    : "Allocating constant value list for (Im) variable");
          return -1;
        }
      }
    }
    return 1;
  }
  // A null fname leaves the name empty, since the record was new or has just been cleared.
  if (fname != nullptr) copy_text(side.r->vf_fname, sizeof side.r->vf_fname, fname);
  if (imag != nullptr && side.i) copy_text(side.i->vf_fname, sizeof side.i->vf_fname, imag->fname);
  return 1;
}

}  // namespace

// Returns the variable's index, or -1. Entries are matched by name alone, so the model and the
// measured data of one name share an entry and fill different sides of it. Origins are ORed
// together: a variable registered first with origin 2 and later with 4 ends with 6.
int vars_merge_file(int type, const char* name, int origin, int vref, int tset, int fset, const char* fname,
                    int /*nsteps*/, int nvals, const float* vals, const IMAG_DESC* imag, int cplx_part, int cplx_src,
                    int tens_ncomp) {
  const int measured = (origin & ORIGIN_MEASURED) ? 1 : 0;
  const int complex = imag != nullptr ? 1 : 0;
  if (type == CONSTANT && vref != PER_CASE) {
    VARNIX_ERROR(ERR_INVALID_OPTION, "Constant variable references PER_CASE only");
    return -1;
  }
  // Set ids and file-set ids live in 9-bit fields.
  if (tset < 0 || tset >= MAX_SETS || fset < 0 || fset >= MAX_SETS) {
    // The id printed is tset if that one is out of range, otherwise fset.
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Time set id(%d) must be < MAX_SETS(%d)",
                  tset < 0 || tset >= MAX_SETS ? tset : fset, MAX_SETS);
    return -1;
  }
  // The whole name field is copied into the record, which the archive writes as it is:
  // the bytes after the name are zeros, not what the stack held.
  char clean[80] = {};
  // The name is cleaned before the search because the table stores cleaned names; comparing the
  // raw text could miss an entry and register the variable twice. A null name is treated as empty.
  trim_char(name != nullptr ? name : "", clean, ' ', 80);
  sanitize_name(clean);

  int match = -1;
  for (int v = 1; v <= Vsum.numvars; ++v) {
    FVAR* f = var_entry(v);
    if (f != nullptr && f->defined && std::strcmp(f->name, clean) == 0) {
      match = v;
      break;
    }
  }

  if (match > 0) {
    FVAR& f = *Vars[static_cast<size_t>(match)];
    // Checked before anything is changed, so a mismatch leaves the existing entry and its files as
    // they were. The type has to stay fixed because the counts and active lists in Vsum are kept
    // by type.
    if (f.type != type) {
      VARNIX_ERROR(ERR_INVALID_OPTION, "Variable type mis-match");
      return -1;
    }
    // The chosen side is re-initialised before it is filled, so a data set read again
    // registers into its entries with its own files and frequency.
    if (vars_init_slot(match, complex, measured, 0) < 0) return -1;
    FVAR_SIDE& side = f.side(measured);
    // The mask keeps the six bits that the origin field can hold.
    f.origin = f.origin | static_cast<uint32_t>(origin & 0x3f);
    side.tset = static_cast<uint32_t>(tset);
    side.fset = static_cast<uint32_t>(fset);
    if (fill_side_records(f, side, fname, nvals, vals, imag, false) < 0) return -1;
    if (imag != nullptr) side.freq = imag->freq;
    return match;
  }

  int v = vars_new_slot(complex, measured);
  if (v < 0) return -1;
  FVAR& f = *Vars[static_cast<size_t>(v)];
  std::memcpy(f.name, clean, sizeof f.name);
  f.type = type;
  f.vref = static_cast<uint32_t>(vref & 0xf);
  f.defined = 1;
  f.active = 0;
  f.origin = f.origin | static_cast<uint32_t>(origin & 0x3f);
  f.cplx_part = cplx_part;
  f.cplx_src = cplx_src;
  f.tens_ncomp = tens_ncomp;
  FVAR_SIDE& side = f.side(measured);
  side.tset = static_cast<uint32_t>(tset);
  side.fset = static_cast<uint32_t>(fset);
  if (fill_side_records(f, side, fname, nvals, vals, imag, true) < 0) return -1;
  if (imag != nullptr) side.freq = imag->freq;

  // The file counts rise only for a new entry; a repeated registration has returned above and is
  // not counted twice.
  switch (type) {
    case CONSTANT:
      ++Vsum.numfilcon;
      if (load_constant_by_hook(v, measured) != 0) return -1;
      break;
    case SCALAR: ++Vsum.numfilsca; break;
    case VECTOR: ++Vsum.numfilvec; break;
    case TENSOR: ++Vsum.numfilten; break;
    default: VARNIX_ERROR(ERR_INVALID_TYPE, "Invalid variable type"); return -1;
  }
  return v;
}

// Adds the "Analysis_Time" constant once and returns 1 if it is there already. The 13 characters
// compared are the whole word without its terminator, so a longer name that begins with it also
// counts as present.
int vars_add_time_const() {
  for (int v = 0; v <= Vsum.numvars; ++v) {
    FVAR* f = var_entry(v);
    if (f != nullptr && std::strncmp(f->name, "Analysis_Time", 13) == 0) return 1;
  }
  int v = vars_new_slot(0, 0);
  if (v < 0) return -1;
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.type = CONSTANT;
  std::memset(f.name, 0, sizeof f.name);
  std::strcpy(f.name, "Analysis_Time");
  f.defined = 1;
  f.active = 0;
  f.vref = PER_CASE;
  // The constant takes over the time set of the source variable, on the side that variable belongs
  // to, and so has the same steps.
  if (time_const_source.measured) {
    f.origin = f.origin | ORIGIN_MEASURED;
    f.meas.tset = static_cast<uint32_t>(get_var_tset_id(time_const_source.meas_var, 1));
  } else {
    f.origin = f.origin | ORIGIN_MODEL;
    f.modl.tset = static_cast<uint32_t>(get_var_tset_id(time_const_source.modl_var, 0));
  }
  ++Vsum.numfilcon;
  // The model record exists even when the source is measured, because vars_new_slot(0, 0) above
  // initialised the model side. The flag marks the value as a list with one entry per step.
  f.modl.r->vf_flags |= VF_HAS_LIST;
  return load_constant_by_hook(v, 0) == 0 ? 1 : -1;
}

// Rebuilds the four active lists from the active flags, in rising index order. If scalars 2 and 5
// are active, scalis begins with 2, 5 and numlissca is 2, which must equal numactsca. Whoever
// changes an active flag has to change the matching numact count too, or the checks at the end
// return -1.
int vars_cinch_into_lists(int directive) {
  if (directive != 0) {
    VARNIX_ERROR_NAMED("cinch_type:vars_cinch_into_lists", ERR_INVALID_TYPE,
                       "Invalid cinch directive of variable lists");
    return -1;
  }
  Vsum.numliscon = Vsum.numlissca = Vsum.numlisvec = Vsum.numlisten = 0;
  for (int v = 1; v <= Vsum.numvars; ++v) {
    FVAR* f = var_entry(v);
    if (f == nullptr || !f->active) continue;
    int* act;
    int* nlis;
    Array1<int>* lis;
    type_counts(f->type, &act, &nlis, &lis);
    if (lis == nullptr) {
      VARNIX_ERROR_NAMED("Vars->type:vars_cinch_into_lists", ERR_INVALID_TYPE, "Invalid variable type");
      return -1;
    }
    // The lists have maxvars entries and at most numvars < maxvars indices are listed.
    if (*nlis < static_cast<int>(lis->size())) (*lis)[static_cast<size_t>((*nlis)++)] = v;
  }
  // The comparisons come after the lists are written, so on a mismatch the lists already reflect
  // the flags and only the active count disagrees.
  if (Vsum.numliscon != Vsum.numactcon) {
    VARNIX_ERROR(ERR_COUNT_MISMATCH, "Vsum.numliscon != Vsum.numactcon");
    return -1;
  }
  if (Vsum.numlissca != Vsum.numactsca) {
    VARNIX_ERROR(ERR_COUNT_MISMATCH, "Vsum.numlissca != Vsum.numactsca");
    return -1;
  }
  if (Vsum.numlisvec != Vsum.numactvec) {
    VARNIX_ERROR(ERR_COUNT_MISMATCH, "Vsum.numlisvec != Vsum.numactvec");
    return -1;
  }
  if (Vsum.numlisten != Vsum.numactten) {
    VARNIX_ERROR(ERR_COUNT_MISMATCH, "Vsum.numlisten != Vsum.numactten");
    return -1;
  }
  return 1;
}

// Returns 0 for success, unlike the 1 / -1 of the table functions; callers compare with 0.
int alloc_transient_const_lis(FVIN* rec) {
  if (rec->vc_lis) return 0;
  if (!new_record(rec->vc_lis)) {
    VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
    VARNIX_ERROR(ERR_MEMORY, "Allocating (FLIS*) constant-variable struct");
    return error_state;
  }
  return 0;
}

// Copies n values into the record's list, so vals must point to at least n floats. Storage only
// grows: with n_alloc 8 and n = 5 nothing is allocated, n becomes 5 and entries 5 to 7 keep old
// values that no longer count.
int alloc_assign_const_var_lis(int /*unused*/, int n, const float* vals, FVIN* rec) {
  if (n < 0) n = 0;
  int rc = alloc_transient_const_lis(rec);
  if (rc != 0) return rc;
  FLIS& l = *rec->vc_lis;
  if (l.n_alloc < n) {
    if (D1REALLOC(l.a, static_cast<size_t>(n)) < 0) {
      // With both counts at 0 the next call tries to allocate again instead of relying on an array
      // that did not grow.
      l.n_alloc = 0;
      l.n = 0;
      VARNIX_ERROR(ERR_MEMORY, "Allocating (float*) constant-variable list");
      return error_state;
    }
    l.n_alloc = n;
  }
  l.n = n;
  for (int k = 0; k < n; ++k) l.a[static_cast<size_t>(k)] = vals[k];
  return error_state;
}

int calloc_vf_lparts(Array1<VF_LPART>* lparts, int file_parts) {
  if (file_parts <= 0) return error_state;
  // A data set whose part count grows over time needs more records at a later step than
  // at the first: the table grows to the count, keeping the records it has (their
  // sections of earlier steps stay good), and never shrinks, so a step with fewer parts
  // loses nothing a later step with more would need again.
  if (static_cast<int>(lparts->size()) >= file_parts) return error_state;
  // A first allocation and a growth take different helpers: an empty table asked for 4 parts is
  // allocated, and a later request for 6 extends it, leaving records 0 to 3 in place.
  const int ok = lparts->empty() ? D1CALLOC(*lparts, static_cast<size_t>(file_parts))
                                 : D1REALLOC(*lparts, static_cast<size_t>(file_parts));
  if (ok < 0) VARNIX_ERROR(ERR_MEMORY, "Allocating Vars[v]->...->vf_lparts");
  return error_state;
}

// The size is tested rather than the return value, because calloc_vf_lparts returns error_state
// and not whether this table grew. A count of 0 or less is always held.
bool vf_lparts_hold(Array1<VF_LPART>* lparts, int file_parts) {
  calloc_vf_lparts(lparts, file_parts);
  return static_cast<int>(lparts->size()) >= file_parts;
}

// The length comes from the time set currently stored in the variable's side, so tset must be
// assigned before this call. With no steps nothing is allocated.
int calloc_vf_begoff(int v, int measured, Array1<int32_t>* begoff) {
  int n = get_var_tset_nsteps(v, measured);
  if (n <= 0) return error_state;
  // A table made for a data set with fewer steps grows; its leading offsets stay.
  if (static_cast<int>(begoff->size()) >= n) return error_state;
  if (D1REALLOC(*begoff, static_cast<size_t>(n)) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating Vars[v]->...->vf_begoff");
  }
  return error_state;
}

namespace {

// Builds a two-level table on demand. The outer level gets all DEFINED_TYPES1 arrays at once, the
// inner one only the type asked for: etyp 3 with 10 steps gives 17 arrays, of which this call
// sizes number 3 to 10. func is passed in so that errors carry the name of the public function.
template <class T>
int calloc_etyp_by_nsteps(std::vector<Array1<T>>* table, int etyp, int nsteps, const char* ptr_msg, const char* arr_fmt,
                          const char* func) {
  if (etyp < 0 || etyp >= DEFINED_TYPES1) {
    report_errorf(func, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "Invalid element type = %d number", etyp);
    return error_state;
  }
  if (table->empty()) {
    if (D1CALLOC(*table, DEFINED_TYPES1) < 0) {
      report_error(func, __FILE__, __LINE__, ERR_MEMORY, ptr_msg);
      return error_state;
    }
  }
  Array1<T>& a = (*table)[static_cast<size_t>(etyp)];
  // An array long enough for nsteps is left alone, so steps already recorded survive a call with a
  // smaller count.
  if (nsteps > 0 && static_cast<int>(a.size()) < nsteps) {
    if (D1REALLOC(a, static_cast<size_t>(nsteps)) < 0) {
      report_errorf(func, __FILE__, __LINE__, ERR_MEMORY, arr_fmt, etyp, nsteps);
    }
  }
  return error_state;
}

}  // namespace

int calloc_long_etyp_by_nsteps(std::vector<Array1<int32_t>>* table, int etyp, int nsteps) {
  return calloc_etyp_by_nsteps(table, etyp, nsteps, "Callocing (long**) array by DEFINED_TYPES1 ptrs",
                               "Callocating (long*) array[etyp=%d] by %d n_tsteps", "calloc_long_etyp_by_nsteps");
}

int calloc_int_etyp_by_nsteps(std::vector<Array1<int>>* table, int etyp, int nsteps) {
  return calloc_etyp_by_nsteps(table, etyp, nsteps, "Callocing (int**) array by DEFINED_TYPES1 ptrs",
                               "Callocating (int*) array[etyp=%d] by %d n_tsteps", "calloc_int_etyp_by_nsteps");
}

int calloc_float_etyp_by_nsteps(std::vector<Array1<float>>* table, int etyp, int nsteps) {
  return calloc_etyp_by_nsteps(table, etyp, nsteps, "Callocing (float**) array by DEFINED_TYPES1 ptrs",
                               "Callocating (float*) array[etyp=%d] by %d n_tsteps", "calloc_float_etyp_by_nsteps");
}

// Only the flags are dropped. The FVIN records stay allocated, and vinfo_alloc_init clears and
// reuses them at the next registration.
void vars_clear_file_flags(int v) {
  FVAR* f = var_entry(v);
  if (f == nullptr) return;
  f->modl.has_vin = 0;
  f->modl.complex = 0;
  f->meas.has_vin = 0;
  f->meas.complex = 0;
}

void vinfo_free(std::unique_ptr<FVIN>* rec) { rec->reset(); }

void vars_free_var(int v) {
  if (v < 0 || v >= static_cast<int>(Vars.size())) return;
  // The values on the parts are released even when index v has no entry.
  vars_free_var_values(v);
  FVAR* f = var_entry(v);
  if (f == nullptr) return;
  // An active variable leaves the active count and list of its type with its entry.
  if (f->active) {
    int* act;
    int* nlis;
    Array1<int>* lis;
    type_counts(f->type, &act, &nlis, &lis);
    if (act != nullptr) {
      // The test keeps the active count from going below 0.
      if (*act > 0) --*act;
      // Closes the gap in place and keeps the order: 2, 5, 7 without 5 becomes 2, 7 and the count
      // drops to 2. `out` never runs ahead of k, so no entry is overwritten before it is read.
      int out = 0;
      for (int k = 0; k < *nlis && k < static_cast<int>(lis->size()); ++k) {
        if ((*lis)[static_cast<size_t>(k)] != v) (*lis)[static_cast<size_t>(out++)] = (*lis)[static_cast<size_t>(k)];
      }
      *nlis = out;
    }
  }
  vinfo_free(&f->modl.r);
  vinfo_free(&f->modl.i);
  vinfo_free(&f->meas.r);
  vinfo_free(&f->meas.i);
  // numvars is not lowered. The index becomes a gap that vars_new_slot can give out again, and the
  // other variables keep their indices.
  Vars[static_cast<size_t>(v)].reset();
}

void vars_free_all() {
  if (Vars.empty()) return;
  // The bound includes numvars because it is itself a used index; index 0 is visited as well.
  for (int v = 0; v <= Vsum.numvars && v < static_cast<int>(Vars.size()); ++v) vars_free_var(v);
}

void vars_destroy_table() {
  // The variables must go first, while numvars and the table still tell which ones exist. With
  // maxvars at 0 afterwards, the next registration grows everything from the start.
  vars_free_all();
  Vsum.numvars = 0;
  std::vector<std::unique_ptr<FVAR>>().swap(Vars);
  Vsum.maxvars = 0;
}

// Clears the scalar, vector and tensor block of each element type before dropping the record that
// holds them. A null record is left as it is.
void pvar_free_elem_blocks(std::unique_ptr<PVAR_ELEMS>* blocks) {
  if (!*blocks) return;
  for (PVAR_ELEM_BLOCK& b : (*blocks)->type) {
    pvar_free_block(&b.sca);
    pvar_free_block(&b.vec);
    pvar_free_block(&b.ten);
  }
  blocks->reset();
}

// Unlike vars_destroy_table this does not go through vars_free_var, so values held by the parts
// are not released here. In return it resets the whole of Vsum, including the file counts and the
// storage of the lists.
void variables_reset() {
  std::vector<std::unique_ptr<FVAR>>().swap(Vars);
  Vsum = VSUM{};
}

}  // namespace varnix
