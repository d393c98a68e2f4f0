// The values of one variable on one part (`PVAR`), hung from entry v of a part's `va`
// (current time) or `vb` (second time level). The record's layout is fixed here; the
// allocators and tests that fill and read it belong to the per-part values module.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/store/element_types.h"

namespace varnix {

// Location codes; also bit masks of the blocks a record holds.
inline constexpr int PER_CASE = 0;
inline constexpr int PER_ELEM = 1;
inline constexpr int PER_ENOD = 2;
inline constexpr int PER_NODE = 4;

using VEC3 = std::array<float, 3>;
using TEN9 = std::array<float, 9>;

// Node values: node count + 1 cells (cell 0 unused); one member is in use, chosen by the
// variable's type (scalar, vector, tensor).
struct PVAR_NODES {
  Array1<float> sca;
  Array1<VEC3> vec;
  Array1<TEN9> ten;
};

// Element values of one element type: rows the elements, columns 1 (or nodes per
// element + 1 for values at element nodes); one member is in use by the variable's type.
struct PVAR_ELEM_BLOCK {
  FastArray2<float> sca;
  FastArray2<VEC3> vec;
  FastArray2<TEN9> ten;
};

struct PVAR_ELEMS {
  std::array<PVAR_ELEM_BLOCK, NUM_ELEMENT_TYPES> type;
};

// One temporary iso-cell file of a variable on a part (one per iso file kind); the
// derived-part code owns the meaning of the list and deletes the files.
struct PVAR_ISOFILE {
  std::string name;         // empty while the kind has no file
  float field_time = 0.0f;  // the field's time when the kind's working set was last current
};

struct PVAR {
  uint32_t flags = 0;  // bit 0 averaged; bits 1-8 the location mask of the blocks allocated
  int32_t has_defined = 0;
  int32_t has_undefined = 0;
  float time = -1.0f;              // -1.0 when no values are loaded
  std::unique_ptr<PVAR_NODES> rn;  // real node values
  std::unique_ptr<PVAR_NODES> in;  // imaginary node values (complex variables only)
  std::unique_ptr<PVAR_ELEMS> re;  // real element values
  std::unique_ptr<PVAR_ELEMS> ie;  // imaginary element values (complex variables only)
  std::unique_ptr<std::vector<PVAR_ISOFILE>> tmpisofiles;
};

inline constexpr uint32_t PVAR_AVERAGED = 1u;

// The operations on per-part values (pvar.cpp).
struct PART;
struct FVAR;

// Index of the scratch "Field Variable"; 1 until the field variable is first defined.
inline constexpr int FIELD_VAR = 0;
extern int field_var_reset;

// Grow-only value blocks. Node forms: (array, cells required, capacity in cells, zero);
// element forms: (block, rows required, rows capacity, columns required, columns
// capacity, zero). A block smaller than asked is always grown, whatever the capacity
// says, so a record reused at another cell size can never be written past. 1 or -1. A
// fresh node array is zeroed unless `whole` says the caller writes every cell of it.
int alloc_sca_per_node(Array1<float>* a, int required, int capacity, int zero, bool whole = false);
int alloc_vec_per_node(Array1<VEC3>* a, int required, int capacity, int zero, bool whole = false);
int alloc_ten_per_node(Array1<TEN9>* a, int required, int capacity, int zero, bool whole = false);
int alloc_sca_per_elem(FastArray2<float>* b, int rows, int rows_cap, int cols, int cols_cap, int zero);
int alloc_vec_per_elem(FastArray2<VEC3>* b, int rows, int rows_cap, int cols, int cols_cap, int zero);
int alloc_ten_per_elem(FastArray2<TEN9>* b, int rows, int rows_cap, int cols, int cols_cap, int zero);

// The node values a caller of inpvar_alloc fills whole, every cell, before one is read
// (a section read straight into them): allocated fresh, they are not cleared first. The
// caller clears them itself where the read does not come to pass.
enum class NodesWritten { none, real, imag };
int inpvar_alloc(int slot, int skin, int v, int mask, int zero, NodesWritten written = NodesWritten::none);
int inpvar_free(int slot, int skin, int v, int set);
// src: the variable whose frequency a complex field variable takes, or null.
int inpvar_alloc_field(int slot, int skin, int type, int location, const FVAR* src, int zero);
int vars_merge_field(int type, int location, const FVAR* src);

int var_on_part(const PART* part, int v, int* location);
int var_on_part_vb(const PART* part, int v, int* location);
int var_active_on_part(int slot, int v, int* location);
int var_location(int v, int* location);
int var_is_complex(int v);
int anyundef_vars(int count, const int* list);
void pvar_undef_status(int slot, int v, int* has_undefined, int* has_defined);

// Back to the start state (the field variable not yet defined).
void pvar_reset();

}  // namespace varnix
