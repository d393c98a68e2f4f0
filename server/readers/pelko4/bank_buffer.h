// The bank buffer: many short int lists (the Pelko 4 polygons' node lists and the solids'
// face lists) in banks of one fixed size, each list addressed by one global index and
// never straddling two banks, so the buffer grows by whole banks without one large
// reallocation. While the geometry changes over time its banks stay from one read to the
// next.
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
// Room for n ints: their global index, with *bank and *offset where to write them; -1
// when a bank cannot be made or n does not fit a bank.
int64_t bankbuf_append(int n, int* bank, int* offset);
// Adds one bank. 0, or 1 when memory fails.
int increase_bankbuf();
// Frees the banks, unless the geometry changes over time.
void free_bankbuf();
// The ints of a list, from its global index; nullptr past the last bank.
int32_t* bankbuf_at(int64_t index);

void bankbuf_reset();

}  // namespace varnix
