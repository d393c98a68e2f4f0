// Start-up and shutdown of the server process: command line, environment, the user-
// defined reader library, banner, connection set-up, and the orderly ends ("Exit", a
// caught signal, and the clean-up a broken client link runs).
#pragma once

namespace varnix {

extern int pipe_mode;
extern char client_host[50];
extern char send_pipe_name[256];
extern char recv_pipe_name[256];
extern int server_port;
extern int connected_port;
extern int time_mode;
extern int windows98_mode;
extern const char* userd_reader_env;
extern const char* userd_home_env;
extern const char* tmp_dir;

// Longest reader library path the binding accepts.
inline constexpr int USERD_LIB_PATH_MAX = 259;

// The process entry: start-up, then the select loop; never returns.
int Main(int argc, char** argv);
// The connection set-up (13 steps); returns when the client link is up.
void Main();

// Fills the start-up settings; prints the usage text and ends with status 1 on error.
void parse_arguments(int argc, char** argv);
[[noreturn]] void print_usage();
// Forms "%s/server/user_defined/%s/libuserd.so"; 0, or -1 when longer than
// USERD_LIB_PATH_MAX characters.
int userd_library_path(const char* home, const char* reader, char* out, int cap);
// A reader name names one folder under server/user_defined: not empty, no '/', no "..".
bool userd_reader_name_ok(const char* reader);
void reset_part_slot_map();

// Steps 1 to 5 of the clean-up shared by "Exit", a signal and a broken client link.
void exit_cleanup();
// Handler of "Exit": the clean-up, then status 0.
[[noreturn]] int exit_server();
void signal_handler(int signum);

// Fills the part store's hook table with the higher floors' functions.
void install_store_hooks();
// Fills the traces' hook table with the dependency lists and the results update.
void install_trace_hooks();

void startup_reset();

}  // namespace varnix
