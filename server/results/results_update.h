// The results update after a time change: the geometry that changes over time (moving
// coordinates, changing connectivity, the measured part), then every active file
// variable and constant, then the periodic copies, and last the computed variables and
// derived parts replayed in creation order. Also the commands that run it and "active
// part", which keeps a part out of it.
#pragma once

#include "server/calculator/computed_order.h"

namespace varnix {

// "update result": the whole update, recomputing all of computed_order. 0, the
// geometry's failure code, or the recompute engine's result (-1 when no entry ran).
int update_results();
// "update_result_no_recompute": the variables only (no geometry, no periodic refresh,
// no recompute).
void update_result_no_recompute();
// The update of what a dependency list names: the geometry, the listed read objects
// (ids with their computed kinds; an id of -1 is skipped), then, when ncomputed is not 0,
// the given recompute list. Without computed entries the status of the last load (0 when
// nothing was loaded).
int update_some_results(int nread, const int* read_ids, const int* read_kinds, int ncomputed,
                        const ComputedOrder* list);
// Pathline time frames: the changing geometry of the listed part slots only, every
// active file variable, then the given recompute list. 0, the geometry's failure code, the
// first failed variable load, or the recompute engine's result.
int update_results_transient(int ncomputed, const ComputedOrder* list, int nslots, const int* slots);
// Particle traces: the geometry, every active file variable, then the given recompute list.
int update_results_select_computed(int ncomputed, const ComputedOrder* list);

// Re-reads the model and measured geometry for the current time: connectivity, moving
// coordinates (by data type), the measured part. 0 or the failure code.
int changing_geometry();
// The same for the listed part slots (pathline time frames).
int changing_geometry_transient(int nslots, const int* slots);
// The moving-coordinate update of the loaded data type, for all parts or for the listed
// slots. 0 when Geom_change is not COORD_CHANGE or the data type has nothing to re-read.
int update_coords_dispatch(int step, float fraction);
int update_coords_by_parts_dispatch(int nslots, const int* slots, int step, float fraction);

// Mode 0 (before an update) notes the periodic frame of every active source part; mode 1
// (after the loads) has the copies of those frames rebuilt (connectivity change) or
// re-transformed (coordinate change).
void save_restore_periodic(int mode);

// "active part": a part number and a flag; the number's active_parts entry takes the
// flag when the number carries a part, else nothing changes.
void set_part_active();

// Puts the periodic memory of the update back to its start state.
void results_update_reset();

}  // namespace varnix
