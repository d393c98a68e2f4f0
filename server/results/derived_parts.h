// The derived parts in the results: their entry in the computed order and their recipe when
// a creating command makes them, their exit when they are deleted (the store calls both
// through its hooks), and their re-creation at a results update.
#pragma once

namespace varnix {

// Re-creates every active recomputable derived part in slot order (equations that do
// not follow time are replayed too); returns 1.
int recompute_created_parts();
// True for the part types the recompute engine can rebuild.
bool recomputable_part_type(int part_type);

// The derived part carrying `number` was made (built 1) or taken over by a creating
// command: it enters the computed order (a full order refuses it, as computed_order_add
// reports), and its recipe, created when it has none, gets the part type code, the parent
// part numbers and the integer parameters. 1, or -1 when no recipe can be allocated.
int record_created_part(int number, int built, int kind, const int* parents, int parent_count, const int* iparam,
                        int iparam_count);
// The part carrying `number` in `slot` is about to be deleted: it leaves the recipes' part
// lists, and a derived part its recipe (and the created-part count) and the computed order.
void forget_part(int number, int slot);

}  // namespace varnix
