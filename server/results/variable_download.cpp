/*
 * Gathers node or element values into flat float arrays and sends them to the client. Node values
 * are read from the part's variable arrays, while element values are packed into the shared
 * temp_arrays and copied out of there straight away. The one-part command sends each variable as
 * soon as it is gathered; the list command stages all parts first, because its per-part tables and
 * total go ahead of the values. Both turn a default representation into whole or border before
 * gathering. The order of the sends is the protocol, so it must match what the client reads.
 */
#include "server/results/variable_download.h"

#include <algorithm>
#include <new>

#include "server/calculator/recipes.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/results/constants.h"
#include "server/results/part_download.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// Node count of a representation (before the placeholder entry).
int rep_nodes(const PART& p, int rep) {
  switch (rep) {
    case REP_BORDER: return p.num_border_nodes;
    case REP_FEATURE: return p.num_feature_nodes;
    case REP_BOUNDING_BOX: return 8;
    // Every other code, the default one included, counts the part's full node set.
    default: return p.nnode;
  }
}

// Defined by exclusion, so a code that is none of the three reduced forms counts as whole.
bool whole_rep(int rep) { return rep != REP_BORDER && rep != REP_FEATURE && rep != REP_BOUNDING_BOX; }

// Whether pack_*_for_download puts one value per point element before the polygons.
bool points_first(const PART& p, int rep) { return whole_rep(rep) && p.structured_kind == 0 && !p.nsided_as_polygons; }

// A part with no elements at all gives false, since the last test needs at least one point. Four
// points and one bar also give false.
bool points_only(const PART& p) {
  for (int t = BAR2; t <= HEXA20; ++t)
    if (p.num_elems[t] > 0) return false;
  return p.num_elems[POINT] > 0;
}

// The element values of v on the part in polygon order (ncomp floats each) into out;
// skip_points drops the values the pack puts first for point elements. The count of
// entries, or -1 when the staging array could not be grown.
int element_values(int slot, int rep, int v, int imag, int ncomp, bool skip_points, std::vector<float>* out) {
  // The pack reports through pos how many entries it wrote; every size below derives from it.
  int pos = 0;
  const int st = ncomp == 1 ? pack_scalar_for_download(slot, rep, v, &pos, imag)
                            : pack_vector_for_download(slot, rep, v, &pos, imag);
  if (st < 0) return -1;
  const PART& p = *part_at(slot);
  // With 10 point elements and 25 packed entries, copying starts at entry 10 and 15 is returned.
  // The minimum keeps the start from passing the end when fewer entries were packed than the part
  // has points.
  const int first = skip_points && points_first(p, rep) ? std::min(p.num_elems[POINT], pos) : 0;
  const float* src = ncomp == 1 ? reinterpret_cast<const float*>(temp_arrays.sclr.data())
                                : reinterpret_cast<const float*>(temp_arrays.vctr.data());
  try {
    // Appends instead of replacing, so the list download can collect several parts in one array.
    out->insert(out->end(), src + static_cast<size_t>(first) * ncomp, src + static_cast<size_t>(pos) * ncomp);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return pos - first;
}

// The wire calls take entries, not floats: 12 floats go out as 12 scalars or as 4 vectors. Vectors
// must therefore lie as three adjacent floats with no padding.
int send_values(int link, const std::vector<float>& values, int ncomp) {
  const int n = static_cast<int>(values.size() / static_cast<size_t>(ncomp));
  if (ncomp == 1) return ccsscal(link, values.data(), n);
  return ccsnvec(link, reinterpret_cast<const float(*)[3]>(values.data()), n);
}

const char* stage_message(int rep, int ncomp, bool per_node) {
  const bool border = rep == REP_BORDER;
  const bool feature = rep == REP_FEATURE || rep == REP_BOUNDING_BOX;
  if (ncomp == 1) {
    if (border)
      return per_node ? "Allocating T_SCLR per node for border part" : "Allocating T_SCLR per elem for border part";
    if (feature)
      return per_node ? "Allocating T_SCLR per node for feature part" : "Allocating T_SCLR per elem for feature part";
    return "Allocating T_SCLR per elem for normal part";
  }
  if (border)
    return per_node ? "Allocating T_VCTR per node for border part" : "Allocating T_VCTR per elem for border part";
  if (feature)
    return per_node ? "Allocating T_VCTR per node for feature part" : "Allocating T_VCTR per elem for feature part";
  return "Allocating T_VCTR per elem for normal part";
}

// One variable on a list of parts: the shared body of "load scalar parts" and "load
// vector parts".
void download_parts(int type) {
  const int link = client_connection;
  const int ncomp = type == SCALAR ? 1 : 3;
  int n = 0;
  // A failed receive or a count below one ends the command without a reply.
  if (ccrint(link, 1, &n) < 0 || n < 1) return;
  std::vector<int> numbers(MAXPART, 0), requests(MAXPART, 0);
  int np = 0, nr = 0;
  // An array longer than a request may name is read and dropped by the receive; the
  // request is then answered as one of no parts, so the stream stays in step.
  const bool parts_ok = ccriar(link, 1, numbers.data(), MAXPART, &np) == 0;
  const bool reps_ok = ccriar(link, 1, requests.data(), MAXPART, &nr) == 0;
  int v = 0;
  if (ccrint(link, 1, &v) < 0) return;
  // The length actually received replaces the announced count, and all reply tables take this
  // size.
  n = parts_ok && reps_ok ? std::max(np, 0) : 0;

  // These starting values describe a part without values, so any part skipped in the loop is
  // already answered correctly.
  std::vector<int> var(static_cast<size_t>(n), -1), rep(static_cast<size_t>(n), 0), count(static_cast<size_t>(n), 0),
      undef(static_cast<size_t>(n), 0), defined(static_cast<size_t>(n), 1);
  std::vector<float> re, im;
  const FVAR* f = var_entry(v);
  const bool right_type = f != nullptr && f->type == type;
  const bool cplx = right_type && var_is_complex(v);
  bool staged = true;
  for (int i = 0; i < n && staged; ++i) {
    const size_t k = static_cast<size_t>(i);
    // A request list shorter than the part list is filled up with 0.
    const int req = i < nr ? requests[k] : 0;
    rep[k] = req;
    const int slot = part_slot(numbers[k]);
    PART* p = part_at(slot);
    int loc = 0;
    // A skipped part keeps variable -1 and count 0, and its representation echoes the request.
    if (p == nullptr || !right_type || !var_on_part(p, v, &loc) || (loc != PER_NODE && loc != PER_ELEM)) continue;
    int r = req;
    // The order of the tests matters. A part of points only with dimension state 0 and a default
    // request becomes whole here, before the border rule below can take it; the same request on a
    // part that also has bars becomes border.
    if (p->part_type == part_type_code::MEASURED || (points_only(*p) && req != REP_WHOLE) ||
        (p->dimension_state != 0 && req == REP_DEFAULT))
      r = REP_WHOLE;
    else if (p->dimension_state == 0 && req == REP_DEFAULT) r = REP_BORDER;
    rep[k] = r;
    pvar_undef_status(slot, v, &undef[k], &defined[k]);
    // An undefined part sends no values, but its two status flags are already stored for the
    // client.
    if (!defined[k]) continue;
    var[k] = v;
    // Real and imaginary values go to separate arrays in the same part order, so the client can
    // cut both with one table of counts.
    for (int imag = 0; imag <= (cplx ? 1 : 0) && staged; ++imag) {
      std::vector<float>& dest = imag ? im : re;
      int c = 0;
      if (loc == PER_NODE) {
        std::vector<float> vals;
        // Entry 0 is a placeholder, so an array of one entry means no nodes and is left out. For
        // vectors, 3 floats are skipped, while 12 floats count as 4 entries, placeholder included.
        if (node_values_for_download(slot, r, v, imag, ncomp, &vals) > 0 && vals.size() > static_cast<size_t>(ncomp)) {
          c = static_cast<int>(vals.size() / static_cast<size_t>(ncomp));
          dest.insert(dest.end(), vals.begin(), vals.end());
        }
      } else {
        // Point values stay in here, whereas result_download has them dropped.
        c = element_values(slot, r, v, imag, ncomp, false, &dest);
        if (c < 0) {
          VARNIX_ERROR(ERR_MEMORY, ncomp == 1 ? "Allocating T_SCLR" : "Allocating T_VCTR");
          staged = false;
        }
      }
      if (imag == 0) count[k] = c;
    }
  }
  if (!staged) {
    // The values cannot be sent: every part is answered as one without values.
    std::fill(var.begin(), var.end(), -1);
    std::fill(count.begin(), count.end(), 0);
    re.clear();
    im.clear();
  }
  // Added up in 64 bits, since the sum over many large parts can exceed an int.
  long long total = 0;
  for (int c : count) total += c;
  ccsiar(link, var.data(), n);
  ccsiar(link, rep.data(), n);
  ccsiar(link, count.data(), n);
  ccsiar(link, undef.data(), n);
  ccsiar(link, defined.data(), n);
  ccsint(link, static_cast<int>(std::min<long long>(total, INT32_MAX)));
  // With a zero total the reply ends here, and the client must expect no value arrays.
  if (total == 0) return;
  send_values(link, re, ncomp);
  if (cplx) send_values(link, im, ncomp);
}

}  // namespace

// The output is cleared first, so after a -1 it never holds values of an earlier call.
int node_values_for_download(int slot, int rep, int v, int imag, int ncomp, std::vector<float>* out) {
  out->clear();
  PART* p = part_at(slot);
  if (p == nullptr || v < 0 || static_cast<size_t>(v) >= p->va.size() || !p->va[static_cast<size_t>(v)]) return -1;
  const PVAR& pv = *p->va[static_cast<size_t>(v)];
  const PVAR_NODES* nd = imag ? pv.in.get() : pv.rn.get();
  if (nd == nullptr) return -1;
  const int nodes = rep_nodes(*p, rep);
  try {
    // The zero fill is what an entry keeps when its node is out of range or has no stored value.
    out->assign(static_cast<size_t>(nodes + 1) * static_cast<size_t>(ncomp), 0.0f);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // A bounding box has no node map, so its nine entries, placeholder included, stay zero.
  if (rep == REP_BOUNDING_BOX) return 1;
  const Array1<int32_t>* map = rep == REP_BORDER ? &p->border_map : (rep == REP_FEATURE ? &p->feature_map : nullptr);
  for (int l = 0; l <= nodes; ++l) {
    int node = l;
    // Border and feature entries reach their node through the map: with a border map of 0, 4, 9,
    // entry 2 takes the value of node 9. An entry past the map's end becomes -1 and is skipped.
    // For a whole part the entry number is the node number.
    if (map != nullptr) node = static_cast<size_t>(l) < map->size() ? (*map)[static_cast<size_t>(l)] : -1;
    if (node < 0 || node > p->nnode) continue;
    float* o = out->data() + static_cast<size_t>(l) * ncomp;
    if (ncomp == 1) {
      if (static_cast<size_t>(node) < nd->sca.size()) o[0] = nd->sca[static_cast<size_t>(node)];
    } else if (static_cast<size_t>(node) < nd->vec.size()) {
      for (int k = 0; k < 3; ++k) o[k] = nd->vec[static_cast<size_t>(node)][static_cast<size_t>(k)];
    }
  }
  return 1;
}

void result_download() {
  const int link = client_connection;
  int number = 0;
  if (ccrint(link, 1, &number) < 0) return;
  const int slot = part_slot(number);
  PART* p = part_at(slot);
  if (p == nullptr) {
    ccsint(link, 0);
    return;
  }
  // From here on the client knows the part exists; only then is the representation read.
  ccsint(link, 1);
  int rep = 0;
  // For this representation nothing follows the 1, not even empty lists.
  if (ccrint(link, 1, &rep) < 0 || rep == REP_WHOLE_AS_4) return;
  if (p->part_type == part_type_code::MEASURED || (p->dimension_state != 0 && rep == REP_DEFAULT)) rep = REP_WHOLE;
  else if (p->dimension_state == 0 && rep == REP_DEFAULT) rep = REP_BORDER;
  // A whole part with cells qualifies even when its node count is zero.
  const bool has_nodes = rep_nodes(*p, rep) > 0 || (whole_rep(rep) && p->num_cells > 0);
  for (int type : {SCALAR, VECTOR}) {
    const int ncomp = type == SCALAR ? 1 : 3;
    std::vector<int> list;
    // The list is completed before anything is sent, because its length goes first. Index 0 is
    // passed over.
    for (int v = 1; v < static_cast<int>(Vars.size()); ++v) {
      const FVAR* f = var_entry(v);
      int loc = 0;
      if (f == nullptr || f->type != type || !f->active || !var_on_part(p, v, &loc)) continue;
      if ((loc == PER_NODE || loc == PER_ELEM) && has_nodes) list.push_back(v);
    }
    ccsint(link, static_cast<int>(list.size()));
    for (int v : list) {
      ccsint(link, v);
      int loc = 0;
      var_location(v, &loc);
      // A complex variable sends two arrays under one index, real before imaginary.
      for (int imag = 0; imag <= (var_is_complex(v) ? 1 : 0); ++imag) {
        std::vector<float> vals;
        const int st = loc == PER_NODE ? node_values_for_download(slot, rep, v, imag, ncomp, &vals)
                                       : element_values(slot, rep, v, imag, ncomp, true, &vals);
        if (st < 0) {
          VARNIX_ERROR(ERR_MEMORY, stage_message(rep, ncomp, loc == PER_NODE));
          return;
        }
        send_values(link, vals, ncomp);
      }
    }
  }
}

void download_scalar_parts() { download_parts(SCALAR); }
void download_vector_parts() { download_parts(VECTOR); }

// The answer is a lone 0, or 1 followed by the value as a float.
void load_one_constant() {
  const int link = client_connection;
  int v = 0;
  if (ccrint(link, 1, &v) < 0) return;
  FVAR* f = var_entry(v);
  if (f == nullptr || f->type != CONSTANT) {
    ccsint(link, 0);
    return;
  }
  // A calculator constant has its value in the recipe, so the file fields checked further down do
  // not apply to it.
  if (f->origin & ORIGIN_COMPUTED) {
    const compute_recipe* r = v >= 0 && v < MAX_RECIPES ? How_NCV_var[static_cast<size_t>(v)].get() : nullptr;
    if (r == nullptr) {
      ccsint(link, 0);
      return;
    }
    ccsint(link, 1);
    ccsflt(link, r->stored_value);
    return;
  }
  if (!f->modl.has_vin || !f->modl.r || !f->defined) {
    ccsint(link, 0);
    return;
  }
  // An active constant is sent as held; an inactive one is loaded first and sent only if that load
  // succeeds.
  if (!f->active && load_constant(v, 0, 0, 1) != 0) {
    // The value held is not this time's: the client hears of the failure instead.
    ccsint(link, 0);
    return;
  }
  ccsint(link, 1);
  ccsflt(link, f->modl.r->vc_val);
}

}  // namespace varnix
