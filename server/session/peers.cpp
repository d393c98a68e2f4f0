#include "server/session/peers.h"

#include <cstdio>
#include <cstring>

#include "server/core/connections.h"
#include "server/core/platform.h"
#include "server/core/wire.h"
#include "server/results/comparative_query.h"
#include "server/session/dispatcher.h"

namespace varnix {

PeerServerTable peer_server_table = {{-1}, 0};

namespace {

// The peer table and the select set are both bounded; a peer that fits neither is
// refused rather than left unwatched.
bool peer_room() { return peer_server_table.count < PEER_TABLE_MAX && select_set.count < SELECT_SET_MAX; }

void add_peer(int link) {
  peer_server_table.links[peer_server_table.count++] = link;
  select_set_add(ccfd(link));
}

// Reads a counted string of at most cap - 1 bytes into buf and ends it with a NUL. An
// over-long one is read and dropped so the stream stays in step. 1 read, 0 dropped,
// -1 receive failure.
int read_command_text(int link, char* buf, int cap) {
  int n = 0;
  if (ccrint(link, 1, &n) < 0) return -1;
  if (n < 0) return 0;
  if (n > cap - 1) {
    char sink[256];
    while (n > 0) {
      int chunk = n < static_cast<int>(sizeof sink) ? n : static_cast<int>(sizeof sink);
      if (ReadData(link, 1, sink, chunk) != 0) return -1;
      n -= chunk;
    }
    return 0;
  }
  if (n > 0 && ReadData(link, 1, buf, n) != 0) return -1;
  buf[n] = '\0';
  return 1;
}

}  // namespace

int compq_server_listen() {
  int port = 0;
  ccrint(client_connection, 1, &port);
  int listen_link = -1;
  if (!peer_room() || ccstrt(0, "", port, &listen_link, LINK_SOCKET, "", "") < 0) {
    return ccsint(client_connection, -1);
  }
  ccsint(client_connection, 1);
  int peer = -1;
  if (ccacpt(listen_link, 1, &peer) < 0 || peer < 0) {
    std::fputs("Server to server connection unsuccessful\n", stderr);
    return -1;
  }
  add_peer(peer);
  if (compq_buffers_ready == 0) compq_alloc_buffers();
  return 0;
}

int compq_server_connect() {
  int port = 0;
  ccrint(client_connection, 1, &port);
  // The name may take 256 bytes with its NUL; one byte more keeps a terminator behind it.
  char host[257] = {};
  int n = 0;
  const bool got_host = ccrstr(client_connection, 1, host, sizeof host - 1, &n) == 0 && n >= 0;
  host[got_host ? n : 0] = '\0';
  int status = -1;
  // A name that could not be received is never replaced by an empty one to connect to.
  if (got_host && host[0] != '\0' && peer_room()) {
    int link = -1;
    int r = ccstrt(1, host, port, &link, LINK_SOCKET, "", "");
    if (r < 0) {
      plat_sleep_ms(2000);
      r = ccstrt(1, host, port, &link, LINK_SOCKET, "", "");
    }
    if (r == 0) {
      add_peer(link);
      status = 1;
    }
  }
  ccsint(client_connection, status);
  ccsint(client_connection, peer_server_table.count - 1);
  if (compq_buffers_ready == 0) compq_alloc_buffers();
  return 0;
}

int serve_server_command(int link) {
  char cmd[CMD_BUF_LEN];
  int r = read_command_text(link, cmd, CMD_BUF_LEN);
  if (r < 0) {
    // A peer gone between the exchanges of a series gives its time back here.
    compq_link_lost(link);
    return -1;
  }
  if (r == 0) {
    std::fputs("[servertoserver_cmd:  (over-long command dropped)]\n", stderr);
    std::fputs("Unrecognized server-to-server command\n", stderr);
    return 1;
  }
  std::fprintf(stderr, "[servertoserver_cmd:  %s]\n", cmd);
  if (std::strncmp(cmd, "get compq points", 16) == 0) {
    // A link that failed or fell out of step inside the exchange is dropped like one
    // whose command could not be read.
    if (serve_compq_points(link) < 0) return -1;
  } else {
    std::fputs("Unrecognized server-to-server command\n", stderr);
  }
  return 1;
}

void drop_peer_link(int index_in_table) {
  if (index_in_table < 0 || index_in_table >= peer_server_table.count) return;
  int link = peer_server_table.links[index_in_table];
  if (link < 0) return;
  select_set_remove(ccfd(link));
  ccclose(link);
  peer_server_table.links[index_in_table] = -1;
}

int peer_link_at(int index) {
  if (index < 0 || index >= peer_server_table.count) return -1;
  return peer_server_table.links[index];
}

void peers_reset() {
  for (int& l : peer_server_table.links) l = -1;
  peer_server_table.count = 0;
}

}  // namespace varnix
