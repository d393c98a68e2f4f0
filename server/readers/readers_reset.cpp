#include "server/readers/readers_reset.h"

#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/readers/ansys/ansys_geometry.h"
#include "server/readers/estet/estet_file.h"
#include "server/readers/fidap/fidap_state.h"
#include "server/readers/pelko4/pelko4_reset.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/readers/unbuilt.h"
#include "server/readers/userd_binding.h"

namespace varnix {

void readers_reset() {
  userd_binding_reset();
  readers_unbuilt_reset();
  abaqus_reset();
  ansys_reset();
  estet_reset();
  fidap_reset();
  pelko4_reset();
  plot3d_reset();
}

}  // namespace varnix
