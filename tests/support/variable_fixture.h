// A small case for variable-loading tests: a geometry index of file parts (Pbuild), parts
// built straight in the store with their file node maps, file variables whose files are
// written into a temporary folder in ASCII, C binary or Fortran binary.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server/native/data_files.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix::test {

inline int binc_of(FileForm form) {
  return form == FileForm::Ascii ? ASCII_FILE : (form == FileForm::CBinary ? CBIN : FORTRANBIN);
}

class VariableCase : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_state();
    swap_bytes = 0;  // fixtures are written in this host's byte order
    data_type = 10;
    cobalt_format_flag = 0;
    ASSERT_EQ(alloc_init_tsets(1, TSET_DATA), 0);
    tset_of(1)->nsteps = 2;
    tset_of(1)->fname_start = 0;
    tset_of(1)->fname_incr = 1;
  }

  // File part `label` (sequence number = label) with its counts.
  void file_part(int label, int nnodes, std::vector<std::pair<int, int>> elems = {}, int kind = 0) {
    if (static_cast<int>(Pbuild.size()) <= label) Pbuild.resize(static_cast<size_t>(label) + 1);
    if (static_cast<int>(Extpn_to_filepn.size()) <= label) Extpn_to_filepn.resize(static_cast<size_t>(label) + 1, 0);
    PBUILD& b = Pbuild[static_cast<size_t>(label)];
    b.file_lab_num = label;
    b.kind = kind;
    b.nnodes = nnodes;
    for (auto [t, n] : elems) b.elem_counts[t] = n;
    Extpn_to_filepn[static_cast<size_t>(label)] = label;
    file_part_count = std::max(file_part_count, label);
    max_file_lab_num = std::max(max_file_lab_num, label);
  }

  // A loaded part of `nnode` nodes from file part `label`; map[i-1] is node i's file node.
  int part(int number, int label, const std::vector<int>& map) {
    std::vector<std::array<float, 3>> xyz;
    for (size_t i = 0; i < map.size(); ++i) xyz.push_back({static_cast<float>(i), 0.0f, 0.0f});
    const int slot = make_test_part(number, xyz);
    PART& p = *Parts[static_cast<size_t>(slot)];
    p.file_lab_num = static_cast<uint32_t>(label);
    p.file_seq_num = static_cast<uint32_t>(label);
    p.fnode_map.assign(map.size() + 1, 0);
    for (size_t i = 0; i < map.size(); ++i) p.fnode_map[i + 1] = map[i];
    return slot;
  }

  // A defined file variable of the model side; its files are dir/<name>NN, NN the step.
  int variable(int type, int vref, const std::string& name, bool complex = false) {
    const int v = vars_new_slot(complex ? 1 : 0, 0);
    FVAR& f = *Vars[static_cast<size_t>(v)];
    f.type = type;
    f.vref = static_cast<uint32_t>(vref);
    f.defined = 1;
    f.modl.tset = 1;
    f.modl.has_vin = 1;
    std::snprintf(f.name, sizeof f.name, "%s", name.c_str());
    std::snprintf(f.modl.r->vf_fname, sizeof f.modl.r->vf_fname, "%s", dir.file(name + "**").c_str());
    if (complex) {
      f.modl.complex = 1;
      std::snprintf(f.modl.i->vf_fname, sizeof f.modl.i->vf_fname, "%s", dir.file(name + "_i**").c_str());
    }
    set_tspan_cur_step(v, 0, 0.0f);
    return v;
  }

  // Writes the file of a step of a file pattern.
  void write_step(const std::string& pattern, int step, const FixtureWriter& w) {
    // Patterns end in "**" and the set numbers its files from 0 by 1.
    char num[16];
    std::snprintf(num, sizeof num, "%02d", step);
    const std::string name = pattern.substr(0, pattern.size() - 2) + num;
    ASSERT_TRUE(w.write(name)) << name;
  }
  std::string pattern(int v, int imag = 0) const {
    const FVAR& f = *Vars[static_cast<size_t>(v)];
    return imag ? f.modl.i->vf_fname : f.modl.r->vf_fname;
  }

  // In the given file form: file part 1 and part 1 of two tria3 and a quad4 over five
  // nodes, and the per-element vector "vel" whose step 0 gives the triangles 1..6 and the
  // quad 7..9. The variable; *slot is the part's slot.
  int tria_quad_element_vectors(FileForm form, int* slot) {
    BinC = binc_of(form);
    file_part(1, 5, {{TRIA3, 2}, {QUAD4, 1}});
    const int s = part(1, 1, {1, 2, 3, 4, 5});
    add_test_elems(s, TRIA3, {{1, 2, 3}, {2, 3, 4}});
    add_test_elems(s, QUAD4, {{1, 2, 4, 5}});
    const int v = variable(VECTOR, PER_ELEM, "vel");
    FixtureWriter w(form);
    w.string80("velocity").string80("part 1").string80("tria3").floats({1, 2, 3, 4, 5, 6});
    w.string80("quad4").floats({7, 8, 9});
    write_step(pattern(v), 0, w);
    *slot = s;
    return v;
  }

  PVAR* values(int slot, int v) {
    PART* p = part_at(slot);
    if (p == nullptr || static_cast<size_t>(v) >= p->va.size()) return nullptr;
    return p->va[static_cast<size_t>(v)].get();
  }

  TempDir dir;
};

}  // namespace varnix::test
