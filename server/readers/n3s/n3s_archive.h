// The N3S reader's archive section "n3sread_data" (its state, the results file's layout and
// the model arrays, so that a restored server builds parts and reads values without the
// mesh file) and the option command "painfull n3s".
#pragma once

#include <cstdio>

namespace varnix {

// Mode 0 saves, 2 restores: 1 done (also for another data type), -1 on any failure.
int n3sread_data(std::FILE* file, int mode);
// Handler of "painfull n3s": one int, no reply.
void set_painfull_n3s();

}  // namespace varnix
