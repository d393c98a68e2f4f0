// Feature lines of a part: the free and sharp edges of its faces (own 2-D elements, and the
// border faces of a volume part), built through hash table 0; the feature module's own
// scratch cache (`F_flag`, `F_tran`, the face-normal sets) and the feature parents.
#pragma once

#include <cstdint>

#include "server/core/alloc.h"
#include "server/store/part_table.h"

namespace varnix {

// Kind 0: one mark per part node (1 for a feature node); the border builder uses it too.
extern Array1<int32_t> F_flag;
// Kind 1: per part node its feature-local (or border-local) number.
extern Array1<int32_t> F_tran;
// Kinds 2 and 3: per face type slot (0 tria3, 1 tria6, 2 quad4, 3 quad8) one unit normal
// (a row of 3 floats) per border face, or per own 2-D element. N-sided elements use slot 0
// of F_regnorm, the quad cells of a structured block slot 2.
inline constexpr int FEATURE_NORMAL_SLOTS = 4;
extern FastArray2<float> F_bordnorm[FEATURE_NORMAL_SLOTS];
extern FastArray2<float> F_regnorm[FEATURE_NORMAL_SLOTS];

// Makes the array of the kind (and member slot 0..3 for kinds 2 and 3) hold at least count
// entries, keeping its contents; zero_fill clears all of them, otherwise entries gained by
// growing an int array are zero. 1, or -1 (error block tagged "TA_D1" or "TA_D2FAST", the
// array dropped) for a count of 0, a failed allocation, or a kind or member outside range.
int feature_temp_array(int kind, int member, int count, int zero_fill);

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

// Back to the start state (all scratch arrays empty).
void feature_angles_reset();

}  // namespace varnix
