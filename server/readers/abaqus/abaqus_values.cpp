#include "server/readers/abaqus/abaqus_values.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <vector>

#include "server/core/error.h"
#include "server/native/file_parts.h"
#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/readers/abaqus/abaqus_records.h"
#include "server/readers/abaqus/abaqus_steps.h"
#include "server/store/data_set.h"
#include "server/store/hash_tables.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

/*
 * Every read seeks to its step's increment and reads its records up to the record 2001
 * (twice when blending). Node records name their node by label; element results follow an
 * element output header (record 1) that names the element, or the node for values averaged
 * at the nodes; contact values follow a contact node record (1504). Labels go to model
 * node indices through the node map and to (part, type, index) entries through the
 * element map; a label the maps do not know is reported and its record passed over.
 */

namespace varnix {

namespace {

constexpr float kBlendLow = 0.01f;

bool single_value_key(int key) { return key == 2 || key == 18 || key == 27; }

bool step_known(int step) { return step >= 0 && static_cast<size_t>(step) < Times_offsets.size(); }

// Seeks to a step's increment plus extra; false when the step is not one of the file's.
bool seek_step(int step, int64_t extra = 0) {
  return step_known(step) && abaqus_file != nullptr &&
         abaqus_seek_stored(Times_offsets[static_cast<size_t>(step)] + extra) == 0;
}

double component(const AbaqusFields& f, int j) { return j >= 0 && j < f.ndoubles ? f.doubles[j] : 0.0; }

// The slot of each file part label's model part, rebuilt per read: slots move when parts
// are deleted, and a set that made no part has no slot.
std::vector<int> slots_by_label() {
  std::vector<int> slot(ABQ_MAX_SETS + 2, -1);
  for (int s = 0; s < part_count && s < MAXPART; ++s) {
    const PART* p = part_at(s);
    if (p != nullptr && p->part_type == part_type_code::MODEL && p->file_lab_num < slot.size())
      slot[p->file_lab_num] = s;
  }
  return slot;
}

// A pass table that leaves only the records of the given keys to a reader's visit (and
// always the 2001 that ends an increment).
struct OnlyKeys {
  std::array<uint8_t, 2002> pass;
  OnlyKeys(std::initializer_list<int> keys) {
    pass.fill(1);
    pass[2001] = 0;
    for (int k : keys)
      if (k >= 0 && static_cast<size_t>(k) < pass.size()) pass[static_cast<size_t>(k)] = 0;
  }
};

// Calls visit(key) for each record of the increment the stream stands in, up to its record
// 2001 or the end of the file, passing over bad records; visit returns false to stop.
// Records whose key the pass table marks are passed over unvisited.
template <class Visit>
void each_increment_record(Visit visit, std::span<const uint8_t> pass = {}) {
  AbaqusScan scan;
  scan.pass = pass;
  for (;;) {
    int key = -1;
    long long off = -1;
    const int r = scan.next(&key, &off);
    if (r == ABQ_END && key < 0) return;
    if (r != ABQ_RECORD && r != ABQ_END) continue;
    if (key == 2001 || !visit(key) || r == ABQ_END) return;
  }
}

// One pass of the node scalar reader over a step into dst (num_global_nodes + 1 floats).
void scalar_pass(const AbaqusCode& c, float* dst) {
  static AbaqusFields f;
  const int n = num_global_nodes;
  int current = 0;
  bool usable = false;
  each_increment_record([&](int key) {
    if (key == 201 && c.key == 201) {
      if (abaqus_decode_record(f) > 0 && f.nints > 0) {
        const int i = abaqus_node_index(f.ints[0]);
        if (i >= 1 && i <= n) dst[i] = static_cast<float>(component(f, 0));
        else std::fputs("Error reading temperature data!!\n", stderr);
      }
    } else if (key == 1) {
      if (abaqus_decode_record(f) < 0 || f.nints < 4) {
        usable = false;
        current = 0;
      } else {
        usable = f.ints[1] == 0 && f.ints[3] == 4;
        current = usable ? abaqus_node_index(f.ints[0]) : 0;
        if (usable && current == 0) std::fputs("Error reading scalar data!!\n", stderr);
      }
    } else if (current == 0 || !usable || c.contact) {
      if (key == 1504) {
        if (abaqus_decode_record(f) > 0 && f.nints > 0) {
          current = abaqus_node_index(f.ints[0]);
          if (f.ints[0] > 0 && current == 0) std::fputs("Error reading contact node data!!\n", stderr);
        }
      } else if (key == 1511 && c.contact && current > 0 && c.component >= 0 && c.component <= 2) {
        if (abaqus_decode_record(f) > 0 && current <= n) dst[current] = static_cast<float>(component(f, c.component));
      }
    } else if (key == c.key && current <= n) {
      if (abaqus_decode_record(f) < 0) return true;
      if (!single_value_key(c.key) && (c.component < 0 || c.component > 5)) return true;
      const float v = static_cast<float>(component(f, single_value_key(c.key) ? 0 : c.component));
      // The two sides of a shell: the first nonzero value, or with the other side chosen
      // the last one.
      if (abaqus_shell_side == 1 || dst[current] == 0.0f) dst[current] = v;
    }
    return true;
  });
}

// One pass of the node vector reader: records of the key up to 2001, 1980 or the end.
void vector_pass(int key_wanted, bool mode, float* dst) {
  static AbaqusFields f;
  const int n = num_global_nodes;
  const OnlyKeys only{key_wanted, 1980};
  each_increment_record(
      [&](int key) {
        if (key == 1980) return false;
        if (key != key_wanted) return true;
        // Binary records of a label and values are read from their words (a missing one reads
        // as zero, as a missing component does); the others decoded.
        AbaqusWords w;
        const bool words = abaqus_label_then_values(key) && abaqus_record_words(&w);
        if (!words && (abaqus_decode_record(f) <= 0 || f.nints < 1)) return true;
        // One node's values, component k given by value(k).
        auto put = [&](int32_t label, auto value) {
          const int i = abaqus_node_index(label);
          if (i >= 1 && i <= n) {
            for (int k = 0; k < 3; ++k) dst[3 * i + k] = static_cast<float>(value(k));
          } else {
            std::fputs(mode ? "Error reading eigenvector data!!\n" : "Error reading vector data!!\n", stderr);
          }
        };
        auto take = [&](const AbaqusWords* r) {
          if (r != nullptr) put(r->int_at(0), [r](int k) { return r->double_at(k + 1); });
          else put(f.ints[0], [](int k) { return component(f, k); });
          return true;
        };
        take(words ? &w : nullptr);
        // The records of the key that follow in the loaded block, read at once; in ASCII
        // those in the solver's layout, a run at a time.
        if (words) abaqus_each_of_run(key, w, take);
        static AbaqusLabelReals run;
        for (int got = 0; !words && (got = abaqus_label_reals_run(key, &run)) > 0;)
          for (int j = 0; j < got; ++j) put(run.labels[j], [&](int k) { return run.values[j][k]; });
        return true;
      },
      only.pass);
}

bool blend_next(int step, float fraction) { return fraction > kBlendLow && step_known(step + 1); }

}  // namespace

AbaqusCode abaqus_split_code(int code, bool contact_rows) {
  AbaqusCode c;
  if (code > 15000) c = {code - 15000, 5, false};
  else if (code > 14000) c = {code - 14000, 4, false};
  else if (code > 13000) c = {code - 13000, 3, false};
  else if (contact_rows && code > 9000) c = {code - 8000, 2, true};
  else if (contact_rows && code > 8000) c = {code - 7000, 1, true};
  else if (contact_rows && code > 7000) c = {code - 6000, 0, true};
  else if (code > 5000) c = {code - 5000, 2, false};
  else if (code > 4000) c = {code - 4000, 1, false};
  else if (code > 3000) c = {code - 3000, 0, false};
  else c = {code, -1, false};
  return c;
}

int readabaqus_scal(const char* text, float* values, char*, int step, float fraction) {
  const int n = num_global_nodes;
  if (values == nullptr || n < 0 || !step_known(step)) return 1;
  if (abaqus_shell_side == 0)
    for (int i = 0; i <= n; ++i) values[i] = 0.0f;
  const AbaqusCode c = abaqus_split_code(std::atoi(text), true);
  if (!seek_step(step)) return 1;
  scalar_pass(c, values);
  if (!blend_next(step, fraction)) return 0;
  if (temp_array_alloc(T_SCAL2, n + 1, 0, 1) < 0) {
    error_state = ERR_MEMORY;
    std::fputs("Can not allocate memory to do scalar interpolation\n", stderr);
    return 1;
  }
  float* next = temp_arrays.scal2.data();
  if (!seek_step(step + 1)) return 1;
  scalar_pass(c, next);
  for (int i = 1; i <= n; ++i) values[i] += (next[i] - values[i]) * fraction;
  return 0;
}

int readabaqus_vect(const char* text, float* values, char*, int step, float fraction) {
  const int n = num_global_nodes;
  if (values == nullptr || n < 0 || !step_known(step)) return 1;
  const int code = std::atoi(text);
  int key = code;
  int64_t extra = 0;
  const bool mode = code < 0;
  if (mode) {
    const int m = -code - 101;
    if (m < 1 || m > abaqus_mode_count) return 1;
    key = 101;
    extra = abaqus_mode_stride * (m - 1) + abaqus_mode_disp_offset;
  }
  if (!seek_step(step, extra)) return 1;
  vector_pass(key, mode, values);
  if (!blend_next(step, fraction)) return 0;
  if (!seek_step(step + 1, extra)) return 1;
  if (temp_array_alloc(T_SCAL2, 3 * (n + 1), 0, 1) < 0) {
    VARNIX_ERROR_NAMED("readabaqus_vect", ERR_MEMORY, "Can not allocate memory to do vector interpolation");
    return 1;
  }
  float* next = temp_arrays.scal2.data();
  vector_pass(key, mode, next);
  for (int i = 3; i < 3 * (n + 1); ++i) values[i] = (1.0f - fraction) * values[i] + fraction * next[i];
  return 0;
}

int readabaqus_scalperelem(int v, const char* text, char*, int step, float fraction) {
  if (!step_known(step)) return 1;
  const AbaqusCode c = abaqus_split_code(std::atoi(text), true);
  for (int s = 0; s < part_count && s < MAXPART; ++s) {
    const PART* p = part_at(s);
    if (p == nullptr || p->part_type != part_type_code::MODEL) continue;
    if (inpvar_alloc(s, 0, v, PER_ELEM, 1) < 0) {
      VARNIX_ERRORF(ERR_MEMORY, "Allocating part[%d] variable[%d]", s, v);
      return 1;
    }
  }
  const std::vector<int> slot_of = slots_by_label();
  static std::vector<int> sub(ABQ_MAX_SETS + 1), type(ABQ_MAX_SETS + 1), index(ABQ_MAX_SETS + 1);
  static AbaqusFields f;
  auto pass = [&](int st, bool second) {
    if (!seek_step(st)) return;
    int entries = 0;
    bool usable = false;
    int direct = 0, shear = 0;
    each_increment_record([&](int key) {
      if (key == 1) {
        entries = 0;
        if (abaqus_decode_record(f) < 0 || f.nints < 6) {
          usable = false;
        } else {
          const int loc = f.ints[3];
          usable = loc != 2 && loc != 3 && loc != 4;
          direct = f.ints[4];
          shear = f.ints[5];
          if (usable) {
            sub[0] = -1;
            if (hash_lookup_two_level(f.ints[0], 0, &entries, sub, type, index) != 1) {
              entries = 0;
              std::fputs("Error reading scalar data!!\n", stderr);
            }
          }
        }
      } else if (key == c.key && entries > 0 && usable && !c.contact && abaqus_decode_record(f) > 0) {
        double value = 0.0;
        const int j = c.component;
        if (single_value_key(c.key)) {
          value = component(f, 0);
        } else if (c.key == 401) {
          // Principal values: as many as the header allows, in order.
          int principal = direct < 1 ? 0 : (direct == 1 ? direct + shear : direct);
          value = j >= 0 && j < principal ? component(f, j) : 0.0;
        } else if (j == 0 || j == 1) {
          value = component(f, j);
        } else if (j == 2) {
          value = direct > 2 ? component(f, 2) : 0.0;
        } else if (j >= 3 && j <= 5) {
          // The shear components stand behind the direct ones the header counts.
          value = shear > j - 3 ? component(f, direct + j - 3) : 0.0;
        }
        for (int e = 0; e < entries; ++e) {
          const int label = sub[static_cast<size_t>(e)] + 1;
          if (label < 1 || static_cast<size_t>(label) >= slot_of.size() || slot_of[static_cast<size_t>(label)] < 0)
            continue;
          PART* p = part_at(slot_of[static_cast<size_t>(label)]);
          const int t = type[static_cast<size_t>(e)], k = index[static_cast<size_t>(e)];
          if (p == nullptr || t < 0 || t >= NUM_ELEMENT_TYPES || k < 0 || k >= p->num_elems[t]) continue;
          PVAR* pv = v >= 0 && static_cast<size_t>(v) < p->va.size() ? p->va[static_cast<size_t>(v)].get() : nullptr;
          if (pv == nullptr || !pv->re || pv->re->type[static_cast<size_t>(t)].sca.rows <= k) continue;
          float& cell = pv->re->type[static_cast<size_t>(t)].sca[k][0];
          cell = second ? static_cast<float>(cell + (value - cell) * fraction) : static_cast<float>(value);
        }
      }
      return true;
    });
  };
  pass(step, false);
  if (blend_next(step, fraction)) pass(step + 1, true);
  return 0;
}

int readabaqus_vectperelem(int, const char*, char*, int, float) {
  std::fputs(
      "Vector variable per element not implemented. Please\ncontact Orlenco support if you need this capability.",
      stderr);
  return -1;
}

float readabaqus_query_value(int label, int v, float dx, float dy, float dz, int step) {
  const FVAR* var = var_entry(v);
  if (var == nullptr || !var->modl.r || !step_known(step)) return 0.0f;
  const int code = std::atoi(var->modl.r->vf_fname);
  static AbaqusFields f;
  double x = 0.0, y = 0.0, z = 0.0;
  if (var->type == SCALAR) {
    // Contact values are those of the record 1511 after the node's record 1504, as the
    // loaders read them; the other scalars as their own rule says.
    const AbaqusCode contact = abaqus_split_code(code, true);
    const AbaqusCode c = contact.contact ? contact : abaqus_split_code(code, false);
    if (!seek_step(step)) return 0.0f;
    bool usable = false;
    int current = -1;
    int counted = 0;
    each_increment_record([&](int key) {
      if (c.key == 201 && key == 201) {
        if (abaqus_decode_record(f) > 0 && f.nints > 0 && f.ints[0] == label) {
          x = component(f, 0);
          return false;
        }
      } else if (c.contact) {
        if (key == 1504 && abaqus_decode_record(f) > 0 && f.nints > 0) {
          current = f.ints[0];
        } else if (key == 1511 && current == label && abaqus_decode_record(f) > 0) {
          x = component(f, c.component);
          return false;
        }
      } else if (key == 1) {
        if (abaqus_decode_record(f) > 0 && f.nints >= 4) {
          usable = f.ints[1] == 0 && f.ints[3] == 4;
          current = f.ints[0];
        } else {
          usable = false;
        }
      } else if (key == c.key && usable && current == label && abaqus_decode_record(f) > 0) {
        if (!single_value_key(c.key) && (c.component < 0 || c.component > 5)) return true;
        x = component(f, single_value_key(c.key) ? 0 : c.component);
        counted += abaqus_shell_side == 0 ? 2 : 1;
        return counted < 2;
      }
      return true;
    });
    return static_cast<float>(x);
  }
  if (var->type != VECTOR) return 0.0f;
  int key = code;
  int64_t extra = 0;
  if (code < 0) {
    // An eigen mode: the displacement records of that mode, as the vector reader reads them.
    const int m = -code - 101;
    if (m < 1 || m > abaqus_mode_count) return 0.0f;
    key = 101;
    extra = abaqus_mode_stride * (m - 1) + abaqus_mode_disp_offset;
  }
  if ((key == 101 || key == 104) && seek_step(step, extra)) {
    each_increment_record([&](int k) {
      if (code < 0 && k == 1980) return false;
      if (k == key && abaqus_decode_record(f) > 0 && f.nints > 0 && f.ints[0] == label) {
        x = component(f, 0);
        y = component(f, 1);
        z = component(f, 2);
        return false;
      }
      return true;
    });
  }
  if (dx == 0.0f && dy == 0.0f && dz == 0.0f) return static_cast<float>(std::sqrt(x * x + y * y + z * z));
  return static_cast<float>(x * dx + y * dy + z * dz);
}

}  // namespace varnix
