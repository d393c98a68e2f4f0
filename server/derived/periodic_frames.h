// Periodic frames: the table of `periodic_frame` records (index = the client's frame
// number + 1, record 0 unused), the fixed 40176-byte image the state archive keeps of a
// record, and the refresh of the periodic copies after a time change.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "server/core/archive_frame.h"

namespace varnix {

inline constexpr int PFRAME_MAX_SOURCES = 5000;
inline constexpr size_t PERIODIC_FRAME_IMAGE_BYTES = 40176;
// Frame indices live in the 10 frame bits of a part's periodic word.
inline constexpr int PFRAME_MAX_RECORDS = 1024;

struct periodic_frame {
  int32_t kind = 0;            // -1 cleared, 0 mirror, 1 rotational, 2 translational
  int32_t instance_count = 0;  // copies per source part
  std::array<int32_t, 7> mirror_codes{};
  int32_t reserved = 0;        // the image's word at byte 36, kept as it came
  double rotation_step = 0.0;  // radians
  std::array<double, 3> translation_step{};
  std::array<double, 3> frame_origin{};
  std::array<std::array<double, 3>, 3> axes{};
  int32_t source_count = 0;
  std::array<int32_t, PFRAME_MAX_SOURCES> source_parts{};
  int32_t list_capacity = 0;  // of the instance lists
  // Per source position its instance part numbers; positions without a list are empty.
  std::vector<std::vector<int32_t>> instance_lists;
};

using periodic_frame_image = record_image<PERIODIC_FRAME_IMAGE_BYTES>;
static_assert(sizeof(periodic_frame_image) == PERIODIC_FRAME_IMAGE_BYTES);

// The record's image as it lies in memory: the 5000 instance-list pointer words at byte
// 20176 are written as 0.
void periodic_frame_to_image(const periodic_frame& f, periodic_frame_image* img);
// Every field of the image into f; the pointer words are not read and f's instance lists
// are left to the caller.
void periodic_frame_from_image(const periodic_frame_image& img, periodic_frame* f);

// The frame table; its size is the record count.
extern std::vector<periodic_frame> periodic_frames;

// Rebuilds the periodic copies of every frame index 1..count-1 that occurs in
// frames[0..n-1] (after a connectivity change). 1, or -1 when a copy could not be built.
// UNBUILT: periodic copies are not built yet; with nothing to rebuild (no listed frame
// has source parts and copies) it returns 1, else it reports error 14 and returns -1.
int pframe_update(int n, const int* frames);
// Re-transforms the coordinates of the copies of the listed frames (after a coordinate
// change). 1, or -1. UNBUILT: as pframe_update.
int pframe_refresh_transforms(int n, const int* frames);

// Empties the table.
void periodic_frames_reset();

}  // namespace varnix
