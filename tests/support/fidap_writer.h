// FIDAP neutral files for the reader tests, written from the format's description by the
// fixed-column writer: the header with its counts, node records of 50 or 70 characters,
// element groups naming their entities, and time steps of value blocks. Every part of a
// file can be bent to show a fault (a count, a field, a cut).
#pragma once

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixed_column_writer.h"

namespace varnix::test {

struct FidapNode {
  long id;
  double x, y, z;
};

struct FidapGroup {
  int nodes_per_element = 4;
  int geometry = 1;
  std::string entity = "fluid";
  std::vector<std::vector<long>> elements;  // node ids per element
  long first_element_id = 1;
};

// One block of a step: its header and values (a coordinates block: one sub-block of node
// values per direction, after its own header); `lines` are written as they stand (a
// convergence block's body).
struct FidapBlockText {
  std::string header;
  std::vector<std::vector<double>> values;
  std::vector<std::string> lines;
  bool blank_before = false;
  // Fields of the first sub-block written as this text in place of the value.
  std::vector<std::pair<size_t, std::string>> raw_fields;
};

struct FidapStep {
  double time = 0.0;
  std::vector<FidapBlockText> blocks;
};

struct FidapModel {
  std::string title = "FIDAP test model";
  std::string subtitle = "written by the reader tests";
  int dims = 3;
  bool third_field = false;  // a 2-D file whose node lines carry a z field
  int velocity_components = 3;
  int free_surface = 0;
  std::vector<FidapNode> nodes;
  std::vector<FidapGroup> groups;
  std::vector<FidapStep> steps;
  // Header counts as written, when set (to show what a bad count does).
  static constexpr long kCounted = LONG_MIN;
  long node_count = kCounted, group_count = kCounted, direction_count = kCounted;
};

inline std::string fidap_value(double v) { return FixedColumnWriter::real(v, 16); }

// The convergence block header: its count after the first 40 characters.
inline std::string fidap_con_header(int count) {
  return FixedColumnWriter::padded("CONVERGENCE HISTORY", 40) + FixedColumnWriter::integer(count, 5);
}

inline std::string fidap_file(const FidapModel& m, bool crlf) {
  FixedColumnWriter w(crlf);
  using F = FixedColumnWriter;
  w.line("** FIDAP NEUTRAL FILE");
  w.line(m.title);
  w.line(m.subtitle);
  w.line("VERSION     8.01");
  w.line(" 1 Jan 2000   00:00:00");
  long elements = 0;
  for (const FidapGroup& g : m.groups) elements += static_cast<long>(g.elements.size());
  w.line(F::integer(m.node_count != FidapModel::kCounted ? m.node_count : static_cast<long>(m.nodes.size()), 15) +
         F::integer(elements, 15) +
         F::integer(m.group_count != FidapModel::kCounted ? m.group_count : static_cast<long>(m.groups.size()), 15) +
         F::integer(m.direction_count != FidapModel::kCounted ? m.direction_count : m.dims, 15) +
         F::integer(m.velocity_components, 15));
  w.line("   ITIM   FDIFF   MDIFF   NSTEPS");
  w.line(F::integer(0, 8) + F::integer(0, 8) + F::integer(m.free_surface, 8) + F::integer(0, 8));
  for (int l = 0; l < 4; ++l) w.line("   OPTION LINE " + std::to_string(l));
  w.line("NODAL COORDINATES");
  const bool three = m.dims == 3 || m.third_field;
  for (const FidapNode& n : m.nodes) {
    std::string l = F::integer(n.id, 10) + F::real(n.x, 20) + F::real(n.y, 20);
    if (three) l += F::real(m.dims == 3 ? n.z : 7.5, 20);
    w.line(l);
  }
  w.line("BOUNDARY CONDITIONS");
  w.line("ELEMENT GROUPS");
  long id = 0;
  for (size_t gi = 0; gi < m.groups.size(); ++gi) {
    const FidapGroup& g = m.groups[gi];
    w.line("GROUP:" + F::integer(static_cast<long>(gi + 1), 9) + " ELEMENTS:" +
           F::integer(static_cast<long>(g.elements.size()), 10) + " NODES:" + F::integer(g.nodes_per_element, 10) +
           " GEOMETRY:" + F::integer(g.geometry, 5) + " TYPE:" + F::integer(1, 4));
    w.line("ENTITY NAME:   " + g.entity);
    id = g.first_element_id;
    for (const std::vector<long>& e : g.elements) {
      std::string l = F::integer(id++, 8);
      for (size_t k = 0; k < e.size(); ++k) {
        if (k > 0 && k % 9 == 0) {
          w.line(l);
          l = std::string(8, ' ');
        }
        l += F::integer(e[k], 8);
      }
      w.line(l);
    }
  }
  int number = 0;
  for (const FidapStep& s : m.steps) {
    char line[96];
    std::snprintf(line, sizeof line, "TIMESTEP: %5d TIME:%15.7E INCRMNT:%15.7E", ++number, s.time, 1.0);
    w.line(line);
    for (const FidapBlockText& b : s.blocks) {
      if (b.blank_before) w.line("");
      w.line(b.header);
      for (size_t c = 0; c < b.values.size(); ++c) {
        if (c > 0) w.line(b.header + " " + std::to_string(c + 1));
        std::string l;
        const std::vector<double>& v = b.values[c];
        for (size_t i = 0; i < v.size(); ++i) {
          std::string field = fidap_value(v[i]);
          for (const auto& [at, text] : b.raw_fields)
            if (c == 0 && at == i)
              field = FixedColumnWriter::padded(std::string(16 - std::min<size_t>(16, text.size()), ' ') + text, 16);
          l += field;
          if ((i + 1) % 5 == 0 || i + 1 == v.size()) {
            w.line(l);
            l.clear();
          }
        }
      }
      for (const std::string& l : b.lines) w.line(l);
    }
    w.line("ENDOFTIMESTEP");
  }
  return w.text();
}

}  // namespace varnix::test
