#include "server/results/part_download.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/loops.h"
#include "server/core/wire.h"
#include "server/derived/feature_angles.h"
#include "server/results/degenerate_hexa.h"
#include "server/store/borders.h"
#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// Face node lists per type, each face one closed ring (quadratic faces alternate corner
// and midside nodes).
constexpr int kFacesPerType[NUM_ELEMENT_TYPES] = {0, 1, 2, 1, 1, 1, 1, 4, 4, 5, 5, 5, 5, 6, 6, 1};
constexpr int kFaceLengths[] = {
    2,                 // bar2
    2, 2,              // bar3
    3,                 // tria3
    6,                 // tria6
    4,                 // quad4
    8,                 // quad8
    3, 3, 3, 3,        // tetra4
    6, 6, 6, 6,        // tetra10
    3, 3, 3, 3, 4,     // pyramid5
    6, 6, 6, 6, 8,     // pyramid13
    4, 4, 4, 3, 3,     // penta6
    8, 8, 8, 6, 6,     // penta15
    4, 4, 4, 4, 4, 4,  // hexa8
    8, 8, 8, 8, 8, 8,  // hexa20
    0,                 // nsided
};
constexpr int kPositions[237] = {
    0, 1,                                                                               // bar2
    0, 1,  1, 2,                                                                        // bar3
    0, 1,  2,                                                                           // tria3
    0, 3,  1, 4,  2, 5,                                                                 // tria6
    0, 1,  2, 3,                                                                        // quad4
    0, 4,  1, 5,  2, 6,  3, 7,                                                          // quad8
    0, 1,  3, 1,  2, 3,  2, 0,  3, 0,  2, 1,                                            // tetra4
    0, 4,  1, 8,  3, 7,  1, 5,  2, 9,  3, 8,  2, 6,  0, 7,  3, 9,  0, 6,  2, 5,  1, 4,  // tetra10
    0, 1,  4, 1,  2, 4,  2, 3,  4, 3,  0, 4,  0, 3,  2, 1,                              // pyramid5
    0, 5,  1, 10, 4, 9,  1, 6,  2, 11, 4, 10, 2, 7,  3, 12, 4, 11, 3, 8,  0, 9,  4, 12,
    0, 8,  3, 7,  2, 6,  1, 5,                                     // pyramid13
    0, 1,  4, 3,  1, 2,  5, 4,  2, 0,  3, 5,  3, 4,  5, 0,  1, 2,  // penta6
    0, 6,  1, 13, 4, 9,  3, 12, 1, 7,  2, 14, 5, 10, 4, 13, 2, 8,  0, 12, 3, 11, 5, 14,
    3, 9,  4, 10, 5, 11, 0, 6,  1, 7,  2, 8,                                            // penta15
    0, 1,  5, 4,  1, 2,  6, 5,  2, 3,  7, 6,  3, 0,  4, 7,  4, 5,  6, 7,  0, 3,  2, 1,  // hexa8
    0, 8,  1, 17, 5, 12, 4, 16, 1, 9,  2, 18, 6, 13, 5, 17, 2, 10, 3, 19, 7, 14, 6, 18,
    3, 11, 0, 16, 4, 15, 7, 19, 4, 12, 5, 13, 6, 14, 7, 15, 0, 11, 3, 10, 2, 9,  1, 8,  // hexa20
};

constexpr ElementFaceTable make_face_table() {
  ElementFaceTable t{};
  int face = 0, pos = 0;
  for (int type = 0; type < NUM_ELEMENT_TYPES; ++type) {
    t.faces[type] = type == NSIDED ? 1 : kFacesPerType[type];
    t.first_face[type] = face;
    int allowance = 0;
    const int listed = type == NSIDED ? 1 : kFacesPerType[type];
    for (int f = 0; f < listed; ++f) {
      t.face_start[face] = pos;
      t.face_length[face] = kFaceLengths[face];
      allowance += kFaceLengths[face];
      pos += kFaceLengths[face];
      ++face;
    }
    t.allowance[type] = allowance;
  }
  for (int i = 0; i < 237; ++i) t.positions[i] = kPositions[i];
  return t;
}

}  // namespace

const ElementFaceTable element_face_table = make_face_table();
static_assert(make_face_table().allowance[HEXA20] == 48 && make_face_table().allowance[PENTA15] == 36);
static_assert(make_face_table().face_start[46] + make_face_table().face_length[46] == 237);

int download_representation(const PART* p, int requested) {
  if (p == nullptr) return requested;
  if (p->part_type == part_type_code::MEASURED) return REP_WHOLE;
  if (requested == REP_DEFAULT) return p->dimension_state != 0 ? REP_WHOLE : REP_BORDER;
  return requested;
}

namespace {

// The faces of a whole element of `type` from its row.
void whole_faces(DownloadElement& e, int type, const int32_t* row) {
  const ElementFaceTable& t = element_face_table;
  e.polygons = t.faces[type];
  int r = 0;
  for (int f = 0; f < e.polygons; ++f) {
    const int face = t.first_face[type] + f;
    e.start[f] = r;
    e.length[f] = t.face_length[face];
    for (int j = 0; j < t.face_length[face]; ++j) e.refs[r++] = row[t.positions[t.face_start[face] + j]];
  }
  e.references = r;
}

}  // namespace

int walk_download_elements(int slot, int rep, DownloadVisitor visit, void* ctx) {
  PART* rec = part_at(slot);
  if (rec == nullptr) return -1;
  const PART& p = *rec;
  DownloadElement e;
  e.reset();
  if (rep == REP_BORDER || rep == REP_FEATURE) {
    const bool border = rep == REP_BORDER;
    const int first = BAR2, last = border ? QUAD8 : BAR3;
    int running = 0;
    const int ntypes = border ? NUM_BORDER_TYPES : NUM_FEATURE_TYPES;
    for (int t = 0; t < ntypes; ++t) {
      const int n = border ? p.num_border_elems[t] : p.num_feature_elems[t];
      const FastArray2<int32_t>& con = border ? p.ele_con_border[t] : p.ele_con_feature[t];
      if (t >= first && t <= last && con.rows >= n && con.cols >= nodes_per_element[t]) {
        for (int i = 0; i < n; ++i) {
          e.reset();
          whole_faces(e, t, con[i]);
          e.value_kind = border ? 1 : 2;
          e.type = t;
          e.index = running + i;
          e.row = con[i];
          e.row_nodes = nodes_per_element[t];
          visit(e, ctx);
        }
      }
      running += n;
    }
    return 1;
  }
  if (rep == REP_BOUNDING_BOX) {
    static const int32_t pairs[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {6, 7},
                                         {7, 8}, {8, 5}, {1, 5}, {4, 8}, {2, 6}, {3, 7}};
    static const int32_t corners[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Twelve polygons do not fit one element record; they go as two records of six.
    for (int half = 0; half < 2; ++half) {
      DownloadElement h;
      h.polygons = 6;
      h.value_kind = 3;
      h.row = corners;
      h.row_nodes = 8;
      for (int k = 0; k < 6; ++k) {
        h.start[k] = 2 * k;
        h.length[k] = 2;
        h.refs[2 * k] = pairs[half * 6 + k][0];
        h.refs[2 * k + 1] = pairs[half * 6 + k][1];
      }
      h.references = 12;
      visit(h, ctx);
    }
    return 1;
  }
  // Whole elements.
  if (p.nsided_as_polygons) {
    const int n = p.num_elems[NSIDED];
    if (!p.ele_con[NSIDED] || p.ele_con[NSIDED]->rows < n) return 1;
    for (int i = 0; i < n; ++i) {
      const int32_t* row = (*p.ele_con[NSIDED])[i];
      const int m = std::clamp(row[0], 0, NSIDED_MAX_SIDES - 1);
      e.reset();
      e.polygons = 1;
      e.start[0] = 0;
      e.length[0] = m;
      for (int j = 0; j < m; ++j) e.refs[j] = row[j + 1];
      e.references = m;
      e.type = NSIDED;
      e.index = i;
      e.row = row + 1;
      e.row_nodes = m;
      visit(e, ctx);
    }
    return 1;
  }
  if (p.structured_kind == 0) {
    for (int t = BAR2; t <= HEXA20; ++t) {
      const int n = p.num_elems[t];
      if (n <= 0 || !p.ele_con[t] || p.ele_con[t]->rows < n || p.ele_con[t]->cols < nodes_per_element[t]) continue;
      const auto& con = *p.ele_con[t];
      for (int i = 0; i < n; ++i) {
        e.reset();
        whole_faces(e, t, con[i]);
        e.type = t;
        e.index = i;
        e.row = con[i];
        e.row_nodes = nodes_per_element[t];
        visit(e, ctx);
      }
    }
    return 1;
  }
  // Block cells: a whole cell gives its type's faces, a partly blanked one the polygons of
  // its shape (a partly blanked bar gives nothing).
  const int ct = p.cell_type;
  for_each_block_cell(slot, [&](const BlockCell& c) {
    e.reset();
    e.type = ct;
    e.index = c.cell;
    e.row = c.corners;
    e.row_nodes = nodes_per_element[ct];
    if (!c.partial) {
      whole_faces(e, ct, c.corners);
      visit(e, ctx);
      return;
    }
    e.partial = true;
    if (ct == BAR2) return;
    e.polygons = c.polygons;
    for (int k = 0; k < c.polygons; ++k) {
      e.start[k] = c.start[k];
      e.length[k] = c.length[k];
    }
    e.references = c.polygons > 0 ? c.start[c.polygons - 1] + c.length[c.polygons - 1] : 0;
    for (int r = 0; r < e.references; ++r) e.refs[r] = c.refs[r];
    visit(e, ctx);
  });
  return 1;
}

int part_download_sizes(int slot, int rep, int* nodes, int* polygons, int* references) {
  *nodes = *polygons = *references = 0;
  PART* rec = part_at(slot);
  if (rec == nullptr) return -1;
  const PART& p = *rec;
  const ElementFaceTable& t = element_face_table;
  long polys = 0, refs = 0;
  if (rep == REP_BORDER || rep == REP_FEATURE) {
    const bool border = rep == REP_BORDER;
    *nodes = border ? p.num_border_nodes : p.num_feature_nodes;
    for (int ty = BAR2; ty <= (border ? QUAD8 : BAR3); ++ty) {
      const int n = border ? p.num_border_elems[ty] : p.num_feature_elems[ty];
      polys += static_cast<long>(n) * t.faces[ty];
      refs += static_cast<long>(n) * t.allowance[ty];
    }
  } else if (rep == REP_BOUNDING_BOX) {
    *nodes = 8;
    polys = 12;
    refs = 24;
  } else {
    *nodes = p.nnode;
    if (p.nsided_as_polygons || (p.structured_kind == 2)) {
      for_each_download_element(slot, rep, [&](const DownloadElement& e) {
        polys += e.polygons;
        refs += e.references;
      });
    } else if (p.structured_kind == 0) {
      for (int ty = POINT; ty <= HEXA20; ++ty) {
        polys += static_cast<long>(p.num_elems[ty]) * t.faces[ty];
        refs += static_cast<long>(p.num_elems[ty]) * t.allowance[ty];
      }
    } else if (p.cell_type == BAR2 || p.cell_type == QUAD4 || p.cell_type == HEXA8) {
      polys = static_cast<long>(p.num_cells) * t.faces[p.cell_type];
      refs = static_cast<long>(p.num_cells) * t.allowance[p.cell_type];
    }
  }
  *polygons = static_cast<int>(std::min<long>(polys, 0x7fffffff));
  *references = static_cast<int>(std::min<long>(refs, 0x7fffffff));
  return 1;
}

void part_extents(int slot, float ext[6]) {
  for (int i = 0; i < 6; ++i) ext[i] = 0.0f;
  PART* rec = part_at(slot);
  if (rec == nullptr || rec->nnode <= 0 || !rec->coords || rec->coords->size() < 3) return;
  const PART& p = *rec;
  const auto& c = *p.coords;
  for (int a = 0; a < 3; ++a)
    if (c[a].size() < static_cast<size_t>(p.nnode) + 1) return;
  const bool select = p.structured_kind == 2 && p.iblank_select != 2 && p.iblank;
  bool any = false;
  for (int n = 1; n <= p.nnode; ++n) {
    if (select &&
        (static_cast<size_t>(n) >= p.iblank->size() || (*p.iblank)[static_cast<size_t>(n)].value != p.iblank_select))
      continue;
    for (int a = 0; a < 3; ++a) {
      const float v = c[a][static_cast<size_t>(n)];
      if (!any || v < ext[2 * a]) ext[2 * a] = v;
      if (!any || v > ext[2 * a + 1]) ext[2 * a + 1] = v;
    }
    any = true;
  }
}

namespace {

// The value (n floats) of one element of the variable on the part, 0 where it has none.
void element_value(const PART& p, int v, int imag, int type, int index, int n, float* out) {
  for (int k = 0; k < n; ++k) out[k] = 0.0f;
  const size_t vi = static_cast<size_t>(v);
  if (v < 0 || vi >= p.va.size() || !p.va[vi]) return;
  const PVAR_ELEMS* blocks = imag ? p.va[vi]->ie.get() : p.va[vi]->re.get();
  if (blocks == nullptr || type < 0 || type >= NUM_ELEMENT_TYPES) return;
  const PVAR_ELEM_BLOCK& b = blocks->type[static_cast<size_t>(type)];
  if (n == 1) {
    if (index >= 0 && index < b.sca.rows && b.sca.cols >= 1) out[0] = b.sca[index][0];
  } else if (index >= 0 && index < b.vec.rows && b.vec.cols >= 1) {
    for (int k = 0; k < 3; ++k) out[k] = b.vec[index][0][k];
  }
}

// Resolves a download element to the part element its value comes from. false: none.
bool value_source(const PART& p, const DownloadElement& e, int* type, int* index) {
  switch (e.value_kind) {
    case 0:
      *type = e.type;
      *index = e.index;
      return true;
    case 1: return get_border_parent(&p, e.index, type, index) > 0;
    case 2: return get_feature_parent(&p, e.index, type, index) > 0;
    default: return false;
  }
}

template <class Rec>
int pack_values(int slot, int rep, int v, int* position, int imag, int kind, Array1<Rec>& dest, int n) {
  PART* rec = part_at(slot);
  if (rec == nullptr || position == nullptr || *position < 0) return -1;
  const PART& p = *rec;
  int nodes, polys, refs;
  part_download_sizes(slot, rep, &nodes, &polys, &refs);
  const bool points_first = (rep != REP_BORDER && rep != REP_FEATURE && rep != REP_BOUNDING_BOX) &&
                            p.structured_kind == 0 && !p.nsided_as_polygons;
  const int points = points_first ? p.num_elems[POINT] : 0;
  const long need = static_cast<long>(*position) + points + polys;
  if (need > 0x7fffffffL || temp_array_alloc(kind, static_cast<int>(need) + 1, 0, 0) < 0) return -1;
  int pos = *position;
  float val[3];
  for (int i = 0; i < points; ++i) {
    element_value(p, v, imag, POINT, i, n, val);
    for (int k = 0; k < n; ++k) reinterpret_cast<float*>(&dest[static_cast<size_t>(pos)])[k] = val[k];
    ++pos;
  }
  for_each_download_element(slot, rep, [&](const DownloadElement& e) {
    int t = 0, i = 0;
    const bool has = value_source(p, e, &t, &i);
    if (has) element_value(p, v, imag, t, i, n, val);
    else val[0] = val[1] = val[2] = 0.0f;
    for (int q = 0; q < e.polygons && static_cast<size_t>(pos) < dest.size(); ++q, ++pos)
      for (int k = 0; k < n; ++k) reinterpret_cast<float*>(&dest[static_cast<size_t>(pos)])[k] = val[k];
  });
  *position = pos;
  return 1;
}

}  // namespace

int pack_scalar_for_download(int slot, int rep, int v, int* position, int imag) {
  return pack_values(slot, rep, v, position, imag, T_SCLR, temp_arrays.sclr, 1);
}
int pack_vector_for_download(int slot, int rep, int v, int* position, int imag) {
  return pack_values(slot, rep, v, position, imag, T_VCTR, temp_arrays.vctr, 3);
}

namespace {

// The polygons of one part, gathered into chunks of at most 10000 polygons and 50000
// references; offsets run on over the whole part.
//
// A chunk goes out as one write of its wire image: the polygon count, the offsets with
// their count, the references with theirs (and, closing a part, its 0). `refs` holds that
// image: the references from kRefsAt on, and room before them for the counts and the
// offsets, which are copied in front of the references when the chunk is sent. A chunk
// whose references are whole rows lying back to back in one connectivity block (a
// border's, a surface part's) is not copied: they go out from the block after the image's
// head.
struct ChunkStream {
  static constexpr int kRefsAt = DOWNLOAD_CHUNK_POLYGONS + 3;
  static constexpr int kImageSize = kRefsAt + DOWNLOAD_CHUNK_REFERENCES + 1;
  int link;
  int* offsets;  // DOWNLOAD_CHUNK_POLYGONS entries
  int* refs;     // kImageSize entries
  int npoly = 0;
  int nref = 0;
  int part_offset = 0;
  // When not null, the open chunk's references are direct[0 .. nref), not yet copied.
  const int32_t* direct = nullptr;

  int* ref_base() { return refs + kRefsAt; }
  // Copies references kept in their block into the image, before others follow them.
  void take_direct() {
    if (direct != nullptr) std::copy(direct, direct + nref, ref_base());
    direct = nullptr;
  }
  // Sends the open chunk; `close` adds the 0 that ends the part's polygons.
  void flush(bool close = false) {
    if (npoly == 0) {
      if (close) ccsint(link, 0);
      return;
    }
    int* image = refs + (kRefsAt - 3 - npoly);
    image[0] = npoly;
    image[1] = npoly;
    std::copy(offsets, offsets + npoly, image + 2);
    image[2 + npoly] = nref;
    if (direct != nullptr) {
      // The head, then the references from their block (without a count of their own).
      ccsints_staged(link, image, 3 + npoly);
      ccsiar_values(link, direct, nref);
      if (close) ccsint(link, 0);
    } else {
      int words = 3 + npoly + nref;
      if (close) image[words++] = 0;
      ccsints_staged(link, image, words);
    }
    npoly = nref = 0;
    direct = nullptr;
  }
  void add(const DownloadElement& e) {
    if (npoly + e.polygons > DOWNLOAD_CHUNK_POLYGONS || nref + e.references > DOWNLOAD_CHUNK_REFERENCES) flush();
    take_direct();
    int* ref = ref_base();
    for (int q = 0; q < e.polygons; ++q) {
      offsets[static_cast<size_t>(npoly++)] = part_offset;
      for (int j = 0; j < e.length[q]; ++j) ref[nref++] = e.refs[e.start[q] + j];
      part_offset += e.length[q];
    }
  }
  // Whole rows of one element type straight from its connectivity through the face table:
  // the same polygons as add() of each element, without building an element record. This
  // is the path of every unstructured part and of borders and feature lines.
  //
  // The rows go in runs of as many whole elements as the open chunk still takes, so the
  // inner loops test no limit and keep their counters in registers. A type whose one face
  // is its row in order (bars, triangles, quadrilaterals: every border) copies a run of
  // rows as one block, since rows lie back to back in the connectivity block.
  void add_rows(const FastArray2<int32_t>& con, int n, int type) {
    const ElementFaceTable& t = element_face_table;
    const int faces = t.faces[type];
    const int allowance = t.allowance[type];
    const int first = t.first_face[type];
    if (faces <= 0) return;
    bool in_order = faces == 1 && t.face_length[first] == con.cols;
    for (int j = 0; in_order && j < t.face_length[first]; ++j) in_order = t.positions[t.face_start[first] + j] == j;
    int* off = offsets;
    int* ref = ref_base();
    for (int i = 0; i < n;) {
      auto room = [&] {
        const int by_polygons = (DOWNLOAD_CHUNK_POLYGONS - npoly) / faces;
        return allowance > 0 ? std::min(by_polygons, (DOWNLOAD_CHUNK_REFERENCES - nref) / allowance) : by_polygons;
      };
      int run = room();
      if (run <= 0) {
        flush();
        run = std::max(1, room());
      }
      run = std::min(run, n - i);
      int np = npoly, nr = nref, po = part_offset;
      if (in_order && con[i + run - 1] == con[i] + static_cast<size_t>(run - 1) * con.cols) {
        const int len = allowance;
        if (nr == 0 || (direct != nullptr && direct + nr == con[i])) {
          if (nr == 0) direct = con[i];
        } else {
          take_direct();
          std::copy(con[i], con[i] + static_cast<size_t>(run) * len, ref + nr);
        }
        nr += run * len;
        int* const o = off + np;
        const int po0 = po;
        for_blocks(run, [&](int q) { o[q] = po0 + q * len; });
        np += run;
        po += run * len;
      } else {
        take_direct();
        for (int q = 0; q < run; ++q) {
          const int32_t* row = con[i + q];
          for (int f = 0; f < faces; ++f) {
            const int face = first + f;
            const int len = t.face_length[face];
            const int* pos = t.positions + t.face_start[face];
            off[np++] = po;
            for (int j = 0; j < len; ++j) ref[nr++] = row[pos[j]];
            po += len;
          }
        }
      }
      npoly = np;
      nref = nr;
      part_offset = po;
      i += run;
    }
  }
};

// Sends the polygons of one part in chunks: unstructured parts, borders and feature lines
// row by row through the face table, blocks and n-sided polygons element by element.
void send_part_polygons(ChunkStream& cs, int slot, int rep) {
  const PART& p = *part_at(slot);
  if (rep == REP_BORDER || rep == REP_FEATURE) {
    const bool border = rep == REP_BORDER;
    const int last = border ? QUAD8 : BAR3;
    for (int t = BAR2; t <= last; ++t) {
      const int n = border ? p.num_border_elems[t] : p.num_feature_elems[t];
      const FastArray2<int32_t>& con = border ? p.ele_con_border[t] : p.ele_con_feature[t];
      if (n > 0 && con.rows >= n && con.cols >= nodes_per_element[t]) cs.add_rows(con, n, t);
    }
    return;
  }
  if (rep != REP_BOUNDING_BOX && !p.nsided_as_polygons && p.structured_kind == 0) {
    for (int t = BAR2; t <= HEXA20; ++t) {
      const int n = p.num_elems[t];
      if (n <= 0 || !p.ele_con[t] || p.ele_con[t]->rows < n || p.ele_con[t]->cols < nodes_per_element[t]) continue;
      cs.add_rows(*p.ele_con[t], n, t);
    }
    return;
  }
  for_each_download_element(slot, rep, [&](const DownloadElement& e) { cs.add(e); });
}

// Coordinates through a node map: out[a][l] = component a of node m[l] (0 for a node
// outside the rows), for each a whose out[a] is given. The map's node numbers climb, so
// the reads move forward through the part's rows but skip most of them: each is a cache
// miss of its own. One pass takes all wanted components of a node together, and asking
// for the node some entries ahead keeps many misses in flight instead of one at a time.
void gather_coords(const int32_t* m, int count, const float* const src[3], const size_t size[3], float* const out[3]) {
  constexpr int kAhead = 16;
  for (int l = 0; l < count; ++l) {
    if (l + kAhead < count) {
      const int ahead = m[l + kAhead];
      for (int a = 0; a < 3; ++a)
        if (ahead >= 1 && static_cast<size_t>(ahead) < size[a]) __builtin_prefetch(src[a] + ahead);
    }
    const int node = m[l];
    for (int a = 0; a < 3; ++a)
      if (out[a]) out[a][l] = (node >= 1 && static_cast<size_t>(node) < size[a]) ? src[a][node] : 0.0f;
  }
}

// The coordinates of the map's count entries m as a border or feature download keeps
// them with the part, in kept.xyz: taken again (all three components) when the part's
// coordinates or the map changed since, or when nothing is kept. False when they cannot
// be kept (the caller then gathers them itself).
bool keep_coords(GatheredCoords& kept, const PART& p, const int32_t* m, int count, const float* const src[3],
                 const size_t size[3]) {
  if (kept.generation != 0 && kept.generation == p.coords_generation && kept.map.size() == static_cast<size_t>(count) &&
      std::equal(m, m + count, kept.map.data()))
    return true;
  kept.generation = 0;
  if (count == 0 || p.coords_generation == 0 || src[0] == nullptr || src[1] == nullptr || src[2] == nullptr)
    return false;
  try {
    kept.map.assign(m, m + count);
    for (Array1<float>& r : kept.xyz) r.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    kept = GatheredCoords{};
    return false;
  }
  float* const into[3] = {kept.xyz[0].data(), kept.xyz[1].data(), kept.xyz[2].data()};
  gather_coords(m, count, src, size, into);
  kept.generation = p.coords_generation;
  return true;
}

// The part's coordinate rows and their sizes; a missing row reads as zeros.
void coord_rows(const PART& p, const float* src[3], size_t size[3]) {
  const bool have = p.coords && p.coords->size() >= 3;
  for (int a = 0; a < 3; ++a) {
    src[a] = have ? (*p.coords)[static_cast<size_t>(a)].data() : nullptr;
    size[a] = have ? (*p.coords)[static_cast<size_t>(a)].size() : 0;
  }
}

// The node map of a border or feature download, its node count n and the entries of the
// map that exist (mapped, at most n).
const Array1<int32_t>& download_map(const PART& p, int rep, int* n, int* mapped) {
  const bool border = rep == REP_BORDER;
  *n = std::max(border ? p.num_border_nodes : p.num_feature_nodes, 0);
  const Array1<int32_t>& map = border ? p.border_map : p.feature_map;
  *mapped = map.empty() ? 0 : static_cast<int>(std::min<size_t>(static_cast<size_t>(*n), map.size() - 1));
  return map;
}

// Entries 1.. of a download map (entry 0 is unused); null for the empty map of a part
// without such nodes, whose mapped count is 0 (an offset from its null data is no
// pointer at all).
const int32_t* map_entries(const Array1<int32_t>& map) { return map.empty() ? nullptr : map.data() + 1; }

// The coordinates a border or feature download keeps with the part, taken again when
// stale: the record when it holds all the representation's nodes, else nullptr.
const GatheredCoords* kept_download_coords(PART& p, int rep) {
  if (rep != REP_BORDER && rep != REP_FEATURE) return nullptr;
  const float* src[3];
  size_t size[3];
  coord_rows(p, src, size);
  int n = 0, mapped = 0;
  const Array1<int32_t>& map = download_map(p, rep, &n, &mapped);
  GatheredCoords& kept = rep == REP_BORDER ? p.border_xyz : p.feature_xyz;
  if (mapped != n || !keep_coords(kept, p, map_entries(map), mapped, src, size)) return nullptr;
  return &kept;
}

// The coordinates of a part in representation order: component a into out[a], for each
// a whose out[a] is given.
void part_coords(int slot, int rep, float* const out[3]) {
  PART& p = *part_at(slot);
  if (rep == REP_BOUNDING_BOX) {
    float x[6];
    part_extents(slot, x);
    // Corners 1..8: (x, y, z) choices of min (0) or max (1).
    static const int pick[8][3] = {{0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1},
                                   {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}};
    for (int a = 0; a < 3; ++a)
      if (out[a])
        for (int c = 0; c < 8; ++c) out[a][c] = x[2 * a + pick[c][a]];
    return;
  }
  const float* src[3];
  size_t size[3];
  coord_rows(p, src, size);
  if (rep == REP_BORDER || rep == REP_FEATURE) {
    int n = 0, mapped = 0;
    const Array1<int32_t>& map = download_map(p, rep, &n, &mapped);
    GatheredCoords& kept = rep == REP_BORDER ? p.border_xyz : p.feature_xyz;
    if (keep_coords(kept, p, map_entries(map), mapped, src, size)) {
      for (int a = 0; a < 3; ++a)
        if (out[a]) std::copy(kept.xyz[a].data(), kept.xyz[a].data() + mapped, out[a]);
    } else {
      gather_coords(map_entries(map), mapped, src, size, out);
    }
    for (int a = 0; a < 3; ++a)
      if (out[a]) std::fill(out[a] + mapped, out[a] + n, 0.0f);
    return;
  }
  for (int a = 0; a < 3; ++a) {
    if (!out[a]) continue;
    if (size[a] >= static_cast<size_t>(p.nnode) + 1) {
      std::copy(src[a] + 1, src[a] + 1 + p.nnode, out[a]);
      continue;
    }
    for (int n = 1; n <= p.nnode; ++n) out[a][n - 1] = (n >= 1 && static_cast<size_t>(n) < size[a]) ? src[a][n] : 0.0f;
  }
}

}  // namespace

namespace {

// One "loadp_many" request: per asked part what the client sent (number, representation,
// feature mode, value and angle) and what the server found for it (slot, the summary's
// six arrays), with the summary's wire image. One record, room for 5000 parts, kept in
// static storage so that a request never waits on an allocation.
struct DownloadRequest {
  int numbers[MAXPART] = {}, reps[MAXPART] = {}, modes[MAXPART] = {};
  float values[MAXPART] = {}, angles[MAXPART] = {};
  int slots[MAXPART] = {};
  int notfound[MAXPART] = {}, used[MAXPART] = {}, nnodes[MAXPART] = {}, npolys[MAXPART] = {}, nrefs[MAXPART] = {},
      structured[MAXPART] = {};
  int summary[6 * (MAXPART + 1) + 1] = {};
};
DownloadRequest download_request;

}  // namespace

void part_download_reset() { download_request = DownloadRequest{}; }

namespace {
// The chunk buffers, kept between requests (what they hold means nothing after one), so
// that a download neither waits on an allocation nor writes into fresh pages.
struct ChunkBuffers {
  int offsets[DOWNLOAD_CHUNK_POLYGONS];
  int image[ChunkStream::kImageSize];
};
ChunkBuffers chunk_buffers;

// The polygons of every part found, part after part, each closed by its 0.
void send_all_polygons(int link, const DownloadRequest& q, int n) {
  ChunkStream cs{link, chunk_buffers.offsets, chunk_buffers.image};
  for (int i = 0; i < n; ++i) {
    if (q.notfound[i]) continue;
    cs.part_offset = 0;
    send_part_polygons(cs, q.slots[i], q.used[i]);
    cs.flush(true);
  }
}
}  // namespace

// "loadp_many" in four passes: receive the request, size each part found (building its
// border or features when the representation needs them), send the summary, then the
// coordinates of every part found and their polygons.
namespace {

// The part count and the five arrays; an entry an array did not carry counts as an
// unknown part or a default. The count, 0 for one no request can hold; -1 when the link
// failed.
int receive_download_request(int link, DownloadRequest& q) {
  int n = 0;
  if (ccrint(link, 1, &n) < 0) return -1;
  int got[5] = {0, 0, 0, 0, 0};
  ccriar(link, 1, q.numbers, MAXPART, &got[0]);
  ccriar(link, 1, q.reps, MAXPART, &got[1]);
  ccriar(link, 1, q.modes, MAXPART, &got[2]);
  ccrfar(link, 1, q.values, MAXPART, &got[3]);
  ccrfar(link, 1, q.angles, MAXPART, &got[4]);
  if (n < 0 || n > MAXPART) {
    VARNIX_WARNINGF("A request for %d parts cannot be served (at most %d); no part is sent.", n, MAXPART);
    n = 0;
  }
  for (int i = 0; i < n; ++i) {
    if (i >= got[0]) q.numbers[i] = 0;
    if (i >= got[1]) q.reps[i] = REP_DEFAULT;
    if (i >= got[2]) q.modes[i] = -1;
    if (i >= got[3]) q.values[i] = 0.0f;
    if (i >= got[4]) q.angles[i] = 0.0f;
  }
  return n;
}

// The slot, representation and sizes of each asked part; the node total.
long size_download_parts(DownloadRequest& q, int n) {
  long total = 0;
  for (int i = 0; i < n; ++i) {
    const int num = q.numbers[i];
    q.slots[i] = (num >= 1 && num <= MAX_PART_NUMBER) ? part_slot(num) : -1;
    q.notfound[i] = q.slots[i] < 0 ? 1 : 0;
    q.used[i] = q.reps[i];
    q.nnodes[i] = q.npolys[i] = q.nrefs[i] = q.structured[i] = 0;
    if (q.notfound[i]) {
      VARNIX_WARNINGF("Part %d does not exist; it is not downloaded.", num);
      continue;
    }
    PART& p = *part_at(q.slots[i]);
    q.used[i] = download_representation(&p, q.reps[i]);
    if (degen_hex8_check) split_degenerate_hexas(q.slots[i]);
    if (q.used[i] == REP_BORDER && p.num_border_nodes == 0) build_border_hash(q.slots[i]);
    if (q.used[i] == REP_FEATURE && p.num_feature_nodes == 0)
      build_part_features(q.slots[i], q.angles[i], q.modes[i], q.modes[i] == -1 ? 0.0f : q.values[i]);
    part_download_sizes(q.slots[i], q.used[i], &q.nnodes[i], &q.npolys[i], &q.nrefs[i]);
    q.structured[i] = p.structured_kind != 0 ? 1 : 0;
    total += q.nnodes[i];
  }
  return total;
}

// The six per-part arrays and the node total k as one write of their wire image.
void send_download_summary(int link, DownloadRequest& q, int n, int k) {
  int words = 0;
  for (const int* a : {q.notfound, q.used, q.nnodes, q.npolys, q.nrefs, q.structured}) {
    q.summary[words++] = n;
    std::copy(a, a + n, q.summary + words);
    words += n;
  }
  q.summary[words++] = k;
  ccsints_staged(link, q.summary, words);
}

// A request for one border or feature sends the coordinates kept with the part as they
// stand (the common case: a client asks for its parts one at a time). Whether it did.
bool send_kept_download_coords(int link, const DownloadRequest& q, int n, int k) {
  int found = 0, only = -1;
  for (int i = 0; i < n; ++i)
    if (!q.notfound[i]) ++found, only = i;
  if (found != 1 || q.nnodes[only] != k) return false;
  const GatheredCoords* kept = kept_download_coords(*part_at(q.slots[only]), q.used[only]);
  if (kept == nullptr) return false;
  for (const Array1<float>& row : kept->xyz) ccsfar(link, row.data(), k);
  return true;
}

// The k coordinates of each component, part after part.
void send_download_coords(int link, const DownloadRequest& q, int n, int k) {
  const bool staged = temp_array_alloc(T_SCAL, k, 0, 0) >= 0;
  if (!staged) std::printf("E> Error allocating T_SCAL for part node downloading\n");
  // A border or feature part's nodes are scattered through the part's rows: there y and
  // z get scratch kinds of their own beside the staging array (kept between downloads
  // like it), so that one pass over the node map gathers all three components. Whole
  // parts (and a failed buffer) take one pass per component, each a straight copy.
  bool scattered = false;
  for (int i = 0; i < n; ++i)
    if (!q.notfound[i] && (q.used[i] == REP_BORDER || q.used[i] == REP_FEATURE)) scattered = true;
  const bool yz =
      staged && scattered && temp_array_alloc(T_SCAL2, k, 0, 0) >= 0 && temp_array_alloc(T_SCAL3, k, 0, 0) >= 0;
  if (yz) {
    int at = 0;
    for (int i = 0; i < n; ++i) {
      if (q.notfound[i]) continue;
      float* const out[3] = {temp_arrays.scal.data() + at, temp_arrays.scal2.data() + at,
                             temp_arrays.scal3.data() + at};
      part_coords(q.slots[i], q.used[i], out);
      at += q.nnodes[i];
    }
    ccsfar(link, temp_arrays.scal.data(), k);
    ccsfar(link, temp_arrays.scal2.data(), k);
    ccsfar(link, temp_arrays.scal3.data(), k);
  }
  for (int a = 0; a < 3 && !yz; ++a) {
    if (staged) {
      int at = 0;
      for (int i = 0; i < n; ++i) {
        if (q.notfound[i]) continue;
        float* const out[3] = {a == 0 ? temp_arrays.scal.data() + at : nullptr,
                               a == 1 ? temp_arrays.scal.data() + at : nullptr,
                               a == 2 ? temp_arrays.scal.data() + at : nullptr};
        part_coords(q.slots[i], q.used[i], out);
        at += q.nnodes[i];
      }
      ccsfar(link, temp_arrays.scal.data(), k);
      continue;
    }
    // Without the staging array the client still gets all k values of each component:
    // the count, then each part's coordinates through a small buffer without headers
    // (on every link: the client's is link 0, which a negated index cannot name).
    ccsint(link, k);
    std::vector<float> one;
    for (int i = 0; i < n; ++i) {
      if (q.notfound[i] || q.nnodes[i] == 0) continue;
      float buf[CCP_CHUNK];
      try {
        one.resize(static_cast<size_t>(q.nnodes[i]));
        float* const out[3] = {a == 0 ? one.data() : nullptr, a == 1 ? one.data() : nullptr,
                               a == 2 ? one.data() : nullptr};
        part_coords(q.slots[i], q.used[i], out);
        ccsfar_values(link, one.data(), q.nnodes[i]);
      } catch (const std::bad_alloc&) {
        for (float& f : buf) f = 0.0f;
        for (int left = q.nnodes[i]; left > 0; left -= CCP_CHUNK) ccsfar_values(link, buf, std::min(left, CCP_CHUNK));
      }
    }
  }
}

}  // namespace

void loadp_many() {
  const int link = client_connection;
  DownloadRequest& q = download_request;
  const int n = receive_download_request(link, q);
  if (n < 0) return;
  const long total = size_download_parts(q, n);
  const int k = static_cast<int>(std::min<long>(total, 0x7fffffff));
  if (k == 0) {
    send_download_summary(link, q, n, k);
    return;
  }
  // The reply's many pieces (summary, coordinates, chunk heads and references) leave in
  // full segments, the rest at its end.
  GatheredReply gathered(link);
  send_download_summary(link, q, n, k);
  if (!send_kept_download_coords(link, q, n, k)) send_download_coords(link, q, n, k);
  send_all_polygons(link, q, n);
}

}  // namespace varnix
