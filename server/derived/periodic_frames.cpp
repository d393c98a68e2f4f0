#include "server/derived/periodic_frames.h"

#include "server/core/error.h"

namespace varnix {

std::vector<periodic_frame> periodic_frames;

namespace {

// The frame's image, one field list for both directions; bytes 20176..40175 are the
// instance-list pointers, zero in the image.
void frame_fields(image_io io, periodic_frame& f) {
  io.field(0, f.kind);
  io.field(4, f.instance_count);
  io.fields(8, f.mirror_codes);
  io.field(36, f.reserved);
  io.field(40, f.rotation_step);
  for (size_t c = 0; c < 3; ++c) {
    io.field(48 + 8 * c, f.translation_step[c]);
    io.field(72 + 8 * c, f.frame_origin[c]);
  }
  for (size_t a = 0; a < 3; ++a)
    for (size_t c = 0; c < 3; ++c) io.field(96 + 24 * a + 8 * c, f.axes[a][c]);
  io.field(168, f.source_count);
  for (size_t i = 0; i < PFRAME_MAX_SOURCES; ++i) io.field(172 + 4 * i, f.source_parts[i]);
  io.field(20172, f.list_capacity);
}

// True when one of the listed frames has copies to make.
bool frames_have_copies(int n, const int* frames) {
  for (int i = 0; i < n; ++i) {
    const int id = frames[i];
    if (id < 1 || static_cast<size_t>(id) >= periodic_frames.size()) continue;
    const periodic_frame& f = periodic_frames[static_cast<size_t>(id)];
    if (f.source_count > 0 && f.instance_count > 0) return true;
  }
  return false;
}

int copies_not_built(const char* who, int n, const int* frames) {
  if (frames == nullptr || !frames_have_copies(n, frames)) return 1;
  report_errorf(who, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "%s: periodic copies are not available yet", who);
  return -1;
}

}  // namespace

void periodic_frame_to_image(const periodic_frame& f, periodic_frame_image* img) {
  *img = periodic_frame_image{};
  record_to_image(f, img->bytes, frame_fields);
}

void periodic_frame_from_image(const periodic_frame_image& img, periodic_frame* f) {
  record_from_image(img.bytes, f, frame_fields);
}

int pframe_update(int n, const int* frames) {
  // UNBUILT: no copy is rebuilt.
  return copies_not_built("pframe_update", n, frames);
}

int pframe_refresh_transforms(int n, const int* frames) {
  // UNBUILT: no copy is re-transformed.
  return copies_not_built("pframe_refresh_transforms", n, frames);
}

void periodic_frames_reset() { periodic_frames.clear(); }

}  // namespace varnix
