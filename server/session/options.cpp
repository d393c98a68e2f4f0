/*
 * Carries out the client's small option commands over client_connection. A setter receives one
 * value into a local and stores it only once the receive has succeeded, so a failed one returns -1
 * and leaves the option as it was. The senders answer with a value held elsewhere in the server.
 * Handlers that both send and receive, or send several values, depend on the client following the
 * same order, since nothing in the stream marks which value comes next.
 */
#include "server/session/options.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "server/core/connections.h"
#include "server/core/platform_process.h"
#include "server/core/wire.h"
#include "server/readers/userd_binding.h"
#include "server/store/group_boundaries.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"

namespace varnix {

namespace {

// Every one-value setter has the same shape: one int from the client into the global.
int receive_int_into(int* target) {
  int value = 0;
  if (ccrint(client_connection, 1, &value) < 0) return -1;
  *target = value;
  return 0;
}

}  // namespace

int set_nonplanar() { return receive_int_into(&nonplanar_flag); }
int set_datacheck() { return receive_int_into(&datacheck_flag); }
int set_both_orders() { return receive_int_into(&both_orders_flag); }
int set_other_order() { return receive_int_into(&other_order_flag); }
int set_trace_stop_element() { return receive_int_into(&trace_stop_element); }
int set_trace_stop_numele() { return receive_int_into(&trace_stop_numele); }
int set_partial_elements() { return receive_int_into(&partial_elements); }
int set_max_skin_segs() { return receive_int_into(&max_skin_segs); }
int set_degen_hex8_check() { return receive_int_into(&degen_hex8_check); }
int set_shared_border_removal() { return receive_int_into(&shared_border_removal); }

// Only 1 turns swapping on; a 2 or a -1 is stored as 0, unlike the plain setters, which keep the
// int as received.
int set_swapbytes() {
  int value = 0;
  if (ccrint(client_connection, 1, &value) < 0) return -1;
  swap_bytes = value == 1 ? 1 : 0;
  return 0;
}

int set_fidap_entities() {
  int value = 0;
  if (ccrint(client_connection, 1, &value) < 0) return -1;
  fidap_entities = value == 1 ? 1 : 0;
  return 0;
}

// Despite the name, this stores the value received instead of flipping the old one, so sending 1
// twice leaves it on.
int toggle_debug_node_ids() {
  int value = 0;
  if (ccrint(client_connection, 1, &value) < 0) return -1;
  debug_node_ids = value;
  std::fputs(value != 0 ? "D> Toggle_debug_node_ids = ON\n" : "D> Toggle_debug_node_ids = OFF\n", stdout);
  return 0;
}

// Reads nothing from the client: each call flips the flag, and any nonzero value goes to 0.
int toggle_abaqus_shell_side() {
  abaqus_shell_side = abaqus_shell_side ? 0 : 1;
  return 0;
}

int set_velocity_min() {
  float value = 0.0f;
  if (ccrflt(client_connection, 1, &value) < 0) return -1;
  velocity_min = value;
  return 0;
}

int send_max_file_size() { return ccsflt(client_connection, Max_fsize_mb); }

int change_undef_value_comm() {
  float value = 0.0f;
  if (ccrflt(client_connection, 1, &value) < 0) return -1;
  set_undef_value(value);
  return 0;
}

int send_undef_value() { return ccsflt(client_connection, undef_value); }

// The exchange is send, receive, send: the current count goes out before the wanted one is read.
int float_hash_digits_comm() {
  int current = 0;
  float_hash_digits(&current, 0);
  if (ccsint(client_connection, current) < 0) return -1;
  int wanted = 0;
  if (ccrint(client_connection, 1, &wanted) < 0) return -1;
  // The call gets a copy because it may change its argument, and wanted must survive for the
  // reply.
  int copy = wanted;
  float_hash_digits(&copy, 1);
  // The client gets back what it asked for, not the clamped count.
  return ccsint(client_connection, wanted);
}

int get_userd_reader_comm() {
  char name[20] = {};
  int flag = 0;
  int status = userd_get_reader_name(name, &flag);
  if (status != 1) status = -1;
  if (ccsint(client_connection, status) < 0) return -1;
  // After a -1 status neither name nor flag follows, so the client must check the status before
  // reading on.
  if (status != 1) return 0;
  if (ccsstr(client_connection, name, 20) < 0) return -1;
  return ccsint(client_connection, flag);
}

int return_hostname() {
  char host[80] = {};
  if (plat_host_name(host, sizeof host) < 0) host[0] = '\0';
  int len = static_cast<int>(std::strlen(host));
  // A count of 0 would make the send measure the string itself; an empty name is
  // sent as the empty counted string all the same.
  return ccsstr(client_connection, host, len);
}

}  // namespace varnix
