// The allocation helpers every module sizes its arrays with, over the server's
// grow-only containers. A failure never ends the program: it prints the error block
// with the helper's message, sets error number 1, leaves the array empty and returns -1.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <source_location>
#include <stdexcept>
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

// The allocator of the server's arrays: small blocks from the heap, large ones mapped.
template <class T>
struct ArrayAllocator {
  using value_type = T;
  ArrayAllocator() = default;
  template <class U>
  ArrayAllocator(const ArrayAllocator<U>&) noexcept {}
  static bool mapped(size_t n) { return MAP_LARGE_BLOCKS && n * sizeof(T) >= LARGE_BLOCK_BYTES; }
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (!mapped(n)) return std::allocator<T>().allocate(n);
    void* p = plat_map_zeroed(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (!mapped(n)) std::allocator<T>().deallocate(p, n);
    else plat_unmap(p, n * sizeof(T));
  }
  friend bool operator==(const ArrayAllocator&, const ArrayAllocator&) noexcept { return true; }
};

// A 1-D grow-only array: its size() is the capacity handed out.
template <class T>
using Array1 = std::vector<T, ArrayAllocator<T>>;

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

// A zeroed 1-D array of n elements.
template <class T, class A>
int D1CALLOC(std::vector<T, A>& a, size_t n, const char* name = nullptr,
             std::source_location loc = std::source_location::current()) {
  auto s = [&] { std::vector<T, A>(n).swap(a); };
  if (!detail::step(a, s, loc, name, "D1CALLOC memory allocation failed.")) return detail::drop(a), -1;
  return 1;
}

// Resizes a 1-D array to n elements, keeping the leading ones.
template <class T, class A>
int D1REALLOC(std::vector<T, A>& a, size_t n, const char* name = nullptr,
              std::source_location loc = std::source_location::current()) {
  // Exact growth, as a reallocation gives: a doubled capacity would be mapped and
  // prefaulted for nothing.
  auto grow = [&] {
    if (n > a.capacity()) a.reserve(n);
    a.resize(n);
  };
  if (!detail::step(a, grow, loc, name, "D1REALLOC memory reallocation failed.")) return detail::drop(a), -1;
  return 1;
}

// rows separately allocated, zeroed rows of cols elements.
template <class T>
int D2CALLOC(Array2<T>& a, size_t rows, size_t cols, const char* name = nullptr,
             std::source_location loc = std::source_location::current()) {
  if (!detail::step(
          a, [&] { Array2<T>(rows).swap(a); }, loc, name, "D2CALLOC(cols) memory allocation failed."))
    return detail::drop(a), -1;
  for (auto& r : a)
    if (!detail::step(
            a, [&] { r.assign(cols, T{}); }, loc, name, "D2CALLOC(rows) memory allocation failed."))
      return detail::drop(a), -1;
  return 1;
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
  auto fill = [&] { fresh.block.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), T{}); };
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
