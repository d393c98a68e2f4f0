/*
 * Reads the model geometry of an ANSYS results file into global tables and answers lookups on its
 * element types. read_ansys drops the previous file's state, opens and checks the new one, then
 * hands over to ansys_load_geometry, which also works on a file already attached. The steps there
 * depend on their order: type records give the node counts that bound the element records, and
 * Idtonod must be sized before the node record fills it. The record calls leave their data in the
 * shared buffers Ivect and Dpvect, so a step copies what it needs before the next read.
 */
#include "server/readers/ansys/ansys_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_parts.h"
#include "server/readers/ansys/ansys_records.h"
#include "server/readers/ansys/ansys_sets.h"
#include "server/readers/ansys/ansys_values.h"
#include "server/readers/reader_parts.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"

/*
 * "read geom" for ANSYS, in the order the file is laid out: the standard header (kind,
 * release, the description texts), the results header (counts and the positions of the
 * tables), the geometry header (more counts, the positions of the element type, element and
 * node records), the nodal equivalence table, one record per element type, one per element
 * (through the element index) and the node record. Every count a header gives is checked
 * against what a file of this size can hold before it sizes a table; an element whose record
 * cannot be used is left out with a message, a table that cannot be read refuses the file.
 */

namespace varnix {

float ansys_version = 0.0f;
// Becomes 1 only when ansys_load_geometry has returned 0, or after an archive restore. read_ansys
// clears it first, so a refused file leaves 0, and an archive saved in that state holds no model
// tables.
int geometry_ok = 0;
int max_node_number = 0;
int num_elements = 0;
// Bounds the set indices a restore accepts for its two slots; set to 0 with the other header
// counts when the results header is refused.
int num_sets = 0;
int num_result_nodes = 0;
// Node number to position in the node record, positions counting from 1. It has max_node_number +
// 1 entries, so a node number indexes it directly; entry 0 is not written by nodes(), as numbers
// start at 1.
Array1<int32_t> Idtonod;
// Filled from entry 1 on, hence its num_result_nodes + 1 entries.
Array1<int32_t> nodal_equiv_table;
int num_element_types = 0;
// Indexed by element type, from 0. This and the next three tables run in parallel, so an index
// from ansys_type_of_ref fits all four.
Array1<int32_t> Nodes_per_type;
Array1<int32_t> Nodes_per_stress;
Array1<int32_t> element_routine_numbers;
// Reference number of each type. Elements name their type by this number, not by index; after a
// restore it is simply index + 1.
Array1<int32_t> element_type_refs;
// The largest value in Nodes_per_type. It is the row width of element_node_table, so a row can
// take the nodes of an element of whichever type.
int max_nodes_per_element = 0;
int num_index_elements = 0;
// Holds the reference number from the element record, not a type index: pass it through
// ansys_type_of_ref before indexing a type table.
Array1<int32_t> Etype;
// One row per entry of the element index. An element fills only as many leading cells as its type
// has nodes; a 4-node element in a table 8 wide sets cells 0 to 3.
FastArray2<int32_t> element_node_table;
int node_rotation_flag = 0;
// Three doubles per node, node position k at 3 * k, so position 2 uses entries 6 to 8 and entries
// 0 to 2 belong to no node. Allocated only once a node with a nonzero angle is met.
Array1<double> node_angles;
// Displacement, acceleration and velocity are offered, rotation is not; every DOF scalar but
// EMF and CURR; the contact values and the principal, intensity and equivalent values of
// stress and total strain.
int var_vector_flags[ANSYS_VECTOR_KINDS] = {1, 1, 1, 0};
// Same order as kDofs in read_ansys_var_file, which finds the flag by position.
int var_dof_flags[ANSYS_DOF_FLAGS] = {1, 1, 1, 1, 1, 1, 0, 0};
// Rows follow kComponents in read_ansys_var_file: rows 0 to 4 offer item 6, row 5 nothing, rows 6
// to 10 items 0 and 1. ansys_geometry_reset computes the same pattern from a formula, so a change
// here must be made there too.
int var_elem_flags[ANSYS_COMPONENTS][ANSYS_ITEMS] = {
    {0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 1},
    {0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0},
    {1, 1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0},
};

namespace {

constexpr int kDescLines = 6;
// Highest node number a file may give: a limit of this reader (its node table is indexed
// by node number).
constexpr int kMaxNodeNumber = 1 << 28;
// Words an element type record must hold (its words 60 and 93 are read).
constexpr int kTypeRecordWords = 94;
// Words of an element record before its node numbers.
constexpr int kElementHeadWords = 10;
// Per node: its number, three coordinates and three angles.
constexpr int kNodeRecordDoubles = 7;
// Messages about left-out elements stop after this many; a count follows.
constexpr int kReportedElements = 20;

// The named element routines; every other routine n is "???n".
struct NamedRoutine {
  // Used unchecked as an index into NameTable, so it must lie below ANSYS_ROUTINES.
  int routine;
  const char* name;
};
constexpr NamedRoutine kNamedRoutines[] = {
    {1, "LINK1"},        {2, "PLANE2"},       {3, "BEAM3"},       {4, "BEAM4"},       {5, "SOLID5"},
    {7, "COMBIN7"},      {8, "LINK8"},        {9, "INFIN9"},      {10, "LINK10"},     {11, "LINK11"},
    {12, "CONTAC12"},    {13, "PLANE13"},     {14, "COMBIN14"},   {15, "FLUID15"},    {16, "PIPE16"},
    {17, "PIPE17"},      {18, "PIPE18"},      {19, "SURF19"},     {20, "PIPE20"},     {21, "MASS21"},
    {22, "SURF22"},      {23, "BEAM23"},      {24, "BEAM24"},     {25, "PLANE25"},    {26, "CONTAC26"},
    {27, "MATRIX27"},    {28, "SHELL28"},     {29, "FLUID29"},    {30, "FLUID30"},    {31, "LINK31"},
    {32, "LINK32"},      {33, "LINK33"},      {34, "LINK34"},     {35, "PLANE35"},    {36, "SOURC36"},
    {37, "COMBIN37"},    {38, "FLUID38"},     {39, "COMBIN39"},   {40, "COMBIN40"},   {41, "SHELL41"},
    {42, "PLANE42"},     {43, "SHELL43"},     {44, "BEAM44"},     {45, "SOLID45"},    {46, "SOLID46"},
    {47, "INFIN47"},     {48, "CONTAC48"},    {49, "CONTAC49"},   {50, "MATRIX50"},   {51, "SHELL51"},
    {52, "CONTAC52"},    {53, "PLANE53"},     {54, "BEAM54"},     {55, "PLANE55"},    {56, "HYPER56"},
    {57, "SHELL57"},     {58, "HYPER58"},     {59, "PIPE59"},     {60, "PIPE60"},     {61, "SHELL61"},
    {63, "SHELL63"},     {64, "SOLID64"},     {65, "SOLID65"},    {66, "FLUID66"},    {67, "PLANE67"},
    {68, "LINK68"},      {69, "SOLID69"},     {70, "SOLID70"},    {71, "MASS71"},     {72, "SOLID72"},
    {73, "SOLID73"},     {74, "HYPER74"},     {75, "PLANE75"},    {77, "PLANE77"},    {78, "PLANE78"},
    {79, "FLUID79"},     {80, "FLUID80"},     {81, "FLUID81"},    {82, "PLANE82"},    {83, "PLANE83"},
    {84, "HYPER84"},     {86, "HYPER86"},     {87, "SOLID87"},    {88, "VISCO88"},    {90, "SOLID90"},
    {91, "SHELL91"},     {92, "SOLID92"},     {93, "SHELL93"},    {95, "SOLID95"},    {96, "SOLID96"},
    {98, "SOLID98"},     {99, "SHELL99"},     {106, "VISCO106"},  {107, "VISCO107"},  {108, "VISCO108"},
    {141, "FLUID141"},   {142, "FLUID142"},   {169, "TARGET169"}, {170, "TARGET170"}, {171, "CONTACT171"},
    {173, "CONTACT173"}, {174, "CONTACT174"},
};

struct NameTable {
  char name[ANSYS_ROUTINES][ANSYS_NAME_CAP + 1] = {};
  NameTable() {
    std::snprintf(name[0], sizeof name[0], " ");
    for (int n = 1; n < ANSYS_ROUTINES; ++n) std::snprintf(name[n], sizeof name[n], "???%d", n);
    std::snprintf(name[6], sizeof name[6], "???6 ");
    for (const NamedRoutine& r : kNamedRoutines) std::snprintf(name[r.routine], sizeof name[r.routine], "%s", r.name);
  }
};
const NameTable kNames;

// The shape table by routine number, from its ranges.
struct ShapeRange {
  // Both ends are inside the range: {41, 43, -4} gives -4 to routines 41, 42 and 43.
  int first, last, code;
};
// Code of a routine in no range, such as 17, and of a number outside the table. It must stay
// distinct from the codes -1 to -11 used in the ranges.
constexpr int kSkipped = -99;
// The ranges do not overlap, so their order is free; with an overlap the later entry would win.
// Ends are not checked against ANSYS_ROUTINES.
constexpr ShapeRange kShapeRanges[] = {
    {0, 0, POINT},    {1, 1, BAR2},    {3, 4, BAR2},      {8, 12, BAR2},   {14, 14, BAR2},  {16, 16, BAR2},
    {18, 20, BAR2},   {23, 24, BAR2},  {27, 27, BAR2},    {31, 34, BAR2},  {36, 37, BAR2},  {39, 40, BAR2},
    {44, 44, BAR2},   {51, 52, BAR2},  {54, 54, BAR2},    {59, 61, BAR2},  {66, 66, BAR2},  {68, 68, BAR2},
    {48, 48, TRIA3},  {15, 15, QUAD4}, {28, 28, QUAD4},   {79, 79, QUAD4}, {81, 81, QUAD4}, {141, 141, QUAD4},
    {72, 72, TETRA4}, {80, 80, HEXA8}, {142, 142, HEXA8}, {2, 2, -1},      {35, 35, -1},    {87, 87, -2},
    {92, 92, -2},     {98, 98, -2},    {5, 5, -3},        {13, 13, -4},    {22, 22, -4},    {25, 25, -4},
    {29, 29, -4},     {41, 43, -4},    {47, 47, -4},      {55, 57, -4},    {63, 63, -4},    {67, 67, -4},
    {75, 75, -4},     {106, 106, -4},  {30, 30, -5},      {45, 46, -5},    {58, 58, -5},    {64, 65, -5},
    {69, 70, -5},     {86, 86, -5},    {107, 107, -5},    {49, 49, -6},    {53, 53, -7},    {74, 74, -7},
    {77, 78, -7},     {82, 84, -7},    {88, 88, -7},      {91, 91, -7},    {93, 93, -7},    {99, 99, -7},
    {108, 108, -7},   {73, 73, -8},    {96, 96, -8},      {90, 90, -9},    {95, 95, -10},   {171, 174, -11},
};

// Marks the whole table as skipped before laying the ranges over it, so unlisted routines need no
// entry.
struct ShapeTable {
  int code[ANSYS_ROUTINES];
  ShapeTable() {
    for (int& c : code) c = kSkipped;
    for (const ShapeRange& r : kShapeRanges)
      for (int n = r.first; n <= r.last; ++n) code[n] = r.code;
  }
};
const ShapeTable kShapes;

// Reference number -> element type, sorted, with the last answer kept: consecutive elements
// are mostly of one type.
struct RefIndex {
  // Pairs of reference number and type index, ordered by reference number for the binary search.
  std::vector<std::pair<int32_t, int>> sorted;
  int last_ref = -1, last_type = -1;
  // Lets ansys_type_of_ref build the index on first use after free_model_tables has emptied it.
  bool built = false;
} ref_index;

// Starts from a fresh RefIndex, so the remembered last answer cannot outlive the types it came
// from. The stable sort keeps equal reference numbers in type order and the lookup takes the
// first: references 3, 1, 3 give the pairs (1,1), (3,0), (3,2), and reference 3 finds type 0.
void build_ref_index() {
  ref_index = RefIndex{};
  try {
    for (int t = 0; t < num_element_types && static_cast<size_t>(t) < element_type_refs.size(); ++t)
      ref_index.sorted.emplace_back(element_type_refs[static_cast<size_t>(t)], t);
  } catch (const std::bad_alloc&) {
    // Without memory the index stays empty but still counts as built, so later lookups answer -1
    // instead of trying again.
    ref_index.sorted.clear();
  }
  std::stable_sort(ref_index.sorted.begin(), ref_index.sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ref_index.built = true;
}

// Swapping with an empty temporary gives the memory back, which clear() on a vector need not do.
// The rotation flag has to fall together with node_angles: nodes() allocates the angles only while
// the flag is 0, and a leftover 1 would make it copy into an empty array. The counts from the
// results header are left to the caller.
void free_model_tables() {
  Array1<int32_t>().swap(Idtonod);
  Array1<int32_t>().swap(nodal_equiv_table);
  Array1<int32_t>().swap(Nodes_per_type);
  Array1<int32_t>().swap(Nodes_per_stress);
  Array1<int32_t>().swap(element_routine_numbers);
  Array1<int32_t>().swap(element_type_refs);
  Array1<int32_t>().swap(Etype);
  element_node_table.clear();
  Array1<double>().swap(node_angles);
  node_rotation_flag = 0;
  max_nodes_per_element = 0;
  num_element_types = 0;
  num_index_elements = 0;
  ref_index = RefIndex{};
}

// Lines of the description and of the file table entry, trimmed of new lines, then blanks.
void description_line(const char* prefix, const int32_t* words, int nwords, int keep, char* out, int cap) {
  char text[ANSYS_GEOMETRY_HEADER_WORDS * 4 + 8] = {};
  ansys_int_chars(words, text, nwords);
  // Words come in fours of characters, so keep may cut inside them: the user name takes 3 words,
  // 12 characters, of which 8 are kept. keep must not exceed the buffer.
  text[keep] = '\0';
  char joined[128];
  std::snprintf(joined, sizeof joined, "%s%s", prefix, text);
  char once[128];
  trim_char(joined, once, '\n', sizeof once);
  trim_char(once, out, ' ', cap);
}

// Fills Gen_desc and the single Q_files entry with the same six lines. The header must hold 80
// words, as the last line takes words 60 to 79. Returns 0 or ERR_MEMORY.
int make_descriptions(const char* name, const int32_t* header) {
  Array2<char>().swap(Gen_desc);
  if (D2CALLOC(Gen_desc, kDescLines, GEN_DESC_CAP, "readpelko_geom-1") < 0) return ERR_MEMORY;
  free_q_files();
  if (D1CALLOC(Q_files.entries, 1, "read_ansys") < 0) return ERR_MEMORY;
  QFILES& q = Q_files.entries[0];
  if (D2CALLOC(q.f_desc, kDescLines, QF_LINE_CAP, "read_ansys") < 0) {
    free_q_files();
    return ERR_MEMORY;
  }
  // Counted only now that its line table exists, so a failed allocation above does not leave a
  // half-made entry counted.
  Q_files.count = 1;
  q.line_count = kDescLines;
  std::snprintf(q.name, sizeof q.name, "%s", name);
  // A failure here costs only the size and date; the file is still read.
  if (file_size_and_date(name, &q.size, q.date) < 0) std::fputs("Error getting file size and date\n", stdout);
  struct Line {
    const char* prefix;
    int first, words, keep;
  };
  const Line lines[kDescLines] = {{"Revision", 9, 1, 4}, {"Machine: ", 11, 3, 12}, {"Job: ", 14, 2, 8},
                                  {"User: ", 19, 3, 8},  {"", 40, 20, 80},         {"", 60, 20, 80}};
  for (int l = 0; l < kDescLines; ++l) {
    char* line = Gen_desc[static_cast<size_t>(l)].data();
    description_line(lines[l].prefix, header + lines[l].first, lines[l].words, lines[l].keep, line, GEN_DESC_CAP);
    std::snprintf(q.f_desc[static_cast<size_t>(l)].data(), QF_LINE_CAP, "%s", line);
  }
  // Main title, subtitle, revision and job are the data set's description strings 0 to 3.
  const int strings[4] = {4, 5, 0, 2};
  for (int k = 0; k < 4; ++k) {
    // desc_string gets a local copy, so nothing it does to its buffer reaches Gen_desc. The copy
    // takes the full GEN_DESC_CAP bytes, the width Gen_desc was allocated with.
    char text[GEN_DESC_CAP];
    std::memcpy(text, Gen_desc[static_cast<size_t>(strings[k])].data(), sizeof text);
    desc_string(text, 0, k, 1);
  }
  return 0;
}

// The companion ".var" file: the extension of the file's own name gives way to ".var".
void read_companion(const char* name) {
  char var[PATH_CAP];
  std::snprintf(var, sizeof var, "%s", name);
  const char* slash = std::strrchr(var, '/');
  char* dot = std::strrchr(var, '.');
  // A dot counts as the start of an extension only after the last slash: "run/model.rst" becomes
  // "run/model.var", while "run.1/model" becomes "run.1/model.var". A name without extension that
  // fills the buffer is cut so that four characters and the terminator still fit.
  if (dot != nullptr && (slash == nullptr || dot > slash)) *dot = '\0';
  else if (std::strlen(var) + 4 >= sizeof var) var[sizeof var - 5] = '\0';
  std::strncat(var, ".var", sizeof var - std::strlen(var) - 1);
  // The companion is optional, so a path that cannot be made or a file that does not open is
  // passed over without a message.
  if (make_data_path(var) < 0) return;
  std::FILE* f = std::fopen(var, "rb");
  if (f == nullptr) return;
  std::printf("-->Found and using %s\n", var);
  read_ansys_var_file(f);
  std::fclose(f);
}

// Reads one record per type into the four parallel tables. Returns 0, ERR_MEMORY, or 7 when there
// are no types or a record is unusable. The tables get at least one entry even for a count of
// zero.
int element_types() {
  const int n = num_element_types;
  if (D1CALLOC(Nodes_per_type, static_cast<size_t>(std::max(n, 1)), "Nodes_per_type") < 0 ||
      D1CALLOC(Nodes_per_stress, static_cast<size_t>(std::max(n, 1)), "Nodes_per_stress") < 0 ||
      D1CALLOC(element_type_refs, static_cast<size_t>(std::max(n, 1)), "element reference #") < 0 ||
      D1CALLOC(element_routine_numbers, static_cast<size_t>(std::max(n, 1)), "element routine #") < 0)
    return ERR_MEMORY;
  if (n <= 0) {
    std::fputs("No element type data\n", stdout);
    return 7;
  }
  max_nodes_per_element = 0;
  for (int i = 0; i < n; ++i) {
    const int r = ansys_geometry_record(1, i);
    // A type without a record keeps its slot as allocated, so the indices of the types after it do
    // not shift.
    if (r == ANSYS_ABSENT) continue;
    if (r < kTypeRecordWords) {
      std::fputs("Error reading the elem type data\n", stdout);
      return 7;
    }
    // These counts come straight from the file. The limit matters beyond this loop: the largest
    // node count becomes the width of the element table, and elements() copies that many words per
    // element.
    const int32_t nodes = Ivect[60], stress = Ivect[93];
    if (nodes < 0 || nodes > ANSYS_MAX_TYPE_NODES || stress < 0 || stress > ANSYS_MAX_TYPE_NODES) {
      std::fprintf(stdout, "Element type %d gives %d nodes and %d stress nodes\n", i + 1, nodes, stress);
      std::fputs("Error reading the elem type data\n", stdout);
      return 7;
    }
    const size_t k = static_cast<size_t>(i);
    Nodes_per_type[k] = nodes;
    Nodes_per_stress[k] = stress;
    element_type_refs[k] = Ivect[0];
    element_routine_numbers[k] = Ivect[1];
    max_nodes_per_element = std::max(max_nodes_per_element, nodes);
  }
  // Needs the finished element_type_refs, and must run before elements(), which resolves each
  // reference number through it.
  build_ref_index();
  return 0;
}

// The summary of "dataset info" by routine number (entry r - 1 for routine r).
void count_in_summary(int type) {
  // type may be -1 for an unknown reference; such an element, like one with a routine below 1, is
  // counted under routine 1. total grows for routines above ANSYS_SUMMARY_ROUTINES too, so it can
  // exceed the sum of the counts. used grows only when a routine is first seen.
  ElementCountSummary& s = element_count_summary;
  int r = type >= 0 ? element_routine_numbers[static_cast<size_t>(type)] : 1;
  if (r < 1) r = 1;
  ++s.total;
  if (r > ANSYS_SUMMARY_ROUTINES) return;
  if (s.count[r - 1] == 0) {
    ++s.used;
    std::snprintf(s.name[r - 1], sizeof s.name[r - 1], "%s", r < ANSYS_ROUTINES ? ansys_element_name(r) : "");
  }
  ++s.count[r - 1];
}

// The elements through the element index; material, number and node numbers of each.
int elements(Array1<int32_t>& material, Array1<int32_t>& number, std::vector<int>& materials) {
  // Fills the per-element arrays at the element's place in the index, leaving gaps for elements
  // that are skipped, and gives the materials in use. Returns 0, ERR_MEMORY or 7. Needs
  // Nodes_per_type, max_nodes_per_element and the reference index from element_types().
  const int n = num_index_elements;
  const int cols = std::max(max_nodes_per_element, 1);
  if (D1CALLOC(material, static_cast<size_t>(std::max(n, 1)), "mat") < 0 ||
      D1CALLOC(Etype, static_cast<size_t>(std::max(n, 1)), "Etype") < 0 ||
      D1CALLOC(number, static_cast<size_t>(std::max(n, 1)), "elmno") < 0 ||
      D2FASTCALLOC(element_node_table, std::max(n, 1), cols, " Nodes ") < 0)
    return ERR_MEMORY;
  // An element left out belongs to no material.
  std::fill(material.begin(), material.end(), -1);
  // A tally by material number. Walking it upwards at the end gives a sorted list without
  // duplicates: elements of materials 3, 1, 3 yield 1, 3.
  std::vector<int> per_material(ANSYS_MAX_MATERIAL + 1, 0);
  if (n <= 0) {
    std::fputs("No element data\n", stdout);
    return 7;
  }
  int left_out = 0;
  for (int e = 0; e < n; ++e) {
    // The first element is asked for with 5 and the rest with 6. After the first call
    // element_positions must cover all n elements, which the next check enforces before a later
    // position is used.
    const int r = ansys_geometry_record(e == 0 ? 5 : 6, e);
    if (e == 0 && r != -1 && static_cast<int>(element_positions.size()) < n) {
      std::fprintf(stdout, "The element index holds %zu of the %d elements\n", element_positions.size(), n);
      std::fputs("Error reading the element data\n", stdout);
      return 7;
    }
    if (r == -1) {
      std::fputs("Error reading the element data\n", stdout);
      return 7;
    }
    // An absent record is skipped without a message and not counted in left_out; its material
    // stays -1.
    if (r == ANSYS_ABSENT) continue;
    // The length test comes first because word 1 of a shorter record would be left from an earlier
    // read. An unknown reference gives type -1 and 0 nodes, so that element is kept with an empty
    // row if it has its 10 head words.
    const int type = r > 1 ? ansys_type_of_ref(Ivect[1]) : -1;
    const int nodes = type >= 0 ? Nodes_per_type[static_cast<size_t>(type)] : 0;
    // An element of an 8-node type needs 10 + 8 = 18 words. This also ensures that the head words
    // read below belong to this record.
    if (r < kElementHeadWords + nodes) {
      if (++left_out <= kReportedElements)
        std::fprintf(stderr, "Element %d: its record of %d words is short of its %d nodes; left out\n", e + 1, r,
                     nodes);
      continue;
    }
    const size_t k = static_cast<size_t>(e);
    material[k] = Ivect[0];
    Etype[k] = Ivect[1];
    number[k] = Ivect[3];
    // Cannot overrun the row: the table is as wide as the largest entry of Nodes_per_type.
    std::copy(Ivect.begin() + kElementHeadWords, Ivect.begin() + kElementHeadWords + nodes, element_node_table[e]);
    // A material number outside 0 to ANSYS_MAX_MATERIAL stays with the element but does not enter
    // the materials list.
    if (material[k] >= 0 && material[k] <= ANSYS_MAX_MATERIAL) ++per_material[static_cast<size_t>(material[k])];
    count_in_summary(type);
  }
  if (left_out > kReportedElements) std::fprintf(stderr, "... %d elements left out in all\n", left_out);
  // The positions serve only the loop above, so their memory is released before the nodes are
  // read.
  Array1<int32_t>().swap(element_positions);
  try {
    for (int m = 0; m <= ANSYS_MAX_MATERIAL; ++m)
      if (per_material[static_cast<size_t>(m)] > 0) materials.push_back(m);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("Materials list", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return ERR_MEMORY;
  }
  return 0;
}

// Fills coordinates, node numbers and Idtonod by position 1 to n, with position 0 set to zero.
// Expects num_global_nodes to be set and Idtonod to be allocated for max_node_number. Returns 0,
// ERR_MEMORY or 7.
int nodes() {
  const int n = num_global_nodes;
  if (temp_array_alloc(T_COORD, 3, n + 1, 0) < 0 || temp_array_alloc(T_NID, n + 1, 0, 0) < 0) return ERR_MEMORY;
  if (n <= 0) {
    std::fputs("No nodal location data\n", stdout);
    return 7;
  }
  const int r = ansys_geometry_record(4, 0);
  // The product is formed in 64 bits so that a large n cannot overflow it; 1000 nodes need 7000
  // doubles. A negative result from the read fails the same test.
  if (r < static_cast<long long>(kNodeRecordDoubles) * n) {
    std::fputs("Error reading the nodal data\n", stdout);
    return 7;
  }
  FastArray2<float>& xyz = temp_arrays.coord;
  float* x = xyz[0];
  float* y = xyz[1];
  float* z = xyz[2];
  int32_t* id = temp_arrays.nid.data();
  x[0] = y[0] = z[0] = 0.0f;
  id[0] = 0;
  const double* d = Dpvect.data();
  for (int k = 1; k <= n; ++k, d += kNodeRecordDoubles) {
    const double num = d[0];
    // The range test is written as a negation so that a NaN, which fails every comparison, is
    // refused as well. It must precede the cast and the write to Idtonod: with a highest number of
    // 100, both 101 and 12.5 refuse the file.
    if (!(num >= 1.0 && num <= max_node_number) || num != std::floor(num)) {
      std::fprintf(stdout, "Node %d of the node record has the number %g, not one of 1 to %d\n", k, num,
                   max_node_number);
      std::fputs("Error reading the nodal data\n", stdout);
      return 7;
    }
    const int32_t label = static_cast<int32_t>(num);
    id[k] = label;
    // If a number occurs twice, the later position replaces the earlier one here, while id keeps
    // both.
    Idtonod[static_cast<size_t>(label)] = k;
    x[k] = static_cast<float>(d[1]);
    y[k] = static_cast<float>(d[2]);
    z[k] = static_cast<float>(d[3]);
    // The first nonzero angle allocates the array. Nodes before it had only zero angles and are
    // not revisited, so they rely on the array's initial contents; from here on the angles of
    // every node are copied, zero or not.
    if (!node_rotation_flag && (d[4] != 0.0 || d[5] != 0.0 || d[6] != 0.0)) {
      if (D1CALLOC(node_angles, 3 * (static_cast<size_t>(n) + 1), "Euler angles") < 0) return ERR_MEMORY;
      node_rotation_flag = 1;
    }
    if (node_rotation_flag) std::copy(d + 4, d + 7, node_angles.begin() + 3 * static_cast<ptrdiff_t>(k));
  }
  first_z = 123456.0f;
  note_model_nodes(x, y, z, n);
  return 0;
}

}  // namespace

// Must follow a replacement of element_type_refs from outside, as in the archive's restore;
// otherwise lookups would go on using the old pairs and the remembered last answer.
void ansys_refresh_type_index() { build_ref_index(); }

// Returns a pointer into a constant table, so the caller neither frees nor copies it. Routine 0
// gives a blank, a number outside the table an empty string.
const char* ansys_element_name(int routine) {
  return routine >= 0 && routine < ANSYS_ROUTINES ? kNames.name[routine] : "";
}

int ansys_shape_code(int routine) {
  return routine >= 0 && routine < ANSYS_ROUTINES ? kShapes.code[routine] : kSkipped;
}

// Returns the type index, or -1 for an unknown reference; callers must test for -1 before indexing
// a type table. A miss is remembered like a hit, so a run of elements with the same unknown
// reference searches once.
int ansys_type_of_ref(int ref) {
  if (!ref_index.built) build_ref_index();
  if (ref == ref_index.last_ref) return ref_index.last_type;
  auto it = std::lower_bound(ref_index.sorted.begin(), ref_index.sorted.end(), ref,
                             [](const auto& a, int r) { return a.first < r; });
  const int t = it != ref_index.sorted.end() && it->first == ref ? it->second : -1;
  ref_index.last_ref = ref;
  ref_index.last_type = t;
  return t;
}

// Lays the file's flags over the current ones: a flag no valid line names keeps its value, and a
// later line overrides an earlier one. Lines starting with "_" give seven item flags for a
// component, other lines a single flag. The stream stays open for the caller to close.
void read_ansys_var_file(std::FILE* stream) {
  static const char* const kComponents[ANSYS_COMPONENTS] = {"_x", "_y", "_z", "_xy",  "_yz", "_xz",
                                                            "_1", "_2", "_3", "_int", "_eqv"};
  static const char* const kVectors[ANSYS_VECTOR_KINDS] = {"displacement", "acceleration", "velocity", "rotation"};
  static const char* const kDofs[ANSYS_DOF_FLAGS] = {"PRES", "TEMP", "VOLT", "MAG", "ENKE", "ENDS", "EMF", "CURR"};
  char line[124];
  while (std::fgets(line, sizeof line, stream) != nullptr) {
    // A line longer than the 120 characters read is passed over to its end.
    if (std::strchr(line, '\n') == nullptr && !std::feof(stream)) {
      int c;
      while ((c = std::fgetc(stream)) != EOF && c != '\n') {
      }
    }
    if (is_comment_line(line) || line[0] == ' ') continue;
    char token[124];
    if (line[0] == '_') {
      int v[ANSYS_ITEMS];
      // Demands the name and all seven numbers; a line with fewer changes nothing.
      if (std::sscanf(line, "%123s%d%d%d%d%d%d%d", token, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]) != 8)
        continue;
      for (int c = 0; c < ANSYS_COMPONENTS; ++c) {
        // Four characters include the terminator of a short name, so "_x" does not match "_xy".
        // "_int" and "_eqv" use up all four, and longer words starting with them match too.
        if (std::strncmp(token, kComponents[c], 4) != 0) continue;
        // Each item is judged alone: "_x 1 0 0 0 0 0 2" sets items 0 to 5 and leaves item 6 as it
        // was.
        for (int i = 0; i < ANSYS_ITEMS; ++i)
          if (v[i] == 0 || v[i] == 1) var_elem_flags[c][i] = v[i];
        break;
      }
      continue;
    }
    int v = -1;
    if (std::sscanf(line, "%123s%d", token, &v) != 2 || (v != 0 && v != 1)) continue;
    bool matched = false;
    // Four characters decide, so "disp" is enough for displacement; case counts.
    for (int k = 0; k < ANSYS_VECTOR_KINDS && !matched; ++k)
      if (std::strncmp(token, kVectors[k], 4) == 0) {
        var_vector_flags[k] = v;
        matched = true;
      }
    // Three characters tell the DOF names apart, even ENKE and ENDS. A new name must differ from
    // the others within its first three.
    for (int k = 0; k < ANSYS_DOF_FLAGS && !matched; ++k)
      if (std::strncmp(token, kDofs[k], 3) == 0) {
        var_dof_flags[k] = v;
        matched = true;
      }
  }
}

// Returns 0 on success, 2 if the file does not open, 7 if its content is refused, or ERR_MEMORY. A
// flag of 1 also clears the part slot map and rebuilds the descriptions; other values leave both
// alone.
int read_ansys(const char* name, int flag) {
  file_part_count = 1;
  geometry_ok = 0;
  if (flag == 1)
    for (int& s : part_slot_map) s = -1;
  // The previous model's file and every cache read from it go before the new file opens.
  ansys_close();
  ansys_forget_headers();
  ansys_sets_forget();
  ansys_values_forget();
  char path[PATH_CAP];
  std::snprintf(path, sizeof path, "%s", name);
  std::FILE* f = make_data_path(path) < 0 ? nullptr : std::fopen(path, "rb");
  if (f == nullptr) {
    VARNIX_ERROR_NAMED("read_ansys", 2, "Ansys file could not be opened");
    return 2;
  }
  ansys_attach(f);
  // The resolved path is kept because the archive saves it and a restore reopens the results file
  // by it.
  std::snprintf(ansys_path, sizeof ansys_path, "%s", path);
  // Matches ".rth" anywhere in the path, not only at its end. It turns on item 5 of "_int" and
  // "_eqv", and comes before read_companion so that a .var file can still turn it off.
  if (std::strstr(ansys_path, ".rth") != nullptr) {
    var_elem_flags[9][5] = 1;
    var_elem_flags[10][5] = 1;
  }
  if (ansys_file_mode() < 0) {
    std::fputs("File reading problems!\n", stdout);
    return 7;
  }
  std::fputs("-->File mode is Native or External\n", stdout);
  // At least 80 words are required because that many are copied into header below.
  const int words = ansys_ints(ANSYS_STANDARD_HEADER);
  if (words < 80 || Ivect[0] != 12) {
    std::fputs("File is not an Ansys results file!\n", stdout);
    return 7;
  }
  // A copy is needed: the descriptions are made from it, and later record reads reuse Ivect.
  int32_t header[80];
  std::copy(Ivect.begin(), Ivect.begin() + 80, header);
  // One word of four characters and a terminator. The text starts with a blank, which atof skips.
  char release[5];
  ansys_int_chars(header + 9, release, 1);
  if (std::strncmp(release, " 5.", 3) != 0) {
    std::fputs("Not an Ansys 5.* file!\n", stdout);
    return 7;
  }
  std::printf("**> Ansys Version: %s\n", release);
  ansys_version = static_cast<float>(std::atof(release));
  element_count_summary = ElementCountSummary{};
  Node_Labels = 1;
  Element_Labels = 1;
  Ignore_node = 0;
  Ignore_element = 0;
  if (flag == 1 && make_descriptions(name, header) != 0) return ERR_MEMORY;
  read_companion(name);
  const int status = ansys_load_geometry();
  if (status == 0) geometry_ok = 1;
  return status;
}

// Guards allocations against counts no file of this size could back. per is in 4-byte words: a
// 4000-byte file has 1000 words, so at 14 words per node 71 nodes pass (994) and 72 are refused
// (1008). Negative counts are refused too, and the 64-bit arguments keep the product from
// overflowing for int counts.
bool ansys_count_fits(long long count, long long per, const char* what) {
  const long long words = ansys_file_bytes() / 4;
  if (count >= 0 && count * per <= words) return true;
  std::fprintf(stdout, "The file of %lld bytes cannot hold %lld %s\n", ansys_file_bytes(), count, what);
  return false;
}

// Replaces the model tables from the attached file; the old ones are freed first, so a failure
// does not bring them back. Returns 0, 7 or ERR_MEMORY, or whatever ansys_build_parts reports.
int ansys_load_geometry() {
  model_is_2d = 1;
  element_count_summary.used = 0;
  free_model_tables();
  int dofs = 0, w3 = 0, w5 = 0, w7 = 0;
  if (ansys_results_header(&max_node_number, &num_result_nodes, &w3, &dofs, &w5, &num_elements, &w7, &num_sets) < 0 ||
      max_node_number < 0 || max_node_number > kMaxNodeNumber ||
      !ansys_count_fits(num_result_nodes, 1, "result nodes") || !ansys_count_fits(num_sets, 1, "result sets") ||
      num_elements < 0) {
    // The refused counts are not kept: a "read result" after this must not trust them.
    max_node_number = num_elements = num_sets = num_result_nodes = 0;
    std::fputs("Error occurred reading results header!\n", stdout);
    return 7;
  }
  int g[9];
  // A node is charged 14 words, as its 7 doubles take two words each.
  if (ansys_geometry_header(&g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6], &g[7], &g[8]) < 0 ||
      !ansys_count_fits(g[0], 1, "element types") || !ansys_count_fits(g[2], 2 * kNodeRecordDoubles, "nodes") ||
      !ansys_count_fits(g[3], 1, "elements")) {
    std::fputs("Error occurred reading geometry header!\n", stdout);
    return 7;
  }
  num_element_types = g[0];
  // The element count of the geometry header, kept apart from num_elements of the results header;
  // the element loop and its tables use this one.
  num_index_elements = g[3];
  if (D1CALLOC(Idtonod, static_cast<size_t>(max_node_number) + 1, "Idtonod") < 0 ||
      D1CALLOC(nodal_equiv_table, static_cast<size_t>(num_result_nodes) + 1, "Nodal equiv. table") < 0)
    return ERR_MEMORY;
  const int equiv = ansys_equiv_record(2);
  if (equiv < 1) {
    VARNIX_ERROR_NAMED("Nodal equiv. table", ERR_MEMORY, "The nodal equivalence record is empty");
    return ERR_MEMORY;
  }
  // The smaller of the two lengths is copied, so a longer record cannot overrun the table and a
  // shorter one is not read past its end. The first word lands in entry 1.
  std::copy(Ivect.begin(), Ivect.begin() + std::min(equiv, num_result_nodes), nodal_equiv_table.begin() + 1);
  if (const int r = element_types(); r != 0) return r;
  Array1<int32_t> material, number;
  std::vector<int> materials;
  if (const int r = elements(material, number, materials); r != 0) return r;
  // nodes() takes its count from this global, so it has to be set before the call.
  num_global_nodes = g[2];
  if (const int r = nodes(); r != 0) return r;
  // material and number live only for this load; the parts are built from them here, after the
  // elements and nodes are in place.
  return ansys_build_parts(material, number, materials);
}

// Returns the tables, header counts and selection flags to their starting values, including flags
// changed by a .var file or an ".rth" name.
void ansys_geometry_reset() {
  free_model_tables();
  ansys_version = 0.0f;
  geometry_ok = 0;
  max_node_number = num_elements = num_sets = num_result_nodes = 0;
  const int vectors[ANSYS_VECTOR_KINDS] = {1, 1, 1, 0};
  const int dofs[ANSYS_DOF_FLAGS] = {1, 1, 1, 1, 1, 1, 0, 0};
  std::copy(std::begin(vectors), std::end(vectors), var_vector_flags);
  std::copy(std::begin(dofs), std::end(dofs), var_dof_flags);
  // Gives the same values as the initializer of var_elem_flags: for component 2 only item 6 is
  // set, for component 5 none, for component 9 items 0 and 1.
  for (int c = 0; c < ANSYS_COMPONENTS; ++c)
    for (int i = 0; i < ANSYS_ITEMS; ++i) var_elem_flags[c][i] = (c <= 4 && i == 6) || (c >= 6 && i <= 1) ? 1 : 0;
}

void ansys_reset() {
  ansys_records_reset();
  ansys_geometry_reset();
  ansys_sets_reset();
  ansys_values_reset();
}

}  // namespace varnix
