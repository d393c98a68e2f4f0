#include "server/readers/ansys/ansys_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/core/error.h"
#include "server/elements/eigen.h"
#include "server/native/file_parts.h"
#include "server/readers/ansys/ansys_geometry.h"
#include "server/readers/ansys/ansys_records.h"
#include "server/readers/ansys/ansys_sets.h"
#include "server/store/option_values.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

/*
 * DOF values: a set's nodal solution holds, node after node in the order of the nodal
 * equivalence table, the values of the set's DOFs in its position order; `Dset_map` says
 * at which position a DOF stands. Element results: each element's record of the kind holds,
 * per stress node, its components (11 from release 5.39 on, 6 before, 10 for contact), for
 * shells the first layer's nodes and then the second's. A record of the expected size is
 * taken into a sum buffer, the chosen component of each stress node is added to its node
 * and counted, mid-side nodes of quadratic elements get the means of their corners, and
 * every node's sum is divided by its count at the end. A record of another size adds
 * nothing: its layout is not the one expected.
 */

namespace varnix {

namespace {

constexpr float kBlendLow = 0.01f;
constexpr double kDegree = 0.0174532925199;
// Elements a query averages over at most.
constexpr int kQueryElements = 20;
constexpr int kPointerWords = 25;

// Stress layout class by routine: 0 no node results, 1 one layer, 2 two layers (shells);
// negative: the mid-side nodes get averaged corner values.
struct ClassRange {
  int first, last, cls;
};
constexpr ClassRange kClassRanges[] = {
    {5, 5, 1},    {13, 13, 1},  {15, 15, 1},  {25, 25, 1},    {29, 30, 1},   {42, 42, 1},  {45, 45, 1},
    {55, 56, 1},  {58, 58, 1},  {64, 65, 1},  {67, 67, 1},    {69, 70, 1},   {72, 73, 1},  {75, 75, 1},
    {79, 81, 1},  {86, 86, 1},  {96, 96, 1},  {106, 107, 1},  {171, 174, 1}, {2, 2, -1},   {22, 22, -1},
    {35, 35, -1}, {53, 53, -1}, {74, 74, -1}, {77, 78, -1},   {82, 84, -1},  {87, 88, -1}, {90, 90, -1},
    {92, 92, -1}, {95, 95, -1}, {98, 98, -1}, {108, 108, -1}, {28, 28, 2},   {41, 41, 2},  {43, 43, 2},
    {51, 51, 2},  {57, 57, 2},  {61, 61, 2},  {63, 63, 2},    {93, 93, -2},  {99, 99, -2},
};
int stress_class(int routine) {
  for (const ClassRange& r : kClassRanges)
    if (routine >= r.first && routine <= r.last) return r.cls;
  return 0;
}

// Mid-side positions and their two corners, by the element's node count.
struct Midside {
  int node, a, b;
};
constexpr Midside kMid6[] = {{3, 0, 1}, {4, 1, 2}, {5, 2, 0}};
constexpr Midside kMid8[] = {{4, 0, 1}, {5, 1, 2}, {6, 2, 3}, {7, 3, 0}};
constexpr Midside kMid10[] = {{4, 0, 1}, {5, 1, 2}, {6, 2, 0}, {7, 3, 0}, {8, 3, 1}, {9, 3, 2}};
constexpr Midside kMid20[] = {{8, 0, 1},  {9, 1, 2},  {10, 2, 3}, {11, 3, 0}, {12, 4, 5}, {13, 5, 6},
                              {14, 6, 7}, {15, 4, 7}, {16, 0, 4}, {17, 1, 5}, {18, 2, 6}, {19, 3, 7}};

// The record kinds of an element-result item: stresses, total (elastic, plastic and creep),
// elastic, plastic, creep and thermal strains, contact values.
struct ItemKinds {
  int count;
  int kinds[3];
};
constexpr ItemKinds kItemKinds[ANSYS_ITEMS] = {{1, {3}}, {3, {6, 7, 8}}, {1, {6}}, {1, {7}},
                                               {1, {8}}, {1, {9}},       {1, {21}}};

// An element-result code taken apart.
struct ElementCode {
  int component = 0, item = 0;
  bool contact = false;
  // Therm_strain "_int" and "_eqv": each stress node holds one value more.
  bool wider = false;
  // The principal values, intensity and equivalent value come from the tensor itself:
  // below release 5.39 the file has none, and the total strain's parts do not add.
  bool derived = false;
};

bool split_code(int code, ElementCode* c) {
  if (code < 100) return false;
  c->component = (code - 100) / 10;
  c->item = (code - 100) % 10;
  if (c->component >= ANSYS_COMPONENTS || c->item >= ANSYS_ITEMS) return false;
  c->contact = c->item == 6;
  c->wider = code == 195 || code == 205;
  c->derived = ansys_version < 5.39f || c->item == 1;
  return true;
}

int model_node(int32_t number) {
  return number >= 1 && static_cast<size_t>(number) < Idtonod.size() ? Idtonod[static_cast<size_t>(number)] : 0;
}

bool known_set(int set) { return set >= 0 && set < num_sets; }

// The caches of the query path: the element solution index per solution-header slot, keyed
// by its position; and the last pointer record read with its position.
struct IndexTables {
  Array1<int32_t> table[2];
  int count[2] = {0, 0};
  long long key[2] = {-1, -1};
} index_tables;

struct PointerCache {
  long long position = -1;
  int32_t words[kPointerWords] = {};
} pointer_cache;

// Reads the index record at `position` into the current slot's table, unless it holds it.
// false when it cannot be read or held.
bool element_solutions_index_table(long long position) {
  IndexTables& t = index_tables;
  const int s = current_slot;
  if (t.key[s] == position) return true;
  t.key[s] = -1;
  const int n = ansys_ints(position);
  if (n < 1) return false;
  for (int k = 0; k < 2; ++k) {
    if (t.table[k].size() >= static_cast<size_t>(n)) continue;
    const bool fresh = t.table[k].empty();
    const int r = fresh ? D1CALLOC(t.table[k], static_cast<size_t>(n), "element_solutions_index_table")
                        : D1REALLOC(t.table[k], static_cast<size_t>(n), "element_solutions_index_table");
    if (r < 0) {
      t.key[k] = -1;
      t.count[k] = 0;
      return false;
    }
  }
  std::copy(Ivect.begin(), Ivect.begin() + n, t.table[s].begin());
  t.count[s] = n;
  t.key[s] = position;
  return true;
}

// The rotated frame of a node turns a vector read in it back into the model's frame.
void rotate_to_model(int node, int angle_count, float v[3]) {
  if (!node_rotation_flag || node < 1 || node_angles.size() < 3 * (static_cast<size_t>(node) + 1)) return;
  double m[3][3];
  int rotated = 0;
  ansys_nodal_rotation(angle_count, &node_angles[3 * static_cast<size_t>(node)], m, &rotated);
  if (!rotated) return;
  float out[3];
  for (int j = 0; j < 3; ++j) out[j] = static_cast<float>(m[0][j] * v[0] + m[1][j] * v[1] + m[2][j] * v[2]);
  std::copy(out, out + 3, v);
}

// The set's nodal solution, checked against the DOFs and nodes it must hold: the count of
// DOFs per node, 0 when the set has none, -1 after the message when it is short.
int usable_nodal_solution(int set) {
  const int n = ansys_nodal_solution(set);
  if (n <= 0) return n < 0 ? -1 : 0;
  const int dofs = ansys_current_dof_count();
  if (dofs < 1 || static_cast<long long>(num_result_nodes) * dofs > n) {
    VARNIX_ERRORF(7, "The nodal solution of result set %d holds %d values, short of %d nodes of %d DOFs", set + 1, n,
                  num_result_nodes, dofs);
    return -1;
  }
  return dofs;
}

// Values of DOF d at each node of the nodal equivalence table; 0, or 7.
int dof_values(int set, int d, float* values) {
  if (d < 1 || d > ANSYS_MAX_DOFS || Dset_map.rows <= set) return 0;
  const int pos = Dset_map[set][d];
  if (pos == 0) return 0;
  const int dofs = usable_nodal_solution(set);
  if (dofs <= 0) return dofs < 0 ? 7 : 0;
  if (pos > dofs) return 0;
  const double* v = Dpvect.data();
  for (int k = 1; k <= num_result_nodes; ++k) {
    const int slot = model_node(nodal_equiv_table[static_cast<size_t>(k)]);
    if (slot > 0) values[slot] = static_cast<float>(v[static_cast<size_t>(k - 1) * dofs + pos - 1]);
  }
  return 0;
}

// Components of a vector at position k of the nodal records; the DOFs a set lacks give 0.
void vector_at(int set, const int comps[3], int dofs, int k, float out[3]) {
  for (int c = 0; c < 3; ++c) {
    const int d = comps[c];
    const int pos = d >= 1 && d <= ANSYS_MAX_DOFS ? Dset_map[set][d] : 0;
    out[c] = pos > 0 && pos <= dofs ? static_cast<float>(Dpvect[static_cast<size_t>(k - 1) * dofs + pos - 1]) : 0.0f;
  }
}

// The DOF numbers of vector code 0..3 (displacement, acceleration, velocity, rotation).
bool vector_components(int code, int comps[3]) {
  static const int kFirst[4] = {0, 3, 6, 9};
  if (code < 0 || code > 3) return false;
  for (int c = 0; c < 3; ++c) comps[c] = vector_dofs[kFirst[code] + c];
  return true;
}

int vector_values(int set, int code, float* values) {
  int comps[3];
  if (!vector_components(code, comps) || Dset_map.rows <= set) return 0;
  const int dofs = usable_nodal_solution(set);
  if (dofs <= 0) return dofs < 0 ? 7 : 0;
  const int angles = comps[2] > 0 ? 3 : 2;
  for (int k = 1; k <= num_result_nodes; ++k) {
    const int slot = model_node(nodal_equiv_table[static_cast<size_t>(k)]);
    if (slot <= 0) continue;
    float v[3];
    vector_at(set, comps, dofs, k, v);
    rotate_to_model(slot, angles, v);
    std::copy(v, v + 3, values + 3 * static_cast<size_t>(slot));
  }
  return 0;
}

// Adds element e's part of an element result to values and counts; record(kind) reads the
// element's record of that kind into Dpvect and gives its count.
template <class Record>
void add_element(int e, const ElementCode& c, float* values, int* counts, Record record) {
  const int t = ansys_type_of_ref(Etype[static_cast<size_t>(e)]);
  if (t < 0) return;
  const int cls = stress_class(element_routine_numbers[static_cast<size_t>(t)]);
  if (cls == 0) return;
  const int n = Nodes_per_type[static_cast<size_t>(t)];
  const int m = Nodes_per_stress[static_cast<size_t>(t)];
  const int layers = std::abs(cls);
  const int per_node = (ansys_version >= 5.39f ? (c.contact ? 10 : 11) : 6) + (c.wider ? 1 : 0);
  const long long expected = static_cast<long long>(m) * layers * per_node;
  if (expected <= 0 || expected > ANSYS_SUM_VALUES) return;
  float sum[ANSYS_SUM_VALUES] = {};
  bool any = false;
  const ItemKinds& kinds = kItemKinds[c.item];
  for (int k = 0; k < kinds.count; ++k) {
    if (record(kinds.kinds[k]) != expected) continue;
    for (int i = 0; i < expected; ++i) sum[i] += static_cast<float>(Dpvect[static_cast<size_t>(i)]);
    any = true;
  }
  if (!any) return;
  const int side = layers == 2 ? static_cast<int>(expected / 2) : 0;
  int slots[ANSYS_MAX_TYPE_NODES] = {};
  const int32_t* row = element_node_table[e];
  const int given = std::min({std::max(n, m), element_node_table.cols, ANSYS_MAX_TYPE_NODES});
  for (int j = 0; j < given; ++j) slots[j] = model_node(row[j]);
  float corners[ANSYS_MAX_TYPE_NODES] = {};
  for (int j = 0; j < m; ++j) {
    const float v = ansys_stress_component(sum, j * per_node, c.component, side, cls, c.contact, c.derived);
    if (v == 0.0f || slots[j] <= 0) continue;
    values[slots[j]] += v;
    ++counts[slots[j]];
    corners[j] = v;
  }
  if (cls < 0) ansys_midside_average(n, values, slots, corners, counts);
}

// The element solution index of a set into positions (absolute): its entries, 0 when none.
int element_positions_of(int set, Array1<int32_t>& positions) {
  const int n = ansys_element_solution_index(set);
  if (n <= 0) return 0;
  const int keep = std::min(n, num_index_elements);
  if (D1CALLOC(positions, static_cast<size_t>(std::max(keep, 1)), "str_records") < 0) return -1;
  const int32_t base = ansys_version > 5.49f ? Ds_indx[static_cast<size_t>(set)] : 0;
  for (int e = 0; e < keep; ++e) {
    const int32_t p = Ivect[static_cast<size_t>(e)];
    positions[static_cast<size_t>(e)] = p != 0 ? p + base : 0;
  }
  return keep;
}

// Divides every counted node's sum by its count.
void average(float* values, const int* counts, int n) {
  for (int i = 1; i <= n; ++i)
    if (counts[i] > 0) values[i] /= static_cast<float>(counts[i]);
}

int element_values(int set, const ElementCode& c, float* values) {
  Array1<int32_t> positions;
  const int keep = element_positions_of(set, positions);
  if (keep < 0) return ERR_MEMORY;
  if (keep == 0) return 0;
  Array1<int32_t> counts;
  if (D1CALLOC(counts, static_cast<size_t>(num_global_nodes) + 1, "Averaging array") < 0) return ERR_MEMORY;
  for (int e = 0; e < keep; ++e) {
    const int32_t at = positions[static_cast<size_t>(e)];
    if (at == 0) continue;
    add_element(e, c, values, counts.data(), [&](int kind) { return ansys_element_result_record(kind, at, set); });
  }
  average(values, counts.data(), num_global_nodes);
  return 0;
}

// One set's values of a scalar into values (cleared first); 0, or an error number.
int scalar_set(int code, int set, float* values) {
  std::fill(values, values + num_global_nodes + 1, 0.0f);
  if (code < ANSYS_MAX_DOFS) return code >= 0 ? dof_values(set, scalar_dofs[code], values) : 0;
  ElementCode c;
  if (!split_code(code, &c)) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "%d is not the code of an ANSYS element result", code);
    return ERR_INVALID_TYPE;
  }
  return element_values(set, c, values);
}

int vector_set(int code, int set, float* values) {
  std::fill(values, values + 3 * (static_cast<size_t>(num_global_nodes) + 1), 0.0f);
  return vector_values(set, code, values);
}

// The set's header made current with its title copied; false when the set has none.
bool open_set(int set, char* title) {
  if (!known_set(set) || ansys_load_solution_header(set) != 0) return false;
  if (title != nullptr) ansys_int_chars(ansys_current_header() + 50, title, 20);
  return true;
}

bool blend_next(int set, float fraction) { return fraction > kBlendLow && known_set(set + 1); }

}  // namespace

int ansys_nodal_solution(int set) {
  if (ansys_load_solution_header(set) != 0) return 0;
  const int at = ansys_current_header()[10];
  if (at <= 0) return 0;
  const int n = ansys_doubles(at);
  return n < 0 ? -1 : n;
}

int ansys_element_solution_index(int set) {
  if (ansys_load_solution_header(set) != 0) return 0;
  const int at = ansys_current_header()[11];
  if (at <= 0) return 0;
  const int n = ansys_ints(at);
  return n < 0 ? -1 : n;
}

int ansys_element_result_record(int kind, int element_position, int set) {
  if (element_position < 1 || kind < 1 || kind > kPointerWords || !known_set(set)) return 0;
  PointerCache& pc = pointer_cache;
  if (pc.position != element_position) {
    pc.position = -1;
    if (ansys_ints(element_position) < kPointerWords) return 0;
    std::copy(Ivect.begin(), Ivect.begin() + kPointerWords, pc.words);
    pc.position = element_position;
  }
  const int32_t entry = pc.words[kind - 1];
  if (entry == 0) return 0;
  if (entry < 0) return entry >= -ANSYS_SUM_VALUES ? std::max(ansys_zero_doubles(-entry), 0) : 0;
  const long long at = entry + (ansys_version > 5.49f ? Ds_indx[static_cast<size_t>(set)] : 0);
  return std::max(ansys_doubles(at), 0);
}

int ansys_query_element_record(int set, int kind, int element) {
  if (ansys_load_solution_header(set) != 0) return 0;
  const int at = ansys_current_header()[11];
  if (at <= 0 || !element_solutions_index_table(at)) return 0;
  const int s = current_slot;
  if (element < 0 || element >= index_tables.count[s]) return 0;
  const int32_t p = index_tables.table[s][static_cast<size_t>(element)];
  if (p == 0) return 0;
  return ansys_element_result_record(kind, p + (ansys_version > 5.49f ? Ds_indx[static_cast<size_t>(set)] : 0), set);
}

float ansys_stress_component(const float* sum, int offset, int component, int side_offset, int cls, int contact,
                             bool derive) {
  if (contact) return component < 5 && offset >= 0 && offset + 5 <= ANSYS_SUM_VALUES ? sum[offset + component] : 0.0f;
  const int at = offset + (std::abs(cls) == 2 && abaqus_shell_side ? side_offset : 0);
  if (at < 0 || at + (derive ? 6 : 11) > ANSYS_SUM_VALUES) return 0.0f;
  const float* v = sum + at;
  if (v[0] == 0.0f || (v[0] == 1.0f && v[1] == 0.0f && v[2] == 0.0f && v[3] == 0.0f && v[4] == 0.0f && v[5] == 0.0f))
    return 0.0f;
  if (component < 6 || !derive) return v[component];
  // x, y, z on the diagonal; the record's order of the shears is xy, yz, xz.
  float d[4] = {};
  int rotations = 0;
  pstress(v[0], v[1], v[2], v[3], v[5], v[4], d, &rotations);
  const float p1 = d[1], p2 = d[2], p3 = d[3];
  switch (component) {
    case 6: return p1;
    case 7: return p2;
    case 8: return p3;
    case 9: return std::max({std::fabs(p1 - p2), std::fabs(p2 - p3), std::fabs(p3 - p1)});
    default:
      return static_cast<float>(
          std::sqrt(((p3 - p1) * (p3 - p1) + (p2 - p3) * (p2 - p3) + (p1 - p2) * (p1 - p2)) * 0.5));
  }
}

void ansys_midside_average(int n, float* values, const int* slots, const float* corners, int* counts) {
  const Midside* table = nullptr;
  size_t size = 0;
  switch (n) {
    case 6: table = kMid6, size = std::size(kMid6); break;
    case 8: table = kMid8, size = std::size(kMid8); break;
    case 10: table = kMid10, size = std::size(kMid10); break;
    case 20: table = kMid20, size = std::size(kMid20); break;
    default: return;
  }
  for (size_t k = 0; k < size; ++k) {
    const int slot = slots[table[k].node];
    if (slot <= 0) continue;
    values[slot] += 0.5f * (corners[table[k].a] + corners[table[k].b]);
    ++counts[slot];
  }
}

int ansys_nodal_rotation(int angle_count, const double* angles, double m[3][3], int* rotated) {
  const double a0 = angles[0] * kDegree;
  const double a1 = angle_count == 3 ? angles[1] * kDegree : 0.0;
  const double a2 = angle_count == 3 ? angles[2] * kDegree : 0.0;
  *rotated = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = r == c ? 1.0 : 0.0;
  if (a0 == 0.0 && a1 == 0.0 && a2 == 0.0) return 1;
  const double c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2),
               s2 = std::sin(a2);
  if (angle_count == 3) {
    const double full[3][3] = {{c0 * c2 - s0 * s1 * s2, -s0 * c1, c0 * s2 + s0 * s1 * c2},
                               {s0 * c2 + c0 * s1 * s2, c0 * c1, s0 * s2 - c0 * s1 * c2},
                               {-c1 * s2, s1, c1 * c2}};
    std::memcpy(m, full, sizeof full);
  } else {
    const double plane[3][3] = {{c0, -s0, 0.0}, {s0, c0, 0.0}, {0.0, 0.0, 1.0}};
    std::memcpy(m, plane, sizeof plane);
  }
  *rotated = 1;
  return 1;
}

int readansys_scal(int code, float* values, char* title, int step, float fraction) {
  if (values == nullptr) return ERR_INVALID_TYPE;
  const int n = num_global_nodes;
  std::fill(values, values + n + 1, 0.0f);
  if (!open_set(step, title)) return 0;
  if (const int r = scalar_set(code, step, values); r != 0) return r;
  if (!blend_next(step, fraction)) return 0;
  if (temp_array_alloc(T_SCAL2, n + 1, 0, 0) < 0) {
    error_state = ERR_MEMORY;
    std::fputs("Can not allocate memory to do scalar interpolation\n", stdout);
    return ERR_MEMORY;
  }
  float* next = temp_arrays.scal2.data();
  if (const int r = scalar_set(code, step + 1, next); r != 0) return r;
  for (int i = 1; i <= n; ++i) values[i] += (next[i] - values[i]) * fraction;
  return 0;
}

int readansys_vect(int code, float* values, char* title, int step, float fraction) {
  if (values == nullptr) return ERR_INVALID_TYPE;
  const int n = num_global_nodes;
  const size_t cells = 3 * (static_cast<size_t>(n) + 1);
  std::fill(values, values + cells, 0.0f);
  if (!open_set(step, title)) return 0;
  if (const int r = vector_set(code, step, values); r != 0) return r;
  if (!blend_next(step, fraction)) return 0;
  if (cells > INT32_MAX || temp_array_alloc(T_SCAL2, static_cast<int>(cells), 0, 0) < 0) {
    VARNIX_ERROR_NAMED("readansys_vect", ERR_MEMORY, "Can not allocate memory to do vector interpolation");
    return error_state;
  }
  float* next = temp_arrays.scal2.data();
  if (const int r = vector_set(code, step + 1, next); r != 0) return r;
  for (size_t i = 3; i < cells; ++i) values[i] += (next[i] - values[i]) * fraction;
  return 0;
}

float readansys_query_value(int node, int v, float dx, float dy, float dz, int set) {
  const FVAR* var = var_entry(v);
  if (var == nullptr || !var->modl.r || node < 1 || node > num_global_nodes || !known_set(set)) return 0.0f;
  const int code = std::atoi(var->modl.r->vf_fname);
  if (var->type == SCALAR && code >= ANSYS_MAX_DOFS) {
    ElementCode c;
    if (!split_code(code, &c) || ansys_load_solution_header(set) != 0) return 0.0f;
    // The elements that use the node, in order, at most the first twenty.
    std::vector<int> users;
    for (int e = 0; e < num_index_elements && static_cast<int>(users.size()) < kQueryElements; ++e) {
      const int t = ansys_type_of_ref(Etype[static_cast<size_t>(e)]);
      if (t < 0) continue;
      const int given = std::min(Nodes_per_type[static_cast<size_t>(t)], element_node_table.cols);
      const int32_t* row = element_node_table[e];
      for (int j = 0; j < given; ++j)
        if (model_node(row[j]) == node) {
          users.push_back(e);
          break;
        }
    }
    Array1<float> values;
    Array1<int32_t> counts;
    if (D1CALLOC(values, static_cast<size_t>(num_global_nodes) + 1, "temp scalar") < 0 ||
        D1CALLOC(counts, static_cast<size_t>(num_global_nodes) + 1, "Averaging array") < 0)
      return 0.0f;
    for (int e : users)
      add_element(e, c, values.data(), counts.data(),
                  [&](int kind) { return ansys_query_element_record(set, kind, e); });
    const size_t k = static_cast<size_t>(node);
    return counts[k] > 0 ? values[k] / static_cast<float>(counts[k]) : 0.0f;
  }
  // The node's place in the nodal records.
  int k = 0;
  for (int i = 1; i <= num_result_nodes && k == 0; ++i)
    if (model_node(nodal_equiv_table[static_cast<size_t>(i)]) == node) k = i;
  if (k == 0) return 0.0f;
  const int dofs = usable_nodal_solution(set);
  if (dofs <= 0) return 0.0f;
  if (var->type == SCALAR) {
    const int d = code >= 0 ? scalar_dofs[code] : 0;
    const int pos = d >= 1 ? Dset_map[set][d] : 0;
    return pos > 0 && pos <= dofs ? static_cast<float>(Dpvect[static_cast<size_t>(k - 1) * dofs + pos - 1]) : 0.0f;
  }
  int comps[3];
  if (var->type != VECTOR || !vector_components(code, comps)) return 0.0f;
  float x[3];
  vector_at(set, comps, dofs, k, x);
  rotate_to_model(node, comps[2] > 0 ? 3 : 2, x);
  if (dx == 0.0f && dy == 0.0f && dz == 0.0f)
    return static_cast<float>(std::sqrt(static_cast<double>(x[0]) * x[0] + static_cast<double>(x[1]) * x[1] +
                                        static_cast<double>(x[2]) * x[2]));
  return dx * x[0] + dy * x[1] + dz * x[2];
}

void ansys_values_forget() {
  for (auto& t : index_tables.table) Array1<int32_t>().swap(t);
  index_tables = IndexTables{};
  pointer_cache = PointerCache{};
}

void ansys_values_reset() { ansys_values_forget(); }

}  // namespace varnix
