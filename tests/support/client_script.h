// Command scripts for the scripted client, as the end-to-end reader tests write them: the
// lines that send a command and its arguments and check or print the replies, with the
// exchanges that several tests share (the time steps, a time change, loading a variable,
// "data backup").
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace varnix::test {

struct ClientScript {
  std::vector<std::string> lines;

  void add(const std::string& l) { lines.push_back(l); }
  // A counted int array.
  void ints(const std::vector<int>& v) {
    add("int " + std::to_string(v.size()));
    for (int x : v) add("int " + std::to_string(x));
  }
  void expect(int v) { add("expect int " + std::to_string(v)); }
  void expect(std::initializer_list<int> v) {
    for (int x : v) expect(x);
  }

  // "set file path" to the folder, then "use part numbers" with the first hundred free.
  void folder_and_free_parts(const std::string& dir) {
    add("cmd set file path");
    add("str " + dir);
    add("cmd use part numbers");
    add("int 100");
    for (int k = 0; k < 100; ++k) add("int -1");
  }
  // "get time steps" of a data set whose geometry and variables share one time set: no
  // definitions wanted, no measured data.
  void time_steps() {
    add("cmd get time steps");
    expect(1);
    expect(1);         // one set in use
    add("recv int");   // the model geometry's set
    add("int 0");      // no definition wanted
    add("recv ints");  // its span
    add("recv float");
    expect(-1);       // no measured geometry
    add("recv int");  // the set again, as the variables' set
    add("int 0");
    expect(1);  // model variables use it
    add("recv ints");
    add("recv float");
    expect(0);  // no measured variables
  }
  // "active time" t (one set; the times its spans give the geometry and the variables
  // printed), then "update result".
  void go_to(const std::string& t) {
    add("cmd active time");
    add("float " + t);
    expect(1);
    add("recv int");
    add("recv float");
    expect(-1);
    add("recv int");
    expect(1);
    add("recv float");
    expect(0);
    add("cmd update result");
  }
  void add_variable(const char* command, int v) {
    add(std::string("cmd ") + command);
    add("int " + std::to_string(v));
    expect(0);
  }
  // "load scalar parts" of v, whole, on the parts; the replies printed.
  void load_scalar(int v, const std::vector<int>& parts) {
    add("cmd load scalar parts");
    add("int " + std::to_string(parts.size()));
    ints(parts);
    ints(std::vector<int>(parts.size(), 3));
    add("int " + std::to_string(v));
    for (int k = 0; k < 5; ++k) add("recv ints");
    add("recv int");
    add("recv floats");
  }
  // "loadp_many" of the parts in representation rep (3 whole elements), summarised by the
  // client with the first `shown` polygons of each, and the coordinates with xyz.
  void download_parts(const std::vector<int>& parts, int rep, int shown, bool xyz = false) {
    add("cmd loadp_many");
    add("int " + std::to_string(parts.size()));
    ints(parts);
    ints(std::vector<int>(parts.size(), rep));
    ints(std::vector<int>(parts.size(), -1));
    for (int pass = 0; pass < 2; ++pass) {
      add("int " + std::to_string(parts.size()));
      for (size_t k = 0; k < parts.size(); ++k) add("float 0");
    }
    add(std::string(xyz ? "recv download-xyz " : "recv download ") + std::to_string(shown));
  }
  void download(int number, int rep, int shown) { download_parts({number}, rep, shown); }
  // "data backup" of every section (mode 0 save, 2 restore) into the archive, named `name`.
  void backup(int mode, const std::string& archive, const std::string& name, const std::string& dir) {
    add("cmd data backup");
    add("int " + std::to_string(mode));
    add("str " + archive);
    add("str " + name);
    ints({1, 0, 0, 0, 0, 0, 0});
    add("int 1");
    add("float 8");
    add("str " + dir);
    expect(1);
    expect(1);
  }
  void exit() {
    add("cmd Exit");
    add("expect exit 0");
  }
};

}  // namespace varnix::test
