#include "server/readers/fidap/fidap_results.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/native/data_files.h"
#include "server/native/variable_files.h"
#include "server/readers/fidap/fidap_geometry.h"
#include "server/readers/fidap/fidap_values.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

/*
 * Each time step is a step line ("%s%d%s%f%s%f": word, step number, word, time, word,
 * increment), then blocks, each an optional empty line, a header whose start names its
 * kind and the values, then a line that begins with "END". Values are 16-character
 * fields, five to a line. A convergence ("CON") block has no values of a node: its header
 * holds a count after its first 40 characters, and its lines run to the first line, after
 * its first, that begins with a blank (a count below 2) or with "NIT" (a count of 2 or
 * more, the block then being that many such runs).
 */

namespace varnix {

namespace {

constexpr int kFirstTimeRoom = 1000;
constexpr int kTimeRoomStep = 500;
constexpr int kCon = 100;
constexpr int kEnd = 101;

struct KindRow {
  const char* start;
  int kind;
  int type;          // SCALAR or VECTOR of the variable; -1 for none
  const char* name;  // the variable's name; nullptr: the header's second word
};
// Tested in this order: a kind whose start begins another's comes first.
const KindRow kKinds[] = {
    {"VEL", FIDAP_VEL, VECTOR, "Velocity"},
    {"PR", FIDAP_PR, SCALAR, "Pressure"},
    {"TE", FIDAP_TE, SCALAR, "Temperature"},
    {"COO", FIDAP_COO, -1, nullptr},
    {"TURBULENT K", FIDAP_TURB_K, SCALAR, "Turbulent_K.E."},
    {"TURBULENT D", FIDAP_TURB_D, SCALAR, "Turbulent_Diss"},
    {"DE", FIDAP_DE, SCALAR, "Density"},
    {"SP", FIDAP_SP, SCALAR, "Species_"},
    {"SC", FIDAP_SC, SCALAR, nullptr},
    {"VEC", FIDAP_VEC, VECTOR, nullptr},
    {"CON", kCon, -1, nullptr},
    {"END", kEnd, -1, nullptr},
};

const KindRow* kind_of(const char* header) {
  for (const KindRow& k : kKinds)
    if (std::strncmp(header, k.start, std::strlen(k.start)) == 0) return &k;
  return nullptr;
}

bool named_kind(int kind) { return kind == FIDAP_SP || kind == FIDAP_SC || kind == FIDAP_VEC; }

// A line of blanks and its line end only.
bool blank_line(const char* line) { return line[std::strspn(line, " \t\r\n")] == '\0'; }

// Passes over v values from the first value line on. 0, or -1 when no line end can be
// measured.
int skip_values(std::FILE* file, int64_t v) {
  const int p = fidap_value_line_end(file, v);
  if (p == 0) return -1;
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, static_cast<off_t>(here + 16 * v + p * (v / 5)), SEEK_SET) != 0) return -1;
  if (v % 5 != 0) {
    char rest[FIDAP_LINE_CAP];
    fidap_read_line(file, rest);
  }
  return 0;
}

// The length of a convergence block from the line after its header; the file is left at
// the block's end.
int64_t measure_con_block(std::FILE* file, int count) {
  const off_t start = ftello(file);
  char line[FIDAP_LINE_CAP];
  off_t end = start;
  if (fidap_read_line(file, line) == 0) {
    for (;;) {
      end = ftello(file);
      if (fidap_read_line(file, line) != 0) break;
      if (count < 2 ? line[0] == ' ' : std::strncmp(line, "NIT", 3) == 0) break;
    }
  } else {
    end = ftello(file);
  }
  const int64_t length = static_cast<int64_t>(end - start);
  const int64_t size = count < 2 ? length : length * count;
  fseeko(file, static_cast<off_t>(start + size), SEEK_SET);
  return size;
}

int declare(const KindRow& k, const char* word, int index) {
  char name[FIDAP_BLOCK_NAME_CAP + 16];
  if (k.kind == FIDAP_SP) std::snprintf(name, sizeof name, "Species_%s", word);
  else std::snprintf(name, sizeof name, "%s", k.name != nullptr ? k.name : word);
  char file[16];
  std::snprintf(file, sizeof file, "%d", index);
  return vars_merge_file(k.type, name, ORIGIN_MODEL, PER_NODE, geom_tset_ids[0], 0, file, 0, 0, nullptr, nullptr, 0, 0,
                         0) < 0
             ? -1
             : 0;
}

struct Scan {
  std::FILE* file;
  int step = 0;     // 1-based step being read
  int records = 0;  // records of the block table made
  bool surplus = false;
  bool at_end = false;
};

// The record of step 1 that a block of step 2 continues: the first of its kind (and name)
// that no block of step 2 has taken yet.
FidapBlock* step1_record(int records, int kind, const char* name) {
  for (int i = 0; i < records; ++i) {
    FidapBlock& b = fidap_blocks[i];
    if (b.kind == kind && b.step2_offset == -1 && (!named_kind(kind) || std::strcmp(b.name, name) == 0)) return &b;
  }
  return nullptr;
}

// The blocks of step 1 or 2 up to its END line. 0, or -1 on failure.
int read_blocks(Scan& s) {
  char line[FIDAP_LINE_CAP];
  for (;;) {
    do {
      if (fidap_read_line(s.file, line) != 0) {
        s.at_end = true;
        return 0;
      }
    } while (blank_line(line));
    const KindRow* k = kind_of(line);
    if (k == nullptr) {
      line[std::strcspn(line, "\r\n")] = '\0';
      std::printf("Unknown block in the FIDAP results: %s\n", line);
      return -1;
    }
    if (k->kind == kEnd) return 0;
    if (k->kind == kCon) {
      if (s.step == 1) {
        int count = 0;
        if (std::strlen(line) > 40) count = std::atoi(line + 40);
        fidap_con_size = measure_con_block(s.file, count);
      } else {
        const off_t here = ftello(s.file);
        if (here < 0 || fseeko(s.file, static_cast<off_t>(here + fidap_con_size), SEEK_SET) != 0) return -1;
      }
      continue;
    }
    char word[FIDAP_LINE_CAP] = {};
    if (named_kind(k->kind) && std::sscanf(line, "%*s%83s", word) != 1) word[0] = '\0';
    word[FIDAP_BLOCK_NAME_CAP - 1] = '\0';
    const int64_t at = static_cast<int64_t>(ftello(s.file)) - fidap_results_start;
    int made = -1;
    if (s.step == 1) {
      if (s.records < FIDAP_MAX_BLOCKS) {
        made = s.records++;
        FidapBlock& b = fidap_blocks[made];
        b.kind = k->kind;
        std::snprintf(b.name, sizeof b.name, "%.79s", named_kind(k->kind) ? word : "");
        b.present = 1;
        b.step2_offset = -1;
        b.step1_offset = at;
        if (k->kind == FIDAP_COO) fidap_coord_block = made;
      } else if (!s.surplus) {
        s.surplus = true;
        std::printf("More than %d blocks in the first step: the blocks after them are ignored\n", FIDAP_MAX_BLOCKS);
      }
    } else if (FidapBlock* b = step1_record(s.records, k->kind, word); b != nullptr) {
      b->step2_offset = at - fidap_step1_size;
    }
    if (k->kind == FIDAP_COO) {
      if (fidap_free_surface) set_geometry_change(COORD_CHANGE);
      for (int c = 0; c < fidap_ncoord_blocks; ++c) {
        if (c > 0 && fidap_read_line(s.file, line) != 0) break;
        if (skip_values(s.file, fidap_nnodes) != 0) return -1;
      }
    } else if (skip_values(s.file, fidap_block_values(k->kind)) != 0) {
      return -1;
    }
    if (made >= 0 && k->type >= 0 && made < FIDAP_MAX_VARIABLE_RECORDS && declare(*k, word, made) != 0) return -1;
  }
}

// A free surface: the parts take the coordinates of the current step (step 0 while no time
// is defined). Their stamps say the step they were made at, but they hold the node
// records' coordinates, so the update must not pass them by.
int load_free_surface() {
  int step = 0;
  float fraction = 0.0f;
  get_current_tstep(0, 0, &step, &fraction);
  for (int s = 0; s < part_count; ++s)
    if (PART* p = part_at(s); p != nullptr && p->part_type == part_type_code::MODEL) p->geom_time = -1.0f;
  return update_fidap_coords(step, fraction) == 0 ? 0 : -1;
}

}  // namespace

int read_fidap_variables() {
  for (FidapBlock& b : fidap_blocks) b = FidapBlock{};
  fidap_coord_block = -1;
  fidap_step1_size = fidap_step_size = fidap_con_size = 0;
  FidapFile file(std::fopen(fidap_file_path, "rb"));
  if (!file) {
    std::printf("Can't open %s file.\n", fidap_file_path);
    return -1;
  }
  const int id = geom_tset_ids[0];
  int room = kFirstTimeRoom;
  if (alloc_sim_times(id, room) != 0 || fseeko(file.get(), static_cast<off_t>(fidap_results_start), SEEK_SET) != 0)
    return -1;
  TSET* set = tset_of(id);
  if (set == nullptr) return -1;
  Scan s{file.get()};
  int64_t next = fidap_results_start;
  char line[FIDAP_LINE_CAP];
  while (fidap_read_line(s.file, line) == 0 && line[0] != 26) {
    char w1[FIDAP_LINE_CAP], w2[FIDAP_LINE_CAP], w3[FIDAP_LINE_CAP];
    int number = 0;
    float time = 0.0f, increment = 0.0f;
    if (std::sscanf(line, "%83s%d%83s%f%83s%f", w1, &number, w2, &time, w3, &increment) != 6) break;
    if (++s.step >= room) {
      room += kTimeRoomStep;
      if (alloc_sim_times(id, room) != 0) return -1;
    }
    set->sim_times[static_cast<size_t>(s.step - 1)] = time;
    if (s.step <= 2) {
      if (read_blocks(s) != 0) return -1;
      const int64_t here = ftello(s.file);
      if (s.step == 1) fidap_step1_size = fidap_step_size = here - fidap_results_start;
      else fidap_step_size = here - fidap_results_start - fidap_step1_size;
      next += s.step == 1 ? fidap_step1_size : fidap_step_size;
      if (s.at_end) break;
    } else {
      next += fidap_step_size;
      if (fseeko(s.file, static_cast<off_t>(next), SEEK_SET) != 0) break;
    }
  }
  if (s.step == 0) {
    s.step = 1;
    set->sim_times[0] = 0.0f;
  }
  set->nsteps = s.step;
  if (s.step >= 2 && vars_add_time_const() < 0) return -1;
  if (Geom_change == COORD_CHANGE && fidap_coord_block >= 0 && load_free_surface() != 0) return -1;
  if (s.records >= FIDAP_MAX_VARIABLE_RECORDS)
    std::printf("Exceeded the max number of variables, ignored the surplus!\n\n");
  return 1;
}

int64_t fidap_block_values(int kind) {
  if (kind == FIDAP_VEL || kind == FIDAP_VEC) return static_cast<int64_t>(fidap_nnodes) * fidap_nvel_comps;
  return fidap_nnodes;
}

int fidap_value_line_end(std::FILE* file, int64_t count) {
  return extra_chars(file, static_cast<int>(std::min<int64_t>(count, 5)) * 16 - 1);
}

int64_t fidap_block_position(const FidapBlock& block, int step) {
  const TSET* set = tset_of(geom_tset_ids[0]);
  const int steps = set != nullptr ? set->nsteps : 0;
  if (step <= 0 || steps < 2 || block.step2_offset <= 0) return fidap_results_start + block.step1_offset;
  return fidap_results_start + fidap_step1_size + static_cast<int64_t>(step - 1) * fidap_step_size + block.step2_offset;
}

const FidapBlock* fidap_block_at(int index) {
  if (index < 0 || index >= FIDAP_MAX_BLOCKS || fidap_blocks[index].kind < 0) return nullptr;
  return &fidap_blocks[index];
}

const FidapBlock* fidap_block_of_variable(int v) {
  const FVIN* vin = fvar_info(v, 0, 0);
  if (vin == nullptr || vin->vf_fname[0] == '\0') return nullptr;
  char* end = nullptr;
  const long index = std::strtol(vin->vf_fname, &end, 10);
  if (end == vin->vf_fname || index < 0 || index >= FIDAP_MAX_BLOCKS) return nullptr;
  return fidap_block_at(static_cast<int>(index));
}

}  // namespace varnix
