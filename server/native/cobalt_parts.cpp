/*
 * Builds parts from a Cobalt geometry file, using the record table `Pbuild` and the file offsets
 * in `Geom_ptrs` that the index pass has to fill first. al_create_varnix_parts takes a slot for
 * each requested part and hands it to the unstructured or the block loader. The unstructured
 * loader allocates from the indexed counts, then reads sections in file order until a line it does
 * not know. The block loader reads iblank values, then x, y and z one at a time through shared
 * scratch arrays, so each result has to be used before the next read. Binary, Fortran binary and
 * ASCII share these paths, with status 0 for success.
 */
#include "server/native/cobalt_parts.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "server/core/error.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/data_files.h"
#include "server/native/geometry_file.h"
#include "server/native/part_builder.h"
#include "server/native/tesselator.h"
#include "server/store/block_model.h"
#include "server/store/block_parts.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace {

using reader_text::out;
// True for Fortran binary as well, so code that has to count the 8 framing bytes of a record asks
// fortran() in addition.
bool binary() { return BinC != ASCII_FILE; }
bool fortran() { return BinC == FORTRANBIN; }
// Ids given in the file can be ignored, but assigned ids are kept whatever the ignore flag says.
bool part_node_ids() { return Node_Labels == IDS_ASSIGN || (Node_Labels == IDS_GIVEN && !Ignore_node); }
bool part_elem_ids() { return Element_Labels == IDS_ASSIGN || (Element_Labels == IDS_GIVEN && !Ignore_element); }
// The largest node count of one n-sided element: its row holds the count first.
constexpr int NSIDED_MAX_NODES = NSIDED_MAX_SIDES - 1;

// Record numbers start at 1, so 0 is refused; the table size is checked as well as the part count
// because callers index `Pbuild` directly afterwards.
bool valid_record(int s) { return s >= 1 && s <= file_part_count && static_cast<size_t>(s) < Pbuild.size(); }

// Binary int run of n values with the file checked to hold them; with a visitor, each
// piece is handed over while it is still in the cache.
bool read_ints(std::FILE* stream, int32_t* dst, long n, const RecordPieceVisitor* piece = nullptr) {
  // An empty run counts as success and leaves the stream where it is.
  if (n <= 0) return true;
  // The limit on n comes first, because the count is narrowed to int below. The comparison with
  // the bytes left is dropped when no_io_flag is set.
  if (n > INT32_MAX || (!no_io_flag && 4 * n > geom_bytes_left(stream))) return false;
  const int count = static_cast<int>(n);
  return (piece != nullptr ? bin_intarray_pieces(stream, dst, count, *piece) : bin_intarray(stream, dst, count)) == 0;
}
bool read_floats(std::FILE* stream, float* dst, long n) {
  if (n <= 0) return true;
  if (n > INT32_MAX || (!no_io_flag && 4 * n > geom_bytes_left(stream))) return false;
  return bin_fltarray(stream, dst, static_cast<int>(n)) == 0;
}

// ASCII run of n lines of `fields` fields of `width` characters, padding measured at the
// given column; the block lands in Cbuf. 0, 1, or 3 (7 when short).
int read_ascii_run(std::FILE* stream, long n, int width, int fields, int* stride) {
  // al_pad takes the 0-based column of the last character: 8 fields of 10 characters end at column
  // 79, and with one line-end character the stride becomes 81. The padding is measured on the
  // first line and assumed for the whole run.
  const int p = al_pad(stream, width * fields - 1);
  if (p == 0) return 3;
  *stride = width * fields + p;
  const int r = read_ascii_block(stream, n * *stride);
  return r == 0 ? 0 : r == 1 ? 1 : 7;
}

// A run of n labels (element or node ids): stepped over when the part does not keep
// them, else read into ids[0..n-1]. 0, or the section's status: 3 on a failed seek or a
// short binary run, 1 or 7 from the ascii reader.
struct id_run_messages {
  const char* skip;
  const char* binary;
  const char* ascii;
};
int read_id_run(std::FILE* stream, int32_t* ids, long n, bool keep, const id_run_messages& msg) {
  // When the ids are not kept, the ids pointer may be null, since only the stream moves. 100 ids
  // take 400 bytes in plain binary, 408 in Fortran binary, and 1100 in ASCII with one line-end
  // character.
  if (!keep) {
    long bytes = binary() ? 4L * n + (fortran() ? 8 : 0) : 0;
    if (!binary()) {
      const int pad = al_pad(stream, 9);
      bytes = pad == 0 ? -1 : n * (10 + pad);
    }
    if (al_skip(stream, bytes) != 0) {
      out(msg.skip);
      return 3;
    }
  } else if (binary()) {
    if (!read_ints(stream, ids, n)) {
      out(msg.binary);
      return 3;
    }
  } else {
    int stride = 0;
    const int r = read_ascii_run(stream, n, 10, 1, &stride);
    if (r != 0) {
      out(msg.ascii);
      return r == 1 ? 1 : 7;
    }
    // Cbuf holds the run only until the next ASCII read, so the fields are converted here at once.
    const char* buf = Cbuf.data();
    for (long e = 0; e < n; ++e) ids[e] = field_int(buf + e * stride, 10);
  }
  return 0;
}

constexpr id_run_messages kElementIds = {"error seeking past ids in geometry file\n",
                                         "error reading geom file: element ids\n", "Error reading element ids\n"};

// Positions the stream behind the part header (part line, number, description).
int seek_past_part_header(std::FILE* stream, int s) {
  // Geom_ptrs must hold the offset of the part line itself, as the skips and reads below count
  // from there.
  if (en_fseek(stream, Geom_ptrs[static_cast<size_t>(s)], SEEK_SET) != 0) {
    out("error seeking to part in geometry file\n");
    return 3;
  }
  if (binary()) {
    // The Fortran figure is 24 bytes larger: 8 framing bytes for each of the three header records.
    if (al_skip(stream, fortran() ? 188 : 164) != 0) {
      out("error seeking part & part descrip line in geom file\n");
      return 3;
    }
    return 0;
  }
  char line[HEADER_LINE_CAP];
  bool at_end = false;
  if (read_geom_line(stream, line, &at_end) != 0) {
    out("error reading geom file, part line\n");
    return 3;
  }
  int label = 0;
  // The number is parsed only to move past it and to catch a bad header; its value is not compared
  // with the requested part.
  if (al_read_part_number(stream, &label) != 0) {
    out("error reading geom file: part number\n");
    return 3;
  }
  if (read_geom_line(stream, line, &at_end) != 0) {
    out("error reading geom file, part descrip line\n");
    return 3;
  }
  return 0;
}

// Whether every one of v[0..count-1] is a node number 1..nnode, naming the first value
// out of range when there is one.
bool node_numbers_ok(const int32_t* v, long count, int nnode, const char* type) {
  // With no nodes the limit passed is 0, so no node number can pass. The slower loop below runs
  // only after this test fails, to find the value to print.
  if (all_in_range(v, count, nnode > 0 ? static_cast<uint32_t>(nnode) : 0u)) return true;
  for (long q = 0; q < count; ++q) {
    if (v[q] < 1 || v[q] > nnode) {
      std::printf("*** node number: %d is not one of the %d nodes of the part (%s) ****\n", v[q], nnode, type);
      return false;
    }
  }
  return true;
}

// Reads an element section of a type other than n-sided into the rows after start.
int read_element_section(std::FILE* stream, PART& p, int slot, int t, int m, int start, int nnode) {
  (void)slot;
  // An n-sided part keeps its generated triangles in the TRIA3 rows, so a section of ordinary
  // elements is refused once an n-sided one has been read.
  if (p.has_nsided) {
    out("error part with nsided contains other elem types\n");
    return 3;
  }
  // The arrays were sized from the indexed count, so a section may not run past it: with 100 rows
  // allocated and 60 filled, a section of 50 is refused. The sum is taken as long so that it
  // cannot overflow int.
  if (static_cast<long>(start) + m > p.num_elems[t]) {
    std::printf("error reading geom file: more %s elements than the index counted\n", element_type_table[t].keyword);
    return 3;
  }
  const int k = nodes_per_element[t];
  const bool keep_ids = part_elem_ids() && Element_Labels == IDS_GIVEN;
  // Given ids stand in the file before the connectivity and have to be passed even when they are
  // ignored. Assigned ids are not in the file; the caller has already filled them in.
  if (Element_Labels == IDS_GIVEN) {
    int32_t* ids = keep_ids ? p.eleid[t].data() + start : nullptr;
    if (const int r = read_id_run(stream, ids, m, keep_ids, kElementIds); r != 0) return r;
  }
  // The rows are filled as one flat run of m * k values, which relies on the rows of the table
  // lying next to each other.
  int32_t* rows = p.ele_con[t].writable()[start];
  const long values = static_cast<long>(m) * k;
  // A binary run is checked piece by piece as it is read; only a run found out of range
  // is walked again, for the message.
  bool in_range = true;
  if (binary()) {
    // The k of this lambda is the number of values in the piece, not the nodes per element of the
    // enclosing function; `at` is the piece's offset in the run.
    const RecordPieceVisitor check = [&](long at, long k) {
      in_range = in_range && all_in_range(rows + at, k, nnode > 0 ? static_cast<uint32_t>(nnode) : 0u);
    };
    if (!read_ints(stream, rows, values, &check)) {
      out("error reading geom file: element connectivities\n");
      return 3;
    }
  } else {
    int stride = 0;
    const int r = read_ascii_run(stream, m, 10, k, &stride);
    if (r != 0) {
      out("Error reading connectivities\n");
      return r == 1 ? 1 : 7;
    }
    const char* buf = Cbuf.data();
    for (long e = 0; e < m; ++e) {
      for (int c = 0; c < k; ++c) rows[e * k + c] = field_int(buf + e * stride + 10 * c, 10);
      if ((e + 1) % 10000 == 0) std::printf("[Type %s Elements read... %ld]\r", element_type_table[t].keyword, e + 1);
    }
  }
  // ASCII values are checked here for the first time. A binary run gets here only if a piece
  // failed, and is then walked to name the bad value.
  if (!(binary() && in_range) && !node_numbers_ok(rows, values, nnode, element_type_table[t].keyword)) return 3;
  return 0;
}

// Reads an n-sided section: the rows (count, then nodes) and their triangles.
int read_nsided_section(std::FILE* stream, PART& p, int slot, ORIG& o, int m, int start, int nnode) {
  // The check for other types is made for the first n-sided section only. After it, TRIA3 counts
  // the generated triangles, and the same check would refuse a valid second section.
  if (!p.has_nsided) {
    for (int t = 0; t < NSIDED; ++t)
      if (p.num_elems[t] != 0) {
        out("error part with nsided contains other elem types\n");
        return 3;
      }
  }
  if (static_cast<long>(start) + m > p.num_elems[NSIDED]) {
    out("error reading geom file: more nsided elements than the index counted\n");
    return 3;
  }
  if (Element_Labels == IDS_GIVEN) {
    const bool keep = !Ignore_element;
    int32_t* ids = keep ? p.eleid[NSIDED].data() + start : nullptr;
    if (const int r = read_id_run(stream, ids, m, keep, kElementIds); r != 0) return r;
  }
  std::vector<int32_t> counts;
  try {
    counts.resize(static_cast<size_t>(m));
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating nsided node counts");
    return 1;
  }
  int q = 0;
  if (binary()) {
    if (!read_ints(stream, counts.data(), m)) {
      out("error reading nsided number_ofs\n");
      return 3;
    }
  } else {
    int stride = 0;
    const int r = read_ascii_run(stream, m, 10, 1, &stride);
    if (r != 0) {
      out("Error reading nsided number_ofs\n");
      return r == 1 ? 1 : 3;
    }
    // The line-end length is kept because the node lines that follow differ in width from element
    // to element, so no fixed stride fits them. It stays 0 in binary.
    q = stride - 10;
    for (long e = 0; e < m; ++e) counts[static_cast<size_t>(e)] = field_int(Cbuf.data() + e * stride, 10);
  }
  long reserve = 0, total = 0, text = 0;
  for (int e = 0; e < m; ++e) {
    const int d = counts[static_cast<size_t>(e)];
    // A row holds the count and at most NSIDED_MAX_NODES nodes; a larger element would
    // be written past its row, so the part is refused instead.
    if (d < 0 || d > NSIDED_MAX_NODES) {
      std::printf("error: nsided element %d has %d nodes; a row holds at most %d\n", start + e + 1, d,
                  NSIDED_MAX_NODES);
      return 3;
    }
    // Rows are reserved before the real number of triangles is known: d - 1 for three or more
    // nodes, one for one or two, none for zero. A six-sided element reserves 5 rows.
    reserve += d >= 3 ? d - 1 : d >= 1 ? 1 : 0;
    total += d;
    // Each element has its own line: 6 nodes and one line-end character make 61 characters, and an
    // element without nodes still has its line end.
    text += 10L * d + q;
  }
  // Triangles are appended behind those of earlier n-sided sections of the part, so this start row
  // is taken before the count grows.
  const int tria_start = p.num_elems[TRIA3];
  if (reserve > 0) {
    // Dividing by 3 keeps the total of three nodes per triangle row within int.
    if (tria_start + reserve > INT32_MAX / 3) return 3;
    const int rows = static_cast<int>(tria_start + reserve);
    // No zero flag: it would clear the rows an earlier n-sided section of the part has
    // filled; grown rows come zero, and the triangles of this section overwrite the rest.
    if (inpart_alloc(slot, ELECON, TRIA3, rows, 3, 0) < 0) return 1;
    if (part_elem_ids() && inpart_alloc(slot, ELEID, TRIA3, rows, 0, 0) < 0) return 1;
  }
  std::vector<int32_t> nodes;
  try {
    nodes.resize(static_cast<size_t>(total) + 1);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating nsided nodes");
    return 1;
  }
  if (binary()) {
    // All nodes of the section follow as one run (one record in Fortran binary).
    if (!read_ints(stream, nodes.data(), total)) {
      out("error reading nsided number_ofs\n");
      return 3;
    }
  } else if (total > 0) {
    // This read reuses Cbuf, which is possible because the node counts were copied out of it
    // above.
    const int r = read_ascii_block(stream, text);
    if (r != 0) {
      out("Error reading nsided number_ofs\n");
      return r == 1 ? 1 : 3;
    }
    const char* buf = Cbuf.data();
    long at = 0, w = 0;
    for (int e = 0; e < m; ++e) {
      const int d = counts[static_cast<size_t>(e)];
      for (int c = 0; c < d; ++c) nodes[static_cast<size_t>(w++)] = field_int(buf + at + 10 * c, 10);
      // `at` moves by whole lines of varying length while `w` counts nodes across the section, so
      // the nodes end up packed as in the binary run.
      at += 10L * d + q;
    }
  }
  // Nodes are checked before they index the coordinate arrays and before anything is written to
  // the element rows.
  if (!node_numbers_ok(nodes.data(), total, nnode, "nsided")) return 3;
  FastArray2<int32_t>& con = p.ele_con[NSIDED].writable();
  // The polygons are cut up with the coordinates held at this moment, so the coordinates section
  // has to be read before the n-sided ones. Without coordinate arrays each vertex is passed as 0,
  // 0, 0.
  const Array2<float>* xyz = p.coords ? p.coords.get() : nullptr;
  tess_total_triangles = 0;
  int row = tria_start;
  long w = 0;
  for (int e = 0; e < m; ++e) {
    const int d = counts[static_cast<size_t>(e)];
    int32_t* r = con[start + e];
    // A row starts with its node count: a four-sided element on nodes 7, 8, 9, 10 is stored as 4,
    // 7, 8, 9, 10.
    r[0] = d;
    tess_begin_polygon();
    for (int c = 0; c < d; ++c) {
      const int node = nodes[static_cast<size_t>(w++)];
      r[1 + c] = node;
      double x = 0, y = 0, z = 0;
      if (xyz != nullptr && static_cast<size_t>(node) < (*xyz)[0].size()) {
        x = (*xyz)[0][static_cast<size_t>(node)];
        y = (*xyz)[1][static_cast<size_t>(node)];
        z = (*xyz)[2][static_cast<size_t>(node)];
      }
      tess_add_vertex(x, y, z, node);
    }
    // The triangles of this polygon go in from `row`, which then moves on by the number actually
    // made, so no gaps remain where fewer came out than were reserved.
    tess_end_polygon(&p, row);
    row += tess_triangle_count;
  }
  // Only triangles actually made are counted, not the reserved rows; the next n-sided section
  // starts from this count.
  p.num_elems[TRIA3] += tess_total_triangles;
  o.num_elems[TRIA3] += tess_total_triangles;
  // From here on, ordinary element sections are refused, and the final trimming of counts leaves
  // TRIA3 alone.
  p.has_nsided = 1;
  if (!binary()) std::printf("[Type %s Elements read... %d]\n", element_type_table[NSIDED].keyword, m);
  return 0;
}

// Reads the node count, the node ids when the file gives them, and then all x, all y and all z
// values. Nodes are numbered from 1, so entry 0 of the id and coordinate arrays is not filled.
int read_part_coords(std::FILE* stream, PART& p, int nnodes) {
  int n = 0;
  if (read_geom_int(stream, &n) != 0) {
    out("error reading geom file: number of part coordinates\n");
    return 3;
  }
  // The arrays hold nnodes + 1 entries, so a larger count would write past their end.
  if (n > nnodes || n < 0) {
    out("Error: Number of part coordinates mismatch\n");
    return 3;
  }
  if (Node_Labels == IDS_GIVEN && n > 0) {
    static constexpr id_run_messages node_ids = {"error dummy reading past nodeids in geom file\n",
                                                 "error reading geom file: node ids\n", "Error reading nodeids\n"};
    int32_t* ids = Ignore_node ? nullptr : p.nodeid.data() + 1;
    if (const int r = read_id_run(stream, ids, n, !Ignore_node, node_ids); r != 0) return r;
  }
  Array2<float>& xyz = p.coords.writable();
  part_coords_changed(p);
  static const char* const bad[3] = {"error reading geom file: x coords\n", "error reading geom file: y coords\n",
                                     "error reading geom file: z coords\n"};
  if (binary()) {
    for (int c = 0; c < 3; ++c)
      if (!read_floats(stream, xyz[static_cast<size_t>(c)].data() + 1, n)) {
        out(bad[c]);
        return 3;
      }
    return 0;
  }
  if (n == 0) return 0;
  // Each line holds one value of 12 characters. The padding measured here serves all three
  // components: with one line-end character the stride is 13.
  const int pad = al_pad(stream, 11);
  if (pad == 0) {
    out("Error reading coordinates\n");
    return 7;
  }
  const long stride = 12 + pad;
  for (int c = 0; c < 3; ++c) {
    const int r = read_ascii_block(stream, stride * nnodes);
    if (r != 0) {
      out("Error reading coordinates\n");
      return r == 1 ? 1 : 7;
    }
    float* dst = xyz[static_cast<size_t>(c)].data();
    const char* buf = Cbuf.data();
    for (long i = 0; i < n; ++i) dst[i + 1] = field_float(buf + i * stride, 12);
  }
  return 0;
}

// Positions the stream behind a block's header lines (block line, i j k sizes); the two
// readers of a block word their failures differently. 0, or 3.
int seek_past_block_header(std::FILE* stream, int s, const char* seek_msg, const char* header_msg) {
  // The offset is that of the part line, so the part header is passed together with the block line
  // and sizes. The sizes are not read again; callers take them from the `Pbuild` record.
  if (en_fseek(stream, Geom_ptrs[static_cast<size_t>(s)], SEEK_SET) != 0) {
    out(seek_msg);
    return 3;
  }
  if (binary()) {
    // The Fortran figure is 40 bytes larger, 8 for each of five records; ASCII files pass the same
    // five items as five lines.
    if (al_skip(stream, fortran() ? 296 : 256) != 0) {
      out("error seeking past block line and ijk line in geom file\n");
      return 3;
    }
    return 0;
  }
  char line[HEADER_LINE_CAP];
  for (int l = 0; l < 5; ++l)
    if (read_header_line(stream, line) != 0) {
      out(header_msg);
      return 3;
    }
  return 0;
}

}  // namespace

// Fills the part in `slot` from record s. Arrays are allocated from the indexed counts before any
// section is read, and the counts are cut back at the end to what was found. Returns 0, 1 when
// memory runs out, 3 for a bad record or file, or 7 from a short ASCII run.
int al_load_varnix_unstructured_part(std::FILE* stream, int slot, int s, int first) {
  (void)first;
  PART* pp = part_at(slot);
  ORIG* o = slot >= 0 && slot <= MAXPART ? Origs[static_cast<size_t>(slot)].get() : nullptr;
  if (pp == nullptr || o == nullptr || !valid_record(s) || static_cast<size_t>(s) >= Geom_ptrs.size()) return 3;
  PART& p = *pp;
  const PBUILD& rec = Pbuild[static_cast<size_t>(s)];
  // Assigned element ids run through all types of the part in table order: 10 elements of one type
  // and 5 of the next get 1..10 and 11..15.
  next_element_id = 1;
  const int nnodes = rec.nnodes > 0 ? rec.nnodes : 0;
  // One extra entry is allocated because node numbers start at 1 and are used directly as indices.
  if (nnodes > 0) {
    if (inpart_alloc(slot, PCOORD, 0, 3, nnodes + 1, 1) < 0) return 1;
    if (part_node_ids()) {
      if (inpart_alloc(slot, NODEID, 0, nnodes + 1, 0, 0) < 0) return 1;
      if (Node_Labels == IDS_ASSIGN)
        for (int i = 1; i <= nnodes; ++i) p.nodeid[static_cast<size_t>(i)] = i;
    }
  }
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    const int c = rec.elem_counts[t] > 0 ? rec.elem_counts[t] : 0;
    p.num_elems[t] = c;
    o->num_elems[t] = c;
    if (c == 0) continue;
    if (inpart_alloc(slot, ELECON, t, c, nodes_per_element[t], 1) < 0) return 1;
    if (part_elem_ids()) {
      if (inpart_alloc(slot, ELEID, t, c, 0, 0) < 0) return 1;
      if (Element_Labels == IDS_ASSIGN)
        for (int m = 0; m < c; ++m) p.eleid[t][static_cast<size_t>(m)] = next_element_id++;
    }
  }
  if (int r = seek_past_part_header(stream, s); r != 0) return r;
  // Counts the rows already filled for each type, so a type may appear in several sections and
  // each continues where the last one ended.
  int start[NUM_ELEMENT_TYPES] = {};
  for (;;) {
    long pos = 0;
    char line[HEADER_LINE_CAP];
    char words[5][HEADER_LINE_CAP];
    int nw = 0;
    const int got =
        next_section_line(stream, line, words, &nw, &pos,
                          binary() ? "error reading element line\n" : "error reading geom file, element line\n");
    if (got < 0) return 3;
    if (got == 0) break;
    const int t = etype_from_name(words[0]);
    if (t >= 0 && t < NUM_ELEMENT_TYPES) {
      int m = 0;
      if (read_geom_int(stream, &m) != 0) {
        out(binary() ? "error reading geom file: # of elements of a type\n" : "error reading geom file: # of nodes\n");
        return 3;
      }
      // An empty section has nothing after its count, so the next line is already a new section.
      if (m < 1) continue;
      const int r = t == NSIDED ? read_nsided_section(stream, p, slot, *o, m, start[t], nnodes)
                                : read_element_section(stream, p, slot, t, m, start[t], nnodes);
      if (r != 0) return r;
      if (t != NSIDED && !binary()) std::printf("[Type %s Elements read... %d]\n", element_type_table[t].keyword, m);
      start[t] += m;
      continue;
    }
    if (std::strncmp(words[0], "coordinates", 11) == 0) {
      // The count still has to be consumed here, or it would be taken for the next section line.
      if (nnodes <= 0) {
        int n = 0;
        if (read_geom_int(stream, &n) != 0) {
          out("error reading geom file: number of part coordinates\n");
          return 3;
        }
        continue;
      }
      if (int r = read_part_coords(stream, p, nnodes); r != 0) return r;
      continue;
    }
    // A line that is neither an element type nor coordinates ends the part. The stream goes back
    // to the start of that line, so it is left unread.
    if (en_fseek(stream, pos, SEEK_SET) != 0) {
      out("error seeking back to part in geometry file\n");
      return 3;
    }
    break;
  }
  // Sections the index counted but the file did not fill stay out of the counts.
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    // Generated triangles are never counted in start[TRIA3], so trimming would set their number to
    // 0.
    if (t == TRIA3 && p.has_nsided) continue;
    // If the index counted 200 elements and the sections held 150, both tables are set to 150.
    if (start[t] < p.num_elems[t]) p.num_elems[t] = o->num_elems[t] = start[t];
  }
  p.nnode = nnodes;
  o->nnode = nnodes;
  o->structured_kind = 0;
  p.loaded = 1;
  classify_part_dimension(slot);
  return 0;
}

// Reads component c (0 for x, 1 for y, 2 for z) of block s into T_SCAL entries 1..n, with i
// running fastest. Each call seeks from the part's start again, so calls do not depend on the
// stream position, but each one overwrites the previous component.
int al_get_varnix_block_data(std::FILE* stream, int s, int c) {
  if (!valid_record(s) || static_cast<size_t>(s) >= Geom_ptrs.size() || c < 0 || c > 2) return 3;
  const PBUILD& rec = Pbuild[static_cast<size_t>(s)];
  const long n = al_block_nodes(s);
  if (n < 0 || (rec.kind != 1 && rec.kind != 2)) return 3;
  const long I = rec.elem_counts[0], J = rec.elem_counts[1], K = rec.elem_counts[2];
  if (int r = seek_past_block_header(stream, s, "error seeking to block part in geometry file\n",
                                     "error reading block line and ijk line in geometry file\n");
      r != 0)
    return r;
  // The block is announced with its first component only, so reading all three prints one line.
  if (c == 0)
    std::printf(rec.kind == 2 ? "<Reading iblanked block, %ld x %ld x %ld>\n" : "<Reading block, %ld x %ld x %ld>\n", I,
                J, K);
  if (temp_array_alloc(T_SCAL, static_cast<int>(n) + 1, 0, 0) < 0) {
    out("E> Error allocating T_SCAL in get_varnix_block_data\n");
    return 1;
  }
  float* dst = temp_arrays.scal.data();
  const int layout = rec.block_layout;
  long before = 0, records = 0, count = n;
  // `before` counts the values to pass and `records` the records they stand in. For 10 x 5 x 2
  // nodes, z lies behind 200 values in 2 records: 800 bytes, or 816 in Fortran binary.
  if (layout == LAYOUT_CURVILINEAR) before = c * n, records = c;
  else if (layout == LAYOUT_RECTILINEAR) {
    // The file holds one vector per axis, of I, J and K values. With I = 10 and J = 5, z passes 15
    // values and reads K.
    before = c == 0 ? 0 : c == 1 ? I : I + J;
    records = c;
    count = c == 0 ? I : c == 1 ? J : K;
  } else {
    // The three origins and three spacings are read together for every component, so nothing is
    // passed first.
    count = 6;
  }
  if (n == 0) return 0;
  std::vector<float> vec;
  float* into = dst + 1;
  // A curvilinear component goes straight into the scratch array; the other layouts are read into
  // a short vector and spread over the block below.
  if (layout != LAYOUT_CURVILINEAR) {
    try {
      vec.assign(static_cast<size_t>(count), 0.0f);
    } catch (const std::bad_alloc&) {
      VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
      out("error allocating temporary coordinate vector\n");
      return 1;
    }
    into = vec.data();
  }
  if (binary()) {
    if (al_skip(stream, 4 * before + records * (fortran() ? 8 : 0)) != 0) {
      out("error seeking past coord components in geom file\n");
      return 3;
    }
    if (!read_floats(stream, into, count)) {
      out(layout == LAYOUT_UNIFORM       ? "error reading block node coord uniform delta info\n"
          : layout == LAYOUT_RECTILINEAR ? "error reading block node coord component vector\n"
                                         : "error reading block node coord component\n");
      return 3;
    }
  } else {
    // There is one value per line, so both the skip and the read use 12 + pad bytes for each
    // value.
    const int pad = al_pad(stream, 11);
    if (pad == 0 || al_skip(stream, before * (12 + pad)) != 0) {
      out("error seeking past coord components in geom file\n");
      return 3;
    }
    const int r = read_ascii_block(stream, count * (12 + pad));
    if (r != 0) {
      out("Error reading block coords\n");
      return r == 1 ? 1 : 3;
    }
    for (long q = 0; q < count; ++q) into[q] = field_float(Cbuf.data() + q * (12 + pad), 12);
  }
  if (layout == LAYOUT_CURVILINEAR) return 0;
  for (long d = 0; d < K; ++d)
    for (long b = 0; b < J; ++b)
      for (long a = 0; a < I; ++a) {
        // With I = 10 and J = 5, node a = 3, b = 2, d = 1 gets 3 + (2 + 5) * 10 + 1 = 74.
        const long g = a + (b + d * J) * I + 1;
        const long idx = c == 0 ? a : c == 1 ? b : d;
        // In the uniform layout entry c is the origin and entry 3 + c the spacing: origin 2.0 and
        // spacing 0.5 give 4.0 at index 4.
        dst[g] = layout == LAYOUT_RECTILINEAR
                     ? vec[static_cast<size_t>(idx)]
                     : vec[static_cast<size_t>(c)] + static_cast<float>(idx) * vec[static_cast<size_t>(3 + c)];
      }
  return 0;
}

// Leaves the n iblank values of block s in T_NEWID entries 0..n-1, unlike the coordinates, which
// start at 1. For a record that is not iblanked it returns 0 and leaves T_NEWID as it was.
int al_get_varnix_block_data_iblanking(std::FILE* stream, int s) {
  if (!valid_record(s) || static_cast<size_t>(s) >= Geom_ptrs.size()) return 3;
  const PBUILD& rec = Pbuild[static_cast<size_t>(s)];
  if (rec.kind != 2) return 0;
  const long n = al_block_nodes(s);
  if (n < 0) return 3;
  if (int r = seek_past_block_header(stream, s, "error seeking to block part in geom file\n",
                                     "error reading block line & ijk line in geometry file\n");
      r != 0)
    return r;
  // The iblanked argument is 0 although the block has iblank values, so that the skip covers the
  // coordinates alone and stops where those values begin.
  if (al_skip_block_coords(rec.elem_counts[0], rec.elem_counts[1], rec.elem_counts[2], 0, stream, 0,
                           rec.block_layout) != 0)
    return 3;
  return al_read_iblanks(stream, n);
}

// Builds a block part from the ranges in r9. Sizes and ranges are checked before anything is
// allocated; iblank values are read before the coordinates, and the cells are finished only after
// all three components are in place.
int al_load_varnix_block_part(std::FILE* stream, int slot, int s, int first, const int r9[9]) {
  PART* p = part_at(slot);
  ORIG* o = slot >= 0 && slot <= MAXPART ? Origs[static_cast<size_t>(slot)].get() : nullptr;
  if (p == nullptr || o == nullptr || !valid_record(s)) return 3;
  const PBUILD& rec = Pbuild[static_cast<size_t>(s)];
  if (al_block_nodes(s) < 0) return 3;
  BlockPartShape shape;
  for (int a = 0; a < 3; ++a) shape.dims[a] = rec.elem_counts[a];
  std::copy(r9, r9 + BLOCK_RANGE_VALUES, shape.ranges);
  if (!block_ranges_fit(shape.dims, shape.ranges)) return 3;
  o->structured_kind = rec.kind;
  shape.iblanked = rec.kind == 2;
  shape.node_ids = part_node_ids();
  shape.element_ids = part_elem_ids();
  shape.keep_orig = true;
  shape.zero_fill = first != 0;
  // The size note has to come before begin_block_part, so that it is printed even if the
  // allocation fails.
  al_note_block_memory(s, al_block_part_bytes(s, shape.ranges, shape.iblanked, shape.node_ids), "part");
  if (begin_block_part(slot, shape) != 0) return 1;
  p->loaded = 1;
  std::vector<int32_t> blanks;
  if (shape.iblanked) {
    if (int r = al_get_varnix_block_data_iblanking(stream, s); r != 0) return r;
    // The coordinate reads below reuse the scratch arrays.
    blanks.assign(temp_arrays.newid.begin(), temp_arrays.newid.end());
  }
  Idim.assign(1, shape.dims[0]);
  Jdim.assign(1, shape.dims[1]);
  Kdim.assign(1, shape.dims[2]);
  // T_SCAL holds one component at a time, so each is scattered into the part before the next is
  // read. For a block without iblanking `blanks` is empty, and shape.iblanked says so.
  for (int c = 0; c < 3; ++c) {
    if (int r = al_get_varnix_block_data(stream, s, c); r != 0) return r;
    // The block's values stand at 1..n of the scratch array.
    scatter_block_component(*p, c, temp_arrays.scal.data() + 1, blanks.data(), shape);
  }
  if (int r = finish_block_cells(slot, shape); r != 0) return r;
  // The element counts are copied only after finish_block_cells has succeeded; an earlier return
  // leaves these ORIG counts unset by this call.
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) o->num_elems[t] = p->num_elems[t];
  o->nnode = p->nnode;
  return 0;
}

// Builds nu unstructured and nb block parts; the arrays of each group run parallel, one entry per
// part. A part that fails does not stop the others: the result is 5 if any failed, else 0. A
// failed index pass returns its own status before any part is built.
int al_create_varnix_parts(int nu, const int* ulabels, const int* uold, int nb, const int* blabels, const int* bold,
                           const int* imin, const int* imax, const int* istep, const int* jmin, const int* jmax,
                           const int* jstep, const int* kmin, const int* kmax, const int* kstep, const int* iblank_sel,
                           int first, std::FILE* stream, int step) {
  built_part_numbers.clear();
  // When connectivity changes, offsets and counts of the previous step no longer apply. The
  // pointers come first, then the build info.
  if (Geom_change == CONN_CHANGE) {
    // A step whose pointers cannot be set is not read through half-made ones.
    if (int r = al_set_varnix_geometry_pointers(stream, 0, step); r != 0) return r;
    if (int r = al_load_part_build_info(stream, 0); r != 0) return r;
  }
  bool failed = false;
  for (int q = 0; q < nu; ++q) {
    const int s = built_part_record(ulabels[q], 0, 0);
    // A label without a matching record is passed over and does not count as a failure.
    if (s == 0) continue;
    int number = -1;
    const int slot = take_part_slot(ulabels[q], uold != nullptr ? uold[q] : ulabels[q], first, &number);
    if (slot < 0) {
      failed = true;
      continue;
    }
    PART& p = *part_at(slot);
    set_part_fields(p, number, s, false);
    // Cleared before loading, since a flag still set would make the loader refuse ordinary
    // elements and skip the first n-sided check.
    p.has_nsided = 0;
    const int r = al_load_varnix_unstructured_part(stream, slot, s, first);
    // The last argument is worked out before this part's result enters `failed`, so it reflects
    // earlier parts only; this part's own status travels in r.
    if (settle_built_part(number, r, p.nnode == 0 && Geom_change != CONN_CHANGE && !failed)) failed = true;
  }
  for (int q = 0; q < nb; ++q) {
    // The 1 and 2 here are the two block kinds, plain and iblanked, where the loop above passes 0
    // for unstructured records.
    const int s = built_part_record(blabels[q], 1, 2);
    if (s == 0) continue;
    int number = -1;
    const int slot = take_part_slot(blabels[q], bold != nullptr ? bold[q] : blabels[q], first, &number);
    if (slot < 0) {
      failed = true;
      continue;
    }
    PART& p = *part_at(slot);
    p.iblank_select = iblank_sel != nullptr ? iblank_sel[q] : 0;
    set_part_fields(p, number, s, true);
    p.geom_time = get_tspan_cur_step(0, 0);
    // The order is minimum, maximum, step for i, then j, then k, as the block loader expects.
    const int r9[9] = {imin[q], imax[q], istep[q], jmin[q], jmax[q], jstep[q], kmin[q], kmax[q], kstep[q]};
    const int r = al_load_varnix_block_part(stream, slot, s, first, r9);
    if (settle_built_part(number, r, p.nnode == 0 && Geom_change != CONN_CHANGE && !failed)) failed = true;
  }
  return failed ? 5 : 0;
}

}  // namespace varnix
