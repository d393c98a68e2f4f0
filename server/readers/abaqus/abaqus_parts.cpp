// The two part builders of the Abaqus reader: one part of every element ("All_Elements",
// or the name of the one set), or one part per element set and surface, with their node
// and element label maps (hash tables 2 and 3) for the value readers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "server/core/error.h"
#include "server/native/file_parts.h"
#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/readers/abaqus/abaqus_model.h"
#include "server/readers/reader_parts.h"
#include "server/readers/used_nodes.h"
#include "server/store/data_set.h"
#include "server/store/hash_tables.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace varnix {

namespace {

constexpr int ELEMENT_TABLE = 3;

void missing_node(int label) { std::fprintf(stderr, "*** node id: %d has no corresponding node ****\n", label); }

// Files one entry under label: the set index, the element type and the element's row in its part,
// handed over as arrays of one. Any negative result of the lookup becomes -1, which the caller
// turns into a failed build.
int add_element_entry(int label, int sub, int type, int index) {
  int count = 0;
  int s[1] = {sub}, t[1] = {type}, i[1] = {index};
  return hash_lookup_two_level(label, 1, &count, s, t, i) < 0 ? -1 : 0;
}

// Every model element, real or facet, by a global number g: types in order, the real
// elements of a type before its facets.
struct ModelElements {
  // The entry past the last type holds the total, so base[t + 1] can be read for the last type
  // too. With 5 real elements and 2 facets of type 0, base[1] is 7, and g = 6 is k = 6 of type 0,
  // its facet 6 - 5 = 1.
  int base[NUM_ELEMENT_TYPES + 1] = {};
  int real[NUM_ELEMENT_TYPES] = {};
  int total = 0;
  void count() {
    const AbaqusModel& m = abaqus_model;
    total = 0;
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      base[t] = total;
      real[t] = m.elems[t].count;
      total += m.elems[t].count + m.facets[t].count;
    }
    base[NUM_ELEMENT_TYPES] = total;
  }
  // g must lie in 0..total-1, as the loop has no other stop. A type without elements has base[t]
  // equal to base[t + 1] and is stepped over.
  int type_of(int g) const {
    int t = 0;
    while (g >= base[t + 1]) ++t;
    return t;
  }
  // The element's label as the sets know it (a facet's: its element's plus the largest).
  int32_t label(int t, int k) const {
    const AbaqusModel& m = abaqus_model;
    return k < real[t] ? m.elems[t].labels[static_cast<size_t>(k)]
                       : m.facets[t].labels[static_cast<size_t>(k - real[t])] + abaqus_max_elem_label;
  }
  // The row holds node labels as the file gave them, not node indices. It points into the model's
  // own list, so it holds until that list is resized or swapped away.
  const int32_t* nodes(int t, int k) const {
    const AbaqusModel& m = abaqus_model;
    const int npe = nodes_per_element[t];
    return k < real[t] ? m.elems[t].conn.data() + static_cast<size_t>(k) * npe
                       : m.facets[t].conn.data() + static_cast<size_t>(k - real[t]) * npe;
  }
};

// Model elements by label: per label the range of their global numbers, through an offset
// table when labels are compact, else a sorted list.
class LabelIndex {
 public:
  // Fills order_ with the global numbers grouped by label, ascending within a label on both paths.
  // Returns false when memory fails and leaves the message to the caller.
  bool build(const ModelElements& me) {
    try {
      labels_.resize(static_cast<size_t>(me.total));
      for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
        for (int g = me.base[t]; g < me.base[t + 1]; ++g) labels_[static_cast<size_t>(g)] = me.label(t, g - me.base[t]);
      lo_ = 0;
      hi_ = -1;
      if (me.total > 0) {
        lo_ = *std::min_element(labels_.begin(), labels_.end());
        hi_ = *std::max_element(labels_.begin(), labels_.end());
      }
      // The offset table is taken when it stays small against the model: 10 elements labelled
      // within 1..1000 span 999, not above 4 * 10 + 1024 = 1064. The difference is taken in 64
      // bits because labels of opposite sign could overflow an int. An empty model leaves lo_ 0
      // and hi_ -1, so that find refuses every label.
      compact_ = me.total == 0 || (lo_ >= 0 && static_cast<long long>(hi_) - lo_ <= 4LL * me.total + 1024);
      order_.resize(static_cast<size_t>(me.total));
      if (compact_) {
        start_.assign(static_cast<size_t>(hi_ - lo_ + 2), 0);
        // A counting sort: each label is counted one place up, so that the running sum turns
        // start_[k] into the number of elements with a smaller label. Labels 5, 7, 5 count as 0,
        // 2, 0, 1 and sum to 0, 2, 2, 3: label 5 owns places 0 and 1 of order_, label 6 none,
        // label 7 place 2.
        for (int32_t l : labels_) ++start_[static_cast<size_t>(l - lo_) + 1];
        for (size_t k = 1; k < start_.size(); ++k) start_[k] += start_[k - 1];
        // The write positions advance in a copy, since find still needs start_ as the range
        // bounds.
        std::vector<int> fill(start_.begin(), start_.end() - 1);
        for (int g = 0; g < me.total; ++g)
          order_[static_cast<size_t>(fill[static_cast<size_t>(labels_[static_cast<size_t>(g)] - lo_)]++)] = g;
      } else {
        for (int g = 0; g < me.total; ++g) order_[static_cast<size_t>(g)] = g;
        // The stable sort keeps elements of equal label in ascending global number, as the
        // counting sort does.
        std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
          return labels_[static_cast<size_t>(a)] < labels_[static_cast<size_t>(b)];
        });
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // The global numbers of the elements of a label.
  std::pair<const int*, const int*> find(int32_t label) const {
    // The returned pointers reach into order_ and hold until the next build; a label without
    // elements gives an empty range.
    const int* o = order_.data();
    if (compact_) {
      if (label < lo_ || label > hi_) return {o, o};
      const size_t k = static_cast<size_t>(label - lo_);
      return {o + start_[k], o + start_[k + 1]};
    }
    // The two searches hand their comparison its arguments in opposite order: element then label
    // here, label then element for the upper bound.
    auto lo = std::lower_bound(order_.begin(), order_.end(), label,
                               [&](int g, int32_t l) { return labels_[static_cast<size_t>(g)] < l; });
    auto hi = std::upper_bound(lo, order_.end(), label,
                               [&](int32_t l, int g) { return l < labels_[static_cast<size_t>(g)]; });
    return {o + (lo - order_.begin()), o + (hi - order_.begin())};
  }

 private:
  std::vector<int32_t> labels_;
  std::vector<int> order_;
  std::vector<int> start_;
  int32_t lo_ = 0, hi_ = -1;
  bool compact_ = true;
};

// Surfaces become sets: one of the name among the sets that existed at the first record
// 2001 takes the facets as its members, else a new set holds them.
int surfaces_to_sets() {
  AbaqusModel& m = abaqus_model;
  AbaqusElemSets& sets = abaqus_elem_sets;
  // While this is 0 no name is matched, so surfaces met before the first one flagged
  // after_first_2001 become new sets even when a set has their name. That first flagged surface
  // freezes the count, and sets appended later are not matched either: two later surfaces of one
  // new name give two sets.
  int existing = 0;
  bool fixed = false;
  try {
    for (const AbaqusSurface& s : m.surfaces) {
      if (s.after_first_2001 && !fixed) {
        existing = sets.count;
        fixed = true;
      }
      if (s.announced < 1 || sets.count >= ABQ_MAX_SETS) continue;
      AbaqusElemSet* target = nullptr;
      // The search runs on after a match, so the last of several sets with the same name is the
      // one taken.
      for (int k = 0; k < existing; ++k)
        if (std::strncmp(sets.sets[static_cast<size_t>(k)].name, s.name, 10) == 0)
          target = &sets.sets[static_cast<size_t>(k)];
      if (target == nullptr) {
        sets.sets.resize(static_cast<size_t>(sets.count) + 1);
        // The pointer is taken after the resize, which may move the sets.
        target = &sets.sets[static_cast<size_t>(sets.count)];
        std::snprintf(target->name, sizeof target->name, "%s", s.name);
        ++sets.count;
      }
      // The facets replace the members of a matched set; they are not added to them.
      target->members.clear();
      // The same shift as in ModelElements::label, or the index would not find the facets: with a
      // largest element label of 1000, the facet on element 12 is listed as 1012.
      for (int32_t f : s.facets) target->members.push_back(f + abaqus_max_elem_label);
    }
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED(" ", ERR_MEMORY, "D1REALLOC memory reallocation failed.");
    return 2;
  }
  return 0;
}

}  // namespace

// Builds from the elements counted before the first record 2001 and moves the model's arrays into
// the part instead of copying them, so the model no longer holds its nodes and those elements
// afterwards. Returns 5 for a model without nodes or such elements, or for an element that names
// an unknown node, and 1 for the other failures.
int get_single_geometry() {
  AbaqusModel& m = abaqus_model;
  long elements = 0;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) elements += m.elems_before_2001[t];
  if (m.nodes == 0 || elements == 0) return 5;
  part_count = 0;
  int number = 1;
  const char* name = abaqus_elem_sets.count > 0 && abaqus_elem_sets.sets[0].name[0] != '\0'
                         ? abaqus_elem_sets.sets[0].name
                         : "All_Elements";
  if (open_reader_part(0, 1, 1, name, &number) < 0) return 1;
  auto fail = [&](int code) {
    drop_reader_parts_from(0);
    return code;
  };
  PART& p = *Parts[0];
  ORIG& o = *Origs[0];
  const int n = m.nodes;
  p.nnode = n;
  o.nnode = n;
  // Has to come before the swaps below, which take the coordinate arrays out of the model.
  note_model_nodes(abaqus_model.x.data(), abaqus_model.y.data(), abaqus_model.z.data(), abaqus_model.nodes);
  try {
    Array2<float>& xyz = p.coords.make();
    xyz.resize(3);
    // Node records are 1-based, so n nodes need n + 1 entries, entry 0 being a filler.
    for (Array1<float>* a : {&m.x, &m.y, &m.z}) a->resize(static_cast<size_t>(n) + 1);
    xyz[0].swap(m.x);
    xyz[1].swap(m.y);
    xyz[2].swap(m.z);
    // The model's label list becomes the part's node ids as it stands.
    m.label.resize(static_cast<size_t>(n) + 1);
    p.nodeid.swap(m.label);
    p.nodeid[0] = 0;
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      const int c = m.elems_before_2001[t];
      if (c == 0) continue;
      AbaqusTypeList& l = m.elems[t];
      FastArray2<int32_t>& con = p.ele_con[t].make();
      // Cuts the list to the first c rows, dropping elements scanned after the first record 2001.
      // With 5 elements of 8 nodes, 3 of them before it, 24 labels stay.
      l.conn.resize(static_cast<size_t>(c) * nodes_per_element[t]);
      con.block.swap(l.conn);
      con.rows = c;
      con.cols = nodes_per_element[t];
      l.labels.resize(static_cast<size_t>(c));
      p.eleid[t].swap(l.labels);
      p.num_elems[t] = c;
      o.num_elems[t] = c;
      abaqus_count_type(t, c, m.type_name[t]);
    }
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("get_single_geometry", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return fail(1);
  }
  abaqus_store_heading();
  // The labels are read from the part because the swap above moved them there. The map must stand
  // before the connectivity is translated below.
  if (abaqus_build_node_map(p.nodeid.data()) != 0) return fail(1);
  // Element k of type t under its label; labels that run on one by one (most models) keep
  // the table as those runs until its records are wanted.
  two_level_list lists[NUM_ELEMENT_TYPES] = {};
  int used = 0;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    if (p.num_elems[t] > 0) lists[used++] = {p.eleid[t].data(), p.num_elems[t], 0, t, 0};
  if (hash_make_two_level(element_count_summary.total, 5, std::span(lists, static_cast<size_t>(used))) < 0)
    return fail(1);
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    if (p.num_elems[t] == 0) continue;
    // Rows whose labels are all node numbers already need no pass.
    if (abaqus_node_map_is_identity() && m.elems[t].labels_within(n)) continue;
    // Reached when the node map is not the identity or some label may lie outside 1..n. The reach
    // tested covers the rows cut off above as well, which can cost a needless pass but cannot skip
    // a needed one. A label of 0 counts as the largest, so a row with a missing node comes here
    // and fails.
    int32_t* q = p.ele_con[t]->block.data();
    const long cells = static_cast<long>(p.num_elems[t]) * nodes_per_element[t];
    if (const long c = abaqus_map_node_labels(q, cells); c >= 0) {
      // The replacement stops at the first unknown label and leaves it in place, so q[c] is still
      // the label from the file.
      missing_node(q[c]);
      return fail(5);
    }
  }
  if (inpart_alloc(0, FNODE_MAP, 0, n + 1, 0, 0) < 0) return fail(1);
  // The part took over the whole node list in its order, so part node i is model node i.
  for (int i = 0; i <= n; ++i) p.fnode_map[static_cast<size_t>(i)] = i;
  p.fnode_map_identity = true;
  finish_reader_part(0);
  return 0;
}

// Builds a part from each set that has model elements, copying out of the model, so an element may
// go into several parts. Unlike the single part, it takes in elements scanned after the first
// record 2001 and the surface facets. Returns 0, 5 when no part came out or a node is unknown, 2
// when the surfaces cannot be stored as sets, and 1 for the other failures.
int get_multiple_geometry() {
  AbaqusModel& m = abaqus_model;
  AbaqusElemSets& sets = abaqus_elem_sets;
  ModelElements me;
  me.count();
  if (m.nodes == 0 || me.total == 0) return 5;
  note_model_nodes(abaqus_model.x.data(), abaqus_model.y.data(), abaqus_model.z.data(), abaqus_model.nodes);
  abaqus_store_heading();
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    abaqus_count_type(t, m.elems[t].count, m.type_name[t]);
    abaqus_count_type(t, m.facets[t].count, "Surface facets");
  }
  if (int r = surfaces_to_sets(); r != 0) return r;
  if (abaqus_build_node_map(m.label.data()) != 0) return 1;
  if (init_hash_table(ELEMENT_TABLE, element_count_summary.total, 5) == nullptr) return 1;
  LabelIndex index;
  UsedNodeMarks marks;
  std::vector<uint8_t> seen;
  std::vector<int> members;
  try {
    // One mark per model element, shared by the sets: the marks must be back to 0 before the next
    // set is gathered.
    seen.assign(static_cast<size_t>(me.total), 0);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("get_multiple_geometry", ERR_MEMORY, "D2FASTCALLOC(row*col) memory allocation failed.");
    return 1;
  }
  if (!index.build(me) || !marks.prepare(m.nodes)) {
    VARNIX_ERROR_NAMED("get_multiple_geometry", ERR_MEMORY, "D2FASTCALLOC(row*col) memory allocation failed.");
    return 1;
  }
  const ModelNodeList model{m.x.data(), m.y.data(), m.z.data(), m.label.data(), m.nodes};
  part_count = 0;
  file_part_count = 0;
  auto fail = [&](int code) {
    drop_reader_parts_from(0);
    return code;
  };
  for (int s = 0; s < sets.count; ++s) {
    const AbaqusElemSet& set = sets.sets[static_cast<size_t>(s)];
    // The set's model elements, each once, in model order.
    members.clear();
    try {
      for (int32_t label : set.members) {
        auto [b, e] = index.find(label);
        // One label may stand for several elements, and a set may list a label twice; the marks
        // let an element in once, so a list 7, 7, 9 gives the elements of 7 and 9 without repeats.
        for (const int* g = b; g < e; ++g)
          if (!seen[static_cast<size_t>(*g)]) {
            seen[static_cast<size_t>(*g)] = 1;
            members.push_back(*g);
          }
      }
    } catch (const std::bad_alloc&) {
      for (int g : members) seen[static_cast<size_t>(g)] = 0;
      return fail(1);
    }
    // Clears just the marks this set made, so the cost follows the size of the set and not that of
    // the model.
    for (int g : members) seen[static_cast<size_t>(g)] = 0;
    // Ascending global numbers bring the types in order and, within a type, the real elements
    // before the facets.
    std::sort(members.begin(), members.end());
    if (members.empty()) {
      // A set of no model element makes no part; the sets after it still do.
      std::fprintf(stderr, "Element set %s holds no element of the model: it makes no part\n", set.name);
      continue;
    }
    // The slot falls behind the set index once a set was left out: when set 0 is empty, set 1 goes
    // into slot 0 and is opened with number 2.
    const int slot = part_count;
    int number = 0;
    if (open_reader_part(slot, s + 1, s + 1, set.name, &number) < 0) return fail(1);
    ++file_part_count;
    PART& p = *Parts[static_cast<size_t>(slot)];
    ORIG& o = *Origs[static_cast<size_t>(slot)];
    int count[NUM_ELEMENT_TYPES] = {};
    // The elements are counted by type first because the arrays are allocated at their final size;
    // the second walk then fills them row by row.
    for (int g : members) ++count[me.type_of(g)];
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      p.num_elems[t] = o.num_elems[t] = count[t];
      if (count[t] == 0) continue;
      if (inpart_alloc(slot, ELECON, t, count[t], nodes_per_element[t], 1) < 0 ||
          inpart_alloc(slot, ELEID, t, count[t], 0, 1) < 0)
        return fail(1);
    }
    int filled[NUM_ELEMENT_TYPES] = {};
    for (int g : members) {
      const int t = me.type_of(g);
      const int k = g - me.base[t];
      const int e = filled[t]++;
      const int32_t label = me.label(t, k);
      // A label above the largest element label belongs to a facet, and the part shows the
      // underlying element's label: 1012 with a largest label of 1000 is stored as 12. The element
      // table below keeps 1012, so the facet and element 12 stay apart there.
      p.eleid[t][static_cast<size_t>(e)] = label > abaqus_max_elem_label ? label - abaqus_max_elem_label : label;
      if (add_element_entry(label, s, t, e) < 0) return fail(1);
      const int npe = nodes_per_element[t];
      const int32_t* src = me.nodes(t, k);
      int32_t* row = p.ele_con[t].writable()[e];
      for (int c = 0; c < npe; ++c) {
        // The index is 0 for a label without a node record, which includes the zeros that fill up
        // a short element row, and the whole build then fails.
        const int i = abaqus_node_index(src[c]);
        if (i < 1) {
          missing_node(src[c]);
          return fail(5);
        }
        row[c] = i;
      }
    }
    // The rows hold model node indices by now, matching the order of the model node list passed
    // along. A memory error becomes 1, any other error 5.
    if (int r = compact_part_nodes(slot, model, marks); r != 0) return fail(r == ERR_MEMORY ? 1 : 5);
    finish_reader_part(slot);
  }
  // Sets that match nothing in the model are passed over one by one, so the build fails here when
  // none of them gave a part.
  return part_count > 0 ? 0 : 5;
}

}  // namespace varnix
