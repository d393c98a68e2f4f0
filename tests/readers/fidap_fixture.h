// The FIDAP test models: a 3 x 3 grid of nodes (ids 10, 20, ... 90) with four quads in two
// groups, the entities "fluid" and "wall", written as a 2-D file (node lines of 50 or of 70
// characters) or a 3-D one, and three time steps (times 0, 1, 2) of every kind of block,
// the values a function of the node and the step.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/native/data_paths.h"
#include "server/readers/fidap/fidap_results.h"
#include "server/store/active_parts.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/fidap_writer.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix::test {

inline void prepare_fidap_state(const std::string& dir) {
  reset_all_state();
  std::snprintf(data_dir, PATH_CAP, "%s", dir.c_str());
  data_type = DATA_TYPE_FIDAP;
  for (int& u : used_part_numbers) u = -1;
  alloc_init_tsets(0, TSET_DATA);
  alloc_init_tsets(1, TSET_DATA);
  set_all_parts_active();
}

// Node k (1..9) of the grid: x = (k - 1) mod 3, y = (k - 1) div 3, z = tilt x (x, y).
inline FidapModel grid_model(int dims = 3, bool third_field = false, double tilt = 0.0) {
  FidapModel m;
  m.dims = dims;
  m.third_field = third_field;
  for (int k = 1; k <= 9; ++k) {
    const double x = (k - 1) % 3, y = (k - 1) / 3;
    m.nodes.push_back({10L * k, x, y, tilt * (x + 0.5 * y)});
  }
  auto quad = [](int a, int b, int c, int d) { return std::vector<long>{10L * a, 10L * b, 10L * c, 10L * d}; };
  m.groups.push_back({4, 1, "fluid", {quad(1, 2, 5, 4), quad(2, 3, 6, 5)}, 1});
  m.groups.push_back({4, 1, "wall", {quad(4, 5, 8, 7), quad(5, 6, 9, 8)}, 3});
  return m;
}

// The values the result blocks hold at node k (1-based) of step s (0-based).
inline double pressure_value(const FidapNode& n, int s) { return n.x + 2 * n.y + 3 * n.z + 10 * s; }
inline double temperature_value(int k, int s) { return 100 + 10 * s + k; }
inline double species_value(int which, int k, int s) { return 1000 * which + 100 * s + k; }
inline double age_value(int k, int s) { return 5 * s + k; }
inline double density_value(int k) { return 7 + k; }
inline double velocity_value(const FidapNode& n, int c, int s) {
  return c == 0 ? n.x + s : (c == 1 ? n.y - s : n.z + 0.5);
}
inline double wind_value(int k, int c, int s) { return (c + 1) * k + s; }
inline double moved_coordinate(const FidapNode& n, int c, int s) {
  return c == 0 ? n.x + s + 0.5 : (c == 1 ? n.y + 2 * s : n.z);
}

struct ResultOptions {
  int con_count = 1;         // the convergence block's count (0: none)
  bool coordinates = false;  // a COO block in every step
  // Node 3's temperature at step 0 written without an exponent letter.
  bool bare_field = true;
};

inline FidapBlockText block(const std::string& header, std::vector<std::vector<double>> values) {
  FidapBlockText b;
  b.header = header;
  b.values = std::move(values);
  return b;
}

inline void add_results(FidapModel& m, const ResultOptions& o = {}) {
  const int n = static_cast<int>(m.nodes.size());
  const int vc = m.velocity_components;
  for (int s = 0; s < 3; ++s) {
    FidapStep step;
    step.time = s;
    auto per_node = [&](auto f) {
      std::vector<double> v;
      for (int k = 1; k <= n; ++k) f(v, k, m.nodes[static_cast<size_t>(k - 1)]);
      return v;
    };
    FidapBlockText vel = block("VELOCITY", {per_node([&](auto& v, int, const FidapNode& nd) {
                                 for (int c = 0; c < vc; ++c) v.push_back(velocity_value(nd, c, s));
                               })});
    FidapBlockText pr =
        block("PRESSURE", {per_node([&](auto& v, int, const FidapNode& nd) { v.push_back(pressure_value(nd, s)); })});
    pr.blank_before = true;
    FidapBlockText te = block(
        "TEMPERATURE", {per_node([&](auto& v, int k, const FidapNode&) { v.push_back(temperature_value(k, s)); })});
    if (o.bare_field && s == 0) te.raw_fields.push_back({2, "103.00000"});
    FidapBlockText sp1 =
        block("SPECIES 1", {per_node([&](auto& v, int k, const FidapNode&) { v.push_back(species_value(1, k, s)); })});
    FidapBlockText sp2 =
        block("SPECIES 2", {per_node([&](auto& v, int k, const FidapNode&) { v.push_back(species_value(2, k, s)); })});
    FidapBlockText age =
        block("SCALAR Age", {per_node([&](auto& v, int k, const FidapNode&) { v.push_back(age_value(k, s)); })});
    FidapBlockText wind = block("VECTOR Wind", {per_node([&](auto& v, int k, const FidapNode&) {
                                  for (int c = 0; c < vc; ++c) v.push_back(wind_value(k, c, s));
                                })});
    // Headers as wide as a line: every sub-block's header is passed over whole.
    FidapBlockText coo = block(FixedColumnWriter::padded("COORDINATES OF THE FREE SURFACE", 76), {});
    for (int c = 0; c < m.dims; ++c)
      coo.values.push_back(
          per_node([&](auto& v, int, const FidapNode& nd) { v.push_back(moved_coordinate(nd, c, s)); }));
    FidapBlockText con = block(fidap_con_header(o.con_count), {});
    if (o.con_count < 2) {
      con.lines = {"ITERATION HISTORY", "1  0.5E+00", " "};
    } else {
      for (int i = 0; i < o.con_count; ++i)
        con.lines.insert(con.lines.end(), {"NIT=" + std::to_string(i + 1), "2  0.5E+00"});
    }
    step.blocks = {vel, pr, te};
    if (o.con_count > 0) step.blocks.push_back(con);
    if (o.coordinates) step.blocks.push_back(coo);
    // The species swap places after the first step: they are matched by name.
    if (s == 0) step.blocks.insert(step.blocks.end(), {sp1, sp2});
    else step.blocks.insert(step.blocks.end(), {sp2, sp1});
    step.blocks.insert(step.blocks.end(), {age, wind});
    // Only the first step holds a density.
    if (s == 0)
      step.blocks.push_back(
          block("DENSITY", {per_node([&](auto& v, int k, const FidapNode&) { v.push_back(density_value(k)); })}));
    m.steps.push_back(step);
  }
}

// The index of a defined variable of that name, -1 for none.
inline int fidap_variable(const char* name) {
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f != nullptr && f->defined && std::strcmp(f->name, name) == 0) return v;
  }
  return -1;
}

// The block record a variable reads, -1 for none.
inline int fidap_record(const char* name) {
  const FidapBlock* b = fidap_block_of_variable(fidap_variable(name));
  return b != nullptr ? static_cast<int>(b - fidap_blocks) : -1;
}

}  // namespace varnix::test
