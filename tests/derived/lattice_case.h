// The small case the end-to-end tests of derived parts write: 3 x 3 x 3 nodes 0.5 apart
// with given ids, a node scalar f = x, two parts the test gives, and the script lines
// that load it and build both parts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace varnix::test {

// Node (i, j, k) of the lattice, i fastest from 1.
inline int lattice_case_node(int i, int j, int k) { return 1 + i + 3 * j + 9 * k; }

// The corners of cube (i, j, k) of the lattice, corner b at (b & 1, (b >> 1) & 1, b >> 2).
inline void lattice_cube_corners(int i, int j, int k, int c[8]) {
  for (int b = 0; b < 8; ++b) c[b] = lattice_case_node(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1));
}

// Part 1 of the case: its eight cubes as hexa8 cells with ids from *id + 1.
inline std::string lattice_hexa_part(int* id) {
  std::string s = "part 1\nhexa cells\nhexa8\n       8\n";
  char line[160];
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        int c[8];
        lattice_cube_corners(i, j, k, c);
        std::snprintf(line, sizeof line, "%8d%8d%8d%8d%8d%8d%8d%8d%8d\n", ++*id, c[0], c[1], c[3], c[2], c[4], c[5],
                      c[7], c[6]);
        s += line;
      }
  return s;
}

// t.case (f, and the further variable lines given, in time set 1 of one step), t.geo
// (the title, the coordinates, then the text of its parts) and t.f.
inline void write_lattice_case(const TempDir& dir, const std::string& title, const std::string& parts,
                               const std::string& more_variables = "") {
  dir.put("t.case", "FORMAT\ntype: varnix\nGEOMETRY\nmodel: t.geo\nVARIABLE\nscalar per node: f t.f\n" +
                        more_variables + "TIME\ntime set: 1\nnumber of steps: 1\ntime values: 0.0\n");
  std::string geo = title + "\nnodes on a lattice\nnode id given\nelement id given\ncoordinates\n      27\n";
  std::string f = "f = x\n";
  char line[160];
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        const int n = lattice_case_node(i, j, k);
        std::snprintf(line, sizeof line, "%8d%12.5e%12.5e%12.5e\n", n, 0.5 * i, 0.5 * j, 0.5 * k);
        geo += line;
        std::snprintf(line, sizeof line, "%12.5e%s", 0.5 * i, n % 6 == 0 ? "\n" : "");
        f += line;
      }
  dir.put("t.geo", geo + parts);
  dir.put("t.f", f + "\n");
}

// Loads the case in the folder, builds parts 1 and 2, then runs the lines given (the
// variables to add).
// Another case of two parts labelled 1 and 2 loads the same way under its own names.
inline std::vector<std::string> lattice_load_lines(const std::string& path, const std::vector<std::string>& then,
                                                   const std::string& case_name = "t.case",
                                                   const std::string& geometry = "t.geo") {
  std::vector<std::string> s = {"cmd set data type", "int 10",           "cmd set file path", "str " + path,
                                "cmd read casefile", "str " + case_name, "expect int 1",      "recv str",
                                "recv str",          "cmd read geom",    "str " + geometry,   "int 0",
                                "expect int 0",      "expect int 0",     "recv int",          "recv int",
                                "recv int",          "recv int",         "recv ints"};
  for (int p = 0; p < 2; ++p)
    for (const char* l : {"recv int", "recv str", "recv int", "recv ints", "recv int"}) s.push_back(l);
  for (const char* l : {"recv int",
                        "recv int",
                        "recv int",
                        "recv int",
                        "expect int 0",
                        "cmd use part numbers",
                        "int 3",
                        "int -1",
                        "int -1",
                        "int -1",
                        "cmd create varnix parts",
                        "int 2",
                        "int 0",
                        "int 2",
                        "int 1",
                        "int 2",
                        "recv int",
                        "recv ints",
                        "recv ints",
                        "expect int 0",
                        "cmd stop varnix parts"})
    s.push_back(l);
  s.insert(s.end(), then.begin(), then.end());
  return s;
}

}  // namespace varnix::test
