#include "server/readers/plot3d/plot3d_settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
 * The test reads no more than the first records of a grid file. An ASCII file gives its
 * integers up to the first real (a token with a '.'): one zone's two or three sizes, or a
 * zone count and every zone's sizes; the first zone's coordinates are stepped over and a
 * further integer token means iblank values. A binary file is Fortran when its first
 * words frame a record as a zone count ([4][Z][4]) or a single zone's sizes ([8][I][J][8],
 * [12][I][J][K][12]); the leading length of the first coordinate record then tells
 * iblanking and precision. Anything else is C binary: its leading small non-zero ints are
 * the sizes, and whether an int follows the first zone's reals tells the rest.
 */

namespace varnix {

namespace {

// The integers the test keeps of a file's first records.
constexpr int TABLE_INTS = 1000;
// Tokens of an ASCII file are read up to this many characters.
constexpr int TOKEN_CAP = 255;
// A size the test believes: a file with more nodes than this could not be read anyway.
constexpr long long SIZE_LIMIT = 1LL << 31;

// The layout by the leading integers w[0..n-1] (the rule of both the ASCII and the C
// binary tests); the first zone's sizes into sizes. false when no rule settles it.
bool settle_layout(const std::vector<long long>& w, Plot3dDivined* d, long long sizes[3]) {
  const size_t n = w.size();
  sizes[0] = sizes[1] = sizes[2] = 1;
  if (n <= 3) {
    d->multi = 0;
    d->zones = 1;
    if (n == 3 && w[0] > 1) {
      d->dims = 3;
      sizes[0] = w[0], sizes[1] = w[1], sizes[2] = w[2];
    } else if (n == 2) {
      d->dims = 2;
      sizes[0] = w[0], sizes[1] = w[1];
    } else {
      return false;
    }
  } else {
    d->multi = 1;
    const long long a = w[0];
    d->zones = a >= 0 && a <= INT32_MAX ? static_cast<int>(a) : 0;
    if (static_cast<long long>(n) == 3 * a + 1) {
      d->dims = 3;
      sizes[0] = w[1], sizes[1] = w[2], sizes[2] = w[3];
    } else if (static_cast<long long>(n) == 2 * a + 1) {
      d->dims = 2;
      sizes[0] = w[1], sizes[1] = w[2];
    } else {
      return false;
    }
  }
  for (int a = 0; a < 3; ++a)
    if (sizes[a] < 1 || sizes[a] > SIZE_LIMIT) return false;
  return true;
}

// Nodes of the first zone, or -1 when the sizes are beyond any file.
long long node_product(const long long s[3]) {
  const long long ij = s[0] * s[1];
  if (ij > SIZE_LIMIT * 4) return -1;
  const long long n = ij * s[2];
  return n > SIZE_LIMIT * 4 || n < 0 ? -1 : n;
}

void ascii_test(std::FILE* f, Plot3dDivined* d) {
  d->form = 0;
  std::vector<long long> w;
  char token[TOKEN_CAP + 1];
  while (w.size() < static_cast<size_t>(TABLE_INTS)) {
    if (std::fscanf(f, "%255s", token) != 1) break;
    if (std::strchr(token, '.') != nullptr) break;
    w.push_back(std::strtoll(token, nullptr, 10));
  }
  long long sizes[3];
  if (!settle_layout(w, d, sizes)) return;
  const long long n = node_product(sizes);
  if (n < 0) return;
  // The token that ended the integers was the first of the zone's coordinates.
  const long long values = n * d->dims - 1;
  for (long long m = 0; m < values; ++m) {
    float v = 0.0f;
    if (std::fscanf(f, "%f", &v) != 1) return;
  }
  d->iblanked = std::fscanf(f, "%255s", token) == 1 && std::strchr(token, '.') == nullptr ? 1 : 0;
}

bool read_word(std::FILE* f, int32_t* v) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *v = load_i32(b, swap_bytes != 0);
  return true;
}

// The first coordinate record's leading length against the four sizes it can have.
bool compare_length(long long length, long long nodes, int dims, Plot3dDivined* d) {
  const long long single = nodes * dims * 4, dbl = nodes * dims * 8, blanks = nodes * 4;
  const long long sizes[4] = {single, single + blanks, dbl, dbl + blanks};
  for (int c = 0; c < 4; ++c)
    if (length == sizes[c]) {
      d->iblanked = c % 2;
      d->precision = c / 2;
      return true;
    }
  return false;
}

bool small_int(int32_t v) { return v > -100000 && v < 100000; }

void c_binary_test(std::FILE* f, Plot3dDivined* d) {
  d->form = 1;
  if (std::fseek(f, 0, SEEK_SET) != 0) return;
  std::vector<long long> w;
  while (w.size() < static_cast<size_t>(TABLE_INTS)) {
    int32_t v = 0;
    if (!read_word(f, &v)) break;
    if (!small_int(v) || v == 0) {
      if (std::fseek(f, -4, SEEK_CUR) != 0) return;
      break;
    }
    w.push_back(v);
  }
  long long sizes[3];
  if (!settle_layout(w, d, sizes)) return;
  const long long n = node_product(sizes);
  const long pos = std::ftell(f);
  if (n < 0 || pos < 0) return;
  int32_t v = 0;
  if (fseeko(f, static_cast<off_t>(n * d->dims * 4), SEEK_CUR) == 0 && read_word(f, &v) && small_int(v)) {
    d->iblanked = 1;
    return;
  }
  if (fseeko(f, static_cast<off_t>(pos + n * d->dims * 8), SEEK_SET) == 0 && read_word(f, &v) && small_int(v)) {
    d->iblanked = 1;
    d->precision = 1;
    return;
  }
  d->iblanked = 0;
}

void binary_test(std::FILE* f, Plot3dDivined* d) {
  // W[1] .. W[TABLE_INTS], as the words are counted.
  std::vector<long long> W(TABLE_INTS + 1, 0);
  for (int m = 1; m <= 6; ++m) {
    int32_t v = 0;
    if (!read_word(f, &v)) return;
    W[static_cast<size_t>(m)] = v;
  }
  auto at = [&](long long m) { return W[static_cast<size_t>(m)]; };
  if (at(1) == 4 && at(3) == 4) {
    const long long z = at(2);
    d->form = 2;
    d->multi = 1;
    d->zones = z >= 0 && z <= INT32_MAX ? static_cast<int>(z) : 0;
    // A zone count whose sizes pass the table is answered by what the first record says.
    if (z < 1 || 3 * z + 6 > TABLE_INTS) return;
    for (long long m = 7; m <= 3 * z + 6; ++m) {
      int32_t v = 0;
      // The last word is only needed for three indices; a two-index file may be shorter.
      if (!read_word(f, &v)) {
        if (m <= 2 * z + 6) return;
        break;
      }
      W[static_cast<size_t>(m)] = v;
    }
    if (at(4) == at(3 * z + 5)) {
      d->dims = 3;
      const long long s[3] = {at(5), at(6), at(7)};
      if (s[0] < 1 || s[1] < 1 || s[2] < 1) return;
      compare_length(at(3 * z + 6), node_product(s), 3, d);
    } else if (at(4) == at(2 * z + 5)) {
      d->dims = 2;
      const long long s[3] = {at(5), at(6), 1};
      if (s[0] < 1 || s[1] < 1) return;
      compare_length(at(2 * z + 6), node_product(s), 2, d);
    }
    return;
  }
  if (at(1) == 8 && at(4) == 8) {
    const long long s[3] = {at(2), at(3), 1};
    if (s[0] >= 1 && s[1] >= 1 && compare_length(at(5), node_product(s), 2, d)) {
      d->form = 2;
      d->dims = 2;
      d->multi = 0;
      d->zones = 1;
    }
    return;
  }
  if (at(1) == 12 && at(5) == 12) {
    const long long s[3] = {at(2), at(3), at(4)};
    if (s[0] >= 1 && s[1] >= 1 && s[2] >= 1 && compare_length(at(6), node_product(s), 3, d)) {
      d->form = 2;
      d->dims = 3;
      d->multi = 0;
      d->zones = 1;
    }
    return;
  }
  c_binary_test(f, d);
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
