// The N3S reader's module state: the results file's header (counts, the slot catalogue of
// result records, where the records of a step lie), the mesh's model arrays while parts are
// built, the part request, the variable table of "read result" and the two temporary files
// (the model arrays swapped out, the P1 map). Every N3S module reads and writes it here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <source_location>
#include <utility>

#include "server/core/alloc.h"
#include "server/store/part_table.h"

namespace varnix {

inline constexpr int N3S_PATH_CAP = 255;
inline constexpr int N3S_SLOTS = 26;       // slots 1..25 used
inline constexpr int N3S_CODE_SLOTS = 21;  // codes of slots 1..20, column 0 unused
inline constexpr int N3S_NAME_CAP = 18;
inline constexpr int N3S_CONST_CAP = 13;
inline constexpr int N3S_RES_DESC_CAP = 82;
inline constexpr int N3S_LINE_CAP = 84;
inline constexpr int N3S_MAX_COLORS = 500;
inline constexpr int N3S_MAX_CODE = 5;

extern int n3s_version3;
extern int n3s_eol_len;
extern int n3s_ntyp;
extern int n3s_nelem;
extern int n3s_np1;
extern int n3s_nnode;
extern int n3s_nscal;
extern int n3s_nvect;
extern int n3s_elem_type;
extern int n3s_has_p1_vars;
extern int n3s_p1_loaded;
extern int n3s_model_loaded;
extern int n3s_model_saved;
extern int n3s_add_constants;
extern int n3s_nres_desc;
extern int64_t n3s_step_size;
extern int64_t n3s_first_rec_pos;
extern int64_t n3s_const_rec_pos;
extern int n3s_ncolors;
extern int n3s_nbcvars;
extern char n3s_geom_path[N3S_PATH_CAP + 1];
extern char n3s_resu_path[N3S_PATH_CAP + 1];
extern std::FILE* n3s_resu_file;
extern int painfull_n3s;

extern int n3s_var_present[N3S_SLOTS];
extern char n3s_var_names[N3S_SLOTS][N3S_NAME_CAP];
extern int n3s_var_kind[N3S_SLOTS];
extern int n3s_var_group[N3S_SLOTS];
extern int n3s_var_loc[N3S_SLOTS];
extern int64_t n3s_rec_size[N3S_SLOTS];
extern int n3s_var_list[N3S_SLOTS];
extern char n3s_const_names[5][N3S_CONST_CAP];
extern Array2<char> Res_desc;

// The element rows of the model: n3s_nelem rows of the type's nodes, element e (1-based)
// in row e - 1 with its slot k (1-based) at [k - 1]. They are packed as a part's
// connectivity holds them, so that the part of the whole mesh in file order holds this
// very block (inpart_share_elements) rather than a copy; a block is therefore never
// written once it is read: each read or restore takes a fresh one.
class N3sElementRows {
 public:
  int32_t* operator[](int e) { return a_->block.data() + static_cast<size_t>(e - 1) * static_cast<size_t>(a_->cols); }
  const int32_t* operator[](int e) const {
    return a_->block.data() + static_cast<size_t>(e - 1) * static_cast<size_t>(a_->cols);
  }
  bool empty() const { return !a_ || a_->block.empty(); }
  int32_t* data() { return empty() ? nullptr : a_->block.data(); }
  const int32_t* data() const { return empty() ? nullptr : a_->block.data(); }
  // Cells of the block (rows x nodes).
  size_t size() const { return a_ ? a_->block.size() : 0; }
  const SharedArray<FastArray2<int32_t>>& held() const { return a_; }
  // A fresh zeroed block of rows x cols (never the one a part holds): 0, or -1 after the
  // helper's message, the rows then empty.
  int allocate(int rows, int cols, const char* name, std::source_location loc = std::source_location::current());
  void swap(N3sElementRows& o) noexcept { std::swap(a_, o.a_); }
  void clear() { a_.reset(); }

 private:
  SharedArray<FastArray2<int32_t>> a_;
};

// The node coordinates of the model: rows x, y, z of n3s_nnode + 1 (1-based), held as a
// part's coordinates are, so that a part of every mesh node in mesh order holds these
// very rows (inpart_share_coords). Like the element rows, rows once read are never
// written: each read or restore takes fresh ones.
class N3sNodeRows {
 public:
  float* operator[](int c) { return (*a_)[static_cast<size_t>(c)].data(); }
  const float* operator[](int c) const { return (*a_)[static_cast<size_t>(c)].data(); }
  bool empty() const { return !a_ || a_->size() < 3 || (*a_)[0].empty(); }
  // Cells of each row (n3s_nnode + 1 once read), 0 when empty.
  size_t row_size() const { return empty() ? 0 : (*a_)[0].size(); }
  const SharedArray<Array2<float>>& held() const { return a_; }
  // Fresh zeroed rows of cols cells: 0, or -1 after the helper's message, the rows then
  // empty.
  int allocate(int cols, const char* name, std::source_location loc = std::source_location::current());
  void swap(N3sNodeRows& o) noexcept { std::swap(a_, o.a_); }
  void clear() { a_.reset(); }

 private:
  SharedArray<Array2<float>> a_;
};

// Model arrays, 1-based: Bc n3s_nnode + 1 rows of 21; P1 n3s_nnode + 1 rows of 2.
extern N3sNodeRows Nodes;
extern Array1<int32_t> Nodcol;
extern FastArray2<int32_t> Bc;
extern N3sElementRows Elements;
extern Array1<int32_t> Elemcol;
extern FastArray2<int32_t> P1;
// Rows of Elements that the mesh read turned from degenerate hexa8 into prisms (their
// columns 7 and 8 zero); -1 when not known (a model restored from an archive). The part
// builder sizes its arrays from it without counting them again.
extern int n3s_prism_count;
// The mesh nodes the rows of Elements name, counted by the mesh read as it cut them, and
// the prism count it left beside it; -1 when not known. While n3s_prism_count is still the
// read's, a count of every node lets the whole mesh's part take them all without reading
// the rows again to mark them.
extern int n3s_used_node_count;
extern int n3s_used_count_prisms;
// Forgets the three counts the mesh read leaves (a new read, an undone one, a restore).
void n3s_forget_mesh_counts();

// The part request of "create n3s part".
extern int n3s_req_part;
extern int n3s_req_selector;
extern int n3s_nbc_codes;
extern Array1<int32_t> Bc_codes;
extern int n3s_part_slot;

// "read result": per variable index the slots of its components (row 0: coordinate slots).
extern FastArray2<int32_t> N3svarn;
extern int n3s_coord_vars[3];

// The two temporary files' names (model arrays, P1 map); empty until made. The server's
// exit and its signal path remove the files they name.
extern char n3s_temp_file_names[2][256];

// Columns of an element row as the archive and the swap file store it: the element
// type's nodes, plus the unused column 0 (and an unused row 0 before the rows).
int n3s_element_columns();
// The element rows as the archive and the swap file store them (n3s_nelem + 1 rows of
// n3s_element_columns()), and back from such an image of nelem + 1 rows of npe + 1 into
// fresh rows: 0, or -1 when the array cannot be had.
int n3s_element_image(const N3sElementRows& rows, Array1<int32_t>& image, const char* name);
int n3s_element_image_in(const int32_t* image, int nelem, int npe, N3sElementRows& rows, const char* name);
// Bytes of the data lines of a record of `count` values.
int64_t n3s_data_bytes(int64_t count);
// Values of a slot's record by its location.
int64_t n3s_slot_values(int slot);
// Offset of slot k's record from the first record of a step; -1 when k is not present.
int64_t n3s_record_offset(int slot);

// The temporary files: index 0 the model arrays, 1 the P1 map (names in
// n3s_temp_file_names). A new file is made once per server run in the temporary folder,
// exclusively and private to the user; later writes rewrite it in place. The ints of
// `count` go out whole: 0; 2 when the file cannot be made or opened; 4 on a short write.
int n3s_temp_write(int which, const void* const* blocks, const size_t* bytes, int count);
// Reads the blocks back: 0; 2 when no file was made or it cannot be opened; 3 short.
int n3s_temp_read(int which, void* const* blocks, const size_t* bytes, int count);
// The P1 map back from its temporary file when it is needed and not in memory: 0, or the
// failure (the map then stays absent).
int n3s_load_p1_map(const char* who);

// Puts the module back to its start state (files closed, arrays freed).
void n3s_reset();
// The slot catalogue back to "no slot present" (names one blank, kinds and locations -1).
void n3s_clear_slots();
// Frees the model arrays (and the P1 map).
void n3s_free_model();

}  // namespace varnix
