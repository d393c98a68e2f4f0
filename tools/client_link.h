// The client's side of the link, for process-level tests and the scripted client tool:
// listen on a loopback port and accept the server's connect with the handshake (as a
// native or a big-endian peer), or create the FIFO pair and open it in the server's
// order. The client's end becomes a conn_table entry, so the same wire primitives drive
// it. Plain C++ over the server library: no test framework.
#pragma once

#include <string>

#include "server/core/connections.h"

namespace varnix::client {

// The link-table record of a connected socket: raw ints and floats (both flags 1), or
// converting ones (both 0), until a handshake says otherwise.
conn_record socket_link_record(int fd, bool converting = false);

// The handshake of a peer of the given byte order: writes 04, the int 0x12345678, 04,
// the float 12345678.0 in that order's bytes, then reads the server's ten bytes and
// clears the link's flags as they require (as cchandshake does for a native peer). A
// big-endian peer ends with both flags 0 against a little-endian server, so its ints
// then travel big-endian and its floats as portable_float words.
void client_handshake(int link, bool big_endian);

class ClientLink {
 public:
  ClientLink() = default;
  ~ClientLink();
  ClientLink(const ClientLink&) = delete;
  ClientLink& operator=(const ClientLink&) = delete;

  // ---- Socket transport ----
  // Listens on 127.0.0.1 at a free port (port() tells which). 0, or -1.
  int listen();
  int port() const { return port_; }
  // Waits up to timeout_ms (< 0: without limit) for the server's connect, accepts it
  // (the listening socket is closed: one peer only), enters the connected socket into
  // conn_table and runs the handshake. 0, or -1 (time-out or failure).
  int accept(int timeout_ms, bool big_endian = false);

  // ---- Pipe transport (the creating side) ----
  // The conventional pair for a child pid: send pipe "<tmp>/Varn_npipe<pid>" and receive
  // pipe "<tmp>/Varn_npipe<pid - 10000>", named as the server names them (it writes the
  // send pipe): the names a creating side's close removes.
  static void pipe_names(int pid, std::string* send_pipe, std::string* recv_pipe);
  // Creates the two FIFOs (the server's receive pipe, then its send pipe), opens them in
  // the order the server does (this side writes the server's receive pipe), and receives
  // the establish code "e". child_pid <= 0: no child to watch (an in-process peer).
  // Gives up after timeout_ms (> 0) or when the child ends. 0, or -1.
  int open_pipes(int child_pid, const std::string& send_pipe, const std::string& recv_pipe, int timeout_ms);

  // The conn_table index of the client's end, -1 before a link is up.
  int link() const { return link_; }
  bool big_endian() const { return big_endian_; }
  // Closes the link and the listener and removes the FIFOs this side created.
  void close();

 private:
  void remember_descriptors();

  int listen_fd_ = -1;
  int port_ = -1;
  int link_ = -1;
  // The descriptors the record held when opened (socket; or pipe read and write end) and
  // what they refer to, so that close never hits a number reused after a table reset.
  int fds_[2] = {-1, -1};
  unsigned long long ids_[2] = {0, 0};
  bool big_endian_ = false;
  std::string send_pipe_;
  std::string recv_pipe_;
};

}  // namespace varnix::client
