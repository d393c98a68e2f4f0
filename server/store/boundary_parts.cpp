/*
 * Keeps a list of distinct iblank values with a name for each, and builds element parts out of the
 * places in iblanked blocks that carry one of those values. A client is sent the names by
 * send_bnd_list and asks for a part by entry index, which bnd_part reads, checks and hands to
 * make_bnd_iblanked_part. That function runs a counting pass and then a filling pass over each
 * block, and merges the results when several blocks are listed. The passes share the node-use map,
 * hash table 1 and, for several blocks, the work slot, so one build must finish before another
 * starts. Entries are only ever appended until the whole list is dropped, so an index stays good
 * for as long as the list does.
 */
#include "server/store/boundary_parts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/store/block_model.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/hash_tables.h"
#include "server/store/iblanking.h"
#include "server/store/part_arrays.h"
#include "server/store/pvar.h"
#include "server/store/scratch_pool.h"
#include "server/store/store_hooks.h"
#include "server/store/time_sets.h"
#include "server/store/var_pointers.h"
#include "server/store/variables.h"

namespace varnix {

// Entries 0..bnd_count-1 are in use. A capacity of 0 means that nothing is allocated, and it makes
// the next check_bnd_list call allocate from scratch.
int bnd_count = 0;
int bnd_capacity = 0;
// Bnd_list and Bnd_map run in parallel: entry e has its name in the first and its iblank value in
// the second. They are sized, cleared and dropped together.
Array1<bnd_name> Bnd_list;
Array1<int> Bnd_map;

namespace {

// Sizes the name array to n entries, new names zero-filled. The names were once rows of
// a 2-D array, so a failure reports in that array's words.
int size_bnd_names(size_t n, bool grow) {
  // Returns 1, or -1 with the names gone. The caller must then drop Bnd_map and the count as well,
  // or the count would reach past the end of the empty name array.
  try {
    if (alloc_injected_failure()) throw std::bad_alloc();
    Bnd_list.resize(n, bnd_name{});
    return 1;
  } catch (const std::bad_alloc&) {
    Array1<bnd_name>().swap(Bnd_list);
    report_error("check_bnd_list - Bnd_list", __FILE__, __LINE__, ERR_MEMORY,
                 grow ? "D2REALLOC(cols) memory reallocation failed." : "D2CALLOC(cols) memory allocation failed.");
    return -1;
  }
}

}  // namespace

// Adds the value under a name made from the format, unless the value is already listed. Returns 1
// only when an allocation fails, in which case the list is empty; a new value, a known value and a
// null format all give 0, so the result does not tell whether an entry was added.
int check_bnd_list(int value, const char* format) {
  // The list grows before the value is looked at, so it always keeps a free entry.
  if (bnd_capacity == 0) {
    // Both allocations are tried before either result is looked at, and one failure clears both
    // arrays. The capacity is still 0 at that point, so a later call simply tries again.
    const int a = size_bnd_names(BND_GROW_STEP, false);
    const int b = D1CALLOC(Bnd_map, BND_GROW_STEP, "check_bnd_list - Bnd_map");
    if (a < 0 || b < 0) {
      Bnd_list.clear();
      Bnd_map.clear();
      bnd_count = 0;
      return 1;
    }
    bnd_capacity = BND_GROW_STEP;
  } else if (bnd_count + 1 >= bnd_capacity) {
    // Growth comes one entry early: with a capacity of 100, the call that finds 99 entries in use
    // already enlarges the arrays, even if its value turns out to be a duplicate.
    const size_t n = static_cast<size_t>(bnd_capacity + BND_GROW_STEP);
    const int a = size_bnd_names(n, true);
    const int b = D1REALLOC(Bnd_map, n, "check_bnd_list - Bnd_map");
    if (a < 0 || b < 0) {
      // Either array is gone: the list is empty from here on.
      Bnd_list.clear();
      Bnd_map.clear();
      bnd_count = 0;
      bnd_capacity = 0;
      return 1;
    }
    bnd_capacity = static_cast<int>(n);
  }
  for (int e = 0; e < bnd_count; ++e)
    if (Bnd_map[static_cast<size_t>(e)] == value) return 0;
  // With a null format the call only makes room and searches; an unknown value is not recorded.
  if (format == nullptr) return 0;
  Bnd_map[static_cast<size_t>(bnd_count)] = value;
  bnd_name& name = Bnd_list[static_cast<size_t>(bnd_count)];
  name.fill('\0');
  // A name longer than its array is cut short and still ends in a null character.
  std::snprintf(name.data(), name.size(), format, value);
  ++bnd_count;
  return 0;
}

void reset_bnd_list() {
  bnd_count = 0;
  bnd_capacity = 0;
  Array1<bnd_name>().swap(Bnd_list);
  Array1<int>().swap(Bnd_map);
}

// Sends the count and then that many names, in entry order, so that a name's position is the entry
// index a client gives back to bnd_part. The first failed write ends the sending.
void send_bnd_list() {
  const int link = client_connection;
  if (ccsint(link, bnd_count) < 0) return;
  for (int e = 0; e < bnd_count; ++e)
    if (ccsstr(link, Bnd_list[static_cast<size_t>(e)].data(), BND_NAME_BYTES) < 0) return;
}

// ---------------------------------------------------------------------------------------
// Boundary parts.
//
// A boundary part collects, from each listed iblanked block, what carries one iblank value:
// a cell all of whose nodes carry it is copied whole; of a cell that only partly carries
// it, the faces (hexa cells) or edges (quad cells) of its shape whose nodes all carry it
// become tria3/quad4 or bar2 elements. Hash table 1 keys the faces of one block, so that a
// face shared by two cells becomes one element. Each block is walked twice: pass 0 counts
// the elements and marks the used nodes in the node-use map (scratch kind T_FLINT), pass 1
// allocates the arrays and fills them, renumbering the used nodes 1, 2, ... in source
// order. Several blocks are gathered one at a time into the work slot and merged into the
// part after the nodes and elements of the blocks before them.
// ---------------------------------------------------------------------------------------

namespace {

int var_type_of(int v) {
  const FVAR* f = var_entry(v);
  return f ? f->type : CONSTANT;
}

// The highest variable index that is both declared in the summary and present in Vars. Callers
// loop from 1 up to and including it, so with an empty Vars it is at most -1 and no loop runs.
int last_var_index() { return std::min(Vsum.numvars, static_cast<int>(Vars.size()) - 1); }

// 1 when variable v is defined, active and has values at `location` on the record.
bool active_at(const PART* p, int v, int location) {
  const FVAR* f = var_entry(v);
  if (f == nullptr || !f->defined || !f->active) return false;
  int loc = -1;
  return var_on_part(p, v, &loc) && loc == location;
}

// Copies the node value of `from` at node fn to node tn of `to`, by the variable's type.
// Nothing is copied when either index lies outside its array.
void copy_node_value(PVAR* to, int tn, const PVAR* from, int fn, int type) {
  if (!to || !from || !to->rn || !from->rn) return;
  const size_t t = static_cast<size_t>(tn), f = static_cast<size_t>(fn);
  auto copy = [&](auto& dst, const auto& src) {
    if (tn >= 0 && fn >= 0 && t < dst.size() && f < src.size()) dst[t] = src[f];
  };
  if (type == SCALAR) copy(to->rn->sca, from->rn->sca);
  else if (type == VECTOR) copy(to->rn->vec, from->rn->vec);
  else if (type == TENSOR) copy(to->rn->ten, from->rn->ten);
}

// Copies the element value of row fr in type ft of `from` to row tr in type tt of `to`.
void copy_elem_value(PVAR* to, int tt, int tr, const PVAR* from, int ft, int fr, int type) {
  if (!to || !from || !to->re || !from->re) return;
  auto copy = [&](auto& dst, const auto& src) {
    // Element values are two-dimensional, by row and column, and only column 0 is carried over. A
    // row outside either array is skipped, so the target keeps what it held.
    if (tr >= 0 && fr >= 0 && tr < dst.rows && fr < src.rows && dst.cols > 0 && src.cols > 0) dst[tr][0] = src[fr][0];
  };
  PVAR_ELEM_BLOCK& d = to->re->type[static_cast<size_t>(tt)];
  const PVAR_ELEM_BLOCK& s = from->re->type[static_cast<size_t>(ft)];
  if (type == SCALAR) copy(d.sca, s.sca);
  else if (type == VECTOR) copy(d.vec, s.vec);
  else if (type == TENSOR) copy(d.ten, s.ten);
}

void init_bnd_header(PART& p, int number, int value) {
  // The result is an element part even where whole block cells are copied into it: kind 0 makes
  // users such as build_border_hash read the ele_con rows instead of deriving nodes from i, j, k
  // counts.
  p.structured_kind = 0;
  p.gui_part_num = number;
  p.file_lab_num = 0;
  p.file_seq_num = 0;
  // bnd_part tests this type before it lets an existing part number take a boundary recipe.
  p.part_type = BND_PART_TYPE;
  std::snprintf(p.description, sizeof p.description, "Iblank(%d) part", value);
  p.srchg.reset();
  p.srchg2.reset();
  p.elem_maps_built = 0;
  p.nsided_maps_built = 0;
  p.dimension_state = 1;
  p.has_nsided = 0;
  p.loaded = 0;
  p.n3s_derived = 0;
}

// The elements of one new boundary element: its type and up to 8 nodes.
struct NewElem {
  int type;
  int n;
  int nodes[8];
};

// Adds one element (counting in pass 0, filling in pass 1) and marks its nodes used.
void put_element(PART* target, int target_slot, const PART* source, int source_slot, int cell_type, int cell,
                 const NewElem& e, int pass) {
  (void)source_slot;
  const int t = e.type;
  // The element count doubles as the row cursor. In pass 0 it ends as the total, and in pass 1,
  // restarted from 0, it gives the row to fill, so both passes must offer the same elements.
  const int row = target->num_elems[t]++;
  for (int i = 0; i < e.n; ++i) {
    const int node = e.nodes[i];
    if (node >= 1 && static_cast<size_t>(node) < temp_arrays.flint.size())
      temp_arrays.flint[static_cast<size_t>(node)].i = 1;
  }
  if (pass != 1) return;
  if (target->ele_con[t] && row < target->ele_con[t]->rows) {
    // The row still holds the source block's node numbers here. make_single_bnd_iblanked_part
    // translates them once all used nodes are known.
    int32_t* r = (*target->ele_con[t])[row];
    for (int i = 0; i < e.n && i < target->ele_con[t]->cols; ++i) r[i] = e.nodes[i];
  }
  // A face or edge takes the id of the cell it was cut from, so several elements of the new part
  // can carry the same id.
  if (element_ids_in_use()) {
    const Array1<int32_t>& from = source->eleid[cell_type];
    Array1<int32_t>& to = target->eleid[t];
    if (static_cast<size_t>(row) < to.size() && cell >= 0 && static_cast<size_t>(cell) < from.size())
      to[static_cast<size_t>(row)] = from[static_cast<size_t>(cell)];
  }
  for (int v = 1; v <= last_var_index(); ++v) {
    // Element values follow the same rule as ids: each face or edge gets its parent cell's value,
    // read at the cell's type and index in the source.
    if (!active_at(source, v, PER_ELEM)) continue;
    copy_elem_value(values_of(target, v), t, row, values_of(const_cast<PART*>(source), v), cell_type, cell,
                    var_type_of(v));
  }
  (void)target_slot;
}

int nodes_of_type(int t) { return element_type_table[t].nodes; }

}  // namespace

// Finds the elements of one block that carry the value and counts them (pass 0) or stores them
// (pass 1). Pass 1 relies on the target still holding the counts of a pass 0 run for the same
// block and value. Returns 0 or a non-zero error code.
int new_iblanked_elements(PART* target, PART* source, int target_slot, int source_slot, int cells, int cell_type,
                          int value, int pass) {
  if (target == nullptr || source == nullptr) return ERR_BAD_PART;
  // The map is set up anew for each pass, because the caller turns the marks of pass 0 into node
  // numbers. It has nnode + 1 entries since nodes count from 1. ERR_MEMORY stands in when
  // error_state is 0, as returning 0 would read as success.
  if (temp_array_alloc(T_FLINT, source->nnode + 1, 0, 1) < 0) return error_state ? error_state : ERR_MEMORY;
  if (pass == 1) {
    ORIG* o = Origs[static_cast<size_t>(target_slot)].get();
    for (int t = 0; t < NUM_ELEMENT_TYPES - 1; ++t) {
      // These are the totals left by pass 0. The arrays have to be sized from them before the
      // counts are zeroed below.
      const int count = target->num_elems[t];
      if (count == 0) continue;
      if (o) o->num_elems[t] = count;
      if (inpart_alloc(target_slot, ELECON, t, count, nodes_of_type(t), 0) < 0) return error_state;
      if (element_ids_in_use() && inpart_alloc(target_slot, ELEID, t, count, 1, 0) < 0) return error_state;
    }
    for (int v = 1; v <= last_var_index(); ++v) {
      if (!active_at(source, v, PER_ELEM)) continue;
      if (inpvar_alloc(target_slot, 0, v, PER_ELEM, 0) < 0) {
        VARNIX_ERROR_NAMED("new_iblanked_elements", ERR_MEMORY, "Allocating new part's variable PER_ELEM");
        return error_state;
      }
    }
  }
  for (int t = 0; t < NUM_ELEMENT_TYPES - 1; ++t) target->num_elems[t] = 0;
  // Each pass needs the face table to start empty. If the keys of pass 0 were still there in pass
  // 1, every face would look like a duplicate and no face rows would be filled.
  init_block_node_hash(source->nnode);

  const bool estet = loaded_family_traits().estet_blanking != 0;
  // One record array serves two numberings: value is looked up by node number, counting from 1,
  // and cell_code by cell index, counting from 0. So node 5 and cell 5 share a record without
  // being related.
  const Array1<IBLANK_REC>* ib = source->iblank.get();
  auto iblank_of = [&](int node) {
    // A node without a record counts as 1, a normal node, which also disqualifies any face it lies
    // on.
    return ib && node >= 1 && static_cast<size_t>(node) < ib->size() ? (*ib)[static_cast<size_t>(node)].value : 1;
  };
  // A face or edge qualifies when none of its nodes is plainly blanked or normal and all
  // of them (for ESTET data one of them) carry the value.
  auto qualifies = [&](const int* nodes, int n) {
    // For the value -3, a face with nodes -3, -3, -3, 5 has with = 3 of n = 4: it is refused in
    // general but taken for ESTET data. Change the 5 to 0 or 1 and it is refused in both cases. It
    // follows that for a value of 0 or 1 no face or edge can qualify, and only whole cells are
    // copied.
    int with = 0;
    for (int i = 0; i < n; ++i) {
      const int b = iblank_of(nodes[i]);
      if (b == 0 || b == 1) return false;
      if (b == value) ++with;
    }
    return estet ? with > 0 : with == n;
  };
  // Any other cell type is treated as two-node cells. Those are copied when both nodes carry the
  // value, and add nothing when only one does, as neither branch below handles them.
  const int per_cell = cell_type == HEXA8 ? 8 : cell_type == QUAD4 ? 4 : 2;
  for (int e = 0; e < cells; ++e) {
    int nodes[8];
    if (block_elem_nodes(source_slot, cell_type, e, nodes, 0) < 0) continue;
    int with = 0;
    for (int i = 0; i < per_cell; ++i)
      if (iblank_of(nodes[i]) == value) ++with;
    if (with == 0) continue;
    // A whole cell keeps its own type and is not entered in the hash table, which only merges the
    // faces and edges cut from partly carrying cells.
    if (with == per_cell) {
      NewElem w{cell_type, per_cell, {}};
      for (int i = 0; i < per_cell; ++i) w.nodes[i] = nodes[i];
      put_element(target, target_slot, source, source_slot, cell_type, e, w, pass);
      continue;
    }
    const uint32_t code_bits =
        ib && static_cast<size_t>(e) < ib->size() ? (*ib)[static_cast<size_t>(e)].cell_code : 0x4u;
    // The shape sits above the two lowest bits, hence the shift. The fallback 0x4 used for a cell
    // without a record therefore gives shape code 1 (4 >> 2).
    const int code = static_cast<int>((code_bits & CELL_SHAPE_MASK) >> 2);
    if (cell_type == HEXA8) {
      // The last argument is a fixed 0 here, while build_border_hash derives it from the part's
      // iblank_select. The side of the shape that is cut out therefore does not follow how the
      // source block is currently viewed.
      const int faces = block_code_corner(code, 0);
      for (int f = 0; f < faces; ++f) {
        int face[4];
        const int n = block_hexa_subcell_nodes(f, nodes, code, 0, face);
        // A listing that does not come back with three or four nodes cannot become a tria3 or
        // quad4, so it is dropped before a key is made.
        if ((n != 3 && n != 4) || !qualifies(face, n)) continue;
        int key[3];
        sort_face_nodes(n, face, key);
        // A negative result is a failure, 0 means that an earlier cell already gave this face, and
        // a positive one means it is new. The first cell in cell order thus supplies the element's
        // node order, id and values.
        const int added = hash_add_unique_triple_t1(key[0], key[1], key[2]);
        if (added < 0) return error_state ? error_state : ERR_MEMORY;
        if (added == 0) continue;
        NewElem w{n == 3 ? TRIA3 : QUAD4, n, {}};
        for (int i = 0; i < n; ++i) w.nodes[i] = face[i];
        put_element(target, target_slot, source, source_slot, cell_type, e, w, pass);
      }
    } else if (cell_type == QUAD4) {
      int poly[4];
      const int n = block_quad_subcell_nodes(nodes, code, 0, poly);
      for (int i = 0; i < n; ++i) {
        // The modulo closes the outline: for n = 3 the edges are 0-1, 1-2 and 2-0. An edge whose
        // two ends are the same node has no length and is skipped.
        int edge[2] = {poly[i], poly[(i + 1) % n]};
        if (edge[0] == edge[1] || !qualifies(edge, 2)) continue;
        // Neighbouring cells can list a shared edge in opposite directions. With the ends ordered,
        // 9-4 and 4-9 both give the key (4, 9, 0) and merge; the bar itself keeps the direction of
        // the cell that came first.
        const int lo = std::min(edge[0], edge[1]), hi = std::max(edge[0], edge[1]);
        const int added = hash_add_unique_triple_t1(lo, hi, 0);
        if (added < 0) return error_state ? error_state : ERR_MEMORY;
        if (added == 0) continue;
        NewElem w{BAR2, 2, {edge[0], edge[1]}};
        put_element(target, target_slot, source, source_slot, cell_type, e, w, pass);
      }
    }
  }
  return 0;
}

// Runs one pass for one block. Pass 0 leaves only the node and element counts in the target; pass
// 1 also fills coordinates, ids, values and connectivity, and must come straight after pass 0 for
// the same block. Returns 0 or a non-zero error code.
int make_single_bnd_iblanked_part(PART* source, int source_slot, PART* target, int target_slot, int value, int pass) {
  if (source == nullptr || target == nullptr) return ERR_BAD_PART;
  if (source->num_cell_elems != 0) {
    const int r = new_iblanked_elements(target, source, target_slot, source_slot, source->num_cells, source->cell_type,
                                        value, pass);
    if (r != 0) return r;
  } else {
    // A block without cells gives an empty result: the counts are zeroed and the map is set up
    // without marks, so that the code below works on this block's state and not on an earlier
    // one's.
    for (int t = 0; t < NUM_ELEMENT_TYPES - 1; ++t) target->num_elems[t] = 0;
    if (temp_array_alloc(T_FLINT, source->nnode + 1, 0, 1) < 0) return error_state ? error_state : ERR_MEMORY;
  }
  Array1<flint_word>& map = temp_arrays.flint;
  const int limit = std::min(source->nnode, static_cast<int>(map.size()) - 1);
  int count = 0;
  // Turns marks into new numbers in place. If nodes 3, 7 and 8 are marked, their entries become 1,
  // 2 and 3, while 0 goes on meaning unused.
  for (int n = 1; n <= limit; ++n)
    if (map[static_cast<size_t>(n)].i != 0) map[static_cast<size_t>(n)].i = ++count;
  target->nnode = count;
  if (pass != 1) return 0;

  if (ORIG* o = Origs[static_cast<size_t>(target_slot)].get()) o->nnode = count;
  if (count > 0) {
    // Node arrays have count + 1 entries because new node numbers start at 1; entry 0 is not
    // filled.
    if (inpart_alloc(target_slot, PCOORD, 0, 3, count + 1, 0) < 0) return error_state;
    if (node_ids_in_use() && inpart_alloc(target_slot, NODEID, 0, count + 1, 0, 0) < 0) return error_state;
    const Array2<float>* sc = source->coords.get();
    Array2<float>& tc = *target->coords;
    for (int n = 1; n <= limit; ++n) {
      const int to = map[static_cast<size_t>(n)].i;
      if (to == 0) continue;
      for (int a = 0; a < 3; ++a)
        if (sc && static_cast<size_t>(n) < (*sc)[static_cast<size_t>(a)].size())
          tc[static_cast<size_t>(a)][static_cast<size_t>(to)] = (*sc)[static_cast<size_t>(a)][static_cast<size_t>(n)];
      if (node_ids_in_use()) {
        // Unless the data file gives ids, a node's id is its number in the source block. Given ids
        // are copied, with 0 where the source has none for that node.
        int id = n;
        if (Node_Labels == IDS_GIVEN)
          id = static_cast<size_t>(n) < source->nodeid.size() ? source->nodeid[static_cast<size_t>(n)] : 0;
        target->nodeid[static_cast<size_t>(to)] = id;
      }
    }
    for (int v = 1; v <= last_var_index(); ++v) {
      if (!active_at(source, v, PER_NODE)) continue;
      if (inpvar_alloc(target_slot, 0, v, PER_NODE, 0) < 0) {
        VARNIX_ERROR_NAMED("make_single_bnd_iblanked_part", ERR_MEMORY, "Allocating new part's nodal variable");
        return error_state;
      }
      PVAR* to = values_of(target, v);
      const PVAR* from = values_of(source, v);
      const int type = var_type_of(v);
      for (int n = 1; n <= limit; ++n) {
        const int t = map[static_cast<size_t>(n)].i;
        if (t != 0) copy_node_value(to, t, from, n, type);
      }
    }
  }
  // Last step of the fill: each row goes from source node numbers to the new ones through the map.
  // With the numbering 3, 7, 8 to 1, 2, 3, a row 7 8 3 becomes 2 3 1. This must happen exactly
  // once per fill, since a second run would take new numbers for source numbers.
  for (int t = 0; t < NUM_ELEMENT_TYPES - 1; ++t) {
    if (target->num_elems[t] == 0 || !target->ele_con[t]) continue;
    FastArray2<int32_t>& con = target->ele_con[t].writable();
    const int rows = std::min(target->num_elems[t], con.rows);
    const int cols = std::min(nodes_of_type(t), con.cols);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        int32_t& node = con[r][c];
        node = node >= 1 && node <= limit ? map[static_cast<size_t>(node)].i : 0;
      }
  }
  return 0;
}

// Adds one block's result to the part. Pass 0 only sums the counts, so that the part's arrays can
// be allocated in full; pass 1 appends the data. The result is 0 in every case, also when there is
// nothing to merge into.
int merge_bnd_block(PART* work, PART* part, int pass) {
  if (work == nullptr || part == nullptr) return 0;
  if (pass == 0) {
    part->nnode += work->nnode;
    for (int t = 0; t < NUM_ELEMENT_TYPES - 1; ++t) part->num_elems[t] += work->num_elems[t];
    return 0;
  }
  const int part_slot_now = part_slot(part->gui_part_num);
  ORIG* o = part_slot_now >= 0 ? Origs[static_cast<size_t>(part_slot_now)].get() : nullptr;
  if (o == nullptr) return 0;
  // During the fill, the part's ORIG counts say how much has been written so far, whereas the
  // part's own counts already hold the totals. The caller sets the node count to 0 before the
  // first block.
  const int node_off = o->nnode;
  if (work->nnode > 0 && part->coords && work->coords) {
    Array2<float>& to = *part->coords;
    const Array2<float>& from = *work->coords;
    for (int n = 1; n <= work->nnode; ++n) {
      const size_t t = static_cast<size_t>(node_off + n), f = static_cast<size_t>(n);
      for (size_t a = 0; a < 3; ++a)
        if (t < to[a].size() && f < from[a].size()) to[a][t] = from[a][f];
      if (node_ids_in_use() && (Node_Labels == IDS_ASSIGN || Node_Labels == IDS_GIVEN) && t < part->nodeid.size() &&
          f < work->nodeid.size())
        part->nodeid[t] = work->nodeid[f];
    }
    for (int v = 1; v <= last_var_index(); ++v) {
      if (!active_at(work, v, PER_NODE)) continue;
      const int type = var_type_of(v);
      for (int n = 1; n <= work->nnode; ++n)
        copy_node_value(values_of(part, v), node_off + n, values_of(work, v), n, type);
    }
  }
  for (int t = 0; t < NUM_ELEMENT_TYPES - 1; ++t) {
    const int count = work->num_elems[t];
    if (count == 0 || !work->ele_con[t] || !part->ele_con[t]) continue;
    const int off = o->num_elems[t];
    FastArray2<int32_t>& to = part->ele_con[t].writable();
    const FastArray2<int32_t>& from = *work->ele_con[t];
    const int cols = std::min({nodes_of_type(t), to.cols, from.cols});
    for (int r = 0; r < count && r < from.rows && off + r < to.rows; ++r) {
      // If earlier blocks brought 10 nodes and 4 elements of this type, node 3 of this block
      // becomes node 13 and its row 0 goes to row 4. Coincident nodes of different blocks are not
      // joined.
      for (int c = 0; c < cols; ++c) to[off + r][c] = from[r][c] + node_off;
      if (element_ids_in_use() && static_cast<size_t>(off + r) < part->eleid[t].size() &&
          static_cast<size_t>(r) < work->eleid[t].size())
        part->eleid[t][static_cast<size_t>(off + r)] = work->eleid[t][static_cast<size_t>(r)];
    }
    for (int v = 1; v <= last_var_index(); ++v) {
      if (!active_at(work, v, PER_ELEM)) continue;
      const int type = var_type_of(v);
      for (int r = 0; r < count; ++r) copy_elem_value(values_of(part, v), t, off + r, values_of(work, v), t, r, type);
    }
  }
  // The cursors move only after nodes, rows and values are all placed, as every offset above is
  // taken from them.
  o->nnode += work->nnode;
  for (int t = 0; t < NUM_ELEMENT_TYPES - 1; ++t) o->num_elems[t] += work->num_elems[t];
  return 0;
}

// The recipe is two words, number and then entry, in the order unpack_bnd_iblanked reads them. A
// span that is too short is left untouched, and unpacking one gives a default recipe.
void pack_bnd_iblanked(const BndRecipe& b, std::span<int32_t> iparam) {
  if (iparam.size() < BND_RECIPE_WORDS) return;
  iparam[0] = b.number;
  iparam[1] = b.entry;
}

BndRecipe unpack_bnd_iblanked(std::span<const int32_t> iparam) {
  if (iparam.size() < BND_RECIPE_WORDS) return {};
  return {iparam[0], iparam[1]};
}

// Builds the part, or rebuilds it in its slot if the number is already in use. The entry is an
// index into the boundary list, not the iblank value itself. Returns 0, or non-zero on failure: an
// error code, or 1 when no slot can be had.
int make_bnd_iblanked_part(int n, const int* parts, int number, int entry) {
  if (entry < 0 || entry >= bnd_count || static_cast<size_t>(entry) >= Bnd_map.size()) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Boundary entry %d is not in the boundary list", entry);
    return ERR_INVALID_ARGUMENT;
  }
  if (number < 1 || number > MAX_PART_NUMBER || n < 1 || parts == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Bad boundary part request (part %d, %d blocks)", number, n);
    return ERR_INVALID_ARGUMENT;
  }
  const int value = Bnd_map[static_cast<size_t>(entry)];
  int slot = part_slot(number);
  if (slot < 0) {
    slot = part_count;
    if (part_count >= MAXPART) {
      std::printf("TRYING TO EXCEEDED MAXPART (%d)\n", MAXPART);
      std::printf("==>Part allocation error\n");
      return 1;
    }
    // The number is mapped and part_count raised only after the allocation has succeeded, so a
    // failure here leaves the part table as it was.
    if (parts_alloc(slot) < 0) {
      std::printf("==>Part allocation error\n");
      return 1;
    }
    part_slot_map[number] = slot;
    ++part_count;
    init_bnd_header(*Parts[static_cast<size_t>(slot)], number, value);
  }
  PART* part = Parts[static_cast<size_t>(slot)].get();
  part->nnode = 0;
  for (int t = 0; t < NUM_ELEMENT_TYPES - 1; ++t) part->num_elems[t] = 0;

  // One block can be built straight into the part's slot, with no work slot and no merge. A
  // missing block is an error here, whereas in a longer list it is skipped.
  if (n == 1) {
    const int src_slot = part_slot(parts[0]);
    PART* src = part_at(src_slot);
    if (src == nullptr) return ERR_BAD_PART;
    int r = make_single_bnd_iblanked_part(src, src_slot, part, slot, value, 0);
    if (r == 0) r = make_single_bnd_iblanked_part(src, src_slot, part, slot, value, 1);
    if (r != 0) return r;
  } else {
    // The permission is raised for this single allocation and lowered again whatever its result. A
    // work part left by an earlier build is used again.
    special_slot_allowed = 1;
    const int made = Parts[SPECIAL_SLOT] ? 1 : parts_alloc(SPECIAL_SLOT);
    special_slot_allowed = 0;
    if (made < 0 || !Parts[SPECIAL_SLOT]) {
      std::printf("==>Part allocation error\n");
      return 1;
    }
    PART* work = Parts[SPECIAL_SLOT].get();
    init_bnd_header(*work, number, value);
    // The work slot carries one block at a time: values of an earlier block must not be
    // taken for the next block's.
    if (inpvar_free_part(SPECIAL_SLOT, 0) < 0) return error_state ? error_state : ERR_MEMORY;
    // All blocks are counted before anything is allocated, as the part's arrays are sized once for
    // the sum of the blocks.
    for (int b = 0; b < n; ++b) {
      const int src_slot = part_slot(parts[b]);
      PART* src = part_at(src_slot);
      if (src == nullptr) continue;
      const int r = make_single_bnd_iblanked_part(src, src_slot, work, SPECIAL_SLOT, value, 0);
      if (r != 0) return r;
      merge_bnd_block(work, part, 0);
    }
    ORIG* o = Origs[static_cast<size_t>(slot)].get();
    o->nnode = 0;
    if (part->nnode != 0) {
      if (inpart_alloc(slot, PCOORD, 0, 3, part->nnode + 1, 0) < 0) return error_state;
      if (node_ids_in_use() && inpart_alloc(slot, NODEID, 0, part->nnode + 1, 0, 0) < 0) return error_state;
      for (int t = 0; t < NUM_ELEMENT_TYPES - 1; ++t) {
        if (part->num_elems[t] == 0) continue;
        o->num_elems[t] = 0;
        if (inpart_alloc(slot, ELECON, t, part->num_elems[t], nodes_of_type(t), 0) < 0) return error_state;
        if (element_ids_in_use() && inpart_alloc(slot, ELEID, t, part->num_elems[t], 1, 0) < 0) return error_state;
      }
      for (int v = 1; v <= last_var_index(); ++v) {
        for (int location : {PER_NODE, PER_ELEM}) {
          // A variable gets room in the part as soon as one listed block has values at that
          // location; merging a block without them copies nothing for it.
          bool any = false;
          for (int b = 0; b < n && !any; ++b) any = active_at(part_at(part_slot(parts[b])), v, location);
          if (any && inpvar_alloc(slot, 0, v, location, 0) < 0) return error_state ? error_state : ERR_MEMORY;
        }
      }
    }
    for (int b = 0; b < n; ++b) {
      const int src_slot = part_slot(parts[b]);
      PART* src = part_at(src_slot);
      if (src == nullptr) continue;
      if (inpvar_free_part(SPECIAL_SLOT, 0) < 0) return error_state ? error_state : ERR_MEMORY;
      // Pass 0 is repeated because the work slot now holds the counts of another block. After
      // counting blocks of 5 and 9 elements it says 9, while pass 1 on the first block needs 5.
      int r = make_single_bnd_iblanked_part(src, src_slot, work, SPECIAL_SLOT, value, 0);
      if (r == 0) r = make_single_bnd_iblanked_part(src, src_slot, work, SPECIAL_SLOT, value, 1);
      if (r != 0) return r;
      merge_bnd_block(work, part, 1);
    }
  }
  // The steps from here on look at the part as a whole, so they wait until every block has been
  // filled in.
  classify_part_dimension(slot);
  for (int v = 1; v <= last_var_index(); ++v) {
    int loc = -1;
    if (var_active_on_part(slot, v, &loc)) scan_part_var_defined(slot, v);
  }
  part->geom_time = get_tspan_cur_step(0, 0);
  return 0;
}

// Answers a client's request for a boundary part. The stream holds a count, the list of part
// numbers, the boundary entry and the new part's number; the reply is 1, or -1 for any failure.
void bnd_part() {
  const int link = client_connection;
  int n = 0;
  ccrint(link, 1, &n);
  // A count of -5 becomes 0 and one above MAXPART becomes MAXPART. The extra entry in the
  // allocation below keeps the buffer from being empty when the count is 0.
  const size_t cap = static_cast<size_t>(std::clamp(n, 0, MAXPART));
  Array1<int> numbers;
  int got = 0;
  bool ok = true;
  if (D1CALLOC(numbers, cap + 1, "") < 0) {
    // The list is still read to its end so the stream stays in step.
    int dummy = 0;
    ccriar(link, 1, &dummy, 0, &got);
    ok = false;
  } else if (ccriar(link, 1, numbers.data(), static_cast<int>(cap), &got) < 0) {
    ok = false;
  }
  int entry = -1, number = -1;
  // Both values are read even if the list failed, and only then is -1 sent, so that they are not
  // left in the stream for the next request.
  ccrint(link, 1, &entry);
  ccrint(link, 1, &number);
  if (!ok || got < 0) {
    ccsint(link, -1);
    return;
  }
  got = std::min(got, static_cast<int>(cap));
  std::vector<int> kept;
  // Numbers that name no part, or a part that is not an iblanked block (kind 2), are dropped
  // without notice. The request fails only if none remain.
  for (int i = 0; i < got; ++i) {
    const PART* p = part_at(part_slot(numbers[static_cast<size_t>(i)]));
    if (p != nullptr && p->structured_kind == 2) kept.push_back(numbers[static_cast<size_t>(i)]);
  }
  if (kept.empty() || entry < 0 || entry >= bnd_count || number < 1 || number > MAX_PART_NUMBER) {
    ccsint(link, -1);
    return;
  }
  Array1<int> list;
  if (D1CALLOC(list, kept.size(), "bnd_it, filter_list") < 0) {
    ccsint(link, -1);
    return;
  }
  std::copy(kept.begin(), kept.end(), list.begin());
  bool built = false;
  if (const PART* existing = part_at(part_slot(number))) {
    // The number already names a part: only a boundary part may take a boundary recipe.
    if (existing->part_type != BND_PART_TYPE) {
      ccsint(link, -1);
      return;
    }
  } else {
    // Only a new number is built here. For an existing boundary part the elements stay as they
    // are, and just the recipe is passed on below with a built flag of 0.
    const int r = make_bnd_iblanked_part(static_cast<int>(list.size()), list.data(), number, entry);
    if (r != 0 || part_slot(number) < 0) {
      ccsint(link, -1);
      return;
    }
    built = true;
  }
  int32_t iparam[BND_RECIPE_WORDS] = {};
  pack_bnd_iblanked({number, entry}, iparam);
  // The hook is optional: when none is set the request still succeeds. It is given the filtered
  // block list, not the one the client sent.
  if (store_hooks.record_created_part != nullptr &&
      store_hooks.record_created_part(number, built ? 1 : 0, BND_PART_TYPE, list.data(), static_cast<int>(list.size()),
                                      iparam, BND_RECIPE_WORDS) < 0) {
    ccsint(link, -1);
    return;
  }
  ccsint(link, 1);
}

}  // namespace varnix
