#include "server/session/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/platform.h"
#include "server/core/platform_process.h"
#include "server/core/wire.h"
#include "server/session/command_table.h"
#include "server/session/peers.h"
#include "server/session/startup.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"

namespace varnix {

SelectSet select_set = {0, {}};
int select_nfds = 0;

namespace {

// One byte beyond the buffer so the NUL after a full 80-byte command still fits.
char command_copy[CMD_BUF_LEN + 1] = {};

// A failed select() repeats at once when nothing changes; after this many failures in
// a row the server gives up instead of spinning.
constexpr int kSelectFailureLimit = 50;
int select_failures = 0;

}  // namespace

int select_set_add(int handle) {
  if (handle < 0 || select_set.count >= SELECT_SET_MAX) return -1;
  select_set.handles[select_set.count++] = handle;
  if (handle + 1 > select_nfds) select_nfds = handle + 1;
  return 0;
}

void select_set_remove(int handle) {
  for (int i = 0; i < select_set.count; ++i) {
    if (select_set.handles[i] == handle) {
      for (int j = i + 1; j < select_set.count; ++j) select_set.handles[j - 1] = select_set.handles[j];
      --select_set.count;
      return;
    }
  }
}

void cmd_timer_start() {}
void cmd_timer_stop() {}

int inline_attach() {
  set_attach_mode(1);
  return 0;
}
int inline_front_animate_on() {
  front_animate = 1;
  return 0;
}
int inline_front_animate_off() {
  front_animate = 0;
  return 0;
}
int inline_set_threads() {
  int unused = 0;
  return ccrint(client_connection, 1, &unused);
}

namespace {

[[noreturn]] void client_link_broken() {
  std::fputs("Socket connection failed: Exiting Server.\n", stderr);
  ccclose(client_connection);
  // The clean-up of "Exit" runs too, so no temporary file outlives the server.
  exit_cleanup();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(1);
}

// The last line of defence against an allocation the handler did not check (a
// container sized by a count past what memory or the container can hold): the command
// fails with the error block, and the server goes on serving the next one. The handlers
// check their counts and use the allocation helpers; this catch only keeps one that
// missed a case from ending the server.
void serve_row(int row) {
  bool failed = false;
  try {
    command_handler(row)();
  } catch (const std::bad_alloc&) {
    failed = true;
  } catch (const std::length_error&) {
    failed = true;
  }
  if (failed)
    VARNIX_ERROR_NAMED(command_table[row].handler_name, ERR_MEMORY,
                       "The command's memory could not be allocated; the command failed.");
}

}  // namespace

int dispatch_client_command() {
  // The count is read here rather than by ccrstr, so that an over-long command can be
  // told apart from a broken link: it is read to its end and refused. A count below 0
  // announces nothing to read past, so the stream's framing is lost: a failed receive.
  int n = 0;
  if (ccrint(client_connection, 1, &n) < 0 || n < 0) client_link_broken();
  if (n > CMD_BUF_LEN) {
    char sink[256];
    int left = n;
    while (left > 0) {
      int chunk = left < static_cast<int>(sizeof sink) ? left : static_cast<int>(sizeof sink);
      if (ReadData(client_connection, 1, sink, chunk) != 0) client_link_broken();
      left -= chunk;
    }
    command_copy[0] = '\0';
    VARNIX_WARNINGF("A command of %d bytes does not fit the %d-byte command buffer; it is ignored.", n, CMD_BUF_LEN);
    error_state = 0;
    return 1;
  }
  char received[CMD_BUF_LEN];
  if (n > 0 && ReadData(client_connection, 1, received, n) != 0) client_link_broken();
  std::memcpy(command_copy, received, static_cast<size_t>(n));
  command_copy[n] = '\0';

  const int row = find_command_row(command_copy);
  if (command_echoed(row, command_copy)) {
    std::fprintf(stderr, time_mode == 1 ? "[%s] " : "[%s]\n", command_copy);
  }
  if (time_mode == 1) cmd_timer_start();
  if (row >= 0) serve_row(row);
  error_state = 0;
  if (time_mode == 1) cmd_timer_stop();
  return 1;
}

int serve_one_pass() {
  int fds[SELECT_SET_MAX];
  bool ready[SELECT_SET_MAX];
  int n = select_set.count;
  std::memcpy(fds, select_set.handles, sizeof(int) * static_cast<size_t>(n));
  if (plat_select_readable(fds, n, select_nfds, ready) < 0) {
    std::fputs("server: select() failed on connections.\n", stderr);
    return -1;
  }
  auto readable = [&](int fd) {
    for (int i = 0; i < n; ++i) {
      if (fds[i] == fd) return ready[i];
    }
    return false;
  };
  if (readable(ccfd(client_connection))) {
    dispatch_client_command();
    return 0;
  }
  for (int p = 0; p < peer_server_table.count; ++p) {
    int link = peer_server_table.links[p];
    if (link < 0 || !readable(ccfd(link))) continue;
    if (serve_server_command(link) == -1) {
      std::fputs("Socket connection between servers failed.\n", stderr);
      // A dead peer stays readable for ever; closing it keeps the loop from spinning.
      drop_peer_link(p);
    }
    return 0;
  }
  return 0;
}

void main_loop() {
  for (;;) {
    if (serve_one_pass() < 0) {
      if (++select_failures >= kSelectFailureLimit) {
        exit_cleanup();
        std::exit(1);
      }
      plat_sleep_ms(100);
    } else {
      select_failures = 0;
    }
  }
}

void dispatcher_reset() {
  select_set.count = 0;
  select_nfds = 0;
  front_animate = 0;
  command_copy[0] = '\0';
  select_failures = 0;
}

}  // namespace varnix
