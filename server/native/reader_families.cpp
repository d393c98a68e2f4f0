/*
 * Turns a data type number into the row of function pointers that reads it, and forwards block and
 * node-value requests through that row. Lookup tries the built table, then the rows registered at
 * run time, and falls back to a local row, so callers get a reference without a null test. The
 * forwarding functions must still test each optional pointer before calling it.
 */
#include "server/native/reader_families.h"

#include "server/core/error.h"
#include "server/native/constant_reads.h"
#include "server/store/option_values.h"

namespace varnix {

namespace {

// A data type without a reader is a failure, not an empty success.
int no_geometry_reader(const char*, int) {
  VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No geometry reader for data type %d", data_type);
  return ERR_INVALID_ARGUMENT;
}

int no_results_reader(const char*) { return -1; }

// Constants remain readable without a reader: only the index and the value pointer are passed on,
// so side, step and fraction have no effect.
int no_constant_reader(int v, int, int, int, float, float* value) { return readpelko_constant(v, value); }

// The row of a data type without a reader: its geometry and results reads fail.
constexpr ReaderFamily no_reader = {
    .name = "none",
    .read_geometry = no_geometry_reader,
    .read_results = no_results_reader,
    .read_constant = no_constant_reader,
    .time_operands = {.no_values = 1},
};

// The rows registered above the built ones.
const ReaderFamily* extra_families[EXTRA_FAMILY_SLOTS] = {};

}  // namespace

int register_reader_family(int type, const ReaderFamily* row) {
  if (type < DATA_TYPE_COUNT || type >= DATA_TYPE_COUNT + EXTRA_FAMILY_SLOTS) return -1;
  // With 12 built types, type 12 lands in slot 0 and type 15 in slot 3. Registering a type again
  // replaces its row.
  extra_families[type - DATA_TYPE_COUNT] = row;
  return 0;
}

int file_block_dims(int file_seq_num, int dims[3]) {
  const ReaderFamily& family = loaded_family();
  return family.file_block_dims != nullptr ? family.file_block_dims(file_seq_num, dims) : -1;
}

int family_node_values(const ReaderFamily& family, int slot, int first, int count, int v, int imag, float dx, float dy,
                       float dz, int step, float* values) {
  if (family.node_values != nullptr) return family.node_values(slot, first, count, v, imag, dx, dy, dz, step, values);
  // Set before the loop so that a family without node_value reports the error even when count is
  // 0.
  int status = family.node_value != nullptr ? 0 : ERR_INVALID_ARGUMENT;
  for (int k = 0; k < count; ++k) {
    float x = undef_value;
    if (family.node_value != nullptr) {
      if (const int r = family.node_value(slot, first + k, v, imag, dx, dy, dz, step, &x); r != 0) {
        // A failed read may have changed x, so it is reset. The loop goes on, and the last
        // failure's code is returned.
        x = undef_value;
        status = r;
      }
    }
    values[k] = x;
  }
  return status;
}

const ReaderFamily& reader_family(int type) {
  if (type >= 0 && type < DATA_TYPE_COUNT) return reader_families[type];
  if (type >= DATA_TYPE_COUNT && type < DATA_TYPE_COUNT + EXTRA_FAMILY_SLOTS) {
    const ReaderFamily* row = extra_families[type - DATA_TYPE_COUNT];
    // An empty slot falls through to the fallback row, as negative types do.
    if (row != nullptr) return *row;
  }
  return no_reader;
}

int rebuild_block_parts(int n, const int* parts, int step, const int* imin, const int* imax, const int* istep,
                        const int* jmin, const int* jmax, const int* jstep, const int* kmin, const int* kmax,
                        const int* kstep) {
  const ReaderFamily& family = loaded_family();
  if (family.rebuild_blocks == nullptr) return 0;
  return family.rebuild_blocks(n, parts, step, imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep);
}

}  // namespace varnix
