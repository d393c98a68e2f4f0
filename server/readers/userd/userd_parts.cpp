/*
 * Turns the library's connectivity, node and block data into entries of the part table and
 * refreshes them when the geometry changes. Client requests, connectivity changes and new block
 * ranges all end in create_userd_parts, which loads the shared node data if needed and hands
 * single requests to build_one. Unstructured parts are compacted from global coordinates held in
 * the scratch pool; block parts are filled one coordinate component at a time. The builders set no
 * time step themselves and rely on the one selected before them. Coordinate changes take a
 * separate path that keeps the connectivity and rewrites node positions.
 */
#include "server/readers/userd/userd_parts.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/core/wire.h"
#include "server/native/file_parts.h"
#include "server/native/part_builder.h"
#include "server/native/part_coords.h"
#include "server/readers/used_nodes.h"
#include "server/readers/userd/userd_calls.h"
#include "server/readers/userd/userd_geometry.h"
#include "server/store/active_parts.h"
#include "server/store/block_model.h"
#include "server/store/block_parts.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/hash_tables.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace {

// Per element type, the row pointers handed to the library: they point into the part's
// own connectivity block, so the rows are written once, where they stay. They only
// grow, so a round of many parts allocates once per element type.
std::vector<int*> conn_rows[USERD_ELEMENT_TYPES];
// Shared by successive unstructured builds: load_userd_part_conn prepares it for the current
// global node count before compacting a part.
UsedNodeMarks node_marks;

// The choice is worked out from num_global_nodes at the moment of the call, so filling, searching
// and resetting the map agree only while that count stays the same. Exactly 2000000 nodes still
// means table 2; 2000001 means table 0.
int id_map_table() { return num_global_nodes > USERD_BIG_MODEL_NODES ? 0 : 2; }
// Used to fill the map, with *node carrying the node number in. Searches go through
// hash_find_values instead, and both sides must take the table from id_map_table.
int id_map_lookup(int id, int insert, int* node) {
  return id_map_table() == 0 ? hash_lookup_int(id, insert, node) : hash_lookup_int_t2(id, insert, node);
}

// The wanted request round of "create userd parts" is bounded by the part table.
constexpr int MAX_REQUEST = MAXPART;

// A model part with a nonzero periodic instance fails this test, so the connectivity and
// coordinate updates pass it over. Null gives false, which lets callers hand in the result of
// part_at directly.
bool is_model_part(const PART* p) {
  return p != nullptr && p->part_type == part_type_code::MODEL && p->periodic_info.instance == 0;
}

// The slot for a part of number `number` (mode 0) or a new part wanting `wanted` (mode
// 1); -1 when none can be had (the MAXPART line printed).
int userd_part_slot(int mode, int wanted, int* number) {
  // In a rebuild `wanted` is the number the part already has; for a new part it is the library's
  // part id, taken as the preferred number.
  if (mode == 0) return take_part_slot(-1, wanted, 0, number);
  if (part_count >= MAXPART) {
    std::printf("TRYING TO EXCEEDED MAXPART (%d)\n", MAXPART);
    return -1;
  }
  *number = wanted;
  // The number is reserved before the slot is allocated, so a failure from here on has to give the
  // number back.
  if (alloc_part_number(number) < 0) return -1;
  const int slot = part_count;
  if (parts_alloc(slot) < 0) {
    used_part_numbers[*number] = -1;
    return -1;
  }
  // The map entry and the count change only once the slot exists, so a failed allocation leaves
  // both as they were. New parts go to the end of the table, and userd_part_builder depends on
  // that to find what a round made.
  part_slot_map[*number] = slot;
  ++part_count;
  return slot;
}

// Both file numbers are kept in 15 bits, a range of 0 to 32767. Later rebuilds take the library id
// back from file_lab_num, and `pos` must be a valid 1-based place in Pbuild.
void set_unstructured_identity(int slot, int number, int id, int pos) {
  PART* p = part_at(slot);
  p->gui_part_num = number;
  p->file_lab_num = static_cast<uint32_t>(id) & 0x7fffu;
  p->file_seq_num = static_cast<uint32_t>(pos) & 0x7fffu;
  p->from_block = 0;
  p->part_type = part_type_code::MODEL;
  p->dimension_state = 1;
  // Zero marks the part as unstructured; the update functions below sort parts into the two kinds
  // by this field.
  p->structured_kind = 0;
  p->elem_maps_built = 0;
  std::snprintf(p->description, sizeof p->description, "%s", Pbuild[static_cast<size_t>(pos)].description);
}

// `place` and `element` count from 1, hence the - 1 when the element id is fetched. The id line is
// left out when the part carries no element ids for this type.
void print_missing_node(int id, int number, int type, int place, int element, const PART& p) {
  std::printf("*** node id: %d has no corresponding node ****\n", id);
  std::printf(" Occurred in part: %d\n", number);
  std::printf("          in element type: %s\n", element_type_table[type].keyword);
  std::printf("          in location %d of internal element number: %d\n", place, element);
  if (!p.eleid[type].empty())
    std::printf("          which is element id: %d\n\n", p.eleid[type][static_cast<size_t>(element - 1)]);
}

// Turns the node ids of the part's connectivity into global node numbers: 0, or 5 at
// the first id the map does not hold. The map is only read here, so a large part looks
// its ids up on the worker pool, each piece over its own entries; the first id missing
// in entry order is the one reported, as a serial walk would.
int map_node_ids(PART& p) {
  for (int t = 0; t < USERD_ELEMENT_TYPES; ++t) {
    if (p.num_elems[t] == 0) continue;
    const int npe = nodes_per_element[t];
    int32_t* q = p.ele_con[t].writable().block.data();
    const long k = static_cast<long>(p.num_elems[t]) * npe;
    // One piece per 65536 entries, at least one and at most four per pool thread. With 1000000
    // entries the shift gives 15 pieces, which a pool of size 2 cuts to 8.
    const int pieces = static_cast<int>(std::min<long>(std::max<long>(k >> 16, 1), 4L * plat_pool_size()));
    std::vector<long> missing(static_cast<size_t>(pieces), -1);
    plat_parallel_for(pieces, [&](int i) {
      // Neighbouring pieces share their boundary value, so the entries are covered once without
      // gaps: 10 entries in 3 pieces split at 0, 3, 6 and 10.
      const long from = k * i / pieces;
      // A result of 0 or more is the place, within this piece, of an id the map lacks; adding
      // `from` makes it a place in the whole array. A piece writes just its own element of
      // `missing`, so no lock is needed.
      const long at = hash_find_values(id_map_table(), q + from, k * (i + 1) / pieces - from);
      if (at >= 0) missing[static_cast<size_t>(i)] = from + at;
    });
    // Pieces are in entry order, so the first one with a hit holds the lowest missing place.
    for (long c : missing)
      if (c >= 0) {
        // The flat place is split back into element and corner: with 4 nodes per element, c = 13
        // is location 2 of element 4.
        print_missing_node(q[c], p.gui_part_num, t, static_cast<int>(c % npe) + 1, static_cast<int>(c / npe) + 1, p);
        return ERR_BAD_PART;
      }
  }
  return 0;
}

// The part's identity and build for one request; the part is deleted when it fails.
// 0, or 1 when the request failed.
int build_one(int mode, int id, int number_in, const int* r9, int select, bool block) {
  // The id is turned into a 1-based place in the part list; anything outside 1..file_part_count
  // would index past Pbuild and is refused here.
  const int pos = convert_part_num("file_lab_num", id, "file_seq_num");
  if (pos < 1 || pos > file_part_count) {
    std::printf("PROBLEM: part id %d is not in the part list\n", id);
    return 1;
  }
  const PBUILD& pb = Pbuild[static_cast<size_t>(pos)];
  // A request whose kind does not match the part list is skipped without touching a part and does
  // not count as a failure.
  if (block ? pb.kind == 0 : pb.kind != 0) return 0;
  // A block request the block cannot give is refused before any part is touched, so a
  // bad rebuild leaves the part as it was.
  if (block && (select < 0 || select > 2 || !block_ranges_fit(pb.elem_counts, r9))) return 1;
  int number = -1;
  const int slot = userd_part_slot(mode, mode == 1 ? id : number_in, &number);
  if (slot < 0) return 1;
  int st;
  if (block) {
    // The identity call is given the list place but not the library's id, so the label number and
    // the description are filled in after it.
    set_block_part_identity(slot, number, pos, pb.kind, select);
    PART* p = part_at(slot);
    p->file_lab_num = static_cast<uint32_t>(id) & 0x7fffu;
    std::snprintf(p->description, sizeof p->description, "%s", pb.description);
    st = userd_block_part(slot, pos, mode, r9);
  } else {
    set_unstructured_identity(slot, number, id, pos);
    st = load_userd_part_conn(slot, pos);
  }
  // A build that stopped half way leaves incomplete arrays, so the part is removed, in a rebuild
  // as well as for a new part.
  if (st != 0) {
    int gone = -1;
    delete_part(number, &gone);
    return 1;
  }
  PART* p = part_at(part_slot(number));
  // A new part without nodes is dropped quietly and the request still counts as done. With
  // changing connectivity it is kept, since another step may give it nodes, and a rebuilt part is
  // kept in any case.
  if (p->nnode == 0 && mode == 1 && Geom_change != CONN_CHANGE) {
    int gone = -1;
    delete_part(number, &gone);
    return 0;
  }
  // Records the time the coordinates belong to; wants_update compares against it and skips the
  // part while the time is unchanged.
  p->geom_time = get_tspan_cur_step(0, 0);
  return 0;
}

}  // namespace

int load_userd_global_nodes() {
  const int n = num_global_nodes;
  if (n > 0) {
    if (temp_array_alloc(T_GCOORD, n + 1, 0, 0) < 0) return ERR_MEMORY;
    // The library writes packed x, y, z triples from the start of the array, so node 1 takes
    // floats 0 to 2. This differs from the id array below, which leaves its first place unused.
    if (ud_get_global_coords(reinterpret_cast<float*>(temp_arrays.gcoord.data())) == -1) {
      std::printf("PROBLEM: Trouble getting global unstructured coords\n");
      return ERR_READ;
    }
    if (Node_Labels == IDS_GIVEN) {
      if (temp_array_alloc(T_NID, n + 1, 0, 1) < 0) return ERR_MEMORY;
      if (init_hash_table(id_map_table(), n, 3) == nullptr) return ERR_MEMORY;
      // Node n's id lands at index n: the array is 1-based, as the part builder reads it.
      if (ud_get_global_node_ids(temp_arrays.nid.data() + 1) == -1) {
        std::printf("PROBLEM: Trouble getting global node ids\n");
        return ERR_READ;
      }
      // The map takes a library id to its 1-based node number. `node` is a copy because the lookup
      // takes its address, which keeps the loop counter out of its reach.
      for (int i = 1; i <= n; ++i) {
        int node = i;
        id_map_lookup(temp_arrays.nid[static_cast<size_t>(i)], 1, &node);
      }
    }
  } else {
    // Without global nodes, ids left from an earlier geometry must not stay behind.
    temp_array_free(T_NID);
  }
  // Both flags are set after the reads have succeeded, and also when there was nothing to read, so
  // an empty model or one without given ids is not loaded again for the next round.
  global_coords_loaded = 1;
  global_ids_loaded = 1;
  return 0;
}

// Allocates the connectivity per element type, lets the library write into it, turns node ids into
// global node numbers and then compacts the part to the nodes it uses. The global coordinates must
// be loaded before the call. On failure the part is left partly filled for the caller to delete.
int load_userd_part_conn(int slot, int pos) {
  PART* p = part_at(slot);
  const PBUILD& pb = Pbuild[static_cast<size_t>(pos)];
  const bool element_ids = Element_Labels != IDS_OFF && !Ignore_element;
  // Entries for types without elements stay null, so the library receives pointers just for the
  // types that have storage.
  int** rows[USERD_ELEMENT_TYPES] = {};
  int* ids[USERD_ELEMENT_TYPES] = {};
  for (int t = 0; t < USERD_ELEMENT_TYPES; ++t) {
    const int m = pb.elem_counts[t];
    p->num_elems[t] = m;
    // Where the slot has an Origs entry, its counts have to follow the part's own.
    if (Origs[static_cast<size_t>(slot)]) Origs[static_cast<size_t>(slot)]->num_elems[t] = m;
    if (m == 0) continue;
    const int npe = nodes_per_element[t];
    if (inpart_alloc(slot, ELECON, t, m, npe, 0) < 0) return ERR_MEMORY;
    if (element_ids && inpart_alloc(slot, ELEID, t, m, 0, 0) < 0) return ERR_MEMORY;
    try {
      if (conn_rows[t].size() < static_cast<size_t>(m)) conn_rows[t].resize(static_cast<size_t>(m));
    } catch (const std::bad_alloc&) {
      VARNIX_ERROR(ERR_MEMORY, "conn_array");
      return ERR_MEMORY;
    }
    int32_t* block = p->ele_con[t].writable().block.data();
    // Row e starts e * npe entries into the block: with 4 nodes per element, row 2 starts at entry
    // 8. The pointers are taken after the allocation and hold only while the block stays where it
    // is.
    for (int e = 0; e < m; ++e) conn_rows[t][static_cast<size_t>(e)] = block + static_cast<size_t>(e) * npe;
    rows[t] = conn_rows[t].data();
    if (element_ids) ids[t] = p->eleid[t].data();
  }
  if (ud_get_element_connectivities_for_part(pos, rows) == -1) {
    std::printf("PROBLEM: Trouble getting element connectivities for part %d\n", pos);
    return ERR_READ;
  }
  // Ids are read from the library if it supplies them; otherwise numbers are made up below,
  // because labels are still wanted.
  if (element_ids && Element_Labels == IDS_GIVEN) {
    if (ud_get_element_ids_for_part(pos, ids) == -1) {
      std::printf("PROBLEM: Trouble getting element ids for part %d\n", pos);
      return ERR_READ;
    }
  } else if (element_ids) {
    // Numbering restarts at 1 for each element type, so ids made here are unique within a type but
    // not across the part.
    for (int t = 0; t < USERD_ELEMENT_TYPES; ++t)
      for (int e = 0; e < p->num_elems[t]; ++e) p->eleid[t][static_cast<size_t>(e)] = e + 1;
  }
  // When ids are not given, or not loaded, the connectivity is taken to hold global node numbers
  // from 1 already and the mapping is skipped.
  const bool given = Node_Labels == IDS_GIVEN && global_ids_loaded;
  // Has to come before the compaction, which reads the entries as node numbers and not as ids.
  if (given)
    if (int r = map_node_ids(*p); r != 0) return r;
  if (!node_marks.prepare(num_global_nodes)) return ERR_MEMORY;
  ModelNodeList model;
  model.xyz = reinterpret_cast<const float*>(temp_arrays.gcoord.data());
  model.count = num_global_nodes;
  // The labels come from the 1-based id array. They are left null when ids are not given or are to
  // be ignored, although the mapping above still runs in the latter case.
  model.labels = given && !Ignore_node ? temp_arrays.nid.data() : nullptr;
  // Catches coordinates that were freed or belong to a smaller model before the compaction indexes
  // them by node number.
  if (num_global_nodes > 0 && temp_arrays.gcoord.size() < static_cast<size_t>(num_global_nodes)) return ERR_READ;
  if (int r = compact_part_nodes(slot, model, node_marks); r != 0) {
    if (r == ERR_BAD_PART)
      std::printf("PROBLEM: part %d uses a node number outside 1..%d\n", p->gui_part_num, num_global_nodes);
    return r;
  }
  // Reached only after connectivity, ids and coordinates are all in place.
  p->loaded = 1;
  classify_part_dimension(slot);
  return 0;
}

// Prepares the part for the requested ranges, reads iblank values if the block has them, then
// fills x, y and z in turn and finishes with the cells. `pos` and the ranges were checked by
// build_one, and a nonzero return leaves the part unfinished.
int userd_block_part(int slot, int pos, int mode, const int r9[9]) {
  const PBUILD& pb = Pbuild[static_cast<size_t>(pos)];
  BlockPartShape shape;
  std::copy(pb.elem_counts, pb.elem_counts + 3, shape.dims);
  std::copy(r9, r9 + BLOCK_RANGE_VALUES, shape.ranges);
  // Kind 2 is a block with iblanking; just for those does T_NEWID get loaded and passed on.
  shape.iblanked = pb.kind == 2;
  shape.node_ids = Node_Labels == IDS_GIVEN && !Ignore_node;
  shape.element_ids = Element_Labels == IDS_GIVEN && !Ignore_element;
  shape.zero_fill = mode == 1;
  shape.track_z = true;
  if (int r = begin_block_part(slot, shape); r != 0) return r;
  // The iblank values must be in T_NEWID before the first component, since the scatter of each
  // component receives them.
  if (shape.iblanked)
    if (int r = get_userd_block_data_iblanking(pos); r != 0) return r;
  PART& p = *part_at(slot);
  // A part of the whole block (no file node map) has its nodes in the block's order: the
  // library writes each component straight into the part's row.
  const bool whole = p.fnode_map.empty();
  for (int c = 0; c < 3; ++c) {
    // Rows are 1-based while the reader stores node b at values[b - 1]; starting one past the
    // row's beginning puts node b at index b. T_SCAL is offset in the same way below.
    float* values = whole ? p.coords.writable()[static_cast<size_t>(c)].data() + 1 : nullptr;
    if (int r = whole ? get_userd_block_data_into(pos, c, values) : get_userd_block_data(pos, c); r != 0) return r;
    scatter_block_component(p, c, whole ? values : temp_arrays.scal.data() + 1,
                            shape.iblanked ? temp_arrays.newid.data() : nullptr, shape);
  }
  return finish_block_cells(slot, shape);
}

int create_userd_parts(const UserdRequest& un, const UserdRequest& bl, int mode) {
  int failed = 0;
  bool nodes_ok = true;
  // Block parts do not use the global nodes, so a round of blocks alone skips this. A connectivity
  // change forces a fresh load even if the flags are set, because the nodes themselves may differ.
  if (un.count > 0 &&
      (!global_coords_loaded || (!global_ids_loaded && Node_Labels == IDS_GIVEN) || Geom_change == CONN_CHANGE)) {
    nodes_ok = load_userd_global_nodes() == 0;
    if (!nodes_ok) failed = 1;
  }
  // If the global nodes could not be loaded, the unstructured requests are skipped but the blocks
  // are still built. One failed request does not stop the ones after it.
  for (int q = 0; nodes_ok && q < un.count; ++q)
    failed |= build_one(mode, un.ids[q], un.numbers != nullptr ? un.numbers[q] : -1, nullptr, 0, false);
  // Above the size limit the map sits in table 0; clearing the flag makes the next unstructured
  // round fill it again instead of trusting what the table then holds.
  if (un.count > 0 && global_ids_loaded && Node_Labels == IDS_GIVEN && num_global_nodes > USERD_BIG_MODEL_NODES)
    global_ids_loaded = 0;
  for (int q = 0; q < bl.count; ++q) {
    int r9[BLOCK_RANGE_VALUES];
    // The request stores one array per range value, so request q's nine values are gathered from
    // place q of nine arrays.
    for (int v = 0; v < BLOCK_RANGE_VALUES; ++v) r9[v] = bl.ranges[v][q];
    failed |= build_one(mode, bl.ids[q], bl.numbers != nullptr ? bl.numbers[q] : -1, r9, bl.select[q], true);
  }
  return failed ? ERR_BAD_PART : 0;
}

// Reads the count, a structured flag, the ids and, for blocks, nine ranges and a selection per id.
// The answer is the number of parts made, their part numbers if there are some, and a status. A
// partly failed round therefore reports both its new parts and an error.
void userd_part_builder() {
  const int link = client_connection;
  int n = 0, structured = 0, got = 0;
  // A count of 0 ends the command with no reply at all, as does a failed read.
  if (ccrint(link, 1, &n) < 0 || n == 0) return;
  if (ccrint(link, 1, &structured) < 0) return;
  // A count outside the part table, or arrays of another length than it announced, are
  // read to their end (the stream stays in step) and refused.
  const bool n_ok = n >= 1 && n <= MAX_REQUEST;
  std::vector<int> ids(n_ok ? static_cast<size_t>(n) : 0);
  bool ok = ccriar(link, 1, ids.data(), static_cast<int>(ids.size()), &got) >= 0 && n_ok && got == n;
  std::vector<int> ranges[BLOCK_RANGE_VALUES];
  std::vector<int> select;
  if (structured != 0) {
    // The client sends one range array and selection per id it sent. Only a request
    // already accepted sizes the arrays (its count is within the part table); a refused
    // one, of any announced count, is read through and dropped.
    const int parts = std::max(got, 0);
    if (ok) {
      for (auto& r : ranges) r.assign(static_cast<size_t>(parts), 0);
      select.assign(static_cast<size_t>(parts), 0);
    }
    for (int q = 0; q < parts; ++q) {
      int r9[BLOCK_RANGE_VALUES] = {};
      int count = 0, selection = 0;
      if (ccriar(link, 1, r9, BLOCK_RANGE_VALUES, &count) < 0 || count != BLOCK_RANGE_VALUES) ok = false;
      if (ccrint(link, 1, &selection) < 0) return;
      if (!ok) continue;
      select[static_cast<size_t>(q)] = selection;
      for (int a = 0; a < 3; ++a) {
        // Minimum and maximum are plane numbers and are converted to the 0-based form the builders
        // expect; the third value is a stride, so it is passed on as sent.
        ranges[3 * a][static_cast<size_t>(q)] = block_plane_index(r9[3 * a]);
        ranges[3 * a + 1][static_cast<size_t>(q)] = block_plane_index(r9[3 * a + 1]);
        ranges[3 * a + 2][static_cast<size_t>(q)] = r9[3 * a + 2];
      }
    }
  }
  if (!ok) {
    // A refusal keeps the reply's order, a part count of 0 and then the status, with no number
    // array between them.
    ccsint(link, 0);
    ccsint(link, ERR_INVALID_ARGUMENT);
    return;
  }
  // New parts are appended, so after the round they fill the slots from this one on: with 4 parts
  // before and 3 made, slots 4 to 6.
  const int before = part_count;
  int step = 0;
  float fraction = 0.0f;
  if (get_current_tstep(0, 0, &step, &fraction) == undef_step) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Time step must be defined for this data format");
    ccsint(link, 0);
    ccsint(link, ERR_INVALID_ARGUMENT);
    return;
  }
  ud_set_time_step(step);
  UserdRequest un, bl;
  // Just one of the two requests is filled; the other keeps its count of 0 and its loop does not
  // run.
  UserdRequest& req = structured != 0 ? bl : un;
  req.count = n;
  req.ids = ids.data();
  for (int v = 0; v < BLOCK_RANGE_VALUES && structured != 0; ++v) req.ranges[v] = ranges[v].data();
  req.select = select.data();
  const int status = create_userd_parts(un, bl, 1);
  std::vector<int> made;
  for (int s = before; s < part_count; ++s) made.push_back(part_at(s)->gui_part_num);
  if (ccsint(link, static_cast<int>(made.size())) < 0) return;
  if (!made.empty() && ccsiar(link, made.data(), static_cast<int>(made.size())) < 0) return;
  ccsint(link, status);
}

void stop_userd_parts() {
  ud_stop_part_building();
  // For a static geometry the scratch arrays and the id map are released. Otherwise they stay
  // allocated, but the coordinates are still marked as not loaded below, so the next unstructured
  // round reads them again.
  if (Geom_change == NO_CHANGE) {
    temp_array_free(T_GCOORD);
    if (Node_Labels == IDS_GIVEN) {
      temp_array_free(T_NID);
      // The table is picked from num_global_nodes, so this must run while the count is still the
      // one the map was filled under.
      hash_reset_mark(id_map_table());
      global_ids_loaded = 0;
    }
    temp_array_free(T_NEWID);
  }
  global_coords_loaded = 0;
}

// Entry q of the range arrays belongs to parts[q]. Parts that cannot take ranges are left out of
// the new request lists, so the kept entries close up while staying matched to one another.
int update_userd_structured_conn_by_parts(int n, const int* parts, const int* imin, const int* imax, const int* istep,
                                          const int* jmin, const int* jmax, const int* jstep, const int* kmin,
                                          const int* kmax, const int* kstep) {
  const int* given[9] = {imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep};
  std::vector<int> ids, numbers, select, ranges[9];
  for (int q = 0; q < n; ++q) {
    const PART* p = part_at(part_slot(parts[q]));
    if (p == nullptr || p->part_type != part_type_code::MODEL || p->structured_kind == 0) {
      // Only block parts of the data set take new ranges.
      if (p != nullptr) std::printf("WARNING: part %d is not a block part; it is not rebuilt\n", parts[q]);
      continue;
    }
    // The old number makes the rebuild happen in place, and the iblank selection is carried over,
    // so the ranges are the one thing in the request that changes.
    ids.push_back(static_cast<int>(p->file_lab_num));
    numbers.push_back(parts[q]);
    select.push_back(p->iblank_select);
    for (int v = 0; v < 9; ++v) ranges[v].push_back(given[v][q]);
  }
  if (ids.empty()) return 0;
  // build_one checks the ranges against the dimensions in Pbuild, so the list is refreshed before
  // the round; with nothing to rebuild it is not read.
  if (int r = load_userd_part_build_info(0); r != 0) return r;
  UserdRequest bl;
  bl.count = static_cast<int>(ids.size());
  bl.ids = ids.data();
  bl.numbers = numbers.data();
  bl.select = select.data();
  for (int v = 0; v < 9; ++v) bl.ranges[v] = ranges[v].data();
  return create_userd_parts(UserdRequest{}, bl, 0);
}

// The step is set first because the part list, the extents and the rebuilt parts are all to be
// read at it.
int update_userd_parts_conn(const char*, int step) {
  ud_set_time_step(step);
  std::vector<int> u_ids, u_nums, b_ids, b_nums, b_sel, b_r[9];
  bool any_part = false;
  // Part numbers are collected, not slots, and before any rebuild starts, since a part that fails
  // is deleted from the table during the round.
  for (int s = 0; s < part_count && s < MAXPART; ++s) {
    const PART* p = part_at(s);
    if (p == nullptr) continue;
    any_part = true;
    if (!is_model_part(p)) continue;
    if (p->structured_kind == 0) {
      u_ids.push_back(static_cast<int>(p->file_lab_num));
      u_nums.push_back(p->gui_part_num);
      continue;
    }
    b_ids.push_back(static_cast<int>(p->file_lab_num));
    b_nums.push_back(p->gui_part_num);
    b_sel.push_back(p->iblank_select);
    for (int a = 0; a < 3; ++a) {
      // The part's stored ranges go back into the request unchanged, so a block keeps its cut
      // across the rebuild.
      b_r[3 * a].push_back(p->ijk[a].min);
      b_r[3 * a + 1].push_back(p->ijk[a].max);
      b_r[3 * a + 2].push_back(p->ijk[a].step);
    }
  }
  // With no model part to rebuild, the part list is read again only if the table is empty.
  if (u_ids.empty() && b_ids.empty()) return any_part ? 0 : load_userd_part_build_info(0);
  if (int r = load_userd_part_build_info(0); r != 0) return r;
  // Failing extents are reported but do not stop the rebuild.
  if (int r = userd_model_extents(); r != 0) std::printf("PROBLEM: Trouble getting model extents\n");
  UserdRequest un, bl;
  un.count = static_cast<int>(u_ids.size());
  un.ids = u_ids.data();
  un.numbers = u_nums.data();
  bl.count = static_cast<int>(b_ids.size());
  bl.ids = b_ids.data();
  bl.numbers = b_nums.data();
  bl.select = b_sel.data();
  for (int v = 0; v < 9; ++v) bl.ranges[v] = b_r[v].data();
  return create_userd_parts(un, bl, 0);
}

namespace {

// (1 - f) a + f b over n values, b read into T_SCAL2 by `reread` after a copy of a.
template <class Read>
int blend_next_step(float* a, size_t n, int step, double f, Read reread) {
  if (temp_array_alloc(T_SCAL2, static_cast<int>(n), 0, 1) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Can not allocate memory to do interpolation");
    return ERR_MEMORY;
  }
  float* keep = temp_arrays.scal2.data();
  // The copy must come before the reread, which writes the next step over `a`.
  std::copy(a, a + n, keep);
  // The library stays at step + 1 afterwards, so later reads have to set their own step.
  ud_set_time_step(step + 1);
  if (int r = reread(); r != 0) return r;
  const float g = static_cast<float>(f);
  // With f = 0.25, a kept value of 2 and a next value of 6 give 0.75 * 2 + 0.25 * 6 = 3.
  for (size_t i = 0; i < n; ++i) a[i] = (1.0f - g) * keep[i] + g * a[i];
  return 0;
}

// The number is range-checked before it indexes active_parts. A part already stamped with time s
// is current and is left alone.
bool wants_update(const PART* p, float s) {
  return is_model_part(p) && p->gui_part_num >= 0 && p->gui_part_num < MAXPART && active_parts[p->gui_part_num] &&
         p->geom_time != s;
}

}  // namespace

// Reads the global coordinates once for all unstructured parts and then copies them out, while
// blocks are read part by part. Connectivity and node maps are reused as they stand.
int update_userd_coords(int all, int count, const int* slots, int step, double fraction) {
  const float s = get_tspan_cur_step(0, 0);
  std::vector<int> list;
  if (all) {
    for (int k = 0; k < part_count && k < MAXPART; ++k) list.push_back(k);
  } else {
    for (int k = 0; k < count; ++k) list.push_back(slots[k]);
  }
  // These counts include inactive and current parts; they decide which kind of data is read, and
  // wants_update picks the parts later.
  int un = 0, bl = 0;
  for (int k : list) {
    const PART* p = part_at(k);
    if (!is_model_part(p)) continue;
    (p->structured_kind == 0 ? un : bl)++;
  }
  // A fraction of 0.01 or less counts as lying on the step itself, which saves reading the next
  // step.
  const bool blend = fraction > 0.01;
  if (un > 0 && num_global_nodes > 0) {
    const int n = num_global_nodes;
    if (temp_array_alloc(T_GCOORD, n + 1, 0, 0) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "trouble allocating temp coords");
      return error_state;
    }
    float* xyz = reinterpret_cast<float*>(temp_arrays.gcoord.data());
    auto read = [&] {
      if (ud_get_global_coords(xyz) != -1) return 0;
      VARNIX_ERROR(ERR_READ, "Trouble getting global coords");
      return static_cast<int>(ERR_READ);
    };
    ud_set_time_step(step);
    if (int r = read(); r != 0) return r;
    global_coords_loaded = 1;
    if (blend)
      if (int r = blend_next_step(xyz, 3 * static_cast<size_t>(n), step, fraction, read); r != 0) return r;
    const float* x = xyz;
    // The extents are widened and not reset first, so after a run of updates they cover the
    // positions of all the steps seen.
    for (long i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) {
        model_extents[2 * c] = std::min(model_extents[2 * c], x[3 * i + c]);
        model_extents[2 * c + 1] = std::max(model_extents[2 * c + 1], x[3 * i + c]);
      }
    for (int k : list) {
      PART* p = part_at(k);
      if (!wants_update(p, s) || p->structured_kind != 0) continue;
      update_part_coords_from_map(k);
      p->geom_time = s;
    }
  }
  for (int k : list) {
    if (bl == 0) break;
    PART* p = part_at(k);
    if (!wants_update(p, s) || p->structured_kind == 0) continue;
    p->geom_time = s;
    const int pos = static_cast<int>(p->file_seq_num);
    const size_t n = static_cast<size_t>(userd_block_node_count(pos));
    for (int c = 0; c < 3; ++c) {
      // Set again for each component, because blending the previous one left the library at step +
      // 1.
      ud_set_time_step(step);
      if (int r = get_userd_block_data(pos, c); r != 0) return r;
      if (blend) {
        // The next step's component lands in T_SCAL again, over the copy's source.
        auto read = [&] { return get_userd_block_data(pos, c); };
        if (temp_array_alloc(T_SCAL2, static_cast<int>(n), 0, 1) < 0) {
          VARNIX_ERROR(ERR_MEMORY, "Can not allocate memory to do interpolation");
          return error_state;
        }
        // T_SCAL holds node b at index b and the copy holds it at b - 1; the + 1 on the T_SCAL
        // side lines the two up in the loop below.
        std::copy(temp_arrays.scal.data() + 1, temp_arrays.scal.data() + 1 + n, temp_arrays.scal2.data());
        ud_set_time_step(step + 1);
        if (int r = read(); r != 0) return r;
        const float g = static_cast<float>(fraction);
        float* a = temp_arrays.scal.data() + 1;
        for (size_t i = 0; i < n; ++i) a[i] = (1.0f - g) * temp_arrays.scal2[i] + g * a[i];
      }
      // The span includes the unused place 0, hence n + 1 entries for n nodes.
      update_part_coords_from_list(k, std::span<const float>(temp_arrays.scal.data(), n + 1), c);
    }
  }
  return error_state;
}

// Swapping with an empty vector gives the memory back, which clear() would not do.
void userd_parts_reset() {
  for (auto& r : conn_rows) std::vector<int*>().swap(r);
  node_marks = UsedNodeMarks{};
}

}  // namespace varnix
