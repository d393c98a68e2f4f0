// What the solver readers' tests share beyond the client scripts: the steps a client takes
// to open a data set of a solver format ("read geom", "read result" with the time spans)
// and to load a vector, the scripted run, the index of a declared variable, and the answers
// of "read geom" over a link pair.
#pragma once

#include <string>
#include <vector>

#include "tests/support/client_process.h"
#include "tests/support/client_script.h"

namespace varnix::test {

// The index the server gives a variable: a test reads the same file in-process, where
// "read result" declares in the same order.
int defined_variable(const char* name);

// "read geom" of name over a link pair, as the front end answers for every reader:
// accepted, the change mode, the node and element id modes, then the reader's status, with
// nothing left unread (checked with the test framework).
void expect_read_geom_answers(const char* name, int status = 0);

// A solver data set's own exchanges on top of the shared ones.
struct ReaderScript : ClientScript {
  // Data type `type` in the folder, every part number free, "read geom" of name: accepted,
  // NO_CHANGE, node and element ids, the status.
  void read_geom(const std::string& dir, int type, int swap, const std::string& name, int status = 0) {
    add("cmd set data type");
    add("int " + std::to_string(type));
    add("cmd swapbytes");
    add("int " + std::to_string(swap));
    folder_and_free_parts(dir);
    add("cmd read geom");
    add("str " + name);
    add("int 0");
    for (int v : {0, 0, 1, 1, status}) expect(v);
  }
  // "read result" (the change mode, then the status), then the time spans.
  void read_result() {
    add("cmd read result");
    add("int 0");
    expect(0);
    expect(0);
    time_steps();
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
};

// The script run by the real server in dir, the server's log merged into what the client
// prints.
inline ScriptRun run_reader_script(const TempDir& dir, const std::string& name, const ReaderScript& s) {
  ScriptOptions o;
  o.merge = true;
  return run_script_lines(dir, name, s.lines, o);
}

}  // namespace varnix::test
