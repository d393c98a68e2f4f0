/*
 * Deletes parts and resets them in place. Deletion runs from the client's command through number
 * lookup and a hook that lets other subsystems drop the part, to the freeing of its arrays, skin,
 * values and records; the later slots then move down by one and the number map follows them. Reset
 * keeps the slot and the arrays but clears counts, flags and value times, first on the part and
 * then on its skin. Both work on the shared tables Parts, Origs, Palloc, Salloc, part_slot_map and
 * the per-slot settings, which have to stay in step.
 */
#include "server/store/part_delete.h"

#include <algorithm>
#include <cstring>

#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/store/neighbour_maps.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/store_hooks.h"
#include "server/store/trace_state.h"
#include "server/store/var_pointers.h"

namespace varnix {

// Values and capacities are found by slot, not through the skin pointer, so they are released only
// if this skin is still the one its owner holds. A caller must therefore clear the owner's `skin`
// field after this call, not before it.
void free_part_skin(int slot, PART* skin) {
  if (skin == nullptr) return;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    skin->ele_con[t].reset();
    skin->num_elems[t] = 0;
  }
  skin->nnode = 0;
  skin->coords.reset();
  // The values, their va / vb tables and the Salloc capacities: a skin without coordinates
  // still holds the work cell's values.
  PART* owner = part_at(slot);
  if (owner != nullptr && owner->skin.get() == skin) {
    inpvar_free_part(slot, 1);
    salloc_free(slot);
  }
  pvar_free_ptrs_per_part(skin);
  build_map_free(skin);
  skin->srchg.reset();
  skin->srchg2.reset();
}

namespace {

// The iso and clip field cache is kept per slot, so it moves with its part.
void move_part_settings(int from, int to) {
  // Slots beyond the settings tables have no cache to move, so a move with either end outside them
  // does nothing.
  if (from < 0 || from >= PART_SETTINGS_SLOTS || to < 0 || to >= PART_SETTINGS_SLOTS) return;
  PartSettings& s = part_settings;
  const size_t f = static_cast<size_t>(from), t = static_cast<size_t>(to);
  s.iso_field_kind[t] = s.iso_field_kind[f];
  s.iso_field_var[t] = s.iso_field_var[f];
  std::copy(std::begin(s.iso_field_param[f]), std::end(s.iso_field_param[f]), s.iso_field_param[t]);
  s.iso_field_tool_type[t] = s.iso_field_tool_type[f];
  std::copy(std::begin(s.iso_field_tool_param[f]), std::end(s.iso_field_tool_param[f]), s.iso_field_tool_param[t]);
  s.iso_field_rebuilt[t] = s.iso_field_rebuilt[f];
  s.iso_field_time[t] = s.iso_field_time[f];
}

// Zeroes the maps only as far as they were in use, so the old count and max are read before they
// are cleared: with max 4, rgrid has entries 0 to 4 zeroed. The clamp keeps a negative count or a
// short array within bounds. Going through writable() gives this level its own copy first, so a
// second time level that shares the map keeps its planes.
void clear_axis(IJK_AXIS& ax) {
  if (ax.grid) {
    auto& g = ax.grid.writable();
    std::fill(g.begin(), g.begin() + std::clamp<long>(ax.count, 0, static_cast<long>(g.size())), 0);
  }
  if (ax.rgrid) {
    auto& r = ax.rgrid.writable();
    std::fill(r.begin(), r.begin() + std::clamp<long>(static_cast<long>(ax.max) + 1, 0, static_cast<long>(r.size())),
              0);
  }
  ax.min = ax.max = ax.step = ax.count = 0;
}

}  // namespace

// Once a slot below part_count is freed, every later part sits one slot lower, so slot numbers and
// PART pointers looked up by slot before the call must be fetched again.
void free_part_arrays(int slot, int number) {
  PART* p = part_at(slot);
  if (p == nullptr) return;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    inpart_dealloc(slot, ELECON, t);
    inpart_dealloc(slot, ELEID, t);
  }
  inpart_dealloc(slot, BORDMAP, 0);
  inpart_dealloc(slot, BORDMATCH, 0);
  inpart_dealloc(slot, FEATMAP, 0);
  inpart_dealloc(slot, BORDMAP_ELEM, 0);
  inpart_dealloc(slot, FEATMAP_ELEM, 0);
  for (int t = 0; t < NUM_BORDER_TYPES; ++t) inpart_dealloc(slot, ELEBORD, t);
  for (int t = 1; t < NUM_FEATURE_TYPES; ++t) inpart_dealloc(slot, ELEFEAT, t);
  inpart_dealloc(slot, PCOORD, 0);
  inpart_dealloc(slot, IBLANKING, 0);
  for (int a = 0; a < 3; ++a) {
    inpart_dealloc(slot, IJK_GRID, a);
    inpart_dealloc(slot, IJK_RGRID, a);
  }
  inpart_dealloc(slot, NODEID, 0);
  inpart_dealloc(slot, FNODE_MAP, 0);
  inpart_dealloc(slot, UNDEV_COORDS, 0);
  inpart_dealloc(slot, UNDEV_SNORMS, 0);
  inpart_dealloc(slot, UNDEV_VERTEX, 0);
  if (slot < PART_SETTINGS_SLOTS) reset_part_settings(slot);
  // Second-level arrays shared with the first are counted holders: letting go of both
  // frees each array once.
  for (auto& c : p->ele_con2) c.reset();
  p->coords2.reset();
  p->iblank2.reset();
  for (auto& ax : p->ijk2) {
    ax.grid.reset();
    ax.rgrid.reset();
  }
  inpart_dealloc(slot, SRCHG_A, 0);
  p->srchg2.reset();
  build_map_free(p);
  free_part_skin(slot, p->skin.get());
  p->skin.reset();
  // The trace caches name cells by slot, and the slots are about to move.
  reset_trace_cell_caches();
  // Values go first, then their tables, then the capacities, as in part_free. The calls that take
  // a slot need the record still in place, so Parts[s] is let go only afterwards.
  inpvar_free_part(slot, 0);
  pvar_free_ptrs_per_part(p);
  palloc_free(slot);
  const size_t s = static_cast<size_t>(slot);
  Parts[s].reset();
  Origs[s].reset();
  // The work slot lies outside the count, so freeing it moves nothing.
  if (slot < part_count) {
    // With part_count 5 and slot 2, parts 3 and 4 move to slots 2 and 3, and slot 4 is left over
    // for the clearing below.
    for (int t = slot; t < part_count - 1; ++t) {
      const size_t to = static_cast<size_t>(t), from = to + 1;
      Parts[to] = std::move(Parts[from]);
      Palloc[to] = std::move(Palloc[from]);
      Origs[to] = std::move(Origs[from]);
      Salloc[to] = std::move(Salloc[from]);
      move_part_settings(t + 1, t);
      PART* m = Parts[to].get();
      // An empty slot has no number to remap and no skin to correct.
      if (m == nullptr) continue;
      if (m->gui_part_num >= 0 && m->gui_part_num < MAXPART) part_slot_map[m->gui_part_num] = t;
      // In a skin, gui_part_num holds the owner's slot rather than a client number, so it has to
      // follow the move.
      if (m->skin) m->skin->gui_part_num = t;
    }
  }
  // At this point the later parts have already moved, but part_count and the map entry of the
  // deleted number still have their old values.
  if (store_hooks.leave_periodic_frames) store_hooks.leave_periodic_frames(number);
  if (number >= 0 && number < MAXPART) part_slot_map[number] = -1;
  if (slot < part_count) {
    --part_count;
    const size_t last = static_cast<size_t>(part_count);
    Parts[last].reset();
    Palloc[last].reset();
    Origs[last].reset();
    Salloc[last].reset();
    // The settings were copied down rather than moved, so the vacated last slot still holds those
    // of the part that left it.
    reset_part_settings(part_count);
  }
}

// On success *slot is the slot the part had before compaction; afterwards that slot holds the next
// part, if there was one.
void delete_part(int number, int* slot) {
  *slot = part_slot(number);
  if (*slot < 0 || *slot >= part_count || part_at(*slot) == nullptr) {
    *slot = -1;
    return;
  }
  // Called before anything is freed, while the slot still holds the part and the map still leads
  // to it.
  if (store_hooks.forget_part) store_hooks.forget_part(number, *slot);
  free_part_arrays(*slot, number);
}

// An unknown number still gives 0; only a failed read from the client gives -1.
int delete_part_cmd() {
  int number = 0;
  if (ccrint(client_connection, 1, &number) < 0) return -1;
  int slot = -1;
  delete_part(number, &slot);
  return 0;
}

void reset_part_record(int slot, int which) {
  PART* owner = part_at(slot);
  if (owner == nullptr) return;
  PART* p = which == 1 ? owner->skin.get() : owner;
  if (p == nullptr) return;
  // Origs describes the part itself, so resetting the skin leaves it alone. Only its counts are
  // cleared, not its index maps.
  if (which == 0) {
    if (ORIG* o = Origs[static_cast<size_t>(slot)].get()) {
      o->nnode = 0;
      std::fill(std::begin(o->num_elems), std::end(o->num_elems), 0);
      o->structured_kind = 0;
      for (auto& ax : o->ijk) ax.min = ax.max = ax.step = ax.count = 0;
    }
  }
  p->file_lab_num = 0;
  p->file_seq_num = 0;
  p->from_block = 0;
  p->sweep_source_lab = -1;
  p->part_type = part_type_code::MODEL;
  p->has_nsided = 0;
  std::memset(p->description, 0, sizeof p->description);
  p->n3s_derived = 0;
  p->dimension_state = 0;
  p->elem_maps_built = 0;
  p->nsided_maps_built = 0;
  p->structured_kind = 0;
  p->cell_type = 0;
  p->num_cells = 0;
  p->num_cell_elems = 0;
  for (auto& ax : p->ijk) clear_axis(ax);
  // Uses the old node count to decide how much to clear, so nnode may be zeroed only further down.
  if (p->nnode != 0 && p->iblank) {
    // Ids left to the records take their numbers first, rather than a copy of them.
    write_deferred_ids(*p);
    auto& ib = p->iblank.writable();
    std::fill(ib.begin(), ib.begin() + std::clamp<long>(p->nnode, 0, static_cast<long>(ib.size())), IBLANK_REC{0, 0});
  }
  p->free_axes[0] = p->free_axes[1] = 0;
  p->iblank_select = 2;
  std::fill(std::begin(p->num_elems), std::end(p->num_elems), 0);
  std::fill(std::begin(p->num_border_elems), std::end(p->num_border_elems), 0);
  std::fill(std::begin(p->num_feature_elems), std::end(p->num_feature_elems), 0);
  p->num_border_nodes = 0;
  p->num_feature_nodes = 0;
  p->geom_time = -1.0f;
  p->geom_changed = 0;
  p->loaded = 0;
  p->nnode = 0;
  for (auto* table : {&p->va, &p->vb}) {
    // The value records stay in their tables for reuse; the mask clears the low nine bits of flags
    // and keeps the rest, so 0x3FF becomes 0x200.
    for (auto& rec : *table) {
      if (!rec) continue;
      rec->flags &= ~0x1FFu;  // averaged and the location bits
      rec->has_defined = 0;
      rec->has_undefined = 0;
      // The values belonged to the part as it was: a part rebuilt at the same step (a
      // changing connectivity read again) must have them read again, not skipped as
      // current.
      rec->time = -1.0f;
    }
  }
  p->normal_cached = 0;
  p->num_undev_vertex = 0;
  // Settings and iso files belong to the slot, so this runs for the part and the skin alike; the
  // work slot is left out.
  if (slot < MAXPART) {
    reset_part_settings(slot);
    if (store_hooks.delete_part_isofiles) store_hooks.delete_part_isofiles(slot);
  }
}

void reset_part(int number, int* slot) {
  *slot = part_slot(number);
  // An unknown number gives slot -1, for which part_at returns null, so one test covers both a
  // missing number and an empty slot.
  if (part_at(*slot) == nullptr) {
    *slot = -1;
    return;
  }
  reset_part_record(*slot, 0);
  if (Parts[static_cast<size_t>(*slot)]->skin) reset_part_record(*slot, 1);
}

}  // namespace varnix
