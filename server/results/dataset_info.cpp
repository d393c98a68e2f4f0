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
#include "server/readers/estet/estet_file.h"
#include "server/readers/n3s/n3s_geometry.h"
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

// The ESTET file's record takes the data set's two title lines (each up to its newline)
// and the file's size and date as they are now.
void refresh_estet_record() {
  if (Q_files.count < 1 || Q_files.entries.empty()) return;
  QFILES& q = Q_files.entries[0];
  if (q.f_desc.size() < 2 && D2CALLOC(q.f_desc, 2, QF_LINE_CAP, "dataset_info - f_desc") < 0) {
    q.line_count = 0;
    return;
  }
  q.line_count = 2;
  for (size_t l = 0; l < 2; ++l) {
    char* line = q.f_desc[l].data();
    std::memset(line, 0, QF_LINE_CAP);
    if (l < Gen_desc.size()) {
      const char* text = Gen_desc[l].data();
      const size_t n = strnlen(text, Gen_desc[l].size());
      const char* nl = static_cast<const char*>(std::memchr(text, '\n', n));
      std::memcpy(line, text, std::min<size_t>(nl != nullptr ? static_cast<size_t>(nl - text) : n, QF_LINE_CAP - 1));
    }
  }
  file_size_and_date(q.name, &q.size, q.date);
}

// A record's lines from a table of description lines, each up to its own newline, then the
// file's size and date as they are now.
void refresh_record(QFILES& q, const Array2<char>& lines, int count) {
  const int n = std::min(count, static_cast<int>(lines.size()));
  if (static_cast<int>(q.f_desc.size()) < n && D2CALLOC(q.f_desc, static_cast<size_t>(n), QF_LINE_CAP, "dataset_info - f_desc") < 0) {
    q.line_count = 0;
    return;
  }
  q.line_count = n;
  for (int l = 0; l < n; ++l) {
    char* line = q.f_desc[static_cast<size_t>(l)].data();
    std::memset(line, 0, QF_LINE_CAP);
    const char* text = lines[static_cast<size_t>(l)].data();
    const size_t len = strnlen(text, lines[static_cast<size_t>(l)].size());
    const char* nl = static_cast<const char*>(std::memchr(text, '\n', len));
    std::memcpy(line, text, std::min<size_t>(nl != nullptr ? static_cast<size_t>(nl - text) : len, QF_LINE_CAP - 1));
  }
  file_size_and_date(q.name, &q.size, q.date);
}

// The N3S records: the mesh file's comment lines and the results file's first four lines.
void refresh_n3s_records() {
  if (Q_files.count < 2 || Q_files.entries.size() < 2) return;
  refresh_record(Q_files.entries[0], Gen_desc, static_cast<int>(Gen_desc.size()));
  int count = 0;
  const Array2<char>& desc = n3s_file_desc(&count);
  refresh_record(Q_files.entries[1], desc, count);
}

}  // namespace

void dataset_info() {
  const int c = client_connection;
  const bool estet = data_type == DATA_TYPE_ESTET;
  // A Cobalt file without an "extents" line leaves all six at 0 until they are computed.
  if (cobalt_format_flag && std::all_of(std::begin(model_extents), std::end(model_extents),
                                        [](float e) { return e == 0.0f; }))
    al_model_extents();
  for (float e : model_extents)
    if (ccsflt(c, e) < 0) return;
  // ESTET data sends its grid code and the block's dimensions.
  if (ccsint(c, estet ? coord_kind : 1) < 0) return;
  int a = num_global_nodes;
  int dims[3] = {0, 0, 0};
  if (data_type == DATA_TYPE_CASE) {
    a = num_global_nodes + block_node_total + (cobalt_format_flag ? cobalt_part_node_count : 0);
  } else if (data_type == DATA_TYPE_PLOT3D) {
    a = block_node_total;
  } else if (data_type == DATA_TYPE_USERD) {
    a = num_global_nodes + block_node_total;
  } else if (data_type == DATA_TYPE_N3S) {
    // Every node, the vertex nodes, and the mid-side nodes between them.
    n3s_node_counts(&a, &dims[0]);
    dims[1] = a - dims[0];
  } else if (estet) {
    a = estet_nodes;
    dims[0] = estet_ni;
    dims[1] = estet_nj;
    dims[2] = estet_nk;
  }
  if (ccsint(c, a) < 0 || ccsint(c, dims[0]) < 0 || ccsint(c, dims[1]) < 0 || ccsint(c, dims[2]) < 0) return;
  if (ccsint(c, element_count_summary.total) < 0 || ccsint(c, element_count_summary.used) < 0) return;
  for (int i = 0; i < ELEMENT_SUMMARY_SLOTS; ++i) {
    if (element_count_summary.count[i] <= 0) continue;
    char name[31] = {};
    std::memcpy(name, element_count_summary.name[i], 30);
    if (send_block(name, 30) < 0 || ccsint(c, element_count_summary.count[i]) < 0) return;
  }
  if (estet) refresh_estet_record();
  if (data_type == DATA_TYPE_N3S) refresh_n3s_records();
  if (ccsint(c, Q_files.count) < 0) return;
  for (int i = 0; i < Q_files.count && i < static_cast<int>(Q_files.entries.size()); ++i) {
    const QFILES& q = Q_files.entries[static_cast<size_t>(i)];
    const char* base = std::strrchr(q.name, '/');
    base = base != nullptr ? base + 1 : q.name;
    uint32_t size = static_cast<uint32_t>(q.size);
    if (send_block(base, QF_LINE_CAP) < 0 || ccsint(c, 2) < 0 || ccsint(c, static_cast<int>(size >> 16)) < 0 ||
        ccsint(c, static_cast<int>(size & 0xFFFFu)) < 0 || send_block(q.date, QF_DATE_CAP) < 0 ||
        ccsint(c, q.line_count) < 0)
      return;
    for (int l = 0; l < q.line_count && l < static_cast<int>(q.f_desc.size()); ++l)
      if (send_block(q.f_desc[static_cast<size_t>(l)].data(), 80) < 0) return;
  }
}

}  // namespace varnix
