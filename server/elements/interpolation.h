// Values at a point located in an element: the weighted sum of the element's node values
// by the shape weights of the point test, a node's or an element's own values, and the
// records the interpolation fills. Every locating user (queries, the grid and line clips)
// reads variables through here. Stateless.
#pragma once

#include <array>

#include "server/elements/element_kernels.h"
#include "server/store/part_table.h"

namespace varnix {

// Location flags of the interpolation: element values, values at element nodes (selects
// nothing), node values.
inline constexpr int LOC_ELEM = 1;
inline constexpr int LOC_ENOD = 2;
inline constexpr int LOC_NODE = 4;

// Interpolation records: a scalar (real, imaginary), a vector (real x, y, z, imaginary
// x, y, z), a tensor (components 11, 22, 33, 12, 13, 23).
using ScalarRecord = std::array<float, 2>;
using VectorRecord = std::array<float, 6>;
using TensorRecord = std::array<float, 6>;

// The located element's node list (entry 0 = local node 1).
struct ElementNodeList {
  int nodes[MAX_ELEMENT_NODES] = {};
  int n = 0;
};
ElementNodeList element_node_list(PART* p, int element, int type);

// How a value of one variable is taken from its blocks: the weighted sum over the located
// element's nodes, the value at one node, or the element's own value.
struct Sampler {
  enum Mode { WEIGHTED, NODE, ELEMENT } mode = WEIGHTED;
  const ElementNodeList* list = nullptr;
  const double* w = nullptr;
  int node = 0;
  int etype = 0;
  int element = 0;

  static constexpr int kHeld = 0, kUndefined = 1, kMissing = -1;

  // width floats of the real (or imaginary) values of pv into out: kHeld, kUndefined (out
  // then all undef_value) or kMissing (pv does not hold what is read; out zero).
  int take(const PVAR* pv, bool imaginary, int type, int width, float* out) const;
};

// The sampler of a located point: its element's node list (when node values are asked
// for) and its weights.
struct PointSampler {
  ElementNodeList list;
  Sampler s;
  PointSampler(PART* p, int element, int type, const double* w, int flags);
  PointSampler(const PointSampler&) = delete;
  PointSampler& operator=(const PointSampler&) = delete;
};

// Floats of one value of a variable type: 1, 3, or 6 for a tensor.
int sampled_width(int type);
// Points s at the sampler for variable location L: false when the flags do not select L.
bool sampler_for(int location, int flags, Sampler::Mode point_mode, Sampler* s);

// Fills one record per listed variable (zero for an entry of -1 or a variable the part
// does not carry).
void interp_vars_in_element(int slot, int element, int type, const double* w, int flags, int nscalars,
                            const int* scalars, ScalarRecord* scalar_records, int nvectors, const int* vectors,
                            VectorRecord* vector_records, int ntensors, const int* tensors,
                            TensorRecord* tensor_records);

}  // namespace varnix
