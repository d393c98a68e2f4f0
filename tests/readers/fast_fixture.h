// FAST grid files for the reader's tests, written from the format's description through
// the fixture writer (ASCII with LF or CR LF, C binary, Fortran binary, either byte order):
// a unit cube cut into five tetrahedra with its bottom, top and x = 0 faces as triangles
// tagged 1, 2 and 5, listed out of tag order; and the link-pair set-up that reads a grid
// the way the client does.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_read.h"
#include "server/readers/fast/fast_grid.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix::test {

struct FastModel {
  std::vector<float> x{0, 1, 1, 0, 0, 1, 1, 0}, y{0, 0, 1, 1, 0, 0, 1, 1}, z{0, 0, 0, 0, 1, 1, 1, 1};
  std::vector<int32_t> tri{1, 4, 8, 1, 2, 3, 5, 6, 7, 1, 3, 4, 5, 7, 8, 1, 8, 5};
  std::vector<int32_t> tags{5, 1, 2, 1, 2, 5};
  std::vector<int32_t> tet{1, 2, 4, 5, 2, 3, 4, 7, 2, 5, 6, 7, 4, 5, 7, 8, 2, 4, 5, 7};
  // Counts as the file states them; -1 for the arrays' own.
  int nodes_said = -1, tris_said = -1, tets_said = -1;
  // Coordinates as 8-byte reals, as a grid of another format's precision holds them.
  bool dbl = false;

  int nodes() const { return static_cast<int>(x.size()); }
  int tris() const { return static_cast<int>(tags.size()); }
  int tets() const { return static_cast<int>(tet.size() / 4); }

  std::string bytes(FileForm form, bool foreign = false, bool crlf = false) const {
    FixtureWriter w(form, foreign, crlf);
    w.ints({nodes_said >= 0 ? nodes_said : nodes(), tris_said != -1 ? tris_said : tris(),
            tets_said != -1 ? tets_said : tets()});
    w.begin_record();
    if (dbl) {
      for (const std::vector<float>* c : {&x, &y, &z}) w.run_doubles(std::vector<double>(c->begin(), c->end()));
    } else {
      w.run_floats(x).run_floats(y).run_floats(z);
    }
    w.run_ints(tri).run_ints(tags).run_ints(tet);
    w.end_record();
    return w.bytes();
  }
};

// A FAST solution file (function = false: three counts, the header, five blocks) or
// function file (four counts, the last the function count, then the functions) of the
// cube's nodes. Block j holds at node i (1-based) the value 10 j + i + shift.
struct FastValues {
  bool function = false;
  int functions = 4;
  int nodes = 8;  // the count the file states (and holds)
  float shift = 0.0f;
  std::array<float, 4> header{0.8f, 2.5f, 1000000.0f, 1.25f};
  bool dbl = false;  // the blocks as 8-byte reals

  static float value(int block, int node, float shift = 0.0f) {
    return 10.0f * static_cast<float>(block) + static_cast<float>(node) + shift;
  }
  std::string bytes(FileForm form, bool foreign = false, bool crlf = false) const {
    FixtureWriter w(form, foreign, crlf);
    if (function) w.ints({nodes, 0, 0, functions});
    else w.ints({nodes, 0, 0});
    if (!function) w.floats({header.begin(), header.end()});
    w.begin_record();
    for (int j = 1; j <= (function ? functions : 5); ++j) {
      std::vector<float> run;
      for (int i = 1; i <= nodes; ++i) run.push_back(value(j, i, shift));
      if (dbl) w.run_doubles(std::vector<double>(run.begin(), run.end()));
      else w.run_floats(run);
    }
    w.end_record();
    return w.bytes();
  }
};

// The forms a test runs a FAST data set through: ASCII, C binary in the other byte order,
// Fortran binary in either.
struct FastForm {
  FileForm form;
  bool foreign;
};
inline constexpr FastForm kFastForms[] = {{FileForm::Ascii, false},
                                          {FileForm::CBinary, true},
                                          {FileForm::FortranBinary, false},
                                          {FileForm::FortranBinary, true}};

// The defined variable of that name, or -1.
inline int fast_var_named(const char* name) {
  for (int v = 1; v <= Vsum.numvars; ++v)
    if (const FVAR* f = var_entry(v); f != nullptr && f->defined && std::strcmp(f->name, name) == 0) return v;
  return -1;
}

// The tests' frame: fresh state, data type 9, a temporary folder.
class FastFrame {
 protected:
  void start() {
    reset_all_state();
    select_data_type(DATA_TYPE_FASTUNS);
    ASSERT_EQ(alloc_init_tsets(geom_tset_ids[0], TSET_DATA), 0);
    ASSERT_EQ(alloc_init_tsets(geom_tset_ids[1], TSET_DATA), 0);
    swap_bytes = 0;
    // Relative names are the folder's.
    std::snprintf(data_dir, sizeof data_dir, "%s", dir_.path().c_str());
    // The client has handed out its part numbers.
    for (int& u : used_part_numbers) u = -1;
  }

  // "read geom" of the grid through the front end with the client's items (the flag and,
  // when it is nonzero, the results description's name); every int it sent after the
  // acceptance 0 (change mode, id modes, status).
  std::vector<int> read_geom_of(const std::string& path, const std::string& description = "") {
    LinkPair lp;
    ccsstr(lp.peer(), path.c_str(), static_cast<int>(path.size()));
    ccsint(lp.peer(), 0);
    ccsint(lp.peer(), description.empty() ? 0 : 1);
    if (!description.empty()) ccsstr(lp.peer(), description.c_str(), static_cast<int>(description.size()));
    ccsint(lp.peer(), kSentinel);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    read_geom();
    log_ = testing::internal::GetCapturedStderr();
    out_ = testing::internal::GetCapturedStdout();
    // Every item the client sent was taken: the link stays in step.
    int next = 0;
    EXPECT_EQ(ccrint(lp.server(), 1, &next), 0);
    EXPECT_EQ(next, kSentinel);
    return ints_after_acceptance(lp);
  }

  // "read result" of the description: Geom_change and the status.
  std::array<int, 2> read_result_of(const std::string& name) { return read_result_replies(name, &out_, &log_); }

  static constexpr int kSentinel = 4711;
  TempDir dir_;
  std::string log_, out_;
};

}  // namespace varnix::test
