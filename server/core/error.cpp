#include "server/core/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace varnix {

int error_state = 0;
int gdbg = 0;

namespace {

// Worker-pool tasks report too (a trace slot that cannot grow, say): one block at a time,
// so two blocks never interleave and the error number is written by one thread at a time.
std::mutex report_lock;

// The block shows the source file's own name, not the build tree's path.
const char* base_name(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

void print_block(char head, const char* type, int errnum, const char* name, const char* file, int line,
                 const char* message) {
  std::fprintf(stderr, "\n%c> %s()\n  in %s at line %d of Varnix %s %s%s:\n", head, name ? name : "",
               base_name(file ? file : ""), line, kProgramKind, kVersion, kVersionSuffix);
  std::fprintf(stderr, " varnix error; type=%s  no= %d (%8.8x)\n", type, errnum, static_cast<unsigned>(errnum));
  std::fprintf(stderr, "%s\n", message ? message : "");
  std::fflush(stderr);
}

}  // namespace

void report_error(const char* name, const char* file, int line, int errnum, const char* message) {
  const std::lock_guard<std::mutex> hold(report_lock);
  error_state = errnum;
  print_block('E', "Error ", errnum, name, file, line, message);
}

void report_warning(const char* name, const char* file, int line, const char* message) {
  const std::lock_guard<std::mutex> hold(report_lock);
  print_block('W', "Warning ", error_state, name, file, line, message);
}

void report_problem(const char* name, const char* file, int line, int errnum, const char* message) {
  const std::lock_guard<std::mutex> hold(report_lock);
  error_state = errnum;
  print_block('W', "Problem ", errnum, name, file, line, message);
}

void report_errorf(const char* name, const char* file, int line, int errnum, const char* fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  report_error(name, file, line, errnum, msg);
}

void report_warningf(const char* name, const char* file, int line, const char* fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  report_warning(name, file, line, msg);
}

const char* function_name_of(const std::source_location& loc, char* buf, int cap) {
  // The compilers give the whole signature: "int varnix::parts_alloc(int)". Keep the last
  // name before the parameter list's '(' (clang writes "(anonymous namespace)" into the
  // qualified name, which is not it).
  const char* full = loc.function_name();
  static constexpr char kAnon[] = "(anonymous namespace)";
  const char* paren = std::strchr(full, '(');
  while (paren != nullptr && std::strncmp(paren, kAnon, sizeof kAnon - 1) == 0)
    paren = std::strchr(paren + sizeof kAnon - 1, '(');
  const char* end = paren ? paren : full + std::strlen(full);
  const char* start = end;
  while (start > full && start[-1] != ' ' && start[-1] != ':' && start[-1] != '*' && start[-1] != '&') --start;
  int n = static_cast<int>(end - start);
  if (n >= cap) n = cap - 1;
  std::memcpy(buf, start, static_cast<size_t>(n));
  buf[n] = '\0';
  return buf;
}

void error_reset() {
  error_state = 0;
  gdbg = 0;
}

}  // namespace varnix
