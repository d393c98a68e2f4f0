#include "server/traces/unbuilt.h"

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"

namespace varnix {

void free_skin_arrays(int, PART*) {
  // UNBUILT: the skin's own array allocator is not built; its arrays go with the record.
}

void do_traces_skin(int, int*, int, const float (*)[3], const float*, int, int, float, float, float, int, float, float,
                    float, float, int, int, const int*, int, const int*, int, float) {
  // UNBUILT: surface traces are not integrated; the stream has no records, only its end.
  VARNIX_WARNING("Traces on part surfaces are not available in this server yet; no trace is made.");
  ccsint(client_connection, -1);
}

}  // namespace varnix
