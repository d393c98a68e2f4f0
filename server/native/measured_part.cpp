#include "server/native/measured_part.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/measured_files.h"
#include "server/native/measured_matching.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

namespace varnix {

int meas_num_particles = 0;
int meas_at_step = 0;
int measured_part_number = 0;
int measured_part_slot = 0;
int measured_part_created = 0;

void measured_part_reset() {
  meas_num_particles = meas_at_step = 0;
  measured_part_number = measured_part_slot = measured_part_created = 0;
}

int measured_part_slot_now() {
  const int slot = part_slot(measured_part_number);
  const PART* p = part_at(slot);
  return p != nullptr && p->part_type == MEASURED_PART_TYPE ? slot : -1;
}

int alloc_meas_cbuf_coords_nids(int slot, int n) {
  PART* p = part_at(slot);
  ORIG* o = slot >= 0 && slot <= MAXPART ? Origs[static_cast<size_t>(slot)].get() : nullptr;
  if (p == nullptr || o == nullptr || n < 0) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No measured part in slot %d for %d particles", slot, n);
    return error_state;
  }
  p->nnode = n;
  o->nnode = n;
  meas_num_particles = n;
  if (Meas_BinC == ASCII_FILE && n != 0 && (n > (INT_MAX - 1) / 60 || TA_D1_CHAR(60 * n) < 0)) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating measured Cbuf");
    return error_state;
  }
  if (inpart_alloc(slot, PCOORD, 0, 3, n + 1, 0) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating measured PRTCOORD");
    return error_state;
  }
  if (Node_Labels != 0 && inpart_alloc(slot, NODEID, 0, n + 1, 0, 0) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating measured NODEID");
    return error_state;
  }
  return error_state;
}

namespace {

// The reports of the builder carry its name.
#define MEASURED_FAIL(...) report_errorf("create_measured_part", __FILE__, __LINE__, __VA_ARGS__)

// A new measured part in the next slot under a free part number; its slot, or -1.
int new_measured_part(int number) {
  if (number < 1 || number > MAX_PART_NUMBER || part_slot(number) >= 0) {
    MEASURED_FAIL(ERR_INVALID_ARGUMENT, "Part number %d is not free for the measured part", number);
    return -1;
  }
  const int slot = part_count;
  if (parts_alloc(slot) < 0) {
    MEASURED_FAIL(ERR_MEMORY, "Allocating measured part");
    return -1;
  }
  ++part_count;
  part_slot_map[number] = slot;
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.gui_part_num = number;
  p.file_lab_num = 0;
  p.file_seq_num = 0;
  p.dimension_state = 1;
  p.part_type = MEASURED_PART_TYPE;
  std::memset(p.description, 0, sizeof p.description);
  std::snprintf(p.description, sizeof p.description, "%s", MEASURED_PART_DESCRIPTION);
  p.nnode = 0;
  p.loaded = 0;
  p.geom_time = undef_value;
  measured_part_number = number;
  measured_part_slot = slot;
  measured_part_created = 1;
  return slot;
}

void empty_part(PART& p, int slot, float cur) {
  p.nnode = 0;
  if (ORIG* o = Origs[static_cast<size_t>(slot)].get()) o->nnode = 0;
  p.geom_time = cur;
  meas_num_particles = 0;
}

// Room for one side's coordinates, 3 floats a particle (at least one float).
int size_scratch(int kind, int n) { return temp_array_alloc(kind, n > 0 ? 3 * n : 1, 0, 0) < 0 ? -1 : 0; }

// Node k (0-based) takes L(j) + w (R(m) - L(j)) of particle j = left[k] of the left
// coordinates and m = right[k] of the right ones (x, y, z at 3j, 3j + 1, 3j + 2), each
// component computed as (R - L) w + L. Without a left list j = m = k; without a right list
// (the time on its step) the node takes L(j) as it stands. Long lists are blended in
// pieces on the worker pool: every node is written by one piece only, so the result does
// not depend on the pool.
void blend_particles(const float* L, const float* R, const int32_t* left, const int32_t* right, int count, float w,
                     float* const xyz[3]) {
  auto piece = [=](int from, int to) {
    float* __restrict x = xyz[0];
    float* __restrict y = xyz[1];
    float* __restrict z = xyz[2];
    for (int k = from; k < to; ++k) {
      const float* l = L + 3 * static_cast<size_t>(left != nullptr ? left[k] : k);
      if (left != nullptr && right == nullptr) {
        x[k] = l[0];
        y[k] = l[1];
        z[k] = l[2];
        continue;
      }
      if (right != nullptr && k + 64 < to) __builtin_prefetch(R + 3 * static_cast<size_t>(right[k + 64]));
      const float* q = R + 3 * static_cast<size_t>(right != nullptr ? right[k] : k);
      x[k] = (q[0] - l[0]) * w + l[0];
      y[k] = (q[1] - l[1]) * w + l[1];
      z[k] = (q[2] - l[2]) * w + l[2];
    }
  };
  constexpr int kPiece = 1 << 15;
  const int pieces = (count + kPiece - 1) / kPiece;
  if (pieces <= 1) {
    piece(0, count);
    return;
  }
  plat_parallel_for(pieces, [&](int i) { piece(i * kPiece, std::min(count, (i + 1) * kPiece)); });
}

/*
 * Filling the part for step + frac (a new part, or one whose step changed):
 *  - direct: without a right file (no change over time, the time on its step, or an
 *    empty right file) the left file's particles are read straight into the part;
 *  - interpolated: both files' coordinates go to scratch arrays and each node takes
 *    L + frac (R - L), matched by id (CONN_CHANGE, Between_info) or by position in the
 *    file (COORD_CHANGE, whose files must then hold equally many particles).
 * Every failure closes the open file and deletes the part, except unequal counts, which
 * leave the part's particles as they were.
 */
int fill_part(int slot, int step, float frac) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  const int number = p.gui_part_num;
  std::FILE* f = nullptr;
  // Closes the open file, deletes the part and reports under the builder's name.
  auto failed = [&](int num, const char* message) {
    close_meas_file(f);
    f = nullptr;
    int gone = -1;
    delete_part(number, &gone);
    report_error("create_measured_part", __FILE__, __LINE__, num, message);
    return error_state;
  };
  char text[PATH_CAP + 96];
  char label[MEAS_LABEL_CAP];
  // The header of the step's file (left side 1, right side 2) into *count.
  auto header = [&](int side, int k, int* count) {
    if (read_meas_headers(1, side, &f, k, label, count) == 0) return true;
    std::snprintf(text, sizeof text, "Reading 1st 3 header lines of (%s) meas file(%d) for coords:\n%s",
                  side == 1 ? "left" : "right", k, meas_geom_pattern);
    failed(error_state, text);
    return false;
  };
  // The coordinates after the header, through the scratch array of the kind (sized when
  // asked), in the reading mode; the file is closed after them.
  auto coords = [&](int mode, int count, int kind, bool size, const char* size_msg, const char* read_msg) {
    if (size && size_scratch(kind, count) != 0) {
      failed(ERR_MEMORY, size_msg);
      return false;
    }
    float* scratch = (kind == T_SCAL2 ? temp_arrays.scal2 : temp_arrays.scal).data();
    if (read_meas_coords(f, mode, slot, count, scratch) != 0) {
      failed(error_state, read_msg);
      return false;
    }
    close_meas_file(f);
    f = nullptr;
    return true;
  };
  int n = 0;
  if (!header(1, step, &n)) return error_state;
  if (Meas_change == NO_CHANGE || meas_right_count < 0) {
    if (alloc_meas_cbuf_coords_nids(slot, n) != 0)
      return failed(error_state, "Allocating meas Cbuf, Coords &/or Nodeids (from left)");
    if (!coords(0, n, T_SCAL, Meas_BinC != ASCII_FILE && n > 0, "Allocating T_SCAL for measured coords",
                "Reading meas-geom coords (from left)"))
      return error_state;
  } else {
    if (!coords(1, n, T_SCAL, true, "Allocing T_SCAL for left measured temp coords",
                "Reading meas-geom coords (from left)"))
      return error_state;
    int r = n;
    if (!meas_at_step &&
        (!header(2, step + 1, &r) || !coords(2, r, T_SCAL2, true, "Allocing T_SCAL2 for right measured temp coords",
                                             "Reading meas-geom coords (from right)")))
      return error_state;
    if (Meas_change == COORD_CHANGE) {
      if (!meas_at_step && n != r) {
        MEASURED_FAIL(ERR_INVALID_ARGUMENT, "Invalid left(%d) != right(%d) changing measured coords", n, r);
        return error_state;
      }
      between_count = meas_left_count = meas_right_count = r;
    } else if (between_count > between_capacity) {
      std::snprintf(text, sizeof text, "Measured matching of %d particles exceeds its %d entries", between_count,
                    between_capacity);
      return failed(ERR_INVALID_ARGUMENT, text);
    }
    if (alloc_meas_cbuf_coords_nids(slot, between_count) != 0)
      return failed(error_state, "Allocating meas Cbuf, Coords &/or Nodeids (from both)");
    const float* L = temp_arrays.scal.data();
    const float* R = meas_at_step ? L : temp_arrays.scal2.data();
    const float w = meas_at_step ? 0.0f : frac;
    Array2<float>& c = *p.coords;
    float* xyz[3] = {c[0].data() + 1, c[1].data() + 1, c[2].data() + 1};
    const bool ids = Node_Labels != 0;
    const int count = between_count;
    if (Meas_change == CONN_CHANGE) {
      const int32_t* bl = Between_info.left.data();
      const int32_t* br = Between_info.right.data();
      // The matching was made from these files; a pair outside them (a file changed
      // since) is a failure, not a read past the arrays.
      for (int k = 0; k < count; ++k) {
        if (bl[k] < 0 || bl[k] >= n || (!meas_at_step && (br[k] < 0 || br[k] >= r))) {
          std::snprintf(text, sizeof text, "Measured particle %d matched outside the files of steps %d and %d",
                        Between_info.id[static_cast<size_t>(k)], step, step + 1);
          return failed(ERR_READ, text);
        }
      }
      blend_particles(L, R, bl, meas_at_step ? nullptr : br, count, w, xyz);
      if (ids) std::copy(Between_info.id.data(), Between_info.id.data() + count, p.nodeid.data() + 1);
    } else {
      blend_particles(L, R, nullptr, nullptr, count, w, xyz);
      // The left file's ids, which the matching read for a model with node ids.
      if (ids) {
        const int have = std::min(static_cast<int>(temp_arrays.nid.size()), count);
        std::copy(temp_arrays.nid.data(), temp_arrays.nid.data() + have, p.nodeid.data() + 1);
      }
    }
  }
  if (inpart_alloc(slot, FNODE_MAP, 0, p.nnode + 1, 0, 0) < 0) return failed(ERR_MEMORY, "Allocating FNODE_MAP");
  int32_t* map = p.fnode_map.data();
  for (int i = 0; i <= p.nnode; ++i) map[i] = i;
  p.fnode_map_identity = true;
  p.loaded = 1;
  return error_state;
}

}  // namespace

int create_measured_part(int target, int rebuild) {
  int slot = target;
  if (rebuild == 0) {
    // A new part matches afresh: the scratch ids of the last matching may be another's.
    measured_matching_forget();
    if (determine_file_format(meas_geom_pattern) != 0) {
      MEASURED_FAIL(error_state, "Determining measured-file format");
      return error_state;
    }
    slot = new_measured_part(target);
    if (slot < 0) return error_state;
  } else {
    const PART* p = part_at(slot);
    if (slot < 0 || slot >= part_count || p == nullptr || p->part_type != MEASURED_PART_TYPE) {
      MEASURED_FAIL(ERR_INVALID_ARGUMENT, "Part slot %d holds no measured part", slot);
      return error_state;
    }
  }
  if (Meas_change == CONN_CHANGE || (Meas_change == COORD_CHANGE && Node_Labels != 0)) {
    if (get_measured_step_info() != 0) {
      MEASURED_FAIL(error_state, "getting measured step info");
      return error_state;
    }
  }
  PART& p = *Parts[static_cast<size_t>(slot)];
  const float cur = get_tspan_cur_step(0, 1);
  p.geom_changed = cur == undef_value ? 1 : 0;
  if (cur == undef_value || (Meas_change == CONN_CHANGE && between_count == 0)) {
    empty_part(p, slot, cur);
    return 0;
  }
  const bool go_on = rebuild == 0 || cur != p.geom_time;
  p.geom_time = cur;
  if (!go_on) return error_state;
  int step = 0;
  float frac = 0.0f;
  if (get_current_tstep(0, 1, &step, &frac) == undef_step) {
    MEASURED_FAIL(ERR_INVALID_ARGUMENT, "Not sure if this should ever happen???");
    return error_state;
  }
  meas_at_step = frac <= TSTEP_LOW_TOL ? 1 : 0;
  return fill_part(slot, step, frac);
}

void build_measured_part_comm() {
  int number = 0;
  if (ccrint(client_connection, 1, &number) < 0) return;
  const int status = create_measured_part(number, 0);
  ccsint(client_connection, status);
}

}  // namespace varnix
