// The two client commands that release groups of scratch kinds: the geometry's (with the
// hash storage of the tables the geometry read fills) and the values'. They stand above
// both the scratch pool and the hash storage, so neither of those includes the other's way.
#pragma once

namespace varnix {

// "free_geom_temps" and "free_var_temps": read nothing, send nothing.
void free_geom_temps();
void free_var_temps();

}  // namespace varnix
