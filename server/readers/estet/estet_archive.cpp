#include "server/readers/estet/estet_archive.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "server/core/archive_frame.h"
#include "server/native/data_files.h"
#include "server/readers/estet/estet_file.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"

/*
 * The section, in the machine's own byte order (ints and floats 32-bit):
 *   8.0; 1 when the part table holds a part (0 ends the section);
 *   a header of 35 ints: N, coord_kind, ni, nj, nk, 0, the cell count, the last request's
 *     i, j, k starts and ends (0-based), its iblank selection, 18 spare words, its part
 *     number, c7, c8;
 *   417 bytes: title line 1 (81), title line 2 (81), the file name (255), zero padded;
 *   the offered-scalar map (Vsum's registered scalar count of ints, none when it is 0);
 *   when N >= 1 the spare node-array flag, written 0 (when not 0, N + 1 ints follow);
 *   the combined vectors, 3 ints each (Vsum's registered vector count of them);
 *   the 1000 step flags, the 1000 step starts and the 1000 x 40 record starts.
 * The two counts belong to the variable summary, restored before this section. Offsets are
 * 64-bit in memory and 32-bit words here: a save with one past that fails.
 */

namespace varnix {

namespace {

constexpr const char* kTag = "estetread_bkup:";
constexpr int HEADER_INTS = 35;
constexpr size_t TEXT_BYTES = 417;
constexpr size_t TITLE_FIELD = 81;
constexpr size_t NAME_FIELD = 255;
constexpr size_t RECORD_STARTS = static_cast<size_t>(ESTET_MAX_STEPS) * ESTET_STEP_RECORDS;

int io_failed() { return arc_io_failed(kTag); }

// The offsets as the section's words; false (with the message) when one does not fit.
bool offset_words(std::vector<int32_t>* steps, std::vector<int32_t>* records) {
  steps->assign(ESTET_MAX_STEPS, 0);
  records->assign(RECORD_STARTS, 0);
  auto fit = [](long long v, int32_t* w) {
    if (v < 0 || v > INT32_MAX) {
      std::fprintf(stderr, "%s file offset %lld does not fit the archive's 32-bit words\n", kTag, v);
      return false;
    }
    *w = static_cast<int32_t>(v);
    return true;
  };
  for (size_t s = 0; s < static_cast<size_t>(ESTET_MAX_STEPS); ++s)
    if (!fit(step_offset[s], &(*steps)[s])) return false;
  for (size_t r = 0; r < RECORD_STARTS; ++r)
    if (!fit(scalar_offset[r], &(*records)[r])) return false;
  return true;
}

int save(std::FILE* file) {
  std::vector<int32_t> steps, records;
  if (arc_write_float(file, BACKUP_VERSION) < 0) return io_failed();
  if (part_count < 1) return arc_write_int(file, 0) < 0 ? io_failed() : 1;
  if (!offset_words(&steps, &records)) return -1;
  const int scalars = std::max(Vsum.numfilsca, 0), vectors = std::max(Vsum.numfilvec, 0);
  if (static_cast<size_t>(scalars) > Estscan.size() || static_cast<size_t>(vectors) > Estvecn.size()) {
    std::fprintf(stderr, "%s the variable summary counts more scalars or vectors than the reader holds\n", kTag);
    return -1;
  }
  int32_t head[HEADER_INTS] = {};
  head[0] = estet_nodes;
  head[1] = coord_kind;
  head[2] = estet_ni;
  head[3] = estet_nj;
  head[4] = estet_nk;
  head[6] = estet_cells;
  const int* r = estet_request.ranges;
  const int order[6] = {r[0], r[1], r[3], r[4], r[6], r[7]};
  std::copy(order, order + 6, head + 7);
  head[13] = estet_iblank_select;
  head[32] = estet_request.part;
  head[33] = num_node_scalars;
  head[34] = num_cell_scalars;
  // Each text copied up to its field's size, zero padded.
  char text[TEXT_BYTES] = {};
  auto put = [&](size_t at, const char* t, size_t field) { std::memcpy(text + at, t, strnlen(t, field)); };
  put(0, estet_title[0], TITLE_FIELD);
  put(TITLE_FIELD, estet_title[1], TITLE_FIELD);
  put(2 * TITLE_FIELD, estet_file_name, NAME_FIELD);
  if (arc_write_int(file, 1) < 0 || arc_write_ints(file, head, HEADER_INTS) < 0 ||
      arc_write(file, text, TEXT_BYTES) < 0 ||
      (scalars > 0 && arc_write_ints(file, Estscan.data(), static_cast<size_t>(scalars)) < 0) ||
      (estet_nodes >= 1 && arc_write_int(file, 0) < 0))
    return io_failed();
  for (int v = 0; v < vectors; ++v)
    if (arc_write_ints(file, Estvecn[static_cast<size_t>(v)].data(), 3) < 0) return io_failed();
  if (arc_write_ints(file, step_indexed.data(), step_indexed.size()) < 0 ||
      arc_write_ints(file, steps.data(), steps.size()) < 0 || arc_write_ints(file, records.data(), records.size()) < 0)
    return io_failed();
  return 1;
}

int bad(const char* what, long long value) { return arc_bad_count(kTag, what, value); }

int restore(std::FILE* file) {
  float version = 0.0f;
  int32_t present = 0;
  if (arc_read_float(file, &version) < 0 || arc_read_int(file, &present) < 0) return io_failed();
  if (present == 0) return 1;
  int32_t head[HEADER_INTS];
  if (arc_read_ints(file, head, HEADER_INTS) < 0) return io_failed();
  const int n = head[0], ni = head[2], nj = head[3], nk = head[4], c7 = head[33], c8 = head[34];
  // The counts must describe one block and agree with each other and with the variable
  // summary before they size anything.
  if (!estet_control_sane(ni, nj, nk, c7, c8) || static_cast<long long>(ni) * nj * nk != n) return bad("node", n);
  if (head[1] < 0 || head[1] > 2) return bad("coordinate kind", head[1]);
  const int scalars = Vsum.numfilsca, vectors = Vsum.numfilvec;
  if (scalars < 0 || scalars > c7 + c8) return bad("offered scalar", scalars);
  if (vectors < 0 || c7 + c8 + vectors >= ESTET_MARK_LIMIT) return bad("vector", vectors);
  const long long rest = static_cast<long long>(TEXT_BYTES) + 4LL * scalars + 4 + 12LL * vectors +
                         4LL * (2 * ESTET_MAX_STEPS + static_cast<long long>(RECORD_STARTS));
  if (arc_check_count(file, 1, static_cast<size_t>(rest), 1) < 0) return bad("section byte", rest);
  char text[TEXT_BYTES];
  Array1<int> scan;
  if (scalars > 0 && D1CALLOC(scan, static_cast<size_t>(scalars), kTag) < 0) return -1;
  int32_t spare = 0;
  if (arc_read(file, text, TEXT_BYTES) < 0 || (scalars > 0 && arc_read_ints(file, scan.data(), scan.size()) < 0) ||
      arc_read_int(file, &spare) < 0)
    return io_failed();
  for (int s : scan)
    if (s < -1 || s >= c7 + c8) return bad("offered scalar index", s);
  if (spare != 0) {
    // A spare node array is stepped over, never kept.
    if (arc_check_count(file, static_cast<long>(n) + 1, 4, INT_MAX) < 0) return bad("spare node", n);
    std::vector<int32_t> skip(static_cast<size_t>(n) + 1);
    if (arc_read_ints(file, skip.data(), skip.size()) < 0) return io_failed();
    if (arc_check_count(file, 1, static_cast<size_t>(rest - TEXT_BYTES - 4LL * scalars - 4), 1) < 0)
      return bad("section byte", rest);
  }
  std::vector<std::array<int, 3>> vecs(static_cast<size_t>(vectors));
  for (auto& row : vecs) {
    if (arc_read_ints(file, row.data(), 3) < 0) return io_failed();
    for (int x : row)
      if (x >= c7 + c8) return bad("vector component", x);
  }
  std::array<int, ESTET_MAX_STEPS> flags;
  std::vector<int32_t> steps(ESTET_MAX_STEPS), records(RECORD_STARTS);
  if (arc_read_ints(file, flags.data(), flags.size()) < 0 || arc_read_ints(file, steps.data(), steps.size()) < 0 ||
      arc_read_ints(file, records.data(), records.size()) < 0)
    return io_failed();
  for (int f : flags)
    if (f != 0 && f != 1) return bad("step flag", f);
  char name[ESTET_FILE_NAME_CAP] = {};
  std::memcpy(name, text + 2 * TITLE_FIELD, NAME_FIELD);
  // The file is opened before anything is replaced: without it the data set stays as it was.
  if (estet_open(name) != 0) {
    std::fprintf(stderr, "%s the ESTET file %s cannot be opened\n", kTag, name);
    return -1;
  }
  estet_ni = ni;
  estet_nj = nj;
  estet_nk = nk;
  estet_nodes = n;
  estet_cells = std::max(ni - 1, 1) * std::max(nj - 1, 1) * std::max(nk - 1, 1);
  coord_kind = head[1];
  num_node_scalars = c7;
  num_cell_scalars = c8;
  const int order[6] = {0, 1, 3, 4, 6, 7};
  for (int a = 0; a < 6; ++a) estet_request.ranges[order[a]] = head[7 + a];
  estet_iblank_select = head[13];
  estet_request.part = head[32];
  for (int l = 0; l < 2; ++l) {
    std::memset(estet_title[l], 0, ESTET_TITLE_CAP);
    std::memcpy(estet_title[l], text + l * TITLE_FIELD, TITLE_FIELD - 1);
  }
  std::snprintf(estet_file_name, sizeof estet_file_name, "%s", name);
  Estscan = std::move(scan);
  Estvecn = std::move(vecs);
  for (Array1<float>* a : {&Xcoore, &Ycoore, &Zcoore}) Array1<float>().swap(*a);
  Array1<int32_t>().swap(Pindic);
  coords_loaded = pindic_loaded = 0;
  // estet_open cleared the cached positions; the step index is the archive's.
  step_indexed = flags;
  std::copy(steps.begin(), steps.end(), step_offset.begin());
  std::copy(records.begin(), records.end(), scalar_offset.begin());
  return 1;
}

}  // namespace

int estetread_data(std::FILE* file, int mode) {
  if (data_type != DATA_TYPE_ESTET) return 1;
  return arc_run_section(file, mode, save, restore);
}

}  // namespace varnix
