// Script lines for the scripted client on the moving case (moving_case.h), shared by the
// end-to-end tests that drive it: the case read with its parts built, "active time" with
// every reply checked, a download of a scalar's node values.
#pragma once

#include <initializer_list>
#include <string>

#include "tests/native/geometry_fixture.h"

namespace varnix::test {

struct MovingScript {
  std::string s;
  void add(const std::string& l) { s += l + "\n"; }
  void ints(std::initializer_list<int> v) {
    for (int i : v) add("int " + std::to_string(i));
  }
  // The case read, parts 10 and 20 and block 30 whole built, the temperature (2) loaded.
  void load(const std::string& dir) {
    add("cmd set data type");
    add("int 10");
    add("cmd set file path");
    add("str " + dir);
    add("cmd read casefile");
    add("str m.case");
    add("expect int 1");
    add("expect str g*.geo");
    add("expect str ");
    add_fixture_build_lines([&](const std::string& x) { add(x); }, "g*.geo", 1,
                            {1, 1, 1, 30, 9, 1, 7, 1, 1, 1, 1, 1, 1, 1, 2});
    add("cmd add scalar");
    add("int 2");
    add("expect int 0");
  }
  // "active time" t: one time set, used by the model's geometry and variables.
  void time(const char* t) {
    add("cmd active time");
    add(std::string("float ") + t);
    add("expect int 1");
    add("expect int 1");
    add(std::string("expect float ") + t);
    add("expect int -1");
    add("expect int 1");
    add("expect int 1");
    add(std::string("expect float ") + t);
    add("expect int 0");
  }
  // "load scalar parts" of v on parts 10 and 20 whole; the values printed.
  void scalar_values(int v) {
    add("cmd load scalar parts");
    ints({2, 2, 10, 20, 2, 3, 3, v});
    for (int r = 0; r < 5; ++r) add("recv ints");
    add("recv int");
    add("recv floats");
  }
};

}  // namespace varnix::test
