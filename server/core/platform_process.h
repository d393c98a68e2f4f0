// The process side of the platform layer: dynamic loading, signals, the operating-system
// and host-name queries, the current folder, folder enumeration and the wait of the
// select loop. Kept beside platform.{h,cpp} (links and pipes) so both can grow apart.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace varnix {

// ---- Dynamic libraries ------------------------------------------------------------------
// The library handle, or nullptr; plat_dl_error() then gives the loader's text.
void* plat_dl_open(const char* path);
void* plat_dl_sym(void* lib, const char* name);
// The loader's last error text, or "" when none (reading it clears it).
const char* plat_dl_error();

// ---- Signals ----------------------------------------------------------------------------
// The signals whose classic meanings the handler covers, in the order of installation:
// bus error, segmentation violation, floating-point exception, interrupt, quit, illegal
// instruction, trace trap, abort, bad system call, and termination.
int plat_fatal_signals(int* out, int cap);
// Installs the handler; 0, or -1.
int plat_install_signal(int signum, void (*handler)(int));
// Async-signal-safe write of the whole text to the standard error stream.
void plat_write_stderr(const char* text, size_t len);
// Async-signal-safe removal of a file.
void plat_unlink_raw(const char* path);
// Ends the process at once, without running exit handlers (async-signal-safe).
[[noreturn]] void plat_exit_now(int status);

// ---- System queries -----------------------------------------------------------------------
// The system's name and major release number; 0, or -1 when the query failed.
int plat_os_version(char* name, int cap, int* major);
// The host name into buf (NUL-terminated); 0, or -1 when unavailable or longer than cap - 1.
int plat_host_name(char* buf, int cap);
// The current folder into buf; 0, or -1 when unavailable or longer than cap - 1.
int plat_current_dir(char* buf, int cap);
// 0, or -1 when the folder cannot be entered.
int plat_change_dir(const char* path);
// Status of a path: 0 with *is_dir set, or -1.
int plat_stat(const char* path, bool* is_dir);

// ---- Folder enumeration -------------------------------------------------------------------
// RAII over one enumeration of a folder's entries, in the order the system returns them.
class PlatDir {
 public:
  PlatDir() = default;
  ~PlatDir();
  PlatDir(const PlatDir&) = delete;
  PlatDir& operator=(const PlatDir&) = delete;
  // 0, or -1 when the folder cannot be enumerated.
  int open(const char* path);
  // 1 with the next name, 0 at the end, -1 on an error (plat_dir_error gives it).
  int next(std::string* name);
  int error() const { return error_; }

 private:
  void* dir_ = nullptr;
  int error_ = 0;
};

// ---- Waiting for input --------------------------------------------------------------------
// select() over the given descriptors with no time-out; readable[i] is set for each one
// ready. 0, or -1 when the call failed.
int plat_select_readable(const int* fds, int n, int nfds, bool* readable);

// Runs one program by path with its arguments, without a shell, and waits for it. A
// script without an interpreter line is handed to /bin/sh by path, as a command
// processor would run it.
void platform_run_program(const char* path, char* const argv[]);

}  // namespace varnix
