/*
 * Runs the resets of the reader modules in one pass, the user-defined readers' first, with no
 * result checked in between; state that a reader keeps outside these modules' resets is not
 * touched here.
 */
#include "server/readers/readers_reset.h"

#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/readers/ansys/ansys_geometry.h"
#include "server/readers/estet/estet_file.h"
#include "server/readers/fast/fast_grid.h"
#include "server/readers/fast/fast_results.h"
#include "server/readers/fast/fast_values.h"
#include "server/readers/fidap/fidap_state.h"
#include "server/readers/n3s/n3s_state.h"
#include "server/readers/pelko4/pelko4_reset.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/readers/userd/userd_geometry.h"
#include "server/readers/userd/userd_parts.h"
#include "server/readers/userd/userd_values.h"
#include "server/readers/userd_binding.h"

namespace varnix {

void readers_reset() {
  userd_binding_reset();
  userd_geometry_reset();
  userd_parts_reset();
  userd_values_reset();
  abaqus_reset();
  ansys_reset();
  estet_reset();
  // FAST takes three calls because its grid, results and query each have a reset of their own.
  fastuns_grid_reset();
  fastuns_results_reset();
  fastuns_query_reset();
  fidap_reset();
  n3s_reset();
  pelko4_reset();
  plot3d_reset();
}

}  // namespace varnix
