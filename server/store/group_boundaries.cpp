/*
 * Finds the border nodes that the listed parts have in common and drops the border elements made
 * only of them. remove_group_boundaries turns part numbers into slots, has each border built, then
 * visits the nodes part by part, pairing them by periodic match or through hash table 1. The sign
 * of a border_map entry carries the result: negate_at makes it negative for a shared node, the
 * element pass reads it, and the signs are restored before compaction. Hash table 1 and the T_NID
 * scratch array are work space and get overwritten.
 */
#include "server/store/group_boundaries.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/store/borders.h"
#include "server/store/hash_tables.h"
#include "server/store/part_table.h"
#include "server/store/periodic_match.h"
#include "server/store/scratch_pool.h"

namespace varnix {

// Coincident border nodes are found by hashing their coordinates, quantised relative to
// the group's bounding box: a digit count d makes nodes within about one part in 10^d of
// the box extent fall into the same cell. Periodic copies that carry a border match are
// paired by that bookkeeping instead. A border element all of whose nodes turned out
// shared is an inner wall and is dropped.

int float_hash_digit_count = 4;

namespace {

// The factors differ per axis because the hash key XORs the three results: with one common factor,
// equal fractions on two axes would cancel out.
constexpr double kMultiplier[3] = {134217727.0, 536870909.0, 33554432.0};
constexpr double kMinExtent = 0.00001;

int instance_count(const PART& p) { return static_cast<int>(p.periodic_info.second); }
int copy_index(const PART& p) { return static_cast<int>(p.periodic_info.instance); }

// Quantised coordinate: computed in 64 bits, since 10^digits passes 32 bits from 10 digits
// on; the result is a fraction of the multiplier and fits an int.
int32_t quantise(double coord, double minimum, double inv_extent, double bias, double scale, double mult) {
  // The bias amounts to 0.05 of a cell, so a node a rounding error below a cell edge still lands
  // in the upper cell. With 4 digits, a node at 0.25 of the extent gives 2500.05, cut to 2500, and
  // on the x axis 0.25 * 134217727 cut to 33554431.
  const double u = (coord - minimum) * inv_extent + bias;
  const double i = std::trunc(u * scale);
  return static_cast<int32_t>(std::trunc((i / scale) * mult));
}

// Marks a border node as shared. An entry that is already negative stays so, since a node met by a
// third part must not flip back to unshared.
void negate_at(PART& q, int node) {
  if (node < 1 || node > q.num_border_nodes || q.border_map.size() <= static_cast<size_t>(node)) return;
  int32_t& m = q.border_map[static_cast<size_t>(node)];
  if (m > 0) m = -m;
}

}  // namespace

void group_border_bbox(int count, const int* slots, double mult[3], double inv_extent[3], double minimum[3]) {
  double lo[3] = {0, 0, 0};
  double hi[3] = {0, 0, 0};
  bool any = false;
  for (int n = 0; n < count; ++n) {
    const PART* p = part_at(slots[n]);
    if (p == nullptr || !p->coords) continue;
    const Array2<float>& c = *p->coords;
    if (c.size() < 3) continue;
    for (int t = 0; t < NUM_BORDER_TYPES; ++t) {
      for (int r = 0; r < p->num_border_elems[t]; ++r) {
        const int32_t* row = p->ele_con_border[t][r];
        for (int j = 0; j < nodes_per_element[t]; ++j) {
          const int b = std::abs(row[j]);
          if (b < 1 || static_cast<size_t>(b) >= p->border_map.size()) continue;
          const size_t node = static_cast<size_t>(std::abs(p->border_map[static_cast<size_t>(b)]));
          if (node >= c[0].size() || node >= c[1].size() || node >= c[2].size()) continue;
          for (int a = 0; a < 3; ++a) {
            const double v = c[static_cast<size_t>(a)][node];
            if (!any) {
              // The first usable node sets both corners; starting from the zeros would pull the
              // origin into the box of a group that lies away from it.
              lo[a] = hi[a] = v;
            } else {
              lo[a] = std::min(lo[a], v);
              hi[a] = std::max(hi[a], v);
            }
          }
          any = true;
        }
      }
    }
  }
  for (int a = 0; a < 3; ++a) {
    mult[a] = kMultiplier[a];
    minimum[a] = lo[a];
    const double extent = hi[a] - lo[a];
    inv_extent[a] = std::fabs(extent) < kMinExtent ? 1.0 : 1.0 / extent;
  }
}

int remove_group_boundaries(int count, int* list, int mode) {
  if (list == nullptr || count <= 0) return 0;
  int kept = 0;
  for (int n = 0; n < count; ++n) {
    const int number = list[n];
    const int slot = number >= 1 && number <= MAX_PART_NUMBER ? part_slot_map[number] : -1;
    const PART* p = slot >= 0 ? part_at(slot) : nullptr;
    if (p == nullptr) continue;
    if (mode == 0 && p->dimension_state != 0) continue;
    // Writing in place is safe because kept never passes n: with numbers 7, 9, 12 and no part 9,
    // the slots of 7 and 12 end up in entries 0 and 1.
    list[kept++] = slot;
  }
  count = kept;
  if (count == 0) return 0;
  if (count == 1) {
    build_border_hash(list[0]);
    return 0;
  }
  const MODEL_MATCH& m = Model_match_array;
  const bool match_data = m.num_pairs > 0 || m.block_match_flag != 0;
  if (match_data) {
    const int inst = instance_count(*Parts[static_cast<size_t>(list[0])]);
    bool same = inst >= 2;
    for (int n = 1; n < count && same; ++n) same = instance_count(*Parts[static_cast<size_t>(list[n])]) == inst;
    if (same) {
      // Copies go in instance order because the periodic pairing below matches a node against the
      // part visited just before it. This is done only when all parts have the same instance count
      // of at least 2.
      bool swapped = true;
      while (swapped) {
        swapped = false;
        for (int n = 0; n + 1 < count; ++n) {
          if (copy_index(*Parts[static_cast<size_t>(list[n])]) > copy_index(*Parts[static_cast<size_t>(list[n + 1])])) {
            std::swap(list[n], list[n + 1]);
            swapped = true;
          }
        }
      }
    }
  }
  long long total = 0;
  int most = 0;
  for (int n = 0; n < count; ++n) {
    build_border_hash(list[n]);
    const PART& p = *Parts[static_cast<size_t>(list[n])];
    total += p.num_border_nodes;
    if (p.border_match_built == 1) most = std::max(most, p.num_border_nodes);
  }
  // Without the visitor array most becomes 0, so every node takes the coordinate path instead of
  // the call failing.
  if (most > 0 && temp_array_alloc(T_NID, most + 1, 0, 0) < 0) most = 0;
  // Three buckets per four border nodes, at least 10: 1000 nodes ask for 750. A record takes 6
  // ints: key, two quantised coordinates, owner slot, border node and chain link.
  const long long buckets = std::max<long long>(10, static_cast<long long>(static_cast<double>(total) * 0.75));
  if (buckets > INT32_MAX / 6 || init_hash_table(1, static_cast<int>(buckets), 6) == nullptr) return 1;

  double mult[3], inv[3], lo[3];
  group_border_bbox(count, list, mult, inv, lo);
  const double scale = std::pow(10.0, float_hash_digit_count);
  const double bias = 0.5 / (10.0 * scale);
  Array1<int32_t>& last_visitor = temp_arrays.nid;
  // Slot 0 is a valid part, so "not visited yet" has to be -1.
  for (int k = 1; k <= most; ++k) last_visitor[static_cast<size_t>(k)] = -1;

  int visits = count;
  const PART& first = *Parts[static_cast<size_t>(list[0])];
  if (m.periodic_kind == 2 && match_data && first.border_match_built == 1) {
    const double turn = static_cast<double>(instance_count(first)) * m.rotation_step;
    // When the copies close a full circle, such as 4 steps of 1.5708 = 6.2832, the first part is
    // visited again at the end so that it can pair with the last copy.
    if (turn > 6.283 && turn < 6.2833) ++visits;
  }
  std::vector<int> owners(static_cast<size_t>(4 * count + 16));
  std::vector<int> values(owners.size());
  for (int v = 0; v < visits; ++v) {
    const int ps = list[v % count];
    PART& p = *Parts[static_cast<size_t>(ps)];
    if (!p.coords || p.coords->size() < 3) continue;
    const Array2<float>& c = *p.coords;
    const bool periodic = p.border_match_built == 1 && p.border_match.size() > static_cast<size_t>(p.num_border_nodes);
    for (int k = 1; k <= p.num_border_nodes; ++k) {
      const int node = p.border_map[static_cast<size_t>(k)];
      // Already marked by an earlier partner. It needs no record of its own, as the partner's
      // record stays in the table for later parts to find.
      if (node <= 0) continue;
      int found = 0;
      const int bm = periodic ? p.border_match[static_cast<size_t>(k)] : 0;
      if (bm != 0 && k <= most) {
        const int r = last_visitor[static_cast<size_t>(k)];
        // The match entry names the partner's border node in the part that last visited number k.
        // A match entry of zero or less makes no pair here, though a negative one still records
        // the visit.
        if (r != -1 && r != ps && bm > 0) {
          owners[0] = r;
          values[0] = bm;
          found = 1;
        }
        last_visitor[static_cast<size_t>(k)] = ps;
      } else {
        if (static_cast<size_t>(node) >= c[0].size() || static_cast<size_t>(node) >= c[1].size() ||
            static_cast<size_t>(node) >= c[2].size())
          continue;
        int32_t q[3];
        for (int a = 0; a < 3; ++a)
          q[a] = quantise(c[static_cast<size_t>(a)][static_cast<size_t>(node)], lo[a], inv[a], bias, scale, mult[a]);
        // The records compare only the key and the first two values; when these agree, the XOR
        // forces the size of the third to agree as well.
        const int key = std::abs(q[0]) ^ std::abs(q[1]) ^ std::abs(q[2]);
        const int pair[2] = {q[0], q[1]};
        // A full list still names real matches; a record that could not be added only
        // means later parts will not see this node.
        hash_collect_matches_t1(key, ps, k, pair, &found, owners, values);
      }
      if (found > 0) {
        // Both sides are marked, because the partner was visited earlier and found nothing at that
        // time.
        negate_at(p, k);
        for (int i = 0; i < found; ++i) {
          PART* q = part_at(owners[static_cast<size_t>(i)]);
          if (q != nullptr) negate_at(*q, values[static_cast<size_t>(i)]);
        }
      }
    }
  }

  for (int n = 0; n < count; ++n) {
    PART& p = *Parts[static_cast<size_t>(list[n])];
    bool marked = false;
    for (int t = 0; t < NUM_BORDER_TYPES; ++t) {
      for (int r = 0; r < p.num_border_elems[t]; ++r) {
        int32_t* row = p.ele_con_border[t][r];
        bool all = true;
        for (int j = 0; j < nodes_per_element[t] && all; ++j) {
          const int b = row[j];
          // One unshared or out-of-range node keeps the element: a quad4 with three shared nodes
          // stays in the border.
          all = b >= 1 && static_cast<size_t>(b) < p.border_map.size() && p.border_map[static_cast<size_t>(b)] < 0;
        }
        if (all) {
          row[0] = -1;
          marked = true;
        }
      }
    }
    // The signs were only marks for this pass. They are restored after all elements of the part
    // have been tested, and before the border is compacted.
    for (int k = 1; k <= p.num_border_nodes; ++k) {
      int32_t& e = p.border_map[static_cast<size_t>(k)];
      if (e < 0) e = -e;
    }
    if (marked) compact_border_elems(list[n]);
  }
  return 0;
}

// A null pointer or any other mode changes nothing. A new count applies from the next
// remove_group_boundaries call, which derives its scale from it; 1 is stored as 2 and 20 as 14.
void float_hash_digits(int* value, int mode) {
  if (value == nullptr) return;
  if (mode == 0) {
    *value = float_hash_digit_count;
  } else if (mode == 1) {
    float_hash_digit_count = std::clamp(*value, 2, 14);
  }
}

void group_boundaries_reset() { float_hash_digit_count = 4; }

}  // namespace varnix
