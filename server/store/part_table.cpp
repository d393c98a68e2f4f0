#include "server/store/part_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/store/active_parts.h"
#include "server/store/part_arrays.h"
#include "server/store/var_pointers.h"
#include "server/store/variables.h"

namespace varnix {

std::array<std::unique_ptr<PART>, MAXPART + 1> Parts;
std::array<std::unique_ptr<ORIG>, MAXPART + 1> Origs;
int part_count = 0;
int special_slot_allowed = 0;
int part_slot_map[MAXPART];
int used_part_numbers[MAXPART];

void PartIds::write_later(size_t first, int count, Rule rule, const SharedArray<Array1<IBLANK_REC>>& records,
                          int32_t drop) {
  if (pending_ && pending_->count > count) write_pending();
  pending_.reset();
  if (count <= 0) return;
  const size_t end = first + static_cast<size_t>(count);
  const IBLANK_REC* rec = records ? records->data() + first : nullptr;
  if (!fresh_ || a_.size() < end || (records && records->size() < end)) {
    if (a_.size() >= end) rule(a_.data() + first, rec, count, drop);
    return;
  }
  try {
    pending_ = std::make_unique<Pending>();
  } catch (const std::bad_alloc&) {
    rule(a_.data() + first, rec, count, drop);
    return;
  }
  pending_->first = first;
  pending_->count = count;
  pending_->rule = rule;
  pending_->records.share_from(records);
  pending_->drop = drop;
}

void PartIds::write_pending() const {
  const std::unique_ptr<Pending> p = std::move(pending_);
  p->rule(a_.data() + p->first, p->records ? p->records->data() + p->first : nullptr, p->count, p->drop);
}

void write_deferred_ids(PART& p) {
  p.nodeid.array();
  for (PartIds& ids : p.eleid) ids.array();
}

namespace {

// The slot tables are cleared once, by the first parts_alloc after start-up.
bool parts_first_call = true;

void clear_slot_tables() {
  for (auto& p : Parts) p.reset();
  for (auto& o : Origs) o.reset();
  for (auto& a : Palloc) a.reset();
  for (auto& s : Salloc) s.reset();
}

// Every slot starts with no part behind any number; before the client sends its table
// every number counts as taken.
struct StartState {
  StartState() {
    std::fill(std::begin(part_slot_map), std::end(part_slot_map), -1);
    std::fill(std::begin(used_part_numbers), std::end(used_part_numbers), 0);
  }
} start_state;

int variable_capacity() { return std::max(Vsum.maxvars, 0); }

void fresh_part_header(PART& p) {
  p.file_lab_num = 0;
  p.file_seq_num = 0;
  p.from_block = 0;
  p.sweep_source_lab = -1;
  p.geom_time = -1.0f;
}

// Drops every value of a record (after its values were released) and every per-variable
// capacity of its capacity record, keeping the arrays at their length.
void empty_var_entries(PART& p, VAR_CAPS* caps) {
  for (auto& e : p.va) e.reset();
  for (auto& e : p.vb) e.reset();
  if (caps == nullptr) return;
  auto zero = [](Array1<int>& a) { std::fill(a.begin(), a.end(), 0); };
  zero(caps->num_nodes_va);
  zero(caps->num_nodes_vb);
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    const size_t i = static_cast<size_t>(t);
    zero(caps->num_elems_va[i]);
    zero(caps->num_enods_va[i]);
    zero(caps->num_elems_vb[i]);
    zero(caps->num_enods_vb[i]);
  }
}

}  // namespace

PART* part_at(int slot) {
  if (slot < 0 || slot > MAXPART) return nullptr;
  return Parts[static_cast<size_t>(slot)].get();
}

ORIG_IMAGE orig_image_of(const ORIG& o) {
  ORIG_IMAGE img{};
  img.nnode = o.nnode;
  std::copy(std::begin(o.num_elems), std::end(o.num_elems), img.num_elems);
  img.structured_kind = o.structured_kind;
  for (int a = 0; a < 3; ++a) {
    img.ijk[a] = {o.ijk[a].min, o.ijk[a].max, o.ijk[a].step, o.ijk[a].count, 0, 0};
  }
  return img;
}

void orig_from_image(ORIG& o, const ORIG_IMAGE& img) {
  o.nnode = img.nnode;
  std::copy(std::begin(img.num_elems), std::end(img.num_elems), o.num_elems);
  o.structured_kind = img.structured_kind;
  for (int a = 0; a < 3; ++a) {
    o.ijk[a].min = img.ijk[a].min;
    o.ijk[a].max = img.ijk[a].max;
    o.ijk[a].step = img.ijk[a].step;
    o.ijk[a].count = img.ijk[a].count;
  }
}

int parts_alloc(int slot) {
  const int limit = special_slot_allowed ? MAXPART + 1 : MAXPART;
  if (slot < 0 || slot >= limit) {
    VARNIX_ERROR(ERR_TABLE_LIMIT, "Increase MAXPART dimension");
    return -1;
  }
  if (parts_first_call) {
    clear_slot_tables();
    parts_first_call = false;
  }
  const size_t s = static_cast<size_t>(slot);
  const int cap = variable_capacity();

  if (!Origs[s] && !new_record(Origs[s])) {
    detail::alloc_failed(std::source_location::current(), "parts_alloc", "D1CALLOC memory allocation failed.");
    VARNIX_ERRORF(ERR_MEMORY, "Allocating Origs[%d]", slot);
    return -1;
  }
  if (pvar_palloc_ptrs_per_part(slot, 0, cap) < 0) {
    if (!Palloc[s]) Origs[s].reset();
    return -1;
  }
  if (!Parts[s]) {
    if (!new_record(Parts[s])) {
      detail::alloc_failed(std::source_location::current(), "parts_alloc", "D1CALLOC memory allocation failed.");
      Origs[s].reset();
      Palloc[s].reset();
      VARNIX_ERRORF(ERR_MEMORY, "Allocating (PART*) Parts[%d]", slot);
      return -1;
    }
    fresh_part_header(*Parts[s]);
  } else {
    // A slot re-made for a rebuild keeps its record, but the old values go: release them
    // first (with their temporary files), then empty the entries and their capacities.
    if (inpvar_free_part(slot, 0) < 0) return -1;
    empty_var_entries(*Parts[s], Palloc[s].get());
  }
  return pvar_alloc_ptrs_per_part(Parts[s].get(), 0, cap) < 0 ? -1 : 1;
}

int parts_skin_alloc(int slot) {
  if (slot < 0 || slot > MAXPART - 1) {
    VARNIX_ERROR_NAMED("p in parts_skin_alloc", ERR_TABLE_LIMIT, "Increase MAXPART dimension");
    return -1;
  }
  const size_t s = static_cast<size_t>(slot);
  if (!Parts[s] && parts_alloc(slot) < 0) return -1;
  const int cap = variable_capacity();
  if (pvar_salloc_ptrs_per_part(slot, 0, cap) < 0) return -1;
  PART& p = *Parts[s];
  if (!p.skin) {
    if (!new_record(p.skin)) {
      detail::alloc_failed(std::source_location::current(), "Parts[]:parts_skin_alloc",
                           "D1CALLOC memory allocation failed.");
      return -1;
    }
  } else {
    if (inpvar_free_part(slot, 1) < 0) return -1;
    empty_var_entries(*p.skin, Salloc[s].get());
  }
  if (pvar_alloc_ptrs_per_part(p.skin.get(), 0, cap) < 0) {
    Salloc[s].reset();
    return -1;
  }
  return 1;
}

void part_free(int slot) {
  if (slot < 0 || slot > MAXPART) return;
  const size_t s = static_cast<size_t>(slot);
  if (Parts[s]) {
    inpvar_free_part(slot, 0);
    inpvar_free_part(slot, 1);
    if (Parts[s]->skin) pvar_free_ptrs_per_part(Parts[s]->skin.get());
    pvar_free_ptrs_per_part(Parts[s].get());
  }
  Parts[s].reset();
  Origs[s].reset();
  palloc_free(slot);
  salloc_free(slot);
}

void parts_free_all() {
  for (int slot = 0; slot < part_count && slot < MAXPART; ++slot) part_free(slot);
}

namespace {
// The first free number from 1 up, marked taken with itself; -1 when none is free.
int take_first_free() {
  for (int n = 1; n <= MAX_PART_NUMBER; ++n) {
    if (used_part_numbers[n] == -1) {
      used_part_numbers[n] = n;
      return n;
    }
  }
  return -1;
}
}  // namespace

int alloc_part_number(int* number) {
  const int wanted = *number;
  // A wanted number that is free is kept (and marked 99); anything else (any number,
  // a taken one, one outside 1..4999) gets the first free number. When none is free the
  // part gets no number at all: handing out a taken one would let two parts share it.
  if (wanted >= 1 && wanted <= MAX_PART_NUMBER && used_part_numbers[wanted] == -1) {
    used_part_numbers[wanted] = 99;
    return 1;
  }
  *number = take_first_free();
  if (*number < 0) {
    VARNIX_ERROR(ERR_TABLE_LIMIT, "No free part number");
    return -1;
  }
  return 1;
}

int alloc_part_number_replacing(int* number) {
  const int wanted = *number;
  if (wanted < 1 || wanted > MAX_PART_NUMBER || used_part_numbers[wanted] == -1) return alloc_part_number(number);
  // Taken: the first free number, or, when none is free, the wanted one itself; the
  // caller deletes the part that carries it before it maps the new one.
  const int n = take_first_free();
  *number = n >= 0 ? n : wanted;
  return 1;
}

void check_part_number(int* number) {
  for (int slot = 0; slot < part_count && slot < MAXPART; ++slot) {
    const PART* p = Parts[static_cast<size_t>(slot)].get();
    if (p != nullptr && p->gui_part_num == *number) return;
  }
  *number = -1;
}

int part_slot(int number) {
  if (number < 0 || number >= MAXPART) return -1;
  return part_slot_map[number];
}

int part_has_va(int slot) {
  const PART* p = part_at(slot);
  return p != nullptr && !p->va.empty() ? 1 : 0;
}

void set_element_parent(Array1<int32_t>& parent_el, Array1<int16_t>& parent_type, int index, int type_code, int elem) {
  if (index < 0 || static_cast<size_t>(index) >= parent_el.size() || static_cast<size_t>(index) >= parent_type.size())
    return;
  parent_el[static_cast<size_t>(index)] = elem;
  parent_type[static_cast<size_t>(index)] = static_cast<int16_t>(type_code);
}

int get_element_parent(const Array1<int32_t>& parent_el, const Array1<int16_t>& parent_type, const int32_t* counts,
                       int types, int index, int* type_code, int* elem) {
  if (index < 0) return -1;
  int total = 0;
  for (int t = 0; t < types; ++t) total += counts[t];
  if (index >= total || static_cast<size_t>(index) >= parent_el.size() ||
      static_cast<size_t>(index) >= parent_type.size())
    return -1;
  *type_code = static_cast<uint16_t>(parent_type[static_cast<size_t>(index)]);
  *elem = parent_el[static_cast<size_t>(index)];
  return 1;
}

int use_part_numbers() {
  // The table holds MAXPART entries; a longer announcement fills it and the rest of the
  // values are read and dropped so the link stays in step.
  int count = 0;
  if (ccrint(client_connection, 1, &count) < 0) return -1;
  if (count < 0) return -1;
  const int keep = std::min(count, MAXPART);
  // The values follow the header one int at a time on the wire, so reading them singly
  // is the same stream as one array read, and lets the surplus be dropped.
  std::vector<int> values;
  try {
    values.resize(static_cast<size_t>(keep));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (int i = 0; i < keep; ++i) {
    if (ccrint(client_connection, 1, &values[static_cast<size_t>(i)]) < 0) return -1;
  }
  for (int i = keep; i < count; ++i) {
    int dropped = 0;
    if (ccrint(client_connection, 1, &dropped) < 0) return -1;
  }
  std::copy(values.begin(), values.end(), used_part_numbers);
  return 0;
}

void part_table_reset() {
  for (auto& p : Parts) p.reset();
  for (auto& o : Origs) o.reset();
  for (auto& a : Palloc) a.reset();
  for (auto& s : Salloc) s.reset();
  part_count = 0;
  special_slot_allowed = 0;
  std::fill(std::begin(part_slot_map), std::end(part_slot_map), -1);
  std::fill(std::begin(used_part_numbers), std::end(used_part_numbers), 0);
  parts_first_call = true;
  set_all_parts_active();
}

}  // namespace varnix
