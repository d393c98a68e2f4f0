/*
 * Carries the N3S reader's module state through a server archive and back. n3sread_data picks the
 * direction. Saving first brings arrays parked in temporary files back into memory, then writes
 * counts, layout, text and arrays in one fixed sequence. Restoring reads that sequence into local
 * variables, checks the counts before using them as sizes and the stored indices before accepting
 * them, and then moves the locals into the module's globals. Nothing in the section labels its
 * records, so the two directions must change together.
 */
#include "server/readers/n3s/n3s_archive.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "server/core/archive_frame.h"
#include "server/core/connections.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/readers/n3s/n3s_parts.h"
#include "server/readers/n3s/n3s_state.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/periodic_match.h"

/*
 * The section, in the machine's own byte order: the version 8.0 and whether an N3S model
 * is loaded (0: nothing follows); the 25-word state record and the 29-word position record
 * (step size, first record, constants record, the 26 record sizes); a byte block of the two
 * paths (255 bytes each), the 26 slot names (18 each), the five constant names (13 each)
 * and the results file's description lines (80 each); the slot list, kinds, groups,
 * locations and presence values (26 ints each); the match list when word 22 counts one
 * (never as written: the periodic match section carries it); the P1 map when the results
 * have vertex values; the codes, coordinates and colours of the nodes; the elements and
 * their colours; the accepted codes of the last request; the variable table; the line end.
 */

namespace varnix {

namespace {

constexpr const char* kTag = "n3sread_bkup:";
constexpr float kVersion = 8.0f;
constexpr int kStateWords = 25;
constexpr int kPositionWords = 29;
// The fixed part of the byte block: two paths of 255 bytes end at 510, 26 names of 18 end at 978,
// and five constant names of 13 end at 1043, where the description lines start.
constexpr int kBlockFixed = 1043;
constexpr int kDescBytes = 80;

int io_failed() { return arc_io_failed(kTag); }
int bad(const char* what, long long value) { return arc_bad_count(kTag, what, value); }

// The block's size follows n3s_nres_desc alone, because restore computes the same size from state
// word 5. Lines that Res_desc does not hold stay zero bytes, and the zero fill also keeps stray
// memory out of the padding.
void fill_byte_block(std::vector<char>& b) {
  b.assign(static_cast<size_t>(kBlockFixed + kDescBytes * n3s_nres_desc), '\0');
  put_fixed_field(b.data(), N3S_PATH_CAP, n3s_resu_path);
  put_fixed_field(b.data() + 255, N3S_PATH_CAP, n3s_geom_path);
  for (int k = 0; k < N3S_SLOTS; ++k) std::memcpy(b.data() + 510 + N3S_NAME_CAP * k, n3s_var_names[k], N3S_NAME_CAP);
  for (int i = 0; i < 5; ++i) std::memcpy(b.data() + 978 + N3S_CONST_CAP * i, n3s_const_names[i], N3S_CONST_CAP);
  for (int l = 0; l < n3s_nres_desc && static_cast<size_t>(l) < Res_desc.size(); ++l)
    std::strncpy(b.data() + kBlockFixed + kDescBytes * l, Res_desc[static_cast<size_t>(l)].data(), kDescBytes);
}

// Returns 1 when the section is written and -1 when the model or the P1 map cannot be brought
// back. The reloads come before the state record is built, since they change flags that it stores
// and the arrays are written from memory.
int save(std::FILE* file) {
  ARC_IO(kTag, arc_write_float(file, kVersion));
  // A model parked in its temporary file counts as loaded, so its section is written in full after
  // getn3stmp has read it back.
  const int loaded = n3s_model_loaded == 1 || n3s_model_saved == 1 ? 1 : 0;
  ARC_IO(kTag, arc_write_int(file, loaded));
  if (!loaded) return 1;
  if (n3s_model_loaded != 1) {
    if (int r = getn3stmp(); r != 0) {
      std::fprintf(stderr, "%s the N3S model cannot be read back from its temporary file (%d)\n", kTag, r);
      return -1;
    }
    n3s_model_loaded = 1;
  }
  n3s_model_saved = 0;
  if (n3s_has_p1_vars && n3s_load_p1_map("n3sread_bkup:") != 0) {
    std::fprintf(stderr, "%s the P1 map cannot be read from its temporary file\n", kTag);
    return -1;
  }
  // restore picks these words by index, so their order is part of the format: nnode is word 4,
  // nelem word 7, nscal word 9. Word 22 is the length of the match list, and the 0 here announces
  // that none follows.
  const int32_t state[kStateWords] = {n3s_coord_vars[0],
                                      n3s_coord_vars[1],
                                      n3s_coord_vars[2],
                                      n3s_np1,
                                      n3s_nnode,
                                      n3s_nres_desc,
                                      n3s_ntyp,
                                      n3s_nelem,
                                      n3s_elem_type,
                                      n3s_nscal,
                                      n3s_nvect,
                                      n3s_ncolors,
                                      n3s_nbcvars,
                                      n3s_part_slot,
                                      n3s_req_part,
                                      n3s_req_selector,
                                      n3s_nbc_codes,
                                      n3s_model_saved,
                                      n3s_model_loaded,
                                      n3s_version3,
                                      n3s_has_p1_vars,
                                      n3s_add_constants,
                                      0,
                                      painfull_n3s,
                                      Model_match_array.periodic_kind};
  // Words 0 to 2 hold the three offsets and words 3 to 28 the record size of each slot. All are
  // converted before the state record goes out, so a refused value stops the save ahead of it.
  int32_t position[kPositionWords] = {};
  if (arc_offset_word(kTag, "step size", n3s_step_size, &position[0]) < 0 ||
      arc_offset_word(kTag, "first record", n3s_first_rec_pos, &position[1]) < 0 ||
      arc_offset_word(kTag, "constants record", n3s_const_rec_pos, &position[2]) < 0)
    return -1;
  for (int k = 0; k < N3S_SLOTS; ++k)
    if (arc_offset_word(kTag, "record size", n3s_rec_size[k], &position[3 + k]) < 0) return -1;
  std::vector<char> block;
  fill_byte_block(block);
  ARC_IO(kTag, arc_write_ints(file, state, kStateWords));
  ARC_IO(kTag, arc_write_ints(file, position, kPositionWords));
  ARC_IO(kTag, arc_write(file, block.data(), block.size()));
  // The order of these five arrays is the order of lists[0] to lists[4] in restore.
  for (const int* a : {n3s_var_list, n3s_var_kind, n3s_var_group, n3s_var_loc, n3s_var_present})
    ARC_IO(kTag, arc_write_ints(file, a, N3S_SLOTS));
  // Nodes and elements are numbered from 1 and row 0 is stored as well, hence the extra row. With
  // 100 nodes, n is 101 and the code table takes 21 * 101 = 2121 ints.
  const size_t n = static_cast<size_t>(n3s_nnode) + 1, e = static_cast<size_t>(n3s_nelem) + 1;
  if (n3s_nnode > 0) {
    if (n3s_has_p1_vars) ARC_IO(kTag, arc_write_array(file, P1.block.data(), P1.block.size(), 2 * n));
    ARC_IO(kTag, arc_write_array(file, Bc.block.data(), Bc.block.size(), 21 * n));
    for (int c = 0; c < 3; ++c)
      ARC_IO(kTag, arc_write_array(file, Nodes.empty() ? nullptr : Nodes[c], Nodes.row_size(), n));
    ARC_IO(kTag, arc_write_vec(file, Nodcol, n));
  }
  if (n3s_nelem > 0) {
    // Elements are not written in their in-memory form: they go out as a flat int table with one
    // row per element, row 0 included, which restore turns back with n3s_element_image_in.
    Array1<int32_t> image;
    if (n3s_element_image(Elements, image, kTag) < 0) return -1;
    ARC_IO(kTag, arc_write_array(file, image.data(), image.size(), e * static_cast<size_t>(n3s_element_columns())));
    ARC_IO(kTag, arc_write_vec(file, Elemcol, e));
  }
  if (n3s_nbc_codes > 0) ARC_IO(kTag, arc_write_vec(file, Bc_codes, static_cast<size_t>(n3s_nbc_codes)));
  // The variable table has a row 0 besides one row for each scalar and vector, so it is written
  // even when there are no nodes or elements.
  const size_t rows = static_cast<size_t>(n3s_nscal + n3s_nvect + 1);
  ARC_IO(kTag, arc_write_array(file, N3svarn.block.data(), N3svarn.block.size(), 3 * rows));
  ARC_IO(kTag, arc_write_int(file, n3s_eol_len));
  return 1;
}

// Reads count items into a, which may be empty on entry because sizeof does not evaluate a[0]. The
// count is checked before memory is requested for it, and a negative result from any step stops
// the restore.
template <class T>
int read_sized(std::FILE* file, T& a, long long count, const char* what) {
  if (arc_check_sized(file, kTag, count, sizeof(a[0]), what) < 0) return -1;
  if (D1CALLOC(a, static_cast<size_t>(count), kTag) < 0) return -1;
  return arc_read(file, a.data(), static_cast<size_t>(count) * sizeof(a[0])) < 0 ? io_failed() : 1;
}

// Both bounds are inclusive; long long arguments let callers pass 32-bit counts and sums without
// wrapping.
bool in_range(long long v, long long lo, long long hi) { return v >= lo && v <= hi; }

// Reads in the order save writes. The arrays stay in locals until the checks have passed, so an
// early return frees them and leaves the loaded model in place.
int restore(std::FILE* file) {
  float version = 0.0f;
  int32_t loaded = 0;
  ARC_IO(kTag, arc_read_float(file, &version));
  ARC_IO(kTag, arc_read_int(file, &loaded));
  // A section saved without a model ends here and leaves the module's variables as they are.
  if (loaded == 0) return 1;
  int32_t s[kStateWords], position[kPositionWords];
  ARC_IO(kTag, arc_read_ints(file, s, kStateWords));
  ARC_IO(kTag, arc_read_ints(file, position, kPositionWords));
  const int nnode = s[4], nres = s[5], nelem = s[7], type = s[8], nscal = s[9], nvect = s[10], codes = s[16];
  // Every count is checked before it sizes or indexes anything; a refused section changes
  // nothing.
  if (!in_range(nnode, 0, INT32_MAX - 1)) return bad("node count", nnode);
  if (!in_range(s[3], 0, nnode)) return bad("vertex node count", s[3]);
  if (!in_range(nres, 0, 4)) return bad("description lines", nres);
  // As for the nodes, the upper limit leaves room for row 0: the count plus one is later passed as
  // an int.
  if (!in_range(nelem, 0, INT32_MAX - 1)) return bad("element count", nelem);
  if (!in_range(type, 0, NSIDED - 1)) return bad("element type", type);
  // The signs are tested apart from the sum, since 30 and -10 would otherwise pass as 20. The sum
  // is taken in long long so that two large counts cannot wrap.
  if (nscal < 0 || nvect < 0 || static_cast<long long>(nscal) + nvect > 25)
    return bad("record counts", static_cast<long long>(nscal) + nvect);
  if (!in_range(codes, 0, 120)) return bad("code count", codes);
  for (int k = 0; k < 3; ++k)
    if (position[k] < 0) return bad("results offset", position[k]);
  // Each marker is either 0 or the negated number of its own axis: -1 for the first, -2 for the
  // second, -3 for the third.
  for (int j = 0; j < 3; ++j)
    if (s[j] != 0 && s[j] != -(j + 1)) return bad("coordinate marker", s[j]);
  // With at most four description lines accepted above, the block is at most 1043 + 4 * 80 = 1363
  // bytes.
  std::vector<char> block(static_cast<size_t>(kBlockFixed + kDescBytes * nres));
  ARC_IO(kTag, arc_read(file, block.data(), block.size()));
  int32_t lists[5][N3S_SLOTS];
  for (auto& a : lists) ARC_IO(kTag, arc_read_ints(file, a, N3S_SLOTS));
  for (int k = 0; k < N3S_SLOTS; ++k)
    if (!in_range(lists[0][k], 0, 25)) return bad("slot list entry", lists[0][k]);
  Array1<int32_t> pairs;
  if (s[22] > 0 && read_sized(file, pairs, s[22], "match list") < 0) return -1;
  const long long n = static_cast<long long>(nnode) + 1, e = static_cast<long long>(nelem) + 1;
  // Column 0 of an element row is not a node, so an eight-node type has 9 columns. The type was
  // range-checked above because it indexes this table.
  const int cols = nodes_per_element[type] + 1;
  FastArray2<int32_t> p1, bc, elements;
  N3sElementRows element_rows;
  N3sNodeRows nodes;
  Array1<int32_t> nodcol, elemcol, bc_codes;
  if (nnode > 0) {
    if (s[20] &&
        (arc_check_sized(file, kTag, 2 * n, 4, "P1 map") < 0 || D2FASTCALLOC(p1, static_cast<int>(n), 2, kTag) < 0 ||
         arc_read(file, p1.block.data(), p1.block.size() * 4) < 0))
      return -1;
    if (arc_check_sized(file, kTag, 21 * n, 4, "codes") < 0 || D2FASTCALLOC(bc, static_cast<int>(n), 21, kTag) < 0 ||
        arc_read(file, bc.block.data(), bc.block.size() * 4) < 0)
      return -1;
    if (arc_check_sized(file, kTag, 3 * n, 4, "coordinates") < 0 || nodes.allocate(static_cast<int>(n), kTag) < 0)
      return -1;
    for (int c = 0; c < 3; ++c)
      if (arc_read(file, nodes[c], static_cast<size_t>(n) * 4) < 0) return -1;
    if (read_sized(file, nodcol, n, "node colours") < 0) return -1;
  }
  if (nelem > 0) {
    if (arc_check_sized(file, kTag, e * cols, 4, "elements") < 0 ||
        D2FASTCALLOC(elements, static_cast<int>(e), cols, kTag) < 0 ||
        arc_read(file, elements.block.data(), elements.block.size() * 4) < 0)
      return -1;
    if (read_sized(file, elemcol, e, "element colours") < 0) return -1;
  }
  if (codes > 0 && read_sized(file, bc_codes, codes, "accepted codes") < 0) return -1;
  FastArray2<int32_t> varn;
  const int rows = nscal + nvect + 1;
  if (arc_check_sized(file, kTag, 3LL * rows, 4, "variable table") < 0 || D2FASTCALLOC(varn, rows, 3, kTag) < 0 ||
      arc_read(file, varn.block.data(), varn.block.size() * 4) < 0)
    return -1;
  int32_t eol = 1;
  ARC_IO(kTag, arc_read_int(file, &eol));
  if (eol != 1 && eol != 2) return bad("line end", eol);
  // The values that index the arrays.
  for (long long i = 1; i < n; ++i) {
    if (!in_range(nodcol[static_cast<size_t>(i)], 0, N3S_MAX_COLORS - 1))
      return bad("node colour", nodcol[static_cast<size_t>(i)]);
    for (int d = 1; d <= 20; ++d)
      if (!in_range(bc[static_cast<int>(i)][d], 0, N3S_MAX_CODE))
        return bad("boundary code", bc[static_cast<int>(i)][d]);
    // Both entries are bounded by the vertex node count; only the second may be 0.
    if (s[20] && (!in_range(p1[static_cast<int>(i)][0], 1, s[3]) || !in_range(p1[static_cast<int>(i)][1], 0, s[3])))
      return bad("P1 map entry", p1[static_cast<int>(i)][0]);
  }
  for (long long r = 1; r < e; ++r)
    for (int j = 1; j < cols; ++j) {
      // Node numbers run from 1 to nnode, but a HEXA8 row may hold 0 in columns 7 and 8, which
      // marks a place without a node.
      const int32_t v = elements[static_cast<int>(r)][j];
      if (!in_range(v, type == HEXA8 && j >= 7 ? 0 : 1, nnode)) return bad("element node", v);
    }
  for (int32_t v : varn.block)
    if (!in_range(v, 0, 25)) return bad("variable table entry", v);
  // The conversion runs after the node numbers are checked, and takes cols - 1 because it counts
  // nodes without column 0. The flat table is dropped right after it.
  if (nelem > 0 && n3s_element_image_in(elements.block.data(), nelem, cols - 1, element_rows, kTag) < 0) return -1;
  elements.clear();
  // The P1 map goes to its temporary file first: a restore that cannot write it stops.
  if (nnode > 0 && s[20]) {
    const void* b = p1.block.data();
    const size_t bytes = p1.block.size() * 4;
    if (n3s_temp_write(1, &b, &bytes, 1) != 0) {
      std::fprintf(stderr, "%s the P1 map cannot be written to its temporary file\n", kTag);
      return -1;
    }
  }
  // Everything is in hand: the module takes it.
  for (int j = 0; j < 3; ++j) n3s_coord_vars[j] = s[j];
  n3s_np1 = s[3];
  n3s_nnode = nnode;
  n3s_nres_desc = nres;
  n3s_ntyp = s[6];
  n3s_nelem = nelem;
  n3s_elem_type = type;
  n3s_forget_mesh_counts();
  n3s_nscal = nscal;
  n3s_nvect = nvect;
  n3s_ncolors = s[11];
  n3s_nbcvars = s[12];
  n3s_part_slot = s[13];
  n3s_req_part = s[14];
  n3s_req_selector = s[15];
  n3s_nbc_codes = codes;
  // These two flags are set from what was just read, not from words 17 and 18: the arrays are now
  // in memory, whatever the saving server had parked.
  n3s_model_saved = 0;
  n3s_model_loaded = nnode > 0 ? 1 : 0;
  n3s_version3 = s[19];
  n3s_has_p1_vars = s[20];
  n3s_add_constants = s[21];
  // The word counts ints, two to a pair, so 10 gives 5 pairs. When it is 0, the pairs already in
  // Model_match_array stay.
  if (s[22] > 0) {
    Model_match_array.num_pairs = s[22] / 2;
    Model_match_array.pairs.swap(pairs);
  }
  painfull_n3s = s[23];
  Model_match_array.periodic_kind = s[24];
  n3s_step_size = position[0];
  n3s_first_rec_pos = position[1];
  n3s_const_rec_pos = position[2];
  for (int k = 0; k < N3S_SLOTS; ++k) n3s_rec_size[k] = position[3 + k];
  // The precision stops the copy at the end of the field, since a path that fills its 255 bytes
  // has no terminator and the next field follows directly.
  std::snprintf(n3s_resu_path, sizeof n3s_resu_path, "%.255s", block.data());
  std::snprintf(n3s_geom_path, sizeof n3s_geom_path, "%.255s", block.data() + 255);
  // The last byte of each name is forced to zero because the bytes come from the file and may lack
  // a terminator.
  for (int k = 0; k < N3S_SLOTS; ++k) {
    std::memcpy(n3s_var_names[k], block.data() + 510 + N3S_NAME_CAP * k, N3S_NAME_CAP);
    n3s_var_names[k][N3S_NAME_CAP - 1] = '\0';
  }
  for (int i = 0; i < 5; ++i) {
    std::memcpy(n3s_const_names[i], block.data() + 978 + N3S_CONST_CAP * i, N3S_CONST_CAP);
    n3s_const_names[i][N3S_CONST_CAP - 1] = '\0';
  }
  // Swapping with an empty temporary frees the old lines, so the table stays empty when the
  // section has none.
  Array2<char>().swap(Res_desc);
  if (nres > 0 && D2CALLOC(Res_desc, static_cast<size_t>(nres), N3S_RES_DESC_CAP, kTag) < 0) return -1;
  for (int l = 0; l < nres; ++l)
    std::memcpy(Res_desc[static_cast<size_t>(l)].data(), block.data() + kBlockFixed + kDescBytes * l, kDescBytes);
  for (int k = 0; k < N3S_SLOTS; ++k) {
    n3s_var_list[k] = lists[0][k];
    n3s_var_kind[k] = lists[1][k];
    n3s_var_group[k] = lists[2][k];
    n3s_var_loc[k] = lists[3][k];
    n3s_var_present[k] = lists[4][k];
  }
  P1 = std::move(p1);
  // The test is on P1 after the move, so the flag tells whether the map is in memory; without
  // vertex values it becomes 0.
  n3s_p1_loaded = P1.empty() ? 0 : 1;
  Bc = std::move(bc);
  // The swaps leave the previous model's arrays in the locals, which free them on return. Locals
  // left empty by a zero count clear the old arrays in the same way.
  Nodes.swap(nodes);
  Nodcol.swap(nodcol);
  Elements.swap(element_rows);
  Elemcol.swap(elemcol);
  Bc_codes.swap(bc_codes);
  N3svarn = std::move(varn);
  n3s_eol_len = eol;
  return 1;
}

}  // namespace

// For another data type nothing is read or written, so data_type must hold the same value at
// restore as at save, or the archive position would no longer match. An unknown mode also returns
// 1 without touching the file.
int n3sread_data(std::FILE* file, int mode) {
  if (data_type != DATA_TYPE_N3S) return 1;
  errno = 0;
  if (mode == BACKUP_SAVE) return save(file);
  if (mode == BACKUP_RESTORE) return restore(file);
  return 1;
}

// The value is received into a local first, so a failed read keeps the current setting. It travels
// in the archive as state word 23.
void set_painfull_n3s() {
  int v = 0;
  if (ccrint(client_connection, 1, &v) < 0) return;
  painfull_n3s = v;
}

}  // namespace varnix
