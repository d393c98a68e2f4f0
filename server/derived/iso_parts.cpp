/*
 * Builds isosurface and iso-volume parts from a list of parent parts and serves the commands that
 * create them or change an iso value. A command reads its whole exchange into a request,
 * make_iso_part checks it and filters the parents, and a builder prepares a scalar field on the
 * parents, cuts it and labels the result. Vector and coordinate fields are written into FIELD_VAR
 * by build_scalar_10 and described in part_settings, so that a later cut can reuse them. The
 * request ends up in the part's recipe, from which the surface can be cut again.
 */
#include "server/derived/iso_parts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/created_parts.h"
#include "server/derived/feature_angles.h"
#include "server/derived/iso_engine.h"
#include "server/derived/iso_files.h"
#include "server/derived/sever.h"
#include "server/elements/vector_math.h"
#include "server/store/borders.h"
#include "server/store/classification.h"
#include "server/store/option_values.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/store_hooks.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

float last_field_time = -99.0f;
// Nonzero makes prepare_fields rebuild vector and coordinate fields even when their recorded
// parameters match.
int force_field_rebuild = 0;

namespace {

// build_scalar_10's memory of its last vector field: which part, vector and weights the
// field variable holds. A part's slot moves when an earlier part is deleted, so the part
// number is kept beside it.
struct VectorFieldCache {
  // Cleared before the field variable is overwritten and set once the new values are in, so a
  // failed build leaves no match.
  bool valid = false;
  int slot = -1, number = -1, variable = -1;
  float w[3] = {0, 0, 0};
};
VectorFieldCache vector_cache;

// Guards the per-slot arrays of part_settings, also against the negative slot of a number that
// names no part.
bool in_settings(int slot) { return slot >= 0 && slot < PART_SETTINGS_SLOTS; }

// The nine entries of F a coordinate field is known by: the translation row, then the
// first and the second column.
void frame_params(const float* F, float out[9]) {
  // In a right-handed orthonormal frame the third column (entries 2, 6 and 10) is the cross
  // product of the first two, so it need not be kept.
  const int idx[9] = {12, 13, 14, 0, 4, 8, 1, 5, 9};
  for (int i = 0; i < 9; ++i) out[i] = F[idx[i]];
}

// The angle-plane forms: the field is measured from the plane at angle v, and v itself
// becomes part of the field.
bool angle_plane(int csys, float w1, float w2) {
  // One weight decides per system: w1 for cylindrical, w2 for spherical. Where this holds, both
  // builders move the cut to 0.
  return (csys == ISO_CSYS_CYLINDRICAL && w1 != 0.0f) || (csys == ISO_CSYS_SPHERICAL && w2 != 0.0f);
}

// Matching settings do not prove that the part still holds FIELD_VAR, so a reuse asks for the
// values as well.
bool has_field_values(int slot) {
  int loc = -1;
  return var_on_part(part_at(slot), FIELD_VAR, &loc) != 0;
}

// Step 2 of both builders: the field on every listed part. The field variable the engine
// contours, or -2 when a field could not be built.
int prepare_fields(int count, const int* parts, int source, int variable, float w0, float w1, float w2, int csys,
                   const float* F, float v, int rebuild) {
  // An array, so that it compares with the stored weights in one call. The comparison is exact:
  // the slightest change of a weight rebuilds the field.
  const float w[3] = {w0, w1, w2};
  switch (source) {
    case ISO_SOURCE_SCALAR:
      // A scalar needs no computed field, since the engine contours the variable itself. Kind 0
      // makes isofile_stale judge its cells by time alone.
      for (int i = 0; i < count; ++i) {
        const int s = part_slot(parts[i]);
        if (in_settings(s)) part_settings.iso_field_kind[s] = 0;
      }
      return variable;
    case ISO_SOURCE_VECTOR:
      for (int i = 0; i < count; ++i) {
        const int s = part_slot(parts[i]);
        if (!in_settings(s)) continue;
        PartSettings& ps = part_settings;
        // Cleared before the reuse test, so that 1 afterwards means built in this call;
        // isofile_stale reads it that way.
        ps.iso_field_rebuilt[s] = 0;
        // Only what shapes the field is compared. Moving the iso value from 0.5 to 0.7 changes
        // none of it, so the values are kept and only the cut is repeated.
        const bool same = ps.iso_field_kind[s] == 1 && ps.iso_field_var[s] == variable &&
                          std::equal(w, w + 3, ps.iso_field_param[s]) && has_field_values(s);
        if (same && !rebuild) continue;
        if (build_scalar_10(s, 1, variable, rebuild, w0, w1, w2, csys, F, v) < 0) return -2;
        ps.iso_field_kind[s] = 1;
        ps.iso_field_var[s] = variable;
        std::copy(w, w + 3, ps.iso_field_param[s]);
        ps.iso_field_rebuilt[s] = 1;
      }
      return FIELD_VAR;
    case ISO_SOURCE_COORDS: {
      float params[9];
      frame_params(F, params);
      for (int i = 0; i < count; ++i) {
        const int s = part_slot(parts[i]);
        if (!in_settings(s)) continue;
        PartSettings& ps = part_settings;
        ps.iso_field_rebuilt[s] = 0;
        // Weights, frame entries and coordinate system identify the field. The angle-plane form is
        // never reused: its values depend on v, which is not among the recorded parameters.
        const bool same = ps.iso_field_kind[s] == 3 && std::equal(w, w + 3, ps.iso_field_param[s]) &&
                          std::equal(params, params + 9, ps.iso_field_tool_param[s]) &&
                          ps.iso_field_tool_type[s] == csys && !angle_plane(csys, w1, w2) && has_field_values(s);
        if (same && !rebuild) continue;
        if (build_scalar_10(s, 3, variable, rebuild, w0, w1, w2, csys, F, v) < 0) return -2;
        ps.iso_field_kind[s] = 3;
        ps.iso_field_var[s] = -1;
        std::copy(w, w + 3, ps.iso_field_param[s]);
        std::copy(params, params + 9, ps.iso_field_tool_param[s]);
        ps.iso_field_tool_type[s] = csys;
        ps.iso_field_rebuilt[s] = 1;
      }
      return FIELD_VAR;
    }
    default: return -1;
  }
}

// Step 1 of both builders: the fields of the listed parts from another time are
// forgotten, and the time they are for is kept; whether every field must be rebuilt
// whatever its time.
int field_rebuild_due(int variable, int count, const int* parts, float* t) {
  *t = get_tspan_cur_time(variable, 0);
  // Must run before fields_built_at stamps the new time, or no part would look outdated.
  // field_time is set here because the iso file checks during the cut compare against it.
  forget_fields_not_at(count, parts, *t);
  last_field_time = *t;
  field_time = *t;
  return force_field_rebuild ? 1 : 0;
}

}  // namespace

// Resets only the kind: -1 equals none of the kinds prepare_fields tests for, so the next reuse
// test fails and the field is built again. Values and parameters stay in place.
void forget_fields_not_at(int count, const int* parts, float t) {
  for (int i = 0; i < count; ++i) {
    const int s = part_slot(parts[i]);
    if (in_settings(s) && part_settings.iso_field_time[s] != t) part_settings.iso_field_kind[s] = -1;
  }
}

// Call it only after prepare_fields has succeeded; an earlier stamp would date parts whose field
// was never built.
void fields_built_at(int count, const int* parts, float t) {
  for (int i = 0; i < count; ++i) {
    const int s = part_slot(parts[i]);
    if (in_settings(s)) part_settings.iso_field_time[s] = t;
  }
}

// Zeroes the counts in the part and in its Origs entry alike and leaves the arrays alone. Does
// nothing when the number names no part yet, as on a first build.
void empty_part_counts(int number) {
  const int slot = part_slot(number);
  PART* p = part_at(slot);
  if (p == nullptr) return;
  p->nnode = 0;
  std::fill(std::begin(p->num_elems), std::end(p->num_elems), 0);
  if (ORIG* o = Origs[static_cast<size_t>(slot)].get()) {
    o->nnode = 0;
    std::fill(std::begin(o->num_elems), std::end(o->num_elems), 0);
  }
}

// Fills FIELD_VAR on one part. Mode 1 derives it from a vector variable: the length when all
// weights are 0, otherwise the weighted sum, so (3, 4, 0) gives 5 with no weights and 4 with
// weights (0, 1, 0). Otherwise it comes from the node coordinates in frame F. Returns -1 for a
// missing part, a variable that is no vector, or a failed allocation.
int build_scalar_10(int slot, int mode, int variable, int rebuild, float w0, float w1, float w2, int csys,
                    const float* F, float v) {
  PART* p = part_at(slot);
  if (p == nullptr) return -1;
  if (mode == 1) {
    // The slot's field kind is tested besides the cache, because forget_fields_not_at resets it
    // when the time changes but leaves this cache alone. Without that test the values of the old
    // time would serve.
    const VectorFieldCache& c = vector_cache;
    if (c.valid && c.slot == slot && c.number == p->gui_part_num && c.variable == variable && c.w[0] == w0 &&
        c.w[1] == w1 && c.w[2] == w2 && in_settings(slot) && part_settings.iso_field_kind[slot] == 1 && !rebuild)
      return 1;
  }
  // Coordinates exist at nodes, hence this default; a vector hands on its own location, so element
  // vectors give an element field.
  int loc = PER_NODE;
  const FVAR* vf = var_entry(variable);
  if (mode == 1) {
    if (vf == nullptr || vf->type != VECTOR) return -1;
    loc = static_cast<int>(vf->vref);
  }
  // The field variable is about to hold other values: nothing cut from its old ones may
  // serve again.
  iso_values_changed(slot, FIELD_VAR);
  // Dropped before the allocation, which can fail and would otherwise leave a cache entry for
  // values that are gone.
  if (vector_cache.slot == slot) vector_cache.valid = false;
  if (inpvar_alloc_field(slot, 0, SCALAR, loc, nullptr, 0) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating scalar field");
    return -1;
  }
  p = part_at(slot);
  PVAR& out = *p->va[static_cast<size_t>(FIELD_VAR)];
  const bool weighted = w0 != 0.0f || w1 != 0.0f || w2 != 0.0f;
  if (mode == 1) {
    const PVAR* in = p->va[static_cast<size_t>(variable)].get();
    auto scalar_of = [&](const VEC3& x) {
      if (!weighted) return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
      const float a = w0 * x[0], b = w1 * x[1], c = w2 * x[2];
      return a + b + c;
    };
    if (loc == PER_NODE && in != nullptr && in->rn && out.rn) {
      // Node values start at index 1, so 8 nodes need 9 entries and the loop runs 1 .. 8. The
      // minimum keeps it inside the shorter of the two lists.
      const size_t n = std::min({static_cast<size_t>(p->nnode) + 1, in->rn->vec.size(), out.rn->sca.size()});
      for (size_t k = 1; k < n; ++k) out.rn->sca[k] = scalar_of(in->rn->vec[k]);
    } else if (loc == PER_ELEM && in != nullptr && in->re && out.re) {
      for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
        const auto& src = in->re->type[static_cast<size_t>(t)].vec;
        auto& dst = out.re->type[static_cast<size_t>(t)].sca;
        // Element rows count from 0, unlike nodes, and only rows present in both tables are
        // filled.
        const int rows = std::min(src.rows, dst.rows);
        for (int e = 0; e < rows; ++e) dst[e][0] = scalar_of(src[e][0]);
      }
    }
    out.flags &= ~PVAR_AVERAGED;
    vector_cache = {true, slot, p->gui_part_num, variable, {w0, w1, w2}};
    return 1;
  }
  // Coordinates in the frame, as a distance, a weighted position, or the distance from the
  // plane through the axis at angle v.
  if (!out.rn || !p->coords) return 1;
  // v comes in degrees, while the angles it is subtracted from below go into std::sin as radians.
  const float vr = static_cast<float>(deg_to_rad(v));
  const size_t n = std::min(static_cast<size_t>(p->nnode) + 1, out.rn->sca.size());
  const auto& xyz = *p->coords;
  for (size_t k = 1; k < n; ++k) {
    // The fourth component 1 marks a point, so that the frame's translation takes part in the
    // transform.
    float q[4] = {xyz[0][k], xyz[1][k], xyz[2][k], 1.0f};
    transform_point(q, F);
    // Without weights the field is the distance from the frame's origin, whatever csys says.
    if (!weighted) {
      out.rn->sca[k] = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
      continue;
    }
    float c[3] = {q[0], q[1], q[2]};
    float t[3];
    if (csys == ISO_CSYS_CYLINDRICAL) {
      float rtz[3];
      cart_to_cyl(q, rtz);
      // r sin(theta - v) is the signed distance from the plane through the axis at angle v: r 2,
      // theta 90 and v 30 degrees give 2 sin 60 = 1.73. It is 0 on the plane, which is where the
      // builders cut. The other components are zeroed, so w0 and w2 have no effect here.
      if (w1 != 0.0f) c[0] = 0.0f, c[1] = rtz[0] * std::sin(rtz[1] - vr), c[2] = 0.0f;
      else c[0] = rtz[0], c[1] = rtz[1], c[2] = rtz[2];
      for (int a = 0; a < 3; ++a) t[a] = (a == 0 ? w0 : a == 1 ? w1 : w2) * c[a];
      // On the axis the angle has no meaning, but the axis lies in the plane, so the value is 0.
      if (rtz[0] == 0.0f && w1 != 0.0f) t[1] = 0.0f;
    } else if (csys == ISO_CSYS_SPHERICAL) {
      float rpt[3];
      cart_to_sph(q, rpt);
      // r sin(rpt[1]) is the distance from the axis, so this is again the signed distance from the
      // plane at angle v. In the other form the third component is 0, and the second is in degrees
      // to match iso values given in degrees.
      if (w2 != 0.0f) c[0] = 0.0f, c[1] = 0.0f, c[2] = rpt[0] * std::sin(rpt[1]) * std::sin(rpt[2] - vr);
      else c[0] = rpt[0], c[1] = static_cast<float>(rad_to_deg(rpt[1])), c[2] = 0.0f;
      for (int a = 0; a < 3; ++a) t[a] = (a == 0 ? w0 : a == 1 ? w1 : w2) * c[a];
      if (rpt[0] == 0.0f) {
        if (w2 != 0.0f) t[2] = 0.0f;
        else if (w1 != 0.0f) t[1] = v;
      }
      if (rpt[1] == 0.0f && w2 != 0.0f) t[2] = 0.0f;
    } else {
      for (int a = 0; a < 3; ++a) t[a] = (a == 0 ? w0 : a == 1 ? w1 : w2) * c[a];
    }
    out.rn->sca[k] = t[0] + t[1] + t[2];
  }
  return 1;
}

// The time is settled first, then the fields, and only then is the part emptied and cut, so a
// failed field leaves an existing part's contents alone. With no parents nothing is cut and an
// existing part is only labelled.
int build_iso_surf_part(int realtime, int count, const int* parts, int number, int source, int variable, float w0,
                        float w1, float w2, float v, int csys, const float* F) {
  float t = 0.0f;
  const int rebuild = field_rebuild_due(variable, count, parts, &t);
  Array1<float> values;
  if (D1CALLOC(values, static_cast<size_t>(std::max(count, 1)), "value_list") < 0) return -1;
  std::fill(values.begin(), values.end(), v);
  const int field = prepare_fields(count, parts, source, variable, w0, w1, w2, csys, F, v, rebuild);
  if (field == -2) return -1;
  fields_built_at(count, parts, t);
  // The angle is already inside the field, so the plane at 30 degrees is cut at 0, not at 30.
  if (source == ISO_SOURCE_COORDS && angle_plane(csys, w1, w2)) std::fill(values.begin(), values.end(), 0.0f);
  const int source_var = source == ISO_SOURCE_COORDS ? -1 : variable;
  int result = 1;
  if (count > 0) {
    if (vars_cinch_into_lists(0) < 0) return -1;
    // iso_generate appends, so without this a rebuild would add its surface to the one already
    // there.
    empty_part_counts(number);
    const float zero[3][3] = {};
    result = iso_generate(realtime, 0, zero, count, parts, number, field, source_var, values.data());
  }
  // Looked up only now, because for a new number it is iso_generate that makes the part.
  if (PART* p = part_at(part_slot(number))) {
    p->gui_part_num = number;
    p->part_type = part_type_code::ISOSURFACE;
    std::memset(p->description, 0, sizeof p->description);
    std::strcpy(p->description, "iso-surface");
  }
  return result;
}

// Works like build_iso_surf_part with two values and iso_solid_cutter, whose 0 for success becomes
// 1 here. The caller's values stay unchanged, as a local copy takes the angle-plane shift. An
// empty parent list returns 1 without touching the part.
int build_iso_volume_part(int count, const int* parts, int number, int source, int variable, float w0, float w1,
                          float w2, const float values_in[2], int csys, const float* F, int cut_option, int kind) {
  float t = 0.0f;
  const int rebuild = field_rebuild_due(variable, count, parts, &t);
  float values[2] = {values_in[0], values_in[1]};
  const int field = prepare_fields(count, parts, source, variable, w0, w1, w2, csys, F, values[0], rebuild);
  if (field == -2) return -1;
  fields_built_at(count, parts, t);
  if (source == ISO_SOURCE_COORDS && angle_plane(csys, w1, w2)) {
    // The second value must be computed first, while values[0] still holds its input: 30 and 75
    // become 0 and 45. prepare_fields has to run before this, since it needs the unshifted first
    // value.
    values[1] = values[1] - values[0];
    values[0] = 0.0f;
  }
  if (count == 0) return 1;
  if (vars_cinch_into_lists(0) < 0) return -1;
  bool had_border = false, had_features = false;
  int feature_params[3] = {0, 0, 0};
  // Borders and features describe the old geometry. Their presence and parameters are noted and
  // their counts zeroed before the cut, so that they can be built again from the new cells at the
  // end.
  if (PART* p = part_at(part_slot(number))) {
    had_border = p->num_border_nodes > 0;
    for (int t = 0; t < NUM_FEATURE_TYPES; ++t) had_features |= p->num_feature_elems[t] > 0;
    std::copy(std::begin(p->feature_params), std::end(p->feature_params), feature_params);
    p->num_border_nodes = 0;
    p->num_feature_nodes = 0;
    std::fill(std::begin(p->num_border_elems), std::end(p->num_border_elems), 0);
    std::fill(std::begin(p->num_feature_elems), std::end(p->num_feature_elems), 0);
    empty_part_counts(number);
  }
  const int r = iso_solid_cutter(cut_option, kind, count, parts, number, field, values);
  const int slot = part_slot(number);
  if (PART* p = part_at(slot)) {
    p->gui_part_num = number;
    p->part_type = part_type_code::ISO_VOLUME;
    std::memset(p->description, 0, sizeof p->description);
    std::strcpy(p->description, "iso_volume");
    // The cut replaced nodes and elements, so where each active variable is defined has to be
    // found again; constants are skipped.
    for (int v = 1; v <= Vsum.numvars; ++v) {
      const FVAR* f = var_entry(v);
      if (f != nullptr && f->active && f->type != CONSTANT) scan_part_var_defined(slot, v);
    }
    if (had_border) build_border_hash(slot);
    // The parameters are kept as int words, the first and third holding float bits. bit_cast reads
    // those bits unchanged, where a conversion would turn them into a different number.
    if (had_features)
      build_part_features(slot, std::bit_cast<float>(feature_params[0]), feature_params[1],
                          std::bit_cast<float>(feature_params[2]));
  }
  return r == 0 ? 1 : -1;
}

static_assert(ISO_FRAME_FLOATS == std::tuple_size_v<decltype(created_part_recipe::matrix)>);

// The word positions are a contract with unpack_iso_surface, so change both together. Words not
// named here keep their content.
void pack_iso_surface(const IsoRecipe& s, created_part_recipe* r) {
  r->iparam[0] = s.source;
  r->iparam[1] = s.variable;
  r->iparam[2] = s.csys;
  std::copy(s.w.begin(), s.w.end(), r->fparam.begin());
  r->fparam[3] = s.values[0];
  r->matrix = s.frame;
}

IsoRecipe unpack_iso_surface(const created_part_recipe& r) {
  IsoRecipe s;
  s.source = r.iparam[0];
  s.variable = r.iparam[1];
  s.csys = r.iparam[2];
  std::copy(r.fparam.begin(), r.fparam.begin() + 3, s.w.begin());
  s.values[0] = r.fparam[3];
  s.frame = r.matrix;
  return s;
}

// Extends the surface layout, so iparam 3 and 4 and fparam 4 must stay unused by pack_iso_surface.
void pack_iso_volume(const IsoRecipe& s, created_part_recipe* r) {
  pack_iso_surface(s, r);
  r->iparam[3] = s.cut_option;
  r->iparam[4] = s.volume_kind;
  r->fparam[4] = s.values[1];
}

IsoRecipe unpack_iso_volume(const created_part_recipe& r) {
  IsoRecipe s = unpack_iso_surface(r);
  s.cut_option = r.iparam[3];
  s.volume_kind = r.iparam[4];
  s.values[1] = r.fparam[4];
  return s;
}

// Cuts at the v passed in and leaves the value stored in the recipe as it is;
// change_iso_value_comm stores the new one before calling. -1 when the number has no isosurface
// recipe.
int build_iso_surf_from_recipe(int realtime, int number, float v) {
  const created_part_recipe* r = created_part_recipe_of(number);
  if (r == nullptr || r->kind != part_type_code::ISOSURFACE) return -1;
  // The words are copied: a rebuild may not keep the recipe's own list in place.
  const std::vector<int> parents = r->parents;
  const IsoRecipe s = unpack_iso_surface(*r);
  return build_iso_surf_part(realtime, static_cast<int>(parents.size()), parents.data(), number, s.source, s.variable,
                             s.w[0], s.w[1], s.w[2], v, s.csys, s.frame.data());
}

// ---- the commands ----------------------------------------------------------------------

namespace {

// One "isosurf" or "isosolid" exchange, read whole whatever it holds.
struct IsoRequest {
  int source = 0, variable = 0, csys = 0, volume_kind = 0, number = 0;
  float w[3] = {0, 0, 0};
  float values[2] = {0, 0};
  float frame[ISO_FRAME_FLOATS] = {};
  Array1<int> parts;
  int part_count = 0;
  // Cleared by a failed receive. Reading still goes on to the last word, so that the next command
  // starts at its own first word, and make_iso_part then does nothing.
  bool ok = true;
};

// The frame: up to 16 floats; more is read past and refused.
void receive_frame(int link, IsoRequest* q) {
  int got = 0;
  if (ccrfar(link, 1, q->frame, ISO_FRAME_FLOATS, &got) < 0) q->ok = false;
}

// n, then the list of n part numbers into a list of its room ("to_be_clipped").
void receive_parts(int link, const char* fn, IsoRequest* q) {
  int n = 0;
  ccrint(link, 1, &n);
  // Room for at least one entry, even for n 0 or below, and for ISO_PART_LIST_MAX at most. The
  // count kept is what arrived, not n.
  const size_t room = static_cast<size_t>(std::clamp(n, 1, ISO_PART_LIST_MAX));
  int got = 0;
  if (D1CALLOC(q->parts, room, fn) < 0) {
    VARNIX_ERROR_NAMED(fn, ERR_MEMORY, "Allocating (int*) to_be_clipped");
    // The list is read even without room for it, or its words would be taken for the part number
    // that follows.
    int none = 0;
    ccriar(link, 1, &none, 0, &got);
    q->ok = false;
    return;
  }
  if (ccriar(link, 1, q->parts.data(), static_cast<int>(room), &got) < 0 || got < 0) {
    q->ok = false;
    return;
  }
  q->part_count = got;
}

// Source 0 contours a scalar variable, source 1 a vector's derived scalar.
bool variable_fits(int source, int v) {
  if (source != ISO_SOURCE_SCALAR && source != ISO_SOURCE_VECTOR) return true;
  const FVAR* f = var_entry(v);
  return f != nullptr && f->defined && f->type == (source == ISO_SOURCE_SCALAR ? SCALAR : VECTOR);
}

// The listed parts that exist and (unless the field is the coordinates) hold the variable,
// in a list of its own ("filter_list" or "list_of_parents"); false when it cannot be had.
bool keep_parents(const IsoRequest& q, const char* fn, const char* list_name, std::vector<int>* kept) {
  Array1<int> list;
  if (D1CALLOC(list, static_cast<size_t>(std::max(q.part_count, 1)), fn) < 0) {
    VARNIX_ERROR_NAMED(fn, ERR_MEMORY, list_name);
    return false;
  }
  // Keeps the request's order and any repeated numbers. An empty result still returns true;
  // make_iso_part then skips the build.
  int n = 0;
  for (int i = 0; i < q.part_count; ++i) {
    const PART* p = part_at(part_slot(q.parts[static_cast<size_t>(i)]));
    int loc = -1;
    if (p == nullptr) continue;
    if (q.source != ISO_SOURCE_COORDS && !var_on_part(p, q.variable, &loc)) continue;
    list[static_cast<size_t>(n++)] = q.parts[static_cast<size_t>(i)];
  }
  kept->assign(list.begin(), list.begin() + n);
  return true;
}

// Steps 3 to 5 of both commands once the exchange is read: the number checked, an old
// derived part of another kind emptied, a new part built, the recipe registered. A failed
// build of a new part leaves nothing behind.
// The recipe words of a request.
IsoRecipe recipe_words(const IsoRequest& q, int cut_option) {
  IsoRecipe s;
  s.source = q.source;
  s.variable = q.variable;
  s.csys = q.csys;
  s.cut_option = cut_option;
  s.volume_kind = q.volume_kind;
  std::copy(q.w, q.w + 3, s.w.begin());
  std::copy(q.values, q.values + 2, s.values.begin());
  std::copy(q.frame, q.frame + ISO_FRAME_FLOATS, s.frame.begin());
  return s;
}

// `build` receives the kept parents and runs only when the number named no part before; `words`
// fills the recipe at the end. An existing part is not cut here, only reset if it is of another
// kind and then registered. A refused request returns silently.
template <class Build, class Words>
void make_iso_part(const IsoRequest& q, int kind, const char* fn, const char* list_name, Build build, Words words) {
  if (!q.ok || !variable_fits(q.source, q.variable) || q.number < 1 || q.number > MAX_PART_NUMBER) return;
  std::vector<int> kept;
  if (!keep_parents(q, fn, list_name, &kept)) return;
  const PART* existing = part_at(part_slot(q.number));
  // Taken before the reset, so a part emptied below still counts as existing.
  const bool was_new = existing == nullptr;
  if (existing != nullptr && existing->part_type != kind) {
    // A part read from the data set is never emptied for a derived one.
    if (is_model_part_type(existing->part_type)) return;
    int slot = -1;
    reset_part(q.number, &slot);
  }
  if (!kept.empty() && was_new && build(kept) < 0) {
    // A failed build may or may not have made the part already, so the number is looked up before
    // deleting.
    if (part_slot(q.number) >= 0) {
      int slot = -1;
      delete_part(q.number, &slot);
    }
    return;
  }
  // Registered only when the number now names a part.
  if (part_slot(q.number) < 0 || store_hooks.record_created_part == nullptr ||
      store_hooks.record_created_part(q.number, was_new ? 1 : 0, kind, kept.data(), static_cast<int>(kept.size()),
                                      nullptr, 0) < 0)
    return;
  // Looked up after the registration above, so the words go into the recipe just recorded.
  if (created_part_recipe* r = created_part_recipe_of(q.number)) words(r);
}

}  // namespace

// The reads follow the order of the exchange and cannot be moved or skipped; the request is judged
// only after the last one.
void iso_surf_comm() {
  const int link = client_connection;
  IsoRequest q;
  ccrint(link, 1, &q.source);
  ccrint(link, 1, &q.variable);
  for (float& w : q.w) ccrflt(link, 1, &w);
  ccrflt(link, 1, &q.values[0]);
  ccrint(link, 1, &q.csys);
  receive_frame(link, &q);
  receive_parts(link, "iso_surf_comm", &q);
  ccrint(link, 1, &q.number);
  make_iso_part(
      q, part_type_code::ISOSURFACE, "iso_surf_comm", "Allocating (int*) filter_list",
      [&](const std::vector<int>& kept) {
        return build_iso_surf_part(0, static_cast<int>(kept.size()), kept.data(), q.number, q.source, q.variable,
                                   q.w[0], q.w[1], q.w[2], q.values[0], q.csys, q.frame);
      },
      [&](created_part_recipe* r) { pack_iso_surface(recipe_words(q, 0), r); });
}

// The exchange differs from iso_surf_comm's in having the volume kind and a pair of values where
// the single value stood. The values are put in order before the build and the packing, so the
// recipe holds them as they were cut.
void iso_solid_comm() {
  const int link = client_connection;
  IsoRequest q;
  ccrint(link, 1, &q.source);
  ccrint(link, 1, &q.variable);
  for (float& w : q.w) ccrflt(link, 1, &w);
  ccrint(link, 1, &q.volume_kind);
  int got = 0;
  if (ccrfar(link, 1, q.values, 2, &got) < 0) q.ok = false;
  ccrint(link, 1, &q.csys);
  receive_frame(link, &q);
  receive_parts(link, "iso_solid_comm", &q);
  ccrint(link, 1, &q.number);
  // Kind 14 keeps the values ascending, kind 12 always swaps them.
  if ((q.volume_kind == 14 && q.values[0] >= q.values[1]) || q.volume_kind == 12) std::swap(q.values[0], q.values[1]);
  // One constant for the build and the recipe, so that both name the same cut.
  constexpr int cut_option = 5;
  make_iso_part(
      q, part_type_code::ISO_VOLUME, "iso_solid_comm", "Allocating (int*) list_of_parents",
      [&](const std::vector<int>& kept) {
        return build_iso_volume_part(static_cast<int>(kept.size()), kept.data(), q.number, q.source, q.variable, q.w[0],
                                     q.w[1], q.w[2], q.values, q.csys, q.frame, cut_option, q.volume_kind);
      },
      [&](created_part_recipe* r) { pack_iso_volume(recipe_words(q, cut_option), r); });
}

// All three words are read before the recipe is checked, which keeps the link in step when the
// number is refused. With rebuild 0 the value is only stored.
void change_iso_value_comm() {
  const int link = client_connection;
  float v = 0.0f;
  int number = 0, rebuild = 0;
  ccrflt(link, 1, &v);
  ccrint(link, 1, &number);
  ccrint(link, 1, &rebuild);
  // Only an isosurface recipe has an iso value to change.
  created_part_recipe* r = created_part_recipe_of(number);
  if (r == nullptr || r->kind != part_type_code::ISOSURFACE) return;
  IsoRecipe s = unpack_iso_surface(*r);
  s.values[0] = v;
  pack_iso_surface(s, r);
  if (rebuild != 0) build_iso_surf_from_recipe(0, number, v);
}

// Also resets field_time, which the iso file code shares; the per-slot part_settings are not
// touched.
void iso_parts_reset() {
  last_field_time = -99.0f;
  force_field_rebuild = 0;
  field_time = 0.0f;
  vector_cache = {};
}

}  // namespace varnix
