// Peer-server links: the two commands that open a link to another data server, the
// table of those links, and the one command a peer may send.
#pragma once

namespace varnix {

inline constexpr int PEER_TABLE_MAX = 500;

struct PeerServerTable {
  int links[PEER_TABLE_MAX];  // link-table indices in opening order; -1 for a closed one
  int count;
};
extern PeerServerTable peer_server_table;

int compq_server_listen();
int compq_server_connect();
// Reads and serves one command from a peer link: 1 when a command was read, -1 when the
// receive failed.
int serve_server_command(int link);
// Closes a peer link whose receive failed and takes it out of the select set.
void drop_peer_link(int index_in_table);
// The link of peer `index` (as "compq server connect" reports it), or -1.
int peer_link_at(int index);

void peers_reset();

}  // namespace varnix
