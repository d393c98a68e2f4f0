// The skin part of a part: its surface (a shell's faces or a volume part's border) as one
// layer of thin penta6 wedges standing on the surface along the node normals, built once
// and kept with the part for surface traces; and the choice, per trace request, of where
// its work cells take their values from (its skin kind) with the search set-up for it.
#pragma once

#include "server/store/part_table.h"
#include "server/store/skin_words.h"

namespace varnix {

// The skin's element types: wedges, the parent map (bar2 rows), the quad list (quad4
// rows), the triangles while the skin is built (tria3 rows).
inline constexpr int SKIN_WEDGE = PENTA6;
inline constexpr int SKIN_PARENTS = BAR2;
inline constexpr int SKIN_QUADS = QUAD4;
inline constexpr int SKIN_TRIANGLES = TRIA3;

// Builds the skin of the part in the slot (with rebuild set, a present skin is freed
// first). 5 for slot -1 (or an empty slot); 1 when the record, a value block or the
// normals cannot be had, in which case the part is left without a skin; 0 otherwise,
// also when a skin is there and rebuild is 0.
int build_part_skin(int slot, int rebuild);

// Sets each listed part's skin kind, skin time and sampling search records for a trace
// request with this offset at time t. 0.
int init_skin_search(int count, const int* slots, float offset, float time);

// Rebuilds the active-variable lists. -1 on failure, else 0.
int skin_trace_vars();

// Writes the parent map of the part's skin (per wedge, the face or volume element it
// stands on) afresh from the part's faces, when they still make the skin's wedges.
void skin_refresh_parents(int slot);

// Rebuilds the list of the model's volume parts (skin_search_parts).
void list_volume_model_parts();

// The number of surface nodes of the part (border nodes of a volume part) and of its
// quadrilateral faces, whose centre nodes follow them in the skin's numbering.
void skin_surface_counts(const PART& p, int* nb, int* nq);

}  // namespace varnix
