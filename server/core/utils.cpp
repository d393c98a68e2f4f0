/*
 * Holds the process-wide helpers: a stack of integer pairs, the machine epsilons, file-name and
 * text-field routines, a random step and an elapsed-time clock. The stack, the epsilons and the
 * last clock reading are globals without a lock, while the text routines work on the caller's
 * buffers. The stack needs st_init before the first push, and the epsilons stay 0 until
 * compute_machine_epsilons has run. utils_reset puts the shared state back, leaving the stack
 * freed rather than ready for use.
 */
#include "server/core/utils.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/platform.h"

namespace varnix {

// ---- Machine epsilons -------------------------------------------------------------------

float machine_epsilon = 0.0f;
double machine_epsilon_squared = 0.0;
double machine_epsilon_double = 0.0;

void compute_machine_epsilons() {
  // Both loops compare in double precision, so both come out as 2^-52.
  double e = 1.0;
  while (1.0 + e > 1.0) e *= 0.5;
  // The loop ends at the first e that no longer changes the sum: 1 + 2^-53 is a tie that rounds to
  // 1. Doubling steps back to 2^-52, the last value that still counted; as a power of two it also
  // fits a float exactly.
  e *= 2.0;
  machine_epsilon = static_cast<float>(e);
  // The product is 2^-104, far below float precision near 1 but well inside the range of a double.
  machine_epsilon_squared = static_cast<double>(machine_epsilon) * static_cast<double>(machine_epsilon);
  double d = 1.0;
  while (1.0 + d > 1.0) d *= 0.5;
  machine_epsilon_double = d * 2.0;
}

// ---- Pair stack -------------------------------------------------------------------------

namespace {

// The chunks are owned here; prev / next only link them. st_free drops them all.
std::vector<std::unique_ptr<st_chunk>> chunk_pool;
st_chunk* first_chunk = nullptr;
// The chunk that holds the top pair. It is empty only when the whole stack is, because st_pop
// steps back as soon as it empties a later chunk.
st_chunk* current_chunk = nullptr;

st_chunk* new_chunk(st_chunk* prev) {
  try {
    if (alloc_injected_failure()) throw std::bad_alloc();
    // With the room reserved first, push_back cannot throw once the chunk exists. Growing the
    // vector moves only the owning pointers, so the prev and next links stay valid.
    chunk_pool.reserve(chunk_pool.size() + 1);
    auto c = std::make_unique<st_chunk>();
    c->top = -1;
    c->prev = prev;
    c->next = nullptr;
    st_chunk* raw = c.get();
    chunk_pool.push_back(std::move(c));
    return raw;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

int st_init() {
  // Drops an earlier stack, so a repeated st_init starts empty instead of adding to the old pairs.
  st_free();
  st_chunk* c = new_chunk(nullptr);
  if (c == nullptr) {
    std::fprintf(stderr, "st_init():  Allocation of stack failed\n");
    return -1;
  }
  first_chunk = current_chunk = c;
  return 1;
}

int st_expand() {
  if (current_chunk == nullptr) return -1;
  // A chunk left over from earlier pops is used again before a new one is allocated.
  st_chunk* up = current_chunk->next;
  if (up == nullptr) {
    up = new_chunk(current_chunk);
    if (up == nullptr) {
      std::fprintf(stderr, "st_expand:  Allocation of stack failed\n");
      return -1;
    }
    current_chunk->next = up;
  }
  up->top = -1;
  current_chunk = up;
  return 1;
}

int st_push(int item, int value) {
  if (current_chunk == nullptr) return -1;  // no stack: st_init was not called
  // Expansion waits until a push needs it: the 9th pair finds top at 7 and lands at index 0 of the
  // second chunk. If the allocation fails, the stack is unchanged.
  if (current_chunk->top >= ST_CHUNK_PAIRS - 1 && st_expand() < 0) return -1;
  st_chunk* c = current_chunk;
  ++c->top;
  c->items[c->top] = item;
  c->values[c->top] = value;
  return 1;
}

int st_pop(int* item, int* value) {
  st_chunk* c = current_chunk;
  if (c == nullptr || c->top < 0) return 0;
  if (item) *item = c->items[c->top];
  if (value) *value = c->values[c->top];
  --c->top;
  // Popping that 9th pair makes the first chunk current again with top 7. The emptied chunk stays
  // linked with top -1, ready for st_expand. The first chunk has no prev, so it stays current when
  // empty.
  if (c->top < 0 && c->prev != nullptr) {
    current_chunk = c->prev;
    current_chunk->top = ST_CHUNK_PAIRS - 1;
  }
  return 1;
}

void st_free() {
  chunk_pool.clear();
  first_chunk = current_chunk = nullptr;
}

void st_dump() {
  int number = 1;
  // Follows next from the first chunk, so emptied chunks above the current one are visited too and
  // print just their separator.
  for (st_chunk* c = first_chunk; c != nullptr; c = c->next, ++number) {
    for (int i = 0; i <= c->top; ++i) std::printf("%4d %4d %4d %4d\n", number, i, c->values[i], c->items[i]);
    std::printf("=======\n");
  }
}

int st_chunk_count() {
  int n = 0;
  for (st_chunk* c = first_chunk; c != nullptr; c = c->next) ++n;
  return n;
}

int st_current_chunk() {
  // Counts back through prev, which leaves out the spare chunks that st_chunk_count includes.
  int n = 0;
  for (st_chunk* c = current_chunk; c != nullptr; c = c->prev) ++n;
  return n;
}

int st_current_top() { return current_chunk ? current_chunk->top : -1; }

// ---- Random source --------------------------------------------------------------------

// A 32-bit linear congruential step (Numerical Recipes' constants: full period 2^32 for
// any start state, 0 included), then the top 24 bits scaled into [0, 1). The low bits
// of such a generator are poor, so only the high ones are used.
float random_unit(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  // A 24-bit integer converts to float exactly, so the largest result is 16777215 / 16777216 and
  // rounding never yields 1.
  return static_cast<float>(*state >> 8) * (1.0f / 16777216.0f);
}

// ---- Home folder and file names ---------------------------------------------------------

int get_home_dir(char* out, int capacity) {
  if (out == nullptr || capacity <= 0) return -1;
  out[0] = '\0';
  const char* home = plat_getenv("HOME");
  if (home == nullptr || std::strcmp(home, "/") == 0) return 0;
  size_t n = std::strlen(home);
  // n leaves out the terminator, so n equal to capacity is already too long.
  if (n >= static_cast<size_t>(capacity)) return -1;
  std::memcpy(out, home, n + 1);
  return static_cast<int>(n);
}

int expand_file_name(const char* source, int length, char* out, int capacity) {
  if (source == nullptr || length <= 0) return -1;
  if (length >= FILE_NAME_BUFFER) return -2;
  char work[FILE_NAME_BUFFER];
  std::memcpy(work, source, static_cast<size_t>(length));
  work[length] = '\0';
  size_t n = std::strlen(work);  // the name ends at an embedded NUL, as C text does
  if (n == 0) return -1;
  if (work[0] == '~') {
    char home[FILE_NAME_BUFFER];
    if (get_home_dir(home, sizeof home) < 0) return -2;
    size_t h = std::strlen(home);
    size_t rest = n - 1;
    if (h + rest >= sizeof work) return -2;
    // The tail, terminator included, must move before the home folder is copied in, or the copy
    // would overwrite it. With HOME "/home/u", "~/x" has h = 7 and rest = 2: "/x" moves to offset
    // 7 and n becomes 9. The two ranges overlap, hence memmove.
    std::memmove(work + h, work + 1, rest + 1);
    std::memcpy(work, home, h);
    n = h + rest;
  }
  if (out == nullptr || static_cast<int64_t>(n) >= capacity) return -2;
  std::memcpy(out, work, n + 1);
  return static_cast<int>(n);
}

// ---- Name trims -------------------------------------------------------------------------

int cut_at_chars(char* string, const char* set) {
  size_t n = std::strcspn(string, set);
  size_t len = std::strlen(string);
  // Clears the whole tail, not just one byte; when no character of set occurs, n equals len and
  // nothing is written.
  std::memset(string + n, 0, len - n);
  return static_cast<int>(n);
}

int trim_char(const char* src, char* dst, char ch, int cap) {
  if (cap <= 0) return 0;
  size_t len = std::strlen(src);
  size_t first = 0;
  while (first < len && src[first] == ch) ++first;
  size_t end = len;
  while (end > first && src[end - 1] == ch) --end;
  size_t n = end - first;
  if (n > static_cast<size_t>(cap) - 1) n = static_cast<size_t>(cap) - 1;
  // memmove lets dst be src itself, for trimming in place. A string made up of ch alone gives n =
  // 0 and an empty result.
  std::memmove(dst, src + first, n);
  dst[n] = '\0';
  return static_cast<int>(n);
}

int trim_space(const char* src, char* dst) {
  size_t len = std::strlen(src);
  size_t first = 0;
  while (first < len && std::isspace(static_cast<unsigned char>(src[first]))) ++first;
  size_t end = len;
  while (end > first && std::isspace(static_cast<unsigned char>(src[end - 1]))) --end;
  size_t n = end - first;
  std::memmove(dst, src + first, n);
  dst[n] = '\0';
  return static_cast<int>(n);
}

int sanitize_name(char* string) {
  int changed = 0;
  for (char* p = string; *p; ++p) {
    // strchr would also match the terminator of the set, but the loop ends before *p can be 0.
    if (std::strchr(" !#$()*+-/@[]^", *p) != nullptr) {
      *p = '_';
      changed = 1;
    }
  }
  return changed;
}

// ---- Text into fixed fields -------------------------------------------------------------

void put_fixed_field(char* field, size_t size, const char* text) {
  // strnlen reads at most size bytes, so text needs no terminator when it fills the field.
  const size_t n = text != nullptr ? strnlen(text, size) : 0;
  if (n > 0) std::memcpy(field, text, n);
  std::memset(field + n, 0, size - n);
}

size_t copy_text(char* out, size_t cap, const char* text) {
  if (cap == 0) return 0;
  // Fills all but the last byte, which is kept for the terminator; cap 0 has returned above, so
  // cap - 1 cannot wrap.
  put_fixed_field(out, cap - 1, text);
  out[cap - 1] = '\0';
  return strnlen(out, cap - 1);
}

// ---- Elapsed time -----------------------------------------------------------------------

namespace {
// The clock starts with the process (this reading is taken at load time), so the first
// call reports the seconds since start.
const int64_t clock_origin = plat_clock_ms();
// Milliseconds from clock_origin to the last elapsed_seconds call; 0 stands for process start.
int previous_reading = 0;
}  // namespace

float elapsed_seconds() {
  int now = static_cast<int>(plat_clock_ms() - clock_origin);
  float seconds = static_cast<float>(now - previous_reading) / 1000.0f;
  previous_reading = now;
  return seconds;
}

// Reads the clock through elapsed_seconds, so printing also starts the next interval.
void print_elapsed(const char* prefix, const char* suffix) {
  std::printf("%s(%g sec)%s", prefix ? prefix : "", static_cast<double>(elapsed_seconds()), suffix ? suffix : "");
}

// ---- Window messages --------------------------------------------------------------------

void dispatch_window_messages() {}

void utils_reset() {
  // Pushes fail after this until st_init is called again.
  st_free();
  compute_machine_epsilons();
  previous_reading = 0;
}

}  // namespace varnix
