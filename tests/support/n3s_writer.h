// The writer of N3S fixtures: a mesh file (older edition or version 3) and a results file
// whose steps hold one record per present slot, both in fixed columns with either line end.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fixed_column_writer.h"

namespace varnix::test {

// codes is indexed by slot number, so codes[0] is never written. The older edition writes codes 1
// to 7 only, version 3 all twenty. The mark in vertex reaches the file only in the older edition.
struct N3sNode {
  double x = 0, y = 0, z = 0;
  int colour = 1;
  int codes[21] = {};  // slots 1..20
  int partner = 0;
  bool vertex = true;  // older edition: the '-' mark
  int number = 0;      // the node number its record carries when not 0, else its place
};

// The node number record k (0-based) of the model carries.
inline long n3s_node_number(const N3sNode& n, size_t k) { return n.number != 0 ? n.number : static_cast<long>(k + 1); }

struct N3sElement {
  int colour = 1;
  std::vector<int> nodes;  // in the file's node order
};

// slot indexes the presence table of n3s_results_file and must be within 1..25. A kind of 'V'
// counts as a vector and anything else as a scalar. location picks the record's length: 0 the
// elements, 1 the first np1 nodes, any other value every node. value must be set whenever that
// length is not zero, as calling an empty std::function throws.
struct N3sSlot {
  int slot = 0;
  std::string name;
  char kind = 'S';
  int group = 0;
  int location = 2;
  // The value of entry i (1-based over the record's count) at step s.
  std::function<double(int i, int s)> value;
};

// The overrides alter only the header of the results file: the records keep the lengths and number
// that the real lists give, so a test can make the two disagree. With np1 at 0, nodes_override
// also shows in the np1 count.
struct N3sModel {
  bool version3 = false;
  int ntyp = 13;
  int ndim = 2;
  int np1 = 0;  // 0: every node
  std::vector<N3sNode> nodes;
  std::vector<N3sElement> elements;
  std::vector<N3sSlot> slots;
  int steps = 2;
  int periodic_kind = 0;
  double deltas[3] = {};
  const char* heading = "    ntyp";
  int nodes_override = 0;  // a count written in place of the node count when not 0
  // Scalar and vector counts written in place of the slots' own when not -1.
  int scalars_override = -1, vectors_override = -1;
};

// Writes one line per node, then in version 3 a second block with colours and partners, which the
// older edition keeps on the node's own line, then the elements.
inline std::string n3s_mesh_file(const N3sModel& m, bool crlf) {
  using W = FixedColumnWriter;
  W w(crlf);
  w.line("C N3S test mesh");
  w.line("C written by the reader tests");
  for (size_t k = 0; k < m.nodes.size(); ++k) {
    const N3sNode& n = m.nodes[k];
    std::string l;
    char f[128];
    if (!m.version3) {
      // The fields fill 80 columns: 1 + 6 + 7 x 2 + 18 + 4 = 43 before the coordinates, then 3 x
      // 10 and 7 for the partner.
      l += n.vertex ? "-" : " ";
      l += W::integer(n3s_node_number(n, k), 6);
      for (int d = 1; d <= 7; ++d) l += W::integer(n.codes[d], 2);
      l += std::string(18, ' ');
      l += W::integer(n.colour, 3) + " ";
      std::snprintf(f, sizeof f, "%10.4f%10.4f%10.4f", n.x, n.y, n.z);
      l += f;
      l += W::integer(n.partner, 7);
    } else {
      l += W::integer(static_cast<long>(k + 1), 10);
      for (int d = 1; d <= 10; ++d) l += W::integer(n.codes[d], 2);
      // Codes 11 to 20 take one column each, so they must be single digits to keep the coordinates
      // in place: 10 + 20 + 10 + 1 + 39 = 80.
      for (int d = 11; d <= 20; ++d) l += W::integer(n.codes[d], 1);
      std::snprintf(f, sizeof f, " %13.5f%13.5f%13.5f", n.x, n.y, n.z);
      l += f;
    }
    w.line(l);
  }
  if (m.version3) {
    w.line("C colours and partners");
    for (size_t k = 0; k < m.nodes.size(); ++k)
      w.line(W::integer(n3s_node_number(m.nodes[k], k), 10) + W::integer(m.nodes[k].colour, 5) +
             W::integer(m.nodes[k].partner, 10));
  }
  w.line("C elements");
  for (size_t e = 0; e < m.elements.size(); ++e) {
    const N3sElement& el = m.elements[e];
    std::string l;
    if (!m.version3) {
      l = W::integer(static_cast<long>(e + 1), 6) + W::integer(el.colour, 4) + " ";
      for (size_t j = 0; j < el.nodes.size(); ++j) {
        // The first line holds 11 nodes and the indent matches its 11 leading columns, so a
        // 15-node element puts 4 on the second line. The break comes only once, so nodes after the
        // 22nd would lengthen that line.
        if (j == 11) {
          w.line(l);
          l = std::string(11, ' ');
        }
        l += W::integer(el.nodes[j], 6);
      }
    } else {
      l = W::integer(static_cast<long>(e + 1), 8) + W::integer(el.colour, 2);
      // The number of fields depends on ndim, not on the element: a 3-node element in 2D gets
      // three zeros after its nodes, and nodes past the last field are dropped.
      const size_t fields = m.ndim >= 3 ? 10 : 6;
      for (size_t j = 0; j < fields; ++j) l += W::integer(j < el.nodes.size() ? el.nodes[j] : 0, 7);
    }
    w.line(l);
  }
  return w.text();
}

inline int n3s_slot_count(const N3sModel& m, const N3sSlot& s) {
  const int nn = static_cast<int>(m.nodes.size());
  return s.location == 0 ? static_cast<int>(m.elements.size()) : s.location == 1 ? (m.np1 > 0 ? m.np1 : nn) : nn;
}

inline std::string n3s_results_file(const N3sModel& m, bool crlf) {
  using W = FixedColumnWriter;
  W w(crlf);
  int nscal = 0, nvect = 0;
  int present[26] = {};
  int position = 0;
  for (const N3sSlot& s : m.slots) {
    (s.kind == 'V' ? nvect : nscal)++;
    // Positions count from 1 in the order of m.slots, leaving 0 for an absent slot: slots 9 then 4
    // give present[9] = 1 and present[4] = 2.
    present[s.slot] = ++position;
  }
  // Column widths for slots 2 to 25, hence the k - 2 below; slot 1 is written apart, with width 2.
  static const int widths[24] = {2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 3, 3, 2, 2, 2};
  const int nn = m.nodes_override != 0 ? m.nodes_override : static_cast<int>(m.nodes.size());
  if (m.scalars_override != -1) nscal = m.scalars_override;
  if (m.vectors_override != -1) nvect = m.vectors_override;
  // Every step repeats the whole header, and only the constants and the slot values depend on s.
  for (int s = 0; s < m.steps; ++s) {
    w.line("N3S test results");
    w.line("second line");
    w.line("  the data set's title  ");
    w.line("fourth line");
    w.line(std::string(m.heading) + " nelem ndim np1 nnode nscal nvect");
    char counts[160];
    if (m.version3)
      std::snprintf(counts, sizeof counts, "%5d %5d %5d %5d %5d %5d %5d %5d %5d", m.ntyp,
                    static_cast<int>(m.elements.size()), m.ndim, m.np1 > 0 ? m.np1 : nn, nn, nscal, nvect, 0, 0);
    else
      std::snprintf(counts, sizeof counts, "%5d %5d %5d %5d %5d %5d %5d %5d", m.ntyp,
                    static_cast<int>(m.elements.size()), m.ndim, m.np1 > 0 ? m.np1 : nn, nn, nscal, nvect, 0);
    w.line(counts);
    w.line("presence");
    std::string p = W::integer(present[1], 2);
    for (int k = 2; k <= 25; ++k) p += W::integer(present[k], widths[k - 2]);
    w.line(p);
    w.line("periodicity");
    char per[64];
    std::snprintf(per, sizeof per, "%1d %10.4f%10.4f%10.4f", m.periodic_kind, m.deltas[0], m.deltas[1], m.deltas[2]);
    w.line(per);
    w.line("version");
    w.line(std::string(26, ' ') + W::padded(m.version3 ? "3.1" : "2.4", 8) + " solver");
    w.line(std::string(12, ' ') + W::padded("DT", 12) + W::padded("RHO", 12) + W::padded("MU", 12) +
           W::padded("CP", 12) + W::padded("LAMBDA", 12));
    char consts[128];
    std::snprintf(consts, sizeof consts, "%12.5E%12.5E%12.5E%12.5E%12.5E%12.5E", 1.0 * s, 0.1 + s, 1.0, 2.0, 3.0,
                  4.0 + s);
    // Without slots a step ends at the line of constant names.
    if (!m.slots.empty()) {
      w.line(consts);
      w.line("line 15");
    }
    for (const N3sSlot& sl : m.slots) {
      const std::string kind = sl.kind == 'V' ? "VECTEUR" : "SCALAIRE";
      w.line(W::padded(sl.name, 12) + std::string(12, ' ') + W::padded(kind, 9) + "   " + W::integer(sl.group, 2) +
             std::string(13, ' ') + std::to_string(sl.location));
      w.line("second header line");
      const int n = n3s_slot_count(m, sl);
      std::string l;
      for (int i = 1; i <= n; ++i) {
        char f[16];
        std::snprintf(f, sizeof f, "%10.3f", sl.value(i, s));
        l += f;
        // Eight values fill a line and the last one flushes the rest, so 10 values give lines of 8
        // and 2, and a count of 0 writes none.
        if (i % 8 == 0 || i == n) {
          w.line(l);
          l.clear();
        }
      }
    }
  }
  return w.text();
}

}  // namespace varnix::test
