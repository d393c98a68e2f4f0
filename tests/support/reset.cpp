#include "tests/support/reset.h"

#include "server/calculator/equations.h"
#include "server/calculator/unbuilt.h"
#include "server/core/alloc.h"
#include "server/core/archive.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/hash_tables.h"
#include "server/core/startup.h"
#include "server/core/utils.h"
#include "server/derived/created_parts.h"
#include "server/derived/feature_angles.h"
#include "server/elements/elements_reset.h"
#include "server/native/case_file.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/geometry_read.h"
#include "server/native/tesselator.h"
#include "server/results/computed_order.h"
#include "server/results/dataset_info.h"
#include "server/results/point_location.h"
#include "server/store/boundary_parts.h"
#include "server/store/data_set.h"
#include "server/store/group_boundaries.h"
#include "server/store/hash_storage.h"
#include "server/store/part_table.h"
#include "server/store/periodic_match.h"
#include "server/store/pvar.h"
#include "server/store/scratch_pool.h"
#include "server/store/span_setup.h"
#include "server/traces/unbuilt.h"

namespace varnix::test {

void reset_all_state() {
  alloc_fail_after(0);
  error_reset();
  scratch_pool_reset();
  store_reset();
  data_set_reset();
  reset_bnd_list();
  pvar_reset();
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
  point_location_reset();
  computed_order_reset();
  calculator_reset();
  feature_angles_reset();
  group_boundaries_reset();
  model_match_reset();
  tesselator_reset(); cobalt_geometry_reset();
  created_parts_reset();
  equations_reset();
  traces_state_reset();
  native_geometry_reset();
}

}  // namespace varnix::test
