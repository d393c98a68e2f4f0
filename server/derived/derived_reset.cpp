#include "server/derived/derived_reset.h"

#include "server/core/platform_temp.h"
#include "server/derived/created_parts.h"
#include "server/derived/developed_surfaces.h"
#include "server/derived/iso_engine.h"
#include "server/derived/iso_parts.h"
#include "server/derived/periodic_frames.h"
#include "server/derived/sever.h"
#include "server/derived/subset_parts.h"

namespace varnix {

void derived_reset() {
  created_parts_reset();
  periodic_frames_reset();
  iso_reset();
  iso_parts_reset();
  subset_parts_reset();
  sever_reset();
  developed_surfaces_reset();
  // Temporary files of parts the store dropped with their values unread.
  plat_temp_files_remove_all();
}

}  // namespace varnix
