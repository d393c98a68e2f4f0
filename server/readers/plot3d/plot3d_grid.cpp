#include "server/readers/plot3d/plot3d_grid.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/loops.h"
#include "server/core/platform_pool.h"
#include "server/core/wire.h"
#include "server/native/coordinate_scans.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_parts.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/readers/framed_records.h"
#include "server/readers/free_stream.h"
#include "server/store/block_model.h"
#include "server/store/boundary_parts.h"
#include "server/store/data_set.h"
#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

/*
 * A PLOT3D grid file, in the form the client names (ASCII, C binary, or Fortran binary
 * with each record framed by its byte length before and after):
 *   the zone count (multi-zone files only; one Fortran record);
 *   every zone's sizes, I (one index), I J (two) or I J K (three); one Fortran record;
 *   per zone: all x, then all y, then all z of its nodes (i fastest, then j, then k), as
 *   floats or doubles, then one int iblank value per node when the file is iblanked;
 *   one Fortran record per zone.
 * Binary words are byte-reversed while "swapbytes" is set, the record lengths included.
 *
 * The entry reads in three passes: the header (count, sizes, nodes and cells per zone,
 * the description lines), the scan (every zone's offset, the extents, the iblank class
 * of each zone and its other iblank values registered as boundary names), and the
 * replies. Everything is built aside and takes over from the data set loaded before only
 * when all three passed, so a file that cannot be read leaves that data set as it was.
 */

namespace varnix {

int plot3d_iblanked = 0;
int plot3d_multi_zone = 0;
int plot3d_form = 0;
int plot3d_dim_code = 0;
int plot3d_zone_count = 0;
Array1<int> plot3d_zone_nodes;
Array1<int> plot3d_zone_cells;
Array1<int> plot3d_zone_iblank_class;
Array1<int> plot3d_zone_used;
Array1<int64_t> Zone_start;
int plot3d_zone_first_node[PLOT3D_MAX_ZONES] = {};
int plot3d_zone_elem_type[PLOT3D_MAX_ZONES] = {};
int plot3d_zones_used = 0;
std::FILE* plot3d_grid_file = nullptr;
char plot3d_grid_name[PLOT3D_NAME_CAP] = {};
char plot3d_grid_pattern[PLOT3D_NAME_CAP] = {};
int plot3d_open_step = -1;
int plot3d_loaded_zone = -1;
int plot3d_grid_precision = -1;
int plot3d_qr_precision = -1;
int plot3d_free_format = 1;
int plot3d_part_number = 0;
int plot3d_imin = 0, plot3d_imax = 0, plot3d_istep = 1;
int plot3d_jmin = 0, plot3d_jmax = 0, plot3d_jstep = 1;
int plot3d_kmin = 0, plot3d_kmax = 0, plot3d_kstep = 1;
int plot3d_zone_list_count = 0;
int plot3d_iblank_select = 2;
int plot3d_parts_built = 0;
Plot3dArchivedOnly plot3d_archived_only;

namespace {

// The extents are set to 0.0 once in the server's life, before its first scan.
bool extents_started = false;

// Values are read in pieces of this many through one reused buffer.
constexpr size_t PIECE_VALUES = size_t{1} << 16;

// The form of a file being read: how its words come and what a zone's record holds.
struct GridForm {
  int form = PLOT3D_CBIN;
  int multi = 0;
  int dim_code = 2;
  int iblanked = 0;
  bool dbl = true;
  bool swap = false;

  int components() const { return dim_code + 1; }
  int real_bytes() const { return dbl ? 8 : 4; }
  // Bytes of a zone's coordinate record (its values, without framing).
  long long record_bytes(long long nodes) const {
    return nodes * components() * real_bytes() + (iblanked ? nodes * 4 : 0);
  }
};

GridForm form_of_module() {
  GridForm g;
  g.form = plot3d_form;
  g.multi = plot3d_multi_zone;
  g.dim_code = plot3d_dim_code;
  g.iblanked = plot3d_iblanked != 0;
  g.dbl = plot3d_grid_precision != 0;
  g.swap = swap_bytes != 0;
  return g;
}

// The zone tables of one reading of the header and the scan.
struct GridTables {
  int zones = 0;
  std::vector<int> I, J, K, nodes, cells, klass;
  std::vector<int64_t> start;
  std::vector<int> first_node;
  std::vector<std::string> lines;  // the file's description lines
  float extents[6] = {};
};

// ---- Low-level reads ----------------------------------------------------------------

bool read_word(std::FILE* f, const GridForm& g, int32_t* v) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *v = load_i32(b, g.swap);
  return true;
}

bool read_int(std::FILE* f, const GridForm& g, int32_t* v) {
  if (g.form != PLOT3D_ASCII) return read_word(f, g, v);
  long long x = 0;
  if (std::fscanf(f, "%lld", &x) != 1 || x < INT_MIN || x > INT_MAX) return false;
  *v = static_cast<int32_t>(x);
  return true;
}

// The numbers of an ASCII grid as the C library's "%e" and "%lld" conversions read them
// (blanks skipped, then the longest number that stands there), taken from a buffer that
// large reads fill, since a conversion call per value costs far more than the values'
// bytes. The stream is set where the last number ended when the scanner goes, so that
// what reads it next starts there. A number must end within WINDOW bytes.
class TextScanner {
 public:
  explicit TextScanner(std::FILE* f) : f_(f), begin_(ftello(f)) {}
  ~TextScanner() {
    if (begin_ >= 0) fseeko(f_, begin_ + static_cast<off_t>(at_), SEEK_SET);
  }
  TextScanner(const TextScanner&) = delete;
  TextScanner& operator=(const TextScanner&) = delete;

  bool real(float* v) {
    const char* p = next();
    if (p == nullptr) return false;
    const char* end = data_.data() + data_.size();
    const char* q = p;
    // A leading '+' is the conversion's, not from_chars'.
    if (*q == '+' && ++q < end && (*q == '+' || *q == '-')) return false;
    const char* digits = q + (q < end && *q == '-' ? 1 : 0);
    // Hexadecimal reals are left to the library.
    if (end - digits >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) return library_real(p, v);
    const std::from_chars_result r = std::from_chars(q, end, *v);
    if (r.ec == std::errc::invalid_argument || (r.ptr == end && !eof_)) return false;
    // An exponent mark without digits after a number that has none: the conversion takes
    // it in and fails.
    auto mark = [](char c) { return c == 'e' || c == 'E'; };
    if (r.ptr < end && mark(*r.ptr) && r.ptr > q && std::none_of(q, r.ptr, mark) &&
        (std::isdigit(static_cast<unsigned char>(r.ptr[-1])) != 0 || r.ptr[-1] == '.'))
      return false;
    if (r.ec == std::errc::result_out_of_range) return library_real(p, v);
    at_ = static_cast<size_t>(r.ptr - data_.data());
    return true;
  }

  bool integer(long long* v) {
    const char* p = next();
    if (p == nullptr) return false;
    const char* end = data_.data() + data_.size();
    if (*p == '+' && (++p == end || std::isdigit(static_cast<unsigned char>(*p)) == 0)) return false;
    const std::from_chars_result r = std::from_chars(p, end, *v);
    if (r.ec != std::errc() || (r.ptr == end && !eof_)) return false;
    at_ = static_cast<size_t>(r.ptr - data_.data());
    return true;
  }

 private:
  static constexpr size_t WINDOW = 4096;
  static constexpr size_t CHUNK = size_t{1} << 18;

  // The start of the next number after the blanks, with WINDOW bytes after it (or the
  // file's end); null at the end of the file or when the file cannot be read.
  const char* next() {
    if (begin_ < 0) return nullptr;
    for (;;) {
      if (data_.size() - at_ < WINDOW && !eof_) fill();
      while (at_ < data_.size() && std::isspace(static_cast<unsigned char>(data_[at_])) != 0) ++at_;
      if (at_ == data_.size() && eof_) return nullptr;
      if (at_ < data_.size() && (data_.size() - at_ >= WINDOW || eof_)) return data_.data() + at_;
    }
  }

  void fill() {
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(at_));
    begin_ += static_cast<off_t>(at_);
    at_ = 0;
    const size_t had = data_.size();
    data_.resize(had + CHUNK);
    const size_t got = std::fread(data_.data() + had, 1, CHUNK, f_);
    data_.resize(had + got);
    if (got < CHUNK) eof_ = true;
  }

  // The number at p as the library's own conversion reads it.
  bool library_real(const char* p, float* v) {
    const size_t n = std::min<size_t>(data_.size() - static_cast<size_t>(p - data_.data()), WINDOW);
    std::string copy(p, n);
    char* stop = nullptr;
    *v = std::strtof(copy.c_str(), &stop);
    if (stop == copy.c_str()) return false;
    at_ = static_cast<size_t>(p - data_.data()) + static_cast<size_t>(stop - copy.c_str());
    return true;
  }

  std::FILE* f_;
  off_t begin_;  // file offset of data_[0]
  std::vector<char> data_;
  size_t at_ = 0;
  bool eof_ = false;
};

// An ASCII int as read_int reads it, from the scanner.
bool scan_int(TextScanner& s, int32_t* v) {
  long long x = 0;
  if (!s.integer(&x) || x < INT_MIN || x > INT_MAX) return false;
  *v = static_cast<int32_t>(x);
  return true;
}

bool skip_bytes(std::FILE* f, long long n) { return n == 0 || (n > 0 && fseeko(f, n, SEEK_CUR) == 0); }

// A Fortran record's leading length (unsigned: a record of up to 4 GB).
bool read_length(std::FILE* f, const GridForm& g, long long* length) {
  int32_t w = 0;
  if (!read_word(f, g, &w)) return false;
  *length = static_cast<long long>(static_cast<uint32_t>(w));
  return true;
}

// Skips what is left of a Fortran record after `used` of its bytes and checks its
// trailing length against the leading one.
bool end_record(std::FILE* f, const GridForm& g, long long length, long long used) {
  long long trailer = 0;
  return used <= length && skip_bytes(f, length - used) && read_length(f, g, &trailer) && trailer == length;
}

// k doubles of the file (byte-reversed when swap) as floats: one pass that the compiler
// vectorises.
void doubles_to_floats(const uint64_t* raw, size_t k, bool swap, float* out) {
  if (swap) {
    for (size_t m = 0; m < k; ++m) {
      const uint64_t w = __builtin_bswap64(raw[m]);
      double d;
      std::memcpy(&d, &w, 8);
      out[m] = static_cast<float>(d);
    }
  } else {
    for (size_t m = 0; m < k; ++m) {
      double d;
      std::memcpy(&d, &raw[m], 8);
      out[m] = static_cast<float>(d);
    }
  }
}

// Reads n reals of one component piece by piece; visit(values, count, reversed) sees each
// piece, as floats or, with reversed, as single reals still byte-reversed, which it turns
// into floats in place (so that the pass it makes over them does both). The pieces go to
// `into` (n floats) when it is given, so that the values stay, else through the reused
// buffer. false on a short read.
template <class Visit>
bool read_reals(std::FILE* f, const GridForm& g, long long n, std::vector<float>& piece, float* into, Visit&& visit) {
  if (g.form == PLOT3D_ASCII) {
    TextScanner s(f);
    for (long long m = 0; m < n; ++m) {
      float v = 0.0f;
      if (!s.real(&v)) return false;
      if (into != nullptr) into[m] = v;
      visit(&v, size_t{1}, false);
    }
    return true;
  }
  if (into == nullptr) piece.resize(PIECE_VALUES);
  std::vector<uint64_t> wide(g.dbl ? PIECE_VALUES : 0);
  for (long long done = 0; done < n;) {
    const size_t k = static_cast<size_t>(std::min<long long>(n - done, static_cast<long long>(PIECE_VALUES)));
    float* to = into != nullptr ? into + done : piece.data();
    if (g.dbl) {
      if (std::fread(wide.data(), 8, k, f) != k) return false;
      doubles_to_floats(wide.data(), k, g.swap, to);
    } else if (std::fread(to, 4, k, f) != k) {
      return false;
    }
    visit(to, k, g.swap && !g.dbl);
    done += static_cast<long long>(k);
  }
  return true;
}

// Which of 0, 1 and other values a run of iblank values holds.
struct IblankKinds {
  int32_t zeros = 0, ones = 0, other = 0;
};

// Notes the kinds of v[0..k-1] in `kinds`; with kReversed the values are file words, which
// are byte-reversed in place on the way. Branch-free, eight lanes at a time, each flag a
// vector of its own that stays in a register and is folded once at the end.
template <bool kReversed>
[[gnu::always_inline]] inline void note_kinds(int32_t* v, size_t k, IblankKinds& kinds) {
  using Words = uint32_t __attribute__((vector_size(32)));
  constexpr size_t kLanes = sizeof(Words) / sizeof(uint32_t);
  const WordSwap swap;
  Words zeros{}, ones{}, other{};
  size_t m = 0;
  for (; m + kLanes <= k; m += kLanes) {
    Words x;
    std::memcpy(&x, v + m, sizeof x);
    if constexpr (kReversed) {
      x = ((x << 8) & ~swap.m) | ((x >> 8) & swap.m);
      x = (x << 16) | (x >> 16);
      std::memcpy(v + m, &x, sizeof x);
    }
    zeros |= reinterpret_cast<Words>(x == 0u);
    ones |= reinterpret_cast<Words>(x == 1u);
    other |= x & ~1u;
  }
  uint32_t z = 0, o = 0, t = 0;
  for (size_t j = 0; j < kLanes; ++j) {
    z |= zeros[j];
    o |= ones[j];
    t |= other[j];
  }
  for (; m < k; ++m) {
    uint32_t x = static_cast<uint32_t>(v[m]);
    if constexpr (kReversed) v[m] = static_cast<int32_t>(x = swap(x));
    z |= x == 0 ? 1u : 0u;
    o |= x == 1 ? 1u : 0u;
    t |= x & ~1u;
  }
  kinds.zeros |= z != 0;
  kinds.ones |= o != 0;
  kinds.other |= t != 0;
}

// note_kinds in one pass that vectorises.
__attribute__((target_clones("avx2", "default"))) void note_iblank_kinds(int32_t* v, size_t k, bool reversed,
                                                                         IblankKinds& kinds) {
  if (reversed) note_kinds<true>(v, k, kinds);
  else note_kinds<false>(v, k, kinds);
}

// Reads n iblank ints piece by piece into visit(values, count, reversed), as
// read_reals hands its pieces over; where the stream takes them in when it is given.
template <class Visit>
bool read_iblanks(std::FILE* f, const GridForm& g, long long n, IblankRecordStream* stream, Visit&& visit) {
  if (g.form == PLOT3D_ASCII) {
    TextScanner s(f);
    for (long long m = 0; m < n; ++m) {
      int32_t v = 0;
      if (!scan_int(s, &v)) return false;
      visit(&v, size_t{1}, false);
    }
    return true;
  }
  std::vector<int32_t> piece(stream != nullptr ? 0 : PIECE_VALUES);
  for (long long done = 0; done < n;) {
    size_t k = static_cast<size_t>(std::min<long long>(n - done, static_cast<long long>(PIECE_VALUES)));
    int32_t* to = stream != nullptr ? stream->room(&k) : piece.data();
    if (std::fread(to, 4, k, f) != k) return false;
    visit(to, k, g.swap);
    done += static_cast<long long>(k);
  }
  return true;
}

// ---- The zone kept from the scan ------------------------------------------------------

// The first zone's values as the scan of "read geom" read them, kept for the part that is
// built from it next, so that the file is not read a second time: rows of nodes + 1
// floats (node n at n + 1, the layout a part adopts) and, of an iblanked zone, the part's
// iblank records, written as the values were read (IblankRecordStream: node n's value at
// n, and the cell codes of the selection the last part was made with, or 1). Valid only
// for the file it was read from while that file stays the open grid file. The classes the
// records' codes were worked out from go into a block that outlives the zone, so that the
// next scan writes into the same pages instead of taking fresh ones from the system (a
// fresh block costs a page fault per page). The block goes when the parts are made or the
// reader is reset.
struct ScannedZone {
  int zone = -1;
  std::FILE* file = nullptr;
  Array1<float> rows[3];
  bool iblanked = false;
  Array1<uint8_t> classes;     // the values' classes, IBLANK_CLASS_PAD bytes more
  Array1<int32_t> window;      // the values the records wait for
  Array1<IBLANK_REC> records;  // nodes + 1 records for the part's own
  int records_rule = -1;       // the rule their codes follow, -1 for none
  long long records_existing = 0;
};
ScannedZone scanned;

// Zones of more values than this are not kept: they are read again when a part is built.
constexpr long long KEEP_ZONE_BYTES = 512LL << 20;

// Forgets the zone, keeping the class and window blocks for the next scan.
void drop_scanned_zone() {
  Array1<uint8_t> classes;
  Array1<int32_t> window;
  classes.swap(scanned.classes);
  window.swap(scanned.window);
  scanned = ScannedZone{};
  classes.swap(scanned.classes);
  window.swap(scanned.window);
}

void free_scanned_zone() { scanned = ScannedZone{}; }

// ---- The header -----------------------------------------------------------------------

// Nodes and cells of a zone by its sizes (1 or more) and the dimension code; nodes -1 when
// the product passes what a part can hold. The product is checked as it grows: sizes of
// 2^21 x 2^21 x 2^22 would wrap a 64-bit product to 0.
void zone_counts(int code, long long I, long long J, long long K, long long* nodes, long long* cells) {
  if (code == 0 || (code == 1 && J < 2) || (code == 2 && J < 2 && K < 2)) {
    *nodes = I;
    *cells = I - 1;
  } else if (code == 1 || K < 2) {
    *nodes = block_node_product(I, J, 1);
    *cells = (I - 1) * (J - 1);
  } else {
    *nodes = block_node_product(I, J, K);
    *cells = *nodes < 0 ? 0 : (I - 1) * (J - 1) * (K - 1);
  }
}

// Records 1 and 2 from the start of the file into t. 0, 3 (read failure, or sizes that the
// tables or the file cannot hold) or 5 (no zone).
int read_header(std::FILE* f, const GridForm& g, GridTables* t) {
  if (no_io_flag) {
    // A replay reads nothing: the zone count and sizes are those the archive restored.
    t->zones = plot3d_zone_count;
    if (t->zones < 1) return 5;
    if (t->zones > block_count || static_cast<size_t>(t->zones) > Idim.size()) return 3;
  } else {
    if (f == nullptr || fseeko(f, 0, SEEK_SET) != 0) return 3;
    t->zones = 1;
    if (g.multi) {
      long long length = 0;
      int32_t count = 0;
      if (g.form == PLOT3D_FORTRAN && !read_length(f, g, &length)) return 3;
      if (!read_int(f, g, &count)) return 3;
      if (g.form == PLOT3D_FORTRAN && !end_record(f, g, length, 4)) return 3;
      if (count < 1) return 5;
      if (count > PLOT3D_MAX_ZONES) {
        std::printf("PROBLEM: %d zones; a grid file may hold at most %d\n", count, PLOT3D_MAX_ZONES);
        return 3;
      }
      t->zones = count;
    }
  }
  const size_t z = static_cast<size_t>(t->zones);
  for (auto* v : {&t->I, &t->J, &t->K, &t->nodes, &t->cells, &t->first_node}) v->assign(z, 0);
  t->klass.assign(z, 3);
  t->start.assign(z, 0);
  if (g.multi) t->lines.push_back(std::to_string(t->zones));
  const int per_zone = g.dim_code + 1;
  long long length = 0;
  if (!no_io_flag && g.form == PLOT3D_FORTRAN && !read_length(f, g, &length)) return 3;
  long long running = 0, record_total = 0, values_total = 0;
  for (size_t n = 0; n < z; ++n) {
    int32_t s[3] = {1, 1, 1};
    if (no_io_flag) {
      s[0] = Idim[n];
      s[1] = Jdim[n];
      s[2] = Kdim[n];
    } else {
      for (int a = 0; a < per_zone; ++a)
        if (!read_int(f, g, &s[a])) return 3;
    }
    for (int a = 0; a < 3; ++a)
      if (s[a] < 1) {
        std::printf("PROBLEM: zone %zu has a size of %d\n", n + 1, s[a]);
        return 3;
      }
    long long nodes = 0, cells = 0;
    zone_counts(g.dim_code, s[0], s[1], s[2], &nodes, &cells);
    // Three coordinate rows of nodes + 1 floats must stay within an int count.
    if (nodes < 0 || nodes > INT_MAX / 3 - 1 || running + nodes > INT_MAX) {
      std::printf("PROBLEM: zone %zu has more nodes than a part can hold\n", n + 1);
      return 3;
    }
    t->I[n] = s[0];
    t->J[n] = s[1];
    t->K[n] = s[2];
    t->nodes[n] = static_cast<int>(nodes);
    t->cells[n] = static_cast<int>(cells);
    t->first_node[n] = static_cast<int>(running);
    running += nodes;
    record_total += g.record_bytes(nodes) + (g.form == PLOT3D_FORTRAN ? 8 : 0);
    values_total += nodes * (g.components() + (g.iblanked ? 1 : 0));
    char line[64];
    if (g.dim_code == 0) std::snprintf(line, sizeof line, "%d", s[0]);
    else if (g.dim_code == 1) std::snprintf(line, sizeof line, "%d %d", s[0], s[1]);
    else std::snprintf(line, sizeof line, "%d %d %d", s[0], s[1], s[2]);
    t->lines.emplace_back(line);
  }
  if (no_io_flag) return 0;
  if (g.form == PLOT3D_FORTRAN && !end_record(f, g, length, static_cast<long long>(z) * per_zone * 4)) return 3;
  // The zones' records must all be in the file before anything is sized by them. An
  // ASCII value takes at least a digit and the blank or line end after it (the file's
  // last value may go without one). A binary file holds nothing else after them: a file
  // of another precision or iblanking than the one it is read with holds another number
  // of bytes, and would read as garbage.
  if (g.form == PLOT3D_ASCII) record_total = 2 * values_total - 1;
  const long long left = file_bytes_left(f);
  if (left < 0 || record_total > left) {
    std::printf("PROBLEM: the grid file ends before its zones (%lld bytes of %lld)\n", left, record_total);
    return 3;
  }
  if (g.form != PLOT3D_ASCII && record_total != left) {
    std::printf("PROBLEM: the grid file holds %lld bytes after its header where its zones take %lld\n", left,
                record_total);
    return 3;
  }
  return 0;
}

// ---- The scan -------------------------------------------------------------------------

// Scans zone n (the file stands at its record): its offset, the extents (the first value
// of zone 0 starts each component's), and its iblank class. 0, 1 (a boundary name cannot
// be registered) or 3.
int scan_zone(std::FILE* f, const GridForm& g, GridTables* t, size_t n, bool keep) {
  const long long nodes = t->nodes[n];
  if (no_io_flag) return 0;
  // The rows are taken as a part takes them; a zone they cannot be had for is scanned
  // through the buffer and read again for its part.
  // A miss is no error, so it reports nothing.
  // Only the zone to keep touches what is kept: the scan of the zones after it leaves the
  // kept zone as it is.
  const bool wanted = keep;
  keep = keep && nodes * (12 + (g.iblanked ? 8 : 0)) <= KEEP_ZONE_BYTES;
  const int dims[3] = {t->I[n], t->J[n], t->K[n]};
  try {
    for (int c = 0; keep && c < 3; ++c) Array1<float>(static_cast<size_t>(nodes) + 1).swap(scanned.rows[c]);
    // Every class the zone uses is written below, so a block left by the scan before
    // serves as it is.
    if (keep && g.iblanked && scanned.classes.size() < static_cast<size_t>(nodes) + IBLANK_CLASS_PAD)
      Array1<uint8_t>(static_cast<size_t>(nodes) + IBLANK_CLASS_PAD).swap(scanned.classes);
    const auto window = static_cast<size_t>(IblankRecordStream::window_values(dims));
    if (keep && g.iblanked && scanned.window.size() < window) Array1<int32_t>(window).swap(scanned.window);
  } catch (const std::bad_alloc&) {
    keep = false;
  }
  if (wanted && !keep) free_scanned_zone();
  if (wanted) scanned.iblanked = keep && g.iblanked;
  const off_t at = ftello(f);
  if (at < 0) return 3;
  t->start[n] = static_cast<int64_t>(at);
  long long length = 0;
  if (g.form == PLOT3D_FORTRAN && !read_length(f, g, &length)) return 3;
  // The coordinates, their extents noted on the way, in a task that touches only the
  // file, the rows and its own copy of the extents.
  float* into[3] = {};
  for (int c = 0; keep && c < 3; ++c) into[c] = scanned.rows[c].data() + 1;
  float extents[6];
  std::copy(std::begin(t->extents), std::end(t->extents), extents);
  bool read_ok = true;
  auto read_coordinates = [&] {
    std::vector<float> piece;
    for (int c = 0; c < g.components() && read_ok; ++c) {
      float lo = extents[2 * c], hi = extents[2 * c + 1];
      bool first = n == 0;
      read_ok = read_reals(f, g, nodes, piece, into[c], [&](float* v, size_t k, bool reversed) {
        if (k == 0) return;
        if (first) {
          lo = hi = reversed ? std::bit_cast<float>(load_i32(reinterpret_cast<const unsigned char*>(v), true)) : v[0];
          first = false;
        }
        if (reversed) reversed_row_min_max(v, static_cast<long>(k), &lo, &hi);
        else row_min_max(v, static_cast<long>(k), &lo, &hi);
      });
      extents[2 * c] = lo;
      extents[2 * c + 1] = hi;
    }
  };
  // The part built from a kept iblanked zone takes a fresh record per node, which the
  // values go into as they are read. Taking a fresh block is mostly the system clearing its
  // pages: a second processor takes it while the coordinates are read, when there is one.
  // A zone whose records cannot be had is not kept (its part reads it again).
  Array1<IBLANK_REC> records;
  auto take_records = [&] {
    try {
      Array1<IBLANK_REC>(static_cast<size_t>(nodes) + 1).swap(records);
    } catch (const std::bad_alloc&) {
      Array1<IBLANK_REC>().swap(records);
    }
  };
  const bool keep_values = keep && g.iblanked;
  if (keep_values && plat_pool_size() > 1)
    plat_parallel_for(2, [&](int task) { task == 0 ? read_coordinates() : take_records(); });
  else read_coordinates();
  if (!read_ok) return 3;
  std::copy(std::begin(extents), std::end(extents), t->extents);
  if (keep_values && records.empty()) take_records();
  if (keep_values && records.empty()) {
    free_scanned_zone();
    keep = false;
  }
  if (g.iblanked) {
    int32_t zeros = 0, ones = 0;
    int registered = 0;
    int32_t last = 1;
    std::optional<IblankRecordStream> stream;
    if (keep) {
      // The cells are coded for the selection the parts are made with, as far as it is known.
      const int select = plot3d_iblank_select == 0 ? 0 : 1;
      stream.emplace(records.data(), scanned.classes.data(), scanned.window.data(), dims, select);
    }
    IblankRecordStream* into = stream ? &*stream : nullptr;
    const bool ok = read_iblanks(f, g, nodes, into, [&](int32_t* v, size_t k, bool reversed) {
      // The values other than 0 and 1 are looked for only in a piece that holds one.
      IblankKinds kinds;
      if (stream) {
        // The part's records of a kept zone, while the piece is in the cache, the kinds
        // noted in the same pass.
        const unsigned seen = stream->add(v, k, reversed);
        kinds.zeros = (seen & 1u) != 0;
        kinds.ones = (seen & 2u) != 0;
        kinds.other = (seen & 8u) != 0;
      } else {
        note_iblank_kinds(v, k, reversed, kinds);
      }
      zeros |= kinds.zeros;
      ones |= kinds.ones;
      const int32_t other = kinds.other;
      for (size_t m = 0; m < k && other != 0 && registered == 0; ++m) {
        const int32_t x = v[m];
        if (x == 0 || x == 1 || x == last) continue;
        last = x;
        registered = check_bnd_list(x, plot3d_boundary_name(x));
      }
    });
    if (!ok) return 3;
    t->klass[n] = zeros && !ones ? 0 : ones && !zeros ? 1 : zeros && ones ? 2 : 3;
    // A value that could not be registered ends the classification of the zone only.
    if (registered != 0) std::printf("PROBLEM: an iblank value of zone %zu could not be registered\n", n + 1);
    if (stream) {
      stream->finish();
      scanned.records.swap(records);
      scanned.records_rule = stream->rule();
      scanned.records_existing = stream->existing();
    }
  }
  if (g.form == PLOT3D_FORTRAN && !end_record(f, g, length, g.record_bytes(nodes))) return 3;
  if (keep) scanned.zone = static_cast<int>(n);
  return 0;
}

// Scans every zone; with keep, the first zone's values are kept (not yet tied to a file).
int scan_zones(std::FILE* f, const GridForm& g, GridTables* t, bool keep = false) {
  if (!extents_started) {
    std::fill(std::begin(model_extents), std::end(model_extents), 0.0f);
    extents_started = true;
  }
  std::copy(std::begin(model_extents), std::end(model_extents), t->extents);
  for (size_t n = 0; n < static_cast<size_t>(t->zones); ++n)
    if (int r = scan_zone(f, g, t, n, keep && n == 0); r != 0) return r;
  return 0;
}

// ---- The first record -----------------------------------------------------------------

// 0 when the file starts as its form says; 1 when the skip buffer cannot be had; 3 else.
int check_first_record(std::FILE* f, const GridForm& g) {
  if (g.form == PLOT3D_ASCII) {
    int v = 0;
    return std::fscanf(f, "%d", &v) == 1 ? 0 : 3;
  }
  int32_t w = 0;
  if (!read_word(f, g, &w)) return 3;
  if (g.form == PLOT3D_CBIN) return w >= 0 && w <= 10000 ? 0 : 3;
  if (w < 0 || w > 9999) return 3;
  Array1<unsigned char> skip;
  if (D1CALLOC(skip, static_cast<size_t>(w) + 1, " ") < 0) return 1;
  int32_t trailer = 0;
  if (std::fread(skip.data(), 1, static_cast<size_t>(w), f) != static_cast<size_t>(w) || !read_word(f, g, &trailer))
    return 3;
  return trailer == w ? 0 : 3;
}

// ---- Taking over ----------------------------------------------------------------------

// The file record of the data set: its name as given, the size and date of the file at
// path, and the description lines.
int make_file_record(const char* name, const char* path, const std::vector<std::string>& lines) {
  free_q_files();
  if (D1CALLOC(Q_files.entries, 1, "readplot3d_geom - Q_files") < 0) return 1;
  Q_files.count = 1;
  QFILES& q = Q_files.entries[0];
  std::snprintf(q.name, sizeof q.name, "%s", name);
  const size_t rows = std::max<size_t>(lines.size(), 1);
  if (D2CALLOC(q.f_desc, rows, QF_LINE_CAP, "readplot3d_geom - Q_files") < 0) return 1;
  q.line_count = static_cast<int>(rows);
  for (size_t l = 0; l < lines.size(); ++l) std::snprintf(q.f_desc[l].data(), QF_LINE_CAP, "%s", lines[l].c_str());
  file_size_and_date(path, &q.size, q.date);
  return 0;
}

// The zone tables, the file parts and the summary of a grid read whole. 0 or 1.
int take_over(const GridTables& t, const GridForm& g) {
  const size_t z = static_cast<size_t>(t.zones);
  Array1<PBUILD> pb;
  Array1<int> ext;
  Array1<int> nodes, cells, klass, idim, jdim, kdim;
  Array1<int64_t> start;
  Array1<int> used = plot3d_zone_used;
  if (D1CALLOC(pb, z + 1, "Pbuild") < 0) {
    std::printf("PROBLEM: Error allocating Pbuild structure\n");
    return 1;
  }
  if (D1CALLOC(ext, z + 1, "Extpn_to_filepn") < 0) {
    std::printf("PROBLEM: Error allocating Extpn_to_filepn array\n");
    return 1;
  }
  if (D1CALLOC(start, z, "readplot3d_geom - Zone_start") < 0) return 1;
  for (auto* a : {&nodes, &cells, &klass, &idim, &jdim, &kdim})
    if (D1CALLOC(*a, z, " ") < 0) return 1;
  if (D1REALLOC(used, z, " ") < 0) return 1;
  long long total_nodes = 0, total_cells = 0;
  for (size_t n = 0; n < z; ++n) {
    nodes[n] = t.nodes[n];
    cells[n] = t.cells[n];
    klass[n] = g.iblanked ? t.klass[n] : 3;
    idim[n] = t.I[n];
    jdim[n] = t.J[n];
    kdim[n] = t.K[n];
    start[n] = t.start[n];
    total_nodes += t.nodes[n];
    total_cells += t.cells[n];
    PBUILD& b = pb[n + 1];
    b.file_lab_num = static_cast<int>(n) + 1;
    std::snprintf(b.description, sizeof b.description, "Zone %zu", n + 1);
    b.kind = g.iblanked ? 2 : 1;
    b.iblank_class = g.iblanked ? t.klass[n] : 3;
    b.elem_counts[0] = t.I[n];
    b.elem_counts[1] = t.J[n];
    b.elem_counts[2] = t.K[n];
    b.nnodes = t.nodes[n];
    ext[n + 1] = static_cast<int>(n) + 1;
  }
  Pbuild = std::move(pb);
  Extpn_to_filepn = std::move(ext);
  plot3d_zone_nodes = std::move(nodes);
  plot3d_zone_cells = std::move(cells);
  plot3d_zone_iblank_class = std::move(klass);
  if (!no_io_flag) Zone_start = std::move(start);
  plot3d_zone_used = std::move(used);
  Idim = std::move(idim);
  Jdim = std::move(jdim);
  Kdim = std::move(kdim);
  block_count = t.zones;
  file_part_count = t.zones;
  max_file_lab_num = t.zones;
  plot3d_zone_count = t.zones;
  plot3d_zones_used = static_cast<int>(std::count(plot3d_zone_used.begin(), plot3d_zone_used.end(), 1));
  std::fill(std::begin(plot3d_zone_first_node), std::end(plot3d_zone_first_node), 0);
  std::copy(t.first_node.begin(), t.first_node.end(), plot3d_zone_first_node);
  if (!no_io_flag) std::copy(std::begin(t.extents), std::end(t.extents), model_extents);
  // The summary of "dataset info" is this data set's alone.
  block_node_total = static_cast<int>(std::min<long long>(total_nodes, INT_MAX));
  num_global_nodes = 0;
  ElementCountSummary& s = element_count_summary;
  s = ElementCountSummary{};
  std::snprintf(s.name[0], sizeof s.name[0], "%s", "Original cells");
  s.count[0] = static_cast<int>(std::min<long long>(total_cells, INT_MAX));
  s.used = 1;
  s.total = s.count[0];
  plot3d_iblanked = g.iblanked;
  plot3d_multi_zone = g.multi;
  plot3d_form = g.form;
  plot3d_dim_code = g.dim_code;
  plot3d_loaded_zone = -1;
  plot3d_open_step = -1;
  set_geometry_change(NO_CHANGE);
  set_model_is_2d(1);
  first_z = FIRST_Z_UNSET;
  return 0;
}

// Sends the zone replies: the count and I, J, K and the class per zone.
int send_zones(const GridTables& t, const GridForm& g) {
  const int link = client_connection;
  if (ccsint(link, t.zones) < 0) return -1;
  for (size_t n = 0; n < static_cast<size_t>(t.zones); ++n)
    if (ccsint(link, t.I[n]) < 0 || ccsint(link, t.J[n]) < 0 || ccsint(link, t.K[n]) < 0 ||
        ccsint(link, g.iblanked ? t.klass[n] : 3) < 0)
      return -1;
  return 0;
}

}  // namespace

bool plot3d_read_int(std::FILE* f, int32_t* v) { return read_int(f, form_of_module(), v); }

bool plot3d_read_record_length(std::FILE* f, long long* length) { return read_length(f, form_of_module(), length); }

bool plot3d_end_record(std::FILE* f, long long length, long long used) {
  return end_record(f, form_of_module(), length, used);
}

void plot3d_doubles_to_floats(const uint64_t* raw, size_t k, bool swap, float* out) {
  doubles_to_floats(raw, k, swap, out);
}

long long plot3d_bytes_left(std::FILE* f) { return file_bytes_left(f); }

bool plot3d_full_path(const char* name, char* out) {
  std::snprintf(out, PATH_CAP, "%s", name);
  if (std::strlen(name) >= PATH_CAP) return false;
  return make_data_path(out) == 0;
}

int readplot3d_geom(const char* name) {
  const int link = client_connection;
  set_node_id_mode(IDS_ASSIGN, Ignore_node);
  set_element_id_mode(IDS_ASSIGN, Ignore_element);
  reset_free_stream_header();
  // The form: iblanked, multi-zone, form, dimension code. A list of another length is
  // read to its end and refused as a file not of its form.
  int flags[4] = {0, 0, 0, 0};
  int count = 0;
  const bool flags_ok = ccriar(link, 1, flags, 4, &count) >= 0 && count == 4 && flags[2] >= 0 && flags[2] <= 2 &&
                        flags[3] >= 0 && flags[3] <= 2;
  GridForm g;
  g.iblanked = flags[0] != 0;
  g.multi = flags[1] != 0;
  g.form = flags[2];
  g.dim_code = flags[3];
  g.dbl = plot3d_grid_precision != 0;
  g.swap = swap_bytes != 0;
  char path[PATH_CAP] = {};
  const bool have_path = plot3d_full_path(name, path);
  // The file record; its description lines come with the header.
  if (make_file_record(name, path, {}) != 0) {
    ccsint(link, 1);
    return 1;
  }
  std::FILE* f = nullptr;
  int status = 0;
  if (!flags_ok) {
    status = 3;
  } else if (!no_io_flag) {
    f = have_path ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) status = 2;
    else status = check_first_record(f, g);
  }
  if (ccsint(link, status == 0 ? 0 : 1) < 0 || status != 0) {
    if (f != nullptr) std::fclose(f);
    return status;
  }
  GridTables t;
  drop_scanned_zone();
  status = read_header(f, g, &t);
  if (status == 0) status = scan_zones(f, g, &t, true);
  if (status != 0) {
    drop_scanned_zone();
    // The client still waits for a zone count.
    ccsint(link, 0);
    if (f != nullptr) std::fclose(f);
    return status;
  }
  if (send_zones(t, g) < 0 || take_over(t, g) != 0) {
    drop_scanned_zone();
    if (f != nullptr) std::fclose(f);
    return 1;
  }
  if (scanned.zone >= 0) scanned.file = f;
  make_file_record(name, path, t.lines);
  if (plot3d_grid_file != nullptr) std::fclose(plot3d_grid_file);
  plot3d_grid_file = f;
  std::snprintf(plot3d_grid_name, sizeof plot3d_grid_name, "%s", name);
  std::snprintf(plot3d_grid_pattern, sizeof plot3d_grid_pattern, "%s", name);
  return 0;
}

int read_plot3d_zone_into(int zone, float* const rows[3], int32_t* iblank) {
  if (zone < 0 || zone >= plot3d_zone_count || static_cast<size_t>(zone) >= plot3d_zone_nodes.size() ||
      static_cast<size_t>(zone) >= Zone_start.size())
    return 3;
  const GridForm g = form_of_module();
  const long long n = plot3d_zone_nodes[static_cast<size_t>(zone)];
  for (int c = g.components(); c < 3; ++c) std::fill(rows[c], rows[c] + n, 0.0f);
  // A replay reads nothing.
  if (no_io_flag) return 0;
  std::FILE* f = plot3d_grid_file;
  if (f == nullptr || fseeko(f, static_cast<off_t>(Zone_start[static_cast<size_t>(zone)]), SEEK_SET) != 0) return 3;
  long long length = 0;
  if (g.form == PLOT3D_FORTRAN && (!read_length(f, g, &length) || length < g.record_bytes(n))) return 3;
  for (int c = 0; c < g.components(); ++c) {
    float* dst = rows[c];
    if (g.form == PLOT3D_ASCII) {
      TextScanner s(f);
      for (long long m = 0; m < n; ++m)
        if (!s.real(&dst[m])) return 3;
    } else if (!g.dbl) {
      // Single reals go straight into the row.
      if (std::fread(dst, 4, static_cast<size_t>(n), f) != static_cast<size_t>(n)) return 3;
      if (g.swap) reverse_units(dst, static_cast<size_t>(n), 4);
    } else {
      const int piece = static_cast<int>(std::min<long long>(n, static_cast<long long>(PIECE_VALUES)));
      if (temp_array_alloc(T_DCOMP1, piece, 0, 0) < 0) {
        std::printf("E> Error allocating T_DCOMP1 double precision coords\n");
        return 1;
      }
      double* buf = temp_arrays.dcomp[0].data();
      for (long long done = 0; done < n;) {
        const size_t k = static_cast<size_t>(std::min<long long>(n - done, piece));
        if (std::fread(buf, 8, k, f) != k) return 3;
        doubles_to_floats(reinterpret_cast<const uint64_t*>(buf), k, g.swap, dst + done);
        done += static_cast<long long>(k);
      }
    }
  }
  if (g.iblanked) {
    if (iblank == nullptr) return 3;
    if (g.form == PLOT3D_ASCII) {
      TextScanner s(f);
      for (long long m = 0; m < n; ++m)
        if (!scan_int(s, &iblank[m])) return 3;
    } else {
      if (std::fread(iblank, 4, static_cast<size_t>(n), f) != static_cast<size_t>(n)) return 3;
      if (g.swap) reverse_units(iblank, static_cast<size_t>(n), 4);
    }
  }
  if (g.form == PLOT3D_FORTRAN && !end_record(f, g, length, g.record_bytes(n))) return 3;
  return 0;
}

bool take_scanned_plot3d_zone(int zone, Array1<float> rows[3], Plot3dKeptRecords* records) {
  const bool have = !no_io_flag && zone >= 0 && scanned.zone == zone && scanned.file != nullptr &&
                    scanned.file == plot3d_grid_file && (plot3d_iblanked != 0) == scanned.iblanked;
  if (have) {
    for (int c = 0; c < 3; ++c) rows[c].swap(scanned.rows[c]);
    if (scanned.iblanked) {
      records->records.swap(scanned.records);
      records->rule = scanned.records_rule;
      records->existing = scanned.records_existing;
    }
  }
  drop_scanned_zone();
  return have;
}

void drop_scanned_plot3d_zone() { free_scanned_zone(); }

int load_plot3d_zone_coords(int zone) {
  const int n = plot3d_zone_nodes_of(zone);
  if (n <= 0) return 3;
  if (temp_array_alloc(T_COORD, 3, n + 1, 0) < 0) {
    std::printf("E> Error allocating T_COORD\n");
    return 1;
  }
  if (plot3d_iblanked && temp_array_alloc(T_NID, n + 1, 0, 0) < 0) return 1;
  FastArray2<float>& tc = temp_arrays.coord;
  float* const rows[3] = {tc[0], tc[1], tc[2]};
  return read_plot3d_zone_into(zone, rows, plot3d_iblanked ? temp_arrays.nid.data() : nullptr);
}

int open_plot3d_grid_file(int step) {
  // Another file, or the same one again: what the scan kept may no longer be in it.
  drop_scanned_zone();
  char name[PATH_CAP];
  const int number = fix_name(plot3d_grid_pattern, step, name, geom_tset_ids[0], geom_fset_ids[0]);
  if (number == -2) std::snprintf(name, sizeof name, "%s", plot3d_grid_pattern);
  else if (number < 0) return 2;
  char path[PATH_CAP];
  if (!plot3d_full_path(name, path)) return 2;
  int status = 0;
  std::FILE* f = en_fopen(path, 'r', &status);
  if (status != 0) {
    std::printf("PROBLEM: the grid file %s cannot be opened\n", path);
    return 2;
  }
  if (f != nullptr && plot3d_form == PLOT3D_ASCII) {
    // An ASCII file's zones start where its numbers put them: find them again, for the
    // same zones.
    const GridForm g = form_of_module();
    GridTables t;
    int r = read_header(f, g, &t);
    if (r == 0) r = scan_zones(f, g, &t);
    bool same = r == 0 && t.zones == plot3d_zone_count;
    for (size_t n = 0; same && n < static_cast<size_t>(t.zones); ++n)
      same = n < Idim.size() && t.I[n] == Idim[n] && t.J[n] == Jdim[n] && t.K[n] == Kdim[n];
    if (!same) {
      std::printf("PROBLEM: the grid file %s does not hold the zones of the data set\n", path);
      std::fclose(f);
      return 3;
    }
    Zone_start.assign(t.start.begin(), t.start.end());
    std::copy(std::begin(t.extents), std::end(t.extents), model_extents);
  }
  if (plot3d_grid_file != nullptr) en_fclose(plot3d_grid_file);
  plot3d_grid_file = f;
  return 0;
}

int plot3d_grid_file_for_step(int step) {
  if (step == plot3d_open_step && (plot3d_grid_file != nullptr || no_io_flag)) return 0;
  if (open_plot3d_grid_file(step) != 0) return 1;
  plot3d_loaded_zone = -1;
  plot3d_open_step = step;
  return 0;
}

int plot3d_zone_nodes_of(int zone) {
  if (zone < 0 || zone >= plot3d_zone_count || static_cast<size_t>(zone) >= plot3d_zone_nodes.size()) return 0;
  return plot3d_zone_nodes[static_cast<size_t>(zone)];
}

void plot3d_reset() {
  free_scanned_zone();
  if (plot3d_grid_file != nullptr) std::fclose(plot3d_grid_file);
  plot3d_grid_file = nullptr;
  plot3d_iblanked = plot3d_multi_zone = plot3d_form = plot3d_dim_code = 0;
  plot3d_zone_count = 0;
  for (auto* a : {&plot3d_zone_nodes, &plot3d_zone_cells, &plot3d_zone_iblank_class, &plot3d_zone_used})
    Array1<int>().swap(*a);
  Array1<int64_t>().swap(Zone_start);
  std::fill(std::begin(plot3d_zone_first_node), std::end(plot3d_zone_first_node), 0);
  std::fill(std::begin(plot3d_zone_elem_type), std::end(plot3d_zone_elem_type), 0);
  plot3d_zones_used = 0;
  plot3d_grid_name[0] = plot3d_grid_pattern[0] = '\0';
  plot3d_open_step = plot3d_loaded_zone = -1;
  plot3d_grid_precision = plot3d_qr_precision = -1;
  plot3d_free_format = 1;
  plot3d_part_number = 0;
  plot3d_imin = plot3d_imax = plot3d_jmin = plot3d_jmax = plot3d_kmin = plot3d_kmax = 0;
  plot3d_istep = plot3d_jstep = plot3d_kstep = 1;
  plot3d_zone_list_count = 0;
  plot3d_iblank_select = 2;
  plot3d_parts_built = 0;
  plot3d_archived_only = Plot3dArchivedOnly{};
  extents_started = false;
  free_stream_reset();
}

const char* plot3d_boundary_name(int value) { return value <= 0 ? "Between (%d)" : "IntBnd (%d)"; }

}  // namespace varnix
