/*
 * Reads the measured particles of one step at a time from parallel streams: the geometry file and
 * one file per listed variable, all kept at the same particle. read_sand_trace_step opens them,
 * loads the ids into the scratch array T_NID and leaves each stream at particle 0;
 * read_sand_particle then takes the next values from every stream, so the calls must go 0, 1, 2
 * and so on. The open files and the counts are shared namespace state, so one step can be open at
 * a time. measured_traces is a separate pass over all steps with its own file, but it fills the
 * same scratch ids.
 */
#include "server/native/sand_traces.h"

#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/native/measured_files.h"
#include "server/store/option_values.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

std::FILE* sand_geom_file = nullptr;
Array1<std::FILE*> sand_scal_files;
int sand_num_scal = 0;
Array1<std::FILE*> sand_vec_files;
int sand_num_vec = 0;

namespace {

// Particles of the open step.
int sand_count = 0;

// The pattern and file set of a variable's measured side, or nullptr when it has none.
const FVIN* measured_files_of(int v, int* fset) {
  FVAR* f = var_entry(v);
  // An empty pattern counts as no files, just as an undefined variable or a missing record does,
  // so the caller needs one null test.
  if (f == nullptr || !f->defined || !f->meas.r || f->meas.r->vf_fname[0] == '\0') return nullptr;
  *fset = static_cast<int>(f->meas.fset);
  return f->meas.r.get();
}

// Opens the step's file of a measured variable at its description's end; nullptr after
// the report.
std::FILE* open_variable_file(int v, int step) {
  int fset = 0;
  const FVIN* vin = measured_files_of(v, &fset);
  if (vin == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Variable %d has no measured files", v);
    return nullptr;
  }
  char path[PATH_CAP] = {};
  // The steps are those of the measured geometry, whatever the variable's own time set.
  fix_name(vin->vf_fname, step, path, geom_tset_ids[1], fset);
  int status = 0;
  std::FILE* f = make_data_path(path) == 0 ? en_fopen(path, 'r', &status) : nullptr;
  if (f == nullptr) {
    VARNIX_ERRORF(2, "Opening measured variable file: %s", path);
    return nullptr;
  }
  // Single-file transient values: the step's data follow its marker (other files are only
  // rewound).
  if (fseek_to_beg_byte_of_tstep_data(f, v, 1, step) != 0) {
    en_fclose(f);
    VARNIX_ERRORF(error_state != 0 ? error_state : ERR_SEEK, "Setting the step %d data of measured variable file: %s",
                  step, path);
    return nullptr;
  }
  char desc[HEADER_LINE_CAP];
  // The description is read to move past it; its text is dropped, and the stream is left at the
  // first value.
  if ((Meas_BinC != ASCII_FILE ? read_meas_line(f, desc) : read_header_line(f, desc)) != 0) {
    en_fclose(f);
    VARNIX_ERRORF(ERR_READ, "Reading the description of measured variable file: %s", path);
    return nullptr;
  }
  return f;
}

// Must follow the report, since it returns the error_state which that report set; closing here
// also releases the streams opened before the one that failed.
int step_failed(int* count) {
  close_sand_trace_files();
  *count = 0;
  return error_state;
}

bool list_ok(int n, const int* list) { return n >= 0 && n < MAX_MAXVARS && (n == 0 || list != nullptr); }

// The next n floats where the file stands: free-format numbers in ASCII, 4-byte floats in
// binary (the length word that opens a Fortran values record is skipped at particle 0).
int read_values(std::FILE* f, int j, float* out, int n) {
  if (Meas_BinC == ASCII_FILE) {
    for (int k = 0; k < n; ++k)
      if (std::fscanf(f, "%g", &out[k]) != 1) return ERR_READ;
    return 0;
  }
  unsigned char frame[4];
  // The length word stands once before all values, so it is skipped at particle 0 alone; a step
  // begun at another particle would take it for a value.
  if (Meas_BinC == FORTRANBIN && j == 0 && std::fread(frame, 1, 4, f) != 4) return ERR_READ;
  if (std::fread(out, 4, static_cast<size_t>(n), f) != static_cast<size_t>(n)) return ERR_READ;
  if (swap_bytes) reverse_words(out, static_cast<size_t>(n));
  return 0;
}

}  // namespace

void sand_traces_reset() {
  close_sand_trace_files();
  Array1<std::FILE*>().swap(sand_scal_files);
  Array1<std::FILE*>().swap(sand_vec_files);
}

int measured_traces() {
  const TSET* s = get_var_tset(0, 1);
  const int steps = s != nullptr ? s->nsteps : 0;
  int largest = 0;
  for (int step = 0; step < steps; ++step) {
    std::FILE* f = nullptr;
    char label[MEAS_LABEL_CAP];
    int n = 0;
    if (read_meas_headers(0, 1, &f, step, label, &n) != 0) {
      close_meas_file(f);
      return error_state;
    }
    if (n > 0) {
      // The ids go to the scratch array that read_sand_particle reads from, so this pass must not
      // run while a step is open.
      if (temp_array_alloc(T_NID, n, 0, 0) < 0) {
        close_meas_file(f);
        VARNIX_ERROR(ERR_MEMORY, "Allocing T_NID for (temp nodeids");
        return error_state;
      }
      if (read_meas_node_ids(f, n, temp_arrays.nid.data()) != 0) {
        close_meas_file(f);
        return error_state;
      }
      for (int i = 0; i < n; ++i)
        if (temp_arrays.nid[static_cast<size_t>(i)] > largest) largest = temp_arrays.nid[static_cast<size_t>(i)];
    }
    close_meas_file(f);
  }
  return largest;
}

int read_sand_trace_step(int step, int nscal, const int* scalars, int nvec, const int* vectors, int* count) {
  close_sand_trace_files();
  *count = 0;
  if (!list_ok(nscal, scalars) || !list_ok(nvec, vectors)) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid numbers of measured scalars (%d) and vectors (%d)", nscal, nvec);
    return error_state;
  }
  char label[MEAS_LABEL_CAP];
  int n = 0;
  if (read_meas_headers(0, 1, &sand_geom_file, step, label, &n) != 0) return step_failed(count);
  // Noted before the ids are read: in ASCII each id stands in front of its particle's coordinates,
  // so reading the ids runs over the coordinates too. In binary the ids form their own block and
  // the file is already at the coordinates.
  const long after_count = std::ftell(sand_geom_file);
  if (n > 0) {
    if (temp_array_alloc(T_NID, n, 0, 0) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocing T_NID for (temp nodeids");
      return step_failed(count);
    }
    if (read_meas_node_ids(sand_geom_file, n, temp_arrays.nid.data()) != 0) return step_failed(count);
  }
  if (Meas_BinC == ASCII_FILE) {
    // Back to the count line: its rest is read, so the file stands at the first particle.
    char rest[HEADER_LINE_CAP];
    if (after_count < 0 || std::fseek(sand_geom_file, after_count, SEEK_SET) != 0) {
      VARNIX_ERROR(ERR_SEEK, "Seeking back to the measured particles");
      return step_failed(count);
    }
    // A step without particles can end right at its count; the end-of-file mark is cleared since
    // that is no error.
    if (std::fgets(rest, sizeof rest, sand_geom_file) == nullptr) std::clearerr(sand_geom_file);
  }
  if ((nscal > 0 && D1CALLOC(sand_scal_files, static_cast<size_t>(nscal), "read_sand_trace_step") < 0) ||
      (nvec > 0 && D1CALLOC(sand_vec_files, static_cast<size_t>(nvec), "read_sand_trace_step") < 0)) {
    VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return step_failed(count);
  }
  sand_num_scal = nscal;
  sand_num_vec = nvec;
  // One stream per list entry: a variable listed twice gets two files that advance separately.
  for (int k = 0; k < nscal; ++k)
    if ((sand_scal_files[static_cast<size_t>(k)] = open_variable_file(scalars[k], step)) == nullptr)
      return step_failed(count);
  for (int k = 0; k < nvec; ++k)
    if ((sand_vec_files[static_cast<size_t>(k)] = open_variable_file(vectors[k], step)) == nullptr)
      return step_failed(count);
  // Set last, so read_sand_particle refuses every j until all files of the step are open.
  sand_count = n;
  *count = n;
  return 0;
}

int read_sand_particle(int j, int* id, float xyz[3], float* scalar_values, float* vector_values) {
  // j selects the id but not the place in the files, which simply stand where the last call left
  // them.
  if (sand_geom_file == nullptr || j < 0 || j >= sand_count || static_cast<size_t>(j) >= temp_arrays.nid.size()) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No particle %d in the measured step being read", j);
    return error_state;
  }
  *id = temp_arrays.nid[static_cast<size_t>(j)];
  int r = 0;
  if (Meas_BinC == ASCII_FILE) {
    int written = 0;
    if (std::fscanf(sand_geom_file, "%d", &written) != 1) r = ERR_READ;
  }
  if (r == 0) r = read_values(sand_geom_file, j, xyz, 3);
  for (int k = 0; k < sand_num_scal && r == 0; ++k)
    r = read_values(sand_scal_files[static_cast<size_t>(k)], j, scalar_values + k, 1);
  // Vector k fills vector_values from 3 * k, so the third one lands in entries 6, 7 and 8.
  for (int k = 0; k < sand_num_vec && r == 0; ++k)
    r = read_values(sand_vec_files[static_cast<size_t>(k)], j, vector_values + 3 * k, 3);
  if (r != 0) {
    VARNIX_ERRORF(ERR_READ, "Reading measured particle %d of the step", j);
    return error_state;
  }
  return 0;
}

void close_sand_trace_files() {
  close_meas_file(sand_geom_file);
  sand_geom_file = nullptr;
  // By reference, so the null reaches the array and a second close finds nothing open. The arrays
  // keep their size; the zeroed counts below stop their use.
  for (std::FILE*& f : sand_scal_files) {
    en_fclose(f);
    f = nullptr;
  }
  for (std::FILE*& f : sand_vec_files) {
    en_fclose(f);
    f = nullptr;
  }
  sand_num_scal = sand_num_vec = 0;
  sand_count = 0;
}

}  // namespace varnix
