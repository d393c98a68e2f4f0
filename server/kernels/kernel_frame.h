// The frame every point-wise kernel runs in: the result's values on one part in its
// location, the inputs bound to what that location reads, one visit of the entries (nodes
// 1..nnode, or element types 0..15 and their elements, a block's cell type by cell), the
// stores and the has-defined / has-undefined flags. Internal to the kernels.
//
// A node entry reads each input straight from its node block. An element entry reads a
// per-element input's own row and averages a per-node input over the element's nodes,
// which are fetched once per element: the mean is the one parse_get_elem_var_value forms,
// without walking the element again for every component. An element whose nodes cannot
// be had (a blanked cell) is reported as parse_get_elem_var_value reports it and stored
// as undefined, never computed from a 0 that would pass for data.
#pragma once

#include <cmath>
#include <type_traits>

#include "server/kernels/element_values.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix::kernels {

// One input variable's values on the part, bound to what the result's location reads.
struct Input {
  int v = -1;  // below 0: no variable, a constant stands in
  int location = -1;
  const float* sca = nullptr;  // node blocks, indexed by node number
  const VEC3* vec = nullptr;
  const TEN9* ten = nullptr;
  const float* isca = nullptr;  // imaginary node blocks (complex inputs)
  const VEC3* ivec = nullptr;
  const PVAR_ELEMS* re = nullptr;
  const PVAR_ELEMS* ie = nullptr;
  bool given() const { return v >= 0; }
};

// A node entry, with the result's cell at it.
struct NodeAt {
  int i;
  float* out;
  float sca(const Input& in) const { return in.sca[i]; }
  float vec(const Input& in, int k) const { return in.vec[i][static_cast<size_t>(k)]; }
  float ten(const Input& in, int k) const { return in.ten[i][static_cast<size_t>(k)]; }
};

// An element entry; nodes is set when an input is read at the nodes (a block cell's
// nodes are computed into the entry's buffer).
struct ElemAt {
  int t;
  int j;
  const int* nodes = nullptr;
  int count = 0;
  int buffer[8] = {};
  float sca(const Input& in) const {
    if (in.location == PER_ELEM) return in.re->type[static_cast<size_t>(t)].sca[j][0];
    return mean_over_nodes(nodes, count, true, undef_value, [&](int n) { return in.sca[n]; });
  }
  float vec(const Input& in, int k) const {
    const size_t c = static_cast<size_t>(k);
    if (in.location == PER_ELEM) return in.re->type[static_cast<size_t>(t)].vec[j][0][c];
    return mean_over_nodes(nodes, count, true, undef_value, [&](int n) { return in.vec[n][c]; });
  }
  float ten(const Input& in, int k) const {
    const size_t c = static_cast<size_t>(k);
    if (in.location == PER_ELEM) return in.re->type[static_cast<size_t>(t)].ten[j][0][c];
    return mean_over_nodes(nodes, count, true, undef_value, [&](int n) { return in.ten[n][c]; });
  }
};

// Runs fn(a, b, c) with each flag as a std::bool_constant: a loop that would test the
// flags at every entry is compiled once for each case, without the tests.
template <class Fn>
void with_cases(bool a, bool b, bool c, Fn&& fn) {
  auto third = [&](auto x, auto y) { c ? fn(x, y, std::true_type{}) : fn(x, y, std::false_type{}); };
  auto second = [&](auto x) { b ? third(x, std::true_type{}) : third(x, std::false_type{}); };
  a ? second(std::true_type{}) : second(std::false_type{});
}

// Bad physical input: the error block under the kernel's name with error 11.
void unphysical(const char* kernel, const char* message);
inline constexpr const char* kRatioMessage = "Unphysical data, Ratio of Specific Heats <= 1.";
inline constexpr const char* kDensityValueMessage = "Unphysical data, Density value = 0.";
inline constexpr const char* kDensityMessage = "Unphysical data, Density <= 0.";

// The slot of a part record, -1 when no slot holds it.
int slot_of(const PART* part);
// Element count of type t as the kernels visit it: a block by cell, its cell type only.
int kernel_elem_count(const PART& p, int t);

class Target {
 public:
  // The values of result variable v on the part; `type` is the type the kernel writes
  // (SCALAR, VECTOR or TENSOR). Not ok() when they are not there to write.
  Target(int v, PART* part, int type);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  bool ok() const { return ok_; }
  int location() const { return location_; }
  // Elements of type t the result has rows for (element location; a block by cell).
  int count(int t) const { return count_[t]; }
  // The result's cell at node i (node location).
  float* node_cell(int i) const { return node_cells_ + static_cast<size_t>(i) * static_cast<size_t>(width_); }
  bool undef_aware() const { return undef_aware_; }
  int slot() const { return slot_; }
  PART& part() const { return *part_; }
  FVAR& var() const { return *f_; }

  // Binds input v (below 0: none) read as kind ELEM_VALUE_SCALAR, _VECTOR or _TENSOR.
  // A given input without values where the result's location reads them makes the
  // target not ok: the kernel then writes nothing.
  Input bind(int v, int kind);
  // The same for an input the kernel cannot do without: none makes the target not ok.
  Input need(int v, int kind);
  // Binds a complex input (or, with imag false, a real one) read straight from its blocks
  // at the result's own location; it is needed.
  Input bind_same_location(int v, int width, bool imag);
  // The result has room for an imaginary part at every entry (a complex result).
  bool has_imaginary() const;
  // The kernel reads every element's node coordinates itself: a missing cell is then
  // simply undefined, as no value read has failed.
  void need_element_nodes() {
    need_nodes_ = true;
    report_kind_ = -1;
  }

  // Runs fn(at) on every entry; fn returns false to stop: the part in the node branch,
  // and in the element branch the part or, with types_go_on, the element type only.
  template <class Fn>
  void each(bool types_go_on, Fn&& fn);

  // Stores a computed value (components rounded to float) and counts the entry defined;
  // a value that is not a finite float is stored undefined with both flags set.
  template <class At>
  [[gnu::always_inline]] inline void put(const At& at, double x);
  template <class At>
  [[gnu::always_inline]] inline void put3(const At& at, double x, double y, double z);
  // Stores floats as they are (copies, tensor cells) and counts the entry defined.
  template <class At>
  void put_raw(const At& at, const float* values, int n);
  // Stores the undefined value in every component (a tensor's six) and sets has-undefined.
  template <class At>
  void undef(const At& at);
  // The result's cell at an entry (its real or imaginary part).
  float* cell(const NodeAt& at, bool imag = false) const { return imag ? imag_node_cell(at) : at.out; }
  float* cell(const ElemAt& at, bool imag = false) const;
  // A same-location input's cell at an entry.
  const float* in_cell(const Input& in, const NodeAt& at, bool imag) const;
  const float* in_cell(const Input& in, const ElemAt& at, bool imag) const;
  void mark_defined() { defined_ = true; }
  void mark_undefined() { undefined_ = true; }
  // The entry is undefined for want of data: has-undefined and the variable's flag.
  void mark_var_undefined() { undefined_ = var_undefined_ = true; }

  // After a stop for bad data, the entries it leaves unwritten are undefined rather than
  // values of no time that would pass for data: every entry (a check before the loop), the
  // nodes from node i, the elements from element j of type t on, or only the rest of type t.
  void undefine_all() { undefine_from(0, location_ == PER_NODE ? 1 : 0); }
  void undefine_from(int t, int from);
  void undefine_type_from(int t, int from);

  // The coordinates of a node, and the float centre of the entry's element.
  float coord(const NodeAt& at, int k) const { return (*part_->coords)[static_cast<size_t>(k)][at.i]; }
  float coord(const ElemAt& at, int k) const;

 private:
  bool fetch_nodes(ElemAt* at) const;
  float* imag_node_cell(const NodeAt& at) const;
  template <class At>
  [[gnu::noinline]] void not_finite(const At& at);

  PART* part_ = nullptr;
  FVAR* f_ = nullptr;
  PVAR* pv_ = nullptr;
  float* node_cells_ = nullptr;  // the real node block, width_ floats per node
  int slot_ = -1;
  int width_ = 1;
  int location_ = -1;
  bool ok_ = false;
  bool undef_aware_ = false;
  bool need_nodes_ = false;
  int report_kind_ = -1;  // kind of the first input read at the nodes of an element
  int count_[NUM_ELEMENT_TYPES] = {};
  bool defined_ = false;
  bool undefined_ = false;
  bool var_undefined_ = false;
};

template <class Fn>
void Target::each(bool types_go_on, Fn&& fn) {
  if (!ok_) return;
  if (location_ == PER_NODE) {
    const int n = part_->nnode;
    const size_t w = static_cast<size_t>(width_);
    float* out = node_cells_ + w;
    for (int i = 1; i <= n; ++i, out += w)
      if (!fn(NodeAt{i, out})) return undefine_from(0, i);
    return;
  }
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    for (int j = 0; j < count_[t]; ++j) {
      ElemAt at{t, j};
      if (need_nodes_ && !fetch_nodes(&at)) {
        if (report_kind_ >= 0) report_missing_element_nodes(report_kind_);
        undef(at);
        mark_var_undefined();
        continue;
      }
      if (!fn(at)) {
        if (types_go_on) {
          undefine_type_from(t, j);
          break;
        }
        return undefine_from(t, j);
      }
    }
  }
}

template <class At>
void Target::put(const At& at, double x) {
  const float f = static_cast<float>(x);
  if (!std::isfinite(f)) [[unlikely]] {
    not_finite(at);
    return;
  }
  *cell(at) = f;
  defined_ = true;
}

template <class At>
void Target::put3(const At& at, double x, double y, double z) {
  const float v[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) [[unlikely]] {
    not_finite(at);
    return;
  }
  float* c = cell(at);
  c[0] = v[0];
  c[1] = v[1];
  c[2] = v[2];
  defined_ = true;
}

template <class At>
void Target::not_finite(const At& at) {
  undef(at);
  var_undefined_ = true;
}

template <class At>
void Target::put_raw(const At& at, const float* values, int n) {
  float* c = cell(at);
  for (int k = 0; k < n; ++k) c[k] = values[k];
  defined_ = true;
}

template <class At>
void Target::undef(const At& at) {
  float* c = cell(at);
  const int n = width_ == 9 ? 6 : width_;
  for (int k = 0; k < n; ++k) c[k] = undef_value;
  undefined_ = true;
}

}  // namespace varnix::kernels
