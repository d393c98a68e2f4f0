// The table of links: one record per TCP socket or named-pipe pair, opening,
// accepting and closing links, the socket handshake that fixes how ints and floats
// travel, and the two byte-level operations every typed primitive rests on.
#pragma once

#include <cstdint>
#include <vector>

namespace varnix {

enum LinkKind : int { LINK_SOCKET = 0, LINK_PIPE = 1 };

struct conn_record {
  int32_t link_kind;
  int32_t sock_handle;
  int32_t pipe_write;
  int32_t pipe_read;
  int32_t peer_pid;
  int32_t ints_native;
  int32_t floats_native;
  int32_t stream_fd;
};
static_assert(sizeof(conn_record) == 32);

// Grows by exactly one record per successful open; indices are never reused.
extern std::vector<conn_record> conn_table;
// The index of the link to the client (0, the first link opened).
extern int client_connection;

int ccstrt(int connect, const char* host, int port_or_pid, int* out_link, int transport,
           const char* send_pipe, const char* recv_pipe);
int ccacpt(int link, int wait, int* out_link);
void ccclose(int link);
int ccfd(int link);
int SendData(int link, const void* bytes, int count);
int ReadData(int link, int wait, void* buffer, int count);
uint32_t ccbytes_sent();
uint32_t ccbytes_received();

// Puts the link table and counters back to their start state (closing nothing).
void connections_reset();

}  // namespace varnix
