// The mesh cuts' loops for the field forms that have a vector form, compiled for AVX2
// function by function: one loop for each form kVectorReals and kVectorSix8 take.
#include "server/readers/n3s/n3s_mesh_cuts.h"

#if defined(VARNIX_FIXED_AVX2)

namespace varnix {

namespace n3s_mesh_detail {

namespace {

struct Avx2Fields {
  template <int W, int D, bool Three>
  [[gnu::target("avx2")]] static bool reals(const char* f, float* x, float* y, float* z) {
    return n3s_point_reals_avx2<W, D, Three>(f, x, y, z);
  }
  template <std::array<int, 8> Take>
  [[gnu::target("avx2")]] static bool six8(const char* p, int32_t* out) {
    return n3s_plain_six8_avx2<Take>(p, out);
  }
};

}  // namespace

template <int D>
[[gnu::target("avx2")]] bool older_node_range_avx2(const OlderNodeCut& c, const char* base, int64_t a, int64_t b,
                                                   RangeCodes& rc) {
  return older_node_range<Avx2Fields, D>(c, base, a, b, rc);
}

template <int D>
[[gnu::target("avx2")]] void v3_node_range_avx2(const NodeRows& to, const char* base, int64_t stride, int64_t a,
                                                int64_t b, bool with_z, RangeCodes& rc) {
  v3_node_range<Avx2Fields, D>(to, base, stride, a, b, with_z, rc);
}

template <int Type, bool V3>
[[gnu::target("avx2")]] void element_range_avx2(const char* base, int64_t stride, int64_t a, int64_t b, int32_t* rows,
                                                int64_t cols, int32_t* colours, ElementTally& t) {
  element_range<Avx2Fields, Type, V3>(base, stride, a, b, rows, cols, colours, t);
}

// The older edition's ten-character reals take every count of decimals but 0, version 3's
// thirteen-character ones 4 to 7; the eight six-character node numbers are the older
// edition's quad8 and hexa8.
static_assert(kVectorReals<10, 1> && kVectorReals<10, 7> && !kVectorReals<10, 0>);
static_assert(kVectorReals<13, 4> && kVectorReals<13, 7> && !kVectorReals<13, 3>);
template bool older_node_range_avx2<1>(const OlderNodeCut&, const char*, int64_t, int64_t, RangeCodes&);
template bool older_node_range_avx2<2>(const OlderNodeCut&, const char*, int64_t, int64_t, RangeCodes&);
template bool older_node_range_avx2<3>(const OlderNodeCut&, const char*, int64_t, int64_t, RangeCodes&);
template bool older_node_range_avx2<4>(const OlderNodeCut&, const char*, int64_t, int64_t, RangeCodes&);
template bool older_node_range_avx2<5>(const OlderNodeCut&, const char*, int64_t, int64_t, RangeCodes&);
template bool older_node_range_avx2<6>(const OlderNodeCut&, const char*, int64_t, int64_t, RangeCodes&);
template bool older_node_range_avx2<7>(const OlderNodeCut&, const char*, int64_t, int64_t, RangeCodes&);
template void v3_node_range_avx2<4>(const NodeRows&, const char*, int64_t, int64_t, int64_t, bool, RangeCodes&);
template void v3_node_range_avx2<5>(const NodeRows&, const char*, int64_t, int64_t, int64_t, bool, RangeCodes&);
template void v3_node_range_avx2<6>(const NodeRows&, const char*, int64_t, int64_t, int64_t, bool, RangeCodes&);
template void v3_node_range_avx2<7>(const NodeRows&, const char*, int64_t, int64_t, int64_t, bool, RangeCodes&);
static_assert(kVectorSix8<false, 8> && !kVectorSix8<true, 8>);
template void element_range_avx2<QUAD8, false>(const char*, int64_t, int64_t, int64_t, int32_t*, int64_t, int32_t*,
                                               ElementTally&);
template void element_range_avx2<HEXA8, false>(const char*, int64_t, int64_t, int64_t, int32_t*, int64_t, int32_t*,
                                               ElementTally&);

}  // namespace n3s_mesh_detail

}  // namespace varnix

#endif
