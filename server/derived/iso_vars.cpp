#include "server/derived/iso_vars.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <new>
#include <span>

#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/core/utils.h"  // machine_epsilon
#include "server/derived/iso_tables.h"
#include "server/derived/isonodes.h"
#include "server/store/option_values.h"  // undef_value and its copies
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

void FUNIT3(float v[3], const char* name) {
  const float eps = machine_epsilon;
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len <= eps) {
    std::fprintf(stderr, "\nW:FUNIT3(%s):  Normalizing by 0 vector, 0 assigned.\n", name);
    v[0] = v[1] = v[2] = 0.0f;
    return;
  }
  for (int a = 0; a < 3; ++a) {
    v[a] /= len;
    if (std::fabs(v[a]) <= eps) v[a] = 0.0f;
  }
}

// Below this many records one thread gathers: the pool's start costs more than it gains
// (a gather is five or more pool runs; on a shared machine a plane clip's 13 000 isonodes
// and polygons at 10^6 hexa are gathered faster on the caller, the whole clip as well as a
// drag). Above it, tasks of some thousand records each, a few per thread.
constexpr int PARALLEL_GATHER_MIN = 16384;
constexpr int GATHER_TASK_RECORDS = 2048;
constexpr int GATHER_TASKS_MAX = 4 * PLAT_POOL_MAX;
static_assert(GATHER_TASKS_MAX <= ISO_GATHER_TASKS_MAX);

int iso_gather_tasks(int items) {
  if (items < PARALLEL_GATHER_MIN || plat_pool_size() <= 1) return 1;
  return std::clamp(items / GATHER_TASK_RECORDS, 1, std::min(plat_pool_size() * 4, GATHER_TASKS_MAX));
}

namespace {

// What one variable needs while its values are carried.
struct Carry {
  const FVAR* f;
  int v;
  bool has;        // values on the source part
  bool undef;      // the variable has undefined values at all
  bool is_source;  // the variable the field was made from
  float iso;
  const PVAR* sp;  // source values (when has)
  PVAR* tp;        // new part's values
};

// Per task of a gather: whether it wrote defined values, and undefined ones.
using TaskFlags = IsoTaskFlags;
void join_flags(PVAR* tp, const TaskFlags& seen, int tasks) {
  for (int r = 0; r < tasks; ++r) {
    if (seen[2 * static_cast<size_t>(r)] != 0) tp->has_defined = 1;
    if (seen[2 * static_cast<size_t>(r) + 1] != 0) tp->has_undefined = 1;
  }
}

TEN9 undefined_tensor() {
  TEN9 t{};
  for (int c = 0; c < 6; ++c) t[static_cast<size_t>(c)] = undef_value;
  return t;
}

// The source values of a blended node variable: from, floats and stride; false when the
// source holds none of its type.
bool blend_source(const FVAR* f, const PVAR_NODES* sn, IsoNodeBlend* b) {
  if (f->type == SCALAR && !sn->sca.empty()) {
    b->from = sn->sca.data();
  } else if (f->type == VECTOR && !sn->vec.empty()) {
    b->from = sn->vec.front().data();
    b->floats = b->stride = 3;
  } else if (f->type == TENSOR && !sn->ten.empty()) {
    // The six components a tensor's values are blended in, of its nine.
    b->from = sn->ten.front().data();
    b->floats = 6;
    b->stride = 9;
  }
  return b->from != nullptr;
}

int node_values(const Carry& c, int base, int new_slot, std::vector<IsoNodeBlend>* blends) {
  PVAR_NODES* tn = c.tp->rn.get();
  const PVAR_NODES* sn = c.has ? c.sp->rn.get() : nullptr;
  const bool missing = tn == nullptr || (c.f->type == SCALAR && tn->sca.empty()) ||
                       (c.f->type == VECTOR && tn->vec.empty()) || (c.f->type == TENSOR && tn->ten.empty());
  if (missing) {
    VARNIX_ERRORF(ERR_MEMORY, "Allocated Part[%d]->va[%d]->rn->sca/vec/ten NULL", new_slot, c.v);
    return ERR_MEMORY;
  }
  if (c.has && sn == nullptr) return 0;  // nothing to read from
  // Each task its own range of isonodes; the flags are joined after.
  const int tasks = iso_gather_tasks(isonode_count);
  if (c.has && !(c.is_source && c.f->type == SCALAR)) {
    // Blended along the isonodes' edges from the source's values (the field's own scalar
    // alone takes the iso value).
    IsoNodeBlend b;
    b.base = base;
    b.undef = c.undef;
    b.target = c.tp;
    if (!blend_source(c.f, sn, &b)) return 0;  // nothing to read from
    b.to = c.f->type == SCALAR ? tn->sca.data() : c.f->type == VECTOR ? tn->vec.front().data() : tn->ten.front().data();
    // By the gather as it writes the isonodes' coordinates, when it takes it.
    if (blends != nullptr) try {
        blends->push_back(b);
        return 0;
      } catch (const std::bad_alloc&) {
        // Blended here instead.
      }
    const std::span<IsoNodeBlend> one(&b, 1);
    plat_parallel_for(tasks, [&](int r) {
      const int end = iso_task_begin(isonode_count, r + 1, tasks);
      for (int k = iso_task_begin(isonode_count, r, tasks) + 1; k <= end; ++k) {
        const ISONODE_LIST& nd = isonodes[static_cast<size_t>(k)];
        iso_blend_node(one, k, nd.first, nd.second, nd.fraction, r, undef_value);
      }
    });
    iso_join_blends(one, tasks);
    return 0;
  }
  // No values on the source (the undefined value), or the field's own scalar (the iso value).
  TaskFlags seen{};
  plat_parallel_for(tasks, [&](int r) {
    const int end = iso_task_begin(isonode_count, r + 1, tasks);
    for (int k = iso_task_begin(isonode_count, r, tasks) + 1; k <= end; ++k) {
      const size_t at = static_cast<size_t>(base + k);
      switch (c.f->type) {
        case SCALAR: tn->sca[at] = c.has ? c.iso : undef_scalar; break;
        case VECTOR: tn->vec[at] = {undef_vector[0], undef_vector[1], undef_vector[2]}; break;
        default: tn->ten[at] = undefined_tensor(); break;
      }
    }
    if (iso_task_begin(isonode_count, r, tasks) < end) seen[2 * static_cast<size_t>(r) + (c.has ? 0 : 1)] = 1;
  });
  join_flags(c.tp, seen, tasks);
  return 0;
}

// The value every element of one isopoly takes, from its parent element.
struct ElemValue {
  float s;
  VEC3 v;
  TEN9 t;
  bool undefined;
};

ElemValue parent_value(const Carry& c, int poly) {
  ElemValue e{};
  const float u = undef_value;
  if (!c.has) {
    e.s = undef_scalar;
    e.v = {undef_vector[0], undef_vector[1], undef_vector[2]};
    e.t = undefined_tensor();
    e.undefined = true;
    return e;
  }
  if (c.f->type == SCALAR && c.is_source) {
    e.s = c.iso;
    return e;
  }
  const int type = temp_arrays.short1[static_cast<size_t>(poly)];
  const int elem = temp_arrays.nid[static_cast<size_t>(poly)];
  const PVAR_ELEM_BLOCK& blk = c.sp->re->type[static_cast<size_t>(type)];
  switch (c.f->type) {
    case SCALAR:
      e.s = blk.sca[elem][0];
      if (c.undef && e.s == u) e.s = undef_scalar, e.undefined = true;
      break;
    case VECTOR:
      e.v = blk.vec[elem][0];
      if (c.undef && e.v[0] == u) {
        e.v = {undef_vector[0], undef_vector[1], undef_vector[2]};
        e.undefined = true;
      } else if (c.is_source) {
        // The field was this vector's magnitude: the surface carries its direction at the
        // length the surface stands for.
        FUNIT3(e.v.data(), "vnorm");
        for (float& x : e.v) x *= c.iso;
      }
      break;
    default:
      e.t = blk.ten[elem][0];
      if (c.undef && e.t[0] == u) e.t = undefined_tensor(), e.undefined = true;
      break;
  }
  return e;
}

void put(const Carry& c, PVAR_ELEM_BLOCK& blk, int row, const ElemValue& e) {
  switch (c.f->type) {
    case SCALAR: blk.sca[row][0] = e.s; break;
    case VECTOR: blk.vec[row][0] = e.v; break;
    default: blk.ten[row][0] = e.t; break;
  }
}

int elem_values(const Carry& c, int realtime, int finite, int new_slot, const ORIG& o, const IsoGatherLayout& L) {
  if (!c.tp->re) {
    VARNIX_ERRORF(ERR_MEMORY, "Allocated Part[%d]->va[%d]->re is NULL", new_slot, c.v);
    return ERR_MEMORY;
  }
  if (c.has && !c.sp->re) return 0;
  PVAR_ELEMS& re = *c.tp->re;
  TaskFlags seen{};
  auto chunk = [&](int ch) {
    const size_t x = static_cast<size_t>(ch);
    int at_ns = o.num_elems[NSIDED] + L.ns[x], at_bar = o.num_elems[BAR2] + L.bar[x],
        at_tri = o.num_elems[TRIA3] + L.tri[x];
    bool defined = false, undefined = false;
    for (int q = L.poly[x]; q < L.poly[x + 1]; ++q) {
      // The triangles iso_generate dropped take no value.
      if (finite && L.kept[static_cast<size_t>(q)] == 0) continue;
      const int b = isopolys[static_cast<size_t>(q)].start, n = isopolys[static_cast<size_t>(q) + 1].start - b;
      const int tris = poly_tri_table[std::min(n, ISO_MAX_POLY_CORNERS)].count;
      const ElemValue e = parent_value(c, q);
      (e.undefined ? undefined : defined) = true;
      if (realtime) {
        for (int k = 0; k < tris; ++k) put(c, re.type[TRIA3], at_tri++, e);
        continue;
      }
      put(c, re.type[NSIDED], at_ns++, e);
      if (n == 2) put(c, re.type[BAR2], at_bar++, e);
      else
        for (int k = 0; k < tris; ++k) put(c, re.type[TRIA3], at_tri++, e);
    }
    seen[2 * x] = defined ? 1 : 0;
    seen[2 * x + 1] = undefined ? 1 : 0;
  };
  // The field's own vector is made unit length, and a zero one is warned of: those
  // warnings keep the polygons' order on the caller.
  if (c.has && c.is_source && c.f->type == VECTOR)
    for (int ch = 0; ch < L.chunks; ++ch) chunk(ch);
  else plat_parallel_for(L.chunks, [&](int ch) { chunk(ch); });
  join_flags(c.tp, seen, L.chunks);
  return 0;
}

}  // namespace

void iso_join_blends(std::span<const IsoNodeBlend> blends, int tasks) {
  for (const IsoNodeBlend& b : blends) join_flags(b.target, b.seen, tasks);
}

void iso_node_blend_sources(int src_slot, int n, const int* list, int source_var, std::vector<IsoNodeBlend>* out) {
  const PART* s = part_at(src_slot);
  if (s == nullptr) return;
  for (int i = 0; i < n; ++i) {
    const int v = list[i];
    const FVAR* f = var_entry(v);
    int loc = -1;
    // As node_values takes them: on the source, blended (not the field's own scalar), and
    // here only those that never hold the undefined value.
    if (f == nullptr || f->vref != PER_NODE || f->any_undef != 0 || !var_on_part(s, v, &loc) ||
        (v == source_var && f->type == SCALAR))
      continue;
    const PVAR_NODES* sn = s->va[static_cast<size_t>(v)]->rn.get();
    IsoNodeBlend b;
    if (sn != nullptr && blend_source(f, sn, &b)) try {
        out->push_back(b);
      } catch (const std::bad_alloc&) {
        return;  // the gather blends it
      }
  }
}

int update_isovars(int realtime, int finite, int src_slot, int new_slot, int n, const int* list, int source_var,
                   float iso, const IsoGatherLayout& layout, int location, std::vector<IsoNodeBlend>* blends) {
  const PART* s = part_at(src_slot);
  PART* t = part_at(new_slot);
  const ORIG* o = new_slot >= 0 && new_slot <= MAXPART ? Origs[static_cast<size_t>(new_slot)].get() : nullptr;
  if (s == nullptr || t == nullptr || o == nullptr) return ERR_BAD_PART;
  for (int i = 0; i < n; ++i) {
    const int v = list[i];
    const FVAR* f = var_entry(v);
    if (f == nullptr) continue;
    int loc = -1;
    const bool has = var_on_part(s, v, &loc) != 0;
    loc = static_cast<int>(f->vref);
    if ((loc == PER_NODE) != (location == PER_NODE)) continue;
    if (loc != PER_NODE && loc != PER_ELEM) {
      VARNIX_ERROR(ERR_INVALID_TYPE, "Undefined variable reference for this feature");
      return ERR_INVALID_TYPE;
    }
    if (inpvar_alloc(new_slot, 0, v, loc, 0) < 0) return error_state != 0 ? error_state : ERR_MEMORY;
    const Carry c{f,
                  v,
                  has,
                  f->any_undef != 0,
                  v == source_var,
                  iso,
                  has ? s->va[static_cast<size_t>(v)].get() : nullptr,
                  t->va[static_cast<size_t>(v)].get()};
    const int r = loc == PER_NODE ? node_values(c, o->nnode, new_slot, blends)
                                  : elem_values(c, realtime, finite, new_slot, *o, layout);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace varnix
