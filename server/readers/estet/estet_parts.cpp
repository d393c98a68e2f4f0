/*
 * Cuts structured parts out of the loaded block by i, j, k ranges. A client request is read and
 * checked in create_estet_part, while update_estet_structured_conn_by_parts walks a list of
 * existing parts; both end in estet_part_builder, with create 1 or 0. The selection reaches the
 * builder through the global estet_iblank_select, not as an argument, so it has to be set first.
 * The geometry must be loaded by then too, since the builder refuses the request instead of
 * loading.
 */
#include "server/readers/estet/estet_parts.h"

#include <algorithm>
#include <climits>

#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/readers/estet/estet_file.h"
#include "server/readers/estet/estet_geometry.h"
#include "server/store/block_model.h"
#include "server/store/block_parts.h"
#include "server/store/data_set.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"

namespace varnix {

void create_estet_part() {
  const int link = client_connection;
  int number = 0, count = 0, select = 0;
  int sent[BLOCK_RANGE_VALUES] = {};
  if (ccrint(link, 1, &number) < 0) return;
  // An array of another length is read to its end (the stream stays in step) and refused.
  const int got = ccriar(link, 1, sent, BLOCK_RANGE_VALUES, &count);
  if (ccrint(link, 1, &select) < 0) return;
  int status = 1;
  if (got >= 0 && count == BLOCK_RANGE_VALUES && number >= 1 && number <= MAX_PART_NUMBER && select >= 0 &&
      select <= 2) {
    int r[BLOCK_RANGE_VALUES];
    // Each axis takes three entries, so a = 1 fills r[3] to r[5]; the two ends go through
    // block_plane_index, the step stays as sent.
    for (int a = 0; a < 3; ++a) {
      r[3 * a] = block_plane_index(sent[3 * a]);
      r[3 * a + 1] = block_plane_index(sent[3 * a + 1]);
      r[3 * a + 2] = sent[3 * a + 2];
    }
    const int dims[3] = {estet_ni, estet_nj, estet_nk};
    if (block_ranges_fit(dims, r)) {
      estet_request.part = number;
      std::copy(r, r + BLOCK_RANGE_VALUES, estet_request.ranges);
      estet_iblank_select = select;
      status = 0;
      // A failed load is answered with -1 whatever its own code, which keeps it apart from the 1
      // of a refused request.
      if (!coords_loaded || !pindic_loaded) status = estet_load_geometry() != 0 ? -1 : 0;
      if (status == 0) status = estet_part_builder(number, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], 1);
    }
  }
  ccsint(link, status);
}

void stop_estet_parts() { estet_release_geometry(); }

int estet_part_builder(int part, int imin, int imax, int istep, int jmin, int jmax, int jstep, int kmin, int kmax,
                       int kstep, int create) {
  BlockPartShape shape;
  shape.dims[0] = estet_ni;
  shape.dims[1] = estet_nj;
  shape.dims[2] = estet_nk;
  const int r9[BLOCK_RANGE_VALUES] = {imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep};
  std::copy(r9, r9 + BLOCK_RANGE_VALUES, shape.ranges);
  // Nothing is touched for a request the block cannot give.
  const size_t n = static_cast<size_t>(std::max(estet_nodes, 0));
  // The coordinate arrays are used from entry 1, hence n + 1 entries for n nodes, while Pindic
  // starts at entry 0 and needs only n.
  if (!coords_loaded || !pindic_loaded || Xcoore.size() < n + 1 || Ycoore.size() < n + 1 || Zcoore.size() < n + 1 ||
      Pindic.size() < n || n == 0 || estet_iblank_select < 0 || estet_iblank_select > 2 ||
      !block_ranges_fit(shape.dims, shape.ranges))
    return 1;
  int number = -1;
  const int slot = take_part_slot(create ? part : -1, part, create, &number);
  if (slot < 0) return 1;
  set_block_part_identity(slot, number, 1, 2, estet_iblank_select);
  // A rebuilt part's nodes are compared with a common z taken afresh.
  if (!create) first_z = FIRST_Z_UNSET;
  shape.iblanked = true;
  shape.track_z = true;
  // A part of the whole block takes the coordinate arrays over; the next part that needs
  // them reads them again.
  shape.adopt_rows[0] = &Xcoore;
  shape.adopt_rows[1] = &Ycoore;
  shape.adopt_rows[2] = &Zcoore;
  const float* xyz[3] = {Xcoore.data() + 1, Ycoore.data() + 1, Zcoore.data() + 1};
  const int status = build_block_part(slot, shape, xyz, Pindic.data());
  // An empty Xcoore is the sign that the build took the arrays over; this is checked before the
  // status, so it also covers a build that failed.
  if (Xcoore.empty()) estet_release_coordinates();
  if (status != 0) {
    // This holds for a rebuild as well: after a failed build the part is removed, not put back as
    // it was.
    int gone = -1;
    delete_part(number, &gone);
    return 1;
  }
  part_at(slot)->geom_time = get_tspan_cur_step(0, 0);
  return 0;
}

int update_estet_structured_conn_by_parts(int n, const int* parts, const int* imin, const int* imax, const int* istep,
                                          const int* jmin, const int* jmax, const int* jstep, const int* kmin,
                                          const int* kmax, const int* kstep) {
  if (n <= 0 || parts == nullptr) return 0;
  if (!coords_loaded || !pindic_loaded)
    if (int r = estet_load_geometry(); r != 0) return r;
  const int keep = estet_iblank_select;
  bool failed = false;
  for (int q = 0; q < n; ++q) {
    const PART* p = part_at(part_slot(parts[q]));
    // Only the block parts of the data set are rebuilt from the block.
    if (p == nullptr || p->structured_kind == 0 || !p->from_block || p->part_type != part_type_code::MODEL) continue;
    // The builder reads the selection from the global, so each part's own is put there for its
    // turn and the caller's is restored after the loop.
    estet_iblank_select = p->iblank_select;
    if (estet_part_builder(parts[q], imin[q], imax[q], istep[q], jmin[q], jmax[q], jstep[q], kmin[q], kmax[q], kstep[q],
                           0) != 0)
      failed = true;
  }
  estet_iblank_select = keep;
  return failed ? 1 : 0;
}

int estet_block_size(int b) {
  const size_t e = static_cast<size_t>(b) - 1;
  if (b < 1 || b > block_count || e >= Idim.size() || e >= Jdim.size() || e >= Kdim.size()) return 0;
  // Counts of 10, 5 and 0 give 10 * 5 * 1 = 50. The product is formed in 64 bits so that one above
  // INT_MAX is seen and answered with 0.
  const long long n = static_cast<long long>(std::max(Idim[e], 1)) * std::max(Jdim[e], 1) * std::max(Kdim[e], 1);
  return n > INT_MAX ? 0 : static_cast<int>(n);
}

}  // namespace varnix
