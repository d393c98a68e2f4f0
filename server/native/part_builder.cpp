// The part builder of the native format: the parts the client asks for, built from the
// geometry file's index. Its divisions, in file order; keep them, and put new code in the
// division it belongs to:
//   1. Helpers: skipping bytes, range checks, the missing-node message.
//   2. Building an unstructured part: its passes (allocate, read and mark, number, gather
//      coordinates, node ids), and the global node list they may read.
//   3. Block parts: the iblanking of a block and load_varnix_block_part.
//   4. The build command: the part records, create_varnix_parts, "create varnix parts" and
//      its end, part number conversion, a block's node count, the reset.
#include "server/native/part_builder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/loops.h"
#include "server/core/platform_memory.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/cobalt_parts.h"
#include "server/native/coordinate_scans.h"
#include "server/native/data_files.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/native/geometry_file.h"
#include "server/native/shared_read.h"
#include "server/store/block_model.h"
#include "server/store/block_parts.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/hash_tables.h"
#include "server/store/iblanking.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

namespace varnix {

int node_id_hash_built = 0;
int next_element_id = 1;
std::vector<int> built_part_numbers;

namespace {

// Per global node one bit, set while the part being built uses the node. Kept all-zero
// between parts so that a part costs only the nodes it uses, not the whole list.
Array1<uint64_t> used_bits;
// Per global node one byte, the first marks of a large part (folded into used_bits);
// all-zero between parts.
Array1<uint8_t> used_bytes;
// Per global node its local number in a small part being built, 0 for "not used". Kept
// all-zero between parts, like the bits.
Array1<int32_t> local_of_global;

// The id map is table 2, which the hash-table module reserves for the readers: the part
// store's builders do not create it, so the map survives border builds between commands.
constexpr int NODE_ID_TABLE = 2;

bool fortran() { return BinC == FORTRANBIN; }
long frame() { return fortran() ? 8 : 0; }
bool ids_in_file() { return Node_Labels == IDS_GIVEN; }
// Node ids map connectivity to positions only when they are given and used.
bool ids_used() { return Node_Labels == IDS_GIVEN && !Ignore_node; }
bool part_node_ids() { return Node_Labels == IDS_ASSIGN || (Node_Labels == IDS_GIVEN && !Ignore_node); }
bool part_elem_ids() { return Element_Labels == IDS_ASSIGN || (Element_Labels == IDS_GIVEN && !Ignore_element); }

using reader_text::out;

bool skip_forward(std::FILE* stream, long bytes) {
  if (no_io_flag) return true;
  if (bytes < 0 || bytes > geom_bytes_left(stream)) return false;
  return en_fseek(stream, bytes, SEEK_CUR) == 0;
}

}  // namespace

__attribute__((target_clones("avx2", "default"))) bool all_in_range(const int32_t* v, long n, uint32_t top) {
  uint32_t bad = 0;
  for_blocks(n, [&](long c) { bad |= static_cast<uint32_t>(static_cast<uint32_t>(v[c]) - 1 >= top); });
  return bad == 0;
}

namespace {

// Sets mk[v[u]] to 1 for every u in 0..n), the values checked beforehand. The stores are
// relaxed atomics so that helper threads may mark one array at once (a byte only ever
// becomes 1); four stores per turn keep the loop from waiting on its own branch, and make
// its speed independent of where the loop happens to fall in the code.
void mark_bytes(uint8_t* mk, const int32_t* v, long n) {
  auto set = [mk](int32_t at) { std::atomic_ref<uint8_t>(mk[at]).store(1, std::memory_order_relaxed); };
  long u = 0;
  for (; u + 4 <= n; u += 4) {
    const int32_t a = v[u], b = v[u + 1], c = v[u + 2], d = v[u + 3];
    set(a);
    set(b);
    set(c);
    set(d);
  }
  for (; u < n; ++u) set(v[u]);
}

// to[1..n] = from[1..n], or 1..n without from: a node map or node ids of a large part,
// written by the helper threads in contiguous ranges when long.
void fill_numbers(int32_t* to, const int32_t* from, int n) {
  constexpr long kSharedValues = 1L << 18;
  const unsigned shares = n >= kSharedValues ? plat_worker_count() : 1;
  const long per = (static_cast<long>(n) + shares - 1) / shares;
  auto share = [&](unsigned s) {
    const int lo = static_cast<int>(std::min<long>(n, s * per));
    const int k = static_cast<int>(std::min<long>(n, lo + per)) - lo;
    int32_t* const t = to + lo + 1;
    if (from == nullptr) for_blocks(k, [&](int i) { t[i] = lo + i + 1; });
    else std::copy_n(from + lo + 1, k, t);
  };
  // A short part stays on this thread: many small parts must not pay for the pool.
  if (shares == 1) share(0);
  else plat_run_shares(shares, share);
}

void print_missing_node(int id, const PART& p, int type, int place, int element, const int32_t* eleid) {
  std::printf("*** node id: %d has no corresponding node ****\n", id);
  std::printf(" Occurred in part: %d\n", p.gui_part_num);
  std::printf("          in element type: %s\n", element_type_table[type].keyword);
  std::printf("          in location %d of internal element number: %d\n", place, element);
  if (eleid != nullptr) std::printf("          which is element id: %d\n\n", eleid[element - 1]);
}

// ---- Building an unstructured part ------------------------------------------------------
// load_varnix_unstructured_part builds a part in passes, each a function below:
//   allocate_part_elements  the connectivity and element ids, sized from the index;
//   read_part_sections      the element sections, each piece of node numbers checked and
//                           marked as it is read (NodeMarks);
//   NodeMarks::finish       counts the used nodes, then their arrays are allocated;
//   number_part_nodes       compact local numbering and the file node map;
//   gather_part_coords      the coordinates of the used nodes;
//   fill_part_node_ids      the node ids.

// The global nodes a part uses. Each node use is turned into a checked global position
// (through the id map when ids are given), so that nothing later indexes with a number the
// file made up, and marked at its first use, both while its piece of the connectivity is
// still in the cache. The marks are one bit per global node in used_bits, all-zero between
// parts: the marks of even a very large list stay within a few pages, and a part costs the
// nodes it uses. The strategy follows the part's size:
//   - dense, at least one node use per eight global nodes: the part is numbered by one
//     sweep over the bits, which then costs no more than its own connectivity. Without
//     ids each use stores a byte in used_bytes (setting bits would make every use wait on
//     the previous one's read-modify-write of the same word); the bytes are folded into
//     the bits at the end. Pieces are range-checked where the check vectorises first.
//   - sparse: the first uses are listed as they are found, so that the numbering sorts
//     them and never walks the list.
// A bad node stops the marking of its element type. It is reported once every section is
// read (a read error comes first), and the report names the first bad node of the lowest
// element type, at its element and place.
class NodeMarks {
 public:
  // Sizes the marks for a part of `cells` node uses over the global list; 0 or ERR_MEMORY.
  int prepare(long cells) {
    n_ = num_global_nodes;
    words_ = static_cast<size_t>(n_) / 64 + 1;  // bits 0..n
    if (used_bits.size() < words_) {
      Array1<uint64_t>().swap(used_bits);
      if (D1CALLOC(used_bits, words_, "used_bits") < 0) return ERR_MEMORY;
    }
    bits_ = used_bits.data();
    dense_ = cells * 8 >= n_;
    by_id_ = ids_used();
    if (dense_ && !by_id_) {
      if (used_bytes.size() < words_ * 64) {
        Array1<uint8_t>().swap(used_bytes);
        if (D1CALLOC(used_bytes, words_ * 64, "used_bytes") < 0) return ERR_MEMORY;
      }
      bytes_ = used_bytes.data();
    }
    if (!dense_) {
      // Every first use fits: marking never allocates.
      try {
        used_.reserve(static_cast<size_t>(cells));
      } catch (const std::bad_alloc&) {
        VARNIX_ERROR(ERR_MEMORY, "Allocating the used node list");
        return ERR_MEMORY;
      }
    }
    return 0;
  }

  bool dense() const { return dense_; }
  // Whether the sections of type t may be checked and marked by the helper threads: the
  // marks are plain byte stores, and no bad node of the type was found yet.
  bool marks_by_bytes(int t) const { return bytes_ != nullptr && bad_[t].index < 0; }
  // Marks v[0..count) when every value is a position 1..n (safe on several threads at
  // once: a byte only ever becomes 1); false, marking nothing, when one is not, for mark()
  // to find and report.
  bool mark_positions(const int32_t* v, long count) const {
    if (!all_in_range(v, count, static_cast<uint32_t>(n_))) return false;
    mark_bytes(bytes_, v, count);
    return true;
  }
  long global_nodes() const { return n_; }
  const uint64_t* bits() const { return bits_; }
  size_t words() const { return words_; }
  std::vector<int32_t>& first_uses() { return used_; }

  // Checks and marks v[0..count), values first .. first + count - 1 of the connectivity of
  // element type t (over all its sections).
  void mark(int t, long first, int32_t* v, long count) {
    if (bad_[t].index >= 0) return;
    long c = 0;
    if (bytes_ != nullptr) {
      // The common large part: node numbers are positions, marked with plain stores.
      constexpr long kPiece = 1L << 13;
      for (; c < count; c += kPiece) {
        const long k = std::min(kPiece, count - c);
        if (!mark_positions(v + c, k)) break;
      }
      // A piece out of range is marked and reported by the general loop.
    }
    for (; c < count; ++c) {
      int pos = v[c];
      if (by_id_) {
        pos = -1;
        if (v[c] < 0 || hash_lookup_int_t2(v[c], 0, &pos) != 1) pos = -1;
      }
      if (pos < 1 || pos > n_) {
        bad_[t] = {first + c, v[c]};
        return;
      }
      v[c] = pos;
      if (bytes_ != nullptr) {
        bytes_[pos] = 1;
        continue;
      }
      uint64_t& w = bits_[pos >> 6];
      const uint64_t b = uint64_t{1} << (pos & 63);
      if (dense_) {
        w |= b;
      } else if ((w & b) == 0) {
        w |= b;
        used_.push_back(pos);
      }
    }
  }

  // After the sections: prints the first bad node (ERR_BAD_PART, marks cleared), or
  // folds the byte marks into the bits and gives the number of used nodes in *nn.
  int finish(const PART& p, int* nn) {
    for (int t = 0; t < NSIDED; ++t) {
      if (bad_[t].index < 0) continue;
      const int nodes = nodes_per_element[t];
      const int element = static_cast<int>(bad_[t].index / nodes) + 1;
      const int place = static_cast<int>(bad_[t].index % nodes) + 1;
      if (by_id_) {
        print_missing_node(bad_[t].value, p, t, place, element, part_elem_ids() ? p.eleid[t].data() : nullptr);
      } else {
        std::printf("*** node number: %d is not one of the %ld nodes ****\n", bad_[t].value, n_);
        std::printf(" Occurred in part: %d\n", p.gui_part_num);
        std::printf("          in element type: %s\n", element_type_table[t].keyword);
        std::printf("          in location %d of internal element number: %d\n", place, element);
      }
      clear();
      return ERR_BAD_PART;
    }
    if (bytes_ != nullptr) {
      // Eight byte marks (each 0 or 1) at a time: the multiplication moves byte k's low
      // bit to bit 56 + k without carries, so the top byte holds the eight marks. The
      // bytes are cleared in the same pass.
      for (size_t wi = 0; wi < words_; ++wi) {
        uint8_t* m = bytes_ + wi * 64;
        uint64_t w = 0;
        for (int q = 0; q < 8; ++q) {
          uint64_t v;
          std::memcpy(&v, m + 8 * q, 8);
          w |= ((v * 0x0102040810204080ull) >> 56) << (8 * q);
        }
        std::memset(m, 0, 64);
        bits_[wi] |= w;
      }
      bytes_ = nullptr;
    }
    long count = static_cast<long>(used_.size());
    if (dense_) {
      count = 0;
      for (size_t wi = 0; wi < words_; ++wi) count += __builtin_popcountll(bits_[wi]);
    }
    *nn = static_cast<int>(count);
    return 0;
  }

  // Leaves the marks all-zero, as the next part expects them.
  void clear() {
    if (bits_ == nullptr) return;
    if (dense_) std::fill(bits_, bits_ + words_, uint64_t{0});
    else
      for (int32_t g : used_) bits_[g >> 6] &= ~(uint64_t{1} << (g & 63));
    if (bytes_ != nullptr) std::fill(bytes_, bytes_ + words_ * 64, uint8_t{0});
    bytes_ = nullptr;
    bits_ = nullptr;
  }

  NodeMarks() = default;
  NodeMarks(const NodeMarks&) = delete;
  NodeMarks& operator=(const NodeMarks&) = delete;
  ~NodeMarks() { clear(); }

 private:
  struct Bad {
    long index = -1;  // in the type's connectivity
    int value = 0;    // as the file gives it
  };
  long n_ = 0;
  size_t words_ = 0;
  uint64_t* bits_ = nullptr;
  uint8_t* bytes_ = nullptr;
  bool dense_ = false;
  bool by_id_ = false;
  std::vector<int32_t> used_;
  Bad bad_[NUM_ELEMENT_TYPES];
};

// Sizes the part's connectivity and element ids from the file record's counts (assigned
// ids are handed out here); 0 or ERR_MEMORY.
int allocate_part_elements(int slot, const PBUILD& rec, long* cells) {
  PART* p = part_at(slot);
  ORIG* o = Origs[static_cast<size_t>(slot)].get();
  *cells = 0;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    const int c = t < NSIDED ? rec.elem_counts[t] : 0;
    p->num_elems[t] = c > 0 ? c : 0;
    o->num_elems[t] = p->num_elems[t];
    if (c <= 0) continue;
    *cells += static_cast<long>(c) * nodes_per_element[t];
    if (inpart_alloc(slot, ELECON, t, c, nodes_per_element[t], 1) < 0) return ERR_MEMORY;
    if (part_elem_ids()) {
      if (inpart_alloc(slot, ELEID, t, c, 0, 0) < 0) return ERR_MEMORY;
      if (Element_Labels == IDS_ASSIGN) {
        int32_t* id = p->eleid[t].data();
        const int first = next_element_id;
        for_blocks(c, [&](int m) { id[m] = first + m; });
        next_element_id += c;
      }
    }
  }
  return 0;
}

// One section's node numbers, read straight into the part's rows and checked and marked
// piece by piece while each piece is in the cache. A long C binary section of plain
// positions is read by the helper threads, each marking its own pieces; should a piece
// hold a bad node, the section is marked once more in order, so that the report names the
// same first bad node as a read on one thread. 0 or the read's status.
int read_connectivity(std::FILE* stream, int t, long first, int32_t* rows, long values, NodeMarks& marks,
                      const RecordPieceVisitor& piece) {
  if (no_io_flag || BinC != CBIN || !marks.marks_by_bytes(t) || shared_read_shares(values, 4) < 2)
    return bin_intarray_pieces(stream, rows, static_cast<int>(values), piece);
  std::atomic<bool> all_positions{true};
  const int r = read_units_shared(
      stream, en_ftell(stream), 4, values, [&](unsigned, long at, long) -> void* { return rows + at; },
      [&](unsigned, long at, long k) {
        if (!marks.mark_positions(rows + at, k)) all_positions.store(false, std::memory_order_relaxed);
      });
  if (r != 0) return r;
  if (!all_positions.load()) marks.mark(t, first, rows, values);
  return 0;
}

// Reads the element sections of a part into its connectivity, each piece of node numbers
// checked and marked as it is read; filled[t] counts the elements read of each type.
int read_part_sections(std::FILE* stream, int slot, int filled[NUM_ELEMENT_TYPES], NodeMarks& marks) {
  PART& p = *part_at(slot);
  const bool keep_ids = Element_Labels == IDS_GIVEN && !Ignore_element;
  for (;;) {
    long pos = 0;
    char line[HEADER_LINE_CAP];
    char words[5][HEADER_LINE_CAP];
    int nw = 0;
    if (int r = next_section_line(
            stream, line, words, &nw, &pos,
            BinC != ASCII_FILE ? "error reading element line\n" : "error reading geom file, element line\n");
        r <= 0)
      return r == 0 ? 0 : ERR_READ;
    const int t = etype_from_name(words[0]);
    if (t < 0 || t == NSIDED) {
      if (en_fseek(stream, pos, SEEK_SET) != 0) {
        out("error seeking back to part in geom file\n");
        return ERR_READ;
      }
      return 0;
    }
    int c = 0;
    if (read_geom_int(stream, &c) != 0) {
      out(BinC != ASCII_FILE ? "error reading geom file: # of elements of a type\n"
                             : "error reading geom file: # of nodes\n");
      return ERR_READ;
    }
    if (c < 1) continue;
    const int nodes = nodes_per_element[t];
    // The rows were sized from the index; a section that does not fit them means the file
    // is not the one that was indexed.
    if (static_cast<long>(filled[t]) + c > p.num_elems[t]) {
      std::printf("error reading geom file: more %s elements than the index counted\n", element_type_table[t].keyword);
      return ERR_READ;
    }
    FastArray2<int32_t>& con = p.ele_con[t].writable();
    int32_t* rows = con[filled[t]];
    const long first = static_cast<long>(filled[t]) * nodes;
    int32_t* ids = keep_ids ? p.eleid[t].data() + filled[t] : nullptr;
    const long values = static_cast<long>(c) * nodes;
    if (BinC != ASCII_FILE) {
      if (Element_Labels == IDS_GIVEN) {
        if (keep_ids) {
          if ((!no_io_flag && 4L * c > geom_bytes_left(stream)) || bin_intarray(stream, ids, c) != 0) {
            out("error reading geom file: element ids\n");
            return ERR_READ;
          }
        } else if (!skip_forward(stream, 4L * c + frame())) {
          out("error seeking past ids in geometry file\n");
          return ERR_READ;
        }
      }
      auto piece = [&](long at, long k) { marks.mark(t, first + at, rows + at, k); };
      if ((!no_io_flag && 4 * values > geom_bytes_left(stream)) ||
          read_connectivity(stream, t, first, rows, values, marks, piece) != 0) {
        out("error reading geom file: element connectivities\n");
        return ERR_READ;
      }
    } else {
      const bool id_field = Element_Labels == IDS_GIVEN;
      const int w = nodes * 8 + (id_field ? 8 : 0);
      const int e = measured_extra(stream, w);
      if (e == 0) return ERR_READ;
      const int r = read_ascii_block(stream, static_cast<long>(c) * (w + e));
      if (r == 1) return ERR_MEMORY;
      if (r != 0) {
        out("Error reading connectivities\n");
        return 7;
      }
      const char* buf = Cbuf.data();
      for (long m = 0; m < c; ++m) {
        const char* q = buf + m * (w + e);
        if (id_field) {
          if (ids != nullptr) ids[m] = field_int(q, 8);
          q += 8;
        }
        for (int k = 0; k < nodes; ++k) rows[m * nodes + k] = field_int(q + 8 * k, 8);
      }
      marks.mark(t, first, rows, values);
    }
    filled[t] += c;
  }
}

// Global positions q[0..cells) to compact numbers: the used nodes before the position's
// word of bits (rank) and those below it in its word, plus one. The baseline x86-64 counts
// bits through a library call: a clone with the instruction is chosen where it exists.
__attribute__((target_clones("popcnt", "default"))) void renumber_by_rank(int32_t* q, long cells, const uint64_t* bits,
                                                                          const int32_t* rank) {
  for (long c = 0; c < cells; ++c) {
    const uint32_t g = static_cast<uint32_t>(q[c]);
    const uint64_t below = bits[g >> 6] & ((uint64_t{1} << (g & 63)) - 1);
    q[c] = rank[g >> 6] + __builtin_popcountll(below) + 1;
  }
}

// Compact numbering: the used global nodes, in ascending global order, become 1..nn and
// the file node map lists them in that order; the connectivity is renumbered to match.
// 0 or ERR_MEMORY.
int number_part_nodes(PART& p, NodeMarks& marks, int nn) {
  int32_t* fm = p.fnode_map.data();
  const long n = marks.global_nodes();
  if (marks.dense()) {
    // When every node is used, the numbering is the global one.
    if (nn == n) {
      fill_numbers(fm, nullptr, nn);
      p.fnode_map_identity = true;
      return 0;
    }
    // One sweep over the bits lists the used nodes and counts, per word of bits, the used
    // nodes before it; a node's local number is that count plus the used nodes below it
    // in its own word.
    const uint64_t* bits = marks.bits();
    const size_t words = marks.words();
    std::vector<int32_t> before;
    try {
      before.resize(words);
    } catch (const std::bad_alloc&) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating the node numbering");
      return ERR_MEMORY;
    }
    int32_t k = 0;
    for (size_t wi = 0; wi < words; ++wi) {
      before[wi] = k;
      for (uint64_t w = bits[wi]; w != 0; w &= w - 1)
        fm[++k] = static_cast<int32_t>(wi * 64 + static_cast<size_t>(__builtin_ctzll(w)));
    }
    for (int t = 0; t < NSIDED; ++t) {
      if (p.num_elems[t] == 0) continue;
      const long cells = static_cast<long>(p.num_elems[t]) * nodes_per_element[t];
      renumber_by_rank(p.ele_con[t].writable().block.data(), cells, bits, before.data());
    }
    return 0;
  }
  // A small part sorts its own few nodes and numbers them through local_of_global, which
  // is all-zero between parts.
  if (local_of_global.size() < static_cast<size_t>(n) + 1) {
    Array1<int32_t>().swap(local_of_global);
    if (D1CALLOC(local_of_global, static_cast<size_t>(n) + 1, "local_of_global") < 0) return ERR_MEMORY;
  }
  int32_t* lg = local_of_global.data();
  std::vector<int32_t>& used = marks.first_uses();
  std::sort(used.begin(), used.end());
  for (int i = 0; i < nn; ++i) {
    lg[used[static_cast<size_t>(i)]] = i + 1;
    fm[i + 1] = used[static_cast<size_t>(i)];
  }
  for (int t = 0; t < NSIDED; ++t) {
    if (p.num_elems[t] == 0) continue;
    const long cells = static_cast<long>(p.num_elems[t]) * nodes_per_element[t];
    int32_t* q = p.ele_con[t].writable().block.data();
    for (long c = 0; c < cells; ++c) q[c] = lg[q[c]];
  }
  for (int32_t g : used) lg[g] = 0;
  return 0;
}

// The coordinates of the part's nodes, in the order of its file node map; 0 or the read's
// status.
int gather_part_coords(std::FILE* stream, PART& p, bool dense) {
  const int nn = p.nnode;
  const int32_t* fm = p.fnode_map.data();
  Array2<float>& xyz = p.coords.writable();
  float* x = xyz[0].data();
  float* y = xyz[1].data();
  float* z = xyz[2].data();
  if (!global_coords_in_memory && BinC != ASCII_FILE && dense) {
    // A part using much of the list reads it piece by piece in one pass, taking the nodes
    // of its file node map (ascending) that lie in each piece; the list is never held in
    // memory. The pieces are independent, so a long list is read by the helper threads.
    const bool all = nn == num_global_nodes;
    auto take = [&](long first, const gcoord_rec* c, long k) {
      if (all) {
        // Every node, in file order: the piece is the part's next k nodes.
        records_min_max(c, k, x + first + 1, y + first + 1, z + first + 1, true, nullptr);
        return;
      }
      const long end = first + k;
      for (long i = std::lower_bound(fm + 1, fm + nn + 1, first + 1) - fm; i <= nn && fm[i] <= end; ++i) {
        const gcoord_rec& r = c[fm[i] - 1 - first];
        x[i] = r.x;
        y[i] = r.y;
        z[i] = r.z;
      }
    };
    int status = 0;
    if (stream_global_coords_shared(
            stream, [&](unsigned, long first, const gcoord_rec* c, long k) { take(first, c, k); }, &status))
      return status;
    return stream_global_coords(stream, take);
  }
  if (!global_coords_in_memory) {
    if (int r = read_varnix_global_coords(stream); r != 0) return r;
  }
  const gcoord_rec* g = temp_arrays.gcoord.data();
  for (int i = 1; i <= nn; ++i) {
    const gcoord_rec& c = g[fm[i] - 1];
    x[i] = c.x;
    y[i] = c.y;
    z[i] = c.z;
  }
  return 0;
}

// The part's node ids: the file's through its node map, else the global positions.
void fill_part_node_ids(PART& p) {
  const int nn = p.nnode;
  const int32_t* fm = p.fnode_map.data();
  int32_t* id = p.nodeid.data();
  if (ids_used()) {
    const int32_t* nid = temp_arrays.nid.data();
    for (int i = 1; i <= nn; ++i) id[i] = nid[fm[i]];
  } else {
    fill_numbers(id, p.fnode_map_identity ? nullptr : fm, nn);
  }
}

}  // namespace

int load_varnix_global_nodes(std::FILE* stream) {
  if (Geom_ptrs.empty() || en_fseek(stream, Geom_ptrs[0], SEEK_SET) != 0) {
    out("error seeking to global coordinates in geom file\n");
    return ERR_READ;
  }
  int n = 0;
  if (read_geom_int(stream, &n) != 0 || n < 0) {
    out("error reading geom file: # of nodes\n");
    return ERR_READ;
  }
  num_global_nodes = n;
  if (n > 0) {
    const int w = ids_in_file() ? 44 : 36;
    const int e = BinC == ASCII_FILE ? measured_extra(stream, w) : 0;
    if (BinC == ASCII_FILE && e == 0) return ERR_READ;
    const long need =
        BinC == ASCII_FILE ? static_cast<long>(n) * (w + e) - 1 : static_cast<long>(n) * (ids_in_file() ? 16 : 12);
    // The count sizes two arrays and a hash: the file must hold that many nodes.
    if (n > INT32_MAX / 3 - 1 || (!no_io_flag && need > geom_bytes_left(stream))) {
      out("Error reading coords\n");
      return ERR_READ;
    }
    if (ids_used()) {
      if (temp_array_alloc(T_NID, n + 1, 0, 1) < 0) return ERR_MEMORY;
      if (init_hash_table(NODE_ID_TABLE, n, 3) == nullptr) return ERR_MEMORY;
    }
    int32_t* nid = ids_used() ? temp_arrays.nid.data() : nullptr;
    if (BinC != ASCII_FILE) {
      // Only the ids are read here: each part reads the coordinates of the nodes it uses
      // when it is built (load_varnix_unstructured_part).
      global_coords_in_memory = 0;
      if (ids_in_file()) {
        if (nid != nullptr) {
          if (bin_intarray(stream, nid + 1, n) != 0) {
            out("error reading node ids\n");
            return ERR_READ;
          }
        } else if (!skip_forward(stream, 4L * n + frame())) {
          out("error reading node ids\n");
          return ERR_READ;
        }
      }
    } else {
      if (temp_array_alloc(T_GCOORD, n + 1, 0, 1) < 0) return ERR_MEMORY;
      gcoord_rec* g = temp_arrays.gcoord.data();
      const int r = read_ascii_block(stream, static_cast<long>(n) * (w + e));
      if (r == 1) return ERR_MEMORY;
      if (r != 0) {
        out("Error reading coords\n");
        return ERR_READ;
      }
      const char* buf = Cbuf.data();
      const int skip = ids_in_file() ? 8 : 0;
      for (long m = 0; m < n; ++m) {
        const char* q = buf + m * (w + e);
        if (nid != nullptr) nid[m + 1] = field_int(q, 8);
        g[m].x = field_float(q + skip, 12);
        g[m].y = field_float(q + skip + 12, 12);
        g[m].z = field_float(q + skip + 24, 12);
      }
      global_coords_in_memory = 1;
    }
    if (nid != nullptr) {
      for (int i = 1; i <= n; ++i) {
        int pos = i;
        // A repeated id keeps its first node.
        if (hash_lookup_int_t2(nid[i], 1, &pos) < 0) {
          std::printf("error: node id %d of node %d cannot be used\n", nid[i], i);
          node_id_hash_built = 0;
          return ERR_BAD_PART;
        }
      }
    }
  }
  global_nodes_loaded = 1;
  node_id_hash_built = 1;
  return 0;
}

int load_varnix_unstructured_part(std::FILE* stream, int slot, int s, int create) {
  (void)create;
  PART* p = part_at(slot);
  ORIG* o = slot >= 0 && slot <= MAXPART ? Origs[static_cast<size_t>(slot)].get() : nullptr;
  if (p == nullptr || o == nullptr || s < 1 || s > file_part_count || static_cast<size_t>(s) >= Pbuild.size())
    return ERR_BAD_PART;
  next_element_id = 1;
  long cells = 0;
  if (int r = allocate_part_elements(slot, Pbuild[static_cast<size_t>(s)], &cells); r != 0) return r;
  if (en_fseek(stream, Geom_ptrs[static_cast<size_t>(s)], SEEK_SET) != 0) {
    out("error seeking to part in geom file\n");
    return ERR_READ;
  }
  if (BinC == ASCII_FILE) {
    char line[HEADER_LINE_CAP];
    if (read_header_line(stream, line) != 0 || read_header_line(stream, line) != 0) {
      out("error reading geom file, part & descrip line\n");
      return ERR_READ;
    }
  } else if (en_fseek(stream, fortran() ? 176 : 160, SEEK_CUR) != 0) {
    out("error seeking past part & part descrip line in geometry file\n");
    return ERR_READ;
  }

  // The marks are cleared when this function returns, whichever way.
  NodeMarks marks;
  if (int r = marks.prepare(cells); r != 0) return r;
  int filled[NUM_ELEMENT_TYPES] = {};
  if (int r = read_part_sections(stream, slot, filled, marks); r != 0) return r;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    p->num_elems[t] = filled[t];
    o->num_elems[t] = filled[t];
  }
  int nn = 0;
  if (int r = marks.finish(*p, &nn); r != 0) return r;

  p->nnode = nn;
  o->nnode = nn;
  o->structured_kind = 0;
  const bool want_ids = part_node_ids();
  if (inpart_alloc(slot, PCOORD, 0, 3, nn + 1, 1) < 0 ||
      (want_ids && inpart_alloc(slot, NODEID, 0, nn + 1, 0, 0) < 0) ||
      inpart_alloc(slot, FNODE_MAP, 0, nn + 1, 0, 0) < 0)
    return ERR_MEMORY;
  if (int r = number_part_nodes(*p, marks, nn); r != 0) return r;
  marks.clear();
  if (int r = gather_part_coords(stream, *p, marks.dense()); r != 0) return r;
  if (want_ids) fill_part_node_ids(*p);
  p->loaded = 1;
  classify_part_dimension(slot);
  return 0;
}

int get_varnix_block_data_iblanking(std::FILE* stream, int s) {
  if (s < 1 || s > file_part_count || static_cast<size_t>(s) >= Pbuild.size()) return ERR_BAD_PART;
  const PBUILD& rec = Pbuild[static_cast<size_t>(s)];
  if (rec.kind != 2) return 0;
  const long n = block_record_nodes(rec);
  if (n < 0) return ERR_BAD_PART;
  if (en_fseek(stream, Geom_ptrs[static_cast<size_t>(s)], SEEK_SET) != 0) {
    out("error seeking to block part in geometry file\n");
    return ERR_READ;
  }
  if (BinC == ASCII_FILE) {
    char line[HEADER_LINE_CAP];
    for (int l = 0; l < 4; ++l) {
      if (read_header_line(stream, line) != 0) {
        out("error reading block line & ijk line in geometry file\n");
        return ERR_READ;
      }
    }
    const int e = measured_extra(stream, static_cast<int>(n < 6 ? 12 * n : 72));
    if (e == 0 || !skip_forward(stream, 3 * ascii_block_component_bytes(n, e))) {
      out("error seeking past block coords in geometry file\n");
      return ERR_READ;
    }
  } else if (en_fseek(stream, fortran() ? 284 : 252, SEEK_CUR) != 0 || !skip_forward(stream, 12 * n + frame())) {
    out("error seeking past block line & ijk line in geometry file\n");
    return ERR_READ;
  }
  return read_block_iblanks(stream, n);
}

int load_varnix_block_part(std::FILE* stream, int slot, int s, int create, const int r9[BLOCK_RANGE_VALUES]) {
  PART* p = part_at(slot);
  ORIG* o = slot >= 0 && slot <= MAXPART ? Origs[static_cast<size_t>(slot)].get() : nullptr;
  if (p == nullptr || o == nullptr || s < 1 || s > file_part_count || static_cast<size_t>(s) >= Pbuild.size())
    return ERR_BAD_PART;
  const PBUILD& rec = Pbuild[static_cast<size_t>(s)];
  const long nfile = block_record_nodes(rec);
  if (nfile < 0) return ERR_BAD_PART;
  BlockPartShape shape;
  for (int a = 0; a < 3; ++a) shape.dims[a] = rec.elem_counts[a];
  std::copy(r9, r9 + BLOCK_RANGE_VALUES, shape.ranges);
  shape.iblanked = rec.kind == 2;
  shape.node_ids = part_node_ids();
  shape.element_ids = part_elem_ids();
  shape.keep_orig = true;
  shape.zero_fill = create != 0;
  if (int r = begin_block_part(slot, shape); r != 0) return r;
  if (shape.iblanked)
    if (int r = get_varnix_block_data_iblanking(stream, s); r != 0) return r;
  Idim.assign(1, shape.dims[0]);
  Jdim.assign(1, shape.dims[1]);
  Kdim.assign(1, shape.dims[2]);
  for (int c = 0; c < 3; ++c) {
    if (int r = get_varnix_block_data(stream, s, c); r != 0) return r;
    // The block's values stand at 1..n of the scratch array.
    scatter_block_component(*p, c, temp_arrays.scal.data() + 1, temp_arrays.newid.data(), shape);
  }
  return finish_block_cells(slot, shape);
}

int built_part_record(int label, int kind_lo, int kind_hi) {
  if (label < 0 || static_cast<size_t>(label) >= Extpn_to_filepn.size()) return 0;
  const int s = Extpn_to_filepn[static_cast<size_t>(label)];
  // Only the parts "read geom" offers are built (not a part numbered 0, for one).
  if (!file_part_offered(s)) return 0;
  const int k = Pbuild[static_cast<size_t>(s)].kind;
  return k >= kind_lo && k <= kind_hi ? s : 0;
}

void set_part_fields(PART& p, int number, int s, bool block) {
  const PBUILD& rec = Pbuild[static_cast<size_t>(s)];
  p.gui_part_num = number;
  p.file_lab_num = static_cast<uint32_t>(rec.file_lab_num) & 0x7fffu;
  p.file_seq_num = static_cast<uint32_t>(s) & 0x7fffu;
  p.from_block = block ? 1u : 0u;
  p.part_type = part_type_code::MODEL;
  p.dimension_state = block ? 0 : 1;
  p.elem_maps_built = 0;
  p.normal_cached = 0;
  p.structured_kind = rec.kind;
  trim_space(rec.description, p.description);
}

void drop_built_part(int number) {
  int gone = -1;
  delete_part(number, &gone);
}

bool settle_built_part(int number, int status, bool drop_empty) {
  if (status != 0) {
    drop_built_part(number);
    return true;
  }
  if (drop_empty) drop_built_part(number);
  else built_part_numbers.push_back(number);
  return false;
}

int create_varnix_parts(int ucount, const int* uparts, const int* uold, int bcount, const int* bparts, const int* bold,
                        const int* imin, const int* imax, const int* istep, const int* jmin, const int* jmax,
                        const int* jstep, const int* kmin, const int* kmax, const int* kstep, const int* iblank_sel,
                        int create, std::FILE* stream, int step) {
  built_part_numbers.clear();
  if (Geom_change == CONN_CHANGE && geom_ptrs_time != get_tspan_cur_time(0, 0)) {
    // Parts are not read through the pointers of a step whose pointer pass failed.
    if (int r = set_varnix_geometry_pointers(stream, 0, step); r != 0) return r;
    if (int r = load_part_build_info(stream, 0); r != 0) return r;
  }
  bool failed = false;
  if (ucount > 0 && (!global_nodes_loaded || (ids_used() && !node_id_hash_built) || Geom_change == CONN_CHANGE)) {
    if (load_varnix_global_nodes(stream) != 0) {
      failed = true;
      global_nodes_loaded = 0;
    }
  }
  for (int q = 0; q < ucount; ++q) {
    const int s = built_part_record(uparts[q], 0, 0);
    if (s == 0) continue;
    if (!global_nodes_loaded) {
      failed = true;
      continue;
    }
    int number = -1;
    const int slot = take_part_slot(uparts[q], uold != nullptr ? uold[q] : uparts[q], create, &number);
    if (slot < 0) {
      failed = true;
      continue;
    }
    PART& p = *part_at(slot);
    set_part_fields(p, number, s, false);
    p.geom_time = get_tspan_cur_step(0, 0);
    const int r = load_varnix_unstructured_part(stream, slot, s, create);
    if (settle_built_part(number, r, create && p.nnode == 0 && Geom_change != CONN_CHANGE)) failed = true;
  }
  if (node_id_hash_built && ids_used() && num_global_nodes > NODE_HASH_KEEP_LIMIT) node_id_hash_built = 0;
  for (int q = 0; q < bcount; ++q) {
    const int s = built_part_record(bparts[q], 1, 2);
    if (s == 0) continue;
    int number = -1;
    const int slot = take_part_slot(bparts[q], bold != nullptr ? bold[q] : bparts[q], create, &number);
    if (slot < 0) {
      failed = true;
      continue;
    }
    PART& p = *part_at(slot);
    p.iblank_select = iblank_sel[q];
    set_part_fields(p, number, s, true);
    p.geom_time = get_tspan_cur_step(0, 0);
    const int r9[BLOCK_RANGE_VALUES] = {imin[q],  imax[q], istep[q], jmin[q], jmax[q],
                                        jstep[q], kmin[q], kmax[q],  kstep[q]};
    const int r = load_varnix_block_part(stream, slot, s, create, r9);
    if (settle_built_part(number, r, create && p.nnode == 0 && Geom_change != CONN_CHANGE)) failed = true;
  }
  return failed ? ERR_BAD_PART : 0;
}

void varnix_part_builder() {
  const int link = client_connection;
  int n = 0;
  if (ccrint(link, 1, &n) < 0 || n == 0) return;
  int kind = 0;
  if (ccrint(link, 1, &kind) < 0) return;
  std::vector<int> parts(MAXPART, 0);
  int count = 0;
  int status = 0;
  if (ccriar(link, 1, parts.data(), MAXPART, &count) < 0) {
    count = 0;
    status = ERR_COUNT_MISMATCH;
  }
  std::vector<int> r[BLOCK_RANGE_VALUES];
  std::vector<int> select;
  if (kind != 0) {
    // Every block's range and choice is read, even of a refused request, so that the
    // stream stays in step.
    const int blocks = n > 0 && n <= MAXPART ? n : 0;
    for (auto& v : r) v.assign(static_cast<size_t>(blocks), 0);
    select.assign(static_cast<size_t>(blocks), 0);
    for (int b = 0; b < blocks; ++b) {
      int range[BLOCK_RANGE_VALUES] = {};
      int got = 0;
      if (ccriar(link, 1, range, BLOCK_RANGE_VALUES, &got) < 0) return;
      int choice = 0;
      if (ccrint(link, 1, &choice) < 0) return;
      if (got != BLOCK_RANGE_VALUES || choice < 0 || choice > 2) status = ERR_COUNT_MISMATCH;
      for (int a = 0; a < BLOCK_RANGE_VALUES; ++a) {
        // Min and max are 1-based on the wire; one below 1 goes on as -1, which the
        // block's range check refuses with the other values outside the block.
        const bool is_step = a % 3 == 2;
        r[a][static_cast<size_t>(b)] = is_step ? range[a] : block_plane_index(range[a]);
      }
      select[static_cast<size_t>(b)] = choice;
    }
  }
  if (n < 0 || n > MAXPART || count != n) status = ERR_COUNT_MISMATCH;
  built_part_numbers.clear();
  int step = 0;
  float fraction = 0.0f;
  if (status == 0 && get_current_tstep(0, 0, &step, &fraction) == undef_step) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Time step must be defined for this data format");
    status = ERR_INVALID_ARGUMENT;
  }
  if (status == 0) {
    char name[PATH_CAP];
    if (fix_name(model_geom_pattern, step, name, geom_tset_ids[0], geom_fset_ids[0]) == -1) {
      status = error_state ? error_state : ERR_INVALID_ARGUMENT;
    } else {
      char full[PATH_CAP];
      int open_status = 0;
      std::FILE* f = geom_full_path(name, full) < 0 ? nullptr : en_fopen(full, 'r', &open_status);
      if (f == nullptr) {
        status = 2;
      } else if (cobalt_format_flag) {
        if (kind == 0)
          status = al_create_varnix_parts(n, parts.data(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, f, step);
        else
          status = al_create_varnix_parts(0, nullptr, nullptr, n, parts.data(), nullptr, r[0].data(), r[1].data(),
                                          r[2].data(), r[3].data(), r[4].data(), r[5].data(), r[6].data(), r[7].data(),
                                          r[8].data(), select.data(), 1, f, step);
        en_fclose(f);
      } else {
        if (kind == 0)
          status = create_varnix_parts(n, parts.data(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, f, step);
        else
          status = create_varnix_parts(0, nullptr, nullptr, n, parts.data(), nullptr, r[0].data(), r[1].data(),
                                       r[2].data(), r[3].data(), r[4].data(), r[5].data(), r[6].data(), r[7].data(),
                                       r[8].data(), select.data(), 1, f, step);
        en_fclose(f);
      }
    }
  }
  // The reply lists the parts made by this command that still exist.
  std::vector<int> nums, labels;
  for (int num : built_part_numbers) {
    const PART* p = part_at(part_slot(num));
    if (p == nullptr) continue;
    nums.push_back(num);
    labels.push_back(static_cast<int>(p->file_lab_num));
  }
  if (ccsint(link, static_cast<int>(nums.size())) < 0) return;
  if (!nums.empty()) {
    if (ccsiar(link, nums.data(), static_cast<int>(nums.size())) < 0) return;
    if (ccsiar(link, labels.data(), static_cast<int>(labels.size())) < 0) return;
  }
  ccsint(link, status);
}

void stop_varnix_parts() {
  if (cobalt_format_flag) return;
  if (Geom_change == NO_CHANGE) {
    temp_array_free(T_GCOORD);
    temp_array_free(T_NEWID);
    Array1<int32_t>().swap(local_of_global);
    Array1<uint64_t>().swap(used_bits);
    Array1<uint8_t>().swap(used_bytes);
  }
  global_nodes_loaded = 0;
  global_coords_in_memory = 0;
}

int convert_part_num(const char* from, int number, const char* to) {
  auto is = [](const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; };
  const bool internal = is(from, "internal_num");
  if (number < (internal ? 0 : 1)) return -1;
  auto field = [&](const PART* p, const char* scheme) -> int {
    if (p == nullptr) return -1;
    if (is(scheme, "gui_part_num")) return p->gui_part_num;
    if (is(scheme, "file_lab_num")) return static_cast<int>(p->file_lab_num);
    if (is(scheme, "file_seq_num")) return static_cast<int>(p->file_seq_num);
    return -1;
  };
  auto first_slot = [&](bool by_label) -> int {
    for (int s = 0; s < part_count && s < MAXPART; ++s) {
      const PART* p = part_at(s);
      if (p == nullptr) continue;
      const int v = by_label ? static_cast<int>(p->file_lab_num) : static_cast<int>(p->file_seq_num);
      if (v == number) return s;
    }
    return -1;
  };
  if (is(from, to)) return -1;
  if (internal) return number < part_count ? field(part_at(number), to) : -1;
  if (is(from, "gui_part_num")) {
    if (number >= MAXPART) return -1;
    const int slot = part_slot_map[number];
    if (is(to, "internal_num")) return slot;
    return field(part_at(slot), to);
  }
  if (is(from, "file_lab_num")) {
    if (is(to, "file_seq_num"))
      return static_cast<size_t>(number) < Extpn_to_filepn.size() ? Extpn_to_filepn[static_cast<size_t>(number)] : -1;
    const int slot = first_slot(true);
    if (is(to, "internal_num")) return slot;
    return is(to, "gui_part_num") ? field(part_at(slot), to) : -1;
  }
  if (is(from, "file_seq_num")) {
    if (is(to, "file_lab_num"))
      return number <= file_part_count && static_cast<size_t>(number) < Pbuild.size()
                 ? Pbuild[static_cast<size_t>(number)].file_lab_num
                 : -1;
    const int slot = first_slot(false);
    if (is(to, "internal_num")) return slot;
    return is(to, "gui_part_num") ? field(part_at(slot), to) : -1;
  }
  return -1;
}

int block_node_count(int s, int mode) {
  if (s < 1 || s > file_part_count || static_cast<size_t>(s) >= Pbuild.size()) return 0;
  const PBUILD& rec = Pbuild[static_cast<size_t>(s)];
  long n = 1;
  for (int a = 0; a < 3; ++a) {
    long d = rec.elem_counts[a] < 2 ? 1 : rec.elem_counts[a];
    if (mode == 1 && d > 1) d -= 1;
    n *= d;
    if (n > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int>(n);
}

void part_builder_reset() {
  node_id_hash_built = 0;
  next_element_id = 1;
  built_part_numbers.clear();
  Array1<int32_t>().swap(local_of_global);
  Array1<uint64_t>().swap(used_bits);
  Array1<uint8_t>().swap(used_bytes);
}

}  // namespace varnix
