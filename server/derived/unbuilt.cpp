#include "server/derived/unbuilt.h"

#include "server/core/error.h"
#include "server/store/scratch_pool.h"

namespace varnix {

int pframe_find_part(int) {
  // UNBUILT: the frame table is not searched yet.
  return -1;
}

void pframe_remove_part(int, int) {
  // UNBUILT: frames are not changed yet.
}

int mapv_rev2plane(int v, int slot, int, int, const float*) {
  // UNBUILT: no developed surface exists yet; nothing is mapped.
  VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "mapv_rev2plane: developed surface vectors (variable %d, part[%d]) are not available yet", v, slot);
  return ERR_INVALID_ARGUMENT;
}

int clip_part(int, const int*, int number, int tool, int, int, int, const float*, const float*, const float*, float,
              int, const float*, const float*, float, const float*, int, int, int) {
  // UNBUILT: the clip tools and their fields are not built; nothing is made.
  VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "clip_part: clip tool %d (part %d) is not available yet", tool, number);
  return -1;
}

int build_line_clip_part(int, const int*, int number, int, const float*, const float*, int, int) {
  // UNBUILT: the line clip is not built; nothing is made.
  VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "build_line_clip_part: the line clip (part %d) is not available yet", number);
  return -1;
}

int plane_frame_matrix(const float*, const float*, const float*, float* xmin, float* xmax, float* ymin, float* ymax,
                       float m[4][4]) {
  // UNBUILT: no plane frame is computed.
  *xmin = *xmax = *ymin = *ymax = 0.0f;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = 0.0f;
  VARNIX_ERROR(ERR_INVALID_ARGUMENT, "plane_frame_matrix: finite plane frames are not available yet");
  return -1;
}

int transform_points_to_plane(int, float (*)[3], float, float, float, float, const float (*)[4]) {
  // UNBUILT: no point is mapped into a plane frame.
  return -1;
}

int iso_solid_cutter(int, int kind, int, const int*, int number, int, float*) {
  // UNBUILT: the sever engine is not built; no iso-volume is cut.
  VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "iso_solid_cutter: iso-volumes (kind %d, part %d) are not available yet", kind,
                number);
  return ERR_INVALID_ARGUMENT;
}

}  // namespace varnix
