// The client's read of a value report: the row counts of the requested variables, then
// each variable's rows in turn (a row holds one value per variable).
#pragma once

#include <vector>

#include "server/core/wire.h"

namespace varnix::test {

struct ValueRows {
  std::vector<int> counts;
  std::vector<std::vector<float>> rows;
};

inline ValueRows read_value_report(int link, int nvars) {
  ValueRows r;
  if (nvars == 0) return r;
  int got = 0;
  r.counts.resize(static_cast<size_t>(nvars));
  ccriar(link, 1, r.counts.data(), nvars, &got);
  for (int u = 0; u < nvars; ++u)
    for (int k = 0; k < r.counts[static_cast<size_t>(u)]; ++k) {
      std::vector<float> row(static_cast<size_t>(nvars));
      ccrfar(link, 1, row.data(), nvars, &got);
      r.rows.push_back(row);
    }
  return r;
}

}  // namespace varnix::test
