/*
 * Carries a calculator command from the client's request to a stored result. A Request holds the
 * state: the receive functions fill its parts and name, the checks read it to choose the status
 * reply, and finish in the header then runs prepare_result, the kernel, renew_recipe and
 * store_name. A false from a receive function ends the command, while refused lets the exchange
 * run on to the status reply. Results go into the shared tables Vars, Vsum, Parts and How_NCV_var,
 * so the checks must pass before prepare_result touches them.
 */
#include "server/calculator/calc_frame.h"

#include <algorithm>
#include <cstring>

#include "server/calculator/computed_order.h"
#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/store/pvar.h"
#include "server/store/span_setup.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace {

constexpr int MEASURED_PART_TYPE = 12;

// Keeps the entries `keep` accepts, in order; the freed tail is -1.
template <class Keep>
void filter_parts(int* count, int* list, Keep&& keep) {
  // The list is compacted in place, which works because kept never passes i. With 4, 7, 9 and 7
  // rejected, the list becomes 4, 9, -1 and the count 2.
  int kept = 0;
  for (int i = 0; i < *count; ++i)
    if (keep(list[i])) list[kept++] = list[i];
  for (int i = kept; i < *count; ++i) list[i] = -1;
  *count = kept;
}

bool has_surface_elements(const PART& p) {
  // A structured part counts only through its quad4 cells, so a block with another cell type has
  // no surface here.
  if (p.structured_kind != 0) return p.cell_type == QUAD4 && p.num_elems[QUAD4] > 0;
  // The loop relies on the element types from TRIA3 to QUAD8 having consecutive numbers.
  for (int t = TRIA3; t <= QUAD8; ++t)
    if (p.num_elems[t] > 0) return true;
  return false;
}

// The three counts of a kind in Vsum: computed, registered from the data set, active.
struct KindCounts {
  int* computed;
  int* registered;
  int* active;
};

// Any type other than SCALAR or VECTOR gets the tensor counts. The pointers lead into Vsum itself,
// so a change through them is a change of the global totals.
KindCounts counts_of(int type) {
  switch (type) {
    case SCALAR: return {&Vsum.numcmpsca, &Vsum.numfilsca, &Vsum.numactsca};
    case VECTOR: return {&Vsum.numcmpvec, &Vsum.numfilvec, &Vsum.numactvec};
    default: return {&Vsum.numcmpten, &Vsum.numfilten, &Vsum.numactten};
  }
}

bool wanted_type(const FVAR& f, calc::Want want) {
  switch (want) {
    case calc::Want::Scalar: return f.type == SCALAR;
    case calc::Want::Vector: return f.type == VECTOR;
    case calc::Want::Tensor: return f.type == TENSOR;
    case calc::Want::ScalarOrVector: return f.type == SCALAR || f.type == VECTOR;
    case calc::Want::Complex: return (f.type == SCALAR || f.type == VECTOR) && f.modl.complex;
  }
  return false;
}

// Reads and drops n bytes of the link.
bool discard(int n) {
  char sink[256];
  while (n > 0) {
    const int k = std::min(n, static_cast<int>(sizeof sink));
    if (ReadData(client_connection, 1, sink, k) != 0) return false;
    n -= k;
  }
  return true;
}

}  // namespace

void drop_measured_parts(int* count, int* list) {
  filter_parts(count, list, [](int number) {
    const PART* p = part_at(part_slot(number));
    return p == nullptr || p->part_type != MEASURED_PART_TYPE;
  });
}

// Unlike drop_measured_parts, this filter also removes a number that has no part record.
void drop_parts_without_elems(int* count, int* list) {
  filter_parts(count, list, [](int number) {
    const PART* p = part_at(part_slot(number));
    return p != nullptr && has_surface_elements(*p);
  });
}

void forget_special_part_var(int v) {
  PART* p = Parts[SPECIAL_SLOT].get();
  if (p == nullptr || v < 0 || static_cast<size_t>(v) >= p->va.size()) return;
  // The work part's record is its own: forgetting it releases it.
  p->va[static_cast<size_t>(v)].reset();
}

namespace calc {

bool is_plot3d_placeholder(const FVAR& f) { return f.origin == ORIGIN_PENDING && f.cplx_part == 0; }

bool receive_int(int* value) { return ccrint(client_connection, 1, value) == 0; }
bool receive_float(float* value) { return ccrflt(client_connection, 1, value) == 0; }

bool receive_parts(Request& rq) {
  int n = 0;
  if (!receive_int(&n)) return false;
  return receive_part_list(rq, n);
}

bool receive_part_list(Request& rq, int n) {
  const int link = client_connection;
  // Both failures below answer -1 in place of the 1 that tells the client to send its list, so no
  // list is left unread on the link.
  if (n < 0 || n > MAXPART) {
    report_errorf(rq.handler, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "Invalid part count %d", n);
    ccsint(link, -1);
    return false;
  }
  std::vector<int> parts;
  if (D1CALLOC(parts, static_cast<size_t>(n), rq.handler) < 0) {
    ccsint(link, -1);
    return false;
  }
  ccsint(link, 1);
  int got = 0;
  // A list longer than announced is read and dropped by the receive: the command is
  // then refused at its status reply.
  if (ccriar(link, 1, parts.data(), n, &got) != 0 || got < 0 || got > n) {
    // The 1 has already been sent, so the failure is kept in refused, and the empty list makes the
    // filter below a no-op.
    rq.refused = true;
    got = 0;
  }
  drop_measured_parts(&got, parts.data());
  parts.resize(static_cast<size_t>(got));
  rq.parts = std::move(parts);
  return true;
}

// With room 80 and a count of 100, 79 characters are kept and 21 are dropped. The whole announced
// count is consumed either way, so the next receive starts at its own data.
bool receive_cut_string(char* out, int room, int* length) {
  out[0] = '\0';
  *length = 0;
  int count = 0;
  if (!receive_int(&count)) return false;
  // A negative count has no bytes after it to read. It is handed back as length -1 with the link
  // still good, and the caller decides what it means.
  if (count < 0) {
    *length = -1;
    return true;
  }
  const int keep = std::min(count, room - 1);
  if (keep > 0 && ReadData(client_connection, 1, out, keep) != 0) return false;
  if (!discard(count - keep)) return false;
  out[keep] = '\0';
  *length = keep;
  return true;
}

bool receive_name(Request& rq) {
  int flag = 0;
  if (!receive_int(&flag)) return false;
  rq.name[0] = '\0';
  rq.name_len = 0;
  // A zero flag means no name follows, and the request goes on with an empty one.
  if (flag == 0) return true;
  // A name longer than the variable's room is cut to it.
  char raw[NAME_ROOM];
  int length = 0;
  if (!receive_cut_string(raw, NAME_ROOM, &length)) return false;
  if (length < 0) {
    rq.refused = true;
    return true;
  }
  trim_char(raw, rq.name, ' ', NAME_ROOM);
  // This is the length before trimming, so it can exceed the text in rq.name. store_name therefore
  // takes the smaller of this and the string length.
  rq.name_len = length;
  return true;
}

bool receive_array(Request& rq, int* values, int room, int* count) {
  *count = 0;
  int n = 0;
  const int r = ccriar(client_connection, 1, values, room, &n);
  if (r == 0 && n >= 0 && n <= room) {
    *count = n;
    return true;
  }
  // The receive has read and dropped an over-long array; a link that failed cannot be
  // told from it here, and the next receive finds out.
  rq.refused = true;
  return true;
}

bool usable_input(int v, Want want) {
  // The range test comes first because v is a number from the client and var_entry is asked only
  // about numbers within the table.
  if (v < 1 || v >= MAX_MAXVARS) return false;
  const FVAR* f = var_entry(v);
  if (f == nullptr || !f->defined || !f->active || !wanted_type(*f, want)) return false;
  return f->vref == PER_NODE || f->vref == PER_ELEM;
}

bool usable_optional(int v, Want want) { return v == -1 || usable_input(v, want); }

bool storable_var(int v) { return v >= -1 && v < MAX_MAXVARS; }

bool parts_and_target(const Request& rq, int type, const FVAR** target) {
  *target = nullptr;
  if (rq.refused) return false;
  for (int number : rq.parts)
    if (number < 1 || number > MAX_PART_NUMBER) return false;
  // True with a null *target means a new variable is wanted. Callers must test the pointer before
  // reading the record.
  if (rq.target == -1) return true;
  // Variable 300 has no recipe entry, so it can never be a computed variable.
  if (rq.target < 1 || rq.target >= MAX_RECIPES) return false;
  const FVAR* f = var_entry(rq.target);
  if (f == nullptr || !f->defined || f->type != type) return false;
  *target = f;
  return true;
}

bool frame_checks(const Request& rq) {
  const FVAR* f = nullptr;
  if (!parts_and_target(rq, rq.result_type, &f)) return false;
  if (f == nullptr) return true;
  if (rq.complex_result && !f->modl.complex) return false;
  // A placeholder can only become the function it stands for; the reader's complex parts
  // are not the calculator's to fill.
  if (f->origin == ORIGIN_PENDING && !is_plot3d_placeholder(*f)) return false;
  // An ordinary variable passes here, and a placeholder passes only when the member declares that
  // it fills one.
  return !is_plot3d_placeholder(*f) || rq.placeholder;
}

bool send_status(const Request& rq) {
  const bool ok = frame_checks(rq);
  ccsint(client_connection, ok ? 1 : -1);
  return ok;
}

void send_final(int status) { ccsint(client_connection, status); }

int lowest_location(const std::vector<int>& list) {
  // -1 means nothing found yet, and it is also the answer for an empty list or one whose entries
  // have no record.
  int location = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const FVAR* f = var_entry(list[i]);
    if (f == nullptr) continue;
    const int l = static_cast<int>(f->vref);
    if (location < 0 || l < location) location = l;
  }
  return location;
}

// A target of -1 makes a new variable and a placeholder is turned into a computed one; both set
// *compute. Any other target keeps its type, location and time set, and its kernel is not run
// here.
int prepare_result(Request& rq, int* out, bool* compute) {
  *compute = false;
  const KindCounts counts = counts_of(rq.result_type);
  int v = rq.target;
  if (v == -1) {
    v = vars_new_slot(rq.complex_result ? 1 : 0, 0);
    if (v < 0) return -1;
    if (v >= MAX_RECIPES) {
      VARNIX_ERROR_NAMED(rq.handler, ERR_TABLE_LIMIT, "No variable is left to hold the result");
      return -1;
    }
    FVAR& f = *Vars[static_cast<size_t>(v)];
    f.type = rq.result_type;
    f.defined = 1;
    f.active = 1;
    f.origin = ORIGIN_COMPUTED;
    const int location = rq.location >= 0 ? rq.location : lowest_location(rq.list);
    // The location is kept in four bits, so the -1 of a list without a location is turned into 0
    // before the mask, which would otherwise make it 15.
    f.vref = static_cast<uint32_t>(location < 0 ? 0 : location) & 0xFu;
    if (rq.geometry_tset) {
      f.any_undef = 0;
      f.modl.tset = static_cast<uint32_t>(geom_tset_ids[0]) & 0x1FFu;
    } else if (rq.step_times != nullptr) {
      f.any_undef = 0;
      const auto& t = *rq.step_times;
      if (from_case_compose_var_tset(0, static_cast<int>(t.size()), t.data(), v) != 0) {
        VARNIX_ERROR_NAMED(rq.handler, error_state, "Composing variable time set");
        return -1;
      }
    } else if (rq.copy && rq.list.size() == 1) {
      // With a single input the undefined flag and time set are taken over directly, so no time
      // set has to be composed.
      const FVAR& x = *Vars[static_cast<size_t>(rq.list[0])];
      f.any_undef = x.any_undef;
      f.modl.tset = x.modl.tset;
    } else {
      f.any_undef = anyundef_vars(static_cast<int>(rq.list.size()), rq.list.data());
      if (compose_var_tset(0, static_cast<int>(rq.list.size()), rq.list.data(), v) != 0) {
        VARNIX_ERROR_NAMED(rq.handler, error_state, "Composing variable time set");
        return -1;
      }
    }
    // The totals rise only once the time set is settled, so the error returns above leave them
    // unchanged.
    ++*counts.computed;
    ++*counts.active;
    *compute = true;
  } else {
    FVAR& f = *Vars[static_cast<size_t>(v)];
    if (rq.placeholder && is_plot3d_placeholder(f)) {
      f.origin = ORIGIN_COMPUTED;
      f.active = 1;
      // The variable moves from the registered total to the computed one. The test keeps the
      // registered total from going below zero.
      if (*counts.registered > 0) --*counts.registered;
      ++*counts.computed;
      ++*counts.active;
      *compute = true;
    }
  }
  *out = v;
  // The location is read back from the record, so new and existing results take the same path.
  // Parts without a slot are skipped.
  const int location = static_cast<int>(Vars[static_cast<size_t>(v)]->vref);
  for (int number : rq.parts) {
    const int slot = part_slot(number);
    if (slot >= 0 && inpvar_alloc(slot, 0, v, location, 0) < 0) return -1;
  }
  forget_special_part_var(v);
  // A variable already in the order is moved to its end together with the entries that followed
  // it, so the order stays valid for a recompute.
  return computed_order_add(rq.result_type, v) < 0 ? -1 : 1;
}

// The part list is moved out of the request, so the count is taken first and rq.parts must not be
// used afterwards. finish calls this after its kernel loop for that reason.
compute_recipe* renew_recipe(Request& rq, int v) {
  auto& entry = How_NCV_var[static_cast<size_t>(v)];
  if (!entry && alloc_compute_recipe(v, rq.result_type) < 0) return nullptr;
  entry->part_count = static_cast<int32_t>(rq.parts.size());
  entry->part_list = std::move(rq.parts);
  return entry.get();
}

void store_name(const Request& rq, int v) {
  FVAR& f = *Vars[static_cast<size_t>(v)];
  // Clearing the whole field removes the old name, even when the new one is empty, and the copy
  // stops one byte short so a terminator remains.
  std::memset(f.name, 0, sizeof f.name);
  const size_t n = std::min(std::strlen(rq.name), static_cast<size_t>(rq.name_len));
  std::memcpy(f.name, rq.name, std::min(n, sizeof f.name - 1));
}

// Copies the bits and does not convert the value: 1.0f gives 0x3F800000 with IEEE floats, not 1.
uint32_t float_word(float x) {
  uint32_t w;
  std::memcpy(&w, &x, 4);
  return w;
}

}  // namespace calc
}  // namespace varnix
