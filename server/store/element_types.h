// The 16 element types: codes, keywords, nodes and sides per element, and the
// dimension groups that loops over 1-D, 2-D and 3-D types run over. Constant tables.
#pragma once

namespace varnix {

enum ElementType : int {
  POINT = 0,
  BAR2 = 1,
  BAR3 = 2,
  TRIA3 = 3,
  TRIA6 = 4,
  QUAD4 = 5,
  QUAD8 = 6,
  TETRA4 = 7,
  TETRA10 = 8,
  PYRAMID5 = 9,
  PYRAMID13 = 10,
  PENTA6 = 11,
  PENTA15 = 12,
  HEXA8 = 13,
  HEXA20 = 14,
  NSIDED = 15,
};

inline constexpr int NUM_ELEMENT_TYPES = 16;

// Dimension groups: first and last type of each.
inline constexpr int FIRST_1D_TYPE = 1;
inline constexpr int LAST_1D_TYPE = 2;
inline constexpr int FIRST_2D_TYPE = 3;
inline constexpr int LAST_2D_TYPE = 6;
inline constexpr int FIRST_3D_TYPE = 7;
inline constexpr int LAST_3D_TYPE = 14;

// Border elements exist for types 0..6, feature-line elements for types 1 and 2; the part
// record sizes those per-type arrays so they are indexed by the type code directly.
inline constexpr int NUM_BORDER_TYPES = 7;
inline constexpr int NUM_FEATURE_TYPES = 3;

// An n-sided connectivity row starts with its node count; its neighbour maps have 13 rows.
inline constexpr int NSIDED_MAX_SIDES = 13;

struct ElementTypeInfo {
  const char* keyword;
  int nodes;  // columns of a connectivity row
  int sides;  // edges (2-D) or faces (3-D); rows of the neighbour maps
};

inline constexpr ElementTypeInfo element_type_table[NUM_ELEMENT_TYPES] = {
    {"point", 1, 0},    {"bar2", 2, 1},     {"bar3", 3, 1},       {"tria3", 3, 3},
    {"tria6", 6, 3},    {"quad4", 4, 4},    {"quad8", 8, 4},      {"tetra4", 4, 4},
    {"tetra10", 10, 4}, {"pyramid5", 5, 5}, {"pyramid13", 13, 5}, {"penta6", 6, 5},
    {"penta15", 15, 5}, {"hexa8", 8, 6},    {"hexa20", 20, 6},    {"nsided", 13, 13},
};

inline constexpr int nodes_per_element[NUM_ELEMENT_TYPES] = {1, 2, 3, 3, 6, 4, 8, 4, 10, 5, 13, 6, 15, 8, 20, 13};
inline constexpr int sides_per_element[NUM_ELEMENT_TYPES] = {0, 1, 1, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 13};

// The keyword of a code (nullptr outside 0..15) and the code of a keyword (-1 when the
// keyword is empty or unknown; the match is exact and case-sensitive).
const char* element_type_keyword(int code);
int element_type_code(const char* keyword);

}  // namespace varnix
