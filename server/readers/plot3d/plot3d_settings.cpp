#include "server/readers/plot3d/plot3d_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "server/core/connections.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/readers/framed_records.h"
#include "server/readers/free_stream.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/store/option_values.h"

/*
 * The test reads the first records of a grid file and guesses a form from them. An ASCII
 * file gives its integers up to the first real (a token with a '.'): one zone's two or
 * three sizes, or a zone count and every zone's sizes. A binary file is Fortran when its
 * first words frame a record as a zone count ([4][Z][4]) or a single zone's sizes
 * ([8][I][J][8], [12][I][J][K][12]), and the leading length of the first coordinate
 * record tells iblanking and precision. Anything else is C binary, whose leading small
 * non-zero words are the sizes.
 *
 * A guess is only taken when the file holds exactly what it says: the header gives every
 * zone's nodes, and with the iblanking and the precision they give the file's size (its
 * token count in ASCII). Looking at the word after the first zone's reals cannot tell an
 * iblank value from a float 0.0 or the low half of a double, nor a size from a coordinate
 * written as a whole number; the extent can. Where several guesses fit, the first in the
 * order above wins; the layouts the leading run of integers does not give are tried last.
 */

namespace varnix {

namespace {

// The leading run of integers that the layout rule looks at holds at most this many.
constexpr size_t RUN_INTS = 1000;
// Tokens of an ASCII file are read up to this many characters.
constexpr int TOKEN_CAP = 255;
// A zone with more nodes than this could not be read anyway.
constexpr long long NODE_LIMIT = 1LL << 31;
// Words of a header the test keeps: a zone count, three sizes for every zone a grid may
// hold, and the Fortran framing around them.
constexpr size_t HEADER_WORDS = 3 * static_cast<size_t>(PLOT3D_MAX_ZONES) + 8;
// Stands among the header words for a token that is no integer, or a word past the end.
constexpr long long NOT_INT = LLONG_MIN;

// A layout read from header words: the zone layout, the indices and each zone's nodes.
struct Shape {
  int multi = 0;
  int dims = 3;
  std::vector<long long> nodes;
};

// The shape that the header words w give for the layout: a zone count first in a
// multi-zone file, then dims sizes per zone. false when a count or size is no grid's.
bool shape_of(const std::vector<long long>& w, int multi, int dims, Shape* s) {
  size_t at = 0;
  long long zones = 1;
  if (multi) {
    if (w.empty()) return false;
    zones = w[at++];
    if (zones < 1 || zones > PLOT3D_MAX_ZONES) return false;
  }
  if (at + static_cast<size_t>(zones) * static_cast<size_t>(dims) > w.size()) return false;
  s->multi = multi;
  s->dims = dims;
  s->nodes.clear();
  for (long long z = 0; z < zones; ++z) {
    long long n = 1;
    for (int a = 0; a < dims; ++a) {
      const long long v = w[at++];
      if (v < 1 || v > NODE_LIMIT) return false;
      n *= v;
      if (n > NODE_LIMIT) return false;
    }
    s->nodes.push_back(n);
  }
  return true;
}

// The layout that a leading run of n integers gives: one zone's two or three sizes, or a
// zone count A and three or two sizes for each of its zones. false when it gives none.
bool run_layout(const std::vector<long long>& w, size_t n, int* multi, int* dims) {
  if (n <= 3) {
    *multi = 0;
    if (n == 3 && w[0] > 1) *dims = 3;
    else if (n == 2) *dims = 2;
    else return false;
    return true;
  }
  *multi = 1;
  const long long a = w[0];
  if (static_cast<long long>(n) == 3 * a + 1) *dims = 3;
  else if (static_cast<long long>(n) == 2 * a + 1) *dims = 2;
  else return false;
  return true;
}

// What a grid of the shape holds in the form: the bytes of a binary file, the tokens of
// an ASCII one. Every form's extent follows from its header, so a guess at the form that
// does not give the file's own extent is a wrong guess.
long long grid_extent(const Shape& s, int form, int iblanked, int precision) {
  const long long zones = static_cast<long long>(s.nodes.size()), d = s.dims;
  long long total = 0;
  if (form == PLOT3D_ASCII) {
    total = s.multi + d * zones;
    for (long long n : s.nodes) total += n * (d + iblanked);
    return total;
  }
  const long long frame = form == PLOT3D_FORTRAN ? 8 : 0, real = precision ? 8 : 4;
  total = (s.multi ? 4 + frame : 0) + 4 * d * zones + frame;
  for (long long n : s.nodes) total += n * (d * real + 4 * iblanked) + frame;
  return total;
}

// Bytes of a zone's coordinate record.
long long record_bytes(long long nodes, int dims, int iblanked, int precision) {
  return nodes * (dims * (precision ? 8 : 4) + 4 * iblanked);
}

// Settles the test on the shape in the form when one iblank and precision give the file's
// extent (and, when first_record is not -1, the first coordinate record's length), tried
// in the order the form's rule tries them.
bool accept(const Shape& s, int form, long long extent, long long first_record, Plot3dDivined* d) {
  // (iblank, precision): a Fortran record length is matched by size, the C binary ints
  // after the reals looked for in single then double.
  static constexpr int fortran_order[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  static constexpr int c_order[4][2] = {{1, 0}, {1, 1}, {0, 0}, {0, 1}};
  const auto& order = form == PLOT3D_FORTRAN ? fortran_order : c_order;
  for (const auto& [ib, precision] : order) {
    // ASCII reals carry no precision.
    if (form == PLOT3D_ASCII && precision == 1) continue;
    if (first_record != -1 && first_record != record_bytes(s.nodes[0], s.dims, ib, precision)) continue;
    if (grid_extent(s, form, ib, precision) != extent) continue;
    d->form = form;
    d->multi = s.multi;
    d->dims = s.dims;
    d->zones = static_cast<int>(s.nodes.size());
    d->iblanked = ib;
    d->precision = precision;
    return true;
  }
  return false;
}

// The ASCII and C binary forms carry no framing: the header words w (the first `run` of
// them a run of integers) are tried as the layout their run gives, then as every other
// layout, and the first whose extent is the file's settles the test.
bool settle_unframed(const std::vector<long long>& w, size_t run, int form, long long extent, Plot3dDivined* d) {
  std::vector<std::pair<int, int>> layouts;
  int multi = 0, dims = 0;
  if (run_layout(w, run, &multi, &dims)) layouts.emplace_back(multi, dims);
  for (const auto& l : {std::pair{1, 3}, std::pair{1, 2}, std::pair{0, 3}, std::pair{0, 2}})
    if (std::find(layouts.begin(), layouts.end(), l) == layouts.end()) layouts.push_back(l);
  Shape s;
  for (const auto& [m, dm] : layouts)
    if (shape_of(w, m, dm, &s) && accept(s, form, extent, -1, d)) return true;
  return false;
}

// Tokens from the file position to its end.
long long count_tokens(std::FILE* f) {
  long long tokens = 0;
  bool in_token = false;
  char buf[1 << 16];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;)
    for (size_t i = 0; i < got; ++i) {
      const bool space = std::isspace(static_cast<unsigned char>(buf[i])) != 0;
      tokens += !space && !in_token;
      in_token = !space;
    }
  return tokens;
}

void ascii_test(std::FILE* f, Plot3dDivined* d) {
  d->form = PLOT3D_ASCII;
  // The header's tokens as integers (NOT_INT for any other), the run of integers before
  // the first real written with a '.', and every token of the file. A whole number
  // written without a point may be a coordinate as well as a size, so only the count of
  // tokens tells where the header ends.
  std::vector<long long> w;
  size_t run = 0;
  bool in_run = true;
  long long tokens = 0;
  char token[TOKEN_CAP + 1];
  while (w.size() < HEADER_WORDS && std::fscanf(f, "%255s", token) == 1) {
    ++tokens;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(token, &end, 10);
    const bool integer = end != token && *end == '\0' && errno == 0;
    w.push_back(integer ? v : NOT_INT);
    if (in_run && (!integer || std::strchr(token, '.') != nullptr || run >= RUN_INTS)) in_run = false;
    if (in_run) ++run;
  }
  tokens += count_tokens(f);
  settle_unframed(w, run, PLOT3D_ASCII, tokens, d);
}

bool read_word(std::FILE* f, int32_t* v) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *v = load_i32(b, swap_bytes != 0);
  return true;
}

bool small_int(long long v) { return v > -100000 && v < 100000; }

void binary_test(std::FILE* f, Plot3dDivined* d) {
  if (fseeko(f, 0, SEEK_END) != 0) return;
  const long long size = ftello(f);
  if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) return;
  // W[1] .. as the words are counted; NOT_INT past the file's end.
  std::vector<long long> W(1, NOT_INT);
  const size_t words = static_cast<size_t>(std::min<long long>(size / 4, static_cast<long long>(HEADER_WORDS)));
  for (size_t m = 0; m < words; ++m) {
    int32_t v = 0;
    if (!read_word(f, &v)) break;
    W.push_back(v);
  }
  auto at = [&](long long m) {
    return m >= 1 && m < static_cast<long long>(W.size()) ? W[static_cast<size_t>(m)] : NOT_INT;
  };
  // The header words from W[from], with the zone count first when count_at is not 0.
  auto header = [&](long long count_at, long long from, long long n) {
    std::vector<long long> h;
    if (count_at != 0) h.push_back(at(count_at));
    for (long long m = from; m < from + n; ++m) h.push_back(at(m));
    return h;
  };
  Shape s;
  // Fortran, multi-zone: [4][Z][4], then a dimensions record of 12 Z or 8 Z bytes.
  if (at(1) == 4 && at(3) == 4) {
    const long long z = at(2);
    for (const int dims : {3, 2}) {
      if (z < 1 || z > PLOT3D_MAX_ZONES || at(4) != 4 * dims * z || at(dims * z + 5) != at(4)) continue;
      if (shape_of(header(2, 5, dims * z), 1, dims, &s) && accept(s, PLOT3D_FORTRAN, size, at(dims * z + 6), d)) return;
    }
  }
  // Fortran, one zone: [8][I][J][8] or [12][I][J][K][12].
  for (const int dims : {2, 3}) {
    const long long frame = 4 * dims;
    if (at(1) == frame && at(dims + 2) == frame && shape_of(header(0, 2, dims), 0, dims, &s) &&
        accept(s, PLOT3D_FORTRAN, size, at(dims + 3), d))
      return;
  }
  // C binary: the leading small non-zero words are the header.
  size_t run = 0;
  while (run < RUN_INTS && run + 1 < W.size() && small_int(W[run + 1]) && W[run + 1] != 0) ++run;
  settle_unframed(header(0, 1, static_cast<long long>(W.size()) - 1), run, PLOT3D_CBIN, size, d);
}

const char* precision_name(int p) { return p == 1 ? "Double" : "Single"; }

// The precision lines; unset settings take the divined precision.
void settle_precisions(const Plot3dDivined& d) {
  if (plot3d_grid_precision == -1) {
    plot3d_grid_precision = d.precision;
    std::printf("  Grid file %s Precision\n", precision_name(d.precision));
  } else {
    std::printf("  ** GRID FILE MANUALLY SET TO: %s Precision\n", precision_name(plot3d_grid_precision));
    std::printf("  Grid file was divined as %s Precision\n", precision_name(d.precision));
  }
  if (plot3d_qr_precision == -1) {
    plot3d_qr_precision = plot3d_grid_precision;
    std::printf("  Setting QR to %s Precision also\n", precision_name(plot3d_grid_precision));
  } else {
    std::printf("  ** QR FILE MANUALLY SET TO: %s Precision\n", precision_name(plot3d_qr_precision));
  }
}

}  // namespace

Plot3dDivined divine_plot3d_grid(const char* path) {
  Plot3dDivined d;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return d;
  if (is_ascii_file(f)) ascii_test(f, &d);
  else binary_test(f, &d);
  std::fclose(f);
  return d;
}

void plot3d_test_reply(const Plot3dDivined& d, int reply[4]) {
  reply[0] = d.iblanked == 1 ? 1 : 0;
  reply[1] = d.multi == 1 ? 1 : 0;
  reply[2] = d.form >= 0 ? d.form : 1;
  reply[3] = d.dims == 2 ? 1 : 2;
}

void plot3d_test() {
  const int link = client_connection;
  char name[PATH_CAP] = {}, dir[PATH_CAP] = {};
  int nl = 0, dl = 0;
  if (ccrstr(link, 1, name, PATH_CAP - 1, &nl) < 0) nl = -1;
  if (ccrstr(link, 1, dir, PATH_CAP - 1, &dl) < 0) dl = -1;
  Plot3dDivined d;
  if (nl >= 0 && dl >= 0) {
    name[nl] = '\0';
    dir[dl] = '\0';
    char expanded[PATH_CAP] = {};
    char path[2 * PATH_CAP + 2] = {};
    const int el = expand_file_name(name, nl, expanded, PATH_CAP);
    // A name that "~" expanded is a path of its own; any other lies in the directory.
    if (el > nl) std::snprintf(path, sizeof path, "%s", expanded);
    else std::snprintf(path, sizeof path, "%s/%s", dir, name);
    d = divine_plot3d_grid(path);
  }
  settle_precisions(d);
  int reply[4];
  plot3d_test_reply(d, reply);
  ccsiar(link, reply, 4);
}

void set_plot3d_grid_precision() {
  int v = 0;
  if (ccrint(client_connection, 1, &v) == 0) plot3d_grid_precision = v;
}

void set_plot3d_qr_precision() {
  int v = 0;
  if (ccrint(client_connection, 1, &v) == 0) plot3d_qr_precision = v;
}

void send_free_mach_number() { ccsflt(client_connection, free_stream_header.fsmach); }

}  // namespace varnix
