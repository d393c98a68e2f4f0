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

// One temporary iso-cell file of a variable on a part; the derived-part code owns the
// meaning of the list and deletes the files.
struct PVAR_ISOFILE {
  std::string name;
};

struct PVAR {
  uint32_t flags = 0;  // bit 0 averaged; bits 1-8 the location mask of the blocks allocated
  int32_t has_defined = 0;
  int32_t has_undefined = 0;
  float time = -1.0f;  // -1.0 when no values are loaded
  std::unique_ptr<PVAR_NODES> rn;  // real node values
  std::unique_ptr<PVAR_NODES> in;  // imaginary node values (complex variables only)
  std::unique_ptr<PVAR_ELEMS> re;  // real element values
  std::unique_ptr<PVAR_ELEMS> ie;  // imaginary element values (complex variables only)
  std::unique_ptr<std::vector<PVAR_ISOFILE>> tmpisofiles;
};

inline constexpr uint32_t PVAR_AVERAGED = 1u;

}  // namespace varnix
