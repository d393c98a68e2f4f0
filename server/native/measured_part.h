// The measured part: the part of nodes only that shows the measured particles at the
// current time, built by "build measured part" and rebuilt in its own slot by the results
// update whenever the measured geometry may have moved (particles matched by id between
// the two steps around the time, their positions interpolated).
#pragma once

namespace varnix {

// The measured part's type code and description.
inline constexpr int MEASURED_PART_TYPE = 12;
inline constexpr const char* MEASURED_PART_DESCRIPTION = "Measured/particle Part";

// Node count of the measured part as last allocated.
extern int meas_num_particles;
// 1 while the current time lies on its step (no right file is read).
extern int meas_at_step;
// The measured part's number; the slot is kept for the archive only: slots move when a
// part is deleted, so the part is found through its number (measured_part_slot_now).
extern int measured_part_number;
extern int measured_part_slot;
// 1 once a measured part was created.
extern int measured_part_created;

// The slot of the measured part now, -1 when there is none.
int measured_part_slot_now();

// Rebuild 0: makes a new measured part under the part number `target` and fills it for
// the current time. Rebuild 1: refills the measured part in slot `target` when the
// measured geometry's current step has changed (emptied while the time is undefined or
// no particle is present in both files around it). error_state, 0 on success; a failure
// from the file reads on deletes the part.
int create_measured_part(int target, int rebuild);

// Sizes the part in the slot for n particles (node count, coordinates, node ids when the
// model has them, and Cbuf for ASCII files). error_state.
int alloc_meas_cbuf_coords_nids(int slot, int n);

// Handler of "build measured part": int part number in, int status out.
void build_measured_part_comm();

void measured_part_reset();

}  // namespace varnix
