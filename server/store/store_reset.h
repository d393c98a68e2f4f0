// The reset of the part and variable store: the data set's facts, the part table, the
// scratch pool, boundary names, variables, time sets, hash storage, match data and group
// boundaries back to their start state.
#pragma once

namespace varnix {

void store_reset();

}  // namespace varnix
