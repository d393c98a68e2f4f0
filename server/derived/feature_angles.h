// Feature lines of a part: the free and sharp edges of its faces (own 2-D elements, and the
// border faces of a volume part), built through hash table 0 in the feature scratch arrays
// of the scratch pool, and the feature parents.
#pragma once

#include <cstdint>

#include "server/store/part_table.h"

namespace varnix {

// Builds the feature lines of the part in the slot: an edge is a feature line when it has one
// face, or when its two faces meet at feature_angle degrees or more. mode is the variable
// index of a displacement vector and value its factor (0: the faces as they stand).
// On failure the part keeps the feature data it had.
void build_part_features(int slot, float feature_angle, int mode, float value);

// Parent of feature element `index` (running over types 0, 1, 2 in order). get: 1, or -1
// (outputs untouched) when the index is outside the part's feature elements.
void set_feature_parent(PART* record, int index, int type_code, int elem);
int get_feature_parent(const PART* record, int index, int* type_code, int* elem);

// The angle and factor kept in a part's feature_params (as their float bit patterns).
float feature_param_angle(const PART* record);
float feature_param_value(const PART* record);

}  // namespace varnix
