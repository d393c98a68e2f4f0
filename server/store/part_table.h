// The part table: the part record `PART` with every field the server keeps on a part,
// the records of the parts as read (`Origs`), the numbering the client sees
// (`part_slot_map`, `used_part_numbers`), slot creation and release, and "use part numbers".
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "server/core/alloc.h"
#include "server/store/element_types.h"
#include "server/store/pvar.h"

namespace varnix {

inline constexpr int MAXPART = 5000;
// Slot MAXPART is the work slot outside the part count (see special_slot_allowed).
inline constexpr int SPECIAL_SLOT = MAXPART;
// Part numbers the client sees run 1..MAXPART-1; 0 is never handed out.
inline constexpr int MAX_PART_NUMBER = MAXPART - 1;

// `part_type_code`: a part record's `part_type` and its recipe's `kind`. 11, 13, 15, 16 and
// 17 are not used; 0 and 12 are never recipes.
namespace part_type_code {
inline constexpr int MODEL = 0;
inline constexpr int CLIP_PLANE = 1;
inline constexpr int CLIP_GRID = 2;
inline constexpr int CLIP_LINE = 3;
inline constexpr int CLIP_CYLINDER = 4;
inline constexpr int CLIP_CONE = 5;
inline constexpr int CLIP_SPHERE = 6;
inline constexpr int CLIP_REVOLUTION = 7;       // profile given by points
inline constexpr int CLIP_REVOLUTION_LINE = 8;  // profile given by a line part (recipe kind)
inline constexpr int CLIP_GENERAL = 9;
inline constexpr int IJK_SWEEP = 10;
inline constexpr int MEASURED = 12;
inline constexpr int ISOSURFACE = 14;
inline constexpr int ELEVATED_SURFACE = 18;
inline constexpr int DEVELOPED_SURFACE = 19;
inline constexpr int EXTRACT = 20;
inline constexpr int SEVERED = 21;
inline constexpr int IBLANK_BOUNDARY = 22;
inline constexpr int ISO_VOLUME = 23;
inline constexpr int SUBSET = 24;
inline constexpr int CLIP_BOX = 25;
}  // namespace part_type_code

// True for the parts read from the data set (model and measured), false for the parts made
// from other parts' data.
inline bool is_model_part_type(int type) { return type == part_type_code::MODEL || type == part_type_code::MEASURED; }

// An array of a part that the second time level may share with the first while the
// geometry does not change: both levels hold the same array and it is freed once, when
// the last holder lets go. A holder that is about to change a shared array takes its own
// copy first (see writable), so the other level keeps what it had.
template <class A>
class SharedArray {
 public:
  A* get() const { return p_.get(); }
  explicit operator bool() const { return static_cast<bool>(p_); }
  A& operator*() const { return *p_; }
  A* operator->() const { return p_.get(); }
  decltype(auto) operator[](int i) const { return (*p_)[i]; }
  bool shared() const { return p_.use_count() > 1; }
  bool same_as(const SharedArray& o) const { return p_ && p_ == o.p_; }
  void share_from(const SharedArray& o) { p_ = o.p_; }
  void reset() { p_.reset(); }
  // Makes this holder the sole owner of a new, empty array. May throw std::bad_alloc.
  A& make() {
    p_ = std::make_shared<A>();
    return *p_;
  }
  // The array, made private to this holder first when another level shares it.
  // May throw std::bad_alloc.
  A& writable() {
    if (p_.use_count() > 1) p_ = std::make_shared<A>(*p_);
    return *p_;
  }

 private:
  std::shared_ptr<A> p_;
};

// One axis of a structured block: selected planes of the file block and the maps between
// part planes and file planes (grid: count entries; rgrid: max + 1 entries).
struct IJK_AXIS {
  int32_t min = 0;
  int32_t max = 0;
  int32_t step = 0;
  int32_t count = 0;
  SharedArray<Array1<int32_t>> grid;
  SharedArray<Array1<int32_t>> rgrid;
};

// Per node its iblank value, per cell (by index) its cell code; one array serves both.
struct IBLANK_REC {
  int32_t value;
  uint32_t cell_code;
};
static_assert(sizeof(IBLANK_REC) == 8);

// One entry of a search record: the element type and the index within that type.
struct SRCH_ELEM {
  int16_t type;
  int32_t index;
};
static_assert(sizeof(SRCH_ELEM) == 8);

// One entry as the candidate grid files it: its index and its three quantised range words
// (the third axis's full range for a part whose third axis is not tested).
struct SRCH_REF {
  int32_t entry;
  uint32_t q[3];
};
static_assert(sizeof(SRCH_REF) == 16);

// The ids of a part's nodes (entry n for node n) or of one element type's elements (entry
// m for element m). A block build may leave its numbers to be written on first use: most
// parts' ids are never read, and writing them (and taking their fresh pages) costs as much
// as a good part of the build. The array is sized at the build all the same, so its size
// is known and an allocation that fails still fails the build. Every access that can see
// or change an entry writes the pending numbers first, from the iblank records as the
// build left them (the rule holds its own share of them), so what is read is always what
// the build would have written. The first access is the main thread's: a pool task is
// handed the array's pointer, never the holder.
class PartIds {
 public:
  // Writes count numbers from ids on, from the records rec (from the same index; null
  // for a rule that reads none), as the build would have written them.
  using Rule = void (*)(int32_t* ids, const IBLANK_REC* rec, int count, int32_t drop);

  PartIds() = default;
  PartIds(const PartIds& o) : a_(o.array()) {}
  PartIds& operator=(const PartIds& o) {
    if (this != &o) {
      a_ = o.array();
      pending_.reset();
    }
    return *this;
  }
  PartIds(PartIds&& o) noexcept : a_(std::move(o.a_)), pending_(std::move(o.pending_)), fresh_(o.fresh_) {
    o.fresh_ = false;
  }
  PartIds& operator=(PartIds&& o) noexcept {
    a_ = std::move(o.a_);
    pending_ = std::move(o.pending_);
    fresh_ = std::exchange(o.fresh_, false);
    return *this;
  }

  size_t size() const { return a_.size(); }
  bool empty() const { return a_.empty(); }
  // Only the first access writes anything: later ones, from any thread, only read.
  Array1<int32_t>& array() {
    settle();
    if (fresh_) fresh_ = false;
    return a_;
  }
  const Array1<int32_t>& array() const {
    settle();
    if (fresh_) fresh_ = false;
    return a_;
  }
  operator Array1<int32_t>&() { return array(); }
  operator const Array1<int32_t>&() const { return array(); }
  int32_t* data() { return array().data(); }
  const int32_t* data() const { return array().data(); }
  int32_t& operator[](size_t i) { return array()[i]; }
  const int32_t& operator[](size_t i) const { return array()[i]; }
  auto begin() { return array().begin(); }
  auto end() { return array().end(); }
  auto begin() const { return array().begin(); }
  auto end() const { return array().end(); }
  PartIds& operator=(std::initializer_list<int32_t> l) {
    array() = l;
    return *this;
  }
  template <class... A>
  void assign(A&&... a) {
    array().assign(std::forward<A>(a)...);
  }
  void push_back(int32_t v) { array().push_back(v); }
  size_t capacity() const { return a_.capacity(); }
  friend bool operator==(const PartIds& a, const PartIds& b) { return a.array() == b.array(); }
  // Takes o's entries in place of these (the pending numbers are dropped unwritten).
  void swap(Array1<int32_t>& o) {
    pending_.reset();
    fresh_ = false;
    a_.swap(o);
  }
  // Gives the array back, pending numbers and all.
  void release() {
    pending_.reset();
    fresh_ = false;
    Array1<int32_t>().swap(a_);
  }
  // The array was just taken anew, and nothing has been read or written through it.
  void mark_fresh() { fresh_ = true; }
  // Entries first .. first + count - 1 are to hold what rule writes from records (which
  // may be empty for a rule that reads none). Left pending only on a fresh array: one that
  // a part keeps from build to build (a grid rebuilt at every step) is written at once, or
  // each rebuild would first write the numbers the last one left. Written at once, too,
  // when the array or the records do not reach that far; numbers still pending over a
  // longer range are written first, so that the entries beyond the new range keep them.
  void write_later(size_t first, int count, Rule rule, const SharedArray<Array1<IBLANK_REC>>& records, int32_t drop);
  // Whether count numbers of rule are pending (over the range they were left for).
  bool pending(Rule rule, int count) const { return pending_ && pending_->rule == rule && pending_->count == count; }

 private:
  struct Pending {
    size_t first = 0;
    int count = 0;
    Rule rule = nullptr;
    SharedArray<Array1<IBLANK_REC>> records;
    int32_t drop = 0;
  };
  void settle() const {
    if (pending_) write_pending();
  }
  void write_pending() const;

  mutable Array1<int32_t> a_;
  mutable std::unique_ptr<Pending> pending_;
  mutable bool fresh_ = false;
};

// The search record of a part and time level (point location owns what its fields mean).
// Window slots: one per particle trace, so interleaved traces keep their own windows.
inline constexpr int SRCHG_WINDOW_SLOTS = 128;
struct SRCHG {
  float bbox_min[3] = {};  // node box after flat axes are widened
  float bbox_max[3] = {};
  int32_t axis_order[3] = {};  // axes by decreasing extent: primary, secondary, third
  // Per entry and sort axis ([0] primary, [1] secondary): the quantised box maximum in
  // the high 16 bits, the minimum in the low 16 bits.
  Array2<uint32_t> qxyz;
  int32_t max_qext = 0;                     // largest primary qmax - qmin of any entry
  int32_t win_lo[SRCHG_WINDOW_SLOTS] = {};  // -1: the slot has no window yet
  int32_t win_hi[SRCHG_WINDOW_SLOTS] = {};
  int32_t win_key[SRCHG_WINDOW_SLOTS] = {};
  int32_t nentries = 0;
  Array1<SRCH_ELEM> elems;
  // The entries by cell of a coarse grid over the quantised box (all three axes for a
  // volume part, the two sort axes otherwise): per grid cell, ascending, the entries whose
  // box reaches into it, with their range words at hand. The search takes a window's
  // candidates from there.
  int32_t grid_dims[3] = {1, 1, 1};
  // Per run of primary minima with equal qmin >> key_shift, its first entry: the window
  // bounds are found there instead of by a search over the whole record.
  int32_t key_shift = 16;
  Array1<int32_t> key_first;   // (65536 >> key_shift) + 1 entries
  Array1<int32_t> grid_start;  // grid cells + 1 offsets into grid_entries
  Array1<SRCH_REF> grid_entries;
};

// Coordinates of a part's nodes gathered through a node map (its border's or feature's),
// kept for the next download of that representation: valid while the part's coordinates
// keep the generation they were taken at and the map still holds the entries they were
// taken through.
struct GatheredCoords {
  uint64_t generation = 0;  // 0: nothing kept
  Array1<int32_t> map;      // map entries 1..n, 0-based
  Array1<float> xyz[3];     // their x, y and z, 0-based
};

struct PART {
  int32_t gui_part_num = 0;  // part number the client uses (1..4999); a skin's owner slot
  // Packed word: label (bits 0-14) and sequence number (bits 15-29) of the part in the
  // data file, and whether it came from a structured block (bit 30); bit 31 is kept.
  uint32_t file_lab_num : 15 = 0;
  uint32_t file_seq_num : 15 = 0;
  uint32_t from_block : 1 = 0;
  uint32_t file_word_bit31 : 1 = 0;
  // Packed word: the source block's part number of a swept part, -1 for other parts
  // (bits 0-14, signed); the other 17 bits are kept as they are.
  int32_t sweep_source_lab : 15 = 0;
  uint32_t sweep_word_rest : 17 = 0;
  int32_t part_type = 0;
  int32_t has_nsided = 0;
  char description[80] = {};
  int32_t loaded = 0;
  int32_t n3s_derived = 0;
  int32_t dimension_state = 0;
  int32_t normal_cached = 0;
  // 1 when the part's n-sided elements are plain polygons, downloaded one polygon each.
  int32_t nsided_as_polygons = 0;
  double plane_normal[3] = {};
  int32_t elem_maps_built = 0;
  int32_t nsided_maps_built = 0;
  // Packed word: periodic frame (bits 0-9), second index (10-19), instance (20-29).
  struct {
    uint32_t frame : 10 = 0;
    uint32_t second : 10 = 0;
    uint32_t instance : 10 = 0;
    uint32_t rest : 2 = 0;
  } periodic_info;
  double periodic_transform[4][4] = {};
  double periodic_translation[3] = {};
  int32_t periodic_source = 0;
  int32_t feature_params[3] = {};
  int32_t border_match_built = 0;
  std::unique_ptr<PART> skin;
  int32_t structured_kind = 0;
  int32_t cell_type = 0;
  int32_t num_cells = 0;
  int32_t num_cells2 = 0;
  int32_t num_cell_elems = 0;
  int32_t num_cell_elems2 = 0;
  IJK_AXIS ijk[3];
  SharedArray<Array1<IBLANK_REC>> iblank;
  int32_t free_axes[2] = {};
  int32_t iblank_select = 0;
  int32_t num_elems[NUM_ELEMENT_TYPES] = {};
  SharedArray<FastArray2<int32_t>> ele_con[NUM_ELEMENT_TYPES];
  SharedArray<FastArray2<int32_t>> ele_map_c[NUM_ELEMENT_TYPES];
  SharedArray<FastArray2<int16_t>> ele_map_t[NUM_ELEMENT_TYPES];
  int32_t num_border_elems[NUM_BORDER_TYPES] = {};
  FastArray2<int32_t> ele_con_border[NUM_BORDER_TYPES];
  int32_t num_feature_elems[NUM_FEATURE_TYPES] = {};
  FastArray2<int32_t> ele_con_feature[NUM_FEATURE_TYPES];
  PartIds eleid[NUM_ELEMENT_TYPES];
  int32_t nnode = 0;
  SharedArray<Array2<float>> coords;  // 3 rows of nnode + 1 (1-based)
  PartIds nodeid;
  std::vector<std::unique_ptr<PVAR>> va;
  std::vector<std::unique_ptr<PVAR>> vb;
  float geom_time = 0.0f;
  int32_t geom_changed = 0;
  int32_t num_border_nodes = 0;
  Array1<int32_t> border_map;
  Array1<int32_t> elem_border_parent_el;
  Array1<int16_t> elem_border_parent_type;
  Array1<int32_t> border_match;
  int32_t num_feature_nodes = 0;
  Array1<int32_t> feature_map;
  Array1<int32_t> elem_feature_parent_el;
  Array1<int16_t> elem_feature_parent_type;
  // Second time level (filled, swapped and cleared by the trace time-frame code).
  int32_t elem_maps_built2 = 0;
  int32_t num_elems2[NUM_ELEMENT_TYPES] = {};
  SharedArray<FastArray2<int32_t>> ele_con2[NUM_ELEMENT_TYPES];
  SharedArray<FastArray2<int32_t>> ele_map_c2[NUM_ELEMENT_TYPES];
  int32_t nnode2 = 0;
  SharedArray<FastArray2<int16_t>> ele_map_t2[NUM_ELEMENT_TYPES];
  SharedArray<Array2<float>> coords2;
  IJK_AXIS ijk2[3];
  SharedArray<Array1<IBLANK_REC>> iblank2;
  Array2<float> undev_coords;  // 3 rows
  Array2<float> undev_snorms;  // 3 rows
  int32_t num_undev_vertex = 0;
  Array2<float> undev_vertex;  // 2 rows
  SharedArray<SRCHG> srchg;
  SharedArray<SRCHG> srchg2;
  Array1<int32_t> fnode_map;
  // True while fnode_map sends every node i of 1..nnode to file node i, as its builder
  // recorded when it wrote it so: a variable load then needs no pass over the map. Any
  // allocation or release of the map clears it.
  bool fnode_map_identity = false;
  // The same for a run: while fnode_map sends every node i of 1..nnode to file node i +
  // fnode_map_run, as its builder recorded (a part of a span of the model's nodes), this
  // is that shift; -1 when no builder recorded one. Cleared with fnode_map_identity.
  int32_t fnode_map_run = -1;
  // Changes (to a value no part had before) whenever the coordinates are allocated,
  // released or rewritten in place; see part_coords_changed.
  uint64_t coords_generation = 0;
  GatheredCoords border_xyz;
  GatheredCoords feature_xyz;
};

// Writes every pending id of the part (before its iblank records change in place, which
// would otherwise copy them for the ids' rule).
void write_deferred_ids(PART& p);

// The part as last read from its data file. The archive stores it as the fixed 36-word
// image ORIG_IMAGE (pointer words written as 0 and ignored on read).
struct ORIG {
  int32_t nnode = 0;
  int32_t num_elems[NUM_ELEMENT_TYPES] = {};
  int32_t structured_kind = 0;
  IJK_AXIS ijk[3];
};

struct ORIG_AXIS_IMAGE {
  int32_t min, max, step, count, grid, rgrid;
};
struct ORIG_IMAGE {
  int32_t nnode;
  int32_t num_elems[NUM_ELEMENT_TYPES];
  int32_t structured_kind;
  ORIG_AXIS_IMAGE ijk[3];
};
static_assert(sizeof(ORIG_IMAGE) == 144);

ORIG_IMAGE orig_image_of(const ORIG& o);
void orig_from_image(ORIG& o, const ORIG_IMAGE& img);  // counts only; index maps untouched

// Slots 0..MAXPART-1 and the work slot MAXPART.
extern std::array<std::unique_ptr<PART>, MAXPART + 1> Parts;
extern std::array<std::unique_ptr<ORIG>, MAXPART + 1> Origs;
// Parts in slots 0..part_count-1; the work slot is never counted.
extern int part_count;
// Former name of part_count, kept while callers move over.
inline int& num_parts = part_count;
// Non-zero while a creator may allocate the work slot.
extern int special_slot_allowed;
// By part number: the slot of the part carrying it, -1 for none.
extern int part_slot_map[MAXPART];
// By part number: -1 free, anything else taken (all taken until the client sends a table).
extern int used_part_numbers[MAXPART];

// The part record of a slot, nullptr for an empty slot or one out of 0..MAXPART.
PART* part_at(int slot);
// The values of variable v on a part (its va entry), nullptr for none.
inline PVAR* values_of(PART* p, int v) {
  if (p == nullptr || v < 0 || static_cast<size_t>(v) >= p->va.size()) return nullptr;
  return p->va[static_cast<size_t>(v)].get();
}
inline const PVAR* values_of(const PART* p, int v) { return values_of(const_cast<PART*>(p), v); }

int parts_alloc(int slot);
int parts_skin_alloc(int slot);
void part_free(int slot);
void parts_free_all();
// In: the wanted number or -1; out: the number the part gets. Returns 1, or -1 with
// error 8 when no number can be given (the number is then -1).
int alloc_part_number(int* number);
// The same for builders that delete any part of the number they get before they map the
// new part: when no number is free, a wanted number of 1..4999 is kept (before the client
// sends "use part numbers" every number counts as taken). Returns 1, or as above.
int alloc_part_number_replacing(int* number);
void check_part_number(int* number);
// The slot of a part number, -1 when no part carries it or the number is outside 0..4999.
int part_slot(int number);
// 1 when the part in the slot has a variable-value table (va).
int part_has_va(int slot);

// The parent (element type and index) of an element built from another part's elements,
// kept by its running position over the types in order (border and feature elements).
// set does nothing for a position outside the lists; get gives 1, or -1 (outputs
// untouched) for a position outside the `types` counts or the lists.
void set_element_parent(Array1<int32_t>& parent_el, Array1<int16_t>& parent_type, int index, int type_code, int elem);
int get_element_parent(const Array1<int32_t>& parent_el, const Array1<int16_t>& parent_type, const int32_t* counts,
                       int types, int index, int* type_code, int* elem);

// Command "use part numbers".
int use_part_numbers();

// Puts the part table's globals back to their start state.
void part_table_reset();

}  // namespace varnix
