// "dataset info", the summary of the loaded data set sent to the client: extents, node
// and element counts, and the data set files table.
#pragma once

namespace varnix {

// Handler of "dataset info".
void dataset_info();

}  // namespace varnix
