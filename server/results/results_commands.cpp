/*
 * Answers the client commands that choose a data type, load results or a case file, and list the
 * variables. The load commands read their name argument first, pass it to the reader family in use
 * and send its status back, which is -1 when the name could not be received. The two listings
 * count with group_counts and pick entries with in_group, so the counts they send agree with the
 * entries that follow. A failed send ends a command at once.
 */
#include "server/results/results_commands.h"

#include <cstring>

#include "server/core/connections.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/reader_families.h"
#include "server/store/data_set.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

inline constexpr int NAME_CAP = 256;

// A counted string of at most 255 characters; false when the link failed or the name
// was longer (the stream stays in step either way).
bool receive_name(char* name) {
  int len = 0;
  name[0] = '\0';
  // The limit of NAME_CAP - 1 leaves a byte for the terminator: a name of 255 characters ends at
  // index 255 of the 256-byte buffer.
  if (ccrstr(client_connection, 1, name, NAME_CAP - 1, &len) < 0) {
    name[0] = '\0';
    return false;
  }
  name[len] = '\0';
  return true;
}

int send_block255(const char* text) {
  char buf[255];
  put_fixed_field(buf, sizeof buf, text);
  return ccsstr(client_connection, buf, 255);
}

bool var_is_complex(const FVAR& f) { return f.modl.complex != 0; }

// The whole origin word is compared here, while side_code tests single bits for model and measured
// data.
int origin_class(const FVAR& f) {
  if (f.origin == ORIGIN_COMPUTED) return 1;
  if (f.origin == ORIGIN_PENDING) return 2;
  return 0;
}

int side_code(const FVAR& f) {
  // The test for both sides comes first; after the measured test, a variable with both would be
  // sent as 4 and its model time set would be lost.
  if ((f.origin & ORIGIN_MODEL) && (f.origin & ORIGIN_MEASURED)) return 6;
  if (f.origin & ORIGIN_MEASURED) return 4;
  if (f.origin == ORIGIN_COMPUTED || f.origin == ORIGIN_PENDING || (f.origin & ORIGIN_MODEL)) return 2;
  return 0;
}

// The code tells the client how many time-set ids follow: two for 6 (model, then measured), one
// for 4 or 2, none for 0.
int send_side(const FVAR& f) {
  const int c = client_connection;
  int code = side_code(f);
  if (ccsint(c, code) < 0) return -1;
  if (code == 6) return ccsint(c, static_cast<int>(f.modl.tset)) < 0 ? -1 : ccsint(c, static_cast<int>(f.meas.tset));
  if (code == 4) return ccsint(c, static_cast<int>(f.meas.tset));
  if (code == 2) return ccsint(c, static_cast<int>(f.modl.tset));
  return 0;
}

// With both sides present the model frequency is the one sent; with neither it is 1.0.
float side_freq(const FVAR& f) {
  int code = side_code(f);
  if (code == 6 || code == 2) return f.modl.freq;
  if (code == 4) return f.meas.freq;
  return 1.0f;
}

int send_name(const FVAR& f) {
  int len = static_cast<int>(strnlen(f.name, sizeof f.name));
  return ccsstr(client_connection, f.name, len);
}

enum Group { G_RSCA = 0, G_RVEC, G_TEN, G_CON, G_CSCA, G_CVEC };

// The groups do not overlap. Tensors and constants are placed by type alone, whatever their
// complex flag says.
bool in_group(const FVAR& f, int g) {
  if (!f.defined) return false;
  switch (g) {
    case G_RSCA: return f.type == SCALAR && !var_is_complex(f);
    case G_RVEC: return f.type == VECTOR && !var_is_complex(f);
    case G_TEN: return f.type == TENSOR;
    case G_CON: return f.type == CONSTANT;
    case G_CSCA: return f.type == SCALAR && var_is_complex(f);
    case G_CVEC: return f.type == VECTOR && var_is_complex(f);
    default: return false;
  }
}

// The six counts: real scalars, real vectors, tensors, constants, complex scalars and
// vectors, walked over the table's defined variables.
void group_counts(int counts[6]) {
  for (int g = 0; g < 6; ++g) counts[g] = 0;
  // Slot 0 is not counted, and the listings start at 1 as well.
  for (int v = 1; v <= Vsum.numvars; ++v)
    if (FVAR* f = var_entry(v))
      for (int g = 0; g < 6; ++g)
        if (in_group(*f, g)) ++counts[g];
}

}  // namespace

void set_data_type() {
  int v = 0;
  if (ccrint(client_connection, 1, &v) < 0) return;
  select_data_type(v);
}

void read_result() {
  const int c = client_connection;
  int flag = 0;
  char name[NAME_CAP] = {};
  if (ccrint(c, 1, &flag) < 0) return;
  bool ok = true;
  // With flag 0 no name is in the stream, and the reader gets an empty string.
  if (flag != 0) ok = receive_name(name);
  int status = -1;
  if (ok) {
    status = loaded_family().read_results(name);
  }
  if (ccsint(c, Geom_change) < 0) return;
  ccsint(c, status);
}

void read_casefile_cmd() {
  char name[NAME_CAP];
  bool ok = receive_name(name);
  const ReaderFamily& family = loaded_family();
  int status = ok && family.read_casefile != nullptr ? family.read_casefile(name) : -1;
  // Any status but -1 is followed by two fixed 255-byte blocks, so the client must look at the
  // status before it reads on.
  if (ccsint(client_connection, status) < 0 || status == -1) return;
  if (send_block255(model_geom_pattern) < 0) return;
  send_block255(meas_geom_pattern);
}

void reload_case_time_cmd() {
  char name[NAME_CAP];
  bool ok = receive_name(name);
  const ReaderFamily& family = loaded_family();
  int status = ok && family.reload_casefile_time != nullptr ? family.reload_casefile_time(name) : -1;
  ccsint(client_connection, status);
}

void get_results() {
  const int c = client_connection;
  int counts[6];
  group_counts(counts);
  for (int g : {G_RSCA, G_RVEC, G_TEN, G_CON, G_CSCA, G_CVEC})
    if (ccsint(c, counts[g]) < 0) return;
  // The entries follow in another order than the counts above, with the complex groups first. Both
  // orders are part of the reply's layout.
  for (int g : {G_CSCA, G_CVEC, G_RSCA, G_RVEC, G_TEN, G_CON}) {
    if (counts[g] == 0) continue;
    for (int v = 1; v <= Vsum.numvars; ++v) {
      FVAR* fp = var_entry(v);
      if (fp == nullptr || !in_group(*fp, g)) continue;
      const FVAR& f = *fp;
      if (ccsint(c, v) < 0) return;
      if (g == G_RSCA || g == G_RVEC) {
        if (ccsint(c, f.cplx_part) < 0 || ccsint(c, f.cplx_src) < 0) return;
      }
      if (ccsint(c, origin_class(f)) < 0) return;
      // A constant's entry is shorter: the literal 2 stands where send_side would put its code,
      // and no variable location is sent.
      if (g == G_CON) {
        if (ccsint(c, 2) < 0 || ccsint(c, static_cast<int>(f.modl.tset)) < 0 || send_name(f) < 0) return;
        continue;
      }
      if (send_side(f) < 0) return;
      if ((g == G_CSCA || g == G_CVEC) && ccsflt(c, side_freq(f)) < 0) return;
      if (ccsint(c, static_cast<int>(f.vref)) < 0 || send_name(f) < 0) return;
    }
  }
}

void get_case_variables() {
  const int c = client_connection;
  int counts[6];
  group_counts(counts);
  // Unlike get_results, each count goes out directly before its own entries, and the entries carry
  // no variable number.
  for (int g : {G_RSCA, G_RVEC, G_CON, G_CSCA, G_CVEC, G_TEN}) {
    if (ccsint(c, counts[g]) < 0) return;
    for (int v = 1; v <= Vsum.numvars; ++v) {
      FVAR* fp = var_entry(v);
      if (fp == nullptr || !in_group(*fp, g)) continue;
      if (send_name(*fp) < 0) return;
      if (g != G_CON && ccsint(c, static_cast<int>(fp->vref)) < 0) return;
    }
  }
}

}  // namespace varnix
