/*
 * Wraps POSIX and Linux calls as free functions on plain integer descriptors, most of which report
 * failure through the return value and leave the reason in errno. A client resolves a host and
 * passes the network-order address to the connect call. A server binds, listens and accepts, and
 * both then use the same send and receive loops. Calls that can block restart themselves when a
 * signal interrupts them, so callers don't handle EINTR there. Apart from errno, the only state
 * kept between calls is the SIGPIPE flag and the start time of the clock.
 */
#include "server/core/platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace varnix {

// ---- Errors ---------------------------------------------------------------------------

int plat_last_error() { return errno; }

// errno belongs to the calling thread, so a value set here is seen only by that thread.
void plat_set_last_error(int err) { errno = err; }

bool plat_would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// ---- Process ----------------------------------------------------------------------------

int plat_getpid() { return static_cast<int>(::getpid()); }

// The flag is set only after sigaction succeeds, so a failed attempt is repeated on the next call.
// An ignored signal stays ignored across exec, so programs started later inherit this setting.
void plat_ignore_sigpipe() {
  static bool done = false;
  if (done) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGPIPE, &sa, nullptr) == 0) done = true;
}

int plat_process_alive(int pid) {
  if (pid <= 0) return 0;
  // Our own child: ask without reaping, so the parent still collects its status.
  siginfo_t info;
  // With WNOHANG, waitid also returns 0 for a child that is still running. The zeroed si_pid tells
  // the two cases apart: 0 means still running, the child's pid means it has ended.
  std::memset(&info, 0, sizeof info);
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == 0 ? 1 : 0;
  // Not our child: it exists when a null signal can reach it.
  return (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) ? 1 : 0;
}

int plat_kill_process(int pid) {
  // Zero and negative pids make kill address whole process groups, or with -1 every process it may
  // signal, so they are turned away here as "no such process".
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0 ? 0 : -1;
}

void plat_sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The start is fixed during the first call, which therefore returns about 0. The steady clock
// doesn't jump when the system time is changed, so differences between two results are usable as
// durations.
int64_t plat_clock_ms() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// ---- Environment and files --------------------------------------------------------------

const char* plat_getenv(const char* name) { return std::getenv(name); }

// Returns the length of what was stored, not of the full path: with cap 4, "/tmp" is stored as
// "/tm" and the result is 3. With cap 0 or less, out is left untouched.
int plat_temp_folder(char* out, int cap) {
  if (cap <= 0) return 0;
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') {
    // The folder in which the system generates temporary file names.
#ifdef P_tmpdir
    dir = P_tmpdir;
#else
    dir = "/tmp";
#endif
  }
  if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
  std::snprintf(out, static_cast<size_t>(cap), "%s", dir);
  return static_cast<int>(std::strlen(out));
}

bool plat_path_exists(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0;
}

bool plat_may_write(const char* path) { return path != nullptr && ::access(path, W_OK) == 0; }

int plat_remove_file(const char* path) { return ::unlink(path) == 0 ? 0 : -1; }

// For a regular file only: the st_size of a pipe or socket doesn't tell how many bytes wait in it.
int64_t plat_fd_size(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::FILE* plat_create_unique_file(std::string& path, int mode) {
  // mkstemp writes the chosen name into the string's own buffer, so path must already end in the
  // six X characters. It creates the file readable and writable by its owner alone, which is why
  // the mode is set separately afterwards.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return nullptr;
  if (mode < 0) {
    // The mask can only be read by replacing it, so it is set to 0 and put back at once. A mask of
    // 022 gives 0666 & ~022 = 0644. fchmod doesn't apply the mask itself, hence the calculation
    // here.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = static_cast<int>(0666 & ~mask);
  }
  ::fchmod(fd, static_cast<mode_t>(mode));
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    ::close(fd);
    ::unlink(path.c_str());
  }
  return f;
}

int plat_file_size_and_time(const char* path, int64_t* size, int64_t* mtime) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return -1;
  *size = static_cast<int64_t>(st.st_size);
  *mtime = static_cast<int64_t>(st.st_mtime);
  return 0;
}

// ---- Descriptors --------------------------------------------------------------------------

int plat_close(int fd) {
  if (fd < 0) return -1;
  // close(2) is not retried on EINTR on Linux: the descriptor is gone either way.
  return ::close(fd) == 0 ? 0 : -1;
}

// May write fewer bytes than asked, so the caller has to go on with the rest. EINTR is reported
// only when nothing was written, so the retry can't send bytes twice.
long plat_write(int fd, const void* bytes, size_t count) {
  plat_ignore_sigpipe();
  for (;;) {
    ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

long plat_read(int fd, void* buffer, size_t count) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, count);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

// The current flags are read first so that the others survive the change. These flags belong to
// the open file description, so duplicated descriptors switch along with this one.
int plat_set_nonblocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (want == flags) return 0;
  return ::fcntl(fd, F_SETFL, want) == 0 ? 0 : -1;
}

int plat_poll_readable(int fd, int timeout_ms) {
  struct pollfd p;
  p.fd = fd;
  p.events = POLLIN;
  p.revents = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int wait = timeout_ms;
    if (timeout_ms >= 0) {
      // Each retry waits only for what is left: with a 500 ms limit and a signal after 200 ms, the
      // next poll gets 300. Passing the full limit again would let repeated signals prolong the
      // wait without end.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // poll also counts error and hang-up conditions, so 1 means that a read won't block, not that
    // there is data.
    return r > 0 ? 1 : 0;
  }
}

int plat_bytes_pending(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

unsigned long long plat_fd_identity(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
  // Flipping bit 63 keeps the result away from 0, the value for a descriptor that isn't open, as
  // long as the folded device and inode numbers leave that bit clear.
  return (static_cast<unsigned long long>(st.st_dev) << 40) ^ static_cast<unsigned long long>(st.st_ino) ^ (1ull << 63);
}

// ---- TCP sockets ----------------------------------------------------------------------

// Descriptors are close-on-exec, so a started process (a client's server, an attach-mode
// script) never inherits a link.
int plat_socket_tcp() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int plat_resolve_ipv4(const char* host, uint32_t* addr_net) {
  if (host == nullptr) return -1;
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  // An empty host skips the lookup, then fails as a dotted address too, and gives -1.
  if (host[0] != '\0' && ::getaddrinfo(host, nullptr, &hints, &res) == 0 && res != nullptr) {
    for (struct addrinfo* a = res; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
        *addr_net = reinterpret_cast<struct sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        ::freeaddrinfo(res);
        return 0;
      }
    }
    ::freeaddrinfo(res);
  }
  struct in_addr in;
  if (::inet_pton(AF_INET, host, &in) == 1) {
    *addr_net = in.s_addr;
    return 1;
  }
  return -1;
}

namespace {
struct sockaddr_in ipv4(uint32_t addr_net, int port) {
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  // The port must lie in 0 to 65535, because the cast keeps only the low 16 bits: 65616 would
  // become 80.
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = addr_net;
  return sa;
}

int set_int_option(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : -1;
}
}  // namespace

int plat_connect_ipv4(int fd, uint32_t addr_net, int port) {
  struct sockaddr_in sa = ipv4(addr_net, port);
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0) return 0;
  // On a non-blocking socket a connect still in progress ends here as -1 with EINPROGRESS.
  if (errno != EINTR) return -1;
  // An interrupted connect goes on in the background: wait for its outcome.
  struct pollfd p;
  p.fd = fd;
  p.events = POLLOUT;
  for (;;) {
    int r = ::poll(&p, 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  // Becoming writable only says that the attempt is over. SO_ERROR holds its outcome, which is
  // copied to errno so that the caller sees it like a direct connect failure.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

int plat_bind_any(int fd, int port) {
  struct sockaddr_in sa = ipv4(htonl(INADDR_ANY), port);
  return ::bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int plat_bind_loopback(int fd, int port) {
  struct sockaddr_in sa = ipv4(htonl(INADDR_LOOPBACK), port);
  return ::bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int plat_listen(int fd, int backlog) { return ::listen(fd, backlog) == 0 ? 0 : -1; }

int plat_accept(int fd) {
  for (;;) {
    // An accepted socket doesn't inherit close-on-exec from the listening one, so the flag is
    // asked for again.
    int s = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0 && errno == EINTR) continue;
    return s;
  }
}

// Needed after binding to port 0, where the system picks the port.
int plat_local_port(int fd) {
  struct sockaddr_in sa;
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) return -1;
  return ntohs(sa.sin_port);
}

int plat_set_nodelay(int fd, int on) { return set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, on); }

int plat_set_cork(int fd, int on) {
#ifdef TCP_CORK
  return set_int_option(fd, IPPROTO_TCP, TCP_CORK, on);
#else
  (void)fd;
  (void)on;
  return -1;
#endif
}

int plat_set_reuseaddr(int fd, int on) { return set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, on); }

int plat_set_keepalive(int fd, int on) { return set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, on); }

int plat_set_buffer_sizes(int fd, int bytes) {
  int ok = 0;
  // The forced option needs a privilege; without it the ordinary one is tried, which the system
  // may cap silently. A failure here doesn't stop the receive buffer from being set.
  if (set_int_option(fd, SOL_SOCKET, SO_SNDBUFFORCE, bytes) != 0 &&
      set_int_option(fd, SOL_SOCKET, SO_SNDBUF, bytes) != 0)
    ok = -1;
  if (set_int_option(fd, SOL_SOCKET, SO_RCVBUFFORCE, bytes) != 0 &&
      set_int_option(fd, SOL_SOCKET, SO_RCVBUF, bytes) != 0)
    ok = -1;
  return ok;
}

// Linux doubles the requested size for its own bookkeeping, so a request of 65536 typically reads
// back as 131072.
int plat_send_buffer_size(int fd) {
  int v = 0;
  socklen_t len = sizeof v;
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, &len) != 0) return -1;
  return v;
}

long plat_send(int fd, const void* bytes, size_t count) {
  for (;;) {
    ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

long plat_send_more(int fd, const void* bytes, size_t count) {
  for (;;) {
    ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL | MSG_MORE);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

long plat_recv(int fd, void* buffer, size_t count) {
  for (;;) {
    ssize_t n = ::recv(fd, buffer, count, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

int plat_socketpair(int fds[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0 ? 0 : -1; }

// ---- Named pipes (FIFOs) --------------------------------------------------------------

int plat_fifo_create(const char* path) {
  if (::mkfifo(path, 0600) == 0) return 0;
  if (errno == EEXIST && plat_is_fifo(path)) return 0;
  return -1;
}

bool plat_is_fifo(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

namespace {
int open_retry(const char* path, int flags) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    return fd;
  }
}
}  // namespace

int plat_fifo_open_read(const char* path) { return open_retry(path, O_RDONLY); }

int plat_fifo_open_write(const char* path) { return open_retry(path, O_WRONLY); }

int plat_fifo_open_read_nonblocking(const char* path) { return open_retry(path, O_RDONLY | O_NONBLOCK); }

int plat_fifo_try_open_write(const char* path) {
  int fd = open_retry(path, O_WRONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  if (plat_set_nonblocking(fd, false) != 0) {
    // close may overwrite errno, so the reason for the failure is saved around it.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace varnix
