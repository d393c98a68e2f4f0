#include "server/native/measured_section.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "server/core/archive_frame.h"
#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/measured_matching.h"
#include "server/native/measured_part.h"
#include "server/store/data_set.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

namespace varnix {

/*
 * Layout: the version float 8.0; meas_geom_pattern in 255 bytes; 14 ints: between_count,
 * Meas_change, measured_part_slot, measured_part_number, meas_left_count,
 * meas_right_count, meas_num_particles, 0, 2 once a measured part was created (else 0),
 * -1 once a measured part was created (else 0), meas_at_step, Meas_BinC,
 * between_capacity, 0; then, when the measured geometry's time set has a step and the
 * rows have entries, the id, left and right rows of Between_info, between_capacity ints
 * each. last_matched_step is not kept: a restored server matches afresh.
 */
namespace {

constexpr const char* kTag = "measured_bkup";
constexpr size_t PATTERN_BYTES = 255;
constexpr int WORDS = 14;

bool rows_in_section(int capacity) {
  const TSET* s = get_var_tset(0, 1);
  return s != nullptr && s->nsteps >= 1 && capacity > 0;
}

int save_measured(std::FILE* f) {
  ARC_IO(kTag, arc_write_float(f, BACKUP_VERSION));
  char pattern[PATTERN_BYTES] = {};
  std::memcpy(pattern, meas_geom_pattern, PATTERN_BYTES - 1);
  ARC_IO(kTag, arc_write(f, pattern, PATTERN_BYTES));
  const int32_t w[WORDS] = {between_count,
                            Meas_change,
                            measured_part_slot,
                            measured_part_number,
                            meas_left_count,
                            meas_right_count,
                            meas_num_particles,
                            0,
                            measured_part_created ? 2 : 0,
                            measured_part_created ? -1 : 0,
                            meas_at_step,
                            Meas_BinC,
                            between_capacity,
                            0};
  ARC_IO(kTag, arc_write_ints(f, w, WORDS));
  if (rows_in_section(between_capacity)) {
    const size_t cap = static_cast<size_t>(between_capacity);
    ARC_IO(kTag, arc_write_vec(f, Between_info.id, cap));
    ARC_IO(kTag, arc_write_vec(f, Between_info.left, cap));
    ARC_IO(kTag, arc_write_vec(f, Between_info.right, cap));
  }
  return 1;
}

bool in_range(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

int restore_measured(std::FILE* f) {
  float version = 0.0f;
  char pattern[PATTERN_BYTES] = {};
  int32_t w[WORDS] = {};
  ARC_IO(kTag, arc_read_float(f, &version));
  ARC_IO(kTag, arc_read(f, pattern, PATTERN_BYTES));
  ARC_IO(kTag, arc_read_ints(f, w, WORDS));
  pattern[PATTERN_BYTES - 1] = '\0';
  const int32_t count = w[0], change = w[1], left = w[4], right = w[5], particles = w[6], binc = w[11],
                capacity = w[12];
  if (!in_range(change, NO_CHANGE, CONN_CHANGE) || !in_range(binc, ASCII_FILE, FORTRANBIN))
    return arc_bad_count(kTag, "measured change mode or file kind", !in_range(change, 0, 2) ? change : binc);
  if (capacity < 0 || !in_range(count, 0, capacity)) return arc_bad_count(kTag, "matched particles", count);
  if (left < 0 || right < -1 || particles < 0 || particles > (INT_MAX - 1) / 60)
    return arc_bad_count(kTag, "measured particles",
                         particles < 0 || particles > (INT_MAX - 1) / 60 ? particles : left);
  BETWEEN_INFO rows;
  const bool with_rows = rows_in_section(capacity);
  if (with_rows) {
    if (arc_check_sized(f, kTag, 3LL * capacity, 4, "Between_info") < 0) return -1;
    const size_t cap = static_cast<size_t>(capacity);
    if (D1CALLOC(rows.id, cap, "Between_info") < 0 || D1CALLOC(rows.left, cap, "Between_info") < 0 ||
        D1CALLOC(rows.right, cap, "Between_info") < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating Between_info");
      return -1;
    }
    ARC_IO(kTag, arc_read_vec(f, rows.id, cap));
    ARC_IO(kTag, arc_read_vec(f, rows.left, cap));
    ARC_IO(kTag, arc_read_vec(f, rows.right, cap));
  }

  std::memset(meas_geom_pattern, 0, sizeof meas_geom_pattern);
  std::memcpy(meas_geom_pattern, pattern, PATTERN_BYTES);
  between_count = with_rows ? count : 0;
  set_measured_change(change);
  measured_part_slot = w[2];
  measured_part_number = w[3];
  meas_left_count = left;
  meas_right_count = right;
  meas_num_particles = particles;
  measured_part_created = w[8] != 0 ? 1 : 0;
  meas_at_step = w[10] != 0 ? 1 : 0;
  Meas_BinC = binc;
  if (with_rows) {
    Between_info = std::move(rows);
    between_capacity = capacity;
  }
  last_matched_step = -1.0f;

  // Cbuf is only made ready for the part's ASCII reads; a count that the archive could
  // not have come with (every particle's coordinates stand in the part section before
  // this one) leaves the readers to grow it when they read.
  const long here = std::ftell(f);
  const long left_bytes = arc_bytes_left(f);
  const long long archive = here >= 0 && left_bytes >= 0 ? static_cast<long long>(here) + left_bytes : 0;
  if (Meas_BinC == ASCII_FILE && particles != 0 && 12LL * particles <= archive && TA_D1_CHAR(60 * particles) < 0) {
    std::fputs("Error getting Cbuf\n", stdout);
    return -1;
  }
  return 1;
}

}  // namespace

int measured_data(std::FILE* file, int mode) { return arc_run_section(file, mode, save_measured, restore_measured); }

}  // namespace varnix
