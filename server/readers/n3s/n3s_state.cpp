/*
 * Keeps the state of one N3S model as globals that the results reader works from: header counts,
 * byte positions, result slots, mesh arrays and temp file names. The helpers allocate the element
 * and node rows, convert elements to and from a padded image, and turn a slot number into a byte
 * offset within a step. Two temp files hold swapped-out data, the model in file 0 and the P1 map
 * in file 1, and the map is loaded on first need. n3s_reset returns everything to the empty state,
 * deleting those files too.
 */
#include "server/readers/n3s/n3s_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "server/core/error.h"
#include "server/core/platform_temp.h"
#include "server/store/element_types.h"

namespace varnix {

char n3s_temp_file_names[2][256] = {};

int n3s_version3 = 0;
int n3s_eol_len = 1;
int n3s_ntyp = 0;
int n3s_nelem = 0;
int n3s_np1 = 0;
int n3s_nnode = 0;
int n3s_nscal = 0;
int n3s_nvect = 0;
int n3s_elem_type = TRIA3;
int n3s_has_p1_vars = 0;
// -1 marks a count as not known; n3s_forget_mesh_counts puts all three back to it together.
int n3s_prism_count = -1;
int n3s_used_node_count = -1;
int n3s_used_count_prisms = -1;
int n3s_p1_loaded = 0;
int n3s_model_loaded = 0;
int n3s_model_saved = 0;
int n3s_add_constants = 1;
int n3s_nres_desc = 0;
// A record of step s begins at s * n3s_step_size + n3s_first_rec_pos + n3s_record_offset(slot),
// all in bytes from the start of the results file.
int64_t n3s_step_size = 0;
int64_t n3s_first_rec_pos = 0;
int64_t n3s_const_rec_pos = 0;
int n3s_ncolors = 0;
int n3s_nbcvars = 0;
char n3s_geom_path[N3S_PATH_CAP + 1] = {};
char n3s_resu_path[N3S_PATH_CAP + 1] = {};
std::FILE* n3s_resu_file = nullptr;
int painfull_n3s = 0;

int n3s_var_present[N3S_SLOTS] = {};
char n3s_var_names[N3S_SLOTS][N3S_NAME_CAP] = {};
int n3s_var_kind[N3S_SLOTS] = {};
int n3s_var_group[N3S_SLOTS] = {};
int n3s_var_loc[N3S_SLOTS] = {};
int64_t n3s_rec_size[N3S_SLOTS] = {};
// Slot numbers in file order, ended by the first 0.
int n3s_var_list[N3S_SLOTS] = {};
char n3s_const_names[5][N3S_CONST_CAP] = {};
Array2<char> Res_desc;

N3sNodeRows Nodes;
Array1<int32_t> Nodcol;
FastArray2<int32_t> Bc;
N3sElementRows Elements;
Array1<int32_t> Elemcol;
// Row i gives the vertices of node i: {a, 0} takes the value of a, {a, b} the mean of both.
FastArray2<int32_t> P1;

int n3s_req_part = 0;
int n3s_req_selector = 0;
int n3s_nbc_codes = 0;
Array1<int32_t> Bc_codes;
int n3s_part_slot = 0;

// Row v holds the slots of variable v's components; row 0 holds the slots of the coordinate
// records.
FastArray2<int32_t> N3svarn;
// 0 for a coordinate without a record, else -1, -2 or -3, the negative variable number that
// readn3s_scal accepts.
int n3s_coord_vars[3] = {};

void n3s_forget_mesh_counts() { n3s_prism_count = n3s_used_node_count = n3s_used_count_prisms = -1; }

int n3s_element_columns() { return nodes_per_element[n3s_elem_type] + 1; }

namespace {
// Fresh rows for a holder, made by fill (an allocation helper's call on the new array):
// 0, or -1 with the holder left empty. message is the helper's, for a holder that cannot
// be had.
template <class A, class Fill>
int fresh_rows(SharedArray<A>& held, const char* name, const char* message, Fill&& fill) {
  // The new rows are built in a local array and moved in once complete, so the holder never keeps
  // a half-made one. On failure the former rows are dropped as well.
  try {
    A fresh;
    if (fill(fresh) < 0) {
      held.reset();
      return -1;
    }
    held.make() = std::move(fresh);
  } catch (const std::bad_alloc&) {
    held.reset();
    VARNIX_ERROR_NAMED(name, ERR_MEMORY, message);
    return -1;
  }
  return 0;
}
}  // namespace

int N3sElementRows::allocate(int rows, int cols, const char* name, std::source_location loc) {
  return fresh_rows(a_, name, "D2FASTCALLOC(row*col) memory allocation failed.",
                    [&](FastArray2<int32_t>& a) { return D2FASTCALLOC(a, rows, cols, name, loc); });
}

int N3sNodeRows::allocate(int cols, const char* name, std::source_location loc) {
  return fresh_rows(a_, name, "D2CALLOC(cols) memory allocation failed.", [&](Array2<float>& a) {
    return D2CALLOC(a, 3, static_cast<size_t>(std::max(cols, 0)), name, loc);
  });
}

// The image has a spare row 0 and column 0, so elements and their nodes both count from 1. With 3
// nodes per element a row is 4 wide, and the first element's nodes go from from[0..2] to
// image[5..7].
int n3s_element_image(const N3sElementRows& rows, Array1<int32_t>& image, const char* name) {
  const size_t c = static_cast<size_t>(n3s_element_columns()), npe = c - 1;
  const size_t n = static_cast<size_t>(std::max(n3s_nelem, 0));
  if (D1CALLOC(image, (n + 1) * c, name) < 0) return -1;
  // Row 0 and every column 0 stay zero; rows the block does not hold are zero rows.
  const size_t have = std::min(n, rows.size() / npe);
  const int32_t* from = rows.data();
  for (size_t e = 0; e < have; ++e) std::memcpy(image.data() + (e + 1) * c + 1, from + e * npe, npe * sizeof(int32_t));
  return 0;
}

// The reverse of n3s_element_image: the spare row and column are skipped, so with npe 3
// image[5..7] lands in to[0..2].
int n3s_element_image_in(const int32_t* image, int nelem, int npe, N3sElementRows& rows, const char* name) {
  if (rows.allocate(nelem, npe, name) < 0) return -1;
  int32_t* to = rows.data();
  const size_t c = static_cast<size_t>(npe) + 1;
  for (size_t e = 0; e < static_cast<size_t>(nelem) && to != nullptr; ++e)
    std::memcpy(to + e * static_cast<size_t>(npe), image + (e + 1) * c + 1, static_cast<size_t>(npe) * sizeof(int32_t));
  return 0;
}

int64_t n3s_data_bytes(int64_t count) {
  if (count <= 0) return 0;
  // A partly filled last line still has its line end: 17 values with 1-byte ends take 170 + 3 =
  // 173 bytes.
  return count * 10 + (count + 7) / 8 * n3s_eol_len;
}

int64_t n3s_slot_values(int slot) {
  // A slot out of range gets -1 and so counts as one value per node, like any location other than
  // 0 and 1.
  const int loc = slot >= 1 && slot < N3S_SLOTS ? n3s_var_loc[slot] : -1;
  return loc == 0 ? n3s_nelem : loc == 1 ? n3s_np1 : n3s_nnode;
}

// The records of a step stand in ascending slot order, as the header scan measured them,
// so a record's place is the sum of the records before it in that order.
int64_t n3s_record_offset(int slot) {
  // With slots 2, 5 and 7 listed at 100, 200 and 50 bytes, slot 7 is at 300. A slot that is absent
  // or not listed gives -1.
  if (slot < 1 || slot >= N3S_SLOTS || n3s_var_present[slot] <= 0) return -1;
  int64_t at = 0;
  for (int i = 0; i < N3S_SLOTS && n3s_var_list[i] != 0; ++i) {
    const int k = n3s_var_list[i];
    if (k == slot) return at;
    if (k < 1 || k >= N3S_SLOTS) return -1;
    at += n3s_rec_size[k];
  }
  return -1;
}

namespace {

// The file's descriptor for writing from its start: the one made now, or the named file
// opened again (never through a link).
int open_for_write(int which) {
  char* name = n3s_temp_file_names[which];
  if (name[0] == '\0') return plat_temp_file_create("Varn_", name, sizeof n3s_temp_file_names[which]);
  return plat_file_open_write(name);
}

}  // namespace

// The blocks go out back to back with no header, so n3s_temp_read must be given the same order and
// sizes.
int n3s_temp_write(int which, const void* const* blocks, const size_t* bytes, int count) {
  const int fd = open_for_write(which);
  if (fd < 0) {
    std::fputs(which == 0 ? "Can't create n3s temp file!\n" : "Can't create P1 temp file!\n", stderr);
    if (n3s_temp_file_names[which][0] != '\0') plat_temp_file_remove(n3s_temp_file_names[which]);
    // With the name blank, a later write makes a new file and a read returns 2 at once.
    n3s_temp_file_names[which][0] = '\0';
    return 2;
  }
  int status = 0;
  for (int b = 0; b < count && status == 0; ++b)
    if (plat_write_all(fd, blocks[b], bytes[b]) != bytes[b]) status = 4;
  ::close(fd);
  return status;
}

int n3s_temp_read(int which, void* const* blocks, const size_t* bytes, int count) {
  if (n3s_temp_file_names[which][0] == '\0') return 2;
  const int fd = plat_file_open_read(n3s_temp_file_names[which]);
  if (fd < 0) return 2;
  // Blocks ahead of a short one have already been overwritten when 3 is returned.
  int status = 0;
  for (int b = 0; b < count && status == 0; ++b)
    if (plat_read_all(fd, blocks[b], bytes[b]) != bytes[b]) status = 3;
  ::close(fd);
  return status;
}

int n3s_load_p1_map(const char* who) {
  if (n3s_p1_loaded && !P1.empty()) return 0;
  if (n3s_nnode < 1) return 3;
  if (D2FASTCALLOC(P1, n3s_nnode + 1, 2, who) < 0) return 1;
  void* block = P1.block.data();
  // Row 0 is part of the block, so the file holds n3s_nnode + 1 pairs.
  const size_t bytes = P1.block.size() * sizeof(int32_t);
  const int r = n3s_temp_read(1, &block, &bytes, 1);
  if (r != 0) {
    P1.clear();
    return r;
  }
  // Indices that name no vertex value would read outside the record.
  for (int i = 1; i <= n3s_nnode; ++i) {
    const int32_t a = P1[i][0], b = P1[i][1];
    // b may be 0, for a node that is itself a vertex, but a may not. With n3s_np1 4, {2, 0} and
    // {2, 3} pass while {5, 0} is refused.
    if (a < 1 || a > n3s_np1 || b < 0 || b > n3s_np1) {
      std::printf("The P1 map names vertex %d of node %d, outside 1..%d\n", a < 1 || a > n3s_np1 ? a : b, i, n3s_np1);
      P1.clear();
      return 3;
    }
  }
  // Set after the check, so a map that failed is read again on the next call.
  n3s_p1_loaded = 1;
  return 0;
}

void n3s_clear_slots() {
  for (int k = 0; k < N3S_SLOTS; ++k) {
    n3s_var_present[k] = 0;
    std::memset(n3s_var_names[k], 0, N3S_NAME_CAP);
    n3s_var_names[k][0] = ' ';
    // Kind and location are cleared to -1 because 0 has a meaning in both: a scalar, and values
    // per element.
    n3s_var_kind[k] = -1;
    n3s_var_group[k] = 0;
    n3s_var_loc[k] = -1;
    n3s_rec_size[k] = 0;
    n3s_var_list[k] = 0;
  }
}

// The temp files and their names stay, so the P1 map can be loaded again after this.
void n3s_free_model() {
  Nodes.clear();
  Array1<int32_t>().swap(Nodcol);
  Bc.clear();
  Elements.clear();
  Array1<int32_t>().swap(Elemcol);
  P1.clear();
  n3s_p1_loaded = 0;
}

void n3s_reset() {
  if (n3s_resu_file != nullptr) std::fclose(n3s_resu_file);
  n3s_resu_file = nullptr;
  n3s_free_model();
  for (auto& name : n3s_temp_file_names) {
    // The file is removed before its name is blanked, as the name is what finds it.
    if (name[0] != '\0') plat_temp_file_remove(name);
    name[0] = '\0';
  }
  n3s_version3 = n3s_ntyp = n3s_nelem = n3s_np1 = n3s_nnode = n3s_nscal = n3s_nvect = 0;
  n3s_eol_len = 1;
  n3s_elem_type = TRIA3;
  n3s_has_p1_vars = n3s_model_loaded = n3s_model_saved = 0;
  n3s_forget_mesh_counts();
  n3s_add_constants = 1;
  n3s_nres_desc = 0;
  n3s_step_size = n3s_first_rec_pos = n3s_const_rec_pos = 0;
  n3s_ncolors = n3s_nbcvars = 0;
  n3s_geom_path[0] = n3s_resu_path[0] = '\0';
  painfull_n3s = 0;
  n3s_clear_slots();
  std::memset(n3s_const_names, 0, sizeof n3s_const_names);
  Array2<char>().swap(Res_desc);
  n3s_req_part = n3s_req_selector = n3s_nbc_codes = n3s_part_slot = 0;
  Array1<int32_t>().swap(Bc_codes);
  N3svarn.clear();
  for (int& c : n3s_coord_vars) c = 0;
}

}  // namespace varnix
