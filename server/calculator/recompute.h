// The recompute engine: replays a list of computed variables, constants and derived parts
// from their recipes, in the list's order, so that what the client made follows the data
// to another time. The results updates pass the whole creation order, "execute dependency
// list" a list of the client's, the created-part refresh the active derived parts.
#pragma once

#include "server/calculator/computed_order.h"

namespace varnix {

struct PART;

// Fetches a comparative query's values for one part (series mode, peer variable, own
// variable, part, peer link or -1): the results floor's function, set at start-up; null,
// the replay of such a variable fails. 1, or -1.
extern int (*comparative_fetch)(int mode, int peer_var, int own, PART* part, int peer);

// Replay flag 1 also re-evaluates the equations that do not follow time; 0 leaves them.
// 1 for an empty list; otherwise 1 when every replayed entry succeeded and something
// was computed, 0 when nothing was, -1 when any entry failed (the later entries are
// still replayed, each failure with its own error block) or none was replayed.
int execute_recompute_list(int count, const ComputedOrder* list, int replay);

// One variable of kind scalar, vector or tensor: 1 when a kernel ran (or the type keeps
// its values), 0 when nothing ran, -1 on a failure.
int recompute_scalar(int v, int replay);
int recompute_vector(int v, int replay);
int recompute_tensor(int v, int replay);
// The value of constant v into its recipe's stored_value: 1, 0 (nothing to compute) or -1.
int re_compute(int v, int replay);
// The derived part rebuilt by its builder from its recipe: 1 when built (or there is no
// recipe), -1 when the builder failed.
int recreate_part(int number);

// The comparative variable v fetched part by part from its recipe's peer with the
// position codes of its part list (3 alone, else 1 first, 2 last, 0 between): 1, 0 when
// no listed part exists, -1 when a fetch failed (the later parts are still fetched).
int fetch_comparative(int v);

// Handler of "execute dependency list": the client's list replayed with flag 1; no reply.
void execute_dependency_list();

}  // namespace varnix
