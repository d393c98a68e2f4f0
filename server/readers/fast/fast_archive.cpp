#include "server/readers/fast/fast_archive.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "server/core/alloc.h"
#include "server/core/archive_frame.h"
#include "server/readers/fast/fast_grid.h"
#include "server/readers/fast/fast_results.h"
#include "server/readers/free_stream.h"
#include "server/store/data_set.h"
#include "server/store/scratch_pool.h"

/*
 * The section, in the machine's own byte order (ints 32-bit, the version a float):
 *   8.0; the state record of 11 ints (see record_fields), words 7 to 10 the bits of the
 *     free-stream floats FSMACH, ALPHA, RE and TIME;
 *   the scalars' and the vectors' file patterns (300 x 255 bytes each);
 *   the coordinates' byte offset in a binary grid file;
 *   the scalars' and the vectors' type letters (300 x 2 bytes each);
 *   the scalars' block numbers (300 ints), the vectors' (300 x 3 ints);
 *   with the coordinates kept (word 3): X, Y, then Z of every node.
 * The connectivity is not kept: a restore whose geometry changes its connectivity makes
 * it anew, empty, for the next re-read to fill.
 */

namespace varnix {

namespace {

constexpr const char* kTag = "fastunsread_bkup:";
constexpr int RECORD_INTS = 11;
constexpr size_t FILE_TABLE = FASTUNS_MAX_VARS * FASTUNS_NAME_FIELD;
constexpr size_t TYPE_TABLE = FASTUNS_MAX_VARS * 2;
static_assert(sizeof(fastuns_scal_file) == FILE_TABLE && sizeof(fastuns_vect_file) == FILE_TABLE);
static_assert(sizeof(fastuns_scal_type) == TYPE_TABLE && sizeof(fastuns_vect_index) == 3 * 4 * FASTUNS_MAX_VARS);
// After the record: the tables, the offset word, the type letters and the indices.
constexpr long long TABLE_BYTES = 2 * FILE_TABLE + 4 + 2 * TYPE_TABLE + 4 * FASTUNS_MAX_VARS + 12 * FASTUNS_MAX_VARS;

struct State {
  int32_t form, nodes, shown, coords, tris, tets, free_format;
  float fsmach, alpha, re, time;
};

// The record's words and the fields they hold, one list for both directions.
template <class Visit>
void record_fields(State& s, Visit&& v) {
  v(0, s.form);
  v(1, s.nodes);
  v(2, s.shown);
  v(3, s.coords);
  v(4, s.tris);
  v(5, s.tets);
  v(6, s.free_format);
}

int io_failed() { return arc_io_failed(kTag); }

int save(std::FILE* file) {
  State s{fastuns_form,
          fastuns_nnodes,
          free_stream_shown,
          fastuns_coords_alloc,
          fastuns_ntri,
          fastuns_ntet,
          fastuns_free_format,
          free_stream_header.fsmach,
          free_stream_header.alpha,
          free_stream_header.re,
          free_stream_header.time};
  int32_t rec[RECORD_INTS] = {};
  record_fields(s, [&](int at, int32_t& field) { rec[at] = field; });
  const float header[4] = {s.fsmach, s.alpha, s.re, s.time};
  for (int k = 0; k < 4; ++k) rec[7 + k] = std::bit_cast<int32_t>(header[k]);
  int32_t coord_pos = 0;
  if (arc_offset_word(kTag, "coordinate offset", fastuns_coord_pos, &coord_pos) < 0) return -1;
  const bool coords = fastuns_coords_alloc != 0 && fastuns_nnodes > 0;
  const size_t n = static_cast<size_t>(fastuns_nnodes);
  if (arc_write_float(file, BACKUP_VERSION) < 0 || arc_write_ints(file, rec, RECORD_INTS) < 0 ||
      arc_write(file, fastuns_scal_file.data(), FILE_TABLE) < 0 ||
      arc_write(file, fastuns_vect_file.data(), FILE_TABLE) < 0 || arc_write_int(file, coord_pos) < 0 ||
      arc_write(file, fastuns_scal_type.data(), TYPE_TABLE) < 0 ||
      arc_write(file, fastuns_vect_type.data(), TYPE_TABLE) < 0 ||
      arc_write(file, fastuns_scal_index.data(), sizeof fastuns_scal_index) < 0 ||
      arc_write(file, fastuns_vect_index.data(), sizeof fastuns_vect_index) < 0)
    return io_failed();
  if (coords) {
    for (const Array1<float>* row : {&Xcoord, &Ycoord, &Zcoord})
      if (arc_write_array(file, row->size() > 0 ? row->data() + 1 : row->data(), row->size() > 0 ? row->size() - 1 : 0,
                          n) < 0)
        return io_failed();
  }
  return 1;
}

int bad(const char* what, long long value) { return arc_bad_count(kTag, what, value); }

// Every string of a table ends inside its field.
template <class Table>
void terminate(Table& t) {
  for (auto& field : t) field.back() = '\0';
}

int restore(std::FILE* file) {
  float version = 0.0f;
  int32_t rec[RECORD_INTS];
  if (arc_read_float(file, &version) < 0 || arc_read_ints(file, rec, RECORD_INTS) < 0) return io_failed();
  State s{};
  record_fields(s, [&](int at, int32_t& field) { field = rec[at]; });
  float header[4];
  for (int k = 0; k < 4; ++k) header[k] = std::bit_cast<float>(rec[7 + k]);
  if (s.form < FAST_ASCII || s.form > FAST_FORTRAN) return bad("file form", s.form);
  if (s.tris < 0 || s.tris > INT_MAX / 4) return bad("triangle", s.tris);
  if (s.tets < 0 || s.tets > INT_MAX / 4) return bad("tetrahedron", s.tets);
  // Everything that follows must be there before anything is sized or replaced.
  const long long coord_bytes = s.coords != 0 ? 12LL * s.nodes : 0;
  if (s.nodes < 0 || s.nodes > INT_MAX / 4) return bad("node", s.nodes);
  if (arc_check_sized(file, kTag, TABLE_BYTES + coord_bytes, 1, "section byte") < 0) return -1;
  auto scal_file = std::make_unique<decltype(fastuns_scal_file)>();
  auto vect_file = std::make_unique<decltype(fastuns_vect_file)>();
  decltype(fastuns_scal_type) scal_type{}, vect_type{};
  decltype(fastuns_scal_index) scal_index{};
  decltype(fastuns_vect_index) vect_index{};
  int32_t coord_pos = 0;
  if (arc_read(file, scal_file->data(), FILE_TABLE) < 0 || arc_read(file, vect_file->data(), FILE_TABLE) < 0 ||
      arc_read_int(file, &coord_pos) < 0 || arc_read(file, scal_type.data(), TYPE_TABLE) < 0 ||
      arc_read(file, vect_type.data(), TYPE_TABLE) < 0 || arc_read(file, scal_index.data(), sizeof scal_index) < 0 ||
      arc_read(file, vect_index.data(), sizeof vect_index) < 0)
    return io_failed();
  Array1<float> x, y, z;
  if (s.coords != 0) {
    const size_t n = static_cast<size_t>(s.nodes) + 1;
    for (Array1<float>* row : {&x, &y, &z}) {
      if (D1CALLOC(*row, n, kTag) < 0) return -1;
      if (s.nodes > 0 && arc_read(file, row->data() + 1, 4 * (n - 1)) < 0) return io_failed();
    }
  }
  // A geometry whose connectivity changes gets its connectivity rows anew, empty.
  Array1<int32_t> tri, tags, tet;
  if (Geom_change == CONN_CHANGE) {
    if ((s.tris > 0 && (D1CALLOC(tri, 3 * static_cast<size_t>(s.tris), " ") < 0 ||
                        D1CALLOC(tags, static_cast<size_t>(s.tris), " ") < 0)) ||
        (s.tets > 0 && D1CALLOC(tet, 4 * static_cast<size_t>(s.tets), " ") < 0))
      return -1;
    if ((s.tris > 0 || s.tets > 0) && temp_array_alloc(T_FLINT, s.nodes + 1, 0, 1) < 0) return -1;
  }
  terminate(*scal_file);
  terminate(*vect_file);
  terminate(scal_type);
  terminate(vect_type);
  fastuns_form = s.form;
  fastuns_nnodes = s.nodes;
  free_stream_shown = s.shown;
  fastuns_coords_alloc = s.coords != 0 ? 1 : 0;
  fastuns_ntri = s.tris;
  fastuns_ntet = s.tets;
  fastuns_free_format = s.free_format != 0 ? 1 : 0;
  free_stream_header = FreeStreamHeader{header[0], header[1], header[2], header[3]};
  fastuns_scal_file = *scal_file;
  fastuns_vect_file = *vect_file;
  fastuns_scal_type = scal_type;
  fastuns_vect_type = vect_type;
  fastuns_scal_index = scal_index;
  fastuns_vect_index = vect_index;
  fastuns_coord_pos = coord_pos;
  Xcoord = std::move(x);
  Ycoord = std::move(y);
  Zcoord = std::move(z);
  if (Geom_change == CONN_CHANGE) {
    Tri_info = std::move(tri);
    Tri_tags = std::move(tags);
    Tet_info = std::move(tet);
  }
  return 1;
}

}  // namespace

int fastunsread_data(std::FILE* file, int mode) {
  if (data_type != DATA_TYPE_FASTUNS) return 1;
  return arc_run_section(file, mode, save, restore);
}

}  // namespace varnix
