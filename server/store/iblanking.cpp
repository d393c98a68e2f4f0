#include "server/store/iblanking.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <immintrin.h>

#include "server/core/loops.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"

namespace varnix {

namespace {

// Hexa corners are handled by class index c = 4 di + 2 dj + dk. The cell's node list
// (positions 0..7) walks the face k + 1 first, each face along j before i.
constexpr int POS_CLASS[8] = {1, 3, 7, 5, 0, 2, 6, 4};
constexpr int BIT_I = 4, BIT_J = 2, BIT_K = 1;

// Corner number N = di + 2 dj + 4 dk of a class index.
constexpr int corner_number(int c) { return ((c >> 2) & 1) + 2 * ((c >> 1) & 1) + 4 * (c & 1); }

constexpr int STATE_BY_CASE[12] = {0, 2, 1, 1, 1, 1, 1, 1, 0, 2, 0, 2};
constexpr int FACES_IN_VIEW[12] = {0, 6, 4, 7, 5, 5, 7, 3, 0, 4, 0, 1};
constexpr int FACES_IN_COMPLEMENT[12] = {6, 0, 7, 4, 7, 5, 5, 3, 4, 0, 1, 0};

// Edges of the triangle rows and the node order of each row's shape.
constexpr int TRI_EDGES[4][3][2] = {
    {{0, 1}, {1, 3}, {3, 0}}, {{0, 2}, {2, 3}, {3, 0}}, {{0, 1}, {1, 2}, {2, 0}}, {{1, 2}, {2, 3}, {3, 1}}};
constexpr int TRI_NODES[4][3] = {{0, 3, 1}, {0, 3, 2}, {0, 2, 1}, {3, 2, 1}};
constexpr int QUAD_EDGES[4][2] = {{0, 3}, {3, 2}, {2, 1}, {1, 0}};
// The full hexa's faces, each walked so that its normal points out of the cell.
constexpr int FULL_FACES[6][4] = {{4, 7, 3, 0}, {7, 6, 2, 3}, {6, 5, 1, 2}, {5, 4, 0, 1}, {0, 3, 2, 1}, {4, 5, 6, 7}};

struct Face {
  int n = 0;
  int pos[4] = {-1, -1, -1, -1};
};
struct FaceSet {
  bool built = false;
  int count = 0;
  Face face[8];
};

// Unit-cube coordinates of a node position of the cell list.
std::array<int, 3> pos_xyz(int p) {
  const int c = POS_CLASS[p];
  return {(c >> 2) & 1, (c >> 1) & 1, c & 1};
}
std::array<int, 3> sub(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
std::array<int, 3> cross(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
int dot(const std::array<int, 3>& a, const std::array<int, 3>& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The faces of the convex hull of the kept corners (positions) of a partial shape: every
// plane through three kept corners with all others on one side is a face, holding all kept
// corners in it (three or four: a plane holds at most four cube corners). Each face is
// ordered counter-clockwise seen from outside, so its right-hand normal points outwards.
FaceSet hull_faces(unsigned kept) {
  FaceSet fs;
  fs.built = true;
  unsigned seen[16] = {};
  int nseen = 0;
  for (int a = 0; a < 8; ++a)
    for (int b = a + 1; b < 8; ++b)
      for (int c = b + 1; c < 8; ++c) {
        if (!((kept >> a) & 1) || !((kept >> b) & 1) || !((kept >> c) & 1)) continue;
        const auto pa = pos_xyz(a);
        auto n = cross(sub(pos_xyz(b), pa), sub(pos_xyz(c), pa));
        if (n == std::array<int, 3>{0, 0, 0}) continue;
        int pos = 0, neg = 0;
        unsigned on = 0;
        for (int d = 0; d < 8; ++d) {
          if (!((kept >> d) & 1)) continue;
          const int s = dot(n, sub(pos_xyz(d), pa));
          if (s > 0) ++pos;
          else if (s < 0) ++neg;
          else on |= 1u << d;
        }
        if (pos > 0 && neg > 0) continue;
        if (pos > 0) n = {-n[0], -n[1], -n[2]};
        if (std::find(seen, seen + nseen, on) != seen + nseen) continue;
        if (nseen == 16 || fs.count == 8) continue;
        seen[nseen++] = on;
        Face f;
        for (int d = 0; d < 8 && f.n < 4; ++d)
          if ((on >> d) & 1) f.pos[f.n++] = d;
        // Try the orders that start at the face's first corner until every turn is along n
        // (the corners came in increasing order: the first of the permutations).
        do {
          bool ok = true;
          for (int i = 0; i < f.n && ok; ++i) {
            const auto p0 = pos_xyz(f.pos[i]), p1 = pos_xyz(f.pos[(i + 1) % f.n]), p2 = pos_xyz(f.pos[(i + 2) % f.n]);
            ok = dot(cross(sub(p1, p0), sub(p2, p1)), n) > 0;
          }
          if (ok) break;
        } while (std::next_permutation(f.pos + 1, f.pos + f.n));
        fs.face[fs.count++] = f;
      }
  return fs;
}

// Faces of the shape of a hexa code in a view, built once per code and view.
const FaceSet& hexa_faces(int code, int complement) {
  static FaceSet cache[1024][2];
  FaceSet& fs = cache[code & 1023][complement ? 1 : 0];
  if (fs.built) return fs;
  int list[8];
  if (decode_cell_shape(code, list, complement) < 0) {
    fs.built = true;
    fs.count = 0;
    return fs;
  }
  unsigned kept = 0;
  for (int p = 0; p < 8; ++p) kept |= 1u << list[p];
  if (kept == 0xFFu) {
    fs.built = true;
    fs.count = 6;
    for (int f = 0; f < 6; ++f) {
      fs.face[f].n = 4;
      std::copy(FULL_FACES[f], FULL_FACES[f] + 4, fs.face[f].pos);
    }
    return fs;
  }
  fs = hull_faces(kept);
  return fs;
}

const Array1<IBLANK_REC>* level_iblank(const PART& p, int level) {
  return level == 1 ? p.iblank2.get() : p.iblank.get();
}

int corner_class(const PART& p, const Array1<IBLANK_REC>& ib, int node) {
  if (p.iblank_select == 2) return 1;
  const int v = ib[static_cast<size_t>(node)].value;
  return v == 0 ? 0 : v == 1 ? 1 : 3;
}

// Classes of the corners of a cell given by its plain node list; -1 when a node has no
// iblank record.
int classes_of(const PART& p, const Array1<IBLANK_REC>* ib, const int* nodes, int n, const int* pos_class,
               int* classes) {
  if (ib == nullptr) return -1;
  for (int i = 0; i < n; ++i)
    if (nodes[i] < 1 || static_cast<size_t>(nodes[i]) >= ib->size()) return -1;
  for (int i = 0; i < n; ++i) classes[pos_class[i]] = corner_class(p, *ib, nodes[i]);
  return 1;
}

bool whole_cells_only() { return loaded_family_traits().whole_cells_only && partial_elements == 0; }

// Code of the wedge that collapses the edge from corner c along the axis bit.
int edge_code(int c, int axis_bit) {
  const int g = axis_bit == BIT_I ? 1 : axis_bit == BIT_J ? 2 : 4;
  // The corner with 0 on the edge's axis and the opposite of the edge's offsets on the others.
  const int r_corner = (~c & 7) & ~axis_bit;
  return shape_code(5, corner_number(r_corner), g);
}

}  // namespace

int block_hexa_corner_blanks(int slot, int cell, int level, int classes[8]) {
  const PART* p = part_at(slot);
  int nodes[8];
  if (p == nullptr || block_plain_cell_nodes(slot, HEXA8, cell, nodes, level) < 0) return -1;
  return classes_of(*p, level_iblank(*p, level), nodes, 8, POS_CLASS, classes);
}

int block_quad_corner_blanks(int slot, int cell, int level, int classes[4]) {
  static constexpr int QUAD_POS_CLASS[4] = {0, 1, 3, 2};
  const PART* p = part_at(slot);
  int nodes[4];
  if (p == nullptr || block_plain_cell_nodes(slot, QUAD4, cell, nodes, level) < 0) return -1;
  return classes_of(*p, level_iblank(*p, level), nodes, 4, QUAD_POS_CLASS, classes);
}

int block_bar_end_blanks(int slot, int cell, int, int classes[2]) {
  static constexpr int BAR_POS_CLASS[2] = {0, 1};
  const PART* p = part_at(slot);
  int nodes[2];
  if (p == nullptr || block_plain_cell_nodes(slot, BAR2, cell, nodes, 0) < 0) return -1;
  return classes_of(*p, p->iblank.get(), nodes, 2, BAR_POS_CLASS, classes);
}

int block_hexa_cell_code(const int classes[8]) {
  auto normal = [&](int c) { return classes[c] == 1; };
  int q = 0;
  unsigned blanked = 0;
  for (int c = 0; c < 8; ++c)
    if (classes[c] == 0) {
      ++q;
      blanked |= 1u << c;
    }
  if (q >= 1 && whole_cells_only()) return 0;
  if (q == 0) return shape_code(1, 0, 0);
  if (q == 1) {
    const int B = std::countr_zero(blanked);
    const int O = B ^ 7;
    const int X = B ^ (BIT_I | BIT_J), Y = B ^ (BIT_I | BIT_K), Z = B ^ (BIT_J | BIT_K);
    if (!loaded_family_traits().estet_blanking) {
      const bool nbr_not_normal = !normal(B ^ BIT_I) || !normal(B ^ BIT_J) || !normal(B ^ BIT_K);
      const bool xyz_none = !normal(X) && !normal(Y) && !normal(Z);
      const bool xyz_all = normal(X) && normal(Y) && normal(Z);
      if (nbr_not_normal && normal(O) && xyz_none) return shape_code(2, corner_number(O), 0);
      if (nbr_not_normal && !normal(O) && !xyz_all) return 0;
      return shape_code(3, corner_number(B), 0);
    }
    // ESTET: the first rule that holds.
    if (normal(X) && normal(Y) && normal(Z)) return shape_code(3, corner_number(B), 0);
    if (normal(O) && normal(X) && normal(Z)) return shape_code(6, corner_number(B), 2);
    if (normal(O) && normal(X) && normal(Y)) return shape_code(6, corner_number(B), 1);
    if (normal(O) && normal(Z) && normal(Y)) return shape_code(6, corner_number(B), 4);
    if (normal(O) && normal(Z)) return edge_code(B, BIT_I);
    if (normal(O) && normal(Y)) return edge_code(B, BIT_J);
    if (normal(O) && normal(X)) return edge_code(B, BIT_K);
    if (normal(O)) return shape_code(2, corner_number(O), 0);
    return 0;
  }
  if (q == 2) {
    const int a = std::countr_zero(blanked);
    const int b = 31 - std::countl_zero(blanked);
    const int diff = a ^ b;
    const int bits = std::popcount(static_cast<unsigned>(diff));
    if (bits == 1) {
      if (classes[a ^ 7] == 3 && classes[b ^ 7] == 3) return 0;
      return edge_code(a, diff);
    }
    if (bits == 2) {
      const int fixed = 7 & ~diff;
      const int low = diff & -diff, high = diff & ~low;
      const int U = a ^ low, V = a ^ high;
      const int Up = U ^ fixed, Vp = V ^ fixed;
      if (normal(Up) != normal(Vp)) return shape_code(2, corner_number(normal(Up) ? Up : Vp), 0);
      return 0;
    }
    return 0;
  }
  if (q == 3) {
    for (int axis : {BIT_I, BIT_J, BIT_K}) {
      for (int side = 0; side < 2; ++side) {
        const int want = side ? axis : 0;
        int on_face = 0, F = -1;
        for (int c = 0; c < 8; ++c) {
          if ((c & axis) != want) continue;
          if ((blanked >> c) & 1) ++on_face;
          else F = c;
        }
        if (on_face == 3) {
          const int Fp = F ^ axis;
          if (!normal(Fp)) return 0;
          const int g = axis == BIT_I ? 1 : axis == BIT_J ? 2 : 4;
          return shape_code(4, corner_number(Fp), g);
        }
      }
    }
  }
  if (q == 3 || q == 4) {
    for (int P = 0; P < 8; ++P) {
      unsigned want = (1u << (P ^ BIT_I)) | (1u << (P ^ BIT_J)) | (1u << (P ^ BIT_K));
      if (q == 4) want |= 1u << P;
      if (blanked != want) continue;
      const int O = P ^ 7;
      return normal(O) ? shape_code(2, corner_number(O), 0) : 0;
    }
    return 0;
  }
  return 0;
}

int block_quad_cell_code(const int classes[4]) {
  // Class index 2 da + db of each node position, and the orientation of a blanked one.
  static constexpr int POS_CLASS_Q[4] = {0, 1, 3, 2};
  static constexpr int R_OF_POS[4] = {3, 1, 0, 2};
  int q = 0, at = -1;
  for (int p = 0; p < 4; ++p)
    if (classes[POS_CLASS_Q[p]] == 0) {
      ++q;
      at = p;
    }
  if (q == 0) return 9;
  if (q >= 2) return 8;
  if (loaded_family_traits().estet_blanking) {
    bool all3 = true;
    for (int p = 0; p < 4; ++p)
      if (p != at && classes[POS_CLASS_Q[p]] != 3) all3 = false;
    if (all3) return 8;
  }
  if (whole_cells_only()) return 8;
  return shape_code(7, R_OF_POS[at], 0);
}

int block_bar_cell_code(const int classes[2]) { return classes[0] != 0 && classes[1] != 0 ? 11 : 10; }

int block_code_corner(int code, int complement) {
  const int c = shape_case_of(code);
  if (c > 11) return 0;
  return complement ? FACES_IN_COMPLEMENT[c] : FACES_IN_VIEW[c];
}

int block_hexa_subcell_nodes(int face, const int cell_nodes[8], int code, int complement, int out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = -1;
  const int c = shape_case_of(code);
  if (face < 0) return 0;
  if (c <= 6) {
    const FaceSet& fs = hexa_faces(code, complement);
    if (face >= fs.count) return 0;
    const Face& f = fs.face[face];
    // A collapse list maps each kept position onto itself, so the kept corners read the
    // same from the full list and from the collapsed one.
    for (int i = 0; i < f.n; ++i) out[i] = cell_nodes[f.pos[i]];
    return f.n;
  }
  if (c == 7) {
    const int r = (code >> 4) & 3;
    const int row = complement ? 3 - r : r;
    if (face >= 3) return 0;
    out[0] = cell_nodes[TRI_EDGES[row][face][0]];
    out[1] = cell_nodes[TRI_EDGES[row][face][1]];
    return 2;
  }
  if ((c == 9 && !complement) || (c == 8 && complement)) {
    if (face >= 4) return 0;
    out[0] = cell_nodes[QUAD_EDGES[face][0]];
    out[1] = cell_nodes[QUAD_EDGES[face][1]];
    return 2;
  }
  return 0;
}

int block_quad_subcell_nodes(const int cell_nodes[4], int code, int complement, int out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = 0;
  const int c = shape_case_of(code);
  if (c == 7) {
    const int r = (code >> 4) & 3;
    const int row = complement ? 3 - r : r;
    for (int i = 0; i < 3; ++i) out[i] = cell_nodes[TRI_NODES[row][i]];
    return 3;
  }
  if ((c == 9 && !complement) || (c == 8 && complement)) {
    for (int i = 0; i < 4; ++i) out[i] = cell_nodes[i];
    return 4;
  }
  return 0;
}

int walk_block_cells(int slot, BlockCellVisitor visit, void* context) {
  const PART* p = part_at(slot);
  if (p == nullptr || p->structured_kind == 0) return -1;
  const int ct = p->cell_type;
  if (ct != BAR2 && ct != QUAD4 && ct != HEXA8) return -1;
  const bool iblanked = p->structured_kind == 2 && p->iblank;
  const int complement = p->iblank_select == 0 ? 1 : 0;
  BlockCell c;
  for (int cell = 0; cell < p->num_cells; ++cell) {
    if (block_elem_nodes(slot, ct, cell, c.corners, 0) < 0) continue;
    c.cell = cell;
    c.partial = false;
    c.polygons = 0;
    uint32_t code = CELL_FULL;
    if (iblanked && static_cast<size_t>(cell) < p->iblank->size())
      code = (*p->iblank)[static_cast<size_t>(cell)].cell_code;
    if (!iblanked || (code & CELL_STATE_MASK) == CELL_FULL) {
      visit(c, context);
      continue;
    }
    c.partial = true;
    const int shape = static_cast<int>((code & CELL_SHAPE_MASK) >> 2);
    if (ct == QUAD4) {
      int out[4] = {};
      const int m = std::clamp(block_quad_subcell_nodes(c.corners, shape, complement, out), 0, 4);
      c.polygons = 1;
      c.start[0] = 0;
      c.length[0] = m;
      for (int j = 0; j < m; ++j) c.refs[j] = out[j];
    } else if (ct == HEXA8) {
      const int q = std::clamp(block_code_corner(shape, complement), 0, 7);
      int r = 0;
      for (int f = 0; f < q; ++f) {
        int out[4] = {};
        const int m = std::clamp(block_hexa_subcell_nodes(f, c.corners, shape, complement, out), 0, 4);
        c.start[f] = r;
        c.length[f] = m;
        for (int j = 0; j < m; ++j) c.refs[r++] = out[j];
      }
      c.polygons = q;
    }
    visit(c, context);
  }
  return 1;
}

namespace {

// What a walk of the lattice writes besides the codes. With source (the block's values,
// node n at n - 1, on a part of the whole block at step 1), the values go into the
// records plane by plane as they are classified. The cells not absent are counted either
// way.
struct LatticeFill {
  const int32_t* source = nullptr;
  long long existing = 0;
};

// The loops of a lattice walk over one plane or one row, each over unaliased arrays so
// that the compiler vectorises it. They stay out of line: inlined into the walk, their
// arrays would lose what restrict says of them, and the loops would stay scalar (a
// function of clones is called through its resolver and never inlined).
// Corner classes as corner_class gives them: 0 for 0, 1 for 1, 3 for any other value
// (above 1 as an unsigned word).
[[gnu::always_inline]] inline uint8_t class_of_value(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  return static_cast<uint8_t>(v > 1u ? 3u : v);
}
__attribute__((target_clones("avx2", "default"))) void classes_of_values(uint8_t* __restrict out,
                                                                         const int32_t* __restrict values, int n) {
  for_blocks(n, [&](int m) { out[m] = class_of_value(values[m]); });
}
// classes_of_values over values as a file gives them, byte-reversed when `reversed` (then
// turned round in place), with the classes met as bits: 1 for a 0, 2 for a 1, 8 for any
// other value. One pass: the values are read once for the turn, the classes and the
// kinds (classes_of_file_words: 32 at a time in the vector unit, the rest one by one).
unsigned classes_of_words(uint8_t* out, int32_t* values, int n, bool reversed) {
  unsigned seen = 0;
  for (int m = 0; m < n; ++m) {
    uint32_t x = static_cast<uint32_t>(values[m]);
    if (reversed) values[m] = static_cast<int32_t>(x = __builtin_bswap32(x));
    out[m] = class_of_value(static_cast<int32_t>(x));
    seen |= 1u << out[m];
  }
  return seen;
}
__attribute__((target("avx2"))) unsigned classes_of_words_avx2(uint8_t* out, int32_t* values, int n, bool reversed) {
  const __m256i turn = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                        11, 10, 9, 8, 15, 14, 13, 12);
  const __m256i two = _mm256_set1_epi32(2), one = _mm256_set1_epi32(1);
  // The packs interleave their sources by 128-bit lanes: this puts the four dwords of
  // classes back in the order of the values.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  __m256i seen = _mm256_setzero_si256();
  int m = 0;
  for (; m + 32 <= n; m += 32) {
    __m256i c[4];
    for (int q = 0; q < 4; ++q) {
      __m256i* at = reinterpret_cast<__m256i*>(values + m + 8 * q);
      __m256i x = _mm256_loadu_si256(at);
      if (reversed) {
        x = _mm256_shuffle_epi8(x, turn);
        _mm256_storeu_si256(at, x);
      }
      // 0 and 1 stay, anything above 1 (unsigned) becomes 2, then 3.
      const __m256i k = _mm256_min_epu32(x, two);
      c[q] = _mm256_or_si256(k, _mm256_srli_epi32(k, 1));
      seen = _mm256_or_si256(seen, _mm256_sllv_epi32(one, c[q]));
    }
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(c[0], c[1]), _mm256_packus_epi32(c[2], c[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + m), _mm256_permutevar8x32_epi32(bytes, order));
  }
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), seen);
  unsigned bits = 0;
  for (uint32_t b : lanes) bits |= b;
  return bits | classes_of_words(out + m, values + m, n - m, reversed);
}
unsigned classes_of_file_words(uint8_t* out, int32_t* values, int n, bool reversed) {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide ? classes_of_words_avx2(out, values, n, reversed) : classes_of_words(out, values, n, reversed);
}
[[gnu::noinline]] void classes_of_records(uint8_t* __restrict out, const IBLANK_REC* __restrict rec, int n) {
  for_iblank_records(rec, n, [&](int m, int32_t value, uint32_t) { out[m] = class_of_value(value); });
}
// The four corner classes at i of a cell row, one byte.
[[gnu::always_inline]] inline uint8_t column_at(const uint8_t* c0, const uint8_t* c1, const uint8_t* c2,
                                                const uint8_t* c3, long i) {
  return static_cast<uint8_t>(c0[i] | c1[i] << 2 | c2[i] << 4 | c3[i] << 6);
}
// The four corner classes at each i of a cell row, one byte.
[[gnu::noinline]] void column_patterns(uint8_t* __restrict col, const uint8_t* __restrict c0,
                                       const uint8_t* __restrict c1, const uint8_t* __restrict c2,
                                       const uint8_t* __restrict c3, int n) {
  for_blocks(n, [&](int i) { col[i] = column_at(c0, c1, c2, c3, i); });
}
// The column of four normal corners (class 1 each), and eight of them.
constexpr uint8_t kNormalColumn = 0x55;
constexpr uint64_t kNormalColumns = 0x5555555555555555u;
// Records 0..n-1 written whole, each once: value values[t] and code words[t] (no code when
// words is null). The walk that takes the values from the block writes every record of
// the part's nodes whole, the bits outside the code zero, as they are in records zeroed
// when the part was sized: the old record is not read, and the records need no zeroing
// before the walk.
[[gnu::noinline]] void put_iblank_records(IBLANK_REC* __restrict rec, const int32_t* __restrict values,
                                          const uint32_t* __restrict words, int n) {
  constexpr int kValueShift = std::endian::native == std::endian::little ? 0 : 32;
  auto put = [&](int t, uint32_t word) {
    const uint64_t w = uint64_t{static_cast<uint32_t>(values[t])} << kValueShift | uint64_t{word} << (32 - kValueShift);
    std::memcpy(rec + t, &w, sizeof w);
  };
  if (words == nullptr) for_blocks(n, [&](int t) { put(t, 0); });
  else for_blocks(n, [&](int t) { put(t, words[t]); });
}

// One cell row of a walk, in the vector unit: the words of cells 0..cells-1, whose corners
// have the classes c0[m], c1[m], c2[m], c3[m] (the four corners at i, as column_patterns
// packs them) and those at m + 1, go to records rec[0..cells-1]: with kCodesOnly into
// their codes, the records' other bits kept (the records hold their values already), else
// written whole with the values values[m]. Eight cells at a time: their columns are
// packed in a register (so no load waits on the stores of a column row), a group of normal
// cells takes the normal word, any other group its eight words from the memo in one
// gather. A pattern the memo does not know yet gives the memo's empty word: the row is
// then written again cell by cell through word_of_pattern, which works the pattern out,
// so that no group waits on its gather to know whether it may go on (the empty word is
// kept out of the bits a code keeps, so the second writing finds them as they were). The
// class rows must be readable 16 bytes past m = cells - 8 of the last whole group. The
// cells whose word is absent, counted.
template <bool kCodesOnly, class WordOf>
__attribute__((target("avx2"))) long long lattice_row_avx2(const uint8_t* c0, const uint8_t* c1, const uint8_t* c2,
                                                           const uint8_t* c3, int cells, const uint32_t* memo,
                                                           uint32_t normal_word, const int32_t* values, IBLANK_REC* rec,
                                                           WordOf&& word_of_pattern) {
  const __m256i normal = _mm256_set1_epi32(static_cast<int>(normal_word));
  const __m256i unknown = _mm256_set1_epi32(-1);
  const __m256i state = _mm256_set1_epi32(static_cast<int>(CELL_STATE_MASK));
  const __m256i absent_state = _mm256_set1_epi32(static_cast<int>(CELL_ABSENT));
  const __m128i normal_column = _mm_set1_epi8(static_cast<char>(kNormalColumn));
  constexpr uint32_t kCodeBits = CELL_SHAPE_MASK | CELL_STATE_MASK;
  // A record as two words: the value's lanes (even) and the code's (odd), each with the
  // bits the store keeps.
  const __m256i kept = _mm256_set_epi32(~kCodeBits, -1, ~kCodeBits, -1, ~kCodeBits, -1, ~kCodeBits, -1);
  const __m256i code_bits = _mm256_set1_epi32(static_cast<int>(kCodeBits));
  long long absent = 0;
  __m256i missed = _mm256_setzero_si256();
  int i = 0;
  for (; i + 8 <= cells; i += 8) {
    auto load = [&](const uint8_t* c) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)); };
    // A class is at most 3, so the shifts of 16-bit lanes keep each byte's bits in it.
    const __m128i col = _mm_or_si128(_mm_or_si128(load(c0), _mm_slli_epi16(load(c1), 2)),
                                     _mm_or_si128(_mm_slli_epi16(load(c2), 4), _mm_slli_epi16(load(c3), 6)));
    __m256i w = normal;
    // The group's cells span columns i .. i + 8.
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(col, normal_column)) & 0x1ff) != 0x1ff) {
      const __m256i key = _mm256_or_si256(_mm256_cvtepu8_epi32(col),
                                          _mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(col, 1)), 8));
      w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(memo), key, 4);
      missed = _mm256_or_si256(missed, _mm256_cmpeq_epi32(w, unknown));
    }
    const __m256i gone = _mm256_cmpeq_epi32(_mm256_and_si256(w, state), absent_state);
    absent += std::popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(gone))));
    // Record m is its value then its word: the two rows interleaved.
    __m256i* to = reinterpret_cast<__m256i*>(rec + i);
    if constexpr (kCodesOnly) {
      w = _mm256_and_si256(w, code_bits);
      const __m256i z = _mm256_setzero_si256();
      const __m256i lo = _mm256_unpacklo_epi32(z, w), hi = _mm256_unpackhi_epi32(z, w);
      const __m256i a = _mm256_and_si256(_mm256_loadu_si256(to), kept);
      const __m256i b = _mm256_and_si256(_mm256_loadu_si256(to + 1), kept);
      _mm256_storeu_si256(to, _mm256_or_si256(a, _mm256_permute2x128_si256(lo, hi, 0x20)));
      _mm256_storeu_si256(to + 1, _mm256_or_si256(b, _mm256_permute2x128_si256(lo, hi, 0x31)));
    } else {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
      const __m256i lo = _mm256_unpacklo_epi32(v, w), hi = _mm256_unpackhi_epi32(v, w);
      _mm256_storeu_si256(to, _mm256_permute2x128_si256(lo, hi, 0x20));
      _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
  }
  if (_mm256_testz_si256(missed, missed) == 0) absent = i = 0;
  for (; i < cells; ++i) {
    const unsigned key = column_at(c0, c1, c2, c3, i) | static_cast<unsigned>(column_at(c0, c1, c2, c3, i + 1)) << 8;
    const uint32_t word = word_of_pattern(key);
    absent += (word & CELL_STATE_MASK) == CELL_ABSENT ? 1 : 0;
    if constexpr (kCodesOnly) rec[i].cell_code = (rec[i].cell_code & ~kCodeBits) | word;
    else rec[i] = IBLANK_REC{values[i], word};
  }
  return absent;
}

// A hexa block of at least two planes on every axis whose records cover its nodes.
bool plain_hexa_lattice(const PART& p) {
  const long long I = p.ijk[0].count, J = p.ijk[1].count, K = p.ijk[2].count;
  return p.structured_kind != 0 && p.cell_type == HEXA8 && p.iblank && I >= 2 && J >= 2 && K >= 2 &&
         (I - 1) * (J - 1) * (K - 1) == p.num_cells && static_cast<long long>(p.iblank->size()) >= I * J * K + 1;
}

// The shape and state bits of a cell of the code under iblank selection `select`.
uint32_t cell_word(int code, int select) {
  int state = CELL_PARTIAL;
  if (select == 2) {
    state = CELL_FULL;
  } else {
    const int s = STATE_BY_CASE[shape_case_of(code) % 12];
    if (s == 0) state = select == 1 ? CELL_ABSENT : CELL_FULL;
    else if (s == 2) state = select == 1 ? CELL_FULL : CELL_ABSENT;
  }
  return ((static_cast<uint32_t>(code) << 2) & CELL_SHAPE_MASK) | static_cast<uint32_t>(state);
}

// The rule the words of cell_word follow for a selection, as a number: the selection and
// the switches that block_hexa_cell_code reads. -1 for a selection the lattice walks do
// not code by.
int lattice_rule(int select) {
  if (select != 0 && select != 1) return -1;
  return select | (whole_cells_only() ? 4 : 0) | (loaded_family_traits().estet_blanking ? 8 : 0);
}

// The values of a block's nodes as a walk reads them (node n's at n - 1): the whole
// block's, or the last `size` of them in a ring (value t at t % size), from which a run
// that wraps round is handed over as a copy.
struct ValueWindow {
  const int32_t* values = nullptr;
  long long size = 0;  // 0: the whole block
  std::vector<int32_t> run;

  // Values t .. t + count - 1, one after another.
  const int32_t* at(long long t, int count) {
    if (size == 0) return values + t;
    const long long from = t % size;
    if (from + count <= size) return values + from;
    run.resize(static_cast<size_t>(count));
    for (int m = 0; m < count; ++m) run[static_cast<size_t>(m)] = values[(t + m) % size];
    return run.data();
  }
};

// The hexa cells of a lattice of I x J nodes a plane coded slab by slab, each corner's
// class read from a byte per node and each cell word worked out once per pattern of
// corner classes (the code depends on the classes alone): the same words as the
// cell-by-cell walk, without its per-cell node lists.
class LatticeCoder {
 public:
  LatticeCoder(long long I, long long J, int select)
      : I_(I),
        J_(J),
        select_(select),
        row_cells_(static_cast<int>(I - 1)),
        memo_(size_t{1} << 16, UINT32_MAX),
        column_(static_cast<size_t>(I) + 8, kNormalColumn),
        words_(static_cast<size_t>(I) + 8) {
    normal_word_ = word_of_pattern(kNormalColumn | kNormalColumn << 8);
    normal_absent_ = (normal_word_ & CELL_STATE_MASK) == CELL_ABSENT ? 1 : 0;
  }

  // The cells of slab k, between the node planes whose classes are lower and upper (I J
  // bytes each, readable IBLANK_CLASS_PAD bytes past), into the records rec of the block
  // (record m cell m's): with values (node n's value at n - 1) the records written whole,
  // value and code, else their codes alone.
  void slab(long long k, const uint8_t* lower, const uint8_t* upper, IBLANK_REC* rec, ValueWindow* values) {
    static const bool wide = __builtin_cpu_supports("avx2");
    auto word_of = [this](unsigned key) { return word_of_pattern(key); };
    IBLANK_REC* row = rec + k * (J_ - 1) * row_cells_;
    for (long long j = 0; j + 1 < J_; ++j, row += row_cells_) {
      const uint8_t* c0 = lower + j * I_;
      const uint8_t* c1 = upper + j * I_;
      const long long m0 = row - rec;
      if (wide && values == nullptr) {
        absent += lattice_row_avx2<true>(c0, c1, c0 + I_, c1 + I_, row_cells_, memo_.data(), normal_word_, nullptr, row,
                                         word_of);
        continue;
      }
      // Record 0 holds no node's value, so a walk that writes the values takes the first
      // row the narrow way.
      if (wide && m0 > 0) {
        absent += lattice_row_avx2<false>(c0, c1, c0 + I_, c1 + I_, row_cells_, memo_.data(), normal_word_,
                                          values->at(m0 - 1, row_cells_), row, word_of);
        continue;
      }
      const int skip = m0 == 0 ? 1 : 0;
      narrow_row(c0, c1, c0 + I_, c1 + I_, row,
                 values == nullptr ? nullptr : values->at(m0 + skip - 1, row_cells_ - skip), skip);
    }
  }

  long long absent = 0;  // the cells coded so far whose word is absent

 private:
  // A pattern's word is looked up in the memo, which the few patterns of a grid keep in
  // the first cache; only a pattern seen for the first time is worked out.
  uint32_t word_of_pattern(unsigned key) {
    uint32_t word = memo_[key];
    if (word == UINT32_MAX) {
      int classes[8];
      for (int c = 0; c < 8; ++c) classes[c] = static_cast<int>((key >> (2 * c)) & 3u);
      word = memo_[key] = cell_word(block_hexa_cell_code(classes), select_);
    }
    return word;
  }

  // A cell row without the vector unit: written whole with vals (the values of records
  // row[skip..], record 0 having none), or its codes alone without.
  // A corner's place in the class pattern is 4 di + 2 dj + dk (the order of POS_CLASS):
  // the four corners at one i of a cell row make one byte, and a cell's pattern is the
  // byte at i and the byte at i + 1.
  // Most cells of a grid have eight normal corners: the columns of eight cells are
  // compared at once as two words, and a group of eight normal cells takes their word in
  // one store of eight; only the cells of a group that has another corner are looked up.
  // The columns run on past the row as normal ones, so that the last word read stays
  // within them, and the words by a group, so that the last group is stored whole.
  void narrow_row(const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, const uint8_t* c3, IBLANK_REC* row,
                  const int32_t* vals, int skip) {
    uint8_t* col = column_.data();
    column_patterns(col, c0, c1, c2, c3, static_cast<int>(I_));
    uint32_t* w = words_.data();
    for (int i = 0; i < row_cells_; i += 8) {
      // The group's cells span the columns i .. i + 8: the eight at i as one word and the
      // one after them (a word read at i + 1 would straddle two of the stores that
      // wrote the columns just before, and wait for them).
      uint64_t at_i;
      std::memcpy(&at_i, col + i, sizeof at_i);
      if (at_i == kNormalColumns && col[i + 8] == kNormalColumn) {
        for (int m = i; m < i + 8; ++m) w[m] = normal_word_;
        absent += normal_absent_ * std::min(8, row_cells_ - i);
        continue;
      }
      // Every cell of the eight is looked up, normal ones too (their pattern's word is
      // the one they hold): a test per cell would be a branch that cannot be foretold.
      for (int m = i; m < std::min(i + 8, row_cells_); ++m) {
        w[m] = word_of_pattern(col[m] | static_cast<unsigned>(col[m + 1]) << 8);
        absent += (w[m] & CELL_STATE_MASK) == CELL_ABSENT ? 1 : 0;
      }
    }
    if (vals == nullptr) {
      put_iblank_field<true>(row, w, row_cells_, ~(CELL_SHAPE_MASK | CELL_STATE_MASK));
      return;
    }
    if (skip != 0) row[0] = IBLANK_REC{0, w[0]};
    put_iblank_records(row + skip, vals, w + skip, row_cells_ - skip);
  }

  long long I_, J_;
  int select_, row_cells_;
  std::vector<uint32_t> memo_;
  std::vector<uint8_t> column_;
  std::vector<uint32_t> words_;
  uint32_t normal_word_ = 0;
  int normal_absent_ = 0;
};

// The hexa cells of a part walked along its lattice (LatticeCoder), the classes of each
// plane worked out from the block's values or the part's records just before the slabs
// that read them. false, with nothing written, when the part is not a plain hexa lattice.
bool hexa_codes_by_lattice(const PART& p, Array1<IBLANK_REC>& ib, LatticeFill& fill) {
  if (!plain_hexa_lattice(p)) return false;
  const long long I = p.ijk[0].count, J = p.ijk[1].count, K = p.ijk[2].count;
  const long long IJ = I * J;
  // The classes of corner_class for the nodes of one k plane: 0 for 0, 1 for 1, 3 for any
  // other value (above 1 as an unsigned word), without a branch per node (the selection is
  // looked at once). Two planes are kept, the slab's lower and upper one: the values of
  // the plane above are read (or written, from the source) just ahead of the codes
  // written for the cells below it, so the iblank records pass through the cache once, not
  // once for the values, again for the classes and again for the codes.
  // The planes run on by a vector of normal classes, which the wide row reads past its
  // last group.
  std::vector<uint8_t> planes(static_cast<size_t>(2 * IJ) + IBLANK_CLASS_PAD, uint8_t{1});
  IBLANK_REC* rec = ib.data();
  auto plane = [&](long long k) { return planes.data() + (k & 1) * IJ; };
  auto classify = [&](long long k) {
    if (p.iblank_select == 2) return;
    const int n = static_cast<int>(IJ);
    // The values go into the records with the codes of the cells that share them (cell
    // m's code and node m's value make record m), which come later in the walk.
    if (fill.source != nullptr) classes_of_values(plane(k), fill.source + k * IJ, n);
    else classes_of_records(plane(k), rec + 1 + k * IJ, n);
  };
  LatticeCoder coder(I, J, p.iblank_select);
  ValueWindow source;
  source.values = fill.source;
  classify(0);
  for (long long k = 0; k + 1 < K; ++k) {
    classify(k + 1);
    coder.slab(k, plane(k), plane(k + 1), rec, fill.source != nullptr ? &source : nullptr);
  }
  // The nodes past the last cell's record have their values alone, and no code.
  if (fill.source != nullptr)
    for (long long t = p.num_cells; t <= I * J * K; ++t) rec[t] = IBLANK_REC{fill.source[t - 1], 0};
  fill.existing = p.num_cells - coder.absent;
  return true;
}

// The shown cell count of a coded part: num_cell_elems and the element count of its type.
void set_shown_cells(PART& p, int type, int existing) {
  p.num_cell_elems = existing;
  if (type >= 0 && type < NUM_ELEMENT_TYPES) p.num_elems[type] = existing;
}

// block_assign_cell_codes, with what a lattice walk of the whole block writes besides
// (a part that is no plain hexa lattice is coded cell by cell, and fill.source must then
// be null). 1 with fill.existing set, or -1.
int assign_cell_codes(int slot, LatticeFill& fill) {
  PART* p = part_at(slot);
  if (p == nullptr || !p->iblank) return -1;
  Array1<IBLANK_REC>& ib = p->iblank.writable();
  if (p->num_cells < 0 || static_cast<size_t>(p->num_cells) > ib.size()) return -1;
  auto put = [&](int e, int code) {
    uint32_t& cc = ib[static_cast<size_t>(e)].cell_code;
    cc = (cc & ~(CELL_SHAPE_MASK | CELL_STATE_MASK)) | cell_word(code, p->iblank_select);
  };
  int type = p->cell_type, existing = 0;
  if (hexa_codes_by_lattice(*p, ib, fill)) {
    // Only an iblanked block's cells can be absent.
    existing = p->structured_kind == 2 ? static_cast<int>(fill.existing) : p->num_cells;
  } else {
    if (fill.source != nullptr) return -1;
    for (int e = 0; e < p->num_cells; ++e) {
      int classes[8];
      int code = 0;
      switch (p->cell_type) {
        case HEXA8:
          if (block_hexa_corner_blanks(slot, e, 0, classes) < 0) return -1;
          code = block_hexa_cell_code(classes);
          break;
        case QUAD4:
          if (block_quad_corner_blanks(slot, e, 0, classes) < 0) return -1;
          code = block_quad_cell_code(classes);
          break;
        case BAR2:
          if (block_bar_end_blanks(slot, e, 0, classes) < 0) return -1;
          code = block_bar_cell_code(classes);
          break;
        default: return -1;
      }
      put(e, code);
    }
    int cells = 0;
    if (block_reduced_dims(slot, &type, &cells, &existing, 1, 0) < 0) return -1;
  }
  set_shown_cells(*p, type, existing);
  fill.existing = existing;
  return 1;
}

}  // namespace

int block_assign_cell_codes(int slot) {
  LatticeFill fill;
  return assign_cell_codes(slot, fill);
}

bool block_codes_by_lattice(int slot, const int32_t* values) {
  const PART* p = part_at(slot);
  if (p == nullptr || values == nullptr || !plain_hexa_lattice(*p)) return false;
  LatticeFill fill;
  fill.source = values;
  return assign_cell_codes(slot, fill) > 0;
}

bool block_take_lattice_codes(int slot, int rule, long long existing) {
  PART* p = part_at(slot);
  if (p == nullptr || !plain_hexa_lattice(*p) || rule < 0 || rule != lattice_rule(p->iblank_select) || existing < 0 ||
      existing > p->num_cells)
    return false;
  set_shown_cells(*p, p->cell_type, p->structured_kind == 2 ? static_cast<int>(existing) : p->num_cells);
  return true;
}

// ---- The records written as the values are read ---------------------------------------

namespace {
// Values a stream takes in at most at once: small enough that a piece, the values the
// cells still wait for and the records just written stay in the second cache.
constexpr long long STREAM_PIECE = 65536;

// Whether a block of these node counts is a lattice of hexa cells.
bool hexa_lattice_dims(const int dims[3]) { return dims[0] >= 2 && dims[1] >= 2 && dims[2] >= 2; }
}  // namespace

struct IblankRecordStream::State {
  IBLANK_REC* rec = nullptr;
  uint8_t* classes = nullptr;
  long long I = 0, J = 0, K = 0, IJ = 0;
  long long added = 0;      // values added so far
  long long next_slab = 0;  // the first slab not coded yet
  int rule = -1;            // -1: the cells are not coded
  ValueWindow window;       // the values the records still wait for
  int32_t* ring = nullptr;  // the window's values, to read into
  std::optional<LatticeCoder> coder;
};

long long IblankRecordStream::window_values(const int dims[3]) {
  const long long I = dims[0], J = dims[1], K = dims[2], nodes = I * J * K;
  // When slab s is coded its first record's value is value (I - 1)(J - 1) s - 1, and the
  // values are in up to (s + 2) I J plus what the last piece brought; the span is widest
  // at the last slab.
  const long long span = hexa_lattice_dims(dims) ? K * I * J - (I - 1) * (J - 1) * (K - 2) + STREAM_PIECE + 2 : 0;
  return std::min(nodes, std::max(span, STREAM_PIECE));
}

IblankRecordStream::IblankRecordStream(IBLANK_REC* rec, uint8_t* classes, int32_t* window, const int dims[3],
                                       int select)
    : s_(std::make_unique<State>()) {
  State& s = *s_;
  s.rec = rec;
  s.classes = classes;
  s.I = dims[0];
  s.J = dims[1];
  s.K = dims[2];
  s.IJ = s.I * s.J;
  s.window.values = s.ring = window;
  s.window.size = window_values(dims);
  rec[0] = IBLANK_REC{};
  s.rule = hexa_lattice_dims(dims) ? lattice_rule(select) : -1;
  if (s.rule >= 0) s.coder.emplace(s.I, s.J, select);
}

IblankRecordStream::~IblankRecordStream() = default;

int32_t* IblankRecordStream::room(size_t* k) {
  State& s = *s_;
  const long long at = s.added % s.window.size;
  *k = static_cast<size_t>(std::min({static_cast<long long>(*k), s.window.size - at, STREAM_PIECE}));
  return s.ring + at;
}

unsigned IblankRecordStream::add(int32_t* values, size_t k, bool reversed) {
  State& s = *s_;
  unsigned seen = 0;
  for (size_t done = 0; done < k;) {
    size_t n = k - done;
    int32_t* to = room(&n);
    // The values are turned round and classed where they are; values read elsewhere are
    // then taken into the window.
    seen |= classes_of_file_words(s.classes + s.added, values + done, static_cast<int>(n), reversed);
    if (to != values + done) std::copy(values + done, values + done + n, to);
    done += n;
    if (s.rule < 0) {
      // Record f holds node f's value, and no code.
      put_iblank_records(s.rec + 1 + s.added, to, nullptr, static_cast<int>(n));
      s.added += static_cast<long long>(n);
      continue;
    }
    s.added += static_cast<long long>(n);
    // A slab is coded, its records written whole, once the classes of its upper plane are
    // all in; the values of its records are, since a cell's number is below those of its
    // corners.
    for (; s.next_slab + 1 < s.K && s.added >= (s.next_slab + 2) * s.IJ; ++s.next_slab)
      s.coder->slab(s.next_slab, s.classes + s.next_slab * s.IJ, s.classes + (s.next_slab + 1) * s.IJ, s.rec,
                    &s.window);
  }
  return seen;
}

void IblankRecordStream::finish() {
  State& s = *s_;
  if (s.rule < 0 || s.next_slab + 1 < s.K) return;
  // The nodes past the last cell's record have their values alone, and no code.
  const long long cells = (s.I - 1) * (s.J - 1) * (s.K - 1);
  const int rest = static_cast<int>(s.added - cells + 1);
  put_iblank_records(s.rec + cells, s.window.at(cells - 1, rest), nullptr, rest);
}

int IblankRecordStream::rule() const { return s_->next_slab + 1 >= s_->K ? s_->rule : -1; }

long long IblankRecordStream::existing() const {
  const State& s = *s_;
  return s.coder ? (s.I - 1) * (s.J - 1) * (s.K - 1) - s.coder->absent : 0;
}

}  // namespace varnix
