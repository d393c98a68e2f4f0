/*
 * Runs the separate resets one after another, so that the next read finds no counts, part maps or
 * rows written ahead left from an earlier one.
 */
#include "server/readers/pelko4/pelko4_reset.h"

#include "server/readers/pelko4/bank_buffer.h"
#include "server/readers/pelko4/part_nodes.h"
#include "server/readers/pelko4/pelko4_assembly.h"
#include "server/readers/pelko4/pelko4_records.h"
#include "server/readers/pelko4/pelko4_state.h"
#include "server/readers/pelko4/scratch_cache.h"

namespace varnix {

void pelko4_reset() {
  pelko4_state_reset();
  pelko4_cache_reset();
  bankbuf_reset();
  pelko4_ordered_reset();
  pelko4_rows_ahead_drop();
  pelko4_split_drop();
}

}  // namespace varnix
