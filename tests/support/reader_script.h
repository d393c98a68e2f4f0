// The command scripts of the readers' end-to-end tests: the steps a client takes to load a
// data set of a solver format and read its values ("read geom", "read result", the time
// spans, "active time" with "update result", variable loads, "data backup"), as lines for
// the scripted client with the replies it checks or prints.
#pragma once

#include <string>
#include <vector>

#include "tests/support/client_process.h"

namespace varnix::test {

// The index the server gives a variable: a test reads the same file in-process, where
// "read result" declares in the same order.
int defined_variable(const char* name);

// "read geom" of name over a link pair, as the front end answers for every reader:
// accepted, the change mode, the node and element id modes, then the reader's status, with
// nothing left unread (checked with the test framework).
void expect_read_geom_answers(const char* name, int status = 0);

struct ReaderScript {
  std::vector<std::string> lines;
  void add(const std::string& l) { lines.push_back(l); }
  void ints(const std::vector<int>& v) {
    add("int " + std::to_string(v.size()));
    for (int x : v) add("int " + std::to_string(x));
  }
  void expect(int v) { add("expect int " + std::to_string(v)); }

  // Data type `type` in the folder, every part number free, "read geom" of name: accepted,
  // NO_CHANGE, node and element ids, the status.
  void read_geom(const std::string& dir, int type, int swap, const std::string& name, int status = 0) {
    add("cmd set data type");
    add("int " + std::to_string(type));
    add("cmd swapbytes");
    add("int " + std::to_string(swap));
    add("cmd set file path");
    add("str " + dir);
    add("cmd use part numbers");
    add("int 100");
    for (int k = 0; k < 100; ++k) add("int -1");
    add("cmd read geom");
    add("str " + name);
    add("int 0");
    for (int v : {0, 0, 1, 1, status}) expect(v);
  }
  // "read result" (the change mode, then the status), then the time spans the client asks
  // for: the model geometry's set and the one set its variables use, no definitions, no
  // measured data.
  void read_result() {
    add("cmd read result");
    add("int 0");
    expect(0);
    expect(0);
    add("cmd get time steps");
    expect(1);
    expect(1);            // one set in use
    add("recv int");      // the model geometry's set
    add("int 0");         // no definition wanted
    add("recv ints");     // its span
    add("recv float");
    expect(-1);           // no measured geometry
    add("recv int");      // the set again, as the variables' set
    add("int 0");
    expect(1);            // model variables use it
    add("recv ints");
    add("recv float");
    expect(0);            // no measured variables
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
  // "load vector parts" of v, whole, on one part of `values` node values (its entry 0
  // included); the replies printed, the values component after component.
  void load_vector(int v, int part, int values) {
    add("cmd load vector parts");
    add("int 1");
    ints({part});
    ints({3});
    add("int " + std::to_string(v));
    for (int k = 0; k < 5; ++k) add("recv ints");
    expect(values);
    expect(3);
    expect(values);
    for (int k = 0; k < 3 * values; ++k) add("recv float");
  }
  // "data backup" of the archive file (its case name `name`, the data in dir): save (mode
  // 0) or restore (mode 2).
  void backup(const std::string& dir, const std::string& file, const std::string& name, int mode) {
    add("cmd data backup");
    add("int " + std::to_string(mode));
    add("str " + file);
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

// The script run by the real server in dir, the server's log merged into what the client
// prints.
inline ScriptRun run_reader_script(const TempDir& dir, const std::string& name, const ReaderScript& s) {
  ScriptOptions o;
  o.merge = true;
  return run_script_lines(dir, name, s.lines, o);
}

}  // namespace varnix::test
