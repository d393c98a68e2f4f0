#include "tests/support/reset.h"

#include "server/core/alloc.h"
#include "server/core/archive.h"
#include "server/core/hash_tables.h"
#include "server/store/hash_storage.h"
#include "server/store/scratch_pool.h"
#include "server/store/part_table.h"
#include "server/store/span_setup.h"
#include "server/core/connections.h"
#include "server/core/utils.h"
#include "server/core/error.h"
#include "server/core/startup.h"
#include "server/elements/elements_reset.h"
#include "server/native/case_file.h"
#include "server/results/dataset_info.h"

namespace varnix::test {

void reset_all_state() {
  alloc_fail_after(0);
  error_reset();
  scratch_pool_reset();
  store_reset();
  time_model_reset();
  hash_storage_reset();
  hash_tables_reset();
  archive_reset();
  connections_reset();
  utils_reset();
  reset_elements();
  server_core_reset();
  native_front_end_reset();
  dataset_info_reset();
}

}  // namespace varnix::test
