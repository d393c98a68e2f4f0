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
  // Socket links: the descriptor the handshake, SendData and ReadData use. Here the
  // socket itself (no runtime wrapper); -1 while the link has none (a listening link,
  // a pipe link, a closed link).
  int32_t stream_fd;
};
static_assert(sizeof(conn_record) == 32);

// Grows by exactly one record per successful open; indices are never reused.
extern std::vector<conn_record> conn_table;
// The index of the link to the client (0, the first link opened).
extern int client_connection;

// connect 1: connecting side (socket) or child side (pipes); 0: listening side (socket)
// or creating side (pipes, port_or_pid the child's process id). transport 1: pipes.
int ccstrt(int connect, const char* host, int port_or_pid, int* out_link, int transport, const char* send_pipe,
           const char* recv_pipe);
// 0 accepted (out_link the link), 1 nothing pending (wait 0 only), -1 failure.
int ccacpt(int link, int wait, int* out_link);
void ccclose(int link);
// The descriptor a select loop waits on: the socket, or a pipe link's read end; -1 for
// an index outside the table or a closed link.
int ccfd(int link);
int SendData(int link, const void* bytes, int count);
// SendData for a piece of a value whose next piece is written right after (a count header
// before its values, a chunk before the next): on a socket the system may hold the bytes
// to fill a segment; the next SendData pushes them. The same bytes, the same result.
int SendDataMore(int link, const void* bytes, int count);
// 0 all bytes arrived, 1 nothing arrived yet (wait 0, socket), -1 failure.
int ReadData(int link, int wait, void* buffer, int count);
// A reply written in many pieces, gathered: from the start on, a socket link sends only
// full segments, and at the end it sends what is left at once. The same bytes, in fewer
// segments for both peers to handle. Pipe links and links without a socket ignore it.
void conn_gather_begin(int link);
void conn_gather_end(int link);
// Gathers the sends of one scope (a handler's reply) on the link.
class GatheredReply {
 public:
  explicit GatheredReply(int link) : link_(link) { conn_gather_begin(link_); }
  ~GatheredReply() { conn_gather_end(link_); }
  GatheredReply(const GatheredReply&) = delete;
  GatheredReply& operator=(const GatheredReply&) = delete;

 private:
  int link_;
};
uint32_t ccbytes_sent();
uint32_t ccbytes_received();

// Puts the link table and counters back to their start state (closing nothing).
void connections_reset();

// ---- The transports one by one (what ccstrt, ccacpt and ccclose dispatch to) ----------
int sccstrt(int connect, const char* host, int port, int* out_link);
int pccstrt(int connect, const char* host, int pid, int* out_link, const char* send_pipe, const char* recv_pipe);
int sccacpt(int link, int wait, int* out_link);
int pccacpt(int link, int wait, int* out_link);
void sccclose(int link);
void pcclose(int link);
// The 10-byte exchange of a new socket link; clears the link's native flags as the
// peer's bytes require. Read failures only clear flags.
void cchandshake(int link);

// Child side of a pipe link (the server's case): waits for each FIFO to exist, opens the
// receive pipe read-only, then the send pipe write-only.
int npchild_open(const char* send_pipe, const char* recv_pipe, int* out_link);
// Creating side of a pipe link (the client's role): creates the FIFO recv_pipe (which
// this side writes) and send_pipe (which it reads) and opens them in the order the
// child does. send_pipe and recv_pipe are named as the child names them. child_pid <= 0:
// no child to watch or terminate. timeout_ms > 0 gives up after that long (a harness
// waiting for a server that may not start); 0 waits as long as the child lives.
int pccstrt_create(int child_pid, const char* send_pipe, const char* recv_pipe, int* out_link, int timeout_ms);
// Creates one FIFO (the stand-in for a Win32 named pipe); 0, or -1 after its message.
int w32mknod(const char* name);
// "%s/%s%d" with the temporary folder, "Varn_npipe" and pid: the names a creating side
// removes on close (for the child's pid and for the pid minus 10000).
int conn_pipe_file_name(char* out, int cap, int pid);

// ---- Helpers for the harness and the other transports' owners -------------------------
// Appends a record (a link opened outside ccstrt: a socket pair, an accepted test socket).
// The index, or -1 after the growth failure message. `who` names the error block.
int conn_register(const conn_record& rec, const char* who = "conn_register");
bool conn_valid(int link);
// Test hook: while set, every SendData appends its byte count (as asked) to *trace.
void conn_trace_sends(std::vector<int>* trace);

}  // namespace varnix
