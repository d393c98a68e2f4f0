// The select loop over the client and peer links, and the dispatcher that turns one
// client command into one handler call (echo, match, clear the error number).
#pragma once

namespace varnix {

inline constexpr int CMD_BUF_LEN = 80;
inline constexpr int SELECT_SET_MAX = 64;

struct SelectSet {
  int count;
  int handles[SELECT_SET_MAX];
};
extern SelectSet select_set;
extern int select_nfds;

// front_animate ("front animate on" / "off") is an option value of the store, which the
// readers read when a series of part requests ends.

// Adds a handle to select_set (ignored when the set is full) and raises select_nfds;
// 0, or -1 when the set was full.
int select_set_add(int handle);
// Takes a handle out of select_set (a peer link that failed).
void select_set_remove(int handle);

// Reads and serves one command from client_connection; always 1. A broken link runs
// the clean-up and ends the process with status 1.
int dispatch_client_command();
// One pass of the loop: waits for input and serves one link. 0 when a link was
// served, -1 when select() failed.
int serve_one_pass();
[[noreturn]] void main_loop();

void cmd_timer_start();
void cmd_timer_stop();

// Inline rows.
int inline_attach();
int inline_front_animate_on();
int inline_front_animate_off();
int inline_set_threads();

void dispatcher_reset();

}  // namespace varnix
