// What the end-to-end tests share when they run the scripted client against the real
// server: one way to start the client on a script and take back its exit status and the
// output it shares with the server it started.
#pragma once

#include <string>
#include <vector>

namespace varnix::test {

class TempDir;

// The scripted client is built into tools/ of the build tree that holds the server.
std::string client_path();

// The whole of a file; empty when it cannot be read.
std::string slurp(const std::string& path);

struct ScriptOptions {
  // Run from this folder (empty: the test's own).
  std::string cwd;
  // Name the test's server with --server; false lets the client find the server beside
  // its own folder, as the README's demo does.
  bool name_server = true;
  // Standard error into the same pipe as standard output, so the server's command echo
  // and its progress lines stand in the order they were written.
  bool merge = false;
  // Further options of the client (--pipe, --big-endian, --timeout S).
  std::vector<std::string> args;
  // The run is killed after this many seconds, so a client that hangs cannot hang the test.
  int limit_seconds = 60;
};

struct ScriptRun {
  int status = -1;  // the client's exit status; 128 + the signal when it was killed
  std::string out;  // its standard output, which the server it started shares
  std::string err;  // its standard error (empty when merged into out)
  std::string all() const { return out + err; }
};

// Runs the scripted client on the script file, its output read through pipes.
ScriptRun run_script(const std::string& script_path, const ScriptOptions& options = {});
// Writes the lines into dir/name and runs them.
ScriptRun run_script_lines(const TempDir& dir, const std::string& name, const std::vector<std::string>& lines,
                           const ScriptOptions& options = {});

}  // namespace varnix::test
