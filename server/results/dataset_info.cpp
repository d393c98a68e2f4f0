/*
 * Writes the data set summary to the client as one stream of fixed order: extents, grid code, node
 * count and dimensions, element counts, then the files table. There are no field tags, so the
 * client relies on that order and on the counts sent ahead. The first failed write ends the
 * handler. Reader families may supply their own counts and refresh the file records through
 * optional hooks.
 */
#include "server/results/dataset_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "server/core/connections.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/native/cobalt_change.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/dataset_files.h"
#include "server/native/geometry_file.h"
#include "server/native/reader_families.h"
#include "server/store/data_set.h"

namespace varnix {

namespace {

// A block of exactly n bytes: the text, NUL-padded (cut when longer).
int send_block(const char* text, int n) {
  char buf[QF_LINE_CAP + 1];
  if (n < 0 || n > QF_LINE_CAP) return -1;
  put_fixed_field(buf, static_cast<size_t>(n), text);
  return ccsstr(client_connection, buf, n);
}

}  // namespace

void dataset_info() {
  const int c = client_connection;
  const ReaderFamily& family = loaded_family();
  // A Cobalt file without an "extents" line leaves all six at 0 until they are computed.
  if (cobalt_format_flag &&
      std::all_of(std::begin(model_extents), std::end(model_extents), [](float e) { return e == 0.0f; }))
    al_model_extents();
  for (float e : model_extents)
    if (ccsflt(c, e) < 0) return;
  // These defaults, grid code 1 with the global node count and zero dimensions, stand for families
  // without a counts hook.
  DatasetCounts counts = {1, num_global_nodes, {0, 0, 0}};
  if (family.dataset_counts != nullptr) family.dataset_counts(&counts);
  if (ccsint(c, counts.grid_code) < 0) return;
  const int a = counts.nodes;
  const int* dims = counts.dims;
  if (ccsint(c, a) < 0 || ccsint(c, dims[0]) < 0 || ccsint(c, dims[1]) < 0 || ccsint(c, dims[2]) < 0) return;
  if (ccsint(c, element_count_summary.total) < 0 || ccsint(c, element_count_summary.used) < 0) return;
  for (int i = 0; i < ELEMENT_SUMMARY_SLOTS; ++i) {
    if (element_count_summary.count[i] <= 0) continue;
    // One byte more than the name field, zeroed, so a name filling all 30 bytes still ends in NUL.
    char name[31] = {};
    std::memcpy(name, element_count_summary.name[i], 30);
    if (send_block(name, 30) < 0 || ccsint(c, element_count_summary.count[i]) < 0) return;
  }
  // Runs before the count goes out, so that count and records both come from the refreshed table.
  if (family.refresh_file_records != nullptr) family.refresh_file_records();
  if (ccsint(c, Q_files.count) < 0) return;
  for (int i = 0; i < Q_files.count && i < static_cast<int>(Q_files.entries.size()); ++i) {
    const QFILES& q = Q_files.entries[static_cast<size_t>(i)];
    const char* base = std::strrchr(q.name, '/');
    base = base != nullptr ? base + 1 : q.name;
    uint32_t size = static_cast<uint32_t>(q.size);
    // The size travels as two ints, high 16 bits first: 200000 goes out as 3 and 3392, since 3 *
    // 65536 + 3392 = 200000.
    if (send_block(base, QF_LINE_CAP) < 0 || ccsint(c, 2) < 0 || ccsint(c, static_cast<int>(size >> 16)) < 0 ||
        ccsint(c, static_cast<int>(size & 0xFFFFu)) < 0 || send_block(q.date, QF_DATE_CAP) < 0 ||
        ccsint(c, q.line_count) < 0)
      return;
    for (int l = 0; l < q.line_count && l < static_cast<int>(q.f_desc.size()); ++l)
      if (send_block(q.f_desc[static_cast<size_t>(l)].data(), 80) < 0) return;
  }
}

}  // namespace varnix
