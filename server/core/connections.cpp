// Links: the table, the socket and pipe transports, the handshake, and the
// byte movers SendData / ReadData that every wire primitive rests on.
#include "server/core/connections.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/platform.h"

namespace varnix {

std::vector<conn_record> conn_table;
int client_connection = 0;

namespace {

uint32_t bytes_sent = 0;
uint32_t bytes_received = 0;
std::vector<int>* send_trace = nullptr;

constexpr int32_t kNoDescriptor = -1;
constexpr int32_t kHandshakeInt = 0x12345678;
constexpr float kHandshakeFloat = 12345678.0f;

conn_record* record_of(int link) {
  if (link < 0 || static_cast<size_t>(link) >= conn_table.size()) return nullptr;
  return &conn_table[static_cast<size_t>(link)];
}

// "Starts the socket library (version 1.1)": here nothing but SIGPIPE.
int socket_startup() {
  plat_ignore_sigpipe();
  return 0;
}

// The byte movers behind ReadData. `quiet` keeps the handshake's reads silent.
// Result as ReadData's.
int read_socket(conn_record& r, int wait, char* buf, int count, bool quiet) {
  const int fd = r.stream_fd;
  bool nonblocking = false;
  if (wait == 0) nonblocking = plat_set_nonblocking(fd, true) == 0;
  int got = 0;
  long last = 1;
  int err = 0;
  while (got < count) {
    plat_set_last_error(0);
    last = plat_recv(fd, buf + got, static_cast<size_t>(count - got));
    if (last <= 0) {
      err = plat_last_error();
      if (!quiet) std::fprintf(stderr, "ReadData (socket): read failed,fd=%d r=%ld err=%d\r\n", fd, last, err);
      break;
    }
    got += static_cast<int>(last);
    bytes_received += static_cast<uint32_t>(last);
    // Once part of the value is consumed the rest must follow, or the stream would go
    // out of step: finish the read blocking.
    if (nonblocking && got < count) {
      plat_set_nonblocking(fd, false);
      nonblocking = false;
    }
  }
  if (nonblocking) plat_set_nonblocking(fd, false);
  if (got == count) return 0;
  if (wait == 0 && got == 0 && last < 0 && plat_would_block(err)) return 1;
  if (!quiet) {
    if (last == 0) {
      std::fprintf(stderr, "ccp: Connection broken.\n");
    } else {
      plat_set_last_error(err);
      std::perror("ReadData");
    }
  }
  return -1;
}

int read_pipe(conn_record& r, char* buf, int count, bool quiet) {
  int got = 0;
  while (got < count) {
    long n = plat_read(r.pipe_read, buf + got, static_cast<size_t>(count - got));
    if (n <= 0) {
      // A failed pipe read counts as a read of 0 bytes: the link is broken.
      if (!quiet) std::fprintf(stderr, "ccp: Connection broken.\n");
      return -1;
    }
    got += static_cast<int>(n);
    bytes_received += static_cast<uint32_t>(n);
  }
  return 0;
}

int read_data(int link, int wait, void* buffer, int count, bool quiet) {
  conn_record* r = record_of(link);
  if (r == nullptr) return -1;
  if (count <= 0) return 0;
  char* buf = static_cast<char*>(buffer);
  if (r->link_kind == LINK_PIPE) return read_pipe(*r, buf, count, quiet);
  return read_socket(*r, wait, buf, count, quiet);
}

void close_handle(int32_t& h) {
  if (h >= 0) plat_close(h);
  h = kNoDescriptor;
}

// Growing the table: first record "D1CALLOC", later ones "D1REALLOC" (the messages of
// the allocation helpers the table was grown with); the table keeps its records.
int grow_table(const conn_record& rec, const char* who) {
  const bool first = conn_table.empty();
  try {
    if (alloc_injected_failure()) throw std::bad_alloc();
    conn_table.push_back(rec);
  } catch (const std::bad_alloc&) {
    report_error(who, __FILE__, __LINE__, ERR_MEMORY,
                 first ? "D1CALLOC memory allocation failed." : "D1REALLOC memory reallocation failed.");
    plat_set_last_error(ENOMEM);
    std::perror("ccstrt");
    return -1;
  }
  return static_cast<int>(conn_table.size()) - 1;
}

conn_record blank_record() {
  conn_record r;
  std::memset(&r, 0, sizeof r);
  r.ints_native = 1;
  r.floats_native = 1;
  r.stream_fd = kNoDescriptor;
  return r;
}

// Terminates the child of a creating side whose set-up failed.
void kill_child(bool have_child, int pid) {
  if (!have_child) return;
  if (plat_kill_process(pid) != 0) std::perror("pccstrt: Couldn't kill the server:");
}

}  // namespace

// ---- Table ------------------------------------------------------------------------------

int conn_register(const conn_record& rec, const char* who) {
  socket_startup();
  return grow_table(rec, who);
}

bool conn_valid(int link) { return record_of(link) != nullptr; }

void conn_trace_sends(std::vector<int>* trace) { send_trace = trace; }

uint32_t ccbytes_sent() { return bytes_sent; }
uint32_t ccbytes_received() { return bytes_received; }

void connections_reset() {
  std::vector<conn_record>().swap(conn_table);
  client_connection = 0;
  bytes_sent = 0;
  bytes_received = 0;
  send_trace = nullptr;
}

// ---- Opening ----------------------------------------------------------------------------

int ccstrt(int connect, const char* host, int port_or_pid, int* out_link, int transport, const char* send_pipe,
           const char* recv_pipe) {
  if (socket_startup() != 0) {
    int e = plat_last_error();
    std::fprintf(stderr, "Sockinit failed; err=%d (%8.8x)\n", e, static_cast<unsigned>(e));
    return -1;
  }
  if (transport == 1) return pccstrt(connect, host, port_or_pid, out_link, send_pipe, recv_pipe);
  return sccstrt(connect, host, port_or_pid, out_link);
}

int sccstrt(int connect, const char* host, int port, int* out_link) {
  if (port < 1024 || port > 65535) {
    std::fprintf(stderr, "ccstrt: Port number out of range.\n");
    return -1;
  }
  // Step 2 (synchronous, non-alertable sockets for the runtime's descriptor wrapper)
  // has nothing to do here: POSIX sockets are descriptors already.
  conn_record rec = blank_record();
  rec.link_kind = LINK_SOCKET;

  if (connect != 0) {
    uint32_t addr = 0;
    if (plat_resolve_ipv4(host, &addr) < 0) {
      std::fprintf(stderr, "ccstrt: Host %s unknown.\n", host ? host : "");
      return -1;
    }
    int s = plat_socket_tcp();
    if (s < 0) {
      std::perror("ccstrt");
      return -1;
    }
    if (plat_connect_ipv4(s, addr, port) != 0) {
      std::perror("ccstrt");
      plat_close(s);
      return -1;
    }
    std::fprintf(stderr, "Invoking TCP_NODELAY\n");
    if (plat_set_nodelay(s, 1) != 0) std::perror("setsockopt(TCP_NODELAY)");
    rec.sock_handle = s;
    rec.stream_fd = s;
    int link = grow_table(rec, "sccstrt");
    if (link < 0) {
      plat_close(s);
      return -1;
    }
    if (out_link) *out_link = link;
    cchandshake(link);
    return 0;
  }

  int s = plat_socket_tcp();
  if (s < 0) {
    std::perror("ccstrt");
    return -1;
  }
  if (plat_set_reuseaddr(s, 1) != 0) std::perror("setsockopt");
  if (plat_set_keepalive(s, 1) != 0) {
    int e = plat_last_error();
    std::fprintf(stderr, "sccstrt: SetSockOpt failed: error=%d (%8.8x)\n", e, static_cast<unsigned>(e));
  } else {
    std::fprintf(stderr, "set SO_KEEPALIVE\r\n");
  }
  if (plat_bind_any(s, port) != 0) {
    int e = plat_last_error();
    std::fprintf(stderr, "Bind failed; err=%d (%8.8x)\n", e, static_cast<unsigned>(e));
    plat_close(s);
    return -1;
  }
  if (plat_listen(s, 5) != 0) {
    int e = plat_last_error();
    std::fprintf(stderr, "Listen failed; err=%d (%8.8x)\n", e, static_cast<unsigned>(e));
    plat_close(s);
    return -1;
  }
  std::fprintf(stderr, "Invoking TCP_NODELAY\n");
  if (plat_set_nodelay(s, 1) != 0) std::perror("setsockopt(TCP_NODELAY)");
  rec.sock_handle = s;
  int link = grow_table(rec, "sccstrt");
  if (link < 0) {
    plat_close(s);
    return -1;
  }
  if (out_link) *out_link = link;
  return 0;
}

int pccstrt(int connect, const char* /*host*/, int pid, int* out_link, const char* send_pipe, const char* recv_pipe) {
  if (connect != 0) return npchild_open(send_pipe, recv_pipe, out_link);
  return pccstrt_create(pid, send_pipe, recv_pipe, out_link, 0);
}

int npchild_open(const char* send_pipe, const char* recv_pipe, int* out_link) {
  if (send_pipe == nullptr || recv_pipe == nullptr) return -1;
  // WaitNamedPipeA without time-out, repeated until it succeeds: wait for the FIFO.
  while (!plat_path_exists(recv_pipe)) plat_sleep_ms(10);
  std::fprintf(stderr, "Child opening it's receive pipe.\n");
  int rfd = plat_fifo_open_read(recv_pipe);
  if (rfd < 0) {
    int e = plat_last_error();
    std::fprintf(stderr, "CreateFile failed with error %d (%8.8x)\n", e, static_cast<unsigned>(e));
    return -1;
  }
  std::fprintf(stderr, "Child opened it's receive pipe, fd=%d.\n", rfd);

  while (!plat_path_exists(send_pipe)) plat_sleep_ms(10);
  std::fprintf(stderr, "Child opening it's send pipe.\n");
  int wfd = plat_fifo_open_write(send_pipe);
  if (wfd < 0) {
    int e = plat_last_error();
    std::fprintf(stderr, "CreateFile failed with error %d (%8.8x)\n", e, static_cast<unsigned>(e));
    plat_close(rfd);
    return -1;
  }
  std::fprintf(stderr, "Child opened it's send pipe; fd=%d.\n", wfd);

  conn_record rec = blank_record();
  rec.link_kind = LINK_PIPE;
  rec.pipe_write = wfd;
  rec.pipe_read = rfd;
  rec.peer_pid = -1;
  int link = grow_table(rec, "pccstrt");
  if (link < 0) {
    plat_close(wfd);
    plat_close(rfd);
    return -1;
  }
  if (out_link) *out_link = link;
  return 0;
}

int w32mknod(const char* name) {
  if (name == nullptr || plat_fifo_create(name) != 0) {
    int e = plat_last_error();
    std::fprintf(stderr, "w32mknod: error creating pipe: %d (%8.8x)\n", e, static_cast<unsigned>(e));
    return -1;
  }
  return 0;
}

int pccstrt_create(int child_pid, const char* send_pipe, const char* recv_pipe, int* out_link, int timeout_ms) {
  if (send_pipe == nullptr || recv_pipe == nullptr) return -1;
  const bool have_child = plat_process_alive(child_pid) == 1;
  if (!have_child) std::fprintf(stderr, "pccstrt: null process handle\n");

  // R (the child's receive pipe, which this side writes), then S.
  if (w32mknod(recv_pipe) != 0 || w32mknod(send_pipe) != 0) {
    std::perror("(pccstrt) Couldn't create communication pipe file:");
    kill_child(have_child, child_pid);
    return -1;
  }

  const int64_t deadline = timeout_ms > 0 ? plat_clock_ms() + timeout_ms : -1;
  // 0 while waiting is still worth it; else the error to report (the child ended, or
  // the harness's time ran out).
  auto given_up = [&]() -> int {
    if (have_child && plat_process_alive(child_pid) != 1) return ESRCH;
    if (deadline >= 0 && plat_clock_ms() >= deadline) return ETIMEDOUT;
    return 0;
  };
  auto connect_failed = [&](int e, int wfd, int rfd) {
    std::fprintf(stderr, "pccstrt: connectPipe error: %d (%8.8x)\n", e, static_cast<unsigned>(e));
    if (wfd >= 0) plat_close(wfd);
    if (rfd >= 0) plat_close(rfd);
    kill_child(have_child, child_pid);
    return -1;
  };

  // ConnectNamedPipe on R: the write open succeeds once the child holds R open for
  // reading. Poll for it, so a child that died is noticed.
  int wfd = -1;
  for (;;) {
    wfd = plat_fifo_try_open_write(recv_pipe);
    if (wfd >= 0) break;
    int e = plat_last_error();
    if (e != ENXIO) return connect_failed(e, -1, -1);
    if (int why = given_up()) return connect_failed(why, -1, -1);
    plat_sleep_ms(2);
  }

  // ConnectNamedPipe on S: this side's read open does not wait (so the child's write
  // open completes), then waits until the child's first bytes (the establish code) or
  // its hang-up can be read. A reader that opened before any writer sees no hang-up.
  int rfd = plat_fifo_open_read_nonblocking(send_pipe);
  if (rfd < 0) return connect_failed(plat_last_error(), wfd, -1);
  for (;;) {
    int ready = plat_poll_readable(rfd, 20);
    if (ready > 0) break;
    if (ready < 0) return connect_failed(plat_last_error(), wfd, rfd);
    if (int why = given_up()) return connect_failed(why, wfd, rfd);
  }
  plat_set_nonblocking(rfd, false);

  conn_record rec = blank_record();
  rec.link_kind = LINK_PIPE;
  rec.pipe_write = wfd;
  rec.pipe_read = rfd;
  rec.peer_pid = child_pid;
  int link = grow_table(rec, "pccstrt");
  if (link < 0) {
    plat_close(wfd);
    plat_close(rfd);
    kill_child(have_child, child_pid);
    return -1;
  }
  if (out_link) *out_link = link;
  return 0;
}

int conn_pipe_file_name(char* out, int cap, int pid) {
  char tmp[512];
  plat_temp_folder(tmp, sizeof tmp);
  return std::snprintf(out, static_cast<size_t>(cap), "%s/%s%d", tmp, "Varn_npipe", pid);
}

// ---- Handshake ------------------------------------------------------------------------

namespace {

// One value the peer announces in the handshake: a length byte, then that many bytes
// (all read, so the stream stays in step). 1 with its four bytes in word when the length
// is 4 and every byte arrived; 0 otherwise.
int read_announced_word(int link, unsigned char word[4]) {
  unsigned char in[256];
  unsigned char len = 0;
  int ok = 1;
  if (read_data(link, 1, &len, 1, true) != 0) {
    ok = 0;
    len = 0;
  } else if (len != 4) {
    ok = 0;
  }
  if (read_data(link, 1, in, len, true) != 0) ok = 0;
  if (ok) std::memcpy(word, in, 4);
  return ok;
}

}  // namespace

void cchandshake(int link) {
  conn_record* r = record_of(link);
  if (r == nullptr || r->link_kind != LINK_SOCKET) return;

  unsigned char out[10];
  out[0] = 4;
  std::memcpy(out + 1, &kHandshakeInt, 4);
  out[5] = 4;
  std::memcpy(out + 6, &kHandshakeFloat, 4);
  SendData(link, out, 10);

  unsigned char int_word[4], float_word[4];
  int ints_ok = read_announced_word(link, int_word);
  int floats_ok = read_announced_word(link, float_word);
  if (ints_ok) {
    int32_t v;
    std::memcpy(&v, int_word, 4);
    if (v != kHandshakeInt) ints_ok = 0;
  }
  if (floats_ok) {
    float f;
    std::memcpy(&f, float_word, 4);
    if (!(f == kHandshakeFloat)) floats_ok = 0;
  }

  r = record_of(link);  // SendData cannot grow the table, but stay safe.
  if (r == nullptr) return;
  if (!ints_ok) r->ints_native = 0;
  if (!floats_ok) r->floats_native = 0;
}

// ---- Accepting ------------------------------------------------------------------------

int ccacpt(int link, int wait, int* out_link) {
  conn_record* r = record_of(link);
  if (r == nullptr) {
    if (out_link) *out_link = -1;
    return -1;
  }
  if (r->link_kind == LINK_PIPE) return pccacpt(link, wait, out_link);
  return sccacpt(link, wait, out_link);
}

int sccacpt(int link, int wait, int* out_link) {
  conn_record* r = record_of(link);
  if (r == nullptr) {
    if (out_link) *out_link = -1;
    return -1;
  }
  const int ls = r->sock_handle;
  if (wait == 0) plat_set_nonblocking(ls, true);
  int s = plat_accept(ls);
  int e = plat_last_error();
  if (wait == 0) plat_set_nonblocking(ls, false);
  if (s < 0) {
    if (out_link) *out_link = -1;
    if (wait == 0 && plat_would_block(e)) return 1;
    plat_set_last_error(e);
    std::perror("ccacpt");
    ccclose(link);
    return -1;
  }
  if (out_link) *out_link = link;
  // One listening link accepts exactly one peer: the connected socket takes its place.
  plat_close(ls);
  plat_set_nonblocking(s, false);
  r->sock_handle = s;
  r->stream_fd = s;
  cchandshake(link);
  return 0;
}

namespace {

// The accept code of a pipe link: a counted string of raw bytes, read with the byte mover
// itself, as the wire's string primitive rests on this module. A count outside the code's
// room is read past and refused, so the stream stays in step.
int read_accept_code(int link, int wait, char* code, int capacity, int* n) {
  int r = ReadData(link, wait, n, 4);
  if (r != 0) return r;
  if (*n >= 0 && *n <= capacity) return *n == 0 ? 0 : ReadData(link, 1, code, *n);
  std::fprintf(stderr, "ccrstr: Announced count %d is outside the capacity %d.\n", *n, capacity);
  char sink[256];
  for (int left = *n; left > 0;) {
    const int k = left < static_cast<int>(sizeof sink) ? left : static_cast<int>(sizeof sink);
    if (ReadData(link, 1, sink, k) != 0) break;
    left -= k;
  }
  return -1;
}

}  // namespace

int pccacpt(int link, int wait, int* out_link) {
  char code[12];
  int n = 0;
  int res = read_accept_code(link, wait, code, static_cast<int>(sizeof code), &n);
  if (res == 0 && n >= 1 && code[0] == 'e') {
    if (out_link) *out_link = link;
    return 0;
  }
  if (out_link) *out_link = -1;
  if (res == 1) return 1;
  std::perror("pccacpt");
  pcclose(link);
  return -1;
}

// ---- Closing --------------------------------------------------------------------------

void ccclose(int link) {
  conn_record* r = record_of(link);
  if (r == nullptr) return;
  if (r->link_kind == LINK_PIPE) pcclose(link);
  else sccclose(link);
}

// Closed handles are marked -1 so that a second close cannot hit a reused descriptor.
void sccclose(int link) {
  conn_record* r = record_of(link);
  if (r == nullptr) return;
  close_handle(r->sock_handle);
  r->stream_fd = kNoDescriptor;
}

void pcclose(int link) {
  conn_record* r = record_of(link);
  if (r == nullptr) return;
  close_handle(r->pipe_write);
  close_handle(r->pipe_read);
  if (r->peer_pid != -1) {
    char name[600];
    conn_pipe_file_name(name, sizeof name, r->peer_pid);
    plat_remove_file(name);
    conn_pipe_file_name(name, sizeof name, r->peer_pid - 10000);
    plat_remove_file(name);
  }
}

int ccfd(int link) {
  conn_record* r = record_of(link);
  if (r == nullptr) return -1;
  return r->link_kind == LINK_PIPE ? r->pipe_read : r->sock_handle;
}

// ---- Moving bytes ---------------------------------------------------------------------

namespace {
int send_data(int link, const void* bytes, int count, bool more) {
  conn_record* r = record_of(link);
  if (r == nullptr) return -1;
  if (send_trace) send_trace->push_back(count);
  if (count <= 0) return 0;
  const char* p = static_cast<const char*>(bytes);
  int done = 0;
  if (r->link_kind == LINK_PIPE) {
    while (done < count) {
      long n = plat_write(r->pipe_write, p + done, static_cast<size_t>(count - done));
      if (n <= 0) {
        int e = plat_last_error();
        std::fprintf(stderr, "SendData: WriteFile failed, error= %d (%8.8x)\n", e, static_cast<unsigned>(e));
        return -1;
      }
      done += static_cast<int>(n);
      bytes_sent += static_cast<uint32_t>(n);
    }
    return 0;
  }
  while (done < count) {
    long n = more ? plat_send_more(r->stream_fd, p + done, static_cast<size_t>(count - done))
                  : plat_send(r->stream_fd, p + done, static_cast<size_t>(count - done));
    if (n <= 0) {
      int e = plat_last_error();
      std::fprintf(stderr, "SendData: %s: Write failed, error= %d (%8.8x)\n", r->peer_pid == -1 ? "client" : "server",
                   e, static_cast<unsigned>(e));
      return -1;
    }
    done += static_cast<int>(n);
    bytes_sent += static_cast<uint32_t>(n);
  }
  return 0;
}

}  // namespace

int SendData(int link, const void* bytes, int count) { return send_data(link, bytes, count, false); }

int SendDataMore(int link, const void* bytes, int count) { return send_data(link, bytes, count, true); }

int ReadData(int link, int wait, void* buffer, int count) { return read_data(link, wait, buffer, count, false); }

namespace {
void gather_sends(int link, int on) {
  const conn_record* r = record_of(link);
  if (r != nullptr && r->link_kind == LINK_SOCKET && r->stream_fd >= 0) plat_set_cork(r->stream_fd, on);
}
}  // namespace

void conn_gather_begin(int link) { gather_sends(link, 1); }

void conn_gather_end(int link) { gather_sends(link, 0); }

}  // namespace varnix
