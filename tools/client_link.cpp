/*
 * Sets up the client's end of a link, over a loopback socket or a FIFO pair, as an entry in
 * conn_table that the shared wire calls can use. For a socket, listen() comes first, then accept()
 * once the server has been given port(); for pipes, open_pipes() takes the place of both. Both
 * paths store the entry's descriptors and their identities, and close() uses these to tell whether
 * the entry is still its own. An object holds at most one link at a time.
 */
#include "tools/client_link.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "server/core/connections.h"
#include "server/core/platform.h"

namespace varnix::client {

namespace {

constexpr uint32_t kHandshakeInt = 0x12345678u;
// 12345678 is below 2^24, so a float holds it exactly and the handshake can compare bit patterns.
constexpr float kHandshakeFloat = 12345678.0f;

void put_word(unsigned char* p, uint32_t w, bool big_endian) {
  if (big_endian) {
    p[0] = static_cast<unsigned char>(w >> 24);
    p[1] = static_cast<unsigned char>(w >> 16);
    p[2] = static_cast<unsigned char>(w >> 8);
    p[3] = static_cast<unsigned char>(w);
  } else {
    std::memcpy(p, &w, 4);  // this machine's own (little-endian) order
  }
}

uint32_t get_word(const unsigned char* p, bool big_endian) {
  if (big_endian) return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// One announced value of the handshake: a length byte and that many bytes. True when
// the length is 4 and the four bytes, in the peer's own order, are `want`.
bool read_announced(int link, uint32_t want, bool big_endian) {
  unsigned char len = 0;
  if (ReadData(link, 1, &len, 1) != 0) return false;
  // Sized for the largest value of a length byte, 255. The announced bytes are consumed even when
  // the length is not 4, so the next value is still read from its own start.
  unsigned char buf[256];
  if (ReadData(link, 1, buf, len) != 0) return false;
  return len == 4 && get_word(buf, big_endian) == want;
}

}  // namespace

conn_record socket_link_record(int fd, bool converting) {
  conn_record r;
  std::memset(&r, 0, sizeof r);
  r.link_kind = LINK_SOCKET;
  r.sock_handle = fd;
  r.stream_fd = fd;
  r.ints_native = converting ? 0 : 1;
  r.floats_native = converting ? 0 : 1;
  return r;
}

// The flags are only ever cleared here. A little-endian server sends the int as 78 56 34 12, which
// read big-endian gives 0x78563412, not 0x12345678, so ints_native becomes 0.
void client_handshake(int link, bool big_endian) {
  if (!big_endian) {
    cchandshake(link);
    return;
  }
  unsigned char out[10];
  out[0] = 4;
  put_word(out + 1, kHandshakeInt, true);
  out[5] = 4;
  put_word(out + 6, std::bit_cast<uint32_t>(kHandshakeFloat), true);
  SendData(link, out, 10);
  // Both values are read before either is judged, because the float's bytes follow the int's on
  // the link.
  bool ints_ok = read_announced(link, kHandshakeInt, true);
  bool floats_ok = read_announced(link, std::bit_cast<uint32_t>(kHandshakeFloat), true);
  if (!conn_valid(link)) return;
  conn_record& r = conn_table[static_cast<size_t>(link)];
  if (!ints_ok) r.ints_native = 0;
  if (!floats_ok) r.floats_native = 0;
}

ClientLink::~ClientLink() { close(); }

int ClientLink::listen() {
  if (listen_fd_ >= 0) return 0;
  plat_ignore_sigpipe();
  int s = plat_socket_tcp();
  if (s < 0) {
    std::perror("ClientLink: socket");
    return -1;
  }
  plat_set_reuseaddr(s, 1);
  // Port 0: the system picks a free port, so parallel tests never collide.
  if (plat_bind_loopback(s, 0) != 0 || plat_listen(s, 5) != 0) {
    std::perror("ClientLink: bind/listen");
    plat_close(s);
    return -1;
  }
  listen_fd_ = s;
  port_ = plat_local_port(s);
  return port_ > 0 ? 0 : -1;
}

int ClientLink::accept(int timeout_ms, bool big_endian) {
  if (listen_fd_ < 0 || link_ >= 0) return -1;
  int ready = plat_poll_readable(listen_fd_, timeout_ms);
  if (ready <= 0) {
    if (ready == 0) std::fprintf(stderr, "ClientLink: no connect from the server within %d ms\n", timeout_ms);
    return -1;
  }
  int s = plat_accept(listen_fd_);
  if (s < 0) {
    std::perror("ClientLink: accept");
    return -1;
  }
  // From here a failure needs a new listen() before accept() can be tried again; after a time-out
  // above, the listener is still open.
  plat_close(listen_fd_);
  listen_fd_ = -1;
  plat_set_nodelay(s, 1);

  int link = conn_register(socket_link_record(s), "ClientLink");
  if (link < 0) {
    plat_close(s);
    return -1;
  }
  link_ = link;
  // Needs link_ set, and runs before the handshake so that close() knows the descriptors however
  // that exchange goes.
  remember_descriptors();
  big_endian_ = big_endian;
  client_handshake(link, big_endian);
  return 0;
}

void ClientLink::pipe_names(int pid, std::string* send_pipe, std::string* recv_pipe) {
  char name[600];
  conn_pipe_file_name(name, sizeof name, pid);
  // The buffer is used again for the second name, so the first is copied out here.
  if (send_pipe) *send_pipe = name;
  conn_pipe_file_name(name, sizeof name, pid - 10000);
  if (recv_pipe) *recv_pipe = name;
}

int ClientLink::open_pipes(int child_pid, const std::string& send_pipe, const std::string& recv_pipe, int timeout_ms) {
  if (link_ >= 0) return -1;
  // Kept before anything is created, so that close() also removes FIFOs left by an attempt that
  // failed partway.
  send_pipe_ = send_pipe;
  recv_pipe_ = recv_pipe;
  int link = -1;
  if (pccstrt_create(child_pid, send_pipe.c_str(), recv_pipe.c_str(), &link, timeout_ms) != 0) return -1;
  link_ = link;
  remember_descriptors();
  int out = -1;
  if (ccacpt(link, 1, &out) != 0) {
    // pccacpt closed the link.
    link_ = -1;
    fds_[0] = fds_[1] = -1;
    return -1;
  }
  return 0;
}

void ClientLink::remember_descriptors() {
  const conn_record& r = conn_table[static_cast<size_t>(link_)];
  if (r.link_kind == LINK_PIPE) {
    fds_[0] = r.pipe_read;
    fds_[1] = r.pipe_write;
  } else {
    fds_[0] = r.sock_handle;
    fds_[1] = -1;
  }
  for (int i = 0; i < 2; ++i) ids_[i] = plat_fd_identity(fds_[i]);
}

void ClientLink::close() {
  if (link_ >= 0) {
    // The entry counts as held only while its descriptor matches the stored one. If this link had
    // 7 and the slot now shows 9, ccclose would end someone else's link. In that case a stored
    // descriptor is closed only if its identity is known (not 0) and unchanged.
    bool held = false;
    if (conn_valid(link_)) {
      const conn_record& r = conn_table[static_cast<size_t>(link_)];
      int h = r.link_kind == LINK_PIPE ? r.pipe_read : r.sock_handle;
      held = h >= 0 && h == fds_[0];
    }
    if (held) {
      ccclose(link_);
    } else {
      // The table was reset (or the link closed) since: close what is still ours.
      for (int i = 0; i < 2; ++i)
        if (fds_[i] >= 0 && ids_[i] != 0 && plat_fd_identity(fds_[i]) == ids_[i]) plat_close(fds_[i]);
    }
  }
  fds_[0] = fds_[1] = -1;
  link_ = -1;
  if (listen_fd_ >= 0) {
    plat_close(listen_fd_);
    listen_fd_ = -1;
  }
  // A name that no longer refers to a FIFO is left on disk.
  for (const std::string* name : {&send_pipe_, &recv_pipe_}) {
    if (!name->empty() && plat_is_fifo(name->c_str())) plat_remove_file(name->c_str());
  }
  send_pipe_.clear();
  recv_pipe_.clear();
}

}  // namespace varnix::client
