/*
 * Reads a small text mesh into one triangle part and serves its one node scalar from a second text
 * file. The geometry step fills the part, the file-part tables and the remembered name and node
 * count. The results step builds the path of the values file from that name, so geometry has to be
 * read first, and the section read then loads the values. The row at the end hands these functions
 * to the family table.
 */
#include "tests/families/tiny_reader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/native/file_parts.h"
#include "server/native/variable_files.h"
#include "server/native/variable_loading.h"
#include "server/readers/reader_parts.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix::test {

// Set only after a geometry has been read in full, so a failed read leaves the previous name and
// count in place.
char tiny_geometry_name[256] = {};
int tiny_node_count = 0;

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed fopen needs no special case.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The one part of the file: part 1 of file part 1, its nodes those of the model in order.
int tiny_read_geometry(const char* name, int) {
  File f(std::fopen(name, "r"));
  int n = 0;
  if (!f || std::fscanf(f.get(), "%d", &n) != 1 || n < 3 || n > 100000) {
    VARNIX_ERRORF(ERR_READ, "Cannot read tiny geometry %s", name);
    return ERR_READ;
  }
  // Node numbers start at 1, so the arrays have n + 1 entries and entry 0 stays 0.
  std::vector<float> x(static_cast<size_t>(n) + 1), y(x.size()), z(x.size());
  for (int i = 1; i <= n; ++i)
    if (std::fscanf(f.get(), "%f %f %f", &x[i], &y[i], &z[i]) != 3) return ERR_READ;
  int t = 0;
  if (std::fscanf(f.get(), "%d", &t) != 1 || t < 1 || t > 100000) return ERR_READ;
  // All corners are read and checked against 1..n before a part is opened, so a bad file returns
  // without leaving a half-built part.
  std::vector<int> corners(static_cast<size_t>(t) * 3);
  for (int& c : corners)
    if (std::fscanf(f.get(), "%d", &c) != 1 || c < 1 || c > n) return ERR_READ;

  int number = 0;
  if (open_reader_part(0, 1, 1, "tiny part", &number) < 0) return ERR_MEMORY;
  PART& p = *Parts[0];
  p.nnode = n;
  // If either array cannot be allocated, the part just opened is dropped again.
  if (inpart_alloc(0, PCOORD, 0, 3, n + 1, 1) < 0 || inpart_alloc(0, ELECON, TRIA3, t, 3, 0) < 0) {
    drop_reader_parts_from(0);
    return ERR_MEMORY;
  }
  for (int i = 1; i <= n; ++i) {
    (*p.coords)[0][static_cast<size_t>(i)] = x[i];
    (*p.coords)[1][static_cast<size_t>(i)] = y[i];
    (*p.coords)[2][static_cast<size_t>(i)] = z[i];
  }
  // Corners keep their 1-based node numbers, which index the coordinate arrays directly.
  for (int e = 0; e < t; ++e)
    for (int k = 0; k < 3; ++k) (*p.ele_con[TRIA3])[e][k] = corners[static_cast<size_t>(e) * 3 + k];
  p.num_elems[TRIA3] = t;
  p.file_seq_num = 1;
  // The part holds all model nodes in file order, so the map from part node to model node is the
  // identity.
  p.fnode_map.assign(static_cast<size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) p.fnode_map[static_cast<size_t>(i)] = i;
  note_model_nodes(x.data(), y.data(), z.data(), n);
  finish_reader_part(0);

  // The file-part table "dataset info" and the variable loads read.
  Pbuild.assign(2, PBUILD{});
  Pbuild[1].file_lab_num = 1;
  Pbuild[1].nnodes = n;
  Pbuild[1].elem_counts[TRIA3] = t;
  Extpn_to_filepn.assign(2, 0);
  Extpn_to_filepn[1] = 1;
  file_part_count = 1;
  max_file_lab_num = 1;
  num_global_nodes = n;
  geom_element_type_summary();
  std::snprintf(tiny_geometry_name, sizeof tiny_geometry_name, "%s", name);
  tiny_node_count = n;
  return 0;
}

// "read result": the one variable, at the one step of time set 1.
int tiny_read_results(const char*) {
  // The time set comes first, with its single step, since the variable below refers to it by
  // number 1.
  if (alloc_init_tsets(1, TSET_DATA) < 0) return -1;
  tset_of(1)->nsteps = 1;
  const int v = vars_new_slot(0, 0);
  if (v < 1) return -1;
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.type = SCALAR;
  f.vref = PER_NODE;
  f.defined = 1;
  f.modl.tset = 1;
  f.modl.has_vin = 1;
  std::snprintf(f.name, sizeof f.name, "pres");
  const std::string values = std::string(tiny_geometry_name) + ".pres";
  // The comparison uses >= to keep room for the terminating zero, which the copy below includes.
  if (values.size() >= sizeof f.modl.r->vf_fname) return -1;
  std::memcpy(f.modl.r->vf_fname, values.c_str(), values.size() + 1);
  return 1;
}

// The values file holds one value per model node: a global section, value-major.
int tiny_prepare(FVIN* vin, int, int, int, int, float, int* value_major, std::FILE**) {
  vin->vf_flags |= VF_HAS_GLOBAL;
  *value_major = 1;
  return 0;
}

int tiny_section(const SectionRead& r, char* desc) {
  File f(std::fopen(r.fname, "r"));
  // Values go to entries 1 to count, so the buffer needs count + 1 places: 4 values need a
  // capacity of at least 5.
  if (!f || r.count < 1 || static_cast<size_t>(r.count) >= r.cap) return ERR_READ;
  for (int i = 1; i <= r.count; ++i)
    if (std::fscanf(f.get(), "%f", &r.buf[i]) != 1) return ERR_READ;
  // At most 40 characters of the name are used, so the text takes no more than 5 + 40 + 1 = 46
  // bytes of the 82.
  std::snprintf(desc, 82, "tiny %.40s", r.var->name);
  return 0;
}

// Reports the count of the last geometry read, or 0 after a reset.
void tiny_dataset_counts(DatasetCounts* c) { c->nodes = tiny_node_count; }

void tiny_reset() {
  tiny_geometry_name[0] = '\0';
  tiny_node_count = 0;
}

}  // namespace

const ReaderFamily tiny_family = {
    .name = "tiny",
    .read_geometry = tiny_read_geometry,
    .read_results = tiny_read_results,
    .prepare_variable = tiny_prepare,
    .read_variable_section = tiny_section,
    .names_sections = 1,
    .dataset_counts = tiny_dataset_counts,
    .reset = tiny_reset,
};

}  // namespace varnix::test
