// "dataset info", the summary of the loaded data set sent to the client, with the files
// table of native/data_set_files.
#pragma once

#include "server/native/data_set_files.h"

namespace varnix {

// Handler of "dataset info".
void dataset_info();

void dataset_info_reset();

}  // namespace varnix
