// Loop forms that the default optimised build (-O2) vectorises, for the hot passes over
// large arrays: at -O2 the compiler vectorises only a loop whose trip count the vector
// width is known to divide, so a plain loop over n values stays scalar.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

namespace varnix {

// Runs f(i) for i in 0..n-1: in blocks of a fixed count (the loop the compiler
// vectorises), then one by one for the rest.
// Always inlined, so that it takes the target of its caller (an AVX2 clone's included).
template <class I, class F>
[[gnu::always_inline]] inline void for_blocks(I n, F&& f) {
  constexpr I kBlock = 16;
  I i = 0;
  for (; i + kBlock <= n; i += kBlock)
    for (I j = 0; j < kBlock; ++j) f(i + j);
  for (; i < n; ++i) f(i);
}

// The byte reversal of a 32-bit word as shift-and-mask steps over a mask the compiler
// cannot see through: it would otherwise fold them into the scalar byte-swap
// instruction, which the baseline x86-64 vector unit lacks, and leave the loop scalar.
// The constructor is defined out of line (loops.cpp): clang 16 emits no body for an
// inline one called only from functions with target clones. A type that held a WordSwap
// as a member would have an inline constructor again and the same fault, so the loops
// make a WordSwap itself, and to_be serves the ones that want big-endian words.
struct WordSwap {
  uint32_t m = 0x00ff00ffu;
  WordSwap();
  uint32_t operator()(uint32_t v) const {
    v = ((v << 8) & ~m) | ((v >> 8) & m);
    return (v << 16) | (v >> 16);
  }
  // The word in big-endian order: reversed on a little-endian machine, kept elsewhere.
  uint32_t to_be(uint32_t v) const {
    if constexpr (std::endian::native != std::endian::little) return v;
    return (*this)(v);
  }
};

// The byte reversal of a 32-bit word as the byte-swap builtin, which the compiler makes
// one byte shuffle of the vector where the vector unit has one (AVX2 here), and which
// stays scalar on the baseline's.
struct ByteSwap {
  uint32_t operator()(uint32_t v) const { return __builtin_bswap32(v); }
};

// body(swap) with the reversal that makes the best vector code of the clone running it:
// in a function with target clones "avx2" and "default", the AVX2 clone runs exactly
// where the processor has AVX2, and takes ByteSwap (a shuffle a vector instead of eight
// shifts and masks); the baseline's takes WordSwap. Both give the same words.
template <class Body>
[[gnu::always_inline]] inline decltype(auto) with_word_swap(Body&& body) {
  if (__builtin_cpu_supports("avx2")) return body(ByteSwap{});
  return body(WordSwap{});
}

// The words of a vector of four or eight 32-bit lanes reversed in place as Swap reverses
// one: by one byte shuffle for ByteSwap, by shifts and masks for WordSwap (which the
// baseline's vector unit does without a shuffle). Always inlined, so that it takes the
// target of its caller; by reference, as a wide vector passed by value would change the
// call's ABI between the clones.
template <class Swap, class Words>
[[gnu::always_inline]] inline void swap_lanes(Words& w) {
  static_assert(sizeof(Words) == 16 || sizeof(Words) == 32);
  if constexpr (std::is_same_v<Swap, ByteSwap>) {
    using Bytes = std::conditional_t<sizeof(Words) == 16, uint8_t __attribute__((vector_size(16))),
                                     uint8_t __attribute__((vector_size(32)))>;
    Bytes b;
    __builtin_memcpy(&b, &w, sizeof b);
    if constexpr (sizeof(Words) == 16)
      b = __builtin_shufflevector(b, b, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    else
      b = __builtin_shufflevector(b, b, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 19, 18, 17, 16, 23, 22,
                                  21, 20, 27, 26, 25, 24, 31, 30, 29, 28);
    __builtin_memcpy(&w, &b, sizeof w);
  } else {
    w = (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
  }
}

}  // namespace varnix
