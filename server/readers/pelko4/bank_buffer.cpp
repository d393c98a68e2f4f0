#include "server/readers/pelko4/bank_buffer.h"

#include <cstddef>
#include <cstdio>

#include "server/core/error.h"
#include "server/readers/pelko4/scratch_cache.h"
#include "server/store/data_set.h"

namespace varnix {

bankbuf_t bankbuf;

namespace {

void drop_banks() { std::vector<Array1<int32_t>>().swap(bankbuf.banks); }

// The banks a reset let go: a new data set's read takes them back instead of mapping fresh
// pages for every bank.
std::vector<Array1<int32_t>> kept_banks;

// A kept bank of at least size ints, cut to size, into `into` (empty); false when none
// holds size.
bool take_kept_bank(Array1<int32_t>& into, int size) {
  for (size_t i = kept_banks.size(); i-- > 0;) {
    if (kept_banks[i].size() < static_cast<size_t>(size)) continue;
    into.swap(kept_banks[i]);
    kept_banks.erase(kept_banks.begin() + static_cast<std::ptrdiff_t>(i));
    into.resize(static_cast<size_t>(size));
    return true;
  }
  return false;
}

size_t ints_in(const std::vector<Array1<int32_t>>& banks) {
  size_t n = 0;
  for (const Array1<int32_t>& a : banks) n += a.size();
  return n;
}

}  // namespace

int init_bankbuf(int size) {
  bankbuf_t& b = bankbuf;
  const bool exists = !b.banks.empty() && b.bank_size != 0;
  if ((exists && b.bank_size >= size) || size <= 0) {
    b.next_index = 0;
    b.next_bank = 0;
    return 0;
  }
  if (exists) drop_banks();
  b.num_banks = 0;
  b.bank_size = size;
  b.next_index = 0;
  b.next_bank = 0;
  try {
    b.banks.emplace_back();
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("init_bankbuf - 1", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return 1;
  }
  if (!take_kept_bank(b.banks[0], size) && D1CALLOC(b.banks[0], static_cast<size_t>(size), "init_bankbuf - 2") < 0) {
    drop_banks();
    return 1;
  }
  b.num_banks = 1;
  return 0;
}

int bankbuf_locate(int64_t index, int* bank, int* offset) {
  const bankbuf_t& b = bankbuf;
  // Indices of up to 2^32 divide in 32 bits, several times faster than in 64 on the
  // millions of lists a large file gives.
  int64_t k = -1;
  if (b.bank_size > 0 && index >= 0)
    k = index <= UINT32_MAX ? static_cast<uint32_t>(index) / static_cast<uint32_t>(b.bank_size) : index / b.bank_size;
  if (k < 0 || k >= static_cast<int64_t>(b.banks.size())) {
    std::fputs("Error in bankbuf retrieval\n", stdout);
    return 1;
  }
  *bank = static_cast<int>(k);
  *offset = static_cast<int>(index - k * b.bank_size);
  return 0;
}

int increase_bankbuf() {
  bankbuf_t& b = bankbuf;
  try {
    b.banks.emplace_back();
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("increase_bankbuf - 1", ERR_MEMORY, "D1REALLOC memory reallocation failed.");
    return 1;
  }
  if (!take_kept_bank(b.banks.back(), b.bank_size) &&
      D1CALLOC(b.banks.back(), static_cast<size_t>(b.bank_size), "init_bankbuf - 2") < 0) {
    b.banks.pop_back();
    return 1;
  }
  b.num_banks = static_cast<int>(b.banks.size());
  return 0;
}

int64_t bankbuf_append_general(int n, int* bank, int* offset) {
  bankbuf_t& b = bankbuf;
  if (n < 0 || n > b.bank_size) return -1;
  const int k = b.next_bank;
  const int64_t o64 = b.next_index - static_cast<int64_t>(k) * b.bank_size;
  if (k < 0 || k >= static_cast<int>(b.banks.size()) || o64 < 0 || o64 >= b.bank_size) {
    std::fputs("Error in bankbuf retrieval\n", stdout);
    return -1;
  }
  const int o = static_cast<int>(o64);
  // The bank after this one, made when the list reaches the end of this one.
  auto ensure_next = [&] { return b.num_banks - 1 >= k + 1 || increase_bankbuf() == 0; };
  if (o + n <= b.bank_size) {
    if (o + n == b.bank_size && !ensure_next()) return -1;
    const int64_t at = b.next_index;
    b.next_index += n;
    if (o + n == b.bank_size) b.next_bank = k + 1;
    *bank = k;
    *offset = o;
    return at;
  }
  if (!ensure_next()) return -1;
  const int64_t at = static_cast<int64_t>(k + 1) * b.bank_size;
  b.next_index = at + n;
  b.next_bank = n == b.bank_size ? k + 2 : k + 1;
  *bank = k + 1;
  *offset = 0;
  return at;
}

int32_t* bankbuf_at_located(int64_t index) {
  int k = 0, o = 0;
  if (bankbuf_locate(index, &k, &o) != 0) return nullptr;
  return bankbuf.banks[static_cast<size_t>(k)].data() + o;
}

void free_bankbuf() {
  if (Geom_change != NO_CHANGE) return;
  drop_banks();
}

void bankbuf_reset() {
  // The larger set of banks is kept, the other freed.
  if (ints_in(bankbuf.banks) > ints_in(kept_banks)) kept_banks.swap(bankbuf.banks);
  bankbuf = bankbuf_t{};
  if (ints_in(kept_banks) * sizeof(int32_t) > PELKO4_KEEP_MAX_BYTES) std::vector<Array1<int32_t>>().swap(kept_banks);
}

}  // namespace varnix
