// Particle-trace names that the part store already calls while the surface-trace code
// that owns them is not built yet. Each entry says what it does not do yet.
#pragma once

namespace varnix {

struct PART;

// Frees the skin part's own arrays before the store frees its values and record.
// UNBUILT: the skin's own array allocator is not built, so there are none to free.
void free_skin_arrays(int slot, PART* skin);

}  // namespace varnix
