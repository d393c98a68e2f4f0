// The bank buffer: many short int lists (the Pelko 4 polygons' node lists and the solids'
// face lists) in banks of one fixed size, each list addressed by one global index and
// never straddling two banks, so the buffer grows by whole banks without one large
// reallocation. While the geometry changes over time its banks stay from one read to the
// next; a reset keeps their blocks for the next data set's banks.
#pragma once

#include <cstdint>
#include <vector>

#include "server/core/alloc.h"

namespace varnix {

struct bankbuf_t {
  int bank_size = 0;
  int num_banks = 0;
  int64_t next_index = 0;
  // The bank that holds next_index, kept with it so that an append needs no division.
  int next_bank = 0;
  std::vector<Array1<int32_t>> banks;
};
extern bankbuf_t bankbuf;

// Sets the buffer up for a read: the banks of an earlier read are reused when they are at
// least `size` ints, else the buffer is made new with one bank of `size` ints. 0, or 1 when
// memory fails (error block printed, the buffer left empty).
int init_bankbuf(int size);
// Bank and offset of a global index. 0; 1 past the last bank ("Error in bankbuf
// retrieval\n").
int bankbuf_locate(int64_t index, int* bank, int* offset);
// The general case of bankbuf_append: a list that reaches the end of its bank, or a buffer
// out of step.
int64_t bankbuf_append_general(int n, int* bank, int* offset);
// Room for n ints: their global index, with *bank and *offset where to write them; -1
// when a bank cannot be made or n does not fit a bank. The list that lies inside the
// current bank is taken inline: a large file appends millions of lists.
inline int64_t bankbuf_append(int n, int* bank, int* offset) {
  bankbuf_t& b = bankbuf;
  const int k = b.next_bank;
  const int64_t o = b.next_index - static_cast<int64_t>(k) * b.bank_size;
  if (n >= 0 && k >= 0 && k < static_cast<int>(b.banks.size()) && o >= 0 && o + n < b.bank_size) {
    const int64_t at = b.next_index;
    b.next_index += n;
    *bank = k;
    *offset = static_cast<int>(o);
    return at;
  }
  return bankbuf_append_general(n, bank, offset);
}
// Adds one bank. 0, or 1 when memory fails.
int increase_bankbuf();
// Frees the banks, unless the geometry changes over time.
void free_bankbuf();
// bankbuf_at through bankbuf_locate, which reports an index past the last bank.
int32_t* bankbuf_at_located(int64_t index);
// The ints of a list, from its global index; nullptr past the last bank. Indices of up to
// 2^32 are found inline, dividing in 32 bits.
inline int32_t* bankbuf_at(int64_t index) {
  bankbuf_t& b = bankbuf;
  if (b.bank_size > 0 && index >= 0 && index <= UINT32_MAX) {
    const uint32_t k = static_cast<uint32_t>(index) / static_cast<uint32_t>(b.bank_size);
    if (k < b.banks.size()) return b.banks[k].data() + (index - static_cast<int64_t>(k) * b.bank_size);
  }
  return bankbuf_at_located(index);
}

// Empties the buffer; the larger of its banks and those kept before stay for the next
// read, up to PELKO4_KEEP_MAX_BYTES.
void bankbuf_reset();

}  // namespace varnix
