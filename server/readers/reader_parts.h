// What the solver readers' part builders share: a part slot taken with its number and its
// identity fields, the parts of a failed build taken back, a built part finished (marked
// loaded, classified, stamped with the geometry's step), and the model extents and planar
// test over the model's nodes.
#pragma once

namespace varnix {

struct PART;

// Takes part slot `slot` (the next one) for a model part of the file part label file_label,
// numbered by alloc_part_number from `wanted` (-1: any free number), described by
// description; the part count becomes slot + 1. 0, or -1 when no number or slot can be had
// (nothing is then kept).
int open_reader_part(int slot, int wanted, int file_label, const char* description, int* number);
// Takes back every part from slot `first` on, their numbers freed: nothing half-built stays.
void drop_reader_parts_from(int first);
// The model's nodes (x, y, z 1-based, n of them): the planar test against the first z met,
// and the model extents from node 1 on.
void note_model_nodes(const float* x, const float* y, const float* z, int n);
// The part is loaded: its dimension classified and its geometry time the current step's.
void finish_reader_part(int slot);
// Whether a part takes the coordinates of a moving geometry at the step stamp: an active
// model part that is no periodic copy and whose coordinates are of another step.
bool part_takes_step_coordinates(const PART& p, float stamp);

}  // namespace varnix
