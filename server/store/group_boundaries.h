// Removal of the boundaries that the parts of a group share: border nodes that two or
// more parts of the group have in common (by periodic match or by coincident coordinates
// quantised to `float_hash_digit_count` digits), and every border element made only of
// them, are taken out of each part's border.
#pragma once

namespace varnix {

// Digits of the coordinate quantisation, 2..14 (start value 4).
extern int float_hash_digit_count;

// part_numbers is rewritten in place (slots, compacted, possibly reordered). Mode 0 takes
// volume parts only; modes 1 and 2 surface parts too. 0, or 1 when hash table 1 cannot
// be created.
int remove_group_boundaries(int count, int* part_numbers, int mode);
// Bounding box of the border nodes of the listed slots: per axis the multiplier, the
// inverse extent (1 when the extent is below 0.00001) and the minimum.
void group_border_bbox(int count, const int* slots, double mult[3], double inv_extent[3], double minimum[3]);
// mode 0 writes the digit count into *value; mode 1 sets it from *value, clamped 2..14.
void float_hash_digits(int* value, int mode);

// Back to the start state.
void group_boundaries_reset();

}  // namespace varnix
