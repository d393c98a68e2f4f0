// Start-up: the command line, the machine epsilons, the reader library path and the
// binding of the user-defined reader library in its complete and partial forms.
#include "server/session/startup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/core/platform_process.h"
#include "server/core/utils.h"
#include "server/readers/userd_binding.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
  // The program name goes in first because inserting can move the strings and would invalidate
  // pointers already taken. The strings are gone when this returns, so the settings checked
  // afterwards have to be copies.
  static void parse(std::vector<std::string> args) {
    args.insert(args.begin(), "varnix_server");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    parse_arguments(static_cast<int>(argv.size()), argv.data());
  }
};

// Compared character by character with the standard error output, so a change to the server's
// usage text has to be repeated here.
const char* const kUsageText =
    "USAGE: varnix.server [-c hostname] [-sock | -pipe]\n"
    "       -c     - hostname indicates where the client is running.\n"
    "       -ports - Indicate port for socket connection.\n"
    "       -sock  - Forces the server to use a socket connection.\n"
    "       -pipe  - Forces the server to use a named pipe connection.\n"
    "       -gdbg  - Print some debugging info for Varnix geometries.\n"
    "       -help  - Prints out this USAGE text.\n"
    "       -h     - Prints out this USAGE text.\n"
    "       -time  - Prints out timing information.\n";

TEST_F(StartUp, AcceptedCommandLinesFillTheSettings) {
  parse({});
  EXPECT_EQ(pipe_mode, 0);
  EXPECT_EQ(server_port, 1106);
  // The later option wins: -sock turns pipe mode off again, but the two names given to -pipe stay
  // stored.
  parse({"-pipe", "a", "b", "-sock"});
  EXPECT_EQ(pipe_mode, 0);
  EXPECT_STREQ(send_pipe_name, "a");
  EXPECT_STREQ(recv_pipe_name, "b");
  // The two words after -pipe are taken as names even when they start with a dash. Port 1001 is
  // the lowest one accepted.
  parse({"-ports", "1001", "-c", "localhost", "-time", "-gdbg", "-pipe", "-x", "-y"});
  EXPECT_EQ(server_port, 1001);
  EXPECT_STREQ(client_host, "localhost");
  EXPECT_EQ(time_mode, 1);
  EXPECT_EQ(gdbg, 1);
  EXPECT_EQ(pipe_mode, 1);
  EXPECT_STREQ(send_pipe_name, "-x");
}

// Asking for help also ends with status 1. Port 1000 gets its own message directly in front of the
// usage, while 10x1, 65536 and -5 get the usage alone. A -pipe with one name prints only its own
// error.
TEST_F(StartUp, RefusedCommandLinesPrintTheUsageAndEndWithStatusOne) {
  const std::string port_msg = "***>  Bad server port number must be > 1000.";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-ports", "1000"}, port_msg + kUsageText},
      {{"-ports", "10x1"}, kUsageText},
      {{"-ports", "65536"}, kUsageText},
      {{"-ports", "-5"}, kUsageText},
      {{"-c", "-time"}, kUsageText},
      {{"-c", std::string(50, 'h')}, kUsageText},
      {{"-pipe", std::string(256, 'p'), "b"}, kUsageText},
      {{"-h"}, kUsageText},
      {{"-help"}, kUsageText},
      {{"-bogus"}, kUsageText},
      {{"-pipe", "a"}, "***> Error, wrong # of args to -pipe\n"},
  };
  for (const Case& c : cases) {
    std::string pattern;
    for (char ch : c.err) {
      // The expected text becomes a regular expression, and the usage contains characters such as
      // [ and | that must be matched literally.
      if (std::strchr("\\^$.|?*+()[]{}", ch) != nullptr) pattern += '\\';
      pattern += ch;
    }
    // The parse runs in a child process, so its exit does not end the test program. The anchors
    // require the whole error output to match, not just a part of it.
    EXPECT_EXIT(parse(c.args), ::testing::ExitedWithCode(1), "^" + pattern + "$") << c.args[0];
  }
}

// The float value is 2^-52 as well, not the 2^-23 spacing of float at 1. Powers of two are exact
// in both types, so equality holds without a tolerance.
TEST_F(StartUp, MachineEpsilonsAreTwoToTheMinusFiftyTwo) {
  compute_machine_epsilons();
  EXPECT_EQ(machine_epsilon, std::ldexp(1.0f, -52));
  EXPECT_EQ(machine_epsilon_double, std::ldexp(1.0, -52));
  EXPECT_EQ(machine_epsilon_squared, std::ldexp(1.0, -104));
}

TEST_F(StartUp, LibraryPathIsFormedAndAnOverLongOneRefused) {
  char path[USERD_LIB_PATH_MAX + 1];
  ASSERT_EQ(userd_library_path("/h", "r", path, sizeof path), 0);
  EXPECT_STREQ(path, "/h/server/user_defined/r/libuserd.so");
  // The fixed parts and the reader name add 34 characters, which makes a path of 284. It must be
  // refused with -1, not cut short.
  std::string home(250, 'h');
  EXPECT_EQ(userd_library_path(home.c_str(), "r", path, sizeof path), -1);
}

// The form is the reader directory below the test home, and selects which variant of the library
// is loaded.
std::string lib_path(const char* form) {
  char path[USERD_LIB_PATH_MAX + 1];
  EXPECT_EQ(userd_library_path(VARNIX_USERD_HOME, form, path, sizeof path), 0);
  return path;
}

// With no entry point missing, the bind prints nothing and fills each slot. The name and the flag
// 3 then come from the library through the bound call, not from the fallback.
TEST_F(StartUp, CompleteLibraryBindsEverySlotAndNamesItsReader) {
  void* lib = plat_dl_open(lib_path("complete").c_str());
  ASSERT_NE(lib, nullptr) << plat_dl_error();
  testing::internal::CaptureStderr();
  bind_userd_library(lib);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(userd_bind_failed, 0);
  for (int i = 0; i < USERD_PROC_COUNT; ++i) EXPECT_NE(userd_api.proc[i], nullptr) << userd_proc_names[i];
  EXPECT_NE(userd_api.arch_filename, nullptr);
  EXPECT_NE(userd_api.arch_fileptr, nullptr);
  char name[20];
  int flag = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(userd_get_reader_name(name, &flag), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(name, "Test_Reader");
  EXPECT_EQ(flag, 3);
}

// One missing entry point marks the bind as failed but does not undo the others. The reader name
// slot is switched to the fallback, although only USERD_bkup is reported as not found.
TEST_F(StartUp, LibraryLackingBkupKeepsTheOtherEntryPoints) {
  void* lib = plat_dl_open(lib_path("no_bkup").c_str());
  ASSERT_NE(lib, nullptr) << plat_dl_error();
  testing::internal::CaptureStderr();
  bind_userd_library(lib);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("ERROR: GetProcAddress failed for proc [USERD_bkup], error=0\r\n"), 0u);
  // The first match begins at position 7, after "ERROR: ", so searching from 10 looks for a second
  // report. None may exist, as a single entry point is absent.
  EXPECT_EQ(err.find("GetProcAddress", 10), std::string::npos);
  EXPECT_NE(err.find("User data reader not available (procLoad failure)"), std::string::npos);
  EXPECT_EQ(userd_bind_failed, 1);
  int bound = 0;
  for (int i = 0; i < USERD_PROC_COUNT; ++i) bound += userd_api.proc[i] != nullptr ? 1 : 0;
  EXPECT_EQ(userd_api.proc[USERD_SLOT_bkup], nullptr);
  EXPECT_EQ(userd_api.proc[USERD_SLOT_get_name_of_reader], reinterpret_cast<UserdProc>(&no_custom_reader_name));
  EXPECT_EQ(bound, 29);  // 28 of the library's own plus the name fallback
}

}  // namespace
}  // namespace varnix
