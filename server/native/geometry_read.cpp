/*
 * Serves a client's request to read geometry: it takes the request off the connection, has the
 * loaded reader family run the index pass, and sends back what that pass left in the shared part
 * tables. The replies form a fixed sequence of status, counts, part-number table and part records,
 * so the order of the sends is itself the protocol. A failed send ends the exchange at that point
 * in most methods, since later values would have no reader. The periodic match file is parsed into
 * Model_match_array, and its kind and deltas are kept here as well for the reply to a case
 * geometry.
 */
#include "server/native/geometry_read.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/platform.h"
#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/native/geometry_file.h"
#include "server/native/reader_families.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/periodic_match.h"
#include "server/store/time_sets.h"

namespace varnix {

// Set once attach_ready has been found, so later reads skip the wait until geometry_read_reset.
int attach_ready_seen = 0;
int match_kind = 0;
// In file units for a translation (kind 1); for a rotation (kind 2) only entry 0 is used, in
// radians.
float match_deltas[3] = {};

namespace {

constexpr double kPi = 3.14159265358979323846;

int send_record(int link, const PBUILD& rec) {
  if (ccsint(link, rec.file_lab_num) < 0) return -1;
  // strnlen keeps the length within the array even when the description fills it with no
  // terminating zero.
  if (ccsstr(link, rec.description, static_cast<int>(strnlen(rec.description, sizeof rec.description))) < 0) return -1;
  if (ccsint(link, rec.kind) < 0) return -1;
  if (ccsiar(link, rec.elem_counts, 15) < 0) return -1;
  return ccsint(link, rec.iblank_class);
}

// The record a part number names, or 0.
int record_of(int label) {
  // Both the part number and the table entry are range-checked, so callers can use any nonzero
  // result as an index into Pbuild. An entry of 0 means the number names no record.
  if (label < 0 || static_cast<size_t>(label) >= Extpn_to_filepn.size()) return 0;
  const int s = Extpn_to_filepn[static_cast<size_t>(label)];
  return s >= 1 && s <= file_part_count && static_cast<size_t>(s) < Pbuild.size() ? s : 0;
}

// Counts the records named by part numbers 1..n; false when the link failed.
bool send_counts(int link, int n, int* total) {
  // un counts the records of kind 0 and st those of every other kind; they are sent in that order.
  int un = 0, st = 0;
  for (int label = 1; label <= n; ++label) {
    const int s = record_of(label);
    if (s == 0) continue;
    (Pbuild[static_cast<size_t>(s)].kind == 0 ? un : st)++;
  }
  *total = un + st;
  return ccsint(link, un) >= 0 && ccsint(link, st) >= 0;
}

// The first n + 1 entries of Extpn_to_filepn (0 where the table is shorter).
int send_extpn(int link, int n) {
  // n + 1 entries because entry 0 goes out too. With n = 3 and a table of 0, 2, 1 the client gets
  // the length 4, then 0, 2, 1, 0.
  std::vector<int> e(static_cast<size_t>(n) + 1, 0);
  for (int i = 0; i <= n && static_cast<size_t>(i) < Extpn_to_filepn.size(); ++i)
    e[static_cast<size_t>(i)] = Extpn_to_filepn[static_cast<size_t>(i)];
  if (ccsint(link, n + 1) < 0) return -1;
  return ccsiar(link, e.data(), n + 1);
}

// In attach mode, blocks until a file attach_ready can be opened in the working directory, trying
// once a second with no time limit.
void wait_for_attach_ready() {
  if (!attach_mode || attach_ready_seen) return;
  for (;;) {
    std::FILE* f = std::fopen("attach_ready", "rb");
    if (f != nullptr) {
      std::fclose(f);
      break;
    }
    std::fputs("waiting for attach_ready file to become available...\n", stderr);
    plat_sleep_ms(1000);
  }
  attach_ready_seen = 1;
  // The file is removed directly rather than through a shell "rm".
  std::remove("attach_ready");
}

// Sends 0 when no match file is named. Otherwise it sends 1 and the kind, followed by three deltas
// for kind 1, one angle for kind 2 and nothing more for kind 0.
void send_match_reply(int link) {
  if (match_file_name[0] == '\0') {
    ccsint(link, 0);
    return;
  }
  read_match_file();
  if (ccsint(link, 1) < 0 || ccsint(link, match_kind) < 0) return;
  if (match_kind == 1) {
    for (float d : match_deltas)
      if (ccsflt(link, d) < 0) return;
  } else if (match_kind == 2) {
    ccsflt(link, match_deltas[0]);
  }
}

}  // namespace

// A summary of the loaded family takes precedence, then the Cobalt one, then the default. The
// return value is the summary's status even when a send fails later, so a broken link does not
// show in it.
int varnix_geometry_read(const char* name, int first, int step) {
  const int link = client_connection;
  int result;
  const ReaderFamily& family = loaded_family();
  if (family.geometry_summary != nullptr) result = family.geometry_summary(name, first, step);
  else if (cobalt_format_flag) result = al_varnix_geometry_summary(name, first, step);
  else result = varnix_geometry_summary(name, first, step);
  if (ccsint(link, result) < 0 || result != 0) return result;
  const int m = max_file_lab_num;
  int n = m;
  // Part numbers from MAXPART up are not offered: the client gets 1 and the highest number found,
  // and the reply is cut to MAXPART - 1. Otherwise a single 0 stands in this place.
  if (m >= MAXPART) {
    if (ccsint(link, 1) < 0 || ccsint(link, m) < 0) return result;
    n = MAXPART - 1;
  } else if (ccsint(link, 0) < 0) {
    return result;
  }
  int total = 0;
  // With no records the reply ends after the two zero counts; neither table nor records follow.
  if (!send_counts(link, n, &total) || total == 0) return result;
  if (send_extpn(link, n) < 0) return result;
  // The records offered, in file order: those a part number 1..n names.
  for (int s = 1; s <= file_part_count && static_cast<size_t>(s) < Pbuild.size(); ++s) {
    if (!file_part_offered(s)) continue;
    if (send_record(link, Pbuild[static_cast<size_t>(s)]) < 0) return result;
  }
  return result;
}

// Sends the counts, table and records again without a status or a MAXPART limit. Records go in
// part-number order here, so a record named by two numbers is sent twice, in step with
// send_counts, which walks the same numbers.
void refresh_pbuild() {
  const int link = client_connection;
  const int m = max_file_lab_num;
  int total = 0;
  if (!send_counts(link, m, &total) || total == 0) return;
  if (send_extpn(link, m) < 0) return;
  for (int label = 1; label <= m; ++label) {
    const int s = record_of(label);
    if (s != 0 && send_record(link, Pbuild[static_cast<size_t>(s)]) < 0) return;
  }
}

int read_geometry_file(const char* name, int step) {
  std::snprintf(model_geom_pattern, sizeof model_geom_pattern, "%s", name);
  return varnix_geometry_read(name, 1, step);
}

int read_case_geometry(const char* name, int step) {
  const int link = client_connection;
  char step_name[PATH_CAP];
  int result;
  if (fix_name(name, step, step_name, geom_tset_ids[0], geom_fset_ids[0]) == -1) {
    // The client waits for the summary's status first, as after a failed summary.
    result = error_state ? error_state : ERR_INVALID_ARGUMENT;
    // varnix_geometry_read normally sends the status; it was not run on this path, so the status
    // is sent here.
    if (ccsint(link, result) < 0) return result;
  } else {
    result = varnix_geometry_read(step_name, 1, step);
  }
  // Sent whatever the result, so a failed geometry read is still followed by the match reply.
  send_match_reply(link);
  return result;
}

void read_geom() {
  const int link = client_connection;
  char name[PATH_CAP] = {};
  int len = 0;
  if (ccrstr(link, 1, name, PATH_CAP - 1, &len) < 0) return;
  name[len] = '\0';
  int flags = 0;
  if (ccrint(link, 1, &flags) < 0) return;
  // Waits only after the whole request has been taken off the link.
  wait_for_attach_ready();
  int step = 0;
  float fraction = 0.0f;
  const ReaderFamily& family = loaded_family();
  if (family.needs_time_step) {
    if (get_current_tstep(0, 0, &step, &fraction) == undef_step) {
      VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Time step must be defined for this data format");
      ccsint(link, ERR_INVALID_ARGUMENT);
      return;
    }
  }
  // This 0 takes the place of the error code above and tells the client that the geometry replies
  // follow.
  if (ccsint(link, 0) < 0) return;
  const int result = family.read_geometry(name, step);
  if (ccsint(link, Geom_change) < 0) return;
  // An ignore flag overrides the label mode found in the file, so the client is told 0.
  if (ccsint(link, Ignore_node ? 0 : Node_Labels) < 0) return;
  if (ccsint(link, Ignore_element ? 0 : Element_Labels) < 0) return;
  ccsint(link, result);
  if (result != 0) free_q_files();
}

void read_match_file() {
  char full[PATH_CAP];
  // Worked on as a copy because make_data_path changes the name in place.
  std::snprintf(full, sizeof full, "%s", match_file_name);
  std::FILE* f = make_data_path(full) < 0 ? nullptr : std::fopen(full, "rb");
  if (f == nullptr) {
    std::fputs("Trouble opening the periodic match file \n", stderr);
    return;
  }
  MODEL_MATCH& mm = Model_match_array;
  char word[256];
  char line[512];
  if (std::fscanf(f, "%255s", word) != 1) {
    std::fputs("Trouble reading the periodic match file, type\n", stderr);
    std::fclose(f);
    return;
  }
  match_kind = 0;
  mm.periodic_kind = 0;
  // Only the first three letters count, in lower case. Any other word leaves the kind at 0, and
  // the pairs and blocks below are still read.
  if (std::strncmp(word, "rot", 3) == 0) {
    match_kind = 2;
    float deg = 0.0f;
    if (std::fscanf(f, "%f", &deg) != 1) {
      std::fputs("Trouble reading the periodic match file rotate delta\n", stderr);
      std::fclose(f);
      return;
    }
    // 90 in the file becomes about 1.5708.
    match_deltas[0] = static_cast<float>(deg * kPi / 180.0);
    mm.rotation_step = match_deltas[0];
  } else if (std::strncmp(word, "tra", 3) == 0) {
    match_kind = 1;
    if (std::fscanf(f, "%f %f %f", &match_deltas[0], &match_deltas[1], &match_deltas[2]) != 3) {
      std::fputs("Trouble reading the periodic match file translate deltas\n", stderr);
      std::fclose(f);
      return;
    }
  }
  // Set only after the deltas were read, so a failed read leaves periodic_kind at 0.
  mm.periodic_kind = match_kind;
  // Takes the rest of the line that fscanf stopped in; a file that ends here simply has no pairs
  // or blocks.
  if (std::fgets(line, sizeof line, f) == nullptr) {
    std::fclose(f);
    return;
  }
  for (;;) {
    if (std::fgets(line, sizeof line, f) == nullptr) {
      if (!std::feof(f)) std::fputs("Trouble reading number of match pairs/blocks line\n", stderr);
      break;
    }
    if (line[0] == '\n' || (line[0] == '\r' && line[1] == '\n')) continue;
    if (std::strncmp(line, "block", 5) == 0) {
      int a = 0, b = 0;
      char axis[64];
      if (std::sscanf(line, "block %d %d %63s", &a, &b, axis) != 3) {
        std::fputs("Trouble reading blocks line", stderr);
        continue;
      }
      const char c = static_cast<char>(axis[0] | 0x20);
      const int code = c == 'i' ? 1 : c == 'j' ? 2 : c == 'k' ? 3 : 0;
      if (code != 0) mm.block_match_flag = 1;
      // Part numbers outside the table are ignored.
      for (long q = a < 0 ? 0 : a; q <= b && q < MATCH_AXIS_COUNT; ++q) mm.block_match_axis[q] = code;
      continue;
    }
    int count = 0;
    if (std::sscanf(line, "%d", &count) != 1) {
      std::fputs("Trouble reading number of match pairs\n", stderr);
      break;
    }
    if (count <= 0) continue;
    // Each pair takes at least four characters of the file: a larger count is not real.
    if (static_cast<long>(count) * 4 > geom_bytes_left(f) + 4) {
      std::fputs("Trouble reading match pairs\n", stderr);
      break;
    }
    // Filled locally and moved into the model only when complete, so a failed read keeps the
    // earlier pairs. A later pair section replaces an earlier one rather than adding to it.
    Array1<int32_t> pairs;
    if (D1CALLOC(pairs, 2 * static_cast<size_t>(count)) < 0) {
      std::fputs("Trouble allocating for Model_match_array\n", stderr);
      break;
    }
    bool ok = true;
    for (int q = 0; q < 2 * count && ok; ++q) ok = std::fscanf(f, "%d", &pairs[static_cast<size_t>(q)]) == 1;
    if (!ok) {
      std::fputs("Trouble reading match pairs\n", stderr);
      break;
    }
    mm.pairs = std::move(pairs);
    mm.num_pairs = count;
    // Steps past the end of the last pair's line, so the loop starts on a fresh line.
    if (std::fgets(line, sizeof line, f) == nullptr) break;
  }
  std::fclose(f);
}

void geometry_read_reset() {
  attach_ready_seen = 0;
  match_kind = 0;
  for (float& d : match_deltas) d = 0.0f;
}

}  // namespace varnix
