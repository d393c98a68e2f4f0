// The variable table: every variable the server knows (file variables, constants,
// computed and pending variables, "Analysis_Time", the scratch field variable), with
// its per-side file records and the summary block `Vsum` of counts and active lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server/core/alloc.h"
#include "server/store/pvar.h"

namespace varnix {

inline constexpr int MAX_MAXVARS = 301;  // indices stay below this; 300 is the last usable
inline constexpr int VARS_GROW_STEP = 10;
inline constexpr int DEFINED_TYPES1 = 17;  // 16 element types and one more slot

// Variable types.
inline constexpr int CONSTANT = -1;
inline constexpr int SCALAR = 0;
inline constexpr int VECTOR = 1;
inline constexpr int TENSOR = 4;

// Origin codes, ORed into FVAR::origin.
inline constexpr int ORIGIN_COMPUTED = 1;
inline constexpr int ORIGIN_MODEL = 2;
inline constexpr int ORIGIN_MEASURED = 4;
inline constexpr int ORIGIN_FIELD = 8;
inline constexpr int ORIGIN_PENDING = 16;

// FVIN::vf_flags bits this table uses; bits 2..22 belong to the format reader.
inline constexpr uint32_t VF_HAS_LIST = 1u << 0;
inline constexpr uint32_t VF_SECTIONS_BUILT = 1u << 1;
inline constexpr uint32_t VF_READER_BITS = 0x007FFFFFu;  // bits 0..22, cleared on reuse
inline constexpr uint32_t VF_PARTIALS = 1u << 23;
inline constexpr uint32_t VF_UNDEF_SECTIONS = 1u << 24;

// A constant's value list, one value per time step.
struct FLIS {
  int n_alloc = 0;
  int n = 0;
  Array1<float> a;
};

// One part of the variable file: where its sections sit, per element type and step.
// An empty per-type array has not been allocated yet. File offsets are 4-byte words,
// as the archive stores them.
struct VF_LPART {
  int lpart = 0;
  int found = 0;
  std::vector<Array1<int32_t>> deloff;  // DEFINED_TYPES1 arrays when allocated
  std::vector<Array1<int>> any_fundef;
  std::vector<Array1<float>> fundef_val;
  std::vector<Array1<int>> n_partials;
};

// The file record of the real or imaginary part of one side of a variable.
struct FVIN {
  std::unique_ptr<FLIS> vc_lis;
  float vc_val = 0.0f;
  char vf_fname[256] = {};
  Array1<int32_t> vf_begoff;  // per step of the side's time set
  uint32_t vf_flags = 0;
  int vf_nparts = 0;
  Array1<VF_LPART> vf_lparts;
};

// One side (model or measured) of a variable.
struct FVAR_SIDE {
  uint32_t tset : 9;
  uint32_t fset : 9;
  uint32_t has_vin : 1;
  uint32_t complex : 1;
  uint32_t unused : 12;
  float freq;
  std::unique_ptr<FVIN> r;
  std::unique_ptr<FVIN> i;
  FVAR_SIDE() : tset(0), fset(0), has_vin(0), complex(0), unused(0), freq(0.0f) {}
};

struct FVAR {
  uint32_t defined : 1;
  uint32_t active : 1;
  uint32_t origin : 6;
  uint32_t vref : 4;
  uint32_t unused : 20;
  int type = 0;
  int tens_ncomp = 0;
  int cplx_part = 0;
  int cplx_src = 0;
  int any_undef = 0;
  char name[80] = {};
  FVAR_SIDE modl;
  FVAR_SIDE meas;
  FVAR() : defined(0), active(0), origin(0), vref(0), unused(0) {}
  FVAR_SIDE& side(int measured) { return measured ? meas : modl; }
};

struct VSUM {
  int maxvars = 0;
  int numvars = 0;
  int numfilcon = 0, numcmpcon = 0, numactcon = 0, numliscon = 0;
  Array1<int> conlis;
  int numfilsca = 0, numcmpsca = 0, numpndsca = 0, numactsca = 0, numlissca = 0;
  Array1<int> scalis;
  int numfilvec = 0, numcmpvec = 0, numpndvec = 0, numactvec = 0, numlisvec = 0;
  Array1<int> veclis;
  int numfilten = 0, numcmpten = 0, numpndten = 0, numactten = 0, numlisten = 0;
  Array1<int> tenlis;
};

// The imaginary part of a complex variable as a reader describes it.
struct IMAG_DESC {
  char fname[256] = {};
  int nsteps = 0;
  int nvals = 0;
  const float* vals = nullptr;
  float freq = 0.0f;
};

// Indexed by variable index; size() is maxvars. Other modules keep indices, never pointers.
extern std::vector<std::unique_ptr<FVAR>> Vars;
extern VSUM Vsum;

// The entry of v, or nullptr when v is out of the table or has no entry.
FVAR* var_entry(int v);

int alloc_vars_related_ptrs(int v);
int alloc_init_fvar(int v, int reset);
int vars_alloc_slot(int v, int reset);
int vinfo_alloc_init(std::unique_ptr<FVIN>* rec, int tset);
int vars_init_slot(int v, int complex, int measured, int reset);
int vars_new_slot(int complex, int measured);
int vars_merge_file(int type, const char* name, int origin, int vref, int tset, int fset, const char* fname, int nsteps,
                    int nvals, const float* vals, const IMAG_DESC* imag, int cplx_part, int cplx_src, int tens_ncomp);
int vars_add_time_const();
int vars_cinch_into_lists(int directive);
int alloc_transient_const_lis(FVIN* rec);
int alloc_assign_const_var_lis(int unused, int n, const float* vals, FVIN* rec);
int calloc_vf_lparts(Array1<VF_LPART>* lparts, int file_parts);
// Grows the table to file_parts records when it holds fewer (calloc_vf_lparts); whether
// it now holds them, so that a caller about to fill that many never writes past its end.
bool vf_lparts_hold(Array1<VF_LPART>* lparts, int file_parts);
int calloc_vf_begoff(int v, int measured, Array1<int32_t>* begoff);
int calloc_long_etyp_by_nsteps(std::vector<Array1<int32_t>>* table, int etyp, int nsteps);
int calloc_int_etyp_by_nsteps(std::vector<Array1<int>>* table, int etyp, int nsteps);
int calloc_float_etyp_by_nsteps(std::vector<Array1<float>>* table, int etyp, int nsteps);
void vars_clear_file_flags(int v);
void vars_free_var(int v);
void vinfo_free(std::unique_ptr<FVIN>* rec);
void vars_free_all();
void vars_destroy_table();

// A 2-D value block and a part's 16 element-type blocks, released with their storage.
template <class T>
void pvar_free_block(FastArray2<T>* block) {
  block->clear();
}
void pvar_free_elem_blocks(std::unique_ptr<PVAR_ELEMS>* blocks);

// Puts the table, the summary and every count back to the start state.
void variables_reset();

}  // namespace varnix
