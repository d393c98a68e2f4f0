/*
 * Turns POSIX calls for dynamic loading, signals, system queries, folder listing, select and child
 * processes into plain functions that mostly report failure by a return code or a null pointer.
 * The helpers meant for a signal handler call just write, unlink or _exit, and must stay free of
 * allocation and stdio. Folder listing keeps state between calls: PlatDir holds the stream from
 * open until its destructor closes it.
 */
#include "server/core/platform_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace varnix {

void* plat_dl_open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void* plat_dl_sym(void* lib, const char* name) {
  if (lib == nullptr) return nullptr;
  // Clears any earlier loader error, so that plat_dl_error afterwards speaks of this lookup.
  dlerror();
  return dlsym(lib, name);
}

const char* plat_dl_error() {
  const char* e = dlerror();
  return e != nullptr ? e : "";
}

// Stops at cap without a sign that signals were left out; SignalGuard passes room for 16, so the
// ten here fit.
int plat_fatal_signals(int* out, int cap) {
  const int sigs[] = {SIGBUS, SIGSEGV, SIGFPE, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGSYS, SIGTERM};
  int n = 0;
  for (int s : sigs) {
    if (n < cap) out[n++] = s;
  }
  return n;
}

int plat_install_signal(int signum, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // A second fatal signal while the banner is written must not re-enter the handler.
  sa.sa_flags = SA_RESETHAND;
  return sigaction(signum, &sa, nullptr) == 0 ? 0 : -1;
}

void plat_write_stderr(const char* text, size_t len) {
  while (len > 0) {
    ssize_t w = write(STDERR_FILENO, text, len);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += w;
    len -= static_cast<size_t>(w);
  }
}

void plat_unlink_raw(const char* path) {
  if (path != nullptr && path[0] != '\0') unlink(path);
}

void plat_exit_now(int status) { _exit(status); }

// atoi stops at the first dot, so a release of "6.8.0" gives major 6.
int plat_os_version(char* name, int cap, int* major) {
  struct utsname u;
  if (uname(&u) != 0) return -1;
  std::snprintf(name, static_cast<size_t>(cap), "%s", u.sysname);
  *major = std::atoi(u.release);
  return 0;
}

int plat_host_name(char* buf, int cap) {
  if (cap <= 1) return -1;
  char tmp[256];
  if (gethostname(tmp, sizeof tmp) != 0) return -1;
  // gethostname may leave a truncated name unterminated, and strlen below needs the terminator.
  tmp[sizeof tmp - 1] = '\0';
  size_t len = std::strlen(tmp);
  if (len >= static_cast<size_t>(cap)) return -1;
  std::memcpy(buf, tmp, len + 1);
  return 0;
}

int plat_current_dir(char* buf, int cap) {
  if (cap <= 1) return -1;
  if (getcwd(buf, static_cast<size_t>(cap)) == nullptr) {
    buf[0] = '\0';
    return -1;
  }
  return 0;
}

int plat_change_dir(const char* path) { return chdir(path) == 0 ? 0 : -1; }

int plat_stat(const char* path, bool* is_dir) {
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  *is_dir = S_ISDIR(st.st_mode);
  return 0;
}

PlatDir::~PlatDir() {
  if (dir_ != nullptr) closedir(static_cast<DIR*>(dir_));
}

int PlatDir::open(const char* path) {
  dir_ = opendir(path);
  if (dir_ == nullptr) {
    error_ = errno;
    return -1;
  }
  return 0;
}

int PlatDir::next(std::string* name) {
  if (dir_ == nullptr) return -1;
  // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
  // them apart.
  errno = 0;
  struct dirent* e = readdir(static_cast<DIR*>(dir_));
  if (e == nullptr) {
    error_ = errno;
    return errno == 0 ? 0 : -1;
  }
  *name = e->d_name;
  return 1;
}

int plat_select_readable(const int* fds, int n, int nfds, bool* readable) {
  fd_set set;
  FD_ZERO(&set);
  for (int i = 0; i < n; ++i) {
    readable[i] = false;
    // FD_SET outside 0..FD_SETSIZE - 1 would write past the set, so such descriptors are left out
    // and come back as not ready.
    if (fds[i] >= 0 && fds[i] < FD_SETSIZE) FD_SET(fds[i], &set);
  }
  int r = select(nfds, &set, nullptr, nullptr, nullptr);
  if (r < 0) return -1;
  for (int i = 0; i < n; ++i) {
    readable[i] = fds[i] >= 0 && fds[i] < FD_SETSIZE && FD_ISSET(fds[i], &set);
  }
  return 0;
}

void platform_run_program(const char* path, char* const argv[]) {
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, path, nullptr, nullptr, argv, environ);
  // posix_spawnp returns the error number itself. ENOEXEC means the file was found but has no
  // format the kernel can run.
  if (rc == ENOEXEC) {
    char sh[] = "/bin/sh";
    char* shargv[] = {sh, const_cast<char*>(path), nullptr};
    rc = posix_spawn(&pid, sh, nullptr, nullptr, shargv, environ);
  }
  if (rc != 0) {
    std::fprintf(stderr, "Could not run %s: %s\n", path, std::strerror(rc));
    return;
  }
  int status = 0;
  // A signal can interrupt the wait; without the retry the child would be left unreaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace varnix
