// The loopback link of the benchmarks that move data over TCP: a connected socket pair,
// its registration as server links, and the reader thread that drains the far end while
// the benchmark thread writes.
#pragma once

#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "server/core/connections.h"
#include "server/core/platform.h"

namespace varnix::bench {

// A connected pair of loopback TCP sockets with Nagle off on both ends: *connected is the
// end that dialled, *accepted the listener's end.
inline bool tcp_pair(int* connected, int* accepted) {
  const int l = plat_socket_tcp();
  if (l < 0 || plat_bind_loopback(l, 0) != 0 || plat_listen(l, 1) != 0) return false;
  const int port = plat_local_port(l);
  const int c = plat_socket_tcp();
  uint32_t addr = 0;
  plat_resolve_ipv4("127.0.0.1", &addr);
  if (plat_connect_ipv4(c, addr, port) != 0) return false;
  const int s = plat_accept(l);
  plat_close(l);
  if (s < 0) return false;
  plat_set_nodelay(c, 1);
  plat_set_nodelay(s, 1);
  *connected = c;
  *accepted = s;
  return true;
}

// A socket link record over fd; native 1 moves words raw, 0 through the converting forms.
inline int add_link(int fd, int native, const char* who) {
  conn_record r;
  std::memset(&r, 0, sizeof r);
  r.link_kind = LINK_SOCKET;
  r.sock_handle = fd;
  r.stream_fd = fd;
  r.ints_native = native;
  r.floats_native = native;
  return conn_register(r, who);
}

// The client's end of a socket pair whose other end is the server's link
// (client_connection): a benchmark writes a command's arguments into it before the
// handler runs and drains the replies after.
struct CommandLink {
  int peer = -1;
  bool ok = false;
  explicit CommandLink(const char* who) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    const int server = add_link(fds[0], 1, who);
    peer = add_link(fds[1], 1, who);
    if (server < 0 || peer < 0) return;
    client_connection = server;
    ok = true;
  }
  void drain() {
    char buf[65536];
    const int fd = conn_table[static_cast<size_t>(peer)].stream_fd;
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
};

// A reader thread that runs one job per iteration (the benchmark's thread, not the
// server's: the server is single-threaded).
class Reader {
 public:
  Reader() : thread_([this] { loop(); }) {}
  ~Reader() {
    {
      std::lock_guard<std::mutex> g(m_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void start(std::function<bool()> job) {
    std::lock_guard<std::mutex> g(m_);
    job_ = std::move(job);
    done_ = false;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return done_; });
    return ok_;
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      cv_.wait(g, [this] { return quit_ || job_ != nullptr; });
      if (quit_) return;
      auto job = std::move(job_);
      job_ = nullptr;
      g.unlock();
      const bool ok = job();
      g.lock();
      ok_ = ok;
      done_ = true;
      cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::function<bool()> job_;
  bool done_ = true;
  bool ok_ = true;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace varnix::bench
