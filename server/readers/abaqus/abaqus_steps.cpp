#include "server/readers/abaqus/abaqus_steps.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/core/error.h"
#include "server/native/file_parts.h"
#include "server/native/variable_files.h"
#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/readers/abaqus/abaqus_records.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

/*
 * Steps: the first record 2000 (whose offset the model scan kept) opens step 1; the scan
 * of its increment finds its variables and its length. Increments of equal length are
 * probed at that stride; whatever the probe ends on, a sequential scan then walks every
 * later increment, each one a step whose records may declare further variables. The
 * variable families are declared once per "read result", each when its record key first
 * appears; element results take their location from the element output header before
 * them, and output at element nodes or on rebar is refused.
 */

namespace varnix {

Array1<int64_t> Times_offsets;
int abaqus_contact_flag = 0;
int abaqus_shear_count = 2;
int abaqus_mode_count = 0;
int64_t abaqus_mode_stride = 0;
int64_t abaqus_mode_disp_offset = 0;

namespace {

constexpr int kStepChunk = 200;
constexpr int kContactFlag = 8;
constexpr int kModeFlagBase = 29;

std::vector<uint8_t> declared(ABQ_DECLARED_FLAGS, 0);

// Where the element output header leaves the following element records.
struct HeaderState {
  bool skipping = false;
  int location = PER_ELEM;
  int direct = 0;
  int shear = 0;
};

int declare(int type, const char* name, int location, int code) {
  char file[32];
  std::snprintf(file, sizeof file, "%d", code);
  return vars_merge_file(type, name, ORIGIN_MODEL, location, geom_tset_ids[0], 0, file, 0, 0, nullptr, nullptr, 0, 0,
                         0) < 0
             ? -1
             : 1;
}

void mark(int flag) {
  if (flag < 0) return;
  if (static_cast<size_t>(flag) >= declared.size()) declared.resize(static_cast<size_t>(flag) + 1, 0);
  declared[static_cast<size_t>(flag)] = 1;
}

struct Family {
  int key;
  int flag;
  const char* prefix;  // names prefix + "1".."6"; a single name when components is 0
  int components;
  const char* names[3];
};

// The element result families: key, flag, names.
const Family kFamilies[] = {
    {2, 4, nullptr, 0, {"Temperature2"}},
    {11, 11, "Stress_comp", 6, {}},
    {12, 12, nullptr, 3, {"Mises", "Tresca", "Hydrostatic"}},
    {21, 21, "Strain_comp", 6, {}},
    {22, 22, "Plastic_Strn_comp", 6, {}},
    {23, 23, "Creep_Strain_comp", 6, {}},
    {24, 24, "Inelas_Strn_comp", 6, {}},
    {25, 25, "Elastic_Strn_comp", 6, {}},
    {89, 89, "Log_Strn_comp", 6, {}},
    {18, 18, nullptr, 0, {"Pore_Acous_Press"}},
    {27, 27, nullptr, 0, {"Shell Thickness"}},
};

int declare_family(const Family& f, int location) {
  if (abaqus_flag_declared(f.flag)) return 1;
  if (f.components == 0) {
    if (declare(SCALAR, f.names[0], location, f.key) < 0) return -1;
  } else {
    for (int c = 0; c < f.components; ++c) {
      char name[48];
      if (f.prefix != nullptr) std::snprintf(name, sizeof name, "%s%d", f.prefix, c + 1);
      else std::snprintf(name, sizeof name, "%s", f.names[c]);
      if (declare(SCALAR, name, location, kAbqComponentBand[c] + f.key) < 0) return -1;
    }
  }
  mark(f.flag);
  return 1;
}

int declare_once(int flag, int type, const char* name, int location, int code) {
  if (abaqus_flag_declared(flag)) return 1;
  if (declare(type, name, location, code) < 0) return -1;
  mark(flag);
  return 1;
}

int declare_mode(int m) {
  char name[24];
  std::snprintf(name, sizeof name, "Mode_%02d", m);
  return declare_once(m + kModeFlagBase, VECTOR, name, PER_NODE, -(m + 101));
}

// The eigen modes: the first record 1980 of an increment, the displacement after it, and
// the later modes found at the stride between the first two. 1, 0 when the increment
// ended (its 2001 read), -1 when a variable cannot be registered; *last at the file end.
int eigen_scan(int64_t first, int* last) {
  std::fputs("-----------------------------------------------\n", stderr);
  std::fputs("==> For eigenvectors, we only do displacements \n", stderr);
  std::fputs("-----------------------------------------------\n", stderr);
  abaqus_mode_count = 1;
  bool displacement = false;
  AbaqusScan scan;
  for (;;) {
    int key = -1;
    long long off = -1;
    const int r = scan.next(&key, &off);
    if (r == ABQ_END) {
      *last = 1;
      return 1;
    }
    if (r != ABQ_RECORD) continue;
    if (key == 2001) return 0;
    if (key == 101 && !displacement) {
      if (declare_mode(1) < 0) return -1;
      abaqus_mode_disp_offset = off - first;
      displacement = true;
      continue;
    }
    if (key != 1980) continue;
    abaqus_mode_stride = off - first;
    if (abaqus_mode_stride <= 0) return 1;
    for (;;) {
      if (abaqus_seek_stored(first + abaqus_mode_stride * abaqus_mode_count) != 0) return 1;
      if (abaqus_next_record(&key, &off) != ABQ_RECORD || key != 1980) return 1;
      ++abaqus_mode_count;
      if (displacement && declare_mode(abaqus_mode_count) < 0) return -1;
    }
  }
}

// The step of an increment whose record 2000 was just decoded. false when memory fails.
bool add_step(TSET* s, int* steps, double time) {
  if (*steps >= s->max_times) {
    if (alloc_sim_times(geom_tset_ids[0], s->max_times + kStepChunk) != 0) return false;
  }
  if (static_cast<size_t>(*steps) >= Times_offsets.size() &&
      D1REALLOC(Times_offsets, Times_offsets.size() + kStepChunk, "Times_offsets") < 0) {
    VARNIX_ERROR_NAMED("Times_offsets", ERR_MEMORY, "D1REALLOC memory reallocation failed.");
    return false;
  }
  s->sim_times[static_cast<size_t>(*steps)] = static_cast<float>(time);
  Times_offsets[static_cast<size_t>(*steps)] = abaqus_stream_position();
  ++*steps;
  return true;
}

}  // namespace

bool abaqus_flag_declared(int flag) {
  return flag >= 0 && static_cast<size_t>(flag) < declared.size() && declared[static_cast<size_t>(flag)] != 0;
}

int abaqus_variable_list(int* message_printed, int64_t* length, int* last, int64_t base) {
  HeaderState h;
  AbaqusScan scan;
  static AbaqusFields f;
  // The keys whose records change nothing once their variables are declared: the scan
  // passes over them within the record layer.
  std::array<uint8_t, 2002> passable{};
  scan.pass = passable;
  for (;;) {
    passable[101] = abaqus_flag_declared(1);
    passable[104] = abaqus_flag_declared(10);
    passable[201] = abaqus_flag_declared(2);
    for (const Family& fam : kFamilies) passable[static_cast<size_t>(fam.key)] = abaqus_flag_declared(fam.flag);
    int key = -1;
    long long off = -1;
    const int r = scan.next(&key, &off);
    if (r == ABQ_END && key != 2001) {
      *last = 1;
      return 1;
    }
    if (r != ABQ_RECORD && r != ABQ_END) continue;
    if (key == 2001) {
      *length = abaqus_stream_position() - base;
      if (r == ABQ_END) *last = 1;
      return 1;
    }
    if (key == 1980 && abaqus_mode_count == 0) {
      const int e = eigen_scan(off, last);
      if (e < 0) return -1;
      if (e == 0 || *last) {
        *length = abaqus_stream_position() - base;
        return 1;
      }
      continue;
    }
    switch (key) {
      case 1: {
        if (abaqus_decode_record(f) < 0) break;
        const int location = f.nints > 3 ? f.ints[3] : 0;
        if (location == 2 || location == 3) {
          if (!*message_printed) {
            std::fputs("----------------------------------------------\n", stderr);
            std::fputs(location == 2 ? "====> Variable values at the nodes of an element are not allowed.\n"
                                     : "====> Variable values associated with rebar are not allowed.\n",
                       stderr);
            std::fputs("==>Skipping variables with invalid option.\n", stderr);
            std::fputs("----------------------------------------------\n", stderr);
            *message_printed = 1;
          }
          h.skipping = true;
          break;
        }
        h.skipping = false;
        h.location = location == 4 ? PER_NODE : PER_ELEM;
        h.direct = f.nints > 4 ? f.ints[4] : 0;
        h.shear = f.nints > 5 ? f.ints[5] : 0;
        break;
      }
      case 101:
        if (declare_once(1, VECTOR, "Displacement", PER_NODE, 101) < 0) return -1;
        break;
      case 104:
        if (declare_once(10, VECTOR, "ReactionForces", PER_NODE, 104) < 0) return -1;
        break;
      case 201:
        if (declare_once(2, SCALAR, "Temperature", PER_NODE, 201) < 0) return -1;
        break;
      case 401: {
        if (h.skipping || abaqus_flag_declared(3)) break;
        int n = h.direct < 1 ? 0 : (h.direct == 1 ? h.direct + h.shear : h.direct);
        if (n > 3) n = 3;
        for (int c = 0; c < n; ++c) {
          char name[24];
          std::snprintf(name, sizeof name, "Prin_Stress_%d", c + 1);
          if (declare(SCALAR, name, h.location, kAbqComponentBand[c] + 401) < 0) return -1;
        }
        mark(3);
        break;
      }
      case 1504:
        if (abaqus_flag_declared(0)) break;
        if (abaqus_decode_record(f) > 0 && f.nints == 2) {
          abaqus_contact_flag = 1;
          abaqus_shear_count = f.ints[1];
        }
        mark(0);
        break;
      case 1511:
        if (!abaqus_contact_flag || abaqus_flag_declared(kContactFlag)) break;
        if (declare(SCALAR, "Contact_Pressure", PER_NODE, 7511) < 0 ||
            declare(SCALAR, "Shear_Traction_1", PER_NODE, 8511) < 0 ||
            (abaqus_shear_count == 3 && declare(SCALAR, "Shear_Traction_2", PER_NODE, 9511) < 0))
          return -1;
        mark(kContactFlag);
        break;
      default:
        if (h.skipping) break;
        for (const Family& fam : kFamilies)
          if (fam.key == key && declare_family(fam, h.location) < 0) return -1;
        break;
    }
    if (r == ABQ_END) {
      *last = 1;
      return 1;
    }
  }
}

int readabaqus_times(const char*) {
  std::fill(declared.begin(), declared.end(), uint8_t{0});
  abaqus_contact_flag = 0;
  abaqus_shear_count = 2;
  TSET* s = tset_of(geom_tset_ids[0]);
  if (abaqus_file == nullptr || s == nullptr) return 0;
  static AbaqusFields f;
  long long base = -1;
  int key = -1;
  bool found = false;
  // The model scan knew where the first increment starts; without it the file is read
  // from its start.
  if (abaqus_first_increment >= 0 && abaqus_seek_stored(abaqus_first_increment) == 0 &&
      abaqus_next_record(&key, &base) == ABQ_RECORD && key == 2000) {
    found = true;
  } else {
    abaqus_rewind();
    found = abaqus_find_record(2000, nullptr, 0, &base) == 1;
  }
  if (!found) {
    s->nsteps = 0;
    return 0;
  }
  if (abaqus_decode_record(f) < 0) return 0;
  if (alloc_sim_times(geom_tset_ids[0], kStepChunk) != 0) return -10;
  Array1<int64_t>().swap(Times_offsets);
  if (D1CALLOC(Times_offsets, kStepChunk, "Times_offsets") < 0) {
    VARNIX_ERROR_NAMED("Times_offsets", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return -10;
  }
  int steps = 0;
  if (!add_step(s, &steps, f.ndoubles > 0 ? f.doubles[0] : 0.0)) return -10;
  int printed = 0, last = 0;
  int64_t length = 0;
  if (abaqus_variable_list(&printed, &length, &last, base) < 0)
    std::fputs("Error getting variables in the step\n", stdout);
  if (!last && length > 0) {
    // Increments of equal length: one seek and one record per increment. The probe's
    // steps stand only as long as nothing else is met; then the sequential scan decides.
    for (;;) {
      if (abaqus_seek_stored(base + length * steps) != 0) break;
      long long off = -1;
      if (abaqus_next_record(&key, &off) != ABQ_RECORD || key != 2000) break;
      abaqus_decode_record(f);
      if (!add_step(s, &steps, f.ndoubles > 0 ? f.doubles[0] : 0.0)) return -10;
    }
    // The sequential scan: every later increment, its variables included.
    if (abaqus_seek_stored(base + length) == 0) {
      steps = 1;
      long long off = -1;
      while (abaqus_find_record(2000, &f, 1, &off) == 1) {
        if (!add_step(s, &steps, f.ndoubles > 0 ? f.doubles[0] : 0.0)) return -10;
        int more_last = 0;
        int64_t more_length = 0;
        abaqus_variable_list(&printed, &more_length, &more_last, off);
        if (more_last) break;
      }
    }
  }
  if (alloc_sim_times(geom_tset_ids[0], steps) != 0) return -10;
  if (D1REALLOC(Times_offsets, static_cast<size_t>(steps), "Times_offsets") < 0) {
    VARNIX_ERROR_NAMED("Times_offsets", ERR_MEMORY, "D1REALLOC memory reallocation failed.");
    return -10;
  }
  s->nsteps = steps;
  for (int k = 0; k < steps; ++k) {
    const float t = s->sim_times[static_cast<size_t>(k)];
    if (t < 0.0f || (k > 0 && t < s->sim_times[static_cast<size_t>(k - 1)])) return -10;
  }
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, s->sim_times[0]);
  if (steps > 1 && vars_add_time_const() < 0) return -1;
  return 0;
}

int readabaqus_var_steps(int, FVIN* fvin, int* value_major) {
  if (fvin == nullptr) return ERR_INVALID_TYPE;
  // One entry per part the reader built, by its file part label: the loaders size the
  // values by these parts, so a part without an entry gets no values per element. The
  // build of one part (all elements, or the one set) counts no file parts, and the sets'
  // parts are labelled from 1, so the labels are taken from the parts themselves.
  int parts = 0;
  for (int s = 0; s < part_count && s < MAXPART; ++s)
    if (const PART* p = part_at(s); p != nullptr && p->part_type == 0) ++parts;
  if (fvin->vf_lparts.size() < static_cast<size_t>(parts)) {
    Array1<VF_LPART>().swap(fvin->vf_lparts);
    calloc_vf_lparts(&fvin->vf_lparts, parts);
    if (fvin->vf_lparts.size() < static_cast<size_t>(parts)) return ERR_MEMORY;
  }
  int count = 0;
  for (int s = 0; s < part_count && s < MAXPART; ++s) {
    const PART* p = part_at(s);
    if (p == nullptr || p->part_type != 0 || static_cast<size_t>(count) >= fvin->vf_lparts.size()) continue;
    VF_LPART& rec = fvin->vf_lparts[static_cast<size_t>(count++)];
    rec.lpart = static_cast<int>(p->file_lab_num);
    rec.found = 0;
  }
  fvin->vf_nparts = count;
  fvin->vf_flags |= VF_HAS_GLOBAL;
  *value_major = 1;
  return error_state;
}

void abaqus_steps_reset() {
  Array1<int64_t>().swap(Times_offsets);
  declared.assign(ABQ_DECLARED_FLAGS, 0);
  abaqus_contact_flag = 0;
  abaqus_shear_count = 2;
  abaqus_mode_count = 0;
  abaqus_mode_stride = 0;
  abaqus_mode_disp_offset = 0;
}

}  // namespace varnix
