#include "server/results/shrink.h"

#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/results/part_download.h"
#include "server/store/part_table.h"

namespace varnix {

void shrink() {
  const int link = client_connection;
  int number = 0, requested = 0;
  if (ccrint(link, 1, &number) < 0 || ccrint(link, 1, &requested) < 0) return;
  const int slot = (number >= 1 && number <= MAX_PART_NUMBER) ? part_slot(number) : -1;
  if (slot < 0) {
    ccsint(link, 0);
    return;
  }
  ccsint(link, 1);
  const PART& p = *part_at(slot);
  int rep = download_representation(&p, requested);
  // The bounding box has no elements of its own: its polygons are the element faces.
  if (rep != REP_BORDER && rep != REP_FEATURE) rep = REP_WHOLE;
  int nodes, polys, refs;
  part_download_sizes(slot, rep, &nodes, &polys, &refs);
  ccsint(link, polys);
  if (polys <= 0) return;
  const char* name = rep == REP_BORDER ? "shrink-1" : rep == REP_FEATURE ? "shrink-2" : "shrink-3";
  FastArray2<float> pos;
  if (D2FASTCALLOC(pos, polys, 3, name) < 0) {
    // The client reads the table it was promised: an empty one keeps the stream in step.
    ccsfl2(link, nullptr, 0, 3);
    return;
  }
  const Array1<int32_t>* map = rep == REP_BORDER ? &p.border_map : rep == REP_FEATURE ? &p.feature_map : nullptr;
  const bool have = p.coords && p.coords->size() >= 3;
  auto add = [&](int local, double c[3]) {
    int n = local;
    if (map) n = (local >= 1 && static_cast<size_t>(local) < map->size()) ? (*map)[static_cast<size_t>(local)] : 0;
    if (!have || n < 1 || n > p.nnode) return;
    for (int a = 0; a < 3; ++a)
      if (static_cast<size_t>(n) < (*p.coords)[static_cast<size_t>(a)].size())
        c[a] += (*p.coords)[static_cast<size_t>(a)][static_cast<size_t>(n)];
  };
  int row = 0;
  for_each_download_element(slot, rep, [&](const DownloadElement& e) {
    double c[3] = {0, 0, 0};
    int count = 0;
    if (e.partial) {
      // A partly blanked cell: the mean over every node entry of its sub-polygons.
      for (int j = 0; j < e.references; ++j, ++count) add(e.refs[j], c);
    } else {
      for (int j = 0; j < e.row_nodes; ++j, ++count) add(e.row[j], c);
    }
    if (count > 0)
      for (double& v : c) v /= count;
    for (int q = 0; q < e.polygons && row < polys; ++q, ++row)
      for (int a = 0; a < 3; ++a) pos[row][a] = static_cast<float>(c[a]);
  });
  ccsfl2_packed(link, rows_of_three(pos), row, 3);
}

}  // namespace varnix
