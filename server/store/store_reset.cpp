/*
 * Puts the store back to its start state by calling the reset of one section after another. It
 * holds no state itself and reports no result, so a section with its own static data needs its
 * reset called from here, or old data stays after the reset.
 */
#include "server/store/store_reset.h"

#include "server/store/block_model.h"
#include "server/store/boundary_parts.h"
#include "server/store/data_set.h"
#include "server/store/group_boundaries.h"
#include "server/store/hash_storage.h"
#include "server/store/hash_tables.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/periodic_match.h"
#include "server/store/pvar.h"
#include "server/store/scratch_pool.h"
#include "server/store/side_matching.h"
#include "server/store/time_sets.h"
#include "server/store/trace_state.h"
#include "server/store/variables.h"

namespace varnix {

void store_reset() {
  data_set_reset();
  option_values_reset();
  scratch_pool_reset();
  part_table_reset();
  reset_bnd_list();
  block_tables_reset();
  pvar_reset();
  variables_reset();
  time_sets_reset();
  hash_storage_reset();
  hash_tables_reset();
  side_matching_reset();
  group_boundaries_reset();
  model_match_reset();
  trace_state_reset();
}

}  // namespace varnix
