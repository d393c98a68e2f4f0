#include "server/session/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/calculator/computed_order.h"
#include "server/calculator/dependency_lists.h"
#include "server/calculator/equation_interpreter.h"
#include "server/calculator/recompute.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/platform.h"
#include "server/core/platform_process.h"
#include "server/core/platform_temp.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/derived/developed_surfaces.h"
#include "server/derived/iso_engine.h"
#include "server/derived/iso_files.h"
#include "server/derived/periodic_frames.h"
#include "server/kernels/element_values.h"
#include "server/native/data_files.h"
#include "server/native/dataset_files.h"
#include "server/native/file_sets.h"
#include "server/native/geometry_file.h"
#include "server/native/reader_families.h"
#include "server/native/save_sets.h"
#include "server/readers/n3s/n3s_state.h"
#include "server/readers/userd/userd_calls.h"
#include "server/readers/userd_binding.h"
#include "server/results/comparative_query.h"
#include "server/results/constants.h"
#include "server/results/derived_parts.h"
#include "server/results/results_update.h"
#include "server/session/dispatcher.h"
#include "server/session/options.h"
#include "server/session/peers.h"
#include "server/store/active_parts.h"
#include "server/store/boundary_parts.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/store_hooks.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "server/traces/trace_hooks.h"

namespace varnix {

int pipe_mode = 0;
char client_host[50] = {};
char send_pipe_name[256] = {};
char recv_pipe_name[256] = {};
int server_port = 1106;
int connected_port = 0;
int time_mode = 0;
int windows98_mode = 0;
const char* userd_reader_env = nullptr;
const char* userd_home_env = nullptr;
const char* tmp_dir = nullptr;

namespace {

// The pipe files start-up opened as its link; only these are removed afterwards, and
// only while they are still FIFOs.
bool pipes_opened = false;

const char* const kUsage[] = {
    "USAGE: varnix.server [-c hostname] [-sock | -pipe]\n",
    "       -c     - hostname indicates where the client is running.\n",
    "       -ports - Indicate port for socket connection.\n",
    "       -sock  - Forces the server to use a socket connection.\n",
    "       -pipe  - Forces the server to use a named pipe connection.\n",
    "       -gdbg  - Print some debugging info for Varnix geometries.\n",
    "       -help  - Prints out this USAGE text.\n",
    "       -h     - Prints out this USAGE text.\n",
    "       -time  - Prints out timing information.\n",
};

// Copies an option value into its fixed field; a value that does not fit is refused
// rather than cut, so the server never talks to a host or pipe it was not given.
bool copy_field(char* field, size_t cap, const char* value) {
  size_t len = std::strlen(value);
  if (len >= cap) return false;
  std::memcpy(field, value, len + 1);
  return true;
}

bool value_ok(int i, int argc, char** argv) { return i + 1 < argc && argv[i + 1][0] != '-'; }

// A port is a whole decimal number (digits only) up to 65535; anything else is -1.
long parse_port(const char* text) {
  if (text[0] == '\0') return -1;
  long v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
    if (v > 65535) return -1;
  }
  return v;
}

}  // namespace

void print_usage() {
  for (const char* line : kUsage) std::fputs(line, stderr);
  std::fflush(stderr);
  std::exit(1);
}

void parse_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-c") == 0) {
      if (!value_ok(i, argc, argv) || !copy_field(client_host, sizeof client_host, argv[i + 1])) print_usage();
      ++i;
    } else if (std::strcmp(a, "-pipe") == 0) {
      if (i + 2 >= argc) {
        std::fputs("***> Error, wrong # of args to -pipe\n", stderr);
        std::exit(1);
      }
      if (!copy_field(send_pipe_name, sizeof send_pipe_name, argv[i + 1]) ||
          !copy_field(recv_pipe_name, sizeof recv_pipe_name, argv[i + 2])) {
        print_usage();
      }
      pipe_mode = 1;
      i += 2;
    } else if (std::strcmp(a, "-sock") == 0) {
      pipe_mode = 0;
    } else if (std::strcmp(a, "-ports") == 0) {
      if (!value_ok(i, argc, argv)) print_usage();
      long port = parse_port(argv[i + 1]);
      if (port < 0) print_usage();
      if (port <= 1000) {
        std::fputs("***>  Bad server port number must be > 1000.", stderr);
        print_usage();
      }
      server_port = static_cast<int>(port);
      ++i;
    } else if (std::strcmp(a, "-time") == 0) {
      time_mode = 1;
    } else if (std::strcmp(a, "-gdbg") == 0) {
      gdbg = 1;
    } else {
      // "-help", "-h" and anything unknown.
      print_usage();
    }
  }
}

bool userd_reader_name_ok(const char* reader) {
  return reader[0] != '\0' && std::strchr(reader, '/') == nullptr && std::strstr(reader, "..") == nullptr;
}

int userd_library_path(const char* home, const char* reader, char* out, int cap) {
  int n = std::snprintf(out, static_cast<size_t>(cap), "%s/server/user_defined/%s/libuserd.so", home, reader);
  if (n < 0 || n > USERD_LIB_PATH_MAX || n >= cap) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

void reset_part_slot_map() {
  set_all_parts_active();
  for (int& s : part_slot_map) s = -1;
}

namespace {

void report_operating_system() {
  char name[64] = {};
  int major = 0;
  if (plat_os_version(name, sizeof name, &major) < 0) {
    std::fputs("ERROR: couldn't get operating system info.\r\n", stderr);
    major = 0;
  }
  // Neither Windows family: the platform reports itself as UNKNOWN, as any other would.
  std::fputs("system = UNKNOWN\r\n", stderr);
  std::fprintf(stderr, "ver.dwMajorVersion=%d\r\n", major);
}

void remove_opened_pipes() {
  if (!pipes_opened) return;
  // Only the FIFOs the link opened; a plain file of the same name is left alone.
  if (plat_is_fifo(send_pipe_name)) plat_remove_file(send_pipe_name);
  if (plat_is_fifo(recv_pipe_name)) plat_remove_file(recv_pipe_name);
}

}  // namespace

void install_store_hooks() {
  store_hooks.record_created_part = record_created_part;
  store_hooks.forget_part = forget_part;
  store_hooks.leave_periodic_frames = [](int number) {
    int position = 0;
    const int frame = pframe_find_part(number, &position);
    if (frame > 0) pframe_remove_part(frame, number);
  };
  store_hooks.delete_part_isofiles = delete_part_isofiles;
  store_hooks.delete_isofiles_var = delete_isofiles_var;
  store_hooks.map_developed_vectors = map_loaded_developed_vector;
  store_hooks.load_constant = load_constant;
  store_hooks.file_block_dims = file_block_dims;
  store_hooks.family_traits = [] { return loaded_family().traits; };
  comparative_fetch = get_compq_points;
  compq_peer_link = peer_link_at;
  // The element values at other time steps come from the equations' time slots.
  time_slot_reads = {time_slot_variable, time_slot_value};
}

// The recompute list of a trace request's dependency list (what fits of it).
static std::unique_ptr<ComputedOrder> order_of(const TraceDependencies& list) {
  auto order = std::make_unique<ComputedOrder>();
  const int n = static_cast<int>(std::min(list.ids.size(), static_cast<size_t>(COMPUTED_ORDER_MAX)));
  std::copy(list.ids.begin(), list.ids.begin() + n, order->ids);
  std::copy(list.kinds.begin(), list.kinds.begin() + n, order->kinds);
  order->count = n;
  return order;
}

void install_trace_hooks() {
  trace_hooks.dependency_list = [](int count, const int* ids, const int* kinds, TraceDependencies* out) {
    auto order = std::make_unique<ComputedOrder>();
    int n = 0;
    const int r = build_dependency_list(0, count, ids, kinds, order.get(), &n, static_cast<NeededList*>(nullptr));
    out->ids.assign(order->ids, order->ids + n);
    out->kinds.assign(order->kinds, order->kinds + n);
    return r;
  };
  trace_hooks.update_results_select_computed = [](const TraceDependencies& list) {
    const auto order = order_of(list);
    return update_results_select_computed(order->count, order.get());
  };
  trace_hooks.update_results_transient = [](const TraceDependencies& list, int nslots, const int* slots) {
    const auto order = order_of(list);
    return update_results_transient(order->count, order.get(), nslots, slots);
  };
}

void Main() {
  install_store_hooks();
  install_trace_hooks();
  compute_machine_epsilons();
  set_undef_value(-1.2345e-10f);
  set_max_file_size_limit();
  for (int s = 0; s < PART_SETTINGS_SLOTS; ++s) reset_part_settings(s);
  for (int& id : computed_order.ids) id = -1;
  computed_order.count = 0;
  reset_bnd_list();
  reset_part_slot_map();
  iso_reset();

  char host[80] = {};
  std::memcpy(host, client_host, sizeof client_host);
  if (pipe_mode != 1 && host[0] == '\0') {
    std::fputs("Workstation to connect to: ", stdout);
    std::fflush(stdout);
    if (std::fgets(host, sizeof host, stdin) == nullptr) host[0] = '\0';
    host[std::strcspn(host, "\n")] = '\0';
  }

  connected_port = server_port;
  std::fprintf(stderr, "send pipe <%s> receive pipe <%s>\n", send_pipe_name, recv_pipe_name);
  int link = -1;
  if (ccstrt(1, host, connected_port, &link, pipe_mode, send_pipe_name, recv_pipe_name) < 0) {
    std::fputs("Could not connect to workstation indicated!\n", stdout);
    std::fflush(stdout);
    std::exit(1);
  }
  client_connection = link;
  pipes_opened = pipe_mode == 1;
  remove_opened_pipes();

  if (pipe_mode == 1) {
    if (ccsstr(client_connection, "e", 2) < 0) {
      std::fputs("Could not send 'establish' code to client.\n", stderr);
      std::exit(1);
    }
  }

  alloc_init_tsets(geom_tset_ids[0], 1);
  alloc_init_tsets(geom_tset_ids[1], 1);
}

int Main(int argc, char** argv) {
  // Progress lines go to standard output, the command echo to the unbuffered standard
  // error; a log taken through a pipe or a file reads in the order things happened only
  // when standard output is flushed line by line there too.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int sigs[16];
  int nsig = plat_fatal_signals(sigs, 16);
  for (int i = 0; i < nsig; ++i) plat_install_signal(sigs[i], &signal_handler);

  parse_arguments(argc, argv);

  userd_reader_env = plat_getenv("VARNIX7_READER");
  if (userd_reader_env != nullptr) {
    std::fprintf(stderr, "--> VARNIX7_READER=%s\r\n", userd_reader_env);
  } else {
    std::fputs("--> VARNIX7_READER = NULL\r\n", stderr);
  }
  userd_home_env = plat_getenv("VARNIX7_HOME");

  void* lib = nullptr;
  if (userd_reader_env != nullptr && userd_home_env != nullptr) {
    char path[USERD_LIB_PATH_MAX + 1];
    if (!userd_reader_name_ok(userd_reader_env)) {
      // The name picks a folder under user_defined; it may not lead out of it.
      std::fputs(
          "***> VARNIX7_READER names a folder under server/user_defined: a name with '/' or \"..\" is "
          "refused.\n",
          stderr);
    } else if (userd_library_path(userd_home_env, userd_reader_env, path, sizeof path) < 0) {
      std::fputs("***> The user-defined reader library path is too long.\n", stderr);
      print_usage();
    } else {
      std::fprintf(stderr, "--> user-defined reader library %s\r\n", path);
      lib = plat_dl_open(path);
      if (lib == nullptr) std::fprintf(stderr, "%s\n", plat_dl_error());
    }
  }
  bind_userd_library(lib);

  char name[21] = {};
  int flag = 0;
  if (userd_get_reader_name(name, &flag) == 1 && std::strncmp(name, "No_Custom", 20) != 0) {
    std::fprintf(stderr, "\nThis is Varnix %s %s%s (with %s custom reader)\n", kProgramKind, kVersion, kVersionSuffix,
                 name);
  } else {
    std::fprintf(stderr, "\nThis is Varnix %s %s%s\n", kProgramKind, kVersion, kVersionSuffix);
  }
  std::fputs("---- -- ------- ======\n", stderr);

  set_model_is_2d(1);
  no_io_flag = 0;
  report_operating_system();

  Main();

  ccsint(client_connection, 1);

  tmp_dir = plat_getenv("TMPDIR");
  if (tmp_dir != nullptr) {
    std::fprintf(stderr, "--> TMPDIR = %s\n", tmp_dir);
  } else {
    std::fputs("--> TMPDIR =\n", stderr);
  }
  std::fflush(stderr);

  select_set_add(ccfd(client_connection));
  main_loop();
}

void exit_cleanup() {
  iso_reset();
  for (int slot = 0; slot < part_count; ++slot) {
    if (part_has_va(slot)) delete_isofiles_all_vars(slot);
  }
  for (auto& name : n3s_temp_file_names) {
    if (name[0] != '\0') plat_remove_file(name);
  }
  // Any temporary file still listed (an iso file whose part variable went without it).
  plat_temp_files_remove_all();
  if (const ReaderFamily& family = loaded_family(); family.at_exit != nullptr) family.at_exit();
  vars_destroy_table();
  free_q_files();
  free_file_sets();
  free_all_tsets(1);
}

int exit_server() {
  exit_cleanup();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(0);
}

void signal_handler(int signum) {
  // Only async-signal-safe calls here: the banner goes out with write(2), the
  // temporary files whose names are known are unlinked, and the process ends with
  // _exit. Freeing the tables from inside a signal could deadlock in the allocator,
  // and the process is ending anyway. The iso files' names sit on the platform's list of
  // temporary files, fixed-size name records that are changed only while these signals
  // are blocked, so the walk below needs no allocation and never sees half an entry.
  char line2[80];
  std::memcpy(line2, "***Exiting because signal ", 26);
  int pos = 26;
  char digits[12];
  int nd = 0;
  unsigned v = signum < 0 ? 0u : static_cast<unsigned>(signum);
  do {
    digits[nd++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && nd < 11);
  while (nd > 0) line2[pos++] = digits[--nd];
  const char* rest = " was received.                    ***\n";
  size_t rl = std::strlen(rest);
  std::memcpy(line2 + pos, rest, rl);
  pos += static_cast<int>(rl);
  const char* stars = "*****************************************************************\n";
  plat_write_stderr(stars, std::strlen(stars));
  plat_write_stderr(line2, static_cast<size_t>(pos));
  const char* l3 = "***Please make sure the client is not still running.  If it   ***\n";
  const char* l4 = "***is, then you should select File>Quit or enter the          ***\n";
  const char* l5 = "command 'kill -9 <pid>'.                                      ***\n";
  plat_write_stderr(l3, std::strlen(l3));
  plat_write_stderr(l4, std::strlen(l4));
  plat_write_stderr(l5, std::strlen(l5));
  plat_write_stderr(stars, std::strlen(stars));
  for (auto& name : n3s_temp_file_names) plat_unlink_raw(name);
  plat_temp_files_remove_all();
  plat_exit_now(1);
}

void startup_reset() {
  pipe_mode = 0;
  std::memset(client_host, 0, sizeof client_host);
  std::memset(send_pipe_name, 0, sizeof send_pipe_name);
  std::memset(recv_pipe_name, 0, sizeof recv_pipe_name);
  server_port = 1106;
  connected_port = 0;
  time_mode = 0;
  windows98_mode = 0;
  userd_reader_env = nullptr;
  userd_home_env = nullptr;
  tmp_dir = nullptr;
  pipes_opened = false;
}

}  // namespace varnix
