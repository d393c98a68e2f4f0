// The allocation helpers every module sizes its arrays with, over the server's
// grow-only containers. A failure never ends the program: it prints the error block
// with the helper's message, sets error number 1, leaves the array empty and returns -1.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <source_location>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "server/core/error.h"
#include "server/core/platform_memory.h"

namespace varnix {

// Fault injection for tests: alloc_fail_after(n) makes the n-th allocation request from
// now on fail as if memory were exhausted (0 switches it off).
void alloc_fail_after(long n);
// Counts one allocation request; true when this one is to fail.
bool alloc_injected_failure();
// Allocation requests made so far (every helper call counts); tests use it to show that a
// rebuild of the same size allocates nothing.
long alloc_request_count();

// Blocks of at least this size are mapped from the system with their pages taken at
// once (plat_map_zeroed): a build fills arrays of millions of entries at once, and taking
// their pages one fault at a time costs more than the filling itself. Smaller blocks stay
// with the heap, which keeps freed ones for reuse.
inline constexpr size_t LARGE_BLOCK_BYTES = size_t{2} << 20;
// Builds for memory checkers (the sanitizer build, or VARNIX_HEAP_ARRAYS) take large
// blocks from the heap as well, so that an overrun of a large array is caught like any
// other.
#ifdef VARNIX_HEAP_ARRAYS
inline constexpr bool MAP_LARGE_BLOCKS = false;
#else
inline constexpr bool MAP_LARGE_BLOCKS = true;
#endif

// Stands for a cell of a block that is zero already: a cell constructed from it is left
// as it is, so that growing an array into a fresh block writes nothing.
struct FreshZero {
  template <class T>
  operator T() const {
    return T{};
  }
};

// The cells [at, ...) of a fresh block, as the range that an insert walks.
struct FreshCells {
  using iterator_category = std::random_access_iterator_tag;
  using value_type = FreshZero;
  using difference_type = std::ptrdiff_t;
  using pointer = const FreshZero*;
  using reference = FreshZero;
  difference_type at = 0;

  FreshZero operator*() const { return {}; }
  FreshZero operator[](difference_type) const { return {}; }
  FreshCells& operator++() { return ++at, *this; }
  FreshCells operator++(int) { return FreshCells{at++}; }
  FreshCells& operator--() { return --at, *this; }
  FreshCells operator--(int) { return FreshCells{at--}; }
  FreshCells& operator+=(difference_type d) { return at += d, *this; }
  FreshCells& operator-=(difference_type d) { return at -= d, *this; }
  friend FreshCells operator+(FreshCells c, difference_type d) { return c += d; }
  friend FreshCells operator+(difference_type d, FreshCells c) { return c += d; }
  friend FreshCells operator-(FreshCells c, difference_type d) { return c -= d; }
  friend difference_type operator-(FreshCells a, FreshCells b) { return a.at - b.at; }
  friend auto operator<=>(FreshCells a, FreshCells b) = default;
};

// The allocator of the server's arrays: small blocks from the heap, large ones mapped.
template <class T>
struct ArrayAllocator {
  using value_type = T;
  ArrayAllocator() = default;
  template <class U>
  ArrayAllocator(const ArrayAllocator<U>&) noexcept {}
  static bool large(size_t n) { return n * sizeof(T) >= LARGE_BLOCK_BYTES; }
  static bool mapped(size_t n) { return MAP_LARGE_BLOCKS && large(n); }
  // Whether a block of n cells comes from allocate with every byte zero: a large block
  // is fresh pages, mapped, or taken zeroed from the heap in the checkers' builds.
  static bool arrives_zero(size_t n) { return large(n); }
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (!large(n)) return std::allocator<T>().allocate(n);
    void* p = MAP_LARGE_BLOCKS ? plat_map_zeroed(n * sizeof(T)) : std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (!large(n)) std::allocator<T>().deallocate(p, n);
    else if (MAP_LARGE_BLOCKS) plat_unmap(p, n * sizeof(T));
    else std::free(p);
  }
  // A cell of a block known to be zero: its bytes are already those of U{}.
  template <class U>
  void construct(U* p, FreshZero) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  friend bool operator==(const ArrayAllocator&, const ArrayAllocator&) noexcept { return true; }
};

// The cells whose zero bytes are their value-initialised value (numbers, pointers and
// plain records of them), so that a fresh block needs no second zeroing.
template <class T>
inline constexpr bool ZERO_BYTES_ARE_EMPTY = std::is_trivial_v<T> && !std::is_same_v<T, bool>;

// Resizes a to n cells, the new ones zero, reserving room for `room` cells (at least n)
// when it must grow its block. New cells that land in a freshly allocated block that
// arrives zero are not written again: only reused memory (a shrink then a grow, a
// heap block) is zeroed.
template <class T>
void resize_zeroed(std::vector<T, ArrayAllocator<T>>& a, size_t n, size_t room) {
  if constexpr (ZERO_BYTES_ARE_EMPTY<T>) {
    if (n > a.capacity()) {
      a.reserve(room > n ? room : n);
      if (ArrayAllocator<T>::arrives_zero(a.capacity())) {
        a.insert(a.end(), FreshCells{0}, FreshCells{static_cast<std::ptrdiff_t>(n - a.size())});
        return;
      }
    }
  }
  a.resize(n);
}

// Resizes a to n cells, leaving the new ones as the block holds them, for an array whose
// every new cell the caller writes before one is read: a heap block is then not zeroed
// only to be written over (a fresh large block arrives zero all the same). A new block
// has exactly n cells. Cells that zero bytes do not make empty are value-initialised.
template <class T>
void resize_for_overwrite(std::vector<T, ArrayAllocator<T>>& a, size_t n) {
  if constexpr (ZERO_BYTES_ARE_EMPTY<T>) {
    if (n > a.size()) {
      if (n > a.capacity()) a.reserve(n);
      a.insert(a.end(), FreshCells{0}, FreshCells{static_cast<std::ptrdiff_t>(n - a.size())});
      return;
    }
  }
  a.resize(n);
}

// A 1-D grow-only array: its size() is the capacity handed out. A resize zeroes the new
// cells, as the vector's does, with the same growth of its block.
template <class T>
class Array1 : public std::vector<T, ArrayAllocator<T>> {
  using Base = std::vector<T, ArrayAllocator<T>>;

 public:
  using Base::Base;
  Array1() = default;
  explicit Array1(size_t n) { resize(n); }
  Array1(const Base& b) : Base(b) {}
  Array1(Base&& b) noexcept : Base(std::move(b)) {}
  using Base::resize;
  void resize(size_t n) {
    const size_t doubled = this->size() < this->max_size() / 2 ? 2 * this->size() : this->max_size();
    resize_zeroed<T>(*this, n, doubled);
  }
};

// A 2-D array whose rows are allocated separately (D2CALLOC / D2REALLOC).
template <class T>
using Array2 = std::vector<Array1<T>>;

// A 2-D array held as one block of rows x cols cells (D2FASTCALLOC / D2FASTREALLOC).
// Row r starts at cell r * cols: its address is computed, so the array keeps no table
// of row pointers (8 bytes a row, and a pass to fill them, on arrays of millions of rows).
template <class T>
struct FastArray2 {
  Array1<T> block;
  int rows = 0;
  int cols = 0;

  T* operator[](int r) { return block.data() + static_cast<size_t>(r) * static_cast<size_t>(cols); }
  const T* operator[](int r) const { return block.data() + static_cast<size_t>(r) * static_cast<size_t>(cols); }
  bool empty() const { return block.empty(); }
  void clear() {
    Array1<T>().swap(block);
    rows = cols = 0;
  }
};

// The cells of a block of three columns as rows of three, the form the packed wire
// sends take.
inline const float (*rows_of_three(const FastArray2<float>& a))[3] {
  return reinterpret_cast<const float(*)[3]>(a.block.data());
}

namespace detail {
void alloc_failed(const std::source_location& loc, const char* name, const char* message);

template <class V>
void drop(V& v) {
  V().swap(v);
}

// Runs one allocation step; a bad_alloc (real or injected) or a size past what the
// container can hold (length_error) drops the array, prints the block with the step's
// message and gives false.
template <class Array, class Step>
bool step(Array& a, Step&& s, const std::source_location& loc, const char* name, const char* message) {
  try {
    if (alloc_injected_failure()) throw std::bad_alloc();
    s();
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  a.clear();
  alloc_failed(loc, name, message);
  return false;
}
}  // namespace detail

// A fresh value-initialised record in r through the allocation hook; false, with r
// empty, when it cannot be had (the caller reports it).
template <class R>
bool new_record(std::unique_ptr<R>& r) {
  try {
    if (alloc_injected_failure()) throw std::bad_alloc();
    r = std::make_unique<R>();
    return true;
  } catch (const std::bad_alloc&) {
    r.reset();
    return false;
  }
}

namespace detail {
// A fresh 1-D array of n cells in a, zeroed or (whole) with its cells left unwritten.
template <class T, class A>
int fresh_1d(std::vector<T, A>& a, size_t n, bool whole, const char* name, const std::source_location& loc) {
  auto s = [&] {
    if constexpr (std::is_same_v<A, ArrayAllocator<T>>) {
      Array1<T> fresh;
      if (whole) resize_for_overwrite(fresh, n);
      else fresh.resize(n);
      a.swap(fresh);
    } else {
      std::vector<T, A>(n).swap(a);
    }
  };
  if (!step(a, s, loc, name, "D1CALLOC memory allocation failed.")) return drop(a), -1;
  return 1;
}
}  // namespace detail

// A zeroed 1-D array of n elements.
template <class T, class A>
int D1CALLOC(std::vector<T, A>& a, size_t n, const char* name = nullptr,
             std::source_location loc = std::source_location::current()) {
  return detail::fresh_1d(a, n, false, name, loc);
}

// As D1CALLOC, for an array whose every cell the caller writes before one is read: the
// cells are left as the block holds them (resize_for_overwrite).
template <class T, class A>
int D1ALLOC_WHOLE(std::vector<T, A>& a, size_t n, const char* name = nullptr,
                  std::source_location loc = std::source_location::current()) {
  return detail::fresh_1d(a, n, true, name, loc);
}

// Resizes a 1-D array to n elements, keeping the leading ones.
template <class T, class A>
int D1REALLOC(std::vector<T, A>& a, size_t n, const char* name = nullptr,
              std::source_location loc = std::source_location::current()) {
  // Exact growth, as a reallocation gives: a doubled capacity would be mapped and
  // prefaulted for nothing.
  auto grow = [&] {
    if constexpr (std::is_same_v<A, ArrayAllocator<T>>) {
      resize_zeroed<T>(a, n, n);
    } else {
      if (n > a.capacity()) a.reserve(n);
      a.resize(n);
    }
  };
  if (!detail::step(a, grow, loc, name, "D1REALLOC memory reallocation failed.")) return detail::drop(a), -1;
  return 1;
}

namespace detail {
// rows separately allocated rows of cols cells in a, zeroed or (whole) left unwritten.
template <class T>
int fresh_2d(Array2<T>& a, size_t rows, size_t cols, bool whole, const char* name, const std::source_location& loc) {
  if (!step(
          a, [&] { Array2<T>(rows).swap(a); }, loc, name, "D2CALLOC(cols) memory allocation failed."))
    return drop(a), -1;
  // The rows are new and empty, so a row's block is fresh: exact room, as an assign
  // gives, and no second zeroing of pages that arrive zero.
  for (auto& r : a)
    if (!step(
            a,
            [&] {
              if (whole) resize_for_overwrite(r, cols);
              else resize_zeroed<T>(r, cols, cols);
            },
            loc, name, "D2CALLOC(rows) memory allocation failed."))
      return drop(a), -1;
  return 1;
}
}  // namespace detail

// rows separately allocated, zeroed rows of cols elements.
template <class T>
int D2CALLOC(Array2<T>& a, size_t rows, size_t cols, const char* name = nullptr,
             std::source_location loc = std::source_location::current()) {
  return detail::fresh_2d(a, rows, cols, false, name, loc);
}

// As D2CALLOC, for rows whose every cell the caller writes before one is read: the cells
// are left as the blocks hold them (resize_for_overwrite).
template <class T>
int D2ALLOC_WHOLE(Array2<T>& a, size_t rows, size_t cols, const char* name = nullptr,
                  std::source_location loc = std::source_location::current()) {
  return detail::fresh_2d(a, rows, cols, true, name, loc);
}

// Rows beyond the new count are released; every row is resized (new cells zero).
template <class T>
int D2REALLOC(Array2<T>& a, size_t rows, size_t cols, const char* name = nullptr,
              std::source_location loc = std::source_location::current()) {
  if (!detail::step(
          a, [&] { a.resize(rows); }, loc, name, "D2REALLOC(cols) memory reallocation failed."))
    return detail::drop(a), -1;
  for (auto& r : a)
    if (!detail::step(
            a, [&] { r.resize(cols); }, loc, name, "D2REALLOC(rows) memory reallocation failed."))
      return detail::drop(a), -1;
  return 1;
}

// One zeroed block of rows x cols cells; with keep_old, the leading cells of the old
// block are copied flat in block order (D2FASTREALLOC).
template <class T>
int fast2_alloc(FastArray2<T>& a, int rows, int cols, bool keep_old, const char* name, const std::source_location& loc,
                const char* block_message) {
  FastArray2<T> fresh;
  auto fill = [&] { resize_zeroed<T>(fresh.block, static_cast<size_t>(rows) * static_cast<size_t>(cols), 0); };
  if (!detail::step(a, fill, loc, name, block_message)) return -1;
  fresh.rows = rows;
  fresh.cols = cols;
  if (keep_old) {
    size_t keep = a.block.size() < fresh.block.size() ? a.block.size() : fresh.block.size();
    for (size_t i = 0; i < keep; ++i) fresh.block[i] = a.block[i];
  }
  a = std::move(fresh);
  return 1;
}

template <class T>
int D2FASTCALLOC(FastArray2<T>& a, int rows, int cols, const char* name = nullptr,
                 std::source_location loc = std::source_location::current()) {
  return fast2_alloc(a, rows, cols, false, name, loc, "D2FASTCALLOC(row*col) memory allocation failed.");
}

template <class T>
int D2FASTREALLOC(FastArray2<T>& a, int rows, int cols, const char* name = nullptr,
                  std::source_location loc = std::source_location::current()) {
  char line[96];
  std::snprintf(line, sizeof line, "D2FASTREALLOC(row*col) memory reallocation failed.\n  row = %d col = %d", rows,
                cols);
  return fast2_alloc(a, rows, cols, true, name, loc, line);
}

}  // namespace varnix
