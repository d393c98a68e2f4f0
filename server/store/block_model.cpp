/*
 * Derives the cells, corner nodes and neighbours of structured blocks from their axis counts, with
 * no stored connectivity, while iblank records tell which cells are absent or partial. Nodes count
 * from 1 and cells from 0, both with the first axis running fastest. block_set_orig_index_maps
 * fills the axis maps and counts that the queries read. element_nodes gives callers one way to
 * read the nodes of block cells and of unstructured elements. Where a function takes a level, 1
 * selects the part's second set of axes, cells and iblank records, and other values the first.
 */
#include "server/store/block_model.h"

#include <algorithm>
#include <climits>

#include "server/core/error.h"
#include "server/store/cell_shapes.h"
#include "server/store/data_set.h"
#include "server/store/part_arrays.h"
#include "server/store/store_hooks.h"

namespace varnix {

int block_count = 0;
Array1<int> Idim;
Array1<int> Jdim;
Array1<int> Kdim;

void block_tables_reset() {
  block_count = 0;
  for (Array1<int>* list : {&Idim, &Jdim, &Kdim}) Array1<int>().swap(*list);
}

namespace {

// A borrowed view into a PART; it must not outlive the part or a reallocation of its iblank array.
struct Level {
  const IJK_AXIS* ijk;
  const Array1<IBLANK_REC>* iblank;  // null when the level has none
  int num_cells;
};

Level level_of(const PART& p, int level) {
  if (level == 1) return {p.ijk2, p.iblank2.get(), p.num_cells2};
  return {p.ijk, p.iblank.get(), p.num_cells};
}

// The state bits of a cell: 2 (full) for a block without iblanking; 0 when the cell has
// no record in the level's iblank array.
int cell_state_of(const PART& p, const Level& lv, int cell) {
  if (p.structured_kind != 2) return 2;
  if (lv.iblank == nullptr || cell < 0 || static_cast<size_t>(cell) >= lv.iblank->size()) return 0;
  return static_cast<int>((*lv.iblank)[static_cast<size_t>(cell)].cell_code & 3u);
}

// An axis with a single plane has no cells rather than a factor of 1, so HEXA8 needs two planes or
// more on each axis.
long long cells_along(int count) { return count > 1 ? count - 1 : 0; }

// Cells a block of the given cell type has with the level's counts; 0 when the type does
// not fit the block.
long long geometric_cells(const PART& p, const Level& lv, int cell_type) {
  const int I = lv.ijk[0].count, J = lv.ijk[1].count, K = lv.ijk[2].count;
  switch (cell_type) {
    case HEXA8: return cells_along(I) * cells_along(J) * cells_along(K);
    case QUAD4: {
      if (p.free_axes[0] < 0 || p.free_axes[0] > 2 || p.free_axes[1] < 0 || p.free_axes[1] > 2) return 0;
      return cells_along(lv.ijk[p.free_axes[0]].count) * cells_along(lv.ijk[p.free_axes[1]].count);
    }
    case BAR2: {
      // Widened first so the product is not computed in int. A 1 x 5 x 1 block has 5 nodes and 4
      // bars.
      long long n = static_cast<long long>(I) * J * K;
      return n > 1 ? n - 1 : 0;
    }
    default: return 0;
  }
}

}  // namespace

// Fills the plain (uncollapsed) node list of a cell; -1 when the cell lies outside the
// level's cells or the type does not fit the block.
int block_plain_cell_nodes(int slot, int cell_type, int cell, int* nodes, int level) {
  const PART* p = part_at(slot);
  if (p == nullptr || p->structured_kind == 0) return -1;
  const Level lv = level_of(*p, level);
  // This bound also protects the divisions below: a quad or hexa cell that passes it proves that A
  // - 1, or I - 1 and J - 1, are at least 1.
  if (cell < 0 || cell >= lv.num_cells || cell >= geometric_cells(*p, lv, cell_type)) return -1;
  const int I = lv.ijk[0].count, J = lv.ijk[1].count;
  switch (cell_type) {
    case BAR2:
      nodes[0] = cell + 1;
      nodes[1] = cell + 2;
      return 1;
    case QUAD4: {
      const int A = lv.ijk[p->free_axes[0]].count;
      // Each row has one node more than it has cells, so the row number is added to the cell
      // number. With A = 4, cell 4 lies in row 1, n = 4 + 1 + 1 = 6, and the corners are 6, 10,
      // 11, 7.
      const int b = cell / (A - 1);
      const int n = cell + b + 1;
      nodes[0] = n;
      nodes[1] = n + A;
      nodes[2] = n + A + 1;
      nodes[3] = n + 1;
      return 1;
    }
    case HEXA8: {
      const int layer = (I - 1) * (J - 1);
      const int k = cell / layer;
      const int j = (cell % layer) / (I - 1);
      // A layer has I * J nodes but (I - 1) * (J - 1) cells, which differ by I + J - 1; each row
      // passed adds one more. With I = J = 3, cell 5 has k = 1 and j = 0, so n = 5 + 0 + 5 + 1 =
      // 11.
      const int n = cell + j + k * (I + J - 1) + 1;
      const int IJ = I * J;
      // Corners 0..3 lie on the higher k plane and 4..7 on the lower: 20, 23, 24, 21 and 11, 14,
      // 15, 12 for that cell. The side numbers of block_elem_neighbor rely on this order.
      nodes[0] = n + IJ;
      nodes[1] = n + IJ + I;
      nodes[2] = n + IJ + I + 1;
      nodes[3] = n + IJ + 1;
      nodes[4] = n;
      nodes[5] = n + I;
      nodes[6] = n + I + 1;
      nodes[7] = n + 1;
      return 1;
    }
    default: return -1;
  }
}

int block_cell_collapse(int slot, int cell, int* list, int level) {
  const PART* p = part_at(slot);
  if (p == nullptr || cell < 0) return -1;
  const Array1<IBLANK_REC>* ib = level_of(*p, level).iblank;
  if (ib == nullptr || static_cast<size_t>(cell) >= ib->size()) return -1;
  const uint32_t cc = (*ib)[static_cast<size_t>(cell)].cell_code;
  // Only partial cells have a shape to decode, so -1 here also means that the cell is full or
  // absent. The shape code sits above the two state bits, hence the shift.
  if ((cc & CELL_STATE_MASK) != CELL_PARTIAL) return -1;
  return decode_cell_shape(static_cast<int>((cc & CELL_SHAPE_MASK) >> 2), list, p->iblank_select == 0);
}

// Gives 1 for a full cell, -1 for an absent or out-of-range one, and for a partial cell the
// non-negative result of decode_cell_shape, with nodes filled then too.
int block_elem_nodes(int slot, int cell_type, int cell, int* nodes, int level) {
  const PART* p = part_at(slot);
  if (p == nullptr || p->structured_kind == 0) return -1;
  const Level lv = level_of(*p, level);
  const int state = cell_state_of(*p, lv, cell);
  if (state == 0) return -1;
  int full[8];
  if (block_plain_cell_nodes(slot, cell_type, cell, full, level) < 0) return -1;
  const int n = cell_type == HEXA8 ? 8 : cell_type == QUAD4 ? 4 : 2;
  if (state != 1) {
    std::copy(full, full + n, nodes);
    return 1;
  }
  int list[8];
  const int r = block_cell_collapse(slot, cell, list, level);
  if (r < 0) return -1;
  // Each entry names the corner that stands in for corner i: a list 0, 1, 2, 2 on a quad gives
  // corner 3 the node of corner 2. An entry outside 0..n-1 keeps the corner itself, so the
  // unfilled end of full is not read.
  for (int i = 0; i < n; ++i) nodes[i] = full[list[i] >= 0 && list[i] < n ? list[i] : i];
  return r;
}

// On success nodes points into the caller's buffer for a block, or into the part's own
// connectivity otherwise, so that table must stay in place while the row is used. On 0 or -1 it
// stays null.
int element_nodes(int slot, int etype, int element, int32_t* buffer, int* count, const int32_t** nodes) {
  *count = 0;
  *nodes = nullptr;
  const PART* p = part_at(slot);
  if (p == nullptr || etype < 0 || etype >= NUM_ELEMENT_TYPES || element < 0) return -1;
  const int32_t* row;
  int n;
  if (p->structured_kind != 0) {
    // Gives 0 rather than -1 so that loops over cells pass over absent ones, and over partial ones
    // whose shape does not decode to 1.
    if (block_elem_nodes(slot, etype, element, buffer, 0) != 1) return 0;
    row = buffer;
    n = nodes_per_element[etype];
  } else {
    const FastArray2<int32_t>* con = p->ele_con[etype].get();
    if (con == nullptr || element >= p->num_elems[etype] || element >= con->rows) return -1;
    row = (*con)[element];
    n = nodes_per_element[etype];
    if (etype == NSIDED) {
      // The row's first entry is the polygon's node count; it comes from the data file.
      n = row[0];
      // One column is taken by the count itself, so a larger count would run past the row.
      if (n < 1 || n > con->cols - 1) return -1;
      ++row;
    }
  }
  for (int j = 0; j < n; ++j)
    if (row[j] < 1 || row[j] > p->nnode) return -1;
  *count = n;
  *nodes = row;
  return 1;
}

// For an unstructured part this returns 1 and leaves the three outputs unwritten, so a caller must
// not read them unless it set them.
int block_reduced_dims(int slot, int* cell_type, int* cells, int* existing, int count_existing, int level) {
  const PART* p = part_at(slot);
  if (p == nullptr || p->structured_kind == 0) return 1;
  const Level lv = level_of(*p, level);
  int type = BAR2;
  long long n = 0;
  int result = 1;
  // The type follows the first level's counts even when level is 1, so a second level reduced to
  // one plane keeps its type and has 0 cells.
  if (p->ijk[0].count >= 2 && p->ijk[1].count >= 2 && p->ijk[2].count >= 2) {
    type = HEXA8;
    n = cells_along(lv.ijk[0].count) * cells_along(lv.ijk[1].count) * cells_along(lv.ijk[2].count);
  } else if (p->free_axes[1] >= 0 && p->free_axes[1] <= 2 && p->free_axes[0] >= 0 && p->free_axes[0] <= 2) {
    type = QUAD4;
    n = cells_along(lv.ijk[p->free_axes[0]].count) * cells_along(lv.ijk[p->free_axes[1]].count);
  } else if (p->free_axes[0] >= 0 && p->free_axes[0] <= 2) {
    type = BAR2;
    n = cells_along(lv.ijk[p->free_axes[0]].count);
  } else {
    result = -1;
  }
  // A cell count too large for int is reported as 0 instead of being truncated.
  if (n > INT_MAX) n = 0;
  int ex = static_cast<int>(n);
  if (count_existing && p->structured_kind == 2) {
    // Absent are the cells whose state bits are clear and those without a record in the
    // level's iblank array (all of them when it has none).
    const int have = lv.iblank != nullptr ? static_cast<int>(std::min<size_t>(lv.iblank->size(), n)) : 0;
    const IBLANK_REC* rec = lv.iblank != nullptr ? lv.iblank->data() : nullptr;
    // Starts with the cells that have no record. With 10 cells, 8 records and 3 of them clear,
    // absent goes from 2 to 5 and 5 cells exist.
    int absent = ex - have;
    for_iblank_records(rec, have,
                       [&](int, int32_t, uint32_t code) { absent += (code & CELL_STATE_MASK) == 0 ? 1 : 0; });
    ex -= absent;
  }
  *cell_type = type;
  *cells = static_cast<int>(n);
  *existing = ex;
  return result;
}

namespace {
// Cell counts per axis and the row-axis count of a quad block.
struct CellCounts {
  int ci, cj, ck, ca, total;
};
CellCounts cell_counts(const PART& p, const Level& lv, int cell_type) {
  CellCounts c{};
  c.ci = static_cast<int>(cells_along(lv.ijk[0].count));
  c.cj = static_cast<int>(cells_along(lv.ijk[1].count));
  c.ck = static_cast<int>(cells_along(lv.ijk[2].count));
  const int per[3] = {c.ci, c.cj, c.ck};
  c.ca = 0;
  // The first axis with cells gives the row length of a quad block: 1 x 5 x 4 nodes have 0, 4 and
  // 3 cells per axis, so ca = 4.
  for (int a = 0; a < 3; ++a) {
    if (per[a] > 0) {
      c.ca = per[a];
      break;
    }
  }
  c.total = static_cast<int>(std::min<long long>(geometric_cells(p, lv, cell_type), INT_MAX));
  return c;
}
}  // namespace

// For a hexa the entries are -i, +i, -j, +j, -k, +k, with -1 at the block's edge. This is geometry
// only and, unlike block_elem_neighbor, ignores iblank states. With 3 x 2 x 2 cells, cell 4 gives
// 3, 5, 1, -1, -1, 10.
void block_elem_neighbors(int slot, int cell, int nbrs[6], int level) {
  for (int i = 0; i < 6; ++i) nbrs[i] = -1;
  const PART* p = part_at(slot);
  if (p == nullptr || p->structured_kind == 0) return;
  const Level lv = level_of(*p, level);
  const CellCounts c = cell_counts(*p, lv, p->cell_type);
  if (cell < 0 || cell >= c.total) return;
  const int e = cell;
  switch (p->cell_type) {
    case HEXA8: {
      const int layer = c.ci * c.cj;
      const int in_layer = e % layer;
      if (e % c.ci != 0) nbrs[0] = e - 1;
      if (e % c.ci != c.ci - 1) nbrs[1] = e + 1;
      if (in_layer >= c.ci) nbrs[2] = e - c.ci;
      if (in_layer < layer - c.ci) nbrs[3] = e + c.ci;
      if (e >= layer) nbrs[4] = e - layer;
      if (e < c.total - layer) nbrs[5] = e + layer;
      break;
    }
    case QUAD4:
      if (e % c.ca != 0) nbrs[0] = e - 1;
      if (e % c.ca != c.ca - 1) nbrs[1] = e + 1;
      if (e >= c.ca) nbrs[2] = e - c.ca;
      if (e < c.total - c.ca) nbrs[3] = e + c.ca;
      break;
    case BAR2:
      if (e > 0) nbrs[0] = e - 1;
      if (e < c.total - 1) nbrs[1] = e + 1;
      break;
    default: break;
  }
}

// Sides follow the corner order of block_plain_cell_nodes: on a quad, side s lies between corner s
// and the next. Side 1 is therefore the next row, whereas entry 1 of block_elem_neighbors is the
// next cell in the same row, so the two numberings cannot be mixed.
int block_elem_neighbor(int slot, int cell_type, int cell, int side, int level) {
  const PART* p = part_at(slot);
  if (p == nullptr || p->structured_kind == 0) return -1;
  const Level lv = level_of(*p, level);
  const CellCounts c = cell_counts(*p, lv, cell_type);
  if (cell < 0 || cell >= c.total) return -1;
  const int e = cell;
  int nb = -1;
  switch (cell_type) {
    case HEXA8: {
      const int layer = c.ci * c.cj;
      const int in_layer = e % layer;
      switch (side) {
        case 0: nb = e % c.ci != 0 ? e - 1 : -1; break;
        case 1: nb = in_layer < layer - c.ci ? e + c.ci : -1; break;
        case 2: nb = e % c.ci != c.ci - 1 ? e + 1 : -1; break;
        case 3: nb = in_layer >= c.ci ? e - c.ci : -1; break;
        case 4: nb = e >= layer ? e - layer : -1; break;
        case 5: nb = e < c.total - layer ? e + layer : -1; break;
        default: nb = -1;
      }
      break;
    }
    case QUAD4:
      switch (side) {
        case 0: nb = e % c.ca != 0 ? e - 1 : -1; break;
        case 1: nb = e < c.total - c.ca ? e + c.ca : -1; break;
        case 2: nb = e % c.ca != c.ca - 1 ? e + 1 : -1; break;
        case 3: nb = e >= c.ca ? e - c.ca : -1; break;
        default: nb = -1;
      }
      break;
    case BAR2:
      // A bar has one side; its neighbour is the next cell, or the previous at the end.
      if (e < c.total - 1) nb = e + 1;
      else if (e > 0) nb = e - 1;
      break;
    default: return -1;
  }
  // An absent neighbour counts as none, so the side looks like one on the block's edge.
  if (nb >= 0 && p->structured_kind == 2 && cell_state_of(*p, lv, nb) == 0) return -1;
  return nb;
}

namespace {
// Planes selected by (min, max, step): min, min + step, ... below max, and max itself.
int axis_count(int mn, int mx, int step) {
  long long count = 1;
  // 0..10 step 4 selects 0, 4, 8 and 10, so the count is 4. The wide q keeps a large step from
  // overflowing near the top of int.
  for (long long q = static_cast<long long>(mn) + step; q < mx; q += step) ++count;
  if (mn < mx) ++count;
  return static_cast<int>(count);
}

// Copies the entries instead of sharing them, so later edits to src do not reach dst. src must
// hold at least n entries; on failure dst is left empty.
int copy_into(SharedArray<Array1<int32_t>>& dst, const SharedArray<Array1<int32_t>>& src, size_t n, const char* name) {
  try {
    Array1<int32_t>& a = dst.make();
    if (D1CALLOC(a, n, name) < 0) {
      dst.reset();
      VARNIX_ERROR_NAMED(name, ERR_MEMORY, "D1CALLOC memory allocation failed.");
      return -1;
    }
    std::copy(src->begin(), src->begin() + static_cast<long>(n), a.begin());
    return 1;
  } catch (const std::bad_alloc&) {
    dst.reset();
    VARNIX_ERROR_NAMED(name, ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return -1;
  }
}
}  // namespace

int block_set_orig_index_maps(int slot, int imin, int imax, int istep, int jmin, int jmax, int jstep, int kmin,
                              int kmax, int kstep, int keep) {
  PART* p = part_at(slot);
  if (p == nullptr) return -1;
  const int r[3][3] = {{imin, imax, istep}, {jmin, jmax, jstep}, {kmin, kmax, kstep}};
  int dims[3];
  const bool known = block_file_dims(slot, dims) > 0;
  long long nn = 1;
  int counts[3];
  // Every range is checked before anything is allocated, so a bad request changes nothing.
  for (int a = 0; a < 3; ++a) {
    const int mn = r[a][0], mx = r[a][1], st = r[a][2];
    // Ranges are 0-based file planes with the maximum included. INT_MAX is refused because mx + 1
    // sizes rgrid below, and the upper limit can be tested only when the file dimensions are
    // known.
    if (mn < 0 || mn > mx || st < 1 || mx == INT_MAX || (known && mx >= dims[a])) {
      VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Bad block range %d..%d step %d on axis %d", mn, mx, st, a);
      return -1;
    }
    counts[a] = axis_count(mn, mx, st);
    nn *= counts[a];
  }
  if (nn >= INT_MAX) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Block range has too many nodes");
    return -1;
  }
  for (int a = 0; a < 3; ++a) {
    const int mn = r[a][0], mx = r[a][1], st = r[a][2];
    if (inpart_alloc(slot, IJK_GRID, a, counts[a], 1, 0) < 0) return -1;
    if (inpart_alloc(slot, IJK_RGRID, a, mx + 1, 1, 0) < 0) return -1;
    IJK_AXIS& ax = p->ijk[a];
    Array1<int32_t>& grid = ax.grid.writable();
    Array1<int32_t>& rgrid = ax.rgrid.writable();
    // grid maps a position to its file plane and rgrid maps back, with -1 for planes the step
    // skips. 0..10 step 4 gives grid 0, 4, 8, 10, so rgrid[8] = 2 and rgrid[5] = -1.
    std::fill(rgrid.begin(), rgrid.begin() + mx + 1, -1);
    ax.min = mn;
    ax.max = mx;
    ax.step = st;
    ax.count = counts[a];
    grid[0] = mn;
    rgrid[static_cast<size_t>(mn)] = 0;
    int m = 1;
    for (long long q = static_cast<long long>(mn) + st; q < mx; q += st, ++m) {
      grid[static_cast<size_t>(m)] = static_cast<int32_t>(q);
      rgrid[static_cast<size_t>(q)] = m;
    }
    // m is now the position after the last stepped plane. The maximum is kept even when the step
    // misses it; if it equals the minimum, entry 0 already holds it.
    if (mn < mx) {
      grid[static_cast<size_t>(m)] = mx;
      rgrid[static_cast<size_t>(mx)] = m;
    }
  }
  p->nnode = static_cast<int>(nn);
  if (keep) {
    ORIG* o = Origs[static_cast<size_t>(slot)].get();
    if (o == nullptr) return -1;
    for (int a = 0; a < 3; ++a) {
      const IJK_AXIS& ax = p->ijk[a];
      IJK_AXIS& oa = o->ijk[a];
      oa.min = ax.min;
      oa.max = ax.max;
      oa.step = ax.step;
      oa.count = ax.count;
      if (copy_into(oa.grid, ax.grid, static_cast<size_t>(ax.count), "Origs - .grid") < 0) return -1;
      if (copy_into(oa.rgrid, ax.rgrid, static_cast<size_t>(ax.max) + 1, "Origs - .rgrid") < 0) return -1;
    }
    o->nnode = p->nnode;
  }
  return 1;
}

// Takes 1-based file indices. With planes 0, 4, 8, 10 on each axis, (9, 5, 1) has positions 2, 1,
// 0 and is node 2 + 1 * 4 + 1 = 7, while (6, 5, 1) gives -1 because plane 5 was skipped.
int block_ijk_to_node(int slot, int i, int j, int k) {
  const PART* p = part_at(slot);
  if (p == nullptr || p->structured_kind == 0) return -1;
  const int idx[3] = {i - 1, j - 1, k - 1};
  int pos[3];
  for (int a = 0; a < 3; ++a) {
    const IJK_AXIS& ax = p->ijk[a];
    if (idx[a] < ax.min || idx[a] > ax.max || !ax.rgrid || static_cast<size_t>(idx[a]) >= ax.rgrid->size()) return -1;
    pos[a] = ax.rgrid[idx[a]];
    if (pos[a] < 0) return -1;
  }
  const int I = p->ijk[0].count, J = p->ijk[1].count;
  return pos[0] + (pos[1] + pos[2] * J) * I + 1;
}

// Reverses block_ijk_to_node: node 7 of that example gives 9, 5, 1 again. The outputs stay -1
// unless all three axes pass.
int block_node_to_ijk(int slot, int node, int* i, int* j, int* k) {
  *i = *j = *k = -1;
  const PART* p = part_at(slot);
  if (p == nullptr || p->structured_kind == 0 || node < 1) return -1;
  const int I = p->ijk[0].count, J = p->ijk[1].count, K = p->ijk[2].count;
  if (I < 1 || J < 1 || K < 1) return -1;
  const int m = node - 1;
  const int pos[3] = {m % I, (m / I) % J, m / (I * J)};
  int out[3];
  for (int a = 0; a < 3; ++a) {
    const IJK_AXIS& ax = p->ijk[a];
    // The third position is not limited by a remainder, so this test is what refuses a node number
    // beyond the block.
    if (pos[a] >= ax.count || !ax.grid || static_cast<size_t>(pos[a]) >= ax.grid->size()) return -1;
    out[a] = ax.grid[pos[a]] + 1;
  }
  *i = out[0];
  *j = out[1];
  *k = out[2];
  return 1;
}

int block_file_dims(int slot, int dims[3]) {
  const PART* p = part_at(slot);
  if (p == nullptr) return 0;
  // The reader of the data set knows its file blocks' sizes.
  int d[3] = {0, 0, 0};
  if (store_hooks.file_block_dims == nullptr || store_hooks.file_block_dims(static_cast<int>(p->file_seq_num), d) < 0)
    return 0;
  // At least 1 per axis, so a flat block counts as one plane and callers can divide by these
  // sizes.
  for (int a = 0; a < 3; ++a) dims[a] = std::max(d[a], 1);
  return 1;
}

int block_is_subrange(int slot) {
  const PART* p = part_at(slot);
  if (p == nullptr) return 1;
  int dims[3];
  // Without known file dimensions the range cannot be shown to be the whole block.
  if (block_file_dims(slot, dims) <= 0) return 1;
  for (int a = 0; a < 3; ++a) {
    const IJK_AXIS& ax = p->ijk[a];
    if (!(ax.min <= 0 && ax.max >= dims[a] - 1 && ax.step <= 1)) return 1;
  }
  return 0;
}

// 1 means the part is loaded and has its node map, 0 that it is accepted without one, and -1 that
// neither holds. A block passes without a map only when it covers its whole file block at step 1.
int block_part_state(int slot) {
  const PART* p = part_at(slot);
  if (p == nullptr) return -1;
  const bool mapped = !p->fnode_map.empty();
  if (p->structured_kind != 0) {
    if (p->nnode == 0) return -1;
    if (p->loaded && mapped) return 1;
    return block_is_subrange(slot) == 0 ? 0 : -1;
  }
  if (cobalt_format_flag) return p->nnode > 0 ? 0 : -1;
  return p->nnode > 0 && p->loaded && mapped ? 1 : -1;
}

// Averages the file cells that one part cell covers. values is indexed from 1 like the file's
// cells, and each failure gives 0.0f, which a caller cannot tell from a true mean of 0.
float block_elem_orig_cell(int slot, int cell, std::span<const float> values) {
  const PART* p = part_at(slot);
  if (p == nullptr || p->structured_kind == 0) return 0.0f;
  int nodes[8];
  if (block_elem_nodes(slot, p->cell_type, cell, nodes, 0) < 0) return 0.0f;
  const int n = p->cell_type == HEXA8 ? 8 : p->cell_type == QUAD4 ? 4 : 2;
  // The lowest and highest file node among the corners mark opposite ends of the covered box of
  // file cells.
  int lo = INT_MAX, hi = INT_MIN;
  for (int i = 0; i < n; ++i) {
    const int nd = nodes[i];
    if (nd < 1 || static_cast<size_t>(nd) >= p->fnode_map.size()) return 0.0f;
    const int f = p->fnode_map[static_cast<size_t>(nd)];
    lo = std::min(lo, f);
    hi = std::max(hi, f);
  }
  if (lo < 1) return 0.0f;
  int D[3];
  if (block_file_dims(slot, D) <= 0) return 0.0f;
  const long long DI = D[0], DJ = D[1];
  const long long l = lo - 1, h = hi - 1;
  long long a[3] = {l % DI, (l / DI) % DJ, l / (DI * DJ)};
  // hi is a node, so 1 is taken off per axis to reach the last cell. In a 5 x 5 x 1 file block,
  // nodes 1 and 13 give a = 0, 0, 0 and b = 1, 1, -1, clamped to 1, 1, 0: cells 1, 2, 5 and 6 are
  // averaged.
  long long b[3] = {h % DI - 1, (h / DI) % DJ - 1, h / (DI * DJ) - 1};
  for (int x = 0; x < 3; ++x) {
    const long long top = std::max(D[x] - 2, 0);
    a[x] = std::clamp(a[x], 0LL, top);
    b[x] = std::clamp(b[x], 0LL, top);
    // Where the part cell has no extent along an axis, b falls one below a, and the swap takes in
    // the file cells on both sides: plane 2 of 5 gives a = 2, b = 1 and so cells 1..2.
    if (b[x] < a[x]) std::swap(a[x], b[x]);
  }
  const long long CI = std::max<long long>(D[0] - 1, 1), CJ = std::max<long long>(D[1] - 1, 1);
  double sum = 0.0;
  long long cnt = 0;
  for (long long k = a[2]; k <= b[2]; ++k)
    for (long long j = a[1]; j <= b[1]; ++j)
      for (long long i = a[0]; i <= b[0]; ++i) {
        const long long at = i + (j + k * CJ) * CI + 1;
        if (at < 1 || static_cast<size_t>(at) >= values.size()) return 0.0f;
        sum += values[static_cast<size_t>(at)];
        ++cnt;
      }
  return cnt > 0 ? static_cast<float>(sum / static_cast<double>(cnt)) : 0.0f;
}

}  // namespace varnix
