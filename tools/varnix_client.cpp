// varnix_client: a scripted stand-in for the graphical client.
//
// It listens on a loopback port (or creates the FIFO pair with --pipe), starts
// varnix_server (the path given with --server, else the varnix_server next to this
// program or one folder above it) so that it connects back, performs the handshake (--big-endian: as a
// big-endian peer), reads the ready value, and then runs a command script.
//
//   varnix_client [--server PATH] [--pipe] [--big-endian] [--timeout S] SCRIPT
//
// Every wait for the server (a reply, its end) lasts at most S seconds (default 30; 0
// waits for ever). When none comes in time the client prints "FAIL line N: no reply
// within S s while waiting for: <the script line>", ends the server and exits with 1.
// The ready value after the handshake is waited for the same way.
//
// Script lines (one per line; blank lines and lines starting with '#' are skipped):
//   cmd <text>            send a command (counted string with its terminator)
//   int <n>               send an int
//   float <x>             send a float
//   str <text>            send a counted string with its terminator
//   floats2 <R> <C> <x>...  send a 2-D float array of R rows and C columns (at most 3),
//                         its R x C values row by row
//   recv int|float|str    receive one value and print it
//   recv ints|floats      receive a counted array and print it
//   recv download [N]     receive a whole "loadp_many" reply and print a summary: the
//                         part and node totals, one line per part (number in request
//                         order, representation, counts), the totals per representation,
//                         and the first N polygons of each part (default 8) as node lists
//   recv download-xyz [N] the same, with the downloaded x, y and z values printed too
//   recv traces [P]       receive a "traces" reply (the listed variables, then the trace
//                         stream to its -1, P records an emitter before its trailer, 1
//                         by default, 2 when both directions were asked for) and print
//                         one line per record and trailer
//   recv ftrace <S> <V>   receive an "ftrace" stream (records without times and
//                         orientations, S listed scalars and V vectors, one record an
//                         emitter) to its -1 and print it the same way
//   expect int <n>        receive an int; fail unless it is n
//   expect float <x>      receive a float; fail unless it is within 1e-5 relative of x
//   expect str <text>     receive a string; fail unless its text (up to a NUL) is text
//   expect exit <n>       wait for the server to end; fail unless its status is n
//   touch <path>          create the file (empty), for a script that runs beside another
//   wait <path>           wait until the file exists (as long as a reply is waited for)
//
// Every received value is printed as "<kind> <value>". The last line is the verdict ("OK:
// ..." or "FAILED: ..."). The exit status is 0 when every line ran and every expectation
// held, 1 otherwise.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/wire.h"
#include "tools/client_link.h"
#include "tools/trace_stream.h"

namespace {

// What the client waits for, ready to be written by the alarm: a signal handler may only
// write and end.
char waiting_for[600];
size_t waiting_len = 0;
pid_t server_pid = -1;
int timeout_seconds = 30;

void on_timeout(int) {
  ssize_t unused = write(1, waiting_for, waiting_len);
  (void)unused;
  if (server_pid > 0) kill(server_pid, SIGTERM);
  _exit(1);
}

// Arms the time-out of one wait; `where` names the script line and `what` its text.
void await(const std::string& where, const std::string& what) {
  if (timeout_seconds <= 0) return;
  int n = std::snprintf(waiting_for, sizeof waiting_for, "FAIL %s: no reply within %d s while waiting for: %s\n",
                        where.c_str(), timeout_seconds, what.c_str());
  waiting_len =
      n < 0 ? 0 : (static_cast<size_t>(n) < sizeof waiting_for ? static_cast<size_t>(n) : sizeof waiting_for - 1);
  std::fflush(stdout);
  alarm(static_cast<unsigned>(timeout_seconds));
}
void done_waiting() { alarm(0); }

std::string self_dir(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv0);
  size_t s = p.rfind('/');
  return s == std::string::npos ? "." : p.substr(0, s);
}

pid_t start_server(const std::string& path, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    std::perror("varnix_client: exec of the server failed");
    _exit(127);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Receives one "loadp_many" reply (six summary arrays, the node total, x, y, z, then per
// found part its chunks up to a 0) and prints what the client would draw. 0 or -1.
int recv_download(int l, int shown, bool with_xyz) {
  using namespace varnix;
  std::vector<int> a[6];
  for (auto& v : a) {
    v.assign(5000, 0);
    int n = 0;
    if (ccriar(l, 1, v.data(), 5000, &n) < 0) return -1;
    v.resize(static_cast<size_t>(n));
  }
  int total = 0;
  if (ccrint(l, 1, &total) < 0) return -1;
  const size_t parts = a[0].size();
  std::printf("download parts %zu nodes %d\n", parts, total);
  long per_rep[8][3] = {};
  for (size_t i = 0; i < parts && i < a[5].size(); ++i) {
    std::printf("part %zu %s rep %d nodes %d polygons %d refs %d structured %d\n", i + 1,
                a[0][i] ? "notfound" : "found", a[1][i], a[2][i], a[3][i], a[4][i], a[5][i]);
    if (!a[0][i] && a[1][i] >= 0 && a[1][i] < 8) {
      ++per_rep[a[1][i]][0];
      per_rep[a[1][i]][1] += a[3][i];
      per_rep[a[1][i]][2] += a[4][i];
    }
  }
  for (int r = 0; r < 8; ++r)
    if (per_rep[r][0])
      std::printf("rep %d parts %ld polygons %ld refs %ld\n", r, per_rep[r][0], per_rep[r][1], per_rep[r][2]);
  if (total == 0) return 0;
  std::vector<float> xyz(static_cast<size_t>(total));
  for (int c = 0; c < 3; ++c) {
    int n = 0;
    if (ccrfar(l, 1, xyz.data(), total, &n) < 0) return -1;
    if (!with_xyz) continue;
    std::printf("%c", "xyz"[c]);
    for (int k = 0; k < n; ++k) std::printf(" %g", static_cast<double>(xyz[static_cast<size_t>(k)]));
    std::printf("\n");
  }
  std::vector<int> offs(10000), refs(50000);
  for (size_t i = 0; i < parts; ++i) {
    if (a[0][i]) continue;
    int sent = 0, chunks = 0;
    for (;;) {
      int np = 0, no = 0, nr = 0;
      if (ccrint(l, 1, &np) < 0) return -1;
      if (np == 0) break;
      if (ccriar(l, 1, offs.data(), 10000, &no) < 0 || ccriar(l, 1, refs.data(), 50000, &nr) < 0) return -1;
      ++chunks;
      // Offsets run on over the part; a polygon's length is the step to the next one.
      const int base = offs[0];
      for (int q = 0; q < no && sent < shown; ++q, ++sent) {
        const int from = offs[static_cast<size_t>(q)] - base;
        const int to = q + 1 < no ? offs[static_cast<size_t>(q + 1)] - base : nr;
        std::printf("  polygon");
        for (int k = from; k < to && k < nr && k >= 0; ++k) std::printf(" %d", refs[static_cast<size_t>(k)]);
        std::printf("\n");
      }
      if (sent >= shown) sent = shown;
    }
    std::printf("part %zu chunks %d\n", i + 1, chunks);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varnix;
  std::string server;
  bool pipe_mode = false, big_endian = false;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--server" && i + 1 < argc) {
      server = argv[++i];
    } else if (a == "--pipe") {
      pipe_mode = true;
    } else if (a == "--big-endian") {
      big_endian = true;
    } else if (a == "--timeout" && i + 1 < argc) {
      timeout_seconds = std::atoi(argv[++i]);
    } else if (script.empty() && a[0] != '-') {
      script = a;
    } else {
      std::fprintf(stderr, "usage: varnix_client [--server PATH] [--pipe] [--big-endian] [--timeout S] SCRIPT\n");
      return 2;
    }
  }
  if (script.empty()) {
    std::fprintf(stderr, "usage: varnix_client [--server PATH] [--pipe] [--big-endian] [--timeout S] SCRIPT\n");
    return 2;
  }
  if (server.empty()) {
    // Next to this program, or one folder up (the build tree keeps tools/ below it).
    server = self_dir(argv[0]) + "/varnix_server";
    if (access(server.c_str(), X_OK) != 0) server = self_dir(argv[0]) + "/../varnix_server";
  }
  std::ifstream in(script);
  if (!in) {
    std::fprintf(stderr, "varnix_client: cannot read %s\n", script.c_str());
    return 2;
  }

  client::ClientLink link;
  pid_t pid = -1;
  if (pipe_mode) {
    std::string sp, rp;
    client::ClientLink::pipe_names(static_cast<int>(getpid()), &sp, &rp);
    pid = start_server(server, {"-pipe", sp, rp});
    if (link.open_pipes(static_cast<int>(pid), sp, rp, 20000) < 0) {
      std::fprintf(stderr, "varnix_client: the server did not open its pipes\n");
      return 1;
    }
  } else {
    if (link.listen() < 0) return 1;
    pid = start_server(server, {"-c", "127.0.0.1", "-ports", std::to_string(link.port())});
    if (link.accept(20000, big_endian) < 0) {
      std::fprintf(stderr, "varnix_client: the server did not connect\n");
      return 1;
    }
  }
  server_pid = pid;
  struct sigaction sa {};
  sa.sa_handler = on_timeout;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);

  int ready = 0;
  await("start-up", "the ready value");
  const int got_ready = ccrint(link.link(), 1, &ready);
  done_waiting();
  if (got_ready < 0 || ready != 1) {
    std::fprintf(stderr, "varnix_client: no ready value from the server\n");
    return 1;
  }
  std::printf("ready %d\n", ready);

  int l = link.link();
  int failures = 0;
  int checks = 0;
  int server_status = -1;
  bool ended = false;
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    if (line.empty() || line[0] == '#') continue;
    std::string verb, rest;
    size_t sp = line.find(' ');
    verb = line.substr(0, sp);
    rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    auto fail = [&](const std::string& what) {
      std::printf("FAIL line %d: %s\n", lineno, what.c_str());
      ++failures;
    };
    int r = 0;
    await("line " + std::to_string(lineno), line);
    if (verb == "cmd" || verb == "str") {
      r = ccsstr(l, rest.c_str(), static_cast<int>(rest.size()) + 1);
    } else if (verb == "int") {
      r = ccsint(l, std::atoi(rest.c_str()));
    } else if (verb == "float") {
      r = ccsflt(l, std::strtof(rest.c_str(), nullptr));
    } else if (verb == "touch") {
      std::ofstream(rest).flush();
    } else if (verb == "wait") {
      while (!std::ifstream(rest).good()) usleep(20000);
    } else if (verb == "floats2") {
      std::istringstream words(rest);
      int rows = -1, cols = -1;
      words >> rows >> cols;
      std::vector<float> values;
      for (float v = 0.0f; words >> v;) values.push_back(v);
      if (rows < 0 || cols < 1 || cols > 3 || values.size() != static_cast<size_t>(rows) * static_cast<size_t>(cols)) {
        fail("floats2 wants R C and R x C values, C at most 3");
      } else {
        std::vector<float> packed(3 * static_cast<size_t>(rows), 0.0f);
        for (int i = 0; i < rows; ++i)
          for (int c = 0; c < cols; ++c)
            packed[3 * static_cast<size_t>(i) + static_cast<size_t>(c)] = values[static_cast<size_t>(i * cols + c)];
        r = ccsfl2_packed(l, reinterpret_cast<const float(*)[3]>(packed.data()), rows, cols);
      }
    } else if (verb == "recv" || verb == "expect") {
      std::string kind = rest.substr(0, rest.find(' '));
      std::string want = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
      bool check = verb == "expect";
      if (check) ++checks;
      if (kind == "int") {
        int v = 0;
        r = ccrint(l, 1, &v);
        if (r == 0) std::printf("int %d\n", v);
        if (r == 0 && check && v != std::atoi(want.c_str())) fail("expected int " + want);
      } else if (kind == "float") {
        float v = 0.0f;
        r = ccrflt(l, 1, &v);
        if (r == 0) std::printf("float %g\n", static_cast<double>(v));
        float w = std::strtof(want.c_str(), nullptr);
        if (r == 0 && check && std::fabs(v - w) > 1e-5f * std::fmax(1.0f, std::fabs(w))) fail("expected float " + want);
      } else if (kind == "str") {
        std::vector<char> buf(65536, '\0');
        int n = 0;
        r = ccrstr(l, 1, buf.data(), static_cast<int>(buf.size()) - 1, &n);
        std::string s(buf.data(), static_cast<size_t>(n > 0 ? n : 0));
        std::string text = s.c_str();
        if (r == 0) std::printf("str %d [%s]\n", n, text.c_str());
        if (r == 0 && check && text != want) fail("expected str " + want);
      } else if (kind == "ints" || kind == "floats") {
        std::vector<int> iv(100000);
        std::vector<float> fv(100000);
        int n = 0;
        r = kind == "ints" ? ccriar(l, 1, iv.data(), 100000, &n) : ccrfar(l, 1, fv.data(), 100000, &n);
        if (r == 0) {
          std::printf("%s %d:", kind.c_str(), n);
          for (int k = 0; k < n; ++k) {
            if (kind == "ints") std::printf(" %d", iv[static_cast<size_t>(k)]);
            else std::printf(" %g", static_cast<double>(fv[static_cast<size_t>(k)]));
          }
          std::printf("\n");
        }
      } else if (kind == "download" || kind == "download-xyz") {
        r = recv_download(l, want.empty() ? 8 : std::atoi(want.c_str()), kind == "download-xyz");
      } else if (kind == "traces" || kind == "ftrace") {
        std::istringstream words(want);
        client::TraceReply reply;
        if (kind == "traces") {
          int passes = 1;
          words >> passes;
          r = client::read_trace_reply(l, {passes, true}, &reply);
        } else {
          int ns = 0, nv = 0;
          words >> ns >> nv;
          r = client::read_trace_records(l, {1, false}, ns, nv, &reply);
        }
        if (r == 0) client::print_trace_reply(stdout, reply);
      } else if (kind == "exit") {
        int st = wait_status(pid);
        ended = true;
        server_status = st;
        std::printf("exit %d\n", st);
        if (st != std::atoi(want.c_str())) fail("expected exit " + want);
      } else {
        fail("unknown kind " + kind);
      }
    } else {
      fail("unknown line");
    }
    done_waiting();
    if (r < 0) {
      fail("link failed");
      break;
    }
    std::fflush(stdout);
  }
  link.close();
  if (!ended) {
    await("end of script", "the server to end");
    int st = wait_status(pid);
    done_waiting();
    server_status = st;
    std::printf("exit %d\n", st);
  }
  // The verdict, for a person reading the run.
  if (failures == 0)
    std::printf(
        "OK: %s ran to its end; the %d replies it checks were as expected and the server ended with status %d\n",
        script.c_str(), checks, server_status);
  else
    std::printf("FAILED: %d of the %d checks of %s did not hold (see the FAIL lines above)\n", failures, checks,
                script.c_str());
  return failures == 0 ? 0 : 1;
}
