#include "server/derived/periodic_frames.h"

#include "server/core/error.h"

namespace varnix {

std::vector<periodic_frame> periodic_frames;

namespace {

// One walk over the record's fields at their image offsets serves both directions, so
// the save and the restore cannot disagree on the layout.
struct frame_put {
  image_writer w;
  void i32(size_t off, int32_t v) { w.i32(off, v); }
  void f64(size_t off, double v) { w.f64(off, v); }
};
struct frame_get {
  image_reader r;
  void i32(size_t off, int32_t& v) { v = r.i32(off); }
  void f64(size_t off, double& v) { v = r.f64(off); }
};

template <class Io, class Frame>
void frame_fields(Io& io, Frame& f) {
  io.i32(0, f.kind);
  io.i32(4, f.instance_count);
  for (size_t k = 0; k < 7; ++k) io.i32(8 + 4 * k, f.mirror_codes[k]);
  io.i32(36, f.reserved);
  io.f64(40, f.rotation_step);
  for (size_t c = 0; c < 3; ++c) {
    io.f64(48 + 8 * c, f.translation_step[c]);
    io.f64(72 + 8 * c, f.frame_origin[c]);
  }
  for (size_t a = 0; a < 3; ++a)
    for (size_t c = 0; c < 3; ++c) io.f64(96 + 24 * a + 8 * c, f.axes[a][c]);
  io.i32(168, f.source_count);
  for (size_t i = 0; i < PFRAME_MAX_SOURCES; ++i) io.i32(172 + 4 * i, f.source_parts[i]);
  io.i32(20172, f.list_capacity);
  // Bytes 20176..40175: the instance-list pointers, zero in the image.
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
  frame_put put{image_writer{img->bytes}};
  frame_fields(put, f);
}

void periodic_frame_from_image(const periodic_frame_image& img, periodic_frame* f) {
  frame_get get{image_reader{img.bytes}};
  frame_fields(get, *f);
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
