/*
 * Receives a save request from the client, sets the global save options from it and hands the part
 * list and step count to case_save. The exchange has a fixed order: name, parts, options and step
 * count, a first status, then the times, one description per part and a final status. savf_times
 * holds the times during the save and is emptied on each way out.
 */
#include "server/results/case_save_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/case_writer.h"
#include "server/results/results_update.h"
#include "server/store/part_table.h"

namespace varnix {

namespace {

constexpr int BASE_CAP = 250;  // 249 characters and the terminator
constexpr int PARTS_CAP = 5000;
constexpr int DESCRIPTION_CAP = 80;
constexpr int MEASURED_PART = 12;

}  // namespace

int write_geom() {
  const int cc = client_connection;
  char base[BASE_CAP] = {};
  int count = 0;
  bool bad = false;
  // A failed read only sets bad; the remaining fields are still read before the first status goes
  // out.
  if (ccrstr(cc, 1, base, BASE_CAP - 1, &count) < 0) bad = true;
  base[BASE_CAP - 1] = '\0';
  Array1<int> parts(PARTS_CAP, 0);
  int nparts = 0;
  if (ccriar(cc, 1, parts.data(), PARTS_CAP, &nparts) < 0) bad = true;
  if (nparts < 0) nparts = 0;
  int binary = 0, single = 0, n = 0;
  float limit = 0.0f;
  if (ccrint(cc, 1, &binary) < 0) bad = true;
  if (ccrflt(cc, 1, &limit) < 0) bad = true;
  file_size_exceeded = 0;
  if (ccrint(cc, 1, &single) < 0) bad = true;
  if (ccrint(cc, 1, &n) < 0) bad = true;
  user_fsize_mb = limit;
  single_file_save = single != 0 ? 1 : 0;
  one_file_per_step = single_file_save ? 0 : 1;
  // These globals keep their values from an earlier save, and the loop over the parts only sets
  // flags, so they are cleared here.
  save_model_geom = save_meas_geom = created_part_saved = 0;
  save_location = -1;
  if (bad) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Invalid save name or part list from the client");
  } else if (n < 1) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Invalid (-) number of time steps specified");
  }
  ccsint(cc, error_state);
  // A non-zero status ends the exchange: no times or descriptions are read and no second status
  // follows.
  if (error_state != 0) {
    Array1<float>().swap(savf_times);
    return -1;
  }
  // The step count bounds the list, but the times are sized as they arrive: a count the
  // client announced sizes nothing before its times come (the count received replaces it).
  Array1<float>().swap(savf_times);
  // Grows the list to at least double its size, capped at n: with n = 1000, a list of 400 asked
  // for 401 becomes 800, and a request for 801 then gives 1000.
  auto room = [&](int want) -> float* {
    const size_t have = savf_times.size();
    const size_t size = std::min(static_cast<size_t>(n), std::max(static_cast<size_t>(want), 2 * have));
    if ((have == 0 ? D1CALLOC(savf_times, size) : D1REALLOC(savf_times, size)) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating (float*)savf_times");
      return nullptr;
    }
    return savf_times.data();
  };
  int got = 0;
  if (ccrfar_growing(cc, 1, n, &got, room) < 0) {
    // A memory error that room has already reported is kept.
    if (error_state == 0) VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Invalid time list from the client");
  } else {
    n = got;
  }
  int mapped = 0;
  for (int i = 0; i < nparts; ++i) {
    char desc[DESCRIPTION_CAP] = {};
    int len = 0;
    // Read before the part is looked up, so an entry that matches no part still consumes its
    // description and the next one lines up.
    const int r = ccrstr(cc, 1, desc, DESCRIPTION_CAP - 1, &len);
    PART* p = part_at(part_slot(parts[static_cast<size_t>(i)]));
    if (p == nullptr) continue;
    ++mapped;
    if (p->part_type == MEASURED_PART) {
      save_meas_geom = 1;
      continue;
    }
    save_model_geom = 1;
    if (r >= 0) std::snprintf(p->description, sizeof p->description, "%s", desc);
    if (p->part_type != part_type_code::MODEL) created_part_saved = 1;
  }
  int status = error_state;
  if (status == 0 && mapped == 0) {
    // Nothing to write is no success: the client hears that the save did not happen.
    report_problem("write_geom", __FILE__, __LINE__, ERR_INVALID_ARGUMENT,
                   "Invalid created-parts list from the client");
    status = error_state != 0 ? error_state : ERR_INVALID_ARGUMENT;
  } else if (status == 0 && n < 1) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Invalid (-) number of time steps specified");
    status = error_state;
  } else if (status == 0) {
    status = case_save(base, nparts, parts.data(), binary, n, &update_results);
  }
  Array1<float>().swap(savf_times);
  ccsint(cc, status);
  return status == 0 ? 1 : -1;
}

}  // namespace varnix
