#include "server/readers/userd/userd_files.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/data_paths.h"
#include "server/readers/userd/userd_calls.h"
#include "server/store/option_values.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace {

// One optional name: the flag, then the name when the flag is set. A name longer than
// 255 characters is read to its end and refused. false: the link broke.
bool receive_name(int link, char name[PATH_CAP], int* flag_out, bool* ok) {
  int& flag = *flag_out;
  name[0] = '\0';
  if (ccrint(link, 1, &flag) < 0) return false;
  if (flag == 0) return true;
  int len = 0;
  if (ccrstr(link, 1, name, PATH_CAP - 1, &len) < 0) {
    name[0] = '\0';
    *ok = false;
    // A link that broke ends the command; a name too long has been drained.
    return len > PATH_CAP - 1 || len < 0;
  }
  name[len] = '\0';
  return true;
}

}  // namespace

int userd_load_time_steps() {
  int n = ud_get_number_of_time_steps();
  std::vector<float> times;
  if (n >= 1) {
    try {
      times.assign(static_cast<size_t>(n), 0.0f);
    } catch (const std::bad_alloc&) {
      std::printf("PROBLEM: Trouble allocating for times\n");
      return -1;
    }
    if (ud_get_solution_times(times.data()) == -1) {
      std::printf("PROBLEM: Trouble getting solution times\n");
      return -1;
    }
  } else {
    n = 1;
    times.assign(1, 0.0f);
  }
  for (int i = 0; i < n; ++i) {
    if (times[static_cast<size_t>(i)] < 0.0f) {
      std::printf("PROBLEM: Invalid solution times, must be non-negative\n");
      return -1;
    }
    if (i > 0 && times[static_cast<size_t>(i)] < times[static_cast<size_t>(i - 1)]) {
      std::printf("PROBLEM: Invalid solution times, must be increasing\n");
      return -1;
    }
  }
  if (alloc_sim_times(geom_tset_ids[0], n) != 0) {
    std::printf("PROBLEM: Trouble allocating for times\n");
    return -1;
  }
  TSET* set = tset_of(geom_tset_ids[0]);
  if (set == nullptr) return -1;
  set->nsteps = n;
  std::copy(times.begin(), times.end(), set->sim_times.begin());
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, set->sim_times[0]);
  ud_set_time_step(static_cast<int>(get_tspan_cur_step(0, 0)));
  return 1;
}

void userd_send_files() {
  const int link = client_connection;
  char first[PATH_CAP], second[PATH_CAP];
  bool ok = true;
  int flag = 0;
  if (!receive_name(link, first, &flag, &ok)) return;
  if (flag == 0) {
    std::printf("PROBLEM: Trouble getting the filename\n");
    ok = false;
  }
  // The second name is read whatever became of the first, so the stream stays in step.
  if (!receive_name(link, second, &flag, &ok)) return;
  if (!ok) {
    ccsint(link, -1);
    return;
  }
  char path1[PATH_CAP] = {}, path2[PATH_CAP] = {}, dir[PATH_CAP] = {};
  if (first[0] != '\0') {
    std::snprintf(path1, sizeof path1, "%s", first);
    make_data_path(path1);
  }
  std::snprintf(model_geom_pattern, sizeof model_geom_pattern, "%s", first);
  if (second[0] != '\0') {
    std::snprintf(path2, sizeof path2, "%s", second);
    make_data_path(path2);
  }
  get_set_data_dir(dir, 0);
  if (ud_set_filenames(path1, path2, dir, swap_bytes) == -1) {
    std::printf("PROBLEM: Trouble opening filenames\n");
    ccsint(link, -1);
    return;
  }
  ccsint(link, userd_load_time_steps());
}

}  // namespace varnix
