// The user-defined reader's parts: the commands "create userd parts" and "stop userd
// parts", the loop that creates (mode 1) or rebuilds in place (mode 0) unstructured and
// block parts, the global nodes with their id map, the builders of one unstructured part
// and one block part, the rebuild of "update struct parts", and the updates of a
// geometry that changes over time (connectivity or coordinates).
#pragma once

namespace varnix {

// The requests of one round, by kind: ids, part numbers (mode 0) and, for blocks, the
// nine 0-based range values and the iblank selection of each.
struct UserdRequest {
  int count = 0;
  const int* ids = nullptr;
  const int* numbers = nullptr;
  const int* ranges[9] = {};
  const int* select = nullptr;
};

// Handlers of "create userd parts" and "stop userd parts".
void userd_part_builder();
void stop_userd_parts();

// Builds the requested parts: mode 1 new parts, mode 0 the parts of the given numbers in
// place. 0, or 5 when any part failed (the others are built).
int create_userd_parts(const UserdRequest& unstructured, const UserdRequest& blocks, int mode);
// One unstructured part from the library's part `pos`: 0, 1, 3 or 5.
int load_userd_part_conn(int slot, int pos);
// The global coordinates and, with given ids, the ids and their map: 0, 1 or 3.
int load_userd_global_nodes();
// One block part (ranges 0-based): 0, or the failure (the caller deletes the part).
int userd_block_part(int slot, int pos, int mode, const int r9[9]);

// The data-type 11 rebuild of "update struct parts" (ranges 0-based). 0 or the status.
int update_userd_structured_conn_by_parts(int n, const int* parts, const int* imin, const int* imax, const int* istep,
                                          const int* jmin, const int* jmax, const int* jstep, const int* kmin,
                                          const int* kmax, const int* kstep);
// Connectivity change: the part list re-read at `step` and every model part rebuilt
// under its number. 0 or the first failure.
int update_userd_parts_conn(const char* path, int step);
// Coordinate change at step + fraction, for every part (all 1) or the listed slots.
// The error number (0 on success).
int update_userd_coords(int all, int count, const int* slots, int step, double fraction);

void userd_parts_reset();

}  // namespace varnix
