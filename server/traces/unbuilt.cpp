#include "server/traces/unbuilt.h"

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"

namespace varnix {

void do_traces_pathlines(const StreamlineSettings&, int, int, const float (*)[3], const float*,
                         const TraceDependencies&) {
  // UNBUILT: pathlines are not integrated; the stream has no records, only its end.
  VARNIX_WARNING("Pathlines (transient traces) are not available in this server yet; no trace is made.");
  ccsint(client_connection, -1);
}

}  // namespace varnix
