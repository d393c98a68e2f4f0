// The scripted client's lines that load a small native case for the query tests: the case
// file, the geometry's part list (whatever its records hold), the unstructured parts 1..n
// built under their own numbers.
#pragma once

#include <string>
#include <vector>

namespace varnix::test {

inline std::vector<std::string> load_case_lines(const std::string& dir, const std::string& case_file,
                                                const std::string& geometry, int parts) {
  std::vector<std::string> s = {
      "cmd set data type", "int 10",       "cmd set file path", "str " + dir,   "cmd read casefile",
      "str " + case_file,  "expect int 1", "recv str",          "recv str",     "cmd read geom",
      "str " + geometry,   "int 0",        "expect int 0",      "expect int 0", "recv int",
      "recv int",          "recv int",     "recv int",          "recv ints",
  };
  // One record per part: number, description, kind, element counts, iblank class; then
  // the match file, change, id modes and the result.
  for (int p = 0; p < parts; ++p) s.insert(s.end(), {"recv int", "recv str", "recv int", "recv ints", "recv int"});
  s.insert(s.end(), {"recv int", "recv int", "recv int", "recv int", "expect int 0"});
  // Numbers 1..parts free; then parts 1..parts.
  s.insert(s.end(), {"cmd use part numbers", "int " + std::to_string(parts + 1)});
  for (int p = 0; p <= parts; ++p) s.push_back("int -1");
  s.insert(s.end(),
           {"cmd create varnix parts", "int " + std::to_string(parts), "int 0", "int " + std::to_string(parts)});
  for (int p = 1; p <= parts; ++p) s.push_back("int " + std::to_string(p));
  s.insert(s.end(), {"recv int", "recv ints", "recv ints", "expect int 0"});
  return s;
}

}  // namespace varnix::test
