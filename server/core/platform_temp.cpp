#include "server/core/platform_temp.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "server/core/platform.h"
#include "server/core/platform_process.h"

namespace varnix {

namespace {

// The list of files to remove on a signal. An entry whose first byte is 0 is free. The
// vector only ever changes with the caught signals blocked (SignalGuard), so the handler,
// which runs on the main thread, reads it either before or after a change, never during.
using temp_name = std::array<char, PLAT_TEMP_NAME_MAX>;
std::vector<temp_name> temp_list;

class SignalGuard {
 public:
  SignalGuard() {
    sigset_t set;
    sigemptyset(&set);
    int sigs[16];
    const int n = plat_fatal_signals(sigs, 16);
    for (int i = 0; i < n; ++i) sigaddset(&set, sigs[i]);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalGuard() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  sigset_t old_;
};

// Lists a name; false when the list cannot grow.
bool list_name(const char* name) {
  for (auto& e : temp_list) {
    if (e[0] == '\0') {
      std::snprintf(e.data(), e.size(), "%s", name);
      return true;
    }
  }
  try {
    temp_list.emplace_back();
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::snprintf(temp_list.back().data(), temp_list.back().size(), "%s", name);
  return true;
}

}  // namespace

namespace {

// Takes a name off the list (the signals blocked by the caller).
void unlist(const char* name) {
  for (auto& e : temp_list)
    if (e[0] != '\0' && std::strcmp(e.data(), name) == 0) e[0] = '\0';
}

// Creates the file of the template ("...XXXXXX", length len) and lists it; the descriptor
// with the name in name, or -1 with errno set. shared: the file gets the permissions any
// new file of the process would, in place of mkostemp's private ones.
int create_listed(char* tmpl, int len, char* name, int cap, bool shared) {
  if (len < 0 || len >= PLAT_TEMP_NAME_MAX || cap <= len) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Created and listed in one step as far as a signal can see: a file never exists
  // unlisted while the handler could run.
  SignalGuard guard;
  const int fd = ::mkostemp(tmpl, O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
  if (fd < 0) return -1;
  if (!list_name(tmpl)) {
    ::unlink(tmpl);
    ::close(fd);
    errno = ENOMEM;
    return -1;
  }
  if (shared) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  std::snprintf(name, static_cast<size_t>(cap), "%s", tmpl);
  return fd;
}

}  // namespace

int plat_temp_file_create(const char* prefix, char* name, int cap) {
  char folder[PLAT_TEMP_NAME_MAX];
  plat_temp_folder(folder, sizeof folder);
  char tmpl[PLAT_TEMP_NAME_MAX];
  const int len = std::snprintf(tmpl, sizeof tmpl, "%s/%sXXXXXX", folder, prefix);
  return create_listed(tmpl, len, name, cap, false);
}

int plat_temp_file_beside(const char* target, char* name, int cap) {
  char tmpl[PLAT_TEMP_NAME_MAX];
  const int len = std::snprintf(tmpl, sizeof tmpl, "%s.XXXXXX", target);
  return create_listed(tmpl, len, name, cap, true);
}

int plat_temp_file_commit(const char* name, const char* target) {
  SignalGuard guard;
  if (::rename(name, target) != 0) return -1;
  unlist(name);
  return 0;
}

int plat_temp_file_remove(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  SignalGuard guard;
  const int r = ::unlink(name);
  const int err = errno;
  unlist(name);
  errno = err;
  return r == 0 ? 0 : -1;
}

void plat_temp_files_remove_all() {
  for (auto& e : temp_list) {
    if (e[0] != '\0') {
      plat_unlink_raw(e.data());
      e[0] = '\0';
    }
  }
}

int plat_temp_file_count() {
  int n = 0;
  for (const auto& e : temp_list)
    if (e[0] != '\0') ++n;
  return n;
}

int plat_file_open_read(const char* path) { return ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }

int plat_file_open_write(const char* path) { return ::open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC); }

long long plat_file_size(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

size_t plat_write_all(int fd, const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < count) {
    const long n = plat_write(fd, p + done, count - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t plat_read_all(int fd, void* buffer, size_t count) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const long n = plat_read(fd, p + done, count - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace varnix
