// The server's one error block, the global error number and the debug-output switch.
// Every module reports failures through report_error / report_warning; the
// dispatcher clears error_state after each client command.
#pragma once

#include <source_location>

namespace varnix {

inline constexpr const char* kProgramKind = "Server";
inline constexpr const char* kVersion = "7.0.1";
inline constexpr const char* kVersionSuffix = "(a)";

// Error numbers in use across the server.
enum : int {
  ERR_MEMORY = 1,
  ERR_READ = 3,
  ERR_BAD_PART = 5,
  ERR_TABLE_LIMIT = 8,
  ERR_INVALID_TYPE = 9,
  ERR_TIME_ORDER = 10,
  ERR_INVALID_OPTION = 11,
  ERR_COUNT_MISMATCH = 12,
  ERR_SEEK = 13,
  ERR_INVALID_ARGUMENT = 14,
};

extern int error_state;
// Set by the "-gdbg" start-up option: the geometry readers print their progress on stderr.
extern int gdbg;

// Prints the block
//   "\nE> %s()\n  in %s at line %d of Varnix Server 7.0.1(a):\n"
//   " varnix error; type=Error   no= %d (%8.8x)\n"
//   message line
// on stderr and sets error_state to errnum. `name` is the function name the block carries
// (some blocks carry a tag such as "TA_D1" instead).
void report_error(const char* name, const char* file, int line, int errnum, const char* message);

// The same block headed "W>"; it leaves error_state alone.
void report_warning(const char* name, const char* file, int line, const char* message);
// The "W>" block of a problem the caller recovers from: type "Problem " with error number
// errnum, which it records in error_state.
void report_problem(const char* name, const char* file, int line, int errnum, const char* message);

// printf-style forms for messages that carry values.
void report_errorf(const char* name, const char* file, int line, int errnum, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
void report_warningf(const char* name, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The bare function name of a source location ("int varnix::foo(int)" gives "foo").
const char* function_name_of(const std::source_location& loc, char* buf, int cap);

void error_reset();

}  // namespace varnix

// Report in the calling function's name.
#define VARNIX_ERROR(num, msg) ::varnix::report_error(__func__, __FILE__, __LINE__, (num), (msg))
#define VARNIX_ERRORF(num, ...) ::varnix::report_errorf(__func__, __FILE__, __LINE__, (num), __VA_ARGS__)
#define VARNIX_WARNING(msg) ::varnix::report_warning(__func__, __FILE__, __LINE__, (msg))
#define VARNIX_WARNINGF(...) ::varnix::report_warningf(__func__, __FILE__, __LINE__, __VA_ARGS__)
// Report under a given name (a tag or a composite name such as "p in parts_skin_alloc").
#define VARNIX_ERROR_NAMED(name, num, msg) ::varnix::report_error((name), __FILE__, __LINE__, (num), (msg))
