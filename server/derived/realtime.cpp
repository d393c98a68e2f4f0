/*
 * Answers the client's commands for rebuilding clip, sweep and isosurface parts while they are
 * dragged, and for storing new parameters in their recipes. A command first reads its whole
 * request from client_connection; those that return geometry then send counts, coordinates,
 * connectivity and values in a fixed order that the client must read in step. Clips and
 * isosurfaces go out through download_realtime_part, while sweeps have their drawn faces gathered
 * by sweep_realtime_elements into the shared temp_arrays. Those arrays are reused between calls,
 * so their contents must be sent before another gather.
 */
#include "server/derived/realtime.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/clip_parts.h"
#include "server/derived/created_parts.h"
#include "server/derived/iso_parts.h"
#include "server/derived/sampled_clips.h"
#include "server/store/block_model.h"
#include "server/store/iblanking.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/store_hooks.h"
#include "server/store/sweep_parts.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// The faces a realtime sweep draws of a whole cell, by cell type: a bar its segment, a
// quad itself, a hexahedron its six faces in the element face table's order.
constexpr int kHexaFaces[6][4] = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}, {0, 3, 2, 1}};

// The variable on show: A unless it is -1, else B.
int realtime_variable(int a, int b) { return a != -1 ? a : b; }

// The location is set to -1 first, so a caller never reads a stale one after a refusal. Tensors
// are turned down here because the senders below handle only scalars and vectors.
bool sendable(int slot, int v, int* location) {
  *location = -1;
  if (v < 0) return false;
  const FVAR* f = var_entry(v);
  return f != nullptr && (f->type == SCALAR || f->type == VECTOR) && var_on_part(part_at(slot), v, location) != 0;
}

// The caller must have established through sendable that the part holds v per node. The count is
// capped at the stored length so the read stays inside the array.
void send_node_values(int link, const PART& p, const FVAR& f, int v, int nodes1) {
  const PVAR_NODES& rn = *p.va[static_cast<size_t>(v)]->rn;
  if (f.type == SCALAR) ccsscal(link, rn.sca.data(), std::min(nodes1, static_cast<int>(rn.sca.size())));
  else
    ccsnvec(link, reinterpret_cast<const float(*)[3]>(rn.vec.data()),
            std::min(nodes1, static_cast<int>(rn.vec.size())));
}

// A sweep request over the nine range words (i, j, k minimum and maximum, then the steps).
SWEEP_REQUEST sweep_request(int number, int block, const int* range, int new_part) {
  SWEEP_REQUEST q;
  q.number = number;
  q.source = block;
  q.imin = range[0], q.imax = range[1], q.jmin = range[2], q.jmax = range[3], q.kmin = range[4], q.kmax = range[5];
  q.istep = range[6], q.jstep = range[7], q.kstep = range[8];
  q.new_part = new_part;
  return q;
}

// The recipe a clip rebuild reads: a clip surface's only.
created_part_recipe* clip_recipe(int number) {
  created_part_recipe* r = created_part_recipe_of(number);
  return r != nullptr && is_clip_surface_kind(r->kind) ? r : nullptr;
}

}  // namespace

// Sends coordinates, then connectivity, then a flag: 0 when values follow, 1 when none do. The
// caller has already sent the counts, and references must equal elements times the nodes per
// element. A missing part returns an error before anything is sent, while a variable that cannot
// be shown still returns 0, since the geometry has gone out complete.
int download_realtime_part(int slot, int v, int type, int nodes1, int elements, int references) {
  const int link = client_connection;
  const PART* p = part_at(slot);
  if (p == nullptr || !p->coords) return ERR_BAD_PART;
  const auto& xyz = *p->coords;
  const float* rows[3] = {xyz[0].data(), xyz[1].data(), xyz[2].data()};
  ccsfl2(link, rows, 3, nodes1);
  const int npe = element_type_table[type].nodes;
  const FastArray2<int32_t>& con = *p->ele_con[type];
  // The block can go out as it is only when its rows are exactly one element wide. With rows of 4
  // columns holding 3-node elements, two elements must send 6 numbers, not the 8 stored, so the
  // rows are packed first.
  if (con.cols == npe) {
    ccsiar(link, con.block.data(), references);
  } else {
    std::vector<int> flat;
    flat.reserve(static_cast<size_t>(references));
    for (int e = 0; e < elements; ++e) flat.insert(flat.end(), con[e], con[e] + npe);
    ccsiar(link, flat.data(), references);
  }
  int loc = -1;
  // A variable the part does not hold, or a tensor, has nothing to send: the client is told
  // so instead of being left waiting for values.
  if (!sendable(slot, v, &loc)) {
    ccsint(link, 1);
    return 0;
  }
  const FVAR& f = *var_entry(v);
  if (loc == PER_NODE) {
    ccsint(link, 0);
    send_node_values(link, *p, f, v, nodes1);
    return 0;
  }
  if (loc != PER_ELEM) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Unsupported Vars[%d]->vref", v);
    ccsint(link, 1);
    return ERR_INVALID_TYPE;
  }
  const PVAR_ELEM_BLOCK& blk = p->va[static_cast<size_t>(v)]->re->type[static_cast<size_t>(type)];
  if (f.type == SCALAR) {
    // The allocation comes before the 0 flag, so a failure can still be reported as 1. Asking for
    // at least one entry avoids a request of size zero.
    if (temp_array_alloc(T_SCLR, std::max(elements, 1), 0, 0) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating T_SCLR per elem");
      ccsint(link, 1);
      return ERR_MEMORY;
    }
    // Elements past the stored rows get 0, which keeps the number of values equal to the element
    // count already announced.
    for (int e = 0; e < elements; ++e)
      temp_arrays.sclr[static_cast<size_t>(e)].v = e < blk.sca.rows ? blk.sca[e][0] : 0.0f;
    ccsint(link, 0);
    ccsscal(link, &temp_arrays.sclr.data()->v, elements);
    return 0;
  }
  if (temp_array_alloc(T_VCTR, std::max(elements, 1), 0, 0) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating T_VCTR per elem");
    ccsint(link, 1);
    return ERR_MEMORY;
  }
  for (int e = 0; e < elements; ++e)
    for (int a = 0; a < 3; ++a)
      temp_arrays.vctr[static_cast<size_t>(e)].v[a] = e < blk.vec.rows ? blk.vec[e][0][static_cast<size_t>(a)] : 0.0f;
  ccsint(link, 0);
  ccsnvec(link, reinterpret_cast<const float(*)[3]>(temp_arrays.vctr.data()), elements);
  return 0;
}

// Leaves the node references in temp_arrays.nid and, for a per-element variable, one value per
// drawn element in temp_arrays.sclr or vctr. Both counts stay 0 when the part is missing, nothing
// is drawn or an allocation fails, so callers can test them before touching the arrays.
void sweep_realtime_elements(int slot, int v, int* elements, int* references) {
  *elements = *references = 0;
  const PART* p = part_at(slot);
  if (p == nullptr) return;
  const int type = p->cell_type;
  const int corners = type == HEXA8 ? 8 : type == QUAD4 ? 4 : 2;
  const bool blanked = p->structured_kind == 2 && p->iblank;
  const int complement = p->iblank_select == 0 ? 1 : 0;
  int loc = -1;
  // A v of -1 makes sendable fail, so only geometry is gathered. Per-node values are not collected
  // here either; the caller sends them straight from the part.
  const bool per_elem = sendable(slot, v, &loc) && loc == PER_ELEM;
  const bool vector = per_elem && var_entry(v)->type == VECTOR;

  // One walk counts (out null) and, with the arrays in place, fills.
  auto walk = [&](int32_t* out, int* count) {
    // n counts drawn elements and at counts node references. Both advance in the counting pass
    // too, so that the arrays are sized by the same logic that fills them: one whole hexahedron
    // gives n = 6 and at = 24.
    int n = 0, at = 0;
    auto emit = [&](int cell, const int* nodes, int k) {
      if (out != nullptr) {
        for (int i = 0; i < k; ++i) out[at + i] = nodes[i];
        if (per_elem) {
          const PVAR_ELEM_BLOCK& blk = p->va[static_cast<size_t>(v)]->re->type[static_cast<size_t>(type)];
          if (vector) {
            // The cell's value is repeated for each face emitted from it, because values are
            // indexed by drawn element n and not by cell.
            for (int a = 0; a < 3; ++a)
              temp_arrays.vctr[static_cast<size_t>(n)].v[a] =
                  cell < blk.vec.rows ? blk.vec[cell][0][static_cast<size_t>(a)] : 0.0f;
          } else {
            temp_arrays.sclr[static_cast<size_t>(n)].v = cell < blk.sca.rows ? blk.sca[cell][0] : 0.0f;
          }
        }
      }
      ++n;
      at += k;
    };
    for (int cell = 0; cell < p->num_cells; ++cell) {
      int nodes[8];
      int state = 2;
      int shape = 0;
      if (blanked) {
        // The cell code packs the state in its low bits and the shape from bit 2 up. A cell beyond
        // the end of the blanking array is read as code 0.
        const uint32_t code =
            static_cast<size_t>(cell) < p->iblank->size() ? (*p->iblank)[static_cast<size_t>(cell)].cell_code : 0u;
        state = static_cast<int>(code & CELL_STATE_MASK);
        shape = static_cast<int>((code & CELL_SHAPE_MASK) >> 2);
      }
      if (state == CELL_ABSENT) continue;
      // Cells whose nodes cannot be obtained are skipped in both passes, so the counts still
      // agree.
      if (block_elem_nodes(slot, type, cell, nodes, 0) != 1) continue;
      if (state == CELL_FULL) {
        if (type == HEXA8) {
          // Faces shared by neighbouring cells are not merged: two adjacent whole hexahedra
          // produce 12 quads.
          for (const auto& f : kHexaFaces) {
            const int face[4] = {nodes[f[0]], nodes[f[1]], nodes[f[2]], nodes[f[3]]};
            emit(cell, face, 4);
          }
        } else {
          emit(cell, nodes, corners);
        }
        continue;
      }
      // What remains is a partly blanked cell. Quads and hexahedra give the quads of their
      // remaining sub-shape, and a result of other than 4 nodes is dropped; a partly blanked bar
      // draws nothing.
      int sub[4];
      if (type == QUAD4) {
        if (block_quad_subcell_nodes(nodes, shape, complement, sub) == 4) emit(cell, sub, 4);
      } else if (type == HEXA8) {
        const int faces = block_code_corner(shape, complement);
        for (int f = 0; f < faces; ++f)
          if (block_hexa_subcell_nodes(f, nodes, shape, complement, sub) == 4) emit(cell, sub, 4);
      }
    }
    *count = n;
    return at;
  };
  int n = 0;
  // The first pass writes nothing and only sizes the arrays. The second must visit the same cells,
  // so nothing the walk reads may change in between.
  const int refs = walk(nullptr, &n);
  if (n == 0) return;
  bool ok = true;
  if (per_elem && !vector && temp_array_alloc(T_SCLR, n, 0, 0) < 0) {
    std::fputs("E> Error allocating T_SCLR\n", stdout);
    ok = false;
  }
  if (ok && per_elem && vector && temp_array_alloc(T_VCTR, n, 0, 0) < 0) {
    std::fputs("E> Error allocating T_VCTR\n", stdout);
    ok = false;
  }
  if (ok && temp_array_alloc(T_NID, refs, 0, 0) < 0) {
    std::fputs("E> Error allocating T_NID\n", stdout);
    ok = false;
  }
  // Returning before the outputs are set reports zero elements, so a half-allocated set of arrays
  // is never sent.
  if (!ok) return;
  walk(temp_arrays.nid.data(), &n);
  *elements = n;
  *references = refs;
}

// ---- the commands ------------------------------------------------------------------------

void clip_comm_realtime() {
  // Reads the part number, the floats and two variable numbers before answering, so a refusal
  // leaves no unread words in the connection. The reply is a status, then three counts, then the
  // geometry if there are elements. The recipe supplies what the client does not send, and the
  // dragged values are not packed back into it here.
  const int link = client_connection;
  int number = 0, a = -1, b = -1, got = 0;
  float f[CLIPFAST_FLOATS] = {};
  ccrint(link, 1, &number);
  const bool ok = ccrfar(link, 1, f, CLIPFAST_FLOATS, &got) >= 0;
  ccrint(link, 1, &a);
  ccrint(link, 1, &b);
  const int slot = part_slot(number);
  created_part_recipe* r = clip_recipe(number);
  // A part without a clip recipe has nothing to rebuild: it is answered as a missing one.
  if (!ok || part_at(slot) == nullptr || r == nullptr) {
    ccsint(link, 1);
    return;
  }
  ccsint(link, 0);
  const int v = realtime_variable(a, b);
  const ClipSurfaceRecipe c = unpack_clip_surface(*r);
  const int tool = c.tool.tool;
  // Floats 0 to 8 are three points, and float 9 depends on the tool: a radius for a cylinder or
  // sphere, a half angle for a cone. Other tools keep both values from the recipe.
  const float radius = tool == clip_tool_kind::CYLINDER || tool == clip_tool_kind::SPHERE ? f[9] : c.tool.radius;
  const float half_angle = tool == clip_tool_kind::CONE ? f[9] : c.tool.half_angle;
  // The parents are copied so that the pointer passed to the rebuild does not depend on the
  // recipe's own storage staying put.
  const std::vector<int> parents = r->parents;
  int type = TRIA3;
  if (tool == clip_tool_kind::LINE) {
    type = BAR2;
    build_line_clip_part(static_cast<int>(parents.size()), parents.data(), number, c.count_a, f, f + 3, 1, v);
  } else {
    if (tool == clip_tool_kind::GRID) type = QUAD4;
    clip_part(static_cast<int>(parents.size()), parents.data(), number, tool, c.flag, c.count_a, c.count_b, f, f + 3,
              f + 6, radius, c.tool.profile_count, c.tool.profile_r.data(), c.tool.profile_z.data(), half_angle,
              c.tool.coefs.data(), c.tool.line_part, 1, v);
  }
  // The part is looked up afresh because the rebuild may have replaced its record. If it is gone,
  // three zero counts still go out, as the client has already been told 0 and expects them.
  const PART* p = part_at(part_slot(number));
  const int npe = element_type_table[type].nodes;
  const int nodes1 = p != nullptr ? p->nnode + 1 : 0, n = p != nullptr ? p->num_elems[type] : 0;
  const int counts[3] = {nodes1, n, n * npe};
  ccsiar(link, counts, 3);
  if (n > 0 && download_realtime_part(part_slot(number), v, type, nodes1, n, n * npe) != 0)
    VARNIX_ERROR(error_state, "Downloading realtime part");
}

// The reply is a status, three counts and then, if there are elements, coordinates, references, a
// 0 and any values. A status of -1 sent by an early return ends the reply.
void sweep_fast_comm() {
  const int link = client_connection;
  int words[SWEEPFAST_INTS] = {};
  int got = 0, a = -1, b = -1;
  const bool ok = ccriar(link, 1, words, SWEEPFAST_INTS, &got) >= 0 && got == SWEEPFAST_INTS;
  ccrint(link, 1, &a);
  ccrint(link, 1, &b);
  // The larger number wins, so a = 3 and b = -1 show variable 3, and -1 for both shows none.
  const int v = std::max(a, b);
  const int block = words[0], number = words[1];
  if (!ok || part_at(part_slot(block)) == nullptr) {
    ccsint(link, -1);
    return;
  }
  // Only an existing sweep part is rebuilt: a missing one is not made here, and a part
  // read from the data set is never refilled as a sweep.
  const PART* existing = part_at(part_slot(number));
  if (existing == nullptr || is_model_part_type(existing->part_type)) {
    ccsint(link, -1);
    return;
  }
  SWEEP_REQUEST q = sweep_request(number, block, words + 2, 0);
  q.one_var = 1;
  q.var = v;
  int status = extract_sweep_part(q);
  const int slot = part_slot(number);
  const PART* p = part_at(slot);
  if (p == nullptr) {
    ccsint(link, -1);
    return;
  }
  int loc = -1;
  const bool show = v >= 0 && sendable(slot, v, &loc);
  // An unsendable variable turns the status to -1, yet counts and geometry still follow; unlike
  // the early returns, this -1 does not end the reply.
  if (v >= 0 && !show) status = -1;
  ccsint(link, status);
  int elements = 0, references = 0;
  // Passing -1 when nothing can be shown keeps the gather from allocating value arrays. It must
  // run before the counts are sent, as it produces them.
  sweep_realtime_elements(slot, show ? v : -1, &elements, &references);
  const int counts[3] = {p->nnode + 1, elements, references};
  ccsiar(link, counts, 3);
  if (elements == 0) return;
  const auto& xyz = *p->coords;
  const float* rows[3] = {xyz[0].data(), xyz[1].data(), xyz[2].data()};
  ccsfl2(link, rows, 3, p->nnode + 1);
  ccsiar(link, temp_arrays.nid.data(), references);
  ccsint(link, 0);
  if (!show) return;
  const FVAR& f = *var_entry(v);
  // Per-node values match the coordinates just sent, while per-element values were gathered in the
  // same order as the references.
  if (loc == PER_NODE) {
    send_node_values(link, *p, f, v, p->nnode + 1);
  } else if (f.type == SCALAR) {
    ccsscal(link, &temp_arrays.sclr.data()->v, elements);
  } else {
    ccsnvec(link, reinterpret_cast<const float(*)[3]>(temp_arrays.vctr.data()), elements);
  }
}

// Creates a sweep over a block, or marks an existing part as one. A new part is extracted at once;
// an existing one is only answered with 1 and given the new recipe, leaving its extraction to a
// later request.
void ijk_sweep_make_comm() {
  const int link = client_connection;
  int w[12] = {};
  for (int& x : w) ccrint(link, 1, &x);
  const int block = w[0], number = w[1];
  const int* range = w + 3;
  if (part_at(part_slot(block)) == nullptr) {
    ccsint(link, -1);
    return;
  }
  const PART* existing = part_at(part_slot(number));
  // Remembered now because after the extraction the part exists, and the recording below still
  // needs to know which case this was.
  const bool was_new = existing == nullptr;
  if (!was_new && is_model_part_type(existing->part_type)) {
    // A part read from the data set does not become a sweep.
    ccsint(link, -1);
    return;
  }
  if (was_new) {
    ccsint(link, extract_sweep_part(sweep_request(number, block, range, 1)));
  } else {
    ccsint(link, 1);
    // Only a part without structured cells is emptied; one that is already structured keeps its
    // contents until it is next rebuilt.
    if (existing->structured_kind == 0) reset_part_record(part_slot(number), 0);
  }
  // Registered only when the number now names a part: the block, then words 5 to 13.
  const int slot = part_slot(number);
  if (slot < 0 || store_hooks.record_created_part == nullptr) return;
  const int parent[1] = {block};
  if (store_hooks.record_created_part(number, was_new ? 1 : 0, part_type_code::IJK_SWEEP, parent, 1, nullptr, 0) < 0)
    return;
  if (created_part_recipe* r = created_part_recipe_of(number)) {
    SweepRecipe s{block, {}};
    std::copy(range, range + 9, s.range.begin());
    pack_ijk_sweep(s, r);
  }
  // The type is changed last, so a failed recording leaves it as it was.
  Parts[static_cast<size_t>(slot)]->part_type = part_type_code::IJK_SWEEP;
}

// Stores a new range in a sweep's recipe and, if asked, rebuilds the part. No reply is sent, so a
// number without a sweep recipe is passed over silently.
void change_ijk_coord_comm() {
  const int link = client_connection;
  int range[9] = {};
  for (int& x : range) ccrint(link, 1, &x);
  int number = 0, rebuild = 0;
  ccrint(link, 1, &number);
  ccrint(link, 1, &rebuild);
  created_part_recipe* r = created_part_recipe_of(number);
  if (r == nullptr || r->kind != part_type_code::IJK_SWEEP) return;
  SweepRecipe s = unpack_ijk_sweep(*r);
  std::copy(range, range + 9, s.range.begin());
  pack_ijk_sweep(s, r);
  // The recipe has already been updated, so with rebuild at 0 the new range simply waits for the
  // next rebuild.
  if (rebuild == 0 || part_slot(number) < 0) return;
  rebuild_ijk_sweep(number, s);
}

// Slot 0 of iparam holds the block and the slots after it the nine range words: i limits in 1 and
// 2, steps in 7 to 9. unpack_ijk_sweep reads the same layout, so the two must change together.
void pack_ijk_sweep(const SweepRecipe& s, created_part_recipe* r) {
  r->iparam[0] = s.block;
  std::copy(s.range.begin(), s.range.end(), r->iparam.begin() + 1);
}

SweepRecipe unpack_ijk_sweep(const created_part_recipe& r) {
  SweepRecipe s{r.iparam[0], {}};
  std::copy(r.iparam.begin() + 1, r.iparam.end(), s.range.begin());
  return s;
}

int rebuild_ijk_sweep(int number, const SweepRecipe& s) {
  return extract_sweep_part(sweep_request(number, s.block, s.range.data(), 0));
}

// Moves a clip tool by rewriting its recipe, with an optional rebuild, and sends no reply.
void change_clip_coords_comm() {
  const int link = client_connection;
  float pts[3][3] = {};
  bool ok = true;
  for (auto& pt : pts) {
    int got = 0;
    // A failed read is only noted, so that the words after it are still consumed before the
    // command gives up.
    if (ccrfar(link, 1, pt, 3, &got) < 0) ok = false;
  }
  float value = 0.0f;
  int number = 0, rebuild = 0;
  ccrflt(link, 1, &value);
  ccrint(link, 1, &number);
  ccrint(link, 1, &rebuild);
  created_part_recipe* r = clip_recipe(number);
  if (!ok || r == nullptr) return;
  ClipSurfaceRecipe c = unpack_clip_surface(*r);
  for (int i = 0; i < 3; ++i)
    for (int a = 0; a < 3; ++a) c.tool.points[static_cast<size_t>(3 * i + a)] = pts[i][a];
  const int tool = c.tool.tool;
  if (tool == clip_tool_kind::CYLINDER || tool == clip_tool_kind::SPHERE) c.tool.radius = value;
  if (tool == clip_tool_kind::CONE) c.tool.half_angle = value;
  // Packed before the rebuild test, so the new position is kept even when no rebuild is asked for.
  pack_clip_surface(c, r);
  if (rebuild == 0) return;
  const std::vector<int> parents = r->parents;
  const float* P = c.tool.points.data();
  clip_part(static_cast<int>(parents.size()), parents.data(), number, tool, c.flag, c.count_a, c.count_b, P, P + 3,
            P + 6, c.tool.radius, c.tool.profile_count, c.tool.profile_r.data(), c.tool.profile_z.data(),
            c.tool.half_angle, c.tool.coefs.data(), c.tool.line_part, 0, 0);
}

// Rebuilds an isosurface at a new value. The answer is 1 even when the number names no part, so it
// signals completion rather than success.
void iso_fast_c_comm() {
  const int link = client_connection;
  int number = 0;
  float v = 0.0f;
  ccrint(link, 1, &number);
  ccrflt(link, 1, &v);
  if (part_slot(number) >= 0) build_iso_surf_from_recipe(1, number, v);
  ccsint(link, 1);
}

// Sends an isosurface's triangles as they stand, without rebuilding. A missing part is answered
// with three zeros, the same shape as a normal count, so the client reads one form in both cases.
void iso_surf_realtime_load() {
  const int link = client_connection;
  int number = 0, a = -1, b = -1;
  ccrint(link, 1, &number);
  ccrint(link, 1, &a);
  ccrint(link, 1, &b);
  const int slot = part_slot(number);
  const PART* p = part_at(slot);
  if (p == nullptr) {
    const int none[3] = {0, 0, 0};
    ccsiar(link, none, 3);
    return;
  }
  const int n = p->num_elems[TRIA3];
  const int counts[3] = {p->nnode + 1, n, 3 * n};
  ccsiar(link, counts, 3);
  if (n != 0 && download_realtime_part(slot, realtime_variable(a, b), TRIA3, p->nnode + 1, n, 3 * n) != 0)
    VARNIX_ERROR(error_state, "");
}

// The number is read only to keep the connection in step, and the answer is a fixed 1.
void sort_iso_list_comm() {
  const int link = client_connection;
  int number = 0;
  ccrint(link, 1, &number);
  ccsint(link, 1);
}

}  // namespace varnix
