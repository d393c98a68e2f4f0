// Periodic frames: the table of `periodic_frame` records (index = the client's frame
// number + 1, record 0 unused), the fixed 40176-byte image the state archive keeps of a
// record, the "periodicity" command that defines a frame and builds its instance parts
// (mirrored, rotated or translated copies of the source parts), and their rebuild and
// re-transform after a time change.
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

// The frame being worked on (a frame index).
extern int current_frame;

// Handler of "periodicity": the frame number, the copy count, the kind, the source parts,
// the transform parameters and per source part its instance part numbers; per source
// part it answers 0 and one status per instance (0 new, 1 rebuilt, 2 unchanged or failed),
// or 5 for a part that is missing or not a model or particle part (which ends it). A frame
// with no parts or no copies is cleared and nothing is answered.
void periodicity();

// The four transforms of a frame: M (world to frame coordinates), its inverse, A (the
// axes alone) and its inverse, each 4x4 row-major for row vectors.
struct pframe_matrices {
  double m[16];
  double m_inv[16];
  double a[16];
  double a_inv[16];
};
void pframe_build_axes(const periodic_frame& f, pframe_matrices* out);
// I_k in frame coordinates: a translation by k steps, a rotation by k rotation steps
// about the third axis, or the mirror of mirror_codes[k - 1]; the identity for other
// kinds and for a mirror instance outside 1..7.
void pframe_instance_matrix(const periodic_frame& f, int k, double out[16]);
// P_k = M x I_k x M^-1 (points) and R_k = A x I_k x A^-1 (vectors).
void pframe_point_matrix(const pframe_matrices& t, const double ik[16], double out[16]);
void pframe_vector_matrix(const pframe_matrices& t, const double ik[16], double out[16]);
// The rotation step of an angle in degrees: 2 pi / n when 360 / angle is within 0.01 of
// a whole n, else the angle in radians.
double pframe_rotation_step(float angle);

// Builds instance k of the source part in source_slot as part `number`: a copy turned by
// P_k, its node and element vectors turned by R_k for mirror and rotational frames, named
// after the source with "_ins<k + 1>". 0, or -1 when the copy could not be made.
int pframe_make_instance(const periodic_frame& f, const pframe_matrices& t, int k, int source_slot, int number);

// The frame index holding source part `part` (frames 1.., positions in order) and its
// position; 0 when the part is in no frame.
int pframe_find_part(int part, int* position);
// Removes every occurrence of the source part from the frame, the later parts and their
// instance lists moving down.
void pframe_remove_part(int frame, int part);
// Appends the source part to a frame with copies (instance_count > 0), growing the
// instance lists; its position, or -1 when nothing was added.
int pframe_add_part(int frame, int part, int* position);

// Rebuilds the instances of every frame index 1..count-1 that occurs in frames[0..n-1]
// (after a connectivity change). 1, or -1 when an instance could not be built.
int pframe_update(int n, const int* frames);
// Re-transforms the coordinates of the instances of the listed frames from their source
// parts' coordinates (after a coordinate change), with the full point transform of the
// frame's stored parameters. 1.
int pframe_refresh_transforms(int n, const int* frames);

// Empties the table.
void periodic_frames_reset();

}  // namespace varnix
