#include "server/readers/estet/estet_file.h"

#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "server/core/error.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_parts.h"
#include "server/readers/framed_records.h"
#include "server/store/block_model.h"
#include "server/store/option_values.h"

namespace varnix {

std::FILE* estet_file = nullptr;
char estet_file_name[ESTET_FILE_NAME_CAP] = {};
long long estet_file_bytes = 0;
int estet_ni = 0, estet_nj = 0, estet_nk = 0;
int estet_nodes = 0;
int estet_cells = 0;
int num_node_scalars = 0;
int num_cell_scalars = 0;
int coord_kind = 1;
Array1<float> Xcoore, Ycoore, Zcoore;
int coords_loaded = 0;
Array1<int32_t> Pindic;
int pindic_loaded = 0;
int indicator_kind = 3;
std::array<int, ESTET_MAX_STEPS> step_indexed = {};
std::array<long long, ESTET_MAX_STEPS> step_offset = {};
std::vector<long long> scalar_offset(static_cast<size_t>(ESTET_MAX_STEPS) * ESTET_STEP_RECORDS, 0);
char estet_title[2][ESTET_TITLE_CAP] = {};
std::vector<std::array<char, ESTET_NAME_CAP>> Namevar;
std::vector<std::array<char, ESTET_NAME_CAP>> Unitvar;
std::vector<std::array<char, ESTET_DESC_CAP>> Scalar_desc;
Array1<int> Estscan;
std::vector<std::array<int, 3>> Estvecn;
std::vector<std::array<char, ESTET_DESC_CAP>> Vector_desc;
EstetPartRequest estet_request;
int estet_iblank_select = 2;
int estet_steps_warned = 0;

namespace {

// The cached record starts (record 5, record 3, record 8) of the open file; -1 until
// computed.
long long coords_pos = -1, names_pos = -1, indicators_pos = -1;

constexpr long long FRAME = 8;    // the two length words around a payload
constexpr long long HEADER = 12;  // three words of a step header

// Bytes of the coordinate records 5, 6 and 7.
long long coordinate_record_bytes(long long ni, long long nj, long long nk, int kind) {
  if (kind == 2) return 3 * (4 * ni * nj * nk + FRAME);
  return 4 * (ni + nj + nk) + 3 * FRAME;
}
long long coordinate_bytes() { return coordinate_record_bytes(estet_ni, estet_nj, estet_nk, coord_kind); }

// Scalar record j (0-based) of a step: a node record or a cell record.
long long record_bytes(int j) {
  return j < num_node_scalars ? 4LL * estet_nodes + FRAME : 4LL * estet_cell_values() + FRAME;
}

}  // namespace

// ---- File access ------------------------------------------------------------------------

namespace {

// Every record goes through the shared framed-record reader, whose length words are
// checked against the payload the layout gives. Its buffer stays small: the step index
// reads one short header after each seek.
constexpr size_t RECORD_BUFFER = 4096;
FramedReader records(RECORD_BUFFER);

// The next record of r, of n words, into dst: reversed under the swapbytes option piece by
// piece, while each piece is still in cache.
bool next_words(FramedReader& r, void* dst, size_t n) {
  if (4 * n > UINT32_MAX) return false;
  r.set_swap(swap_bytes != 0);
  const FramedReader::PieceVisitor reverse = [](unsigned char* b, size_t k) { reverse_units(b, k / 4, 4); };
  return r.next_into(dst, static_cast<uint32_t>(4 * n), swap_bytes ? reverse : nullptr) == FRAMED_OK;
}

// The file of a data file name, and its size.
std::FILE* open_data_file(const char* name, long long* bytes) {
  char path[PATH_CAP];
  std::snprintf(path, sizeof path, "%s", name);
  if (make_data_path(path) < 0) return nullptr;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  *bytes = fseeko(f, 0, SEEK_END) == 0 ? static_cast<long long>(ftello(f)) : -1;
  std::rewind(f);
  return f;
}

// Bytes of records 1 to 8 (up to the end of the indicators).
long long geometry_bytes(int ni, int nj, int nk, int kind, int scalars) {
  const long long n = static_cast<long long>(ni) * nj * nk;
  return ESTET_NAMES_AT + ESTET_NAME_RECORD * (scalars > 9 ? 2 : 1) + coordinate_record_bytes(ni, nj, nk, kind) +
         4 * n + FRAME;
}

int kind_of(const int32_t* w) { return w[15] == 1 ? 2 : w[14] == 1 ? 0 : 1; }

// The control words of f, checked against the block and the file's size: 0, or -1.
int control_words(FramedReader& r, long long bytes, int32_t w[ESTET_CONTROL_WORDS]) {
  if (r.seek(0) != 0 || !next_words(r, w, ESTET_CONTROL_WORDS)) return -1;
  if (!estet_control_sane(w[0], w[1], w[2], w[7], w[8])) {
    VARNIX_ERRORF(7, "The control record's block of %d x %d x %d nodes with %d node and %d cell scalars cannot be read",
                  w[0], w[1], w[2], w[7], w[8]);
    return -1;
  }
  // The geometry's records must all be in the file before anything is sized from them.
  const long long geometry = geometry_bytes(w[0], w[1], w[2], kind_of(w), w[7] + w[8]);
  if (bytes >= 0 && geometry > bytes) {
    VARNIX_ERRORF(7, "The file ends within its geometry (%lld of %lld bytes)", bytes, geometry);
    return -1;
  }
  return 0;
}

}  // namespace

int estet_seek(long long position) { return estet_file != nullptr && position >= 0 ? records.seek(position) : -1; }

long long estet_tell() { return estet_file != nullptr ? records.tell() : -1; }

bool estet_read_bytes(void* dst, size_t n) {
  if (estet_file == nullptr || n > UINT32_MAX) return false;
  records.set_swap(swap_bytes != 0);
  return records.next_into(dst, static_cast<uint32_t>(n)) == FRAMED_OK;
}

bool estet_read_words(void* dst, size_t n) { return estet_file != nullptr && next_words(records, dst, n); }

bool estet_read_value(long long position, void* dst) {
  // One word inside a record, read past the framed reader, which therefore starts again
  // from a seek.
  if (estet_seek(position) != 0 || std::fread(dst, 4, 1, estet_file) != 1) return false;
  if (swap_bytes) reverse_units(dst, 1, 4);
  records.seek(position + 4);
  return true;
}

int estet_open(const char* name) {
  long long bytes = 0;
  std::FILE* f = open_data_file(name, &bytes);
  if (f == nullptr) return -1;
  estet_close();
  estet_file = f;
  estet_file_bytes = bytes;
  records.attach(estet_file, swap_bytes != 0);
  coords_pos = names_pos = indicators_pos = -1;
  step_indexed.fill(0);
  step_offset.fill(0);
  return 0;
}

void estet_close() {
  records.detach();
  if (estet_file != nullptr) std::fclose(estet_file);
  estet_file = nullptr;
  estet_file_bytes = 0;
}

int estet_probe(const char* name) {
  long long bytes = 0;
  std::FILE* f = open_data_file(name, &bytes);
  if (f == nullptr) return 1;
  FramedReader probe(RECORD_BUFFER);
  probe.attach(f, swap_bytes != 0);
  int32_t w[ESTET_CONTROL_WORDS];
  const int r = control_words(probe, bytes, w);
  probe.detach();
  std::fclose(f);
  return r == 0 ? 0 : 7;
}

// ---- Control record ---------------------------------------------------------------------

long long estet_cell_values() {
  return (static_cast<long long>(estet_ni) + 1) * (static_cast<long long>(estet_nj) + 1) *
         (static_cast<long long>(estet_nk) + 1);
}

bool estet_control_sane(int ni, int nj, int nk, int c7, int c8) {
  // Each axis has nodes (two negative counts would make a positive product), the node
  // arrays (and the three floats a vector keeps per node) stay within an int count, and
  // the name records hold every scalar. The counts are summed and multiplied in 64 bits
  // with the product checked as it grows: two scalar counts of 2^30 would wrap an int sum
  // below the limit, and sizes of 2^21 x 2^21 x 2^22 a 64-bit product to 0.
  if (ni < 1 || nj < 1 || nk < 1 || c7 < 0 || c8 < 0) return false;
  if (static_cast<long long>(c7) + c8 > ESTET_MAX_SCALARS) return false;
  const long n = block_node_product(ni, nj, nk);
  if (n < 0 || n > (INT_MAX - 3) / 3) return false;
  // Within that node count, the cell grid's product cannot pass 64 bits.
  const long long cells =
      (static_cast<long long>(ni) + 1) * (static_cast<long long>(nj) + 1) * (static_cast<long long>(nk) + 1);
  return c8 == 0 || cells <= INT_MAX - 1;
}

int read_control() {
  int32_t w[ESTET_CONTROL_WORDS];
  if (estet_file == nullptr || control_words(records, estet_file_bytes, w) != 0) return -1;
  estet_ni = w[0];
  estet_nj = w[1];
  estet_nk = w[2];
  estet_nodes = estet_ni * estet_nj * estet_nk;
  // An axis of one node is a flat block: its cells are counted over the other axes.
  estet_cells = std::max(estet_ni - 1, 1) * std::max(estet_nj - 1, 1) * std::max(estet_nk - 1, 1);
  num_node_scalars = w[7];
  num_cell_scalars = w[8];
  coord_kind = kind_of(w);
  block_count = 1;
  if (D1CALLOC(Idim, 1, " ") < 0 || D1CALLOC(Jdim, 1, " ") < 0 || D1CALLOC(Kdim, 1, " ") < 0) {
    block_tables_reset();
    return 1;
  }
  Idim[0] = estet_ni;
  Jdim[0] = estet_nj;
  Kdim[0] = estet_nk;
  return 0;
}

// ---- Record positions -------------------------------------------------------------------

namespace {

long long coords_position() {
  if (coords_pos < 0) coords_pos = ESTET_NAMES_AT + ESTET_NAME_RECORD * (estet_scalars() > 9 ? 2 : 1);
  return coords_pos;
}

long long indicators_position() {
  if (indicators_pos < 0) indicators_pos = coords_position() + coordinate_bytes();
  return indicators_pos;
}

}  // namespace

int estet_seek_coords() { return estet_seek(coords_position()); }

int estet_seek_names() {
  if (names_pos < 0) names_pos = ESTET_NAMES_AT;
  return estet_seek(names_pos);
}

int estet_seek_indicators() { return estet_seek(indicators_position()); }

long long estet_first_step_position() { return indicators_position() + 4LL * estet_nodes + FRAME; }

// ---- Step index -------------------------------------------------------------------------

int estet_index_step(int s) {
  // Entry s + 1 of the starts must have room.
  if (s < 0 || s >= ESTET_MAX_STEPS - 1) return 3;
  if (s == 0) step_offset[0] = estet_first_step_position();
  else if (!step_indexed[static_cast<size_t>(s - 1)]) return 3;
  const long long start = step_offset[static_cast<size_t>(s)];
  int32_t header[3];
  if (estet_seek(start) != 0 || !estet_read_words(header, 3)) return 3;
  long long pos = start + HEADER + FRAME;
  const int n = estet_scalars();
  long long* rec = &scalar_offset[static_cast<size_t>(s) * ESTET_STEP_RECORDS];
  for (int j = 0; j < n; ++j) {
    rec[j] = pos;
    pos += record_bytes(j);
  }
  // A step cut off by the file's end is not a step: its last record would be read short.
  if (estet_file_bytes >= 0 && pos > estet_file_bytes) return 3;
  step_offset[static_cast<size_t>(s) + 1] = pos;
  step_indexed[static_cast<size_t>(s)] = 1;
  return 0;
}

int estet_seek_step(int s) {
  if (s < 0 || s >= ESTET_MAX_STEPS - 1) return 3;
  // Steps are found one behind the other, so the steps before s are indexed first.
  for (int t = 0; t <= s; ++t)
    if (!step_indexed[static_cast<size_t>(t)])
      if (int r = estet_index_step(t); r != 0) return r;
  return estet_seek(step_offset[static_cast<size_t>(s)]) == 0 ? 0 : 3;
}

long long estet_record_position(int t, int s) {
  if (t < 0 || t >= ESTET_MAX_STEPS || s < 0 || s >= ESTET_STEP_RECORDS || !step_indexed[static_cast<size_t>(t)])
    return -1;
  return scalar_offset[static_cast<size_t>(t) * ESTET_STEP_RECORDS + static_cast<size_t>(s)];
}

// ---- Names and titles -------------------------------------------------------------------

void strip_leading_blanks(char* text) {
  size_t k = 0;
  while (text[k] == ' ') ++k;
  if (k > 0) std::memmove(text, text + k, std::strlen(text + k) + 1);
}

namespace {

// A title of 80 bytes: trailing blanks removed; one whose last character stands at
// position 78 or 79 keeps 78; a newline ends it.
void decode_title(const char* field, char* out) {
  int last = 79;
  while (last >= 0 && field[last] == ' ') --last;
  int len = last + 1;
  if (last >= 78) len = 78;
  std::memcpy(out, field, static_cast<size_t>(len));
  out[len] = '\n';
  out[len + 1] = '\0';
}

// A name or unit field of 16 characters without its trailing, then leading blanks.
void decode_name(const char* field, std::array<char, ESTET_NAME_CAP>& out) {
  out.fill('\0');
  std::memcpy(out.data(), field, 16);
  for (int k = 15; k >= 0 && (out[static_cast<size_t>(k)] == ' ' || out[static_cast<size_t>(k)] == '\0'); --k)
    out[static_cast<size_t>(k)] = '\0';
  strip_leading_blanks(out.data());
}

}  // namespace

int estet_read_names() {
  const int n = estet_scalars();
  if (static_cast<int>(Namevar.size()) < n || static_cast<int>(Unitvar.size()) < n) return -1;
  char rec[800];
  if (estet_seek_names() != 0 || !estet_read_bytes(rec, sizeof rec)) return -1;
  decode_title(rec, estet_title[0]);
  for (int s = 0; s < std::min(n, 9); ++s) {
    decode_name(rec + 400 + 16 * s, Namevar[static_cast<size_t>(s)]);
    decode_name(rec + 544 + 16 * s, Unitvar[static_cast<size_t>(s)]);
  }
  decode_title(rec + 688, estet_title[1]);
  if (n > 9) {
    if (!estet_read_bytes(rec, sizeof rec)) return -1;
    for (int s = 9; s < n; ++s) {
      decode_name(rec + 16 * (s - 9), Namevar[static_cast<size_t>(s)]);
      decode_name(rec + 400 + 16 * (s - 9), Unitvar[static_cast<size_t>(s)]);
    }
  }
  return n;
}

void estet_reset() {
  estet_close();
  std::memset(estet_file_name, 0, sizeof estet_file_name);
  estet_ni = estet_nj = estet_nk = 0;
  estet_nodes = estet_cells = 0;
  num_node_scalars = num_cell_scalars = 0;
  coord_kind = 1;
  for (Array1<float>* a : {&Xcoore, &Ycoore, &Zcoore}) Array1<float>().swap(*a);
  Array1<int32_t>().swap(Pindic);
  coords_loaded = pindic_loaded = 0;
  indicator_kind = 3;
  coords_pos = names_pos = indicators_pos = -1;
  step_indexed.fill(0);
  step_offset.fill(0);
  std::fill(scalar_offset.begin(), scalar_offset.end(), 0);
  std::memset(estet_title, 0, sizeof estet_title);
  Namevar.clear();
  Unitvar.clear();
  Scalar_desc.clear();
  Array1<int>().swap(Estscan);
  Estvecn.clear();
  Vector_desc.clear();
  estet_request = EstetPartRequest{};
  estet_iblank_select = 2;
  estet_steps_warned = 0;
}

// The ESTET file's record takes the data set's two title lines (each up to its newline)
// and the file's size and date as they are now.
void refresh_estet_record() {
  if (Q_files.count < 1 || Q_files.entries.empty()) return;
  QFILES& q = Q_files.entries[0];
  if (q.f_desc.size() < 2 && D2CALLOC(q.f_desc, 2, QF_LINE_CAP, "dataset_info - f_desc") < 0) {
    q.line_count = 0;
    return;
  }
  q.line_count = 2;
  for (size_t l = 0; l < 2; ++l) {
    char* line = q.f_desc[l].data();
    std::memset(line, 0, QF_LINE_CAP);
    if (l < Gen_desc.size()) {
      const char* text = Gen_desc[l].data();
      const size_t n = strnlen(text, Gen_desc[l].size());
      const char* nl = static_cast<const char*>(std::memchr(text, '\n', n));
      std::memcpy(line, text, std::min<size_t>(nl != nullptr ? static_cast<size_t>(nl - text) : n, QF_LINE_CAP - 1));
    }
  }
  file_size_and_date(q.name, &q.size, q.date);
}

}  // namespace varnix
