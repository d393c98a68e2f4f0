#include "server/readers/ansys/ansys_sets.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "server/core/error.h"
#include "server/readers/ansys/ansys_geometry.h"
#include "server/readers/ansys/ansys_records.h"
#include "server/store/data_set.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

/*
 * A result set is found through the data-set index (its entry the word position of the
 * set's solution header). The last two headers read are kept in two slots, so that a value
 * read and its blend with the next set, or a query moving between two sets, read each
 * header once. From release 5.5 on the positions a header gives are relative to the header.
 * A set's DOFs are its header's list, or from a label record its labels (below release 5.39
 * numbered by the order in which the labels were first met), then its extra DOFs.
 */

namespace varnix {

Array1<int32_t> Ds_indx;
int ds_index_loaded = 0;
int solution_slots[2][ANSYS_HEADER_WORDS] = {};
int slot_sets[2] = {-1, -1};
int current_slot = 0;
int current_dofs[ANSYS_MAX_DOFS] = {};
char current_dof_labels[ANSYS_MAX_DOFS][ANSYS_LABEL_CAP] = {};
int old_label_flag = 0;
char dof_label_table[ANSYS_DSET_COLS][ANSYS_LABEL_CAP] = {};
char label_registry[ANSYS_MAX_LABELS + 1][ANSYS_LABEL_CAP] = {};
int label_count = 0;
FastArray2<int32_t> Dset_map;
int vector_dofs[ANSYS_VECTOR_DOFS] = {};
int scalar_dofs[ANSYS_MAX_DOFS] = {};

namespace {

// The labels the DOF numbers 1..26 stand for in a header without a label record.
struct DofName {
  int dof;
  const char* label;
};
constexpr DofName kDofNames[] = {
    {1, "UX  "},  {2, "UY  "},  {3, "UZ  "},  {4, "ROTX"},  {5, "ROTY"},  {6, "ROTZ"},  {7, "AX  "},
    {8, "AY  "},  {9, "AZ  "},  {10, "VX  "}, {11, "VY  "}, {12, "VZ  "}, {19, "PRES"}, {20, "TEMP"},
    {21, "VOLT"}, {22, "MAG "}, {23, "ENKE"}, {24, "ENDS"}, {25, "EMF "}, {26, "CURR"},
};
constexpr DofName kMoreDofNames[] = {
    {33, "DENS"}, {34, "VISC"}, {35, "EVIS"}, {36, "COND"}, {37, "ECON"}, {38, "LMD1"}, {39, "LMD2"}, {40, "LMD3"},
    {41, "LMD4"}, {42, "LMD5"}, {43, "LMD6"}, {44, "EMD1"}, {45, "EMD2"}, {46, "EMD3"}, {47, "EMD4"}, {48, "EMD5"},
    {49, "EMD6"}, {50, "PTOT"}, {51, "TTOT"}, {52, "PCOE"}, {53, "MACH"}, {54, "STRM"}, {55, "HFLU"}, {56, "HFLM"},
};
// The vector components in the order of vector_dofs, and their DOF numbers without labels.
constexpr const char* kComponentLabels[ANSYS_VECTOR_DOFS] = {"UX  ", "UY  ", "UZ  ", "AX  ", "AY  ", "AZ  ",
                                                             "VX  ", "VY  ", "VZ  ", "ROTX", "ROTY", "ROTZ"};
constexpr int kComponentDofs[ANSYS_VECTOR_DOFS] = {1, 2, 3, 7, 8, 9, 10, 11, 12, 4, 5, 6};
// The DOF scalars a ".var" file switches (var_dof_flags order).
constexpr const char* kSwitchedLabels[ANSYS_DOF_FLAGS] = {"PRES", "TEMP", "VOLT", "MAG ",
                                                          "ENKE", "ENDS", "EMF ", "CURR"};

constexpr const char* kItemNames[ANSYS_ITEMS] = {"Stress",       "Total_strain", "Elast_strain", "Plast_strain",
                                                 "Creep_strain", "Therm_strain", "Contact"};
constexpr const char* kSuffixes[ANSYS_COMPONENTS] = {"_x", "_y", "_z", "_xy",  "_yz", "_xz",
                                                     "_1", "_2", "_3", "_int", "_eqv"};
constexpr const char* kContactSuffixes[ANSYS_COMPONENTS] = {"_stat", "_pene", "_pres", "_stot", "_slid", "_",
                                                            "_",     "_",     "_",     "_",     "_"};

// Header words that hold positions, made absolute from release 5.5 on.
constexpr int kPositionWords[] = {10, 11, 12, 13, 14, 95, 96, 98, 99};

void set_label(char* to, const char* from) {
  std::memcpy(to, from, 4);
  to[4] = '\0';
}

void initial_label_table() {
  for (auto& l : dof_label_table) set_label(l, "    ");
  for (const DofName& d : kDofNames) set_label(dof_label_table[d.dof], d.label);
  for (const DofName& d : kMoreDofNames) set_label(dof_label_table[d.dof], d.label);
}

void reset_registry() {
  label_count = 0;
  for (auto& l : label_registry) set_label(l, "    ");
}

// The 4 characters of an int word as they stand in the file.
void label_of(int32_t word, char* label) {
  char text[5];
  ansys_int_chars(&word, text, 1);
  set_label(label, text);
}

// A set's DOF number at position k, checked: the rows of Dset_map have room for 1..64 only.
bool usable_dof(int set, int k, int dof) {
  if (dof >= 1 && dof <= ANSYS_MAX_DOFS) return true;
  std::fprintf(stderr, "Result set %d: DOF number %d at position %d is not one of 1 to %d; the set is not read\n",
               set + 1, dof, k + 1, ANSYS_MAX_DOFS);
  return false;
}

int declare(int type, const char* name, const char* file) {
  return vars_merge_file(type, name, ORIGIN_MODEL, PER_NODE, geom_tset_ids[0], 0, file, 0, 0, nullptr, nullptr, 0, 0,
                         0) < 0
             ? -1
             : 0;
}

int declare_coded(int type, const char* name, int code) {
  char file[16];
  std::snprintf(file, sizeof file, "%d", code);
  return declare(type, name, file);
}

// The name of a vector by the components the sets hold.
void vector_name(const char* what, const bool has[3], char* name, size_t cap) {
  const int n = has[0] + has[1] + has[2];
  const char* axes = "";
  if (n == 3) axes = "3D";
  else if (n == 2) axes = !has[2] ? "XY" : (!has[1] ? "XZ" : "YZ");
  else axes = has[0] ? "X" : (has[1] ? "Y" : "Z");
  std::snprintf(name, cap, "%s_%s", axes, what);
}

}  // namespace

int load_ds_index_table() {
  if (ds_index_loaded) return 1;
  const int n = ansys_ints(results_header_words[0]);
  if (n < 1) return -1;
  Array1<int32_t>().swap(Ds_indx);
  if (D1CALLOC(Ds_indx, static_cast<size_t>(std::max(num_sets, 0)) + 1, "load_ds_index_table - Ds_indx") < 0) return -1;
  std::copy(Ivect.begin(), Ivect.begin() + std::min(n, num_sets), Ds_indx.begin());
  ds_index_loaded = 1;
  return n;
}

int ansys_load_solution_header(int set) {
  if (load_ds_index_table() < 0 || set < 0 || set >= num_sets) return 1;
  for (int s = 0; s < 2; ++s)
    if (slot_sets[s] == set) {
      current_slot = s;
      return 0;
    }
  const int32_t at = Ds_indx[static_cast<size_t>(set)];
  if (at == 0) return 1;
  const int n = ansys_ints(at);
  if (n < 1) return 1;
  const int slot = slot_sets[0] < 0 ? 0 : 1;
  int* h = solution_slots[slot];
  for (int k = 0; k < ANSYS_HEADER_WORDS; ++k) h[k] = k < n ? Ivect[static_cast<size_t>(k)] : 0;
  if (ansys_version > 5.49f)
    for (int w : kPositionWords)
      if (h[w] > 0) h[w] += at;
  slot_sets[slot] = set;
  current_slot = slot;
  return 0;
}

const int* ansys_current_header() { return solution_slots[current_slot]; }

int ansys_current_dof_count() {
  const int* h = ansys_current_header();
  // Summed in 64 bits: two file words near the int limit would wrap an int sum. A count
  // past the int range is no count of this header's records.
  const long long n = static_cast<long long>(h[19]) + (h[97] > 0 && h[98] > 0 ? h[97] : 0);
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

int ansys_dof_label_index(const char* label) {
  for (int k = 1; k <= label_count; ++k)
    if (std::strncmp(label_registry[k], label, 4) == 0) return k;
  if (label_count >= ANSYS_MAX_LABELS) {
    std::fprintf(stderr, "More than %d DOF labels: %.4s is not read\n", ANSYS_MAX_LABELS, label);
    return 0;
  }
  ++label_count;
  set_label(label_registry[label_count], label);
  return label_count;
}

int ansys_solution_header(int set, int words[8], int* dofs, char* title, int* nodal, int* element) {
  *dofs = 0;
  *nodal = *element = 0;
  if (title != nullptr) title[0] = '\0';
  if (ansys_load_solution_header(set) != 0) return 1;
  const int* h = ansys_current_header();
  const int picks[8] = {4, 5, 6, 7, 9, 16, 17, 18};
  for (int k = 0; k < 8; ++k) words[k] = h[picks[k]];
  if (title != nullptr) ansys_int_chars(h + 50, title, 20);
  old_label_flag = 0;
  const int count = h[19];
  const int extra = h[97] > 0 && h[98] > 0 ? h[97] : 0;
  const long long total = static_cast<long long>(count) + extra;  // two file words: no int sum
  if (count < 0 || total > ANSYS_MAX_DOFS) {
    std::fprintf(stderr, "Result set %d gives %lld DOFs per node; at most %d can be read\n", set + 1, total,
                 ANSYS_MAX_DOFS);
    return 1;
  }
  if (h[99] < 1) {
    for (int k = 0; k < count; ++k) {
      const int d = h[20 + k];
      if (!usable_dof(set, k, d)) return 1;
      current_dofs[k] = d;
      for (const DofName& n : kDofNames)
        if (n.dof == d) set_label(current_dof_labels[k], n.label);
    }
  } else {
    old_label_flag = ansys_version < 5.39f ? 1 : 0;
    const int n = ansys_ints(h[99]);
    if (n < 32 + count) return 1;
    for (int k = 0; k < count; ++k) {
      label_of(Ivect[static_cast<size_t>(32 + k)], current_dof_labels[k]);
      const int d = old_label_flag ? ansys_dof_label_index(current_dof_labels[k]) : Ivect[static_cast<size_t>(k)];
      if (!usable_dof(set, k, d)) return 1;
      current_dofs[k] = d;
    }
  }
  if (extra > 0) {
    const int n = ansys_ints(h[98]);
    if (n < 32 + extra) return 1;
    for (int k = 0; k < extra; ++k) {
      const int d = Ivect[static_cast<size_t>(k)] + 32;
      if (!usable_dof(set, count + k, d)) return 1;
      current_dofs[count + k] = d;
      label_of(Ivect[static_cast<size_t>(32 + k)], current_dof_labels[count + k]);
    }
  }
  *dofs = count + extra;
  *nodal = h[10] > 0;
  *element = h[11] > 0;
  return 0;
}

int ansys_build_dset_map(int sets, int dofs_per_node, int* nodal, int* element) {
  *nodal = *element = 0;
  Dset_map.clear();
  if (D2FASTCALLOC(Dset_map, std::max(sets, 1), ANSYS_DSET_COLS, "Dset_map") < 0) return 1;
  if (dofs_per_node <= 0) return 0;
  for (int s = 0; s < sets; ++s) {
    int words[8], dofs = 0;
    const int r = ansys_solution_header(s, words, &dofs, nullptr, nodal, element);
    if (r != 0) {
      *nodal = *element = 0;
      continue;
    }
    for (int k = 0; k < dofs; ++k) {
      const int d = current_dofs[k];
      Dset_map[s][d] = k + 1;
      set_label(dof_label_table[d], current_dof_labels[k]);
    }
  }
  return 0;
}

int ansys_elem_var_name(int component, int item, char* name) {
  const char* suffix = item == 6 ? kContactSuffixes[component] : kSuffixes[component];
  std::snprintf(name, 32, "%s%s", kItemNames[item], suffix);
  return 100 + 10 * component + item;
}

int readansys_varlist() {
  int max_node = 0, result_nodes = 0, w3 = 0, dofs = 0, w5 = 0, elements = 0, w7 = 0, sets = 0;
  if (ansys_results_header(&max_node, &result_nodes, &w3, &dofs, &w5, &elements, &w7, &sets) < 0) return -1;
  // The geometry read checked the set count of this header; it is checked again against
  // the file, since it sizes the time steps.
  if (sets != num_sets || !ansys_count_fits(num_sets, 1, "result sets")) return -1;
  TSET* ts = tset_of(geom_tset_ids[0]);
  const int steps = std::max(num_sets, 1);
  if (ts == nullptr || alloc_sim_times(geom_tset_ids[0], steps) != 0) return -1;
  ts->nsteps = steps;
  const int given = ansys_results_record(2);
  bool above_zero = false;
  for (int i = 0; i < steps; ++i) {
    const float t = i < given && i < num_sets ? static_cast<float>(Dpvect[static_cast<size_t>(i)]) : 0.0f;
    ts->sim_times[static_cast<size_t>(i)] = t;
    above_zero = above_zero || t > 0.0f;
  }
  if (num_sets >= 2 && !above_zero)
    for (int i = 0; i < steps; ++i) ts->sim_times[static_cast<size_t>(i)] = static_cast<float>(i);
  Geom_change = NO_CHANGE;
  if (steps >= 2 && vars_add_time_const() < 0) return -1;
  if (ansys_version < 5.39f) reset_registry();
  std::fill(std::begin(vector_dofs), std::end(vector_dofs), 0);
  std::fill(std::begin(scalar_dofs), std::end(scalar_dofs), 0);
  int nodal = 0, element = 0;
  if (num_sets >= 1 && ansys_build_dset_map(num_sets, dofs, &nodal, &element) != 0) return -1;
  bool present[ANSYS_DSET_COLS] = {};
  bool any = false;
  for (int s = 0; s < num_sets; ++s)
    for (int d = 1; d <= ANSYS_MAX_DOFS; ++d)
      if (Dset_map[s][d] > 0) any = present[d] = true;
  if (any && nodal) {
    int k = 0;
    for (int d = 1; d <= ANSYS_MAX_DOFS; ++d) {
      if (!present[d]) continue;
      const char* label = dof_label_table[d];
      int component = -1, switched = -1;
      for (int c = 0; c < ANSYS_VECTOR_DOFS; ++c)
        if (old_label_flag ? std::strncmp(label, kComponentLabels[c], 4) == 0 : d == kComponentDofs[c]) component = c;
      if (component >= 0) {
        vector_dofs[component] = d;
        continue;
      }
      for (int f = 0; f < ANSYS_DOF_FLAGS; ++f)
        if (old_label_flag ? std::strncmp(label, kSwitchedLabels[f], 4) == 0 : d == 19 + f) switched = f;
      if (switched >= 0 && !var_dof_flags[switched]) continue;
      if (declare_coded(SCALAR, label, k) < 0) return -1;
      scalar_dofs[k++] = d;
    }
  }
  // Vectors in the order displacement, rotation, acceleration, velocity: their first
  // component in vector_dofs, their file code and their selection flag.
  struct Vector {
    const char* name;
    int first, code, flag;
  };
  constexpr Vector kVectors[] = {
      {"Displacement", 0, 0, 0}, {"Rotation", 9, 3, 3}, {"Acceleration", 3, 1, 1}, {"Velocity", 6, 2, 2}};
  for (const Vector& v : kVectors) {
    const bool has[3] = {vector_dofs[v.first] > 0, vector_dofs[v.first + 1] > 0, vector_dofs[v.first + 2] > 0};
    if (!(has[0] || has[1] || has[2]) || !var_vector_flags[v.flag]) continue;
    char name[40];
    vector_name(v.name, has, name, sizeof name);
    if (declare_coded(VECTOR, name, v.code) < 0) return -1;
  }
  if (element) {
    const bool thermal = std::strstr(ansys_path, ".rth") != nullptr;
    const bool flotran = std::strstr(ansys_path, ".rfl") != nullptr;
    for (int item = 0; item < ANSYS_ITEMS && !flotran; ++item) {
      if (thermal && item != 5) continue;
      for (int c = 0; c < ANSYS_COMPONENTS; ++c) {
        if (!var_elem_flags[c][item]) continue;
        char name[32];
        const int code = ansys_elem_var_name(c, item, name);
        if (declare_coded(SCALAR, name, code) < 0) return -1;
      }
    }
  }
  return 0;
}

void ansys_sets_forget() {
  Array1<int32_t>().swap(Ds_indx);
  ds_index_loaded = 0;
  for (auto& slot : solution_slots) std::fill(std::begin(slot), std::end(slot), 0);
  slot_sets[0] = slot_sets[1] = -1;
  current_slot = 0;
  std::fill(std::begin(current_dofs), std::end(current_dofs), 0);
  for (auto& l : current_dof_labels) set_label(l, "    ");
  old_label_flag = 0;
  Dset_map.clear();
  std::fill(std::begin(vector_dofs), std::end(vector_dofs), 0);
  std::fill(std::begin(scalar_dofs), std::end(scalar_dofs), 0);
  initial_label_table();
  reset_registry();
}

void ansys_sets_reset() { ansys_sets_forget(); }

}  // namespace varnix
