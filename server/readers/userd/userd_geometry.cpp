/*
 * Builds the server's picture of a user-defined data set: its files, description lines, part
 * table, node counts and extents. The summary runs the steps in order: it sets the library's time
 * step, reads the label and change states, then the files, the descriptions and the parts, and
 * last the coordinates for the extents. The part step fills Pbuild, and the block readers look
 * sizes up there, so they work only after it. Parts are addressed by a position from 1, while
 * Part_list, Part_types and block_cell_type count from 0.
 */
#include "server/readers/userd/userd_geometry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/native/coordinate_scans.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_parts.h"
#include "server/native/part_coords.h"
#include "server/readers/userd/userd_calls.h"
#include "server/store/boundary_parts.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

namespace varnix {

// Part ids in the order the library reports them; Part_types runs parallel to it, so both are
// replaced or cleared together.
std::vector<int> Part_list;
std::vector<int> Part_types;
int num_unstr_parts = 0;
int num_block_parts = 0;
int model_num_parts = 0;
// Indexed by part position less one; an unstructured part keeps 0 here.
int block_cell_type[USERD_PARTS_CAP] = {};
// Set to 1 once the global nodes have been read into T_GCOORD, and cleared when a summary starts,
// since a new time step may move them.
int global_coords_loaded = 0;
int global_ids_loaded = 0;

namespace {

// The rows the library fills in USERD_get_part_build_info, one per part, each array one
// block behind its row pointers.
template <class T, size_t N>
struct Rows {
  std::vector<std::array<T, N>> data;
  // These point into data, so a copied Rows would still point at the original's block, and data
  // must not be resized after make.
  std::vector<T*> ptr;
  bool make(size_t n) {
    try {
      data.assign(n, std::array<T, N>{});
      ptr.resize(n);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (size_t i = 0; i < n; ++i) ptr[i] = data[i].data();
    return true;
  }
};

bool file_room(size_t n, std::vector<Z_QFILES>& q, std::vector<char>& text, std::vector<char*>& lines) {
  try {
    q.assign(n, Z_QFILES{});
    text.assign(n * USERD_QFILE_MAX_LINES * USERD_QFILE_LINE_LENGTH, '\0');
    lines.resize(n * USERD_QFILE_MAX_LINES);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t k = 0; k < lines.size(); ++k) lines[k] = text.data() + k * USERD_QFILE_LINE_LENGTH;
  for (size_t i = 0; i < n; ++i) q[i].f_desc = lines.data() + i * USERD_QFILE_MAX_LINES;
  return true;
}

// The data set files as the library describes them; its names, dates and lines are
// clipped to the room the table has, and its line count to the 10 lines it was given.
int load_dataset_files() {
  const int n = ud_get_number_of_files_in_dataset();
  if (n < 0) {
    std::printf("PROBLEM: Trouble getting number of files in dataset\n");
    return ERR_READ;
  }
  // The old table goes before the zero check, so a data set that reports no files ends with an
  // empty table; a negative count returns earlier and leaves the table as it was.
  free_q_files();
  if (n == 0) {
    std::printf("POSSIBLE PROBLEM: Number of files in dataset = %d\n", n);
    return 0;
  }
  std::vector<Z_QFILES> qfiles;
  std::vector<char> text;
  std::vector<char*> lines;
  if (!file_room(static_cast<size_t>(n), qfiles, text, lines)) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating (Z_QFILES*) qfiles");
    return ERR_MEMORY;
  }
  if (ud_get_dataset_query_file_info(qfiles.data()) == -1) return ERR_READ;
  if (D1CALLOC(Q_files.entries, static_cast<size_t>(n), "Allocating (QFILES*) Q_files") < 0) return ERR_MEMORY;
  for (int i = 0; i < n; ++i) {
    const Z_QFILES& z = qfiles[static_cast<size_t>(i)];
    QFILES& q = Q_files.entries[static_cast<size_t>(i)];
    std::snprintf(q.name, sizeof q.name, "%.*s", QF_NAME_CAP - 1, z.name);
    q.size = z.sizeb;
    std::snprintf(q.date, sizeof q.date, "%.*s", QF_DATE_CAP - 1, z.timemod);
    // Clamping covers a negative count as well as one beyond the lines the library had room for,
    // so the loop below stays inside the pointers it was given.
    const int count = std::clamp(z.num_d_lines, 0, USERD_QFILE_MAX_LINES);
    if (count > 0 && D2CALLOC(q.f_desc, static_cast<size_t>(count), QF_LINE_CAP, "Allocating Q_files[].f_desc") < 0) {
      free_q_files();
      return ERR_MEMORY;
    }
    q.line_count = count;
    for (int l = 0; l < count; ++l)
      std::snprintf(q.f_desc[static_cast<size_t>(l)].data(), QF_LINE_CAP, "%.*s", QF_LINE_CAP - 1, z.f_desc[l]);
  }
  // The count is published last, after all entries have been filled.
  Q_files.count = n;
  return 0;
}

int load_description_lines() {
  // One character more than the library's line length, so a line that fills its whole width can
  // still be terminated below.
  char line[2][USERD_LINE_LENGTH + 1] = {};
  if (ud_get_description_lines(0, 0, line[0], line[1]) == -1) {
    std::printf("PROBLEM: Trouble getting geometry description lines\n");
    return ERR_READ;
  }
  if (D2CALLOC(Gen_desc, 2, GEN_DESC_CAP, "Gen_desc") < 0) return ERR_MEMORY;
  for (int i = 0; i < 2; ++i) {
    line[i][USERD_LINE_LENGTH] = '\0';
    trim_char(line[i], Gen_desc[static_cast<size_t>(i)].data(), ' ', GEN_DESC_CAP);
    desc_string(Gen_desc[static_cast<size_t>(i)].data(), 0, i, 1);
  }
  return 0;
}

// A size of 0 or 1 counts as a collapsed axis, and the number of collapsed axes picks the cell: 10
// x 5 x 4 gives HEXA8, 10 x 5 x 1 QUAD4, 10 x 1 x 1 BAR2 and 1 x 1 x 1 POINT.
int cell_type_of(const int ijk[3]) {
  int ones = 0;
  for (int a = 0; a < 3; ++a) ones += ijk[a] <= 1 ? 1 : 0;
  return ones == 0 ? HEXA8 : ones == 1 ? QUAD4 : ones == 2 ? BAR2 : POINT;
}

// Only the first two options decide the class: both set give 2, the first alone 0, the second
// alone 1, neither 3. Options 2 to 4 are handled by the caller as boundary lists.
int iblank_class_of(const int* ops) {
  if (ops[0] != 0 && ops[1] != 0) return 2;
  if (ops[0] != 0) return 0;
  if (ops[1] != 0) return 1;
  return 3;
}

// Counts a library may give for part p (0-based): its id, element counts and block sizes.
bool part_counts_sound(int p, int id, int type, const int* elems, const int* ijk) {
  // The id later indexes Extpn_to_filepn and sets its size, so it is bounded at both ends.
  if (id < 1 || id > MAX_FILE_LABEL) {
    std::printf("PROBLEM: part %d has id %d; ids run from 1 to %d\n", p + 1, id, MAX_FILE_LABEL);
    return false;
  }
  if (type == 0) {
    // The product is taken in 64 bits, so the test itself cannot overflow: 300,000,000 elements of
    // 8 nodes need 2,400,000,000 connectivity entries, more than an int holds, and are refused.
    for (int t = 0; t < USERD_ELEMENT_TYPES; ++t)
      if (elems[t] < 0 || static_cast<long long>(elems[t]) * nodes_per_element[t] > INT32_MAX) {
        std::printf("PROBLEM: part %d has %d elements of type %d\n", p + 1, elems[t], t);
        return false;
      }
    return true;
  }
  // Sizes are raised to 1 for the product, so a 0 passes as a flat axis. That would also hide a
  // negative size, hence the separate sign tests.
  if (block_node_product(std::max(ijk[0], 1), std::max(ijk[1], 1), std::max(ijk[2], 1)) < 0 || ijk[0] < 0 ||
      ijk[1] < 0 || ijk[2] < 0) {
    std::printf("PROBLEM: block part %d has sizes %d x %d x %d\n", p + 1, ijk[0], ijk[1], ijk[2]);
    return false;
  }
  return true;
}

}  // namespace

// Works in two stages: the library's answer is gathered in locals and checked, then it replaces
// the kept lists and fills Pbuild. Returns 0 or an error code.
int load_userd_part_build_info(int flag) {
  const int n = ud_get_number_of_model_parts();
  // The cap also keeps the part index inside the fixed block_cell_type array.
  if (n < 0 || n > USERD_PARTS_CAP) {
    std::printf("PROBLEM: Trouble getting number of model parts\n");
    return ERR_READ;
  }
  Rows<char, USERD_LINE_LENGTH> desc;
  Rows<int, USERD_ELEMENT_TYPES> elems;
  Rows<int, 3> ijk;
  Rows<int, USERD_IBLANK_OPTIONS> ibops;
  std::vector<int> ids, types;
  // The lists are taken afresh on every read, so a re-read that reports more parts or
  // higher ids than the first never writes past them; they replace the kept ones only
  // once the library's answer has been checked.
  try {
    ids.assign(static_cast<size_t>(n), 0);
    types.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR(ERR_MEMORY, "ERROR allocating Part_list\n      in load_userd_part_build_info");
    return ERR_MEMORY;
  }
  if (!desc.make(static_cast<size_t>(n)) || !elems.make(static_cast<size_t>(n)) || !ijk.make(static_cast<size_t>(n)) ||
      !ibops.make(static_cast<size_t>(n))) {
    VARNIX_ERROR(ERR_MEMORY, "ERROR allocating part_desc in load_userd_part_build_info");
    return ERR_MEMORY;
  }
  if (n > 0 && ud_get_part_build_info(ids.data(), types.data(), desc.ptr.data(), elems.ptr.data(), ijk.ptr.data(),
                                      ibops.ptr.data()) == -1) {
    std::printf("PROBLEM: Trouble getting part build info\n");
    return ERR_READ;
  }
  // The highest id seen, which sizes the table from id to position.
  int top = 0;
  for (int p = 0; p < n; ++p) {
    const size_t q = static_cast<size_t>(p);
    if (!part_counts_sound(p, ids[q], types[q], elems.data[q].data(), ijk.data[q].data())) return ERR_READ;
    top = std::max(top, ids[q]);
  }
  // Flag 0 (a re-read) keeps the part list's arrays of the first read; they are made
  // afresh here in both cases, so the same code serves both.
  (void)flag;
  // One entry more than there are parts, because positions start at 1 and entry 0 is not filled.
  if (D1CALLOC(Pbuild, static_cast<size_t>(n) + 1, "ERROR allocating Pbuild in load_userd_part_build_info") < 0)
    return ERR_MEMORY;
  if (D1CALLOC(Extpn_to_filepn, static_cast<size_t>(top) + 1,
               "ERR allocating Extpn_to_filepn,load_userd_part_build_info") < 0)
    return ERR_MEMORY;
  Part_list = std::move(ids);
  Part_types = std::move(types);
  model_num_parts = n;
  // Must be set before the loop, since userd_block_node_count refuses positions beyond it.
  file_part_count = n;
  max_file_lab_num = top;
  num_unstr_parts = num_block_parts = 0;
  block_node_total = 0;
  std::fill(std::begin(block_cell_type), std::end(block_cell_type), 0);
  for (int p = 0; p < n; ++p) {
    const size_t q = static_cast<size_t>(p);
    PBUILD& b = Pbuild[q + 1];
    const int id = Part_list[q];
    // Ids 7 and 3 give entry 7 the position 1 and entry 3 the position 2. If two parts share an
    // id, the later one holds the entry.
    Extpn_to_filepn[static_cast<size_t>(id)] = p + 1;
    b.file_lab_num = id;
    // A description ends at 49 characters, or at a newline before.
    std::memcpy(b.description, desc.data[q].data(), 49);
    b.description[49] = '\0';
    if (char* nl = std::strchr(b.description, '\n')) *nl = '\0';
    const int type = Part_types[q];
    if (type == 0) {
      ++num_unstr_parts;
      b.kind = 0;
      // elem_counts has two meanings: counts per element type for kind 0, and the three block
      // sizes in its first entries for the other kinds.
      std::copy(elems.data[q].begin(), elems.data[q].end(), b.elem_counts);
      continue;
    }
    ++num_block_parts;
    const int* dims = ijk.data[q].data();
    block_cell_type[p] = cell_type_of(dims);
    // Type 1 is a plain block and gets class 3, the same as no blanking option; any type other
    // than 0 and 1 is taken as an iblanked block.
    if (type == 1) {
      b.kind = 1;
      b.iblank_class = 3;
    } else {
      b.kind = 2;
      const int* ops = ibops.data[q].data();
      b.iblank_class = iblank_class_of(ops);
      for (int code = 2; code <= 4; ++code)
        if (ops[code] != 0)
          if (int r = check_bnd_list(code, userd_boundary_name(code)); r != 0) return r;
    }
    // The sizes must be stored before the next line, which counts the nodes from Pbuild.
    std::copy(dims, dims + 3, b.elem_counts);
    block_node_total += userd_block_node_count(p + 1);
  }
  num_global_nodes = 0;
  // A model of blocks alone keeps 0 global nodes, and userd_model_extents then skips the global
  // read.
  if (num_unstr_parts > 0) {
    const int g = ud_get_number_of_global_nodes();
    // The limit is 715,827,881, so that three coordinates for g + 1 nodes, 2,147,483,646 at most,
    // still fit an int.
    if (g < 0 || g > INT32_MAX / 3 - 1) {
      std::printf("PROBLEM: Trouble getting number of global nodes\n");
      return ERR_READ;
    }
    num_global_nodes = g;
  }
  return 0;
}

// Gives 0 for a position out of range or an unstructured part, which the block readers use as
// their check. Collapsed axes count as 1, so 10 x 5 x 0 has 50 nodes.
int userd_block_node_count(int pos) {
  if (pos < 1 || pos > file_part_count || static_cast<size_t>(pos) >= Pbuild.size() ||
      Pbuild[static_cast<size_t>(pos)].kind == 0)
    return 0;
  const PBUILD& b = Pbuild[static_cast<size_t>(pos)];
  const long n =
      block_node_product(std::max(b.elem_counts[0], 1), std::max(b.elem_counts[1], 1), std::max(b.elem_counts[2], 1));
  return n < 0 ? 0 : static_cast<int>(n);
}

// Leaves one coordinate component in T_SCAL from index 1 on. The next call reuses the same array,
// so the values must be used before another component is asked for.
int get_userd_block_data(int pos, int component) {
  const int n = userd_block_node_count(pos);
  if (n <= 0) return ERR_READ;
  if (temp_array_alloc(T_SCAL, n + 1, 0, 1) < 0) {
    std::printf("E> Error allocating T_SCAL in get_userd_block_data\n");
    return ERR_MEMORY;
  }
  return get_userd_block_data_into(pos, component, temp_arrays.scal.data() + 1);
}

// The caller must provide room for userd_block_node_count(pos) floats.
int get_userd_block_data_into(int pos, int component, float* values) {
  if (userd_block_node_count(pos) <= 0) return ERR_READ;
  const PBUILD& b = Pbuild[static_cast<size_t>(pos)];
  // Traced for the first component only, so a block read in three passes prints one line.
  if (component == 0)
    std::printf(b.kind == 2 ? "<Reading iblanked block, %d x %d x %d>\n" : "<Reading block, %d x %d x %d>\n",
                b.elem_counts[0], b.elem_counts[1], b.elem_counts[2]);
  if (ud_get_block_coords_by_component(pos, component, values) == -1) {
    std::printf("PROBLEM: Trouble getting block coords by component\n");
    std::printf("         block %d,  component %d\n", pos, component);
    return ERR_READ;
  }
  return 0;
}

// Fills T_NEWID from index 0, unlike the coordinates in T_SCAL. A block without iblanking returns
// 0 and leaves the array alone, so success does not by itself mean that flags were read.
int get_userd_block_data_iblanking(int pos) {
  const int n = userd_block_node_count(pos);
  if (n <= 0 || Pbuild[static_cast<size_t>(pos)].kind != 2) return 0;
  if (temp_array_alloc(T_NEWID, n + 1, 0, 1) < 0) {
    std::printf("E>Error allocating T_NEWID, get_userd_block_data_iblanking\n");
    return ERR_MEMORY;
  }
  if (ud_get_block_iblanking(pos, temp_arrays.newid.data()) == -1) {
    std::printf("PROBLEM: Trouble getting block iblanking, block %d\n", pos);
    return ERR_READ;
  }
  return 0;
}

int userd_model_extents() {
  bool seen = false;
  const int n = num_global_nodes;
  if (n > 0) {
    if (temp_array_alloc(T_GCOORD, n + 1, 0, 0) < 0) return ERR_MEMORY;
    const float* xyz = reinterpret_cast<const float*>(temp_arrays.gcoord.data());
    if (ud_get_global_coords(reinterpret_cast<float*>(temp_arrays.gcoord.data())) == -1) {
      std::fill(std::begin(model_extents), std::end(model_extents), 0.0f);
      std::printf("PROBLEM: Trouble getting global unstructured coords\n");
      return ERR_READ;
    }
    global_coords_loaded = 1;
    // Each axis holds its minimum at 2c and its maximum at 2c + 1. Both start from the first node,
    // so a stale or zero extent cannot widen the result.
    for (int c = 0; c < 3; ++c) model_extents[2 * c] = model_extents[2 * c + 1] = xyz[c];
    records_min_max(temp_arrays.gcoord.data(), n, nullptr, nullptr, nullptr, false, model_extents);
    // Starts at the first node's z and steps over three floats to reach the next.
    note_model_zs(xyz + 2, n, 3);
    seen = true;
  }
  if (block_node_total == 0) return 0;
  for (int p = 1; p <= file_part_count; ++p) {
    if (Pbuild[static_cast<size_t>(p)].kind == 0) continue;
    const int count = userd_block_node_count(p);
    for (int c = 0; c < 3; ++c) {
      if (int r = get_userd_block_data(p, c); r != 0) {
        std::fill(std::begin(model_extents), std::end(model_extents), 0.0f);
        return r;
      }
      const float* v = temp_arrays.scal.data() + 1;
      // Without global nodes the first block supplies the starting values. seen stays false until
      // all three components are done, so each axis gets its own start.
      if (!seen) model_extents[2 * c] = model_extents[2 * c + 1] = v[0];
      widen_extents_axis(model_extents, c, v, count);
      if (c == 2) note_model_zs(v, count, 1);
    }
    seen = true;
  }
  return 0;
}

// Returns 0 or the first failing step's error code; later steps are then not run.
int userd_geometry_summary(const char*, int flag) {
  set_model_is_2d(1);
  // The z state is reset here, before userd_model_extents passes z values to note_model_zs.
  first_z = FIRST_Z_UNSET;
  block_node_total = 0;
  restart_part_numbers();
  int step = 0;
  float fraction = 0.0f;
  if (get_current_tstep(0, 0, &step, &fraction) == undef_step) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Time step must be defined for this data format");
    return ERR_INVALID_ARGUMENT;
  }
  // The library is moved to the current step first, so that the questions below are asked for that
  // step.
  ud_set_time_step(step);
  const int change = ud_get_changing_geometry_status();
  // Only 2 and 1 mean a change; any other answer, the -1 of a failed call included, counts as
  // none.
  set_geometry_change(change == 2 ? CONN_CHANGE : change == 1 ? COORD_CHANGE : NO_CHANGE);
  set_node_id_mode(ud_get_node_label_status() != 0 ? IDS_GIVEN : IDS_OFF, 0);
  set_element_id_mode(ud_get_element_label_status() != 0 ? IDS_GIVEN : IDS_OFF, 0);
  global_coords_loaded = global_ids_loaded = 0;
  if (int r = load_dataset_files(); r != 0) return r;
  if (int r = load_description_lines(); r != 0) return r;
  if (int r = load_userd_part_build_info(flag); r != 0) return r;
  if (int r = userd_model_extents(); r != 0) {
    std::printf("PROBLEM: Trouble getting model extents\n");
    return r;
  }
  geom_element_type_summary();
  return 0;
}

// Clears only the lists, counts and flags defined here; Pbuild, Extpn_to_filepn and the node
// totals are left as they are.
void userd_geometry_reset() {
  Part_list.clear();
  Part_types.clear();
  num_unstr_parts = num_block_parts = model_num_parts = 0;
  std::fill(std::begin(block_cell_type), std::end(block_cell_type), 0);
  global_coords_loaded = global_ids_loaded = 0;
}

// The result is a pattern with a %d place, not a finished name. Code 2, like any value other than
// 3 and 4, gets the general one.
const char* userd_boundary_name(int value) {
  if (value == 3) return "IntBnd (%d)";
  if (value == 4) return "Symmetry (%d)";
  return "Bnd (%d)";
}

}  // namespace varnix
