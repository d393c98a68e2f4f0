#include "server/readers/ansys/ansys_archive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "server/core/archive_frame.h"
#include "server/core/error.h"
#include "server/native/file_parts.h"
#include "server/readers/ansys/ansys_geometry.h"
#include "server/readers/ansys/ansys_records.h"
#include "server/readers/ansys/ansys_sets.h"
#include "server/readers/ansys/ansys_values.h"
#include "server/store/data_set.h"

/*
 * The section, in the machine's own byte order: the version 8.0; whether a model is there;
 * then the state block of 185 words (buffer capacities, header positions, counts, flags, the
 * slots' sets, the vector and scalar DOF lists, the current DOFs, the geometry header), the
 * data-set index, the node number table, the nodal equivalence table, the three element
 * type tables, the element types and node rows, the node angles (only with rotated nodes),
 * the results file's path, the two solution-header slots, the current DOF labels, the three
 * selection tables, the release and Dset_map. A restore reads it whole into a staging copy,
 * checks every count against the bytes the archive still holds before it sizes anything,
 * reopens the results file, and only then replaces the reader's state: a damaged archive or a
 * moved results file leaves what was loaded as it was.
 */

namespace varnix {

namespace {

constexpr const char* kTag = "ansysread_bkup:";

int io_failed() { return arc_io_failed(kTag); }

// The counts of the state block that size the tables after it.
struct Counts {
  int32_t sets = 0, max_node = 0, result_nodes = 0, types = 0, max_nodes = 0, elements = 0, rotated = 0;
};

void pack_state(int32_t w[ANSYS_STATE_WORDS]) {
  std::fill(w, w + ANSYS_STATE_WORDS, 0);
  w[0] = Ivect_capacity;
  w[1] = Dpvect_capacity;
  w[2] = results_header_words[0];
  w[3] = results_header_words[2];
  w[4] = results_header_words[1];
  w[5] = results_header_words[4];
  w[6] = results_header_words[5];
  w[7] = results_header_words[3];
  w[8] = num_elements;
  w[9] = num_result_nodes;
  w[10] = node_rotation_flag;
  w[11] = max_node_number;
  w[12] = num_element_types;
  w[13] = max_nodes_per_element;
  w[14] = num_index_elements;
  w[15] = num_sets;
  w[16] = native_flag;
  w[17] = word_size;
  w[18] = words_per_double;
  w[19] = old_label_flag;
  w[20] = geometry_header_loaded;
  w[21] = ds_index_loaded;
  w[22] = current_slot;
  w[23] = slot_sets[0];
  w[24] = slot_sets[1];
  std::copy(vector_dofs, vector_dofs + ANSYS_VECTOR_DOFS, w + 25);
  std::copy(scalar_dofs, scalar_dofs + ANSYS_MAX_DOFS, w + 37);
  std::copy(current_dofs, current_dofs + ANSYS_MAX_DOFS, w + 101);
  std::copy(geometry_header, geometry_header + ANSYS_GEOMETRY_HEADER_WORDS, w + 165);
}

// Bytes of the tables after the state block, in 64 bits.
long long table_bytes(const Counts& c, int nodes) {
  long long b = 4LL * (c.sets + 1) + 4LL * (c.max_node + 1) + 4LL * (c.result_nodes + 1) + 12LL * c.types +
                4LL * c.elements + 4LL * c.elements * c.max_nodes;
  if (c.rotated) b += 24LL * nodes;
  b += ANSYS_PATH_FIELD + 8LL * ANSYS_HEADER_WORDS + ANSYS_MAX_DOFS * ANSYS_LABEL_CAP;
  b += 4LL * (ANSYS_DOF_FLAGS + ANSYS_VECTOR_KINDS + 2 + ANSYS_COMPONENTS * ANSYS_ITEMS + 1);
  b += 4LL * c.sets * ANSYS_DSET_COLS;
  return b;
}

int save(std::FILE* file) {
  if (arc_write_float(file, ANSYS_SECTION_VERSION) < 0) return io_failed();
  if (!geometry_ok) return arc_write_int(file, 0) < 0 ? io_failed() : 1;
  int32_t w[ANSYS_STATE_WORDS];
  pack_state(w);
  const size_t sets = static_cast<size_t>(std::max(num_sets, 0));
  const size_t elements = static_cast<size_t>(std::max(num_index_elements, 0));
  const size_t types = static_cast<size_t>(std::max(num_element_types, 0));
  const size_t row = static_cast<size_t>(std::max(max_nodes_per_element, 0));
  if (arc_write_int(file, 1) < 0 || arc_write_ints(file, w, ANSYS_STATE_WORDS) < 0 ||
      arc_write_vec(file, Ds_indx, sets + 1) < 0 ||
      arc_write_vec(file, Idtonod, static_cast<size_t>(std::max(max_node_number, 0)) + 1) < 0 ||
      arc_write_vec(file, nodal_equiv_table, static_cast<size_t>(std::max(num_result_nodes, 0)) + 1) < 0 ||
      arc_write_vec(file, Nodes_per_type, types) < 0 || arc_write_vec(file, Nodes_per_stress, types) < 0 ||
      arc_write_vec(file, element_routine_numbers, types) < 0 || arc_write_vec(file, Etype, elements) < 0)
    return io_failed();
  // The element rows: the table's own rows are as wide as the widest type.
  for (size_t e = 0; e < elements && row > 0; ++e) {
    const bool held = static_cast<int>(e) < element_node_table.rows && element_node_table.cols == static_cast<int>(row);
    if (arc_write_array(file, held ? element_node_table[static_cast<int>(e)] : nullptr, held ? row : 0, row) < 0)
      return io_failed();
  }
  if (node_rotation_flag) {
    const size_t cells = 3 * static_cast<size_t>(std::max(num_global_nodes, 0));
    const size_t have = node_angles.size() > 3 ? node_angles.size() - 3 : 0;
    if (arc_write_array(file, node_angles.size() > 3 ? node_angles.data() + 3 : nullptr, std::min(have, cells), cells) <
        0)
      return io_failed();
  }
  char labels[ANSYS_MAX_DOFS * ANSYS_LABEL_CAP];
  std::memcpy(labels, current_dof_labels, sizeof labels);
  int32_t flags[ANSYS_COMPONENTS * ANSYS_ITEMS];
  std::memcpy(flags, var_elem_flags, sizeof flags);
  if (arc_write_name(file, ansys_path, ANSYS_PATH_FIELD) < 0 ||
      arc_write_ints(file, &solution_slots[0][0], 2 * ANSYS_HEADER_WORDS) < 0 ||
      arc_write(file, labels, sizeof labels) < 0 || arc_write_ints(file, var_dof_flags, ANSYS_DOF_FLAGS) < 0 ||
      arc_write_ints(file, var_vector_flags, ANSYS_VECTOR_KINDS) < 0 || arc_write_int(file, ANSYS_COMPONENTS) < 0 ||
      arc_write_int(file, ANSYS_ITEMS) < 0 || arc_write_ints(file, flags, ANSYS_COMPONENTS * ANSYS_ITEMS) < 0 ||
      arc_write_float(file, ansys_version) < 0)
    return io_failed();
  for (size_t s = 0; s < sets; ++s) {
    const bool held = static_cast<int>(s) < Dset_map.rows && Dset_map.cols == ANSYS_DSET_COLS;
    if (arc_write_array(file, held ? Dset_map[static_cast<int>(s)] : nullptr, held ? ANSYS_DSET_COLS : 0,
                        ANSYS_DSET_COLS) < 0)
      return io_failed();
  }
  return 1;
}

// What a restore reads, before it replaces anything.
struct Staged {
  int32_t w[ANSYS_STATE_WORDS] = {};
  Counts c;
  Array1<int32_t> ds, idtonod, equiv, per_type, per_stress, routines, etype;
  FastArray2<int32_t> rows;
  Array1<double> angles;
  char path[ANSYS_PATH_FIELD + 1] = {};
  int32_t slots[2][ANSYS_HEADER_WORDS] = {};
  char labels[ANSYS_MAX_DOFS][ANSYS_LABEL_CAP] = {};
  int32_t dof_flags[ANSYS_DOF_FLAGS] = {}, vector_flags[ANSYS_VECTOR_KINDS] = {};
  int32_t elem_flags[ANSYS_COMPONENTS][ANSYS_ITEMS] = {};
  float version = 0.0f;
  FastArray2<int32_t> dset;
};

// An array of n ints read from the archive (one entry at least, so that a table the reader
// indexes is always there).
int read_table(std::FILE* file, Array1<int32_t>& a, size_t n, const char* name) {
  if (D1CALLOC(a, std::max<size_t>(n, 1), name) < 0) return -1;
  return n == 0 || arc_read_ints(file, a.data(), n) >= 0 ? 1 : io_failed();
}

int restore(std::FILE* file) {
  float version = 0.0f;
  int32_t present = 0;
  if (arc_read_float(file, &version) < 0 || arc_read_int(file, &present) < 0) return io_failed();
  if (present == 0) return 1;
  Staged st;
  if (arc_read_ints(file, st.w, ANSYS_STATE_WORDS) < 0) return io_failed();
  Counts& c = st.c;
  c = {st.w[15], st.w[11], st.w[9], st.w[12], st.w[13], st.w[14], st.w[10]};
  const int nodes = c.rotated ? num_global_nodes : 0;
  const long left = arc_bytes_left(file);
  if (c.sets < 0 || c.max_node < 0 || c.result_nodes < 0 || c.types < 0 || c.elements < 0 || c.max_nodes < 0 ||
      c.max_nodes > ANSYS_MAX_TYPE_NODES || nodes < 0 || left < 0 || table_bytes(c, nodes) > left)
    return arc_bad_count(kTag, "table", table_bytes(c, nodes));
  if (read_table(file, st.ds, static_cast<size_t>(c.sets) + 1, "Ds_indx") < 0 ||
      read_table(file, st.idtonod, static_cast<size_t>(c.max_node) + 1, "Idtonod") < 0 ||
      read_table(file, st.equiv, static_cast<size_t>(c.result_nodes) + 1, "Nodal equiv. table") < 0 ||
      read_table(file, st.per_type, static_cast<size_t>(c.types), "Nodes_per_type") < 0 ||
      read_table(file, st.per_stress, static_cast<size_t>(c.types), "Nodes_per_stress") < 0 ||
      read_table(file, st.routines, static_cast<size_t>(c.types), "element routine #") < 0 ||
      read_table(file, st.etype, static_cast<size_t>(c.elements), "Etype") < 0)
    return -1;
  if (D2FASTCALLOC(st.rows, std::max(c.elements, 1), std::max(c.max_nodes, 1), " Nodes ") < 0) return -1;
  if (c.elements > 0 && c.max_nodes > 0 &&
      arc_read_ints(file, st.rows.block.data(), static_cast<size_t>(c.elements) * static_cast<size_t>(c.max_nodes)) < 0)
    return io_failed();
  if (c.rotated) {
    if (D1CALLOC(st.angles, 3 * (static_cast<size_t>(nodes) + 1), "Euler angles") < 0) return -1;
    if (nodes > 0 && arc_read(file, st.angles.data() + 3, 24 * static_cast<size_t>(nodes)) < 0) return io_failed();
  }
  int32_t dims[2] = {};
  if (arc_read_name(file, st.path, ANSYS_PATH_FIELD) < 0 ||
      arc_read_ints(file, &st.slots[0][0], 2 * ANSYS_HEADER_WORDS) < 0 ||
      arc_read(file, st.labels, sizeof st.labels) < 0 || arc_read_ints(file, st.dof_flags, ANSYS_DOF_FLAGS) < 0 ||
      arc_read_ints(file, st.vector_flags, ANSYS_VECTOR_KINDS) < 0 || arc_read_ints(file, dims, 2) < 0)
    return io_failed();
  if (dims[0] != ANSYS_COMPONENTS || dims[1] != ANSYS_ITEMS) return arc_bad_count(kTag, "element flag", dims[0]);
  if (arc_read_ints(file, &st.elem_flags[0][0], ANSYS_COMPONENTS * ANSYS_ITEMS) < 0 ||
      arc_read_float(file, &st.version) < 0)
    return io_failed();
  if (D2FASTCALLOC(st.dset, std::max(c.sets, 1), ANSYS_DSET_COLS, "Dset_map") < 0) return -1;
  if (c.sets > 0 && arc_read_ints(file, st.dset.block.data(), static_cast<size_t>(c.sets) * ANSYS_DSET_COLS) < 0)
    return io_failed();
  for (auto& l : st.labels) l[ANSYS_LABEL_CAP - 1] = '\0';
  // The results file, reopened: its size bounds the record buffers the state block asks for.
  std::FILE* results = std::fopen(st.path, "rb");
  if (results == nullptr) {
    std::fputs("Results File could not be opened!\n", stdout);
    return -1;
  }
  std::fseek(results, 0, SEEK_END);
  const long long bytes = std::max<long long>(std::ftell(results), 0);
  std::rewind(results);
  const int32_t icap = st.w[0], dcap = st.w[1];
  Array1<int32_t> ivect;
  Array1<double> dpvect;
  if (icap < 0 || dcap < 0 || 4LL * icap > bytes || 8LL * dcap > bytes) {
    std::fclose(results);
    return arc_bad_count(kTag, "record buffer", std::max(icap, dcap));
  }
  if ((icap > 0 && D1CALLOC(ivect, static_cast<size_t>(icap), "binrd - Ivect") < 0) ||
      (dcap > 0 && D1CALLOC(dpvect, static_cast<size_t>(dcap), "binrd - Dpvect") < 0)) {
    std::fclose(results);
    return -1;
  }

  // Everything is read: the reader takes the restored state.
  ansys_attach(results);
  std::snprintf(ansys_path, sizeof ansys_path, "%s", st.path);
  Ivect.swap(ivect);
  Ivect_capacity = icap;
  Dpvect.swap(dpvect);
  Dpvect_capacity = dcap;
  geometry_ok = 1;
  const int32_t* w = st.w;
  results_header_words[0] = w[2];
  results_header_words[2] = w[3];
  results_header_words[1] = w[4];
  results_header_words[4] = w[5];
  results_header_words[5] = w[6];
  results_header_words[3] = w[7];
  num_elements = w[8];
  num_result_nodes = c.result_nodes;
  node_rotation_flag = c.rotated ? 1 : 0;
  max_node_number = c.max_node;
  num_element_types = c.types;
  max_nodes_per_element = c.max_nodes;
  num_index_elements = c.elements;
  num_sets = c.sets;
  native_flag = w[16];
  word_size = w[17];
  words_per_double = w[18];
  old_label_flag = w[19];
  geometry_header_loaded = w[20];
  ds_index_loaded = w[21];
  current_slot = w[22] == 1 ? 1 : 0;
  slot_sets[0] = w[23] >= 0 && w[23] < num_sets ? w[23] : -1;
  slot_sets[1] = w[24] >= 0 && w[24] < num_sets ? w[24] : -1;
  for (int k = 0; k < ANSYS_VECTOR_DOFS; ++k) vector_dofs[k] = std::clamp(w[25 + k], 0, ANSYS_MAX_DOFS);
  for (int k = 0; k < ANSYS_MAX_DOFS; ++k) scalar_dofs[k] = std::clamp(w[37 + k], 0, ANSYS_MAX_DOFS);
  for (int k = 0; k < ANSYS_MAX_DOFS; ++k) current_dofs[k] = std::clamp(w[101 + k], 0, ANSYS_MAX_DOFS);
  std::copy(w + 165, w + 165 + ANSYS_GEOMETRY_HEADER_WORDS, geometry_header);
  Ds_indx.swap(st.ds);
  Idtonod.swap(st.idtonod);
  nodal_equiv_table.swap(st.equiv);
  Nodes_per_type.swap(st.per_type);
  Nodes_per_stress.swap(st.per_stress);
  element_routine_numbers.swap(st.routines);
  Etype.swap(st.etype);
  std::swap(element_node_table, st.rows);
  node_angles.swap(st.angles);
  // The element type records are not read again: the element type index holds one entry
  // per reference number, type i standing for reference number i + 1.
  Array1<int32_t>().swap(element_type_refs);
  if (D1CALLOC(element_type_refs, static_cast<size_t>(std::max(num_element_types, 1)), "element reference #") >= 0)
    for (int t = 0; t < num_element_types; ++t) element_type_refs[static_cast<size_t>(t)] = t + 1;
  std::memcpy(solution_slots, st.slots, sizeof st.slots);
  std::memcpy(current_dof_labels, st.labels, sizeof st.labels);
  std::copy(st.dof_flags, st.dof_flags + ANSYS_DOF_FLAGS, var_dof_flags);
  std::copy(st.vector_flags, st.vector_flags + ANSYS_VECTOR_KINDS, var_vector_flags);
  std::memcpy(var_elem_flags, st.elem_flags, sizeof st.elem_flags);
  ansys_version = st.version;
  std::swap(Dset_map, st.dset);
  ansys_values_forget();
  ansys_refresh_type_index();
  return 1;
}

}  // namespace

int ansysread_data(std::FILE* file, int mode) {
  if (data_type != DATA_TYPE_ANSYS) return 1;
  return arc_run_section(file, mode, save, restore);
}

}  // namespace varnix
