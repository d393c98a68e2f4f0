// The mesh cuts' loops for the field forms that have a vector form, compiled for AVX2
// function by function: one loop for each form kVectorReals and kVectorElement take, and
// one for version 3's second node section.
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
  template <int W, int D, bool Three>
  [[gnu::target("avx2")]] static bool reals_pair(const char* f0, const char* f1, float* x, float* y, float* z) {
    return n3s_point_reals_pair_avx2<W, D, Three>(f0, f1, x, y, z);
  }
  [[gnu::target("avx2")]] static bool second(const char* rec, int32_t* number, int32_t* colour, int32_t* partner) {
    return n3s_plain_second_record(rec, number, colour, partner);
  }
  [[gnu::target("avx2")]] static bool older_numbers(const char* rec, int32_t* number, int32_t* colour,
                                                    int32_t* partner) {
    return n3s_plain_older_numbers(rec, number, colour, partner);
  }
  // Version 3's tria3: the colour and the three nodes in one vector, the nodes' range
  // checked there. The older edition's eight nodes likewise, and a hexa8's pairs that the
  // degenerate test compares: a row with any pair the same is left to it.
  template <int Type, bool V3>
  [[gnu::target("avx2")]] static ElementCut element(const char* rec, int32_t* t, int32_t* row, int32_t* colour) {
    if constexpr (V3) {
      static_assert(Type == TRIA3);
      __m128i v;
      if (!n3s_plain_colour_seven3_vector(rec + 8, &v)) return ElementCut::none;
      *colour = _mm_cvtsi128_si32(v);
      const __m128i out =
          _mm_or_si128(_mm_cmpgt_epi32(_mm_set1_epi32(1), v), _mm_cmpgt_epi32(v, _mm_set1_epi32(n3s_nnode)));
      // Lane 0, the colour, is checked apart.
      if ((_mm_movemask_ps(_mm_castsi128_ps(out)) & 0xE) != 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t), v);
        return ElementCut::cut;
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_srli_si128(v, 4));
      row[2] = _mm_extract_epi32(v, 3);
      return ElementCut::stored;
    } else {
      __m256i v;
      if (!n3s_plain_six8_vector<older_take<Type>()>(rec + 11, &v)) return ElementCut::none;
      __m256i odd = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(1), v),
                                    _mm256_cmpgt_epi32(v, _mm256_set1_epi32(n3s_nnode)));
      if constexpr (Type == HEXA8) {
        // Slots 1-2, 3-4, 5-6, 7-8, then 1-4, 2-3, 5-8, 6-7.
        const __m256i side = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(1, 0, 3, 2, 5, 4, 7, 6));
        const __m256i across = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(3, 2, 1, 0, 7, 6, 5, 4));
        odd = _mm256_or_si256(odd, _mm256_or_si256(_mm256_cmpeq_epi32(v, side), _mm256_cmpeq_epi32(v, across)));
      }
      if (!_mm256_testz_si256(odd, odd)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + 1), v);
        return ElementCut::cut;
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), v);
      return ElementCut::stored;
    }
  }
};

}  // namespace

// The loops take every call of theirs inline: g++ keeps a record's larger vector cuts out
// of line otherwise (they are no smaller for being called from one loop), and the call,
// with its results through memory, costs about as much as the cut.
template <int D>
[[gnu::target("avx2"), gnu::flatten]] bool older_node_range_avx2(const OlderNodeCut& c, const char* base, int64_t a,
                                                                 int64_t b, RangeCodes& rc) {
  return older_node_range<Avx2Fields, D>(c, base, a, b, rc);
}

template <int D>
[[gnu::target("avx2"), gnu::flatten]] void v3_node_range_avx2(const NodeRows& to, const char* base, int64_t stride,
                                                              int64_t a, int64_t b, bool with_z, RangeCodes& rc) {
  v3_node_range<Avx2Fields, D>(to, base, stride, a, b, with_z, rc);
}

[[gnu::target("avx2")]] bool second_range_avx2(const char* base, int64_t stride, int64_t a, int64_t b, int32_t* colours,
                                               int32_t* partners) {
  return second_range<Avx2Fields>(base, stride, a, b, colours, partners);
}

template <int Type, bool V3>
[[gnu::target("avx2"), gnu::flatten]] void element_range_avx2(const char* base, int64_t stride, int64_t a, int64_t b,
                                                              int32_t* rows, int64_t cols, int32_t* colours,
                                                              ElementTally& t, uint8_t* used) {
  element_range<Avx2Fields, Type, V3>(base, stride, a, b, rows, cols, colours, t, used);
}

// The older edition's ten-character reals take every count of decimals but 0, version 3's
// thirteen-character ones 4 to 7; the elements are the older edition's quad8 and hexa8
// (eight six-character node numbers) and version 3's tria3.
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
static_assert(kVectorElement<HEXA8, false> && kVectorElement<TRIA3, true> && !kVectorElement<HEXA8, true>);
template void element_range_avx2<TRIA3, true>(const char*, int64_t, int64_t, int64_t, int32_t*, int64_t, int32_t*,
                                              ElementTally&, uint8_t*);
template void element_range_avx2<QUAD8, false>(const char*, int64_t, int64_t, int64_t, int32_t*, int64_t, int32_t*,
                                               ElementTally&, uint8_t*);
template void element_range_avx2<HEXA8, false>(const char*, int64_t, int64_t, int64_t, int32_t*, int64_t, int32_t*,
                                               ElementTally&, uint8_t*);

}  // namespace n3s_mesh_detail

}  // namespace varnix

#endif
