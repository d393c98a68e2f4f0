#include "server/derived/subset_parts.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/built_parts.h"
#include "server/derived/feature_angles.h"
#include "server/derived/part_copy.h"
#include "server/store/block_model.h"
#include "server/store/borders.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/hash_tables.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

int subset_node_ids = 0;
int subset_elem_ids = 0;

// A subset is built in two passes over the clauses of its text, each the same walk:
// per named parent its lists are expanded (ranges clamped to the parent's ids or cells),
// the nodes they reach marked; the counting pass counts, the filling pass numbers the
// marked nodes in ascending order and appends a point element per listed node and a copy
// of each listed element.

namespace {

// The longest subset text a request may announce.
inline constexpr int MAX_SUBSET_TEXT = 1 << 26;
inline constexpr int SUBSET_TYPES = NSIDED;  // types 0..14
// The number text between "part_num" and "nodes" holds at most this many characters.
inline constexpr size_t PART_NUMBER_TEXT = 11;

inline bool blank(char c) { return c == ' '; }

// Position of the keyword at or after `from`, compared without regard to case; npos when
// the text does not hold it.
size_t find_keyword(std::string_view text, size_t from, std::string_view keyword) {
  for (size_t i = from; i + keyword.size() <= text.size(); ++i)
    if (keyword_compare(text.substr(i), keyword, keyword.size()) == 0) return i;
  return std::string_view::npos;
}
// From `at`, to the next blank and past the blanks after it.
size_t past_word(std::string_view text, size_t at) {
  while (at < text.size() && !blank(text[at])) ++at;
  while (at < text.size() && blank(text[at])) ++at;
  return at;
}

// The value of the leading digits after leading blanks, saturated far above any count.
long leading_value(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  long v = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
    v = std::min(v * 10 + (s[i] - '0'), 1000000000000L);
  return v;
}
bool digits_and_blanks(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return blank(c) || std::isdigit(static_cast<unsigned char>(c)); });
}

template <class Fn>
void for_each_token(std::string_view list, Fn fn) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const std::string_view token =
        list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!token.empty()) fn(token);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

// The id range of a part's nodes or elements (ids below 0 left out); lo > hi when none.
void id_range(const Array1<int32_t>& ids, size_t first, size_t last, long* lo, long* hi) {
  for (size_t i = first; i < last && i < ids.size(); ++i) {
    if (ids[i] < 0) continue;
    *lo = std::min<long>(*lo, ids[i]);
    *hi = std::max<long>(*hi, ids[i]);
  }
}

// One named parent's lists and what they reach, for one pass.
struct ParentWalk {
  int slot;
  const PART& p;
  bool block;
  long node_count = 0;  // entries in T_NID
  long elem_count = 0;  // entries in T_INT1
  bool elem_hash = false;

  // The node an entry names (a block node number, else a node id), or 0.
  int node_of(int entry) const {
    if (block) return entry >= 1 && entry <= p.nnode ? entry : 0;
    int node = 0;
    return entry >= 0 && hash_lookup_int(entry, 0, &node) == 1 ? node : 0;
  }
  // The element an entry names: a present block cell (1-based in the current range) or
  // an element by id, with its nodes. false when it names none.
  bool elem_of(int entry, int* type, int* index, int nodes[8], const int32_t** row) const {
    if (block) {
      *type = p.cell_type;
      *index = entry - 1;
      *row = nullptr;
      return entry >= 1 && block_elem_nodes(slot, p.cell_type, entry - 1, nodes, 0) == 1;
    }
    if (!elem_hash || entry < 0 || hash_lookup_int_pair_t1(entry, 0, type, index) != 1) return false;
    if (*type < 0 || *type >= SUBSET_TYPES || !p.ele_con[*type] || *index < 0 || *index >= p.ele_con[*type]->rows)
      return false;
    *row = (*p.ele_con[*type])[*index];
    return true;
  }
};

// Sets up the walk of one parent: its hash tables and its expanded lists. 1 or -1.
int start_walk(ParentWalk* w, const SubsetClause& clause) {
  const PART& p = w->p;
  const bool use_nodes = subset_node_ids && !clause.nodes.empty() && p.nnode > 0;
  long elements = 0;
  for (int t = 0; t < SUBSET_TYPES; ++t) elements += std::max(p.num_elems[t], 0);
  const bool use_elems = subset_elem_ids && !clause.elems.empty() && (w->block ? p.num_cells > 0 : elements > 0);
  long nlo = LONG_MAX, nhi = LONG_MIN, elo = LONG_MAX, ehi = LONG_MIN;
  if (w->block) {
    nlo = 1, nhi = p.nnode, elo = 1, ehi = p.num_cells;
  } else {
    if (use_nodes) {
      if (elements >= INT_MAX || init_hash_table(0, p.nnode, 3) == nullptr) return -1;
      for (int i = 1; i <= p.nnode && static_cast<size_t>(i) < p.nodeid.size(); ++i) {
        int node = i;
        if (p.nodeid[static_cast<size_t>(i)] >= 0 && hash_lookup_int(p.nodeid[static_cast<size_t>(i)], 1, &node) < 0)
          return -1;
      }
      id_range(p.nodeid, 1, static_cast<size_t>(p.nnode) + 1, &nlo, &nhi);
    }
    if (use_elems) {
      if (elements >= INT_MAX || init_hash_table(1, static_cast<int>(elements), 4) == nullptr) return -1;
      for (int t = 0; t < SUBSET_TYPES; ++t)
        for (int e = 0; e < p.num_elems[t] && static_cast<size_t>(e) < p.eleid[t].size(); ++e) {
          int type = t, index = e;
          const int id = p.eleid[t][static_cast<size_t>(e)];
          if (id >= 0 && hash_lookup_int_pair_t1(id, 1, &type, &index) < 0) return -1;
        }
      for (int t = 0; t < SUBSET_TYPES; ++t)
        id_range(p.eleid[t], 0, static_cast<size_t>(std::max(p.num_elems[t], 0)), &elo, &ehi);
      w->elem_hash = true;
    }
  }
  w->node_count = use_nodes ? count_subset_list(clause.nodes, nlo, nhi) : 0;
  w->elem_count = use_elems ? count_subset_list(clause.elems, elo, ehi) : 0;
  if (w->node_count >= INT_MAX || w->elem_count >= INT_MAX) {
    VARNIX_ERROR(ERR_TABLE_LIMIT, "Too many subset entries for one part");
    return -1;
  }
  if (temp_array_alloc(T_NID, static_cast<int>(std::max(w->node_count, 1L)), 0, 0) < 0 ||
      temp_array_alloc(T_INT1, static_cast<int>(std::max(w->elem_count, 1L)), 0, 0) < 0 ||
      temp_array_alloc(T_NEWID, p.nnode + 1, 0, 1) < 0)
    return -1;
  if (use_nodes) fill_subset_list(clause.nodes, nlo, nhi, temp_arrays.nid.data());
  if (use_elems) fill_subset_list(clause.elems, elo, ehi, temp_arrays.int_[0].data());
  return 1;
}

struct PassState {
  int slot;
  int number;
  bool counting;
  const CarriedVariables* vars;
  char description[96] = "Subset of parts: ";
  int named = 0;  // existing parents named so far
};

// Marks the nodes one parent's lists reach; counting, adds its point elements, elements
// and marked nodes to the part's counts.
void mark_parent(PassState& st, PART& part, const ParentWalk& w) {
  Array1<int32_t>& mark = temp_arrays.newid;
  for (long i = 0; i < w.node_count; ++i) {
    const int node = w.node_of(temp_arrays.nid[static_cast<size_t>(i)]);
    if (node == 0) continue;
    mark[static_cast<size_t>(node)] = 1;
    if (st.counting) ++part.num_elems[POINT];
  }
  for (long i = 0; i < w.elem_count; ++i) {
    int type = 0, index = 0, nodes[8];
    const int32_t* row = nullptr;
    if (!w.elem_of(temp_arrays.int_[0][static_cast<size_t>(i)], &type, &index, nodes, &row)) continue;
    for (int j = 0; j < nodes_per_element[type]; ++j) {
      const int n = row != nullptr ? row[j] : nodes[j];
      if (n >= 1 && n <= w.p.nnode) mark[static_cast<size_t>(n)] = 1;
    }
    if (st.counting) ++part.num_elems[type];
  }
  if (st.counting)
    for (int q = 1; q <= w.p.nnode; ++q) part.nnode += mark[static_cast<size_t>(q)] != 0;
}

// The filling pass's appends of one parent.
void fill_parent(PassState& st, PART& part, const ParentWalk& w) {
  const PART& p = w.p;
  Array1<int32_t>& mark = temp_arrays.newid;
  const CarriedVariables::Source src = st.vars->source(p);
  // A point element's element values are none of its parent's: undefined.
  const CarriedVariables::Source none{std::vector<const PVAR*>(st.vars->node_vars.size()),
                                      std::vector<const PVAR*>(st.vars->elem_vars.size())};
  auto node_id = [&](int q) { return static_cast<size_t>(q) < p.nodeid.size() ? p.nodeid[static_cast<size_t>(q)] : 0; };
  for (int q = 1; q <= p.nnode; ++q) {
    if (mark[static_cast<size_t>(q)] == 0) continue;
    const int k = ++part.nnode;
    mark[static_cast<size_t>(q)] = k;
    if (static_cast<size_t>(k) >= (*part.coords)[0].size()) continue;
    for (size_t a = 0; a < 3; ++a)
      (*part.coords)[a][static_cast<size_t>(k)] =
          p.coords && static_cast<size_t>(q) < (*p.coords)[a].size() ? (*p.coords)[a][static_cast<size_t>(q)] : 0.0f;
    if (subset_node_ids && static_cast<size_t>(k) < part.nodeid.size())
      part.nodeid[static_cast<size_t>(k)] = node_id(q);
    st.vars->node(src, q, part, k);
  }
  auto append = [&](int t, const int* nodes, int id, const CarriedVariables::Source& from, int vt, int vi) {
    const int k = part.num_elems[t];
    FastArray2<int32_t>* con = part.ele_con[t].get();
    if (con == nullptr || k >= con->rows) return;
    for (int j = 0; j < nodes_per_element[t]; ++j) {
      const int n = nodes[j];
      (*con)[k][j] = n >= 1 && n <= p.nnode ? mark[static_cast<size_t>(n)] : 0;
    }
    if (static_cast<size_t>(k) < part.eleid[t].size()) part.eleid[t][static_cast<size_t>(k)] = id;
    st.vars->elem(from, vt, vi, part, t, k);
    ++part.num_elems[t];
  };
  const bool point_ids = subset_node_ids && subset_elem_ids;
  for (long i = 0; i < w.node_count; ++i) {
    const int node = w.node_of(temp_arrays.nid[static_cast<size_t>(i)]);
    if (node != 0) append(POINT, &node, point_ids ? node_id(node) : -1, none, POINT, 0);
  }
  for (long i = 0; i < w.elem_count; ++i) {
    const int entry = temp_arrays.int_[0][static_cast<size_t>(i)];
    int type = 0, index = 0, nodes[8];
    const int32_t* row = nullptr;
    if (!w.elem_of(entry, &type, &index, nodes, &row)) continue;
    int id = -1;
    if (!w.block) id = entry;
    else if (static_cast<size_t>(index) < p.eleid[type].size()) id = p.eleid[type][static_cast<size_t>(index)];
    if (row != nullptr) std::copy_n(row, nodes_per_element[type], nodes);
    append(type, nodes, subset_elem_ids ? id : -1, src, type, index);
  }
}

// One pass over the text's clauses. 1, or -1 when a hash table or scratch array
// cannot be had.
int subset_part_pass(std::string_view text, PassState& st) {
  PART& part = *Parts[static_cast<size_t>(st.slot)];
  part.nnode = 0;
  for (int t = 0; t < SUBSET_TYPES; ++t) part.num_elems[t] = 0;
  if (st.counting) {
    subset_node_ids = Node_Labels == IDS_ASSIGN || (Node_Labels == IDS_GIVEN && Ignore_node == 0);
    subset_elem_ids = Element_Labels == IDS_ASSIGN || (Element_Labels == IDS_GIVEN && Ignore_element == 0);
  }
  size_t cursor = 0;
  SubsetClause clause;
  while (text.size() >= 2 && parse_subset_clause(text, &cursor, &clause) == 1) {
    if (clause.part_num <= 0) break;
    const int ps = clause.part_num == st.number ? -1 : part_slot(clause.part_num);
    const PART* p = part_at(ps);
    if (p == nullptr) continue;
    if (!st.counting) {
      char* end = st.description + std::strlen(st.description);
      const size_t room = sizeof st.description - static_cast<size_t>(end - st.description);
      if (st.named == 0) std::snprintf(end, room, "%d", clause.part_num);
      else if (st.named < 4) std::snprintf(end, room, ",%d", clause.part_num);
      else if (st.named == 4) std::snprintf(end, room, ",...");
      ++st.named;
    }
    ParentWalk w{ps, *p, p->structured_kind != 0};
    if (start_walk(&w, clause) < 0) return -1;
    mark_parent(st, part, w);
    if (!st.counting) fill_parent(st, part, w);
  }
  if (!st.counting) {
    std::snprintf(part.description, sizeof part.description, "%.79s", st.description);
    classify_part_dimension(st.slot);
  }
  return 1;
}

// The part's arrays for the counts of the counting pass, and the values it carries.
int allocate_subset(int slot, PART& p, const CarriedVariables& vars) {
  ORIG* orig = Origs[static_cast<size_t>(slot)].get();
  if (orig) orig->nnode = p.nnode;
  if (inpart_alloc(slot, PCOORD, 0, 3, p.nnode + 1, 1) < 0 || inpart_alloc(slot, NODEID, 0, p.nnode + 1, 0, 1) < 0 ||
      vars.allocate(slot, PER_NODE) < 0)
    return -1;
  for (int t = 0; t < SUBSET_TYPES; ++t) {
    if (orig) orig->num_elems[t] = p.num_elems[t];
    if (p.num_elems[t] == 0) continue;
    if (inpart_alloc(slot, ELECON, t, p.num_elems[t], nodes_per_element[t], 1) < 0 ||
        inpart_alloc(slot, ELEID, t, p.num_elems[t], 0, 0) < 0)
      return -1;
  }
  return vars.allocate(slot, PER_ELEM);
}

}  // namespace

int keyword_compare(std::string_view a, std::string_view b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int x = i < a.size() ? std::toupper(static_cast<unsigned char>(a[i])) : 0;
    const int y = i < b.size() ? std::toupper(static_cast<unsigned char>(b[i])) : 0;
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

void normalize_subset_text(std::string& text) {
  std::replace(text.begin(), text.end(), '\n', ',');
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ',') continue;
    size_t j = i + 1;
    for (;;) {
      while (j < text.size() && blank(text[j])) ++j;
      if (j < text.size() && text[j] == ',') {
        text[j] = ' ';
        continue;
      }
      if (j >= text.size()) text[i] = ' ';
      break;
    }
  }
}

int parse_subset_clause(std::string_view text, size_t* cursor, SubsetClause* clause) {
  *clause = SubsetClause{};
  const size_t at = find_keyword(text, *cursor, "PART_NUM");
  if (at == std::string_view::npos) {
    *cursor = text.size();
    return 0;
  }
  const size_t number_at = past_word(text, at);
  const size_t nodes_kw = find_keyword(text, number_at, "NODES");
  std::string_view number =
      text.substr(number_at, nodes_kw == std::string_view::npos ? std::string_view::npos : nodes_kw - number_at);
  while (!number.empty() && blank(number.back())) number.remove_suffix(1);
  // The number is read from a bounded copy of its text: a longer text reads as its first
  // characters, which then name no part.
  const long value = leading_value(number.substr(0, PART_NUMBER_TEXT));
  clause->part_num = static_cast<int>(std::min(value, static_cast<long>(INT_MAX)));
  if (nodes_kw == std::string_view::npos) {
    *cursor = text.size();
    return 1;
  }
  const size_t nodes_at = past_word(text, nodes_kw);
  const size_t elems_kw = find_keyword(text, nodes_at, "ELEMS:");
  if (elems_kw == std::string_view::npos) {
    clause->nodes = text.substr(nodes_at);
    *cursor = text.size();
    return 1;
  }
  clause->nodes = text.substr(nodes_at, elems_kw - nodes_at);
  const size_t elems_at = past_word(text, elems_kw);
  const size_t next = find_keyword(text, elems_at, "PART_NUM");
  clause->elems = text.substr(elems_at, next == std::string_view::npos ? std::string_view::npos : next - elems_at);
  *cursor = next == std::string_view::npos ? text.size() : next;
  return 1;
}

bool parse_subset_token(std::string_view token, long lo, long hi, long* a, long* b) {
  if (std::all_of(token.begin(), token.end(), blank)) return false;
  const size_t dash = token.find('-');
  if (dash == std::string_view::npos) {
    if (!digits_and_blanks(token)) return false;
    *a = *b = leading_value(token);
    return *a >= lo && *a <= hi;
  }
  const std::string_view left = token.substr(0, dash), right = token.substr(dash + 1);
  if (left.empty() || !digits_and_blanks(left) || !digits_and_blanks(right)) return false;
  const long first = leading_value(left), last = leading_value(right);
  if (first > last) return false;
  // A range is clamped to what the parent holds, so a huge one costs no more than that.
  *a = std::max(first, lo);
  *b = std::min(last, hi);
  return *a <= *b;
}

long count_subset_list(std::string_view list, long lo, long hi) {
  long n = 0;
  for_each_token(list, [&](std::string_view t) {
    long a = 0, b = 0;
    if (parse_subset_token(t, lo, hi, &a, &b)) n = std::min(n + (b - a + 1), static_cast<long>(INT_MAX));
  });
  return n;
}

void fill_subset_list(std::string_view list, long lo, long hi, int* out) {
  long k = 0;
  for_each_token(list, [&](std::string_view t) {
    long a = 0, b = 0;
    if (!parse_subset_token(t, lo, hi, &a, &b)) return;
    for (long x = a; x <= b; ++x) out[k++] = static_cast<int>(x);
  });
}

int create_subset_part(int count, const int* parents, int number, std::string& text) {
  if (vars_cinch_into_lists(0) < 0) return -1;
  bool had_border = false, had_features = false;
  int feature_params[3] = {};
  int slot = part_slot(number);
  bool fresh = false;
  if (const PART* old = part_at(slot)) {
    had_border = old->num_border_nodes > 0;
    had_features = old->num_feature_nodes > 0;
    std::copy(std::begin(old->feature_params), std::end(old->feature_params), feature_params);
    reset_part(number, &slot);
  } else {
    slot = builder_part_slot(number, &fresh);
    if (slot < 0) return -1;
  }
  PART& p = *Parts[static_cast<size_t>(slot)];
  start_built_part(p, number, part_type_code::SUBSET);
  std::copy(std::begin(feature_params), std::end(feature_params), p.feature_params);

  normalize_subset_text(text);
  std::vector<const PART*> parent_parts;
  for (int i = 0; i < count && parents != nullptr; ++i)
    if (const PART* q = parents[i] == number ? nullptr : part_at(part_slot(parents[i]))) parent_parts.push_back(q);
  CarriedVariables vars;
  vars.collect(parent_parts);
  PassState st{slot, number, true, &vars};
  if (subset_part_pass(text, st) != 1 || allocate_subset(slot, p, vars) < 0) return -1;
  st.counting = false;
  if (subset_part_pass(text, st) != 1) return -1;
  vars.finish(slot);
  if (had_border) build_border_hash(slot);
  if (had_features) build_part_features(slot, feature_param_angle(&p), p.feature_params[1], feature_param_value(&p));
  return 1;
}

void subset_it() {
  const int link = client_connection;
  int n = 0, number = 0, length = 0;
  ccrint(link, 1, &n);
  ccrint(link, 1, &number);
  ccrint(link, 1, &length);
  Array1<int> parents;
  Array1<char> line;
  const bool ready = n >= 1 && n <= MAXPART && length >= 1 && length <= MAX_SUBSET_TEXT && number >= 1 &&
                     number <= MAX_PART_NUMBER &&
                     D1CALLOC(parents, static_cast<size_t>(n), "subset_it - parent_parts") >= 0 &&
                     D1CALLOC(line, static_cast<size_t>(length) + 1, "subset_it - build_line") >= 0;
  ccsint(link, ready ? 1 : -1);
  if (!ready) return;
  // Both arrays are read against their room: a longer one is read, dropped and refused. The
  // text must be the L bytes announced (a terminator after them is let pass); a shorter one
  // is refused too, rather than built from what did not arrive.
  bool ok = true;
  int got = 0;
  if (ccriar(link, 1, parents.data(), n, &got) < 0) ok = false;
  if (ccrstr(link, 1, line.data(), length + 1, &got) < 0 || got < length ||
      (got == length + 1 && line[static_cast<size_t>(length)] != '\0'))
    ok = false;
  std::string text(line.data(), strnlen(line.data(), static_cast<size_t>(length)));
  const bool is_new = part_slot(number) < 0;
  int status = ok && number_takes_kind(number, part_type_code::SUBSET) ? 1 : -1;
  if (status == 1 && is_new) status = create_subset_part(n, parents.data(), number, text);
  if (status == 1) {
    created_part_recipe* r =
        register_built_part(number, is_new ? 1 : 0, part_type_code::SUBSET, parents.data(), n, nullptr, 0);
    if (r != nullptr) {
      pack_subset({number}, r);
      r->subset_text = text;
    } else {
      status = -1;
    }
  }
  if (status != 1 && is_new && part_slot(number) >= 0) {
    int gone = -1;
    delete_part(number, &gone);
  }
  ccsint(link, status);
}

void subset_parts_reset() {
  subset_node_ids = 0;
  subset_elem_ids = 0;
}

void pack_subset(const SubsetRecipe& s, created_part_recipe* r) { r->iparam[0] = s.number; }

SubsetRecipe unpack_subset(const created_part_recipe& r) { return {r.iparam[0]}; }

}  // namespace varnix
