// A user-defined reader library for the tests, built from the installed plug-in header
// alone. It serves the model that a small text file describes (the first file name of
// "send userd files"), logs every call with its arguments to the file that the model
// names, and fails any call the model lists. Built twice, once without USERD_bkup
// (VARNIX_TEST_OMIT_BKUP), to show a partly bound library.
//
// The model file, one directive per line ('#' starts a comment line):
//   log PATH                 calls are appended to PATH, one line each
//   fail CALL                CALL returns -1 (its failure value)
//   count CALL N             the count call CALL returns N instead
//   steps T0 T1 ...          solution times (none: 0 steps)
//   change N                 changing geometry status
//   node_ids 0|1, elem_ids 0|1
//   node X Y Z [ID]          a global node
//   move DX DY DZ            every coordinate at step s is its value plus s (DX, DY, DZ)
//   file NAME SIZE DATE      a data set file; fline TEXT adds a description line to it
//   gdesc TEXT               a geometry description line (two at most)
//   parts_from S             the parts that follow are the list of steps S and later
//   part ID TYPE DESC        a part; then for it:
//     elem T N1 N2 ...       an element of type T (node numbers or ids)
//     block I J K [X Y Z]    block sizes; node (i, j, k) lies at (X + i, Y + j, Z + k)
//     iblank V...            the block's iblank values
//     ibops A B C D E F      its iblanking options
//   var TYPE LOC SLOPE DESC  a variable; values at step s are base + s SLOPE; then:
//     vals V...              constant: its value; per node: the global nodes' values
//     pvals ID T V...        the values of part ID's elements of type T (or its block)
//   var_base N               the server numbers the first variable N (default 1)
//   bkup keep_ptr            a restore leaves arch_fileptr where the server put it
//   binary PATH              a large model from a C binary file instead (see BinaryModel)
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "varnix_userd.h"

extern "C" {
char arch_filename[USERD_FILE_NAME_LENGTH] = "";
long arch_fileptr = 0;
}

namespace {

const int kNodes[USERD_ELEMENT_TYPES] = {1, 2, 3, 3, 6, 4, 8, 4, 10, 5, 13, 6, 15, 8, 20};

struct MockPart {
  int id = 0;
  int type = 0;
  std::string desc;
  std::vector<int> conn[USERD_ELEMENT_TYPES];  // flat rows
  int ijk[3] = {0, 0, 0};
  float origin[3] = {0, 0, 0};
  std::vector<int> iblank;
  int ibops[USERD_IBLANK_OPTIONS] = {0, 0, 0, 0, 0, 0};
  int count(int t) const { return static_cast<int>(conn[t].size()) / kNodes[t]; }
  long long block_nodes() const { return 1LL * ijk[0] * ijk[1] * ijk[2]; }
};

struct MockVar {
  int type = 1;
  int loc = Z_PER_NODE;
  float slope = 0;
  std::string desc;
  std::vector<float> vals;                                  // constant or global nodes
  std::map<std::pair<int, int>, std::vector<float>> pvals;  // (part id, type)
};

struct MockFile {
  std::string name, date;
  int size = 0;
  std::vector<std::string> lines;
};

struct Model {
  std::string path, log;
  std::set<std::string> fails;
  std::map<std::string, int> counts;
  std::vector<float> times;
  int change = 0, node_ids = 0, elem_ids = 0;
  std::vector<float> xyz;
  std::vector<int> ids;
  float move[3] = {0, 0, 0};
  std::vector<MockFile> files;
  std::vector<std::string> gdesc;
  std::map<int, std::vector<MockPart>> parts;  // by first step
  std::vector<MockVar> vars;
  bool keep_ptr = false;
  int var_base = 1;  // the server's number of the first variable
};

// A large model for the benchmarks, its arrays read from the file once per request: the
// ints kind (0 one hexa8 part over an n^3 node grid, 2 one n^3 block), n and ids (1: node
// ids given, each node's number + 1000), then x, y, z and one scalar per node, n^3 floats
// each, node (i, j, k) at i + n (j + n k), and for kind 0 the hexa8 rows, (n - 1)^3 times
// eight ints, as a library would keep them on disk. The part's id is 1, the scalar
// variable 1.
struct BinaryModel {
  std::string path;
  int kind = 0, n = 0, ids = 0;
  long nodes() const { return 1L * n * n * n; }
  long cells() const { return n > 1 ? 1L * (n - 1) * (n - 1) * (n - 1) : 0; }
  // Array `array` (0 x, 1 y, 2 z, 3 the scalar) into out[i * stride].
  bool read(long array, float* out, long stride) const {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<float> tmp;
    float* dst = out;
    if (stride != 1) {
      tmp.resize(static_cast<size_t>(nodes()));
      dst = tmp.data();
    }
    bool ok = std::fseek(f, 12 + array * nodes() * 4, SEEK_SET) == 0 &&
              std::fread(dst, 4, static_cast<size_t>(nodes()), f) == static_cast<size_t>(nodes());
    std::fclose(f);
    if (ok && stride != 1)
      for (long i = 0; i < nodes(); ++i) out[i * stride] = tmp[static_cast<size_t>(i)];
    return ok;
  }
  // The hexa8 rows into rows[0..cells-1], read a slice at a time.
  bool read_rows(int** rows) const {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bool ok = std::fseek(f, 12 + 4 * nodes() * 4, SEEK_SET) == 0;
    std::vector<int> slice(8 * 4096);
    for (long e = 0; ok && e < cells(); e += 4096) {
      const long k = std::min(4096L, cells() - e);
      ok = std::fread(slice.data(), 4, static_cast<size_t>(8 * k), f) == static_cast<size_t>(8 * k);
      for (long r = 0; ok && r < k; ++r) std::copy_n(slice.data() + 8 * r, 8, rows[e + r]);
    }
    std::fclose(f);
    return ok;
  }
};

Model model;
BinaryModel binary;
int cur_step = 0;

std::string rest_of(std::istringstream& in) {
  std::string r;
  std::getline(in, r);
  size_t b = r.find_first_not_of(' ');
  return b == std::string::npos ? "" : r.substr(b);
}

bool load_model(const char* path) {
  std::ifstream f(path);
  if (!f) return false;
  model = Model{};
  binary = BinaryModel{};
  model.path = path;
  std::vector<MockPart>* list = &model.parts[0];
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string w;
    if (!(in >> w) || w[0] == '#') continue;
    MockPart* p = list->empty() ? nullptr : &list->back();
    MockVar* v = model.vars.empty() ? nullptr : &model.vars.back();
    if (w == "log") in >> model.log;
    else if (w == "fail") {
      in >> w;
      model.fails.insert(w);
    } else if (w == "count") {
      int n;
      in >> w >> n;
      model.counts[w] = n;
    } else if (w == "steps") {
      float t;
      while (in >> t) model.times.push_back(t);
    } else if (w == "change") in >> model.change;
    else if (w == "node_ids") in >> model.node_ids;
    else if (w == "elem_ids") in >> model.elem_ids;
    else if (w == "node") {
      float x, y, z;
      int id = 0;
      in >> x >> y >> z;
      if (!(in >> id)) id = static_cast<int>(model.ids.size()) + 1;
      model.xyz.insert(model.xyz.end(), {x, y, z});
      model.ids.push_back(id);
    } else if (w == "move") in >> model.move[0] >> model.move[1] >> model.move[2];
    else if (w == "file") {
      MockFile q;
      in >> q.name >> q.size >> q.date;
      model.files.push_back(q);
    } else if (w == "fline" && !model.files.empty()) model.files.back().lines.push_back(rest_of(in));
    else if (w == "gdesc") model.gdesc.push_back(rest_of(in));
    else if (w == "parts_from") {
      int s;
      in >> s;
      list = &model.parts[s];
    } else if (w == "part") {
      MockPart q;
      in >> q.id >> q.type;
      q.desc = rest_of(in);
      list->push_back(q);
    } else if (w == "elem" && p) {
      int t, n;
      in >> t;
      while (in >> n) p->conn[t].push_back(n);
    } else if (w == "block" && p)
      in >> p->ijk[0] >> p->ijk[1] >> p->ijk[2] >> p->origin[0] >> p->origin[1] >> p->origin[2];
    else if (w == "iblank" && p) {
      int n;
      while (in >> n) p->iblank.push_back(n);
    } else if (w == "ibops" && p)
      for (int& o : p->ibops) in >> o;
    else if (w == "var") {
      MockVar q;
      in >> q.type >> q.loc >> q.slope;
      q.desc = rest_of(in);
      model.vars.push_back(q);
    } else if (w == "vals" && v) {
      float x;
      while (in >> x) v->vals.push_back(x);
    } else if (w == "pvals" && v) {
      int id, t;
      float x;
      in >> id >> t;
      auto& a = v->pvals[{id, t}];
      while (in >> x) a.push_back(x);
    } else if (w == "var_base") in >> model.var_base;
    else if (w == "bkup") {
      in >> w;
      model.keep_ptr = w == "keep_ptr";
    } else if (w == "binary") in >> binary.path;
  }
  if (!binary.path.empty()) {
    std::FILE* b = std::fopen(binary.path.c_str(), "rb");
    int head[3] = {0, 0, 0};
    const bool ok = b != nullptr && std::fread(head, 4, 3, b) == 3;
    if (b != nullptr) std::fclose(b);
    if (!ok) return false;
    binary.kind = head[0];
    binary.n = head[1];
    binary.ids = head[2];
    model.node_ids = binary.ids;
    MockPart p;
    p.id = 1;
    p.type = binary.kind == 0 ? Z_UNSTRUCTURED : Z_BLOCK;
    p.desc = "binary";
    for (int& d : p.ijk) d = binary.kind == 0 ? 0 : binary.n;
    model.parts[0] = {p};
    MockVar v;
    v.desc = "S";
    model.vars = {v};
  }
  return true;
}

void log_call(const char* name, const char* fmt = "", ...) {
  if (model.log.empty()) return;
  std::FILE* f = std::fopen(model.log.c_str(), "a");
  if (f == nullptr) return;
  std::fputs(name, f);
  if (fmt[0] != '\0') {
    std::fputc(' ', f);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
  }
  std::fputc('\n', f);
  std::fclose(f);
}

bool fails(const char* name) { return model.fails.count(name) != 0; }
int counted(const char* name, int n) {
  auto it = model.counts.find(name);
  return it == model.counts.end() ? n : it->second;
}

const std::vector<MockPart>& parts_at(int step) {
  static const std::vector<MockPart> none;
  const std::vector<MockPart>* r = &none;
  for (auto& [from, list] : model.parts)
    if (from <= step) r = &list;
  return *r;
}
const MockPart* part_pos(int pos) {
  const auto& l = parts_at(cur_step);
  return pos >= 1 && pos <= static_cast<int>(l.size()) ? &l[static_cast<size_t>(pos - 1)] : nullptr;
}
const MockVar* var_of(int v) {
  const int k = v - model.var_base;
  return k >= 0 && k < static_cast<int>(model.vars.size()) ? &model.vars[static_cast<size_t>(k)] : nullptr;
}
float at_step(const MockVar& v, float base, int step) { return base + v.slope * static_cast<float>(step); }

}  // namespace

extern "C" {

int USERD_get_name_of_reader(char reader_name[USERD_NAME_LENGTH], int* flag) {
  std::memset(reader_name, 0, USERD_NAME_LENGTH);
  std::memcpy(reader_name, "Test_Reader", 11);
  *flag = 3;
  return USERD_SUCCESS;
}

int USERD_set_filenames(char filename_1[], char filename_2[], char the_path[], int swapbytes_flag) {
  if (!load_model(filename_1)) return USERD_FAILURE;
  log_call("USERD_set_filenames", "[%s] [%s] [%s] %d", filename_1, filename_2, the_path, swapbytes_flag);
  return fails("USERD_set_filenames") ? USERD_FAILURE : 0;
}

int USERD_get_number_of_time_steps(void) {
  log_call("USERD_get_number_of_time_steps");
  return counted("USERD_get_number_of_time_steps", static_cast<int>(model.times.size()));
}

int USERD_get_solution_times(float solution_times[]) {
  log_call("USERD_get_solution_times");
  if (fails("USERD_get_solution_times")) return USERD_FAILURE;
  for (size_t i = 0; i < model.times.size(); ++i) solution_times[i] = model.times[i];
  return 0;
}

int USERD_set_time_step(int time_step) {
  log_call("USERD_set_time_step", "%d", time_step);
  cur_step = time_step;
  return 0;
}

int USERD_get_changing_geometry_status(void) {
  log_call("USERD_get_changing_geometry_status");
  return model.change;
}
int USERD_get_node_label_status(void) {
  log_call("USERD_get_node_label_status");
  return model.node_ids;
}
int USERD_get_element_label_status(void) {
  log_call("USERD_get_element_label_status");
  return model.elem_ids;
}

int USERD_get_number_of_files_in_dataset(void) {
  log_call("USERD_get_number_of_files_in_dataset");
  return counted("USERD_get_number_of_files_in_dataset", static_cast<int>(model.files.size()));
}

int USERD_get_dataset_query_file_info(Z_QFILES qfiles[]) {
  log_call("USERD_get_dataset_query_file_info");
  if (fails("USERD_get_dataset_query_file_info")) return USERD_FAILURE;
  for (size_t i = 0; i < model.files.size(); ++i) {
    const MockFile& f = model.files[i];
    std::snprintf(qfiles[i].name, sizeof qfiles[i].name, "%s", f.name.c_str());
    qfiles[i].sizeb = f.size;
    std::snprintf(qfiles[i].timemod, sizeof qfiles[i].timemod, "%s", f.date.c_str());
    // A library may report more lines than it was given room for; it writes only those.
    qfiles[i].num_d_lines = counted("num_d_lines", static_cast<int>(f.lines.size()));
    for (size_t k = 0; k < f.lines.size() && k < USERD_QFILE_MAX_LINES; ++k)
      std::snprintf(qfiles[i].f_desc[k], USERD_QFILE_LINE_LENGTH, "%s", f.lines[k].c_str());
  }
  return 0;
}

int USERD_get_description_lines(int which_type, int variable_number, char line1[USERD_LINE_LENGTH],
                                char line2[USERD_LINE_LENGTH]) {
  log_call("USERD_get_description_lines", "%d %d", which_type, variable_number);
  if (fails("USERD_get_description_lines")) return USERD_FAILURE;
  if (which_type == 0) {
    std::snprintf(line1, USERD_LINE_LENGTH, "%s", model.gdesc.size() > 0 ? model.gdesc[0].c_str() : "");
    std::snprintf(line2, USERD_LINE_LENGTH, "%s", model.gdesc.size() > 1 ? model.gdesc[1].c_str() : "");
    return 0;
  }
  const MockVar* v = var_of(variable_number);
  if (v == nullptr) return USERD_FAILURE;
  std::snprintf(line1, USERD_LINE_LENGTH, "%s at step %d", v->desc.c_str(), cur_step);
  line2[0] = '\0';
  return USERD_SUCCESS;
}

int USERD_get_number_of_model_parts(void) {
  log_call("USERD_get_number_of_model_parts");
  return counted("USERD_get_number_of_model_parts", static_cast<int>(parts_at(cur_step).size()));
}

int USERD_get_number_of_global_nodes(void) {
  log_call("USERD_get_number_of_global_nodes");
  if (!binary.path.empty()) return binary.kind == 0 ? static_cast<int>(binary.nodes()) : 0;
  return counted("USERD_get_number_of_global_nodes", static_cast<int>(model.ids.size()));
}

int USERD_get_part_build_info(int part_id[], int part_types[], char* part_description[], int* number_of_elements[],
                              int* ijk_dimensions[], int* iblanking_options[]) {
  log_call("USERD_get_part_build_info");
  if (fails("USERD_get_part_build_info")) return USERD_FAILURE;
  const auto& l = parts_at(cur_step);
  for (size_t i = 0; i < l.size(); ++i) {
    const MockPart& p = l[i];
    part_id[i] = p.id;
    part_types[i] = p.type;
    std::memset(part_description[i], 0, USERD_LINE_LENGTH);
    std::memcpy(part_description[i], p.desc.data(), std::min<size_t>(p.desc.size(), USERD_LINE_LENGTH));
    for (int t = 0; t < USERD_ELEMENT_TYPES; ++t) number_of_elements[i][t] = p.count(t);
    if (!binary.path.empty() && binary.kind == 0) number_of_elements[i][Z_HEX08] = static_cast<int>(binary.cells());
    for (int a = 0; a < 3; ++a) ijk_dimensions[i][a] = p.ijk[a];
    for (int o = 0; o < USERD_IBLANK_OPTIONS; ++o) iblanking_options[i][o] = p.ibops[o];
  }
  return 0;
}

int USERD_get_global_coords(float coords[]) {
  log_call("USERD_get_global_coords");
  if (fails("USERD_get_global_coords")) return USERD_FAILURE;
  if (!binary.path.empty()) {
    for (int c = 0; c < 3; ++c)
      if (!binary.read(c, coords + c, 3)) return USERD_FAILURE;
    return 0;
  }
  for (size_t i = 0; i < model.xyz.size(); ++i)
    coords[i] = model.xyz[i] + model.move[i % 3] * static_cast<float>(cur_step);
  return 0;
}

int USERD_get_global_node_ids(int node_ids[]) {
  log_call("USERD_get_global_node_ids");
  if (fails("USERD_get_global_node_ids")) return USERD_FAILURE;
  if (!binary.path.empty()) {
    for (long g = 0; g < binary.nodes(); ++g) node_ids[g] = static_cast<int>(g) + 1001;
    return 0;
  }
  for (size_t i = 0; i < model.ids.size(); ++i) node_ids[i] = model.ids[i];
  return 0;
}

int USERD_get_element_connectivities_for_part(int pos, int** conn_array[USERD_ELEMENT_TYPES]) {
  log_call("USERD_get_element_connectivities_for_part", "%d", pos);
  const MockPart* p = part_pos(pos);
  if (p == nullptr || fails("USERD_get_element_connectivities_for_part")) return USERD_FAILURE;
  if (!binary.path.empty()) return binary.read_rows(conn_array[Z_HEX08]) ? 0 : USERD_FAILURE;
  for (int t = 0; t < USERD_ELEMENT_TYPES; ++t)
    for (int e = 0; e < p->count(t); ++e)
      for (int k = 0; k < kNodes[t]; ++k) conn_array[t][e][k] = p->conn[t][static_cast<size_t>(e * kNodes[t] + k)];
  return 0;
}

int USERD_get_element_ids_for_part(int pos, int* elemid_array[USERD_ELEMENT_TYPES]) {
  log_call("USERD_get_element_ids_for_part", "%d", pos);
  const MockPart* p = part_pos(pos);
  if (p == nullptr || fails("USERD_get_element_ids_for_part")) return USERD_FAILURE;
  for (int t = 0; t < USERD_ELEMENT_TYPES; ++t)
    for (int e = 0; e < p->count(t); ++e) elemid_array[t][e] = 1000 * p->id + e + 1;
  return 0;
}

int USERD_get_block_coords_by_component(int pos, int component, float values[]) {
  log_call("USERD_get_block_coords_by_component", "%d %d", pos, component);
  const MockPart* p = part_pos(pos);
  if (p == nullptr || p->block_nodes() > 100000000 || fails("USERD_get_block_coords_by_component"))
    return USERD_FAILURE;
  if (!binary.path.empty()) return binary.read(component, values, 1) ? 0 : USERD_FAILURE;
  const float shift = model.move[component] * static_cast<float>(cur_step);
  size_t b = 0;
  for (int k = 0; k < p->ijk[2]; ++k)
    for (int j = 0; j < p->ijk[1]; ++j)
      for (int i = 0; i < p->ijk[0]; ++i) {
        const int g[3] = {i, j, k};
        values[b++] = p->origin[component] + static_cast<float>(g[component]) + shift;
      }
  return 0;
}

int USERD_get_block_iblanking(int pos, int iblank_array[]) {
  log_call("USERD_get_block_iblanking", "%d", pos);
  const MockPart* p = part_pos(pos);
  if (p == nullptr || fails("USERD_get_block_iblanking")) return USERD_FAILURE;
  for (long long b = 0; b < p->block_nodes(); ++b)
    iblank_array[b] = static_cast<size_t>(b) < p->iblank.size() ? p->iblank[static_cast<size_t>(b)] : 1;
  return 0;
}

int USERD_stop_part_building(void) {
  log_call("USERD_stop_part_building");
  return 0;
}

int USERD_get_number_of_variables(void) {
  log_call("USERD_get_number_of_variables");
  return counted("USERD_get_number_of_variables", static_cast<int>(model.vars.size()));
}

int USERD_get_variable_info(char* var_description[], char* var_filename[], int var_type[], int var_classify[]) {
  log_call("USERD_get_variable_info");
  if (fails("USERD_get_variable_info")) return USERD_FAILURE;
  for (size_t i = 0; i < model.vars.size(); ++i) {
    std::snprintf(var_description[i], USERD_LINE_LENGTH, "%s", model.vars[i].desc.c_str());
    std::snprintf(var_filename[i], USERD_LINE_LENGTH, "mock%zu", i);
    var_type[i] = model.vars[i].type;
    var_classify[i] = model.vars[i].loc;
  }
  return 0;
}

float USERD_get_constant_value(int variable_number) {
  log_call("USERD_get_constant_value", "%d", variable_number);
  const MockVar* v = var_of(variable_number);
  if (v == nullptr || v->vals.empty()) return 0.0f;
  return at_step(*v, v->vals[0], cur_step);
}

namespace {
int fill_values(const char* name, int variable_number, int part, int type, int comps, int component, float values[]) {
  const MockVar* v = var_of(variable_number);
  if (v == nullptr || fails(name)) return USERD_FAILURE;
  if (!binary.path.empty()) return binary.read(3, values, 1) ? 0 : USERD_FAILURE;
  const std::vector<float>* src = &v->vals;
  if (part != 0) {
    auto it = v->pvals.find({part, type});
    if (it == v->pvals.end()) it = v->pvals.find({part, 0});
    if (it == v->pvals.end()) return USERD_FAILURE;
    src = &it->second;
  }
  if (component < 0) {
    for (size_t i = 0; i < src->size(); ++i) values[i] = at_step(*v, (*src)[i], cur_step);
  } else {
    for (size_t i = static_cast<size_t>(component), o = 0; i < src->size(); i += 3, ++o)
      values[o] = at_step(*v, (*src)[i], cur_step);
  }
  (void)comps;
  return 0;
}
}  // namespace

int USERD_get_scalar_values(int variable_number, int part_id, int element_type, float values[]) {
  log_call("USERD_get_scalar_values", "%d %d %d", variable_number, part_id, element_type);
  return fill_values("USERD_get_scalar_values", variable_number, part_id, element_type, 1, -1, values);
}
int USERD_get_vector_values(int variable_number, int part_id, int element_type, float values[]) {
  log_call("USERD_get_vector_values", "%d %d %d", variable_number, part_id, element_type);
  return fill_values("USERD_get_vector_values", variable_number, part_id, element_type, 3, -1, values);
}
int USERD_get_block_scalar_values(int part_id, int variable_number, float values[]) {
  log_call("USERD_get_block_scalar_values", "%d %d", part_id, variable_number);
  return fill_values("USERD_get_block_scalar_values", variable_number, part_id, 0, 1, -1, values);
}
int USERD_get_block_vector_values_by_component(int part_id, int variable_number, int component, float values[]) {
  log_call("USERD_get_block_vector_values_by_component", "%d %d %d", part_id, variable_number, component);
  return fill_values("USERD_get_block_vector_values_by_component", variable_number, part_id, 0, 3, component, values);
}

int USERD_get_variable_value_at_specific(int variable_number, int node_or_elem, int pos, int element_type,
                                         int time_step, float values[3]) {
  log_call("USERD_get_variable_value_at_specific", "%d %d %d %d %d", variable_number, node_or_elem, pos, element_type,
           time_step);
  const MockVar* v = var_of(variable_number);
  const auto& l = parts_at(time_step);
  if (v == nullptr || fails("USERD_get_variable_value_at_specific") || pos < 1 || pos > static_cast<int>(l.size()))
    return USERD_FAILURE;
  const MockPart& p = l[static_cast<size_t>(pos - 1)];
  const int comps = v->type == Z_VECTOR ? 3 : 1;
  const std::vector<float>* src = nullptr;
  long index = node_or_elem;  // 1-based entry of src
  if (v->loc == Z_PER_NODE && p.type == Z_UNSTRUCTURED) {
    // The part's node n is the n-th global node it uses, in ascending order.
    std::set<int> used;
    for (const auto& c : p.conn) used.insert(c.begin(), c.end());
    if (node_or_elem < 1 || node_or_elem > static_cast<int>(used.size())) return USERD_FAILURE;
    auto it = used.begin();
    std::advance(it, node_or_elem - 1);
    index = *it;
    if (model.node_ids)
      for (size_t g = 0; g < model.ids.size(); ++g)
        if (model.ids[g] == *it) index = static_cast<long>(g) + 1;
    src = &v->vals;
  } else {
    auto found = v->pvals.find({p.id, element_type});
    if (found == v->pvals.end()) found = v->pvals.find({p.id, 0});
    if (found != v->pvals.end()) src = &found->second;
  }
  if (src == nullptr || index < 1 || static_cast<size_t>(index * comps) > src->size()) return USERD_FAILURE;
  for (int c = 0; c < comps; ++c)
    values[c] = at_step(*v, (*src)[static_cast<size_t>((index - 1) * comps + c)], time_step);
  return USERD_SUCCESS;
}

#ifndef VARNIX_TEST_OMIT_BKUP
int USERD_bkup(FILE* archive_file, int backup_type) {
  log_call("USERD_bkup", "%d %ld", backup_type, arch_fileptr);
  if (fails("USERD_bkup")) return USERD_FAILURE;
  if (backup_type == 0) {
    // The mock's own bytes: a mark, then the model file's path, so a fresh server's
    // library comes back to the same model.
    const int n = static_cast<int>(model.path.size());
    if (std::fwrite("MOCK", 1, 4, archive_file) != 4 || std::fwrite(&n, sizeof n, 1, archive_file) != 1 ||
        std::fwrite(model.path.data(), 1, model.path.size(), archive_file) != model.path.size())
      return USERD_FAILURE;
    return 0;
  }
  if (model.keep_ptr) return 0;
  char mark[4];
  int n = 0;
  if (std::fseek(archive_file, arch_fileptr, SEEK_SET) != 0 || std::fread(mark, 1, 4, archive_file) != 4 ||
      std::memcmp(mark, "MOCK", 4) != 0 || std::fread(&n, sizeof n, 1, archive_file) != 1 || n < 0 || n > 4096)
    return USERD_FAILURE;
  std::string path(static_cast<size_t>(n), '\0');
  if (std::fread(path.data(), 1, path.size(), archive_file) != path.size() || !load_model(path.c_str()))
    return USERD_FAILURE;
  arch_fileptr = std::ftell(archive_file);
  log_call("USERD_bkup", "restored %s", path.c_str());
  return 0;
}
#endif

}  // extern "C"
