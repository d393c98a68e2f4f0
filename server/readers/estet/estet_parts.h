// The ESTET reader's parts: the commands "create estet part" and "stop estet parts", the
// builder of one structured part cut from the block by i, j, k ranges (new, or in place of
// the part of that number), the rebuild of "update struct parts", and the node count of
// the block that sizes the variable buffers.
#pragma once

namespace varnix {

// Handlers of "create estet part" and "stop estet parts".
void create_estet_part();
void stop_estet_parts();

// Builds part `part` from the block (ranges 0-based, steps as given) with the selection
// estet_iblank_select; create 1 makes a new part, 0 rebuilds the part of that number.
// The coordinates and indicators must be loaded. 0, or 1 when the request does not fit
// the block or the part cannot be made (a part that could not be finished is removed).
int estet_part_builder(int part, int imin, int imax, int istep, int jmin, int jmax, int jstep, int kmin, int kmax,
                       int kstep, int create);
// The data-type 4 rebuild of "update struct parts" (ranges 0-based), each listed block
// part with its own selection: 0; 1 when a listed part could not be rebuilt; the load's
// failure when the block cannot be loaded.
int update_estet_structured_conn_by_parts(int n, const int* parts, const int* imin, const int* imax, const int* istep,
                                          const int* jmin, const int* jmax, const int* jstep, const int* kmin,
                                          const int* kmax, const int* kstep);
// Nodes of file block b (1 for the one ESTET block): the product of its i, j, k counts,
// each below 2 taken as 1; 0 for a block that is not known.
int estet_block_size(int b);

}  // namespace varnix
