#include "server/readers/fast/fast_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/core/error.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/readers/fast/fast_grid.h"
#include "server/readers/fast/fast_results.h"
#include "server/readers/framed_records.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

/*
 * A FAST variable file, one per step, in the grid's form:
 *   solution file (type S or Q): n and two unused ints; FSMACH, ALPHA, RE, TIME; then five
 *     blocks of n values, block after block;
 *   function file (type F): n, two unused ints and the function count m; then m blocks.
 * Fortran files frame the counts, the header and the blocks as records of their own (the
 * blocks of a solution file one record, a function file's m blocks one record); binary
 * values are byte-reversed while "swapbytes" is set, the record lengths are passed over.
 * ASCII solution values stand free or in 12-character fields as the description says;
 * function values always stand free.
 *
 * A binary read seeks straight to the blocks it wants: the counts and the header fix where
 * every block begins. An ASCII read parses every value up to the last block it wants.
 */

namespace varnix {

namespace {

constexpr float INTERPOLATION_FRACTION = 0.01f;

bool fortran() { return fastuns_form == FAST_FORTRAN; }
bool ascii() { return fastuns_form == FAST_ASCII; }

struct FileCloser {
  std::FILE* f;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

bool read_binary_ints(std::FILE* f, int32_t* dst, size_t n) {
  if (std::fread(dst, 4, n, f) != n) return false;
  if (swap_bytes) reverse_units(dst, n, 4);
  return true;
}
bool read_binary_floats(std::FILE* f, float* dst, size_t n) {
  if (std::fread(dst, 4, n, f) != n) return false;
  if (swap_bytes) reverse_units(dst, n, 4);
  return true;
}
bool skip_length_word(std::FILE* f) { return !fortran() || fseeko(f, 4, SEEK_CUR) == 0; }

bool read_ascii_value(std::FILE* f, bool fixed, float* v) { return std::fscanf(f, fixed ? "%12f" : "%f", v) == 1; }

// The layout of one opened variable file.
struct VarFile {
  std::FILE* f = nullptr;
  bool function = false;
  int n = 0;            // values per block
  int blocks = 0;       // 5, or the function count
  long long first = 0;  // byte offset of block 1 (binary forms)
};

// Reads the counts and, for a solution file, the header (into free_stream_header) of the
// file standing at its start. 0, or 3 when they cannot be read.
int read_head(VarFile* vf, FreeStreamHeader* header) {
  std::FILE* f = vf->f;
  const int counts = vf->function ? 4 : 3;
  int32_t c[4] = {0, 0, 0, 0};
  if (ascii()) {
    for (int k = 0; k < counts; ++k)
      if (std::fscanf(f, "%d", &c[k]) != 1) return 3;
  } else if (!skip_length_word(f) || !read_binary_ints(f, c, static_cast<size_t>(counts)) || !skip_length_word(f)) {
    return 3;
  }
  vf->n = c[0];
  vf->blocks = vf->function ? c[3] : 5;
  if (!vf->function) {
    float h[4];
    if (ascii()) {
      const bool fixed = fastuns_free_format == 0;
      for (float& x : h)
        if (!read_ascii_value(f, fixed, &x)) return 3;
    } else if (!skip_length_word(f) || !read_binary_floats(f, h, 4) || !skip_length_word(f)) {
      return 3;
    }
    *header = FreeStreamHeader{h[0], h[1], h[2], h[3]};
  }
  if (!ascii()) {
    if (!skip_length_word(f)) return 3;
    vf->first = ftello(f);
  }
  return 0;
}

// Where block j's n values go: dst[stride * i] for i = 0 .. n - 1; dst null passes over it.
// A run of the block (take values from value `skip` on, take -1 for all) goes to dst[0 ..].
struct Sink {
  float* dst = nullptr;
  int stride = 1;
  int skip = 0;
  int take = -1;
};

// Reads the blocks of an opened file that the sinks name (sinks[j - 1] for block j).
// 0, or 3 when a block cannot be read.
int read_blocks(const VarFile& vf, const Sink* sinks, int count) {
  const size_t n = static_cast<size_t>(vf.n);
  int last = 0;
  for (int j = 1; j <= count; ++j)
    if (sinks[j - 1].dst != nullptr) last = j;
  if (ascii()) {
    const bool fixed = !vf.function && fastuns_free_format == 0;
    for (int j = 1; j <= last; ++j) {
      const Sink& s = sinks[j - 1];
      const size_t from = static_cast<size_t>(s.skip), to = s.take < 0 ? n : from + static_cast<size_t>(s.take);
      float scratch = 0.0f;
      for (size_t i = 0; i < n; ++i) {
        const bool kept = s.dst != nullptr && i >= from && i < to;
        if (!read_ascii_value(vf.f, fixed, kept ? &s.dst[(i - from) * static_cast<size_t>(s.stride)] : &scratch))
          return 3;
      }
    }
    return 0;
  }
  Array1<float> run;
  for (int j = 1; j <= last; ++j) {
    const Sink& s = sinks[j - 1];
    if (s.dst == nullptr) continue;
    const long long at = vf.first + static_cast<long long>(j - 1) * 4LL * vf.n + 4LL * s.skip;
    if (fseeko(vf.f, static_cast<off_t>(at), SEEK_SET) != 0) return 3;
    // The sink's run only, as the text form takes it: from value `skip`, `take` values or
    // the rest of the section.
    const size_t from = std::min(static_cast<size_t>(s.skip), n);
    const size_t len = s.take < 0 ? n - from : static_cast<size_t>(s.take);
    if (s.stride == 1) {
      if (!read_binary_floats(vf.f, s.dst, len)) return 3;
      continue;
    }
    if (run.size() < len && D1CALLOC(run, len, "readfastuns_vect") < 0) return 1;
    if (!read_binary_floats(vf.f, run.data(), len)) return 3;
    for (size_t i = 0; i < len; ++i) s.dst[i * static_cast<size_t>(s.stride)] = run[i];
  }
  return 0;
}

// A file that does not hold what the variable needs: said, and the read gives 3.
[[gnu::format(printf, 1, 2)]] int refused(const char* fmt, ...) {
  std::va_list ap;
  va_start(ap, fmt);
  std::printf("PROBLEM: ");
  std::vprintf(fmt, ap);
  std::printf("\n");
  va_end(ap);
  return 3;
}

// What a variable's table entries say.
struct VarEntry {
  const char* pattern = nullptr;
  bool function = false;
  std::array<int, 3> index{0, 0, 0};
};

// The entry of the variable whose index `text` gives. false when it names no entry.
bool entry_of(const char* text, bool vector, VarEntry* e) {
  int v = -1;
  if (std::sscanf(text, "%d", &v) != 1 || v < 0 || v >= FASTUNS_MAX_VARS) {
    std::printf("PROBLEM: \"%s\" names no FAST variable\n", text);
    return false;
  }
  const size_t at = static_cast<size_t>(v);
  e->pattern = vector ? fastuns_vect_file[at].data() : fastuns_scal_file[at].data();
  const char type = vector ? fastuns_vect_type[at][0] : fastuns_scal_type[at][0];
  e->function = type == 'F' || type == 'f';
  if (vector) e->index = fastuns_vect_index[at];
  else e->index = {fastuns_scal_index[at], 0, 0};
  return true;
}

// The step's file of the variable, read into the sinks that `place` sets up for the
// block count; the header shown when `show`. 0, 2 (cannot open, reported by `who`), 3.
template <class Place>
int read_step(const VarEntry& e, int step, bool show, const char* who, const char* what, Place place) {
  char path[PATH_CAP];
  std::FILE* f = nullptr;
  if (fastuns_step_path(e.pattern, step, path)) f = std::fopen(path, "rb");
  if (f == nullptr) {
    report_error(who, __FILE__, __LINE__, 2, what);
    return 2;
  }
  FileCloser closer{f};
  VarFile vf;
  vf.f = f;
  vf.function = e.function;
  if (read_head(&vf, &free_stream_header) != 0)
    return refused("the FAST variable file of step %d ends before its values", step);
  if (!e.function && show) show_free_stream_header();
  if (vf.n != fastuns_nnodes)
    return refused("the FAST variable file gives %d nodes; the grid has %d", vf.n, fastuns_nnodes);
  if (vf.blocks < 1 || vf.blocks > 1000000) return refused("the FAST function file gives %d functions", vf.blocks);
  // The counts say how many bytes of values follow the header: a file of 8-byte reals, or
  // of other counts, would read as garbage.
  if (!ascii()) {
    const long long want = 4LL * vf.n * vf.blocks, left = file_bytes_left(f);
    if (left != want && !(fortran() && left == want + 4))
      return refused("the FAST variable file of step %d holds %lld bytes of values where its counts give %lld", step,
                     left, want);
  }
  std::vector<Sink> sinks(static_cast<size_t>(vf.blocks));
  if (!place(sinks.data(), vf.blocks)) return 3;
  return read_blocks(vf, sinks.data(), vf.blocks);
}

// Sinks of a scalar (block k into the sink); false when k is not a block of the file.
bool place_scalar(int k, Sink into, Sink* sinks, int blocks) {
  if (k < 1 || k > blocks) {
    refused("the FAST variable's block %d is not one of the file's %d", k, blocks);
    return false;
  }
  sinks[k - 1] = into;
  return true;
}

// Sinks of a vector: block k1 gives x, else k2 y, else k3 z, into values[3 i + c]; the
// components that no block gives are zero.
bool place_vector(const std::array<int, 3>& k, float* values, Sink* sinks, int blocks) {
  for (int c = 0; c < 3; ++c) {
    if (k[static_cast<size_t>(c)] < 1 || k[static_cast<size_t>(c)] > blocks) {
      refused("the FAST vector's block %d is not one of the file's %d", k[static_cast<size_t>(c)], blocks);
      return false;
    }
  }
  const size_t n = static_cast<size_t>(fastuns_nnodes);
  std::fill(values + 3, values + 3 * (n + 1), 0.0f);
  for (int c = 2; c >= 0; --c) sinks[k[static_cast<size_t>(c)] - 1] = {values + 3 + c, 3};
  return true;
}

}  // namespace

int read_fastuns_header_of(const char* path, FreeStreamHeader* header) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 2;
  FileCloser closer{f};
  VarFile vf;
  vf.f = f;
  return read_head(&vf, header) == 0 ? 1 : 3;
}

int readfastuns_scal(const char* text, float* values, char* description, int step, float fraction) {
  description[0] = '\0';
  VarEntry e;
  if (!entry_of(text, false, &e)) return 3;
  if (no_io_flag) return 0;
  const int k = e.index[0];
  auto place = [&](float* dst) {
    return [k, dst](Sink* s, int blocks) { return place_scalar(k, Sink{dst + 1, 1}, s, blocks); };
  };
  if (int r = read_step(e, step, true, "readfastuns_scal", "Can not open the scalar file", place(values)); r != 0)
    return r;
  if (fraction <= INTERPOLATION_FRACTION) return 0;
  const int n = fastuns_nnodes;
  if (temp_array_alloc(T_SCAL2, n + 1, 0, 1) < 0) {
    std::printf("Can not allocate memory to do scalar interpolation\n");
    return 1;
  }
  float* next = temp_arrays.scal2.data();
  if (int r = read_step(e, step + 1, false, "readfastuns_scal", "Can not open the scalar file", place(next)); r != 0)
    return r;
  for (int i = 1; i <= n; ++i) values[i] = values[i] + fraction * (next[i] - values[i]);
  return 0;
}

int readfastuns_vect(const char* text, float* values, char* description, int step, float fraction) {
  description[0] = '\0';
  VarEntry e;
  if (!entry_of(text, true, &e)) return 3;
  if (no_io_flag) return 0;
  auto place = [&](float* dst) {
    return [&e, dst](Sink* s, int blocks) { return place_vector(e.index, dst, s, blocks); };
  };
  if (int r = read_step(e, step, true, "readfastuns_vect", "Can not open the vector file", place(values)); r != 0)
    return r;
  if (fraction <= INTERPOLATION_FRACTION) return 0;
  const int n = fastuns_nnodes;
  if (temp_array_alloc(T_SCAL2, 3 * (n + 1), 0, 1) < 0) {
    VARNIX_ERROR_NAMED("readfastuns_vect", ERR_MEMORY, "Can not allocate memory to do vector interpolation");
    return error_state;
  }
  float* next = temp_arrays.scal2.data();
  if (int r = read_step(e, step + 1, false, "readfastuns_vect", "Can not open the vector file", place(next)); r != 0)
    return r;
  const float a = 1.0f - fraction;
  for (size_t i = 3; i < 3 * (static_cast<size_t>(n) + 1); ++i) values[i] = a * values[i] + fraction * next[i];
  return 0;
}

std::FILE* fastuns_open_var_file(int v, int step) {
  const FVAR* f = var_entry(v);
  if (f == nullptr || f->modl.r == nullptr || (f->type != SCALAR && f->type != VECTOR)) return nullptr;
  VarEntry e;
  if (!entry_of(f->modl.r->vf_fname, f->type == VECTOR, &e) || no_io_flag) return nullptr;
  char path[PATH_CAP];
  return fastuns_step_path(e.pattern, step, path) ? std::fopen(path, "rb") : nullptr;
}

namespace {

// The values of the two steps last asked for, by variable and step: a pass over the nodes
// at one step asks one of them, a time between two steps asks both for every node in turn.
struct KeptStep {
  int v = -1;
  int step = -1;
  bool vector = false;
  Array1<float> values;
  bool holds(int var, int s) const { return v == var && step == s; }
};
std::array<KeptStep, 2> kept;
size_t kept_last = 0;  // the entry asked for last

// The kept entry of variable v at the step, or null.
const KeptStep* kept_of(int v, int step) {
  if (kept[kept_last].holds(v, step)) return &kept[kept_last];
  const size_t other = 1 - kept_last;
  if (!kept[other].holds(v, step)) return nullptr;
  kept_last = other;
  return &kept[other];
}

[[gnu::always_inline]] inline float value_at(const KeptStep& k, int g, float dx, float dy, float dz) {
  if (!k.vector) return k.values[static_cast<size_t>(g)];
  const float* c = k.values.data() + 3 * static_cast<size_t>(g);
  return dx == 0.0f && dy == 0.0f && dz == 0.0f ? std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2])
                                                : dx * c[0] + dy * c[1] + dz * c[2];
}

// A read of another step runs with the data set's current step standing at it, then put back.
template <class Read>
int at_step(int step, Read read) {
  const float was = get_tspan_cur_step(0, 0);
  set_tspan_cur_step(0, 0, static_cast<float>(step));
  const int r = read();
  set_tspan_cur_step(0, 0, was);
  return r;
}

// Reads variable v (a scalar or a vector) at the step into the entry not asked for last;
// a step of the same size reads into the memory the entry has, so that moving through the
// steps maps no new block for each. The entry, or null when the step cannot be read.
const KeptStep* keep_step(int v, bool vector, int step) {
  const size_t at = 1 - kept_last;
  KeptStep& k = kept[at];
  k.v = -1;
  k.step = -1;
  const size_t n = static_cast<size_t>(fastuns_nnodes) + 1;
  const size_t want = vector ? 3 * n : n;
  if (k.values.size() != want) {
    Array1<float>().swap(k.values);  // the old block goes before the new one is taken
    if (D1CALLOC(k.values, want, " ") < 0) return nullptr;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%d", v);
  char description[82];
  const int r = at_step(step, [&] {
    return vector ? readfastuns_vect(text, k.values.data(), description, step, 0.0f)
                  : readfastuns_scal(text, k.values.data(), description, step, 0.0f);
  });
  if (r != 0 || no_io_flag) return nullptr;
  k.v = v;
  k.step = step;
  k.vector = vector;
  kept_last = at;
  return &k;
}

}  // namespace

void fastuns_query_reset() {
  kept = {};
  kept_last = 0;
}

namespace {

// Everything but a kept step's answer: the checks that report, and the read of a step.
[[gnu::noinline]] int query_value_read(int slot, int node, int v, float dx, float dy, float dz, int step,
                                       float* value) {
  *value = undef_value;
  const PART* p = part_at(slot);
  if (p == nullptr || node < 1 || static_cast<size_t>(node) >= p->fnode_map.size()) {
    VARNIX_ERRORF(ERR_BAD_PART, "No node %d in part slot %d", node, slot);
    return ERR_BAD_PART;
  }
  const int g = p->fnode_map[static_cast<size_t>(node)];
  if (g < 1 || g > fastuns_nnodes) {
    VARNIX_ERRORF(ERR_BAD_PART, "Node %d of part slot %d is no node of the grid", node, slot);
    return ERR_BAD_PART;
  }
  const FVAR* f = var_entry(v);
  if (f == nullptr || (f->type != SCALAR && f->type != VECTOR)) {
    *value = 0.0f;
    return 0;
  }
  if (const KeptStep* k = keep_step(v, f->type == VECTOR, step); k != nullptr) *value = value_at(*k, g, dx, dy, dz);
  return 0;
}

}  // namespace

int fastuns_query_value(int slot, int node, int v, int, float dx, float dy, float dz, int step, float* value) {
  // The other nodes of a kept step read no file: the queries ask node by node.
  if (const KeptStep* k = kept_of(v, step); k != nullptr && slot >= 0 && slot <= MAXPART) {
    const PART* p = Parts[static_cast<size_t>(slot)].get();
    if (p != nullptr && node >= 1 && static_cast<size_t>(node) < p->fnode_map.size()) {
      const int g = p->fnode_map[static_cast<size_t>(node)];
      if (g >= 1 && g <= fastuns_nnodes) {
        *value = value_at(*k, g, dx, dy, dz);
        return 0;
      }
    }
  }
  return query_value_read(slot, node, v, dx, dy, dz, step, value);
}

namespace {

// Scalar v's values at the step for the grid nodes g0 .. g0 + count - 1, read straight into
// values[0 .. count - 1]: the run of the block alone, with no copy kept. 0, or the read's
// failure.
int read_scalar_run(int v, int step, int g0, int count, float* values) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", v);
  VarEntry e;
  if (!entry_of(text, false, &e)) return 3;
  if (no_io_flag) return 3;
  const int k = e.index[0];
  return at_step(step, [&] {
    return read_step(e, step, true, "readfastuns_scal", "Can not open the scalar file", [&](Sink* s, int blocks) {
      return place_scalar(k, Sink{values, 1, g0 - 1, count}, s, blocks);
    });
  });
}

}  // namespace

int fastuns_query_values(int slot, int first, int count, int v, int imag, float dx, float dy, float dz, int step,
                         float* values) {
  if (count <= 0) return 0;
  const PART* p = part_at(slot);
  const FVAR* f = var_entry(v);
  // Whether every node is a node of the part and of the grid, and whether the nodes stand
  // in the grid's order without a gap, so that their values are one run of the block.
  const size_t map_size = p != nullptr ? p->fnode_map.size() : 0;
  bool valid = first >= 1 && static_cast<size_t>(first) + static_cast<size_t>(count) <= map_size;
  const int32_t* map = valid ? p->fnode_map.data() + first : nullptr;
  bool run = false;
  if (valid && p->fnode_map_identity && first + count - 1 <= p->nnode) {
    // The builder's record that node i is grid node i spares the pass over the map.
    run = true;
    valid = static_cast<long long>(first) + count - 1 <= fastuns_nnodes;
  } else if (valid) {
    // The gap pass has no branch and works in lanes of 8 (a fixed count, which the
    // compiler turns into vector words), so that it goes at the speed of memory; a run
    // without a gap is then checked against the grid by its two ends alone.
    const uint32_t g0 = static_cast<uint32_t>(map[0]);
    uint32_t lanes[8] = {};
    int k = 0;
    for (; k + 8 <= count; k += 8)
      for (int j = 0; j < 8; ++j) lanes[j] |= static_cast<uint32_t>(map[k + j]) ^ (g0 + static_cast<uint32_t>(k + j));
    uint32_t gap = 0;
    for (; k < count; ++k) gap |= static_cast<uint32_t>(map[k]) ^ (g0 + static_cast<uint32_t>(k));
    for (uint32_t l : lanes) gap |= l;
    run = gap == 0;
    if (run) {
      valid = map[0] >= 1 && static_cast<long long>(map[0]) + count - 1 <= fastuns_nnodes;
    } else {
      for (int i = 0; i < count && valid; ++i) valid = map[i] >= 1 && map[i] <= fastuns_nnodes;
    }
  }
  // A node that cannot be answered is reported as each single read reports it.
  if (!valid || f == nullptr || (f->type != SCALAR && f->type != VECTOR)) {
    int status = 0;
    for (int k = 0; k < count; ++k)
      if (const int r = fastuns_query_value(slot, first + k, v, imag, dx, dy, dz, step, &values[k]); r != 0) status = r;
    return status;
  }
  const KeptStep* kept_values = kept_of(v, step);
  if (kept_values == nullptr && f->type == SCALAR && run) {
    if (read_scalar_run(v, step, map[0], count, values) != 0) std::fill(values, values + count, undef_value);
    return 0;
  }
  if (kept_values == nullptr) kept_values = keep_step(v, f->type == VECTOR, step);
  if (kept_values == nullptr) {
    std::fill(values, values + count, undef_value);
    return 0;
  }
  for (int k = 0; k < count; ++k) values[k] = value_at(*kept_values, map[k], dx, dy, dz);
  return 0;
}

}  // namespace varnix
