#include "server/native/geometry_coords.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/cobalt_change.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/cobalt_parts.h"
#include "server/native/coordinate_scans.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/native/geometry_change.h"
#include "server/native/geometry_file.h"
#include "server/native/part_builder.h"
#include "server/native/part_coords.h"
#include "server/native/shared_read.h"
#include "server/store/active_parts.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

// The update runs in three passes over the walked part slots:
//   1. sort: the unstructured and the block model parts that must be read (active, not a
//      periodic copy, not yet at the current step s);
//   2. unstructured parts: the left file (step n) gives the global node list (editions 5
//      and 6) or each part's own coordinates (Cobalt); when blending, the right file
//      (step n + 1) is read over it as (1 - f) left + f right; then the parts take their
//      nodes and the model extents widen. A binary list at a step is not kept: it passes
//      through pieces that the parts take their nodes from (by the helper threads when
//      every part takes the whole list), the extents widening on the way;
//   3. block parts, one at a time: per axis the block's whole component is read from the
//      left file (and the right one, blended), and the part takes its nodes from it.
// A part's geom_time becomes s only once its coordinates are in, so a step whose file
// cannot be read is tried again by the next update instead of passing for current.

namespace varnix {

namespace {

constexpr const char* kWho = "update_varnix_coords";

// An open step file, closed when it goes out of scope.
struct StepFile {
  std::FILE* f = nullptr;
  StepFile() = default;
  StepFile(const StepFile&) = delete;
  StepFile& operator=(const StepFile&) = delete;
  ~StepFile() { close(); }
  void close() {
    if (f != nullptr) en_fclose(f);
    f = nullptr;
  }
};

// Opens the geometry file of step k and sets its pointers for that step. 0, or the
// failure code (error_state set): 2 when the file cannot be opened, reported with the
// message and the path.
int open_step(int k, const char* message, StepFile* out) {
  char name[PATH_CAP];
  if (fix_name(model_geom_pattern, k, name, geom_tset_ids[0], geom_fset_ids[0]) == -1)
    return error_state != 0 ? error_state : ERR_INVALID_ARGUMENT;
  int status = 2;
  if (make_data_path(name) == 0) out->f = en_fopen(name, 'r', &status);
  if (out->f == nullptr) {
    report_errorf(kWho, __FILE__, __LINE__, 2, message, name);
    return 2;
  }
  // The pointer pass of a text file indexes it anew, extents line included; this update
  // only widens the model extents, so they are kept through it.
  float extents[6];
  std::copy(std::begin(model_extents), std::end(model_extents), extents);
  const int r = cobalt_format_flag ? al_reset_geometry_pointers(out->f, k) : update_varnix_parts_coords(out->f, k);
  std::copy(std::begin(extents), std::end(extents), model_extents);
  if (r != 0) {
    out->close();
    if (error_state == 0) error_state = r;
    return r;
  }
  return 0;
}

int failed(int r) {
  if (error_state == 0) error_state = r;
  return r;
}

int interpolation_buffer(size_t floats) {
  if (temp_array_alloc(T_SCAL2, static_cast<int>(floats), 0, 0) < 0) {
    VARNIX_ERROR_NAMED(kWho, ERR_MEMORY, "Can not allocate memory to do interpolation");
    return ERR_MEMORY;
  }
  return 0;
}

bool model_part(const PART& p) { return p.part_type == part_type_code::MODEL && p.periodic_info.instance == 0; }

// The Cobalt sequence number of an unstructured part that its file can reload, 0 when none.
int cobalt_record(const PART& p) {
  const int s = convert_part_num("file_lab_num", static_cast<int>(p.file_lab_num), "file_seq_num");
  if (s < 1 || static_cast<size_t>(s) >= Pbuild.size() || Pbuild[static_cast<size_t>(s)].kind != 0) return 0;
  return s;
}

void coords_moved(PART& p, float s) {
  p.geom_time = s;
  p.num_border_nodes = 0;
  p.num_feature_nodes = 0;
  p.normal_cached = 0;
}

// Pass 2, Cobalt: each part's own coordinate sections, replaced from the left file and
// blended with the right one.
int cobalt_unstructured(const std::vector<int>& slots, int n, float f, bool blend, float s) {
  std::vector<std::pair<int, int>> parts;  // slot, sequence number
  for (int slot : slots)
    if (const int q = cobalt_record(*part_at(slot)); q != 0) parts.emplace_back(slot, q);
  if (parts.empty()) return 0;
  // The extents widen by each part's final coordinates as they are read.
  StepFile left;
  if (int r = open_step(n, "Opening left file:\n%s", &left); r != 0) return r;
  for (auto [slot, q] : parts)
    if (int r = al_update_part_coords(left.f, slot, q, 1, 0.0f, blend ? nullptr : model_extents); r != 0)
      return failed(r);
  left.close();
  if (blend) {
    StepFile right;
    if (int r = open_step(n + 1, "Opening geometry file:\n%s", &right); r != 0) return r;
    for (auto [slot, q] : parts)
      if (int r = al_update_part_coords(right.f, slot, q, 0, f, model_extents); r != 0) return failed(r);
  }
  for (auto [slot, q] : parts) coords_moved(*part_at(slot), s);
  return 0;
}

// A part taking its nodes from the global list as it streams by, piece after piece: the
// nodes whose file node lies in the piece, in map order (the builder's maps climb). A map
// that does not climb, or names nodes beyond the list, leaves the part to the copy from
// the whole list.
struct PieceTaker {
  int slot = -1;
  float *x = nullptr, *y = nullptr, *z = nullptr;
  const int32_t* map = nullptr;
  int nodes = 0;
  bool identity = false;
  int next = 1;  // the next part node to take
  bool stuck = false;

  // Whether this part takes the whole piece as it stands (and can widen the extents
  // while it copies).
  bool takes_all(long first, long k) const { return identity && first + k <= nodes; }

  void take(long first, const gcoord_rec* c, long k, bool widen) {
    if (stuck) return;
    if (identity) {
      const long m = std::max(0L, std::min(k, nodes - first));
      records_to_rows(c, m, x + first + 1, y + first + 1, z + first + 1, widen);
      next = static_cast<int>(first + m) + 1;
      return;
    }
    const long end = first + k;
    for (; next <= nodes; ++next) {
      const long f = map[next];
      if (f > end) return;
      if (f <= first) {
        stuck = true;
        return;
      }
      const gcoord_rec& r = c[f - 1 - first];
      x[next] = r.x;
      y[next] = r.y;
      z[next] = r.z;
    }
  }
  bool done() const { return !stuck && next > nodes; }
};

// The extents of each share of a read, seeded with the model's and folded into them once
// every share is done.
struct ShareExtents {
  std::vector<std::array<float, 6>> of;
  explicit ShareExtents(unsigned shares) : of(std::max(1u, shares)) {
    for (auto& e : of) std::copy(std::begin(model_extents), std::end(model_extents), e.begin());
  }
  void fold() const {
    for (const auto& e : of)
      for (int a = 0; a < 3; ++a) {
        model_extents[2 * a] = std::min(model_extents[2 * a], e[2 * a]);
        model_extents[2 * a + 1] = std::max(model_extents[2 * a + 1], e[2 * a + 1]);
      }
  }
};

// Records first + 1 .. first + k of the list into the rows of the parts whose maps are the
// identity, with the extents widened once: in the copy of a part that takes the whole
// piece, else on their own.
void piece_into_identity_rows(const std::vector<PieceTaker>& takers, long first, const gcoord_rec* c, long k,
                              float* extents) {
  bool widened = false;
  for (const PieceTaker& t : takers) {
    const long m = std::max(0L, std::min(k, static_cast<long>(t.nodes) - first));
    const bool widen = !widened && m == k;
    records_min_max(c, m, t.x + first + 1, t.y + first + 1, t.z + first + 1, true, widen ? extents : nullptr);
    widened = widened || widen;
  }
  if (!widened) records_min_max(c, k, nullptr, nullptr, nullptr, false, extents);
}

// C binary editions 5 and 6 whose parts all take the list as it stands (identity maps):
// the helpers read the list's ranges, each turning its own pieces into the parts' rows
// and taking its own extents, folded together afterwards. False when the case is not
// one for it (nothing done then).
bool shared_identity_read(std::FILE* f, std::vector<PieceTaker>& takers, int* status) {
  const long count = num_global_nodes;
  if (BinC != CBIN || takers.empty() || Geom_ptrs.empty() || shared_read_shares(count, sizeof(gcoord_rec)) < 2)
    return false;
  for (const PieceTaker& t : takers)
    if (!t.identity) return false;
  // The list: its count word, the node ids when the file gives them, then x, y, z per node.
  const long at = Geom_ptrs[0] + 4 + (Node_Labels == IDS_GIVEN ? 4 * count : 0);
  const unsigned shares = shared_read_shares(count, sizeof(gcoord_rec));
  std::vector<Array1<gcoord_rec>> pieces(shares);
  ShareExtents extents(shares);
  for (unsigned s = 0; s < shares; ++s) {
    if (D1CALLOC(pieces[s], size_t{1} << 15, "coordinate piece") < 0) {
      *status = failed(ERR_MEMORY);
      return true;
    }
  }
  const long piece = static_cast<long>(pieces[0].size());
  const int r = read_units_shared(
      f, at, sizeof(gcoord_rec), count,
      [&](unsigned s, long, long k) -> void* { return k <= piece ? pieces[s].data() : nullptr; },
      [&](unsigned s, long first, long k) {
        piece_into_identity_rows(takers, first, pieces[s].data(), k, extents.of[s].data());
      });
  if (r != 0) {
    std::fputs("error reading node coords\n", stdout);
    *status = failed(ERR_READ);
    return true;
  }
  extents.fold();
  for (PieceTaker& t : takers) t.next = t.nodes + 1;
  *status = 0;
  return true;
}

// The part of a slot as a taker of the list's pieces; false when its coordinates cannot
// be made writable or its map is short.
bool make_taker(int slot, PieceTaker* t, int* status) {
  PART* p = part_coords_for_update(slot);
  if (p == nullptr) {
    *status = failed(ERR_MEMORY);
    return false;
  }
  t->slot = slot;
  t->nodes = writable_nodes(*p);
  Array2<float>& xyz = p->coords.writable();
  t->x = xyz[0].data();
  t->y = xyz[1].data();
  t->z = xyz[2].data();
  t->identity = p->fnode_map_identity;
  if (!t->identity && p->fnode_map.size() < static_cast<size_t>(t->nodes) + 1) {
    *status = failed(ERR_BAD_PART);
    return false;
  }
  t->map = p->fnode_map.data();
  return true;
}

// Binary editions 5 and 6 at a step: one pass over the file's list takes every part's
// nodes and widens the extents while each piece is in the cache; the list itself is not
// kept. The slots that must still be copied from the whole list go to *rest.
int stream_into_parts(std::FILE* f, const std::vector<int>& slots, std::vector<int>* rest) {
  std::vector<PieceTaker> takers;
  for (int slot : slots) {
    PieceTaker t;
    int status = 0;
    if (!make_taker(slot, &t, &status)) return status;
    takers.push_back(t);
  }
  int shared = 0;
  const bool by_helpers = shared_identity_read(f, takers, &shared);
  if (by_helpers && shared != 0) return shared;
  const int r = by_helpers ? 0 : stream_global_coords(f, [&](long first, const gcoord_rec* c, long k) {
    // The extents widen once per piece: in the copy of a part that takes it whole, else
    // on their own.
    bool widened = false;
    for (PieceTaker& t : takers) {
      const bool widen = !widened && t.takes_all(first, k);
      t.take(first, c, k, widen);
      widened = widened || widen;
    }
    if (!widened) widen_model_extents(std::span<const gcoord_rec>(c, static_cast<size_t>(k)));
  });
  if (r != 0) return failed(r);
  // The kept list is not this step's any more.
  global_coords_in_memory = 0;
  for (const PieceTaker& t : takers)
    if (!t.done()) rest->push_back(t.slot);
  return 0;
}

// Binary editions 5 and 6 between two steps: the two lists are read side by side, piece
// by piece (by the helper threads when they are long), each left piece into its place in
// the kept global list and the right one blended into it while both are in the cache; the
// blended piece goes straight into the rows of the parts whose maps are the identity. The
// other parts go to *rest, to take their nodes from the kept list.
int stream_blended(std::FILE* left, const std::vector<int>& slots, int n, float f, std::vector<int>* rest) {
  const GlobalCoordList left_list = current_global_list();
  const long count = left_list.count;
  if (count > INT32_MAX / 3 - 1 || temp_array_alloc(T_GCOORD, static_cast<int>(std::max(count, 0L)) + 1, 0, 0) < 0)
    return failed(ERR_MEMORY);
  gcoord_rec* g = temp_arrays.gcoord.data();
  global_coords_in_memory = 0;
  if (int r = seek_global_coords(left); r != 0) return failed(r);
  StepFile right;
  if (int r = open_step(n + 1, "Opening geometry file:\n%s", &right); r != 0) return r;
  std::vector<PieceTaker> takers;
  for (int slot : slots) {
    PieceTaker t;
    int status = 0;
    if (!make_taker(slot, &t, &status)) return status;
    if (t.identity) takers.push_back(t);
    else rest->push_back(slot);
  }
  ShareExtents extents(global_coords_shares());
  const float e = 1.0f - f;
  // Only the nodes the kept list holds are blended, whatever the right list's count.
  auto blend = [&](unsigned s, long first, const gcoord_rec* c, long k) {
    const long m = std::max(0L, std::min(k, count - first));
    gcoord_rec* b = g + first;
    blend_records(b, c, m, e, f);
    piece_into_identity_rows(takers, first, b, m, extents.of[s].data());
  };
  int r = 0;
  if (num_global_nodes == count) {
    r = stream_global_coords_beside(right.f, left, g, blend);
  } else if (Geom_ptrs.empty()) {
    r = ERR_READ;
  } else {
    // The steps of a file of several steps whose lists differ in length: the left list
    // first, at its own place and count, then the right one over it.
    r = copy_global_coords(left, g, left_list);
    if (r == 0 && !stream_global_coords_shared(right.f, blend, &r))
      r = stream_global_coords(right.f, [&](long first, const gcoord_rec* c, long k) { blend(0, first, c, k); });
  }
  if (r != 0) return failed(r);
  extents.fold();
  global_nodes_loaded = 1;
  global_coords_in_memory = 1;
  return 0;
}

// Text editions 5 and 6: the whole list of the left step (blended with the right one).
int read_blended(std::FILE* left, int n, float f, bool blend) {
  if (int r = read_varnix_global_coords(left); r != 0) return failed(r);
  long count = std::min<long>(num_global_nodes, static_cast<long>(temp_arrays.gcoord.size()));
  if (blend) {
    const size_t floats = 3 * (static_cast<size_t>(std::max(count, 0L)) + 1);
    if (int r = interpolation_buffer(floats); r != 0) return r;
    float* keep = temp_arrays.scal2.data();
    const float* g = reinterpret_cast<const float*>(temp_arrays.gcoord.data());
    std::copy(g, g + 3 * count, keep);
    StepFile right;
    if (int r = open_step(n + 1, "Opening geometry file:\n%s", &right); r != 0) return r;
    if (int r = read_varnix_global_coords(right.f); r != 0) return failed(r);
    count = std::min({count, static_cast<long>(num_global_nodes), static_cast<long>(temp_arrays.gcoord.size())});
    float* b = reinterpret_cast<float*>(temp_arrays.gcoord.data());
    for (long i = 0; i < 3 * count; ++i) b[i] = (1.0f - f) * keep[i] + f * b[i];
  }
  widen_model_extents(std::span<const gcoord_rec>(temp_arrays.gcoord.data(), static_cast<size_t>(std::max(count, 0L))));
  return 0;
}

// Pass 2, editions 5 and 6: the global node list of the step (blended), then the parts.
int global_unstructured(const std::vector<int>& slots, int n, float f, bool blend, float s) {
  StepFile left;
  if (int r = open_step(n, "Opening left file:\n%s", &left); r != 0) return r;
  std::vector<int> from_list = slots;
  if (BinC != ASCII_FILE && !blend) {
    from_list.clear();
    if (int r = stream_into_parts(left.f, slots, &from_list); r != 0) return r;
    if (!from_list.empty())
      if (int r = read_varnix_global_coords(left.f); r != 0) return failed(r);
  } else if (BinC != ASCII_FILE) {
    from_list.clear();
    if (int r = stream_blended(left.f, slots, n, f, &from_list); r != 0) return r;
  } else if (int r = read_blended(left.f, n, f, blend); r != 0) {
    return r;
  }
  for (int slot : from_list)
    if (update_part_coords_from_map(slot) < 0) return failed(ERR_MEMORY);
  for (int slot : slots) coords_moved(*part_at(slot), s);
  return 0;
}

// Pass 3: one block part, per axis, from the left file (blended with the right one).
int block_part(int slot, int n, float f, bool blend, float s) {
  const int q = convert_part_num("internal_num", slot, "file_seq_num");
  const long nodes = cobalt_format_flag ? al_block_nodes(q)
                     : (q >= 1 && static_cast<size_t>(q) < Pbuild.size())
                         ? block_record_nodes(Pbuild[static_cast<size_t>(q)])
                         : -1;
  if (nodes < 0) return failed(ERR_BAD_PART);
  StepFile left, right;
  if (int r = open_step(n, "Opening left geometry file:\n%s", &left); r != 0) return r;
  const size_t ptrs = static_cast<size_t>(std::max(file_part_count, 0)) + 1;
  Array1<long> left_ptrs, right_ptrs;
  auto save = [&](Array1<long>& to) {
    to.assign(ptrs, 0);
    std::copy_n(Geom_ptrs.begin(), std::min(ptrs, Geom_ptrs.size()), to.begin());
  };
  auto put_back = [&](const Array1<long>& from) {
    if (Geom_ptrs.size() < ptrs) Geom_ptrs.resize(ptrs, 0);
    std::copy(from.begin(), from.end(), Geom_ptrs.begin());
  };
  if (blend) {
    save(left_ptrs);
    if (int r = open_step(n + 1, "Opening right geometry file:\n%s", &right); r != 0) return r;
    save(right_ptrs);
  }
  auto read_axis = [&](std::FILE* file, int axis) {
    return cobalt_format_flag ? al_get_varnix_block_data(file, q, axis) : get_varnix_block_data(file, q, axis);
  };
  for (int axis = 0; axis < 3; ++axis) {
    if (blend) put_back(left_ptrs);
    if (int r = read_axis(left.f, axis); r != 0) return failed(r);
    if (blend) {
      // The whole block's component is blended, not only its first nnode entries: a part
      // cut from the block takes its nodes from anywhere in it.
      if (int r = interpolation_buffer(static_cast<size_t>(nodes) + 1); r != 0) return r;
      std::copy_n(temp_arrays.scal.data() + 1, nodes, temp_arrays.scal2.data() + 1);
      put_back(right_ptrs);
      if (int r = read_axis(right.f, axis); r != 0) return failed(r);
      float* b = temp_arrays.scal.data();
      const float* a = temp_arrays.scal2.data();
      for (long i = 1; i <= nodes; ++i) b[i] = (1.0f - f) * a[i] + f * b[i];
    }
    const std::span<const float> values(temp_arrays.scal.data(), static_cast<size_t>(nodes) + 1);
    if (update_part_coords_from_list(slot, values, axis) < 0) return failed(ERR_MEMORY);
  }
  coords_moved(*part_at(slot), s);
  return 0;
}

}  // namespace

int update_varnix_coords(int all, int count, const int* slots, int step, float fraction) {
  // While an archive is replayed the parts' coordinates come from the archive.
  if (no_io_flag) return 0;
  const float s = get_tspan_cur_step(0, 0);
  const bool blend = fraction > TSTEP_LOW_TOL;  // step_fraction_min

  // Pass 1.
  std::vector<int> unstructured, blocks;
  auto sort = [&](int slot) {
    const PART* p = part_at(slot);
    if (p == nullptr || slot >= part_count || !model_part(*p) || !part_follows_time(*p) || p->geom_time == s) return;
    (p->structured_kind == 0 ? unstructured : blocks).push_back(slot);
  };
  if (all) {
    for (int slot = 0; slot < part_count; ++slot) sort(slot);
  } else {
    for (int i = 0; i < count && slots != nullptr; ++i) sort(slots[i]);
  }

  if (part_count == 0) {
    // No parts: only the step's pointers are kept current, for parts made later.
    StepFile f;
    return open_step(step, "Opening file:\n%s", &f);
  }
  if (!unstructured.empty()) {
    const int r = cobalt_format_flag ? cobalt_unstructured(unstructured, step, fraction, blend, s)
                                     : global_unstructured(unstructured, step, fraction, blend, s);
    if (r != 0) return r;
  }
  for (int slot : blocks)
    if (int r = block_part(slot, step, fraction, blend, s); r != 0) return r;
  return 0;
}

}  // namespace varnix
