/*
 * Starts the scripted client as a child process, collects what it prints and turns its end into a
 * status. A script given as lines is first written to a file, then takes the same route as one
 * already on disk: build the arguments, fork, exec, drain the pipes, reap. Draining comes before
 * waiting, because a child blocked on a full pipe would not exit.
 */
#include "tests/support/client_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "tests/support/fixture_writer.h"

namespace varnix::test {

std::string client_path() {
  const std::string server = VARNIX_SERVER_PATH;
  const size_t slash = server.rfind('/');
  // A server at build/srv gives build/tools/varnix_client; a path with no slash gives
  // ./tools/varnix_client.
  return (slash == std::string::npos ? std::string(".") : server.substr(0, slash)) + "/tools/varnix_client";
}

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

namespace {

long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Reads both pipes until each reaches its end (the client and the server it started
// have both closed it) or the deadline passes. False at the deadline.
bool drain(int fds[2], std::string* into[2], long long deadline) {
  char buf[4096];
  for (;;) {
    pollfd p[2];
    int n = 0;
    // poll sees only the pipes still open, so this maps its slots back to fds: once fds[0] is
    // closed, slot 0 stands for fds[1].
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      p[n] = {fds[i], POLLIN, 0};
      which[n++] = i;
    }
    if (n == 0) return true;
    const long long left = deadline - now_ms();
    if (left <= 0) return false;
    const int r = poll(p, static_cast<nfds_t>(n), static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return false;
    if (r < 0) return true;  // nothing more can be read
    for (int k = 0; k < n; ++k) {
      // Any event leads to a read, a hang-up too: bytes may still be waiting, and only a read of 0
      // marks the end.
      if (p[k].revents == 0) continue;
      const int i = which[k];
      const ssize_t got = read(fds[i], buf, sizeof buf);
      if (got > 0) {
        into[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i]);
        fds[i] = -1;
      }
    }
  }
}

}  // namespace

ScriptRun run_script(const std::string& script_path, const ScriptOptions& o) {
  ScriptRun run;
  const std::string client = client_path();
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0 || (!o.merge && pipe(err_pipe) != 0)) return run;
  std::vector<std::string> args = {client};
  if (o.name_server) args.insert(args.end(), {"--server", VARNIX_SERVER_PATH});
  args.insert(args.end(), o.args.begin(), o.args.end());
  args.push_back(script_path);

  const pid_t pid = fork();
  if (pid == 0) {
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    dup2(out_pipe[1], 1);
    dup2(o.merge ? out_pipe[1] : err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd > 2) close(fd);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(client.c_str(), argv.data());
    // Unlike exit, this does not flush stdio buffers copied from the parent, which would print
    // their text twice.
    _exit(127);
  }
  // While this process holds a write end itself, reading would never reach the end of the pipe.
  close(out_pipe[1]);
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  int fds[2] = {out_pipe[0], err_pipe[0]};
  if (pid < 0) {
    for (int fd : fds)
      if (fd >= 0) close(fd);
    return run;
  }
  std::string* into[2] = {&run.out, &run.err};
  const bool ended = drain(fds, into, now_ms() + 1000LL * o.limit_seconds);
  // The child has not been waited for, so its id cannot have been reused even if it has already
  // exited.
  if (!ended) kill(pid, SIGKILL);  // our own child, by its id
  for (int fd : fds)
    if (fd >= 0) close(fd);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // SIGKILL is 9, so a client killed at the limit reports 137.
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return run;
}

ScriptRun run_script_lines(const TempDir& dir, const std::string& name, const std::vector<std::string>& lines,
                           const ScriptOptions& o) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return run_script(dir.put(name, text), o);
}

}  // namespace varnix::test
