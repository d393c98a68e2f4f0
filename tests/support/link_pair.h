// In-process link pair for handler tests: a connected socket pair whose two ends are
// both entries of the link table. The server end is `client_connection` (so a handler
// under test reads and writes it as it would the real client); the test drives the
// other end with the same wire primitives. A converting pair clears ints_native and
// floats_native on both ends, as a handshake with a big-endian peer would.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace varnix::test {

class LinkPair {
 public:
  explicit LinkPair(bool converting = false);
  ~LinkPair();
  LinkPair(const LinkPair&) = delete;
  LinkPair& operator=(const LinkPair&) = delete;

  int server() const { return server_; }  // equals client_connection
  int peer() const { return peer_; }      // the test's end

  // Bytes waiting to be read on the test's end (0 when none), without blocking.
  int pending_bytes() const;
  // About how many bytes one end can write before the other reads (the pair asks for
  // 16 MiB; a process without the right to pass the system's limit gets less).
  int buffer_bytes() const;

 private:
  int server_ = -1;
  int peer_ = -1;
  // The sockets themselves, so that the pair closes them even after a reset of the link
  // table (a fixture's TearDown runs before its members are destroyed).
  int server_fd_ = -1;
  int peer_fd_ = -1;
  // What each descriptor refers to, so that a number closed by the test and handed out
  // again is never closed by the pair.
  unsigned long long server_id_ = 0;
  unsigned long long peer_id_ = 0;
};

// What a handler sent after its acceptance reply: checks that the first int is 0, then
// reads every int waiting on the test's end.
class LinkPair;
std::vector<int> ints_after_acceptance(const LinkPair& lp);

// "read result" of the name through a pair of its own: the change mode and the status it
// replied (checking that nothing else was sent); the handler's standard output and error
// go into *out and *log.
std::array<int, 2> read_result_replies(const std::string& name, std::string* out, std::string* log);

}  // namespace varnix::test
