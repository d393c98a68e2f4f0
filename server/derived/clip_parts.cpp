/*
 * Reads a "clip" exchange, cuts the chosen parts with its tool and stores the tool's words in the
 * recipe of each resulting part. The handler reads the whole request first, drops parents that do
 * not exist, then hands it on either to build one surface from all parents or to sever them one by
 * one. A field tool first writes its field into the parents, and the isosurface engine then
 * extracts the surface from it; grid, line and box go to builders of their own. Field times, iso
 * values and recipes tie these steps together, so a field must be built before the extraction, and
 * a part must exist before its recipe is filled.
 */
#include "server/derived/clip_parts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/derived/box_clip.h"
#include "server/derived/clip_fields.h"
#include "server/derived/created_parts.h"
#include "server/derived/iso_engine.h"
#include "server/derived/iso_files.h"
#include "server/derived/iso_parts.h"
#include "server/derived/revolution_field.h"
#include "server/derived/sampled_clips.h"
#include "server/derived/sever.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/store_hooks.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

namespace tk = clip_tool_kind;
namespace pt = part_type_code;

// Grid, line and box are absent here because they have no node field. clip_part sends them to
// their own builders before it asks this, and sever_clip refuses whatever fails this test.
bool field_tool(int tool) {
  return tool == tk::PLANE || tool == tk::CYLINDER || tool == tk::CONE || tool == tk::SPHERE ||
         tool == tk::REVOLUTION || tool == tk::REVOLUTION_LINE || tool == tk::GENERAL;
}

// The part type (and recipe kind) "clip" gives a surface of each tool.
int clip_kind(int tool) {
  switch (tool) {
    case tk::PLANE: return pt::CLIP_PLANE;
    case tk::GRID: return pt::CLIP_GRID;
    case tk::LINE: return pt::CLIP_LINE;
    case tk::CYLINDER: return pt::CLIP_CYLINDER;
    case tk::CONE: return pt::CLIP_CONE;
    case tk::SPHERE: return pt::CLIP_SPHERE;
    case tk::REVOLUTION: return pt::CLIP_REVOLUTION;
    case tk::REVOLUTION_LINE: return pt::CLIP_REVOLUTION_LINE;
    case tk::GENERAL: return pt::CLIP_GENERAL;
    case tk::BOX: return pt::CLIP_BOX;
    default: return -1;
  }
}

// A tool whose frame would divide by zero is refused: three collinear plane points, a
// cylinder or cone axis of length 0.
bool tool_geometry_usable(int tool, const float p1[3], const float p2[3], const float p3[3]) {
  // The normal's length is compared with the product of the two edge lengths from P1, so the limit
  // grows with the size of the triangle. For P1 (0,0,0), P2 (1,0,0) and P3 (2,0,0) the product is
  // 1 * 2 = 2, but the points are collinear and the plane is refused. Writing the test as !(len >
  // limit) also refuses a NaN length, which a plain len <= limit would let through.
  if (tool == tk::PLANE) {
    double n[3];
    const double len = plane_tool_normal(p1, p2, p3, n);
    auto length = [&](const float* a) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += (static_cast<double>(a[k]) - p1[k]) * (static_cast<double>(a[k]) - p1[k]);
      return std::sqrt(s);
    };
    const double scale = length(p2) * length(p3);
    if (!(len > static_cast<double>(machine_epsilon) * scale) || scale == 0.0) {
      VARNIX_ERROR_NAMED("clip_part", ERR_INVALID_TYPE, "Undefined plane tool normal, <0,0,0>");
      return false;
    }
  }
  if (tool == tk::CYLINDER || tool == tk::CONE) {
    // The comparison is exact: an axis with one tiny but nonzero component passes this check.
    if (p2[0] == 0.0f && p2[1] == 0.0f && p2[2] == 0.0f) {
      VARNIX_ERROR_NAMED(
          "clip_part", ERR_INVALID_TYPE,
          tool == tk::CYLINDER ? "Undefined cylinder tool axis, <0,0,0>" : "Undefined cone tool axis, <0,0,0>");
      return false;
    }
  }
  return true;
}

// The tool field on every parent. 1, or -1.
int tool_field(int count, const int* parents, int tool, const float* p1, const float* p2, const float* p3, float radius,
               int profile_count, const float* pr, const float* pz, float half_angle, const float* coefs, int line_part,
               float* values, int rebuild) {
  // The points change meaning with the tool: a cylinder or cone has its axis in P2 and its axis
  // point or apex in P1, while a sphere has its centre in P1. Quadric and revolution are not given
  // `values`, so their iso values stay at the zero they were allocated with and the surface is the
  // zero level itself.
  switch (tool) {
    case tk::PLANE: return planar_clip_field(count, parents, p1, p2, p3, values, FIELD_KIND_PLANE, rebuild);
    case tk::CYLINDER: return cyl_clip_field(count, parents, radius, p2, p1, values, FIELD_KIND_CYLINDER, rebuild);
    case tk::SPHERE: return sphere_clip_field(count, parents, radius, p1, values, FIELD_KIND_SPHERE, rebuild);
    case tk::CONE: return cone_clip_field(count, parents, half_angle, p2, p1, values, FIELD_KIND_CONE, rebuild);
    case tk::GENERAL: return general_clip_field(count, parents, coefs, rebuild);
    case tk::REVOLUTION:
    case tk::REVOLUTION_LINE:
      return revolution_clip_field(count, parents, p2, p1, profile_count, pr, pz, line_part,
                                   tool == tk::REVOLUTION_LINE ? 1 : 0, 0);
    default: return -1;
  }
}

}  // namespace

int clip_part(int count, const int* parents, int number, int tool, int tool_flag, int count_a, int count_b,
              const float p1[3], const float p2[3], const float p3[3], float radius, int profile_count,
              const float* profile_r, const float* profile_z, float half_angle, const float* coefs, int line_part,
              int realtime, int variable) {
  // These three tools leave before any field work, so the field caches and field times below stay
  // untouched for them. The counts also change meaning: the grid uses both, the line just the
  // first, and the box reads count_a as a flag where 1 is on and anything else is off.
  if (tool == tk::GRID)
    return build_plane_part(count, parents, number, count_a, count_b, p1, p2, p3, realtime, variable);
  if (tool == tk::LINE) return build_line_clip_part(count, parents, number, count_a, p1, p2, realtime, variable);
  if (tool == tk::BOX)
    return build_box_clip_part(count, parents, number, p1, p2, count_a == 1 ? 1 : 0, realtime, variable);
  if (!field_tool(tool)) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Undefined clip tool %d", tool);
    return -1;
  }
  if (!tool_geometry_usable(tool, p1, p2, p3)) return -1;
  Array1<float> values;
  // One iso value per parent, zeroed. At least one element is asked for, so an empty parent list
  // does not turn into an allocation of size 0.
  if (D1CALLOC(values, static_cast<size_t>(std::max(count, 1)), "value_list:clip_part") < 0) return -1;
  // A time step of changing geometry rebuilds each parent's field once; later clips of
  // the same step reuse it. Whether a field is from this step's coordinates is the
  // field's own time: another builder (an isosurface of another part) may have run first.
  const float t = get_tspan_cur_time(variable, 0);
  // This has to come before tool_field: a cached field that belongs to another time must be
  // dropped first, or the tool could match its cached settings and keep values computed from old
  // coordinates.
  if (Geom_change != NO_CHANGE) forget_fields_not_at(count, parents, t);
  last_field_time = t;
  field_time = t;
  if (tool_field(count, parents, tool, p1, p2, p3, radius, profile_count, profile_r, profile_z, half_angle, coefs,
                 line_part, values.data(), 0) < 0)
    return -1;
  // The stamp follows a successful build. A failed one has returned above, so its parents are not
  // marked as holding fields of time t.
  fields_built_at(count, parents, t);
  if (count <= 0) return 0;
  if (vars_cinch_into_lists(0) < 0) return -1;
  // The number may belong to a surface that is being rebuilt in place, so its old counts are
  // emptied before the engine fills it again.
  empty_part_counts(number);
  const float plane[3][3] = {{p1[0], p1[1], p1[2]}, {p2[0], p2[1], p2[2]}, {p3[0], p3[1], p3[2]}};
  const int finite = tool == tk::PLANE && tool_flag != 0;
  // The engine's mode is derived from the tool code. The name table below puts the cylinder at
  // index 3, so its mode is 2 * 3 + 2 = 8, with ISO_TOOL_FINITE added when tool_flag is set.
  const int mode = 2 * tool + 2 + (tool_flag != 0 ? ISO_TOOL_FINITE : 0);
  if (iso_generate(realtime, mode, plane, count, parents, number, FIELD_VAR, -1, values.data()) < 0) return -1;
  PART* p = part_at(part_slot(number));
  if (p == nullptr) return -1;
  p->gui_part_num = number;
  // A revolution by a line part is given the type of one by points here. surface_clip later
  // replaces it with the type from clip_kind, so the two assignments differ for that tool.
  p->part_type = tool == tk::REVOLUTION_LINE ? pt::CLIP_REVOLUTION : clip_kind(tool);
  // Indexed by tool code, so a new field tool needs its entry at exactly that position. The blanks
  // at 1 and 2 keep the later names aligned, and box never gets this far.
  static const char* const names[] = {
      "Clip_plane",  "", "", "Clip_cylinder", "Clip_cone", "Clip_sphere", "Clip_revolution", "Clip_revolution",
      "Clip_general"};
  std::memset(p->description, 0, sizeof p->description);
  std::strcpy(p->description, names[tool]);
  // Trimming works on the finished surface, so it follows iso_generate. A realtime build skips it
  // because the engine was already told to trim through the finite bit in `mode`.
  if (finite && !realtime && quad_cookie_cutter(number, p1, p2, p3) != 0) {
    VARNIX_ERROR(error_state, "Problem cutting the finite plane");
    // An untrimmed plane is no finite plane: the part keeps nothing.
    empty_part_counts(number);
    return -1;
  }
  return 0;
}

// ---- the command -----------------------------------------------------------------------

namespace {

// One "clip" exchange as read, whatever it held.
struct ClipRequest {
  // `mode` is 1 for a surface clip; 3 and 4 are the cut options sever_clip accepts.
  int tool = 0, flag = 0, count_a = 0, count_b = 0, mode = 1, box_flag = 0, line_part = 0;
  // P1, P2 and P3 in the order sent. For a box, the first two are the limits whose open sides
  // receive_clip replaces with undef_value.
  float p[3][CLIP_POINT_FLOATS] = {};
  float radius = 0, half_angle = 0;
  float coefs[CLIP_QUADRIC_COEFS] = {};
  float profile_r[CLIP_PROFILE_FLOATS] = {}, profile_z[CLIP_PROFILE_FLOATS] = {};
  Array1<int> parts, numbers;
  int part_count = 0, number_count = 0;
  // Failed array reads and rejected counts clear this, and nothing sets it again. Reading goes on
  // regardless, and clip_part_comm then drops the request before any part is touched.
  bool ok = true;
};

void receive_floats(int link, float* into, int room, ClipRequest* q) {
  int got = 0;
  if (ccrfar(link, 1, into, room, &got) < 0) q->ok = false;
}

// A count, then an array of that many part numbers into a list of that room (at most
// 5000); the array is read through even when it cannot be kept.
void receive_numbers(int link, const char* fn, const char* what, Array1<int>* list, int* count, ClipRequest* q) {
  int n = 0, got = 0;
  ccrint(link, 1, &n);
  bool fits = n >= 0 && n <= CLIP_PART_LIST_MAX;
  if (fits && D1CALLOC(*list, static_cast<size_t>(std::max(n, 1)), fn) < 0) {
    VARNIX_ERROR_NAMED(fn, ERR_MEMORY, what);
    fits = false;
  }
  // The array still follows on the link, so it is read with a room of 0. Returning without that
  // read would leave its bytes to be taken for the next item of the exchange.
  if (!fits) {
    int none = 0;
    ccriar(link, 1, &none, 0, &got);
    q->ok = false;
    return;
  }
  if (ccriar(link, 1, list->data(), n, &got) < 0 || got < 0) {
    q->ok = false;
    return;
  }
  *count = got;
}

// The order and the conditions of these reads are the wire format: which items follow the points
// depends on the tool just read. A bad value therefore sets q->ok instead of returning early,
// since stopping part way would leave the rest of the request on the link.
void receive_clip(int link, ClipRequest* q) {
  ccrint(link, 1, &q->tool);
  ccrint(link, 1, &q->flag);
  ccrint(link, 1, &q->count_a);
  ccrint(link, 1, &q->count_b);
  for (auto& pt : q->p) receive_floats(link, pt, CLIP_POINT_FLOATS, q);
  if (q->tool == tk::CYLINDER || q->tool == tk::SPHERE) ccrflt(link, 1, &q->radius);
  if (q->tool == tk::CONE) ccrflt(link, 1, &q->half_angle);
  if (q->tool == tk::GENERAL) receive_floats(link, q->coefs, CLIP_QUADRIC_COEFS, q);
  if (q->tool == tk::REVOLUTION || q->tool == tk::REVOLUTION_LINE) {
    receive_floats(link, q->profile_r, CLIP_PROFILE_FLOATS, q);
    receive_floats(link, q->profile_z, CLIP_PROFILE_FLOATS, q);
    ccrint(link, 1, &q->line_part);
    // A profile by points holds 2 to 10 of them.
    if (q->tool == tk::REVOLUTION && (q->count_a < 2 || q->count_a > REVOLUTION_PROFILE_MAX)) q->ok = false;
  }
  if (q->tool == tk::BOX) {
    // The six flags mark open sides, the first three for P1 and the last three for P2. If open[4]
    // is nonzero, the y of P2 becomes undef_value. The points must already have been read, or this
    // would be overwritten.
    ccrint(link, 1, &q->box_flag);
    float open[CLIP_BOX_FLAGS] = {};
    receive_floats(link, open, CLIP_BOX_FLAGS, q);
    for (int i = 0; i < 3; ++i) {
      if (open[i] != 0.0f) q->p[0][i] = undef_value;
      if (open[3 + i] != 0.0f) q->p[1][i] = undef_value;
    }
    // The box flag travels in count_a from here on, reduced to 0 or 1 because clip_part tests for
    // exactly 1. Whatever count the client sent there is replaced.
    q->count_a = q->box_flag != 0 ? 1 : 0;
  }
  ccrint(link, 1, &q->mode);
  // The box cuts nothing: it is always a surface clip.
  if (q->tool == tk::BOX) q->mode = 1;
  receive_numbers(link, "clip_part_comm", "Allocating (int*) to_be_clipped[]", &q->parts, &q->part_count, q);
  receive_numbers(link, q->mode == 1 ? "clip_part_comm" : "avail_new_parts", "Allocating (int*) new part numbers",
                  &q->numbers, &q->number_count, q);
}

// The words both modes keep of the tool; the words a tool does not use keep what they had.
void tool_words(const ClipRequest& q, ClipTool* t) {
  // The profile count and the line part are written for every tool and become 0 where they do not
  // apply, so a part that changes tool does not keep them. The points are stored flat: P2's y is
  // at 3 * 1 + 1 = 4.
  t->tool = q.tool;
  t->profile_count = q.tool == tk::REVOLUTION ? q.count_a : 0;
  t->line_part = q.tool == tk::REVOLUTION_LINE ? q.line_part : 0;
  for (int i = 0; i < 3; ++i)
    for (int a = 0; a < 3; ++a) t->points[static_cast<size_t>(3 * i + a)] = q.p[i][a];
  if (q.tool == tk::GENERAL) std::copy(q.coefs, q.coefs + CLIP_QUADRIC_COEFS, t->coefs.begin());
  if (q.tool == tk::REVOLUTION || q.tool == tk::REVOLUTION_LINE) {
    std::copy(q.profile_r, q.profile_r + CLIP_PROFILE_FLOATS, t->profile_r.begin());
    std::copy(q.profile_z, q.profile_z + CLIP_PROFILE_FLOATS, t->profile_z.begin());
  }
  if (q.tool == tk::CYLINDER || q.tool == tk::SPHERE) t->radius = q.radius;
  if (q.tool == tk::CONE) t->half_angle = q.half_angle;
}

// The recipe of the part of that number, made or renewed; nullptr when it cannot be had.
created_part_recipe* register_clip(int number, bool was_new, int kind, const int* parents, int n) {
  // The hook makes or renews the record, and the lookup after it returns the one to fill. Callers
  // must pass `was_new` as it was before the part was built.
  if (store_hooks.record_created_part == nullptr ||
      store_hooks.record_created_part(number, was_new ? 1 : 0, kind, parents, n, nullptr, 0) < 0)
    return nullptr;
  return created_part_recipe_of(number);
}

// A part number a clip may fill: in range, and not a part of the data set.
bool clip_number_usable(int number) {
  if (number < 1 || number > MAX_PART_NUMBER) {
    ::varnix::report_errorf("clip_part_comm", __FILE__, __LINE__, ERR_BAD_PART, "Invalid clip part number %d", number);
    return false;
  }
  // A number without a part gives nullptr and is accepted, since the clip will create it. An
  // existing clip or other created part is accepted too and gets a renewed recipe.
  const PART* p = part_at(part_slot(number));
  if (p != nullptr && is_model_part_type(p->part_type)) {
    ::varnix::report_errorf("clip_part_comm", __FILE__, __LINE__, ERR_BAD_PART,
                            "Part %d is a part of the data set, not a clip", number);
    return false;
  }
  return true;
}

void surface_clip(const ClipRequest& q, const std::vector<int>& parents) {
  if (q.number_count < 1 || parents.empty()) return;
  const int number = q.numbers[0];
  if (!clip_number_usable(number)) return;
  // Taken before the build, because clip_part creates the part and the same lookup afterwards
  // would find it.
  const bool was_new = part_slot(number) < 0;
  const int n = static_cast<int>(parents.size());
  if (was_new) {
    // Just a new part is cut here. For an existing number the function renews the recipe and the
    // part type and does not call clip_part. count_a is passed twice, the second time as the
    // profile's point count.
    const int r = clip_part(n, parents.data(), number, q.tool, q.flag, q.count_a, q.count_b, q.p[0], q.p[1], q.p[2],
                            q.radius, q.count_a, q.profile_r, q.profile_z, q.half_angle, q.coefs, q.line_part, 0, 0);
    // A clip that failed part way leaves nothing behind and keeps no recipe.
    if (r != 0) {
      int slot = -1;
      if (part_slot(number) >= 0) delete_part(number, &slot);
      return;
    }
  } else if (const PART* p = part_at(part_slot(number)); p->structured_kind != 0) {
    reset_part_record(part_slot(number), 0);
  }
  // Looked up again because a new part had no slot until clip_part ran.
  const int slot = part_slot(number);
  if (slot < 0) return;
  const int kind = clip_kind(q.tool);
  created_part_recipe* r = register_clip(number, was_new, kind, parents.data(), n);
  if (r == nullptr) return;
  // The stored recipe is unpacked, overlaid and packed again so that words this tool does not use
  // survive. A part that goes from a cylinder of radius 2 to a plane still holds radius 2 in its
  // recipe.
  ClipSurfaceRecipe c = unpack_clip_surface(*r);
  tool_words(q, &c.tool);
  c.flag = q.flag;
  c.count_a = q.count_a;
  c.count_b = q.count_b;
  pack_clip_surface(c, r);
  Parts[static_cast<size_t>(slot)]->part_type = kind;
}

void sever_clip(const ClipRequest& q, const std::vector<int>& parents) {
  if (parents.empty()) return;
  if (q.mode != 3 && q.mode != 4) {
    ::varnix::report_errorf("clip_part_comm", __FILE__, __LINE__, ERR_INVALID_TYPE, "Undefined cut option %d", q.mode);
    return;
  }
  // The grid and the line define no field to cut along.
  if (!field_tool(q.tool)) {
    ::varnix::report_errorf("clip_part_comm", __FILE__, __LINE__, ERR_INVALID_TYPE, "Clip tool %d cannot sever parts",
                            q.tool);
    return;
  }
  int next = 0;
  for (int parent : parents) {
    if (next >= q.number_count) break;
    // A number is used up even when the part is then skipped, which keeps the later parents paired
    // with their own numbers. With parents 3 and 5 and numbers 10 and 11, a refused 10 still
    // leaves 5 with 11. Parents beyond the end of the number list are not severed.
    const int number = q.numbers[static_cast<size_t>(next++)];
    if (!clip_number_usable(number)) continue;
    const bool was_new = part_slot(number) < 0;
    if (was_new) {
      const int one[1] = {parent};
      clipper(q.p[0], q.p[1], q.p[2], q.mode, 1, one, number, q.tool, q.radius, q.half_angle, q.count_a, q.profile_r,
              q.profile_z, q.coefs, q.line_part);
      // The severing wrote its own field into the parent: its cached field is gone.
      if (const int ps = part_slot(parent); ps >= 0) reset_part_settings(ps);
      // The new part's values came from the severing, so its active, non-constant variables are
      // scanned to bring their defined state up to date.
      if (const int ns = part_slot(number); ns >= 0)
        for (int v = 1; v <= Vsum.numvars; ++v) {
          const FVAR* f = var_entry(v);
          if (f != nullptr && f->type != CONSTANT && f->active) scan_part_var_defined(ns, v);
        }
    }
    // Only a part that exists keeps a recipe.
    const int slot = part_slot(number);
    // A severing that produced no part ends here for this parent, and the loop goes on with the
    // next one.
    if (slot < 0) continue;
    const int one[1] = {parent};
    created_part_recipe* r = register_clip(number, was_new, pt::SEVERED, one, 1);
    if (r == nullptr) continue;
    SeveredRecipe s = unpack_severed(*r);
    tool_words(q, &s.tool);
    s.mode = q.mode;
    s.parent = parent;
    s.number = number;
    pack_severed(s, r);
    Parts[static_cast<size_t>(slot)]->loaded = 0;
  }
}

}  // namespace

void clip_part_comm() {
  ClipRequest q;
  receive_clip(client_connection, &q);
  if (!q.ok) return;
  // The chosen parts that exist, in the order sent.
  std::vector<int> parents;
  try {
    for (int i = 0; i < q.part_count; ++i)
      if (part_slot(q.parts[static_cast<size_t>(i)]) >= 0) parents.push_back(q.parts[static_cast<size_t>(i)]);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR(ERR_MEMORY, "D1CALLOC memory allocation failed.");
    VARNIX_ERROR(ERR_MEMORY, "Allocating (int*) list_of_parents[]");
    return;
  }
  // Modes other than 1 go to sever_clip, which reports those it does not know. An empty parent
  // list makes both return without an error.
  if (q.mode == 1) surface_clip(q, parents);
  else sever_clip(q, parents);
}

namespace {

// The three w words mean different things by recipe kind: flag and two counts for a surface; cut
// option, parent and number for a severed part. iparam[4] is not written. Any change of position
// must be made in unpack_tool as well, or stored recipes will read back wrongly.
void pack_tool(const ClipTool& t, int w1, int w2, int w3, created_part_recipe* r) {
  r->iparam[0] = t.tool;
  r->iparam[1] = w1;
  r->iparam[2] = w2;
  r->iparam[3] = w3;
  r->iparam[5] = t.profile_count;
  r->iparam[6] = t.line_part;
  r->points = t.points;
  r->fparam[0] = t.radius;
  r->fparam[1] = t.half_angle;
  r->coefs = t.coefs;
  r->profile_r = t.profile_r;
  r->profile_z = t.profile_z;
}

ClipTool unpack_tool(const created_part_recipe& r) {
  ClipTool t;
  t.tool = r.iparam[0];
  t.profile_count = r.iparam[5];
  t.line_part = r.iparam[6];
  t.points = r.points;
  t.radius = r.fparam[0];
  t.half_angle = r.fparam[1];
  t.coefs = r.coefs;
  t.profile_r = r.profile_r;
  t.profile_z = r.profile_z;
  return t;
}

}  // namespace

void pack_clip_surface(const ClipSurfaceRecipe& c, created_part_recipe* r) {
  pack_tool(c.tool, c.flag, c.count_a, c.count_b, r);
}

ClipSurfaceRecipe unpack_clip_surface(const created_part_recipe& r) {
  // The braces fill the struct by position, so the order of its members must match the w1 to w3
  // order in pack_tool.
  return {unpack_tool(r), r.iparam[1], r.iparam[2], r.iparam[3]};
}

void pack_severed(const SeveredRecipe& s, created_part_recipe* r) { pack_tool(s.tool, s.mode, s.parent, s.number, r); }

SeveredRecipe unpack_severed(const created_part_recipe& r) {
  return {unpack_tool(r), r.iparam[1], r.iparam[2], r.iparam[3]};
}

}  // namespace varnix
