// The platform layer, network side: sockets, FIFOs, process ids, the environment and
// the temporary folder. With platform_process.h (dynamic loading, signals, folders,
// select, running programs) it is the only code that calls the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace varnix {

// ---- Errors ---------------------------------------------------------------------------
// The last OS error (errno); the "last error" the link messages print.
int plat_last_error();
void plat_set_last_error(int err);
// True for the would-block error (Windows 10035; EAGAIN / EWOULDBLOCK here).
bool plat_would_block(int err);

// ---- Process ----------------------------------------------------------------------------
int plat_getpid();
// SIGPIPE ignored once for the whole process, so a write to a closed link is a failed
// write, not a silent death. Called by the socket start-up and by every write below.
void plat_ignore_sigpipe();
// 1 while the process exists and has not ended (a child that ended but is not yet
// reaped counts as ended; its status is left for its parent to collect), 0 otherwise.
int plat_process_alive(int pid);
// Ends a process at once (the Win32 TerminateProcess); 0, or -1 with errno set.
int plat_kill_process(int pid);
void plat_sleep_ms(int ms);
// Milliseconds of a steady clock since the first call in this process.
int64_t plat_clock_ms();

// ---- Environment and files --------------------------------------------------------------
// The environment value, or nullptr when unset.
const char* plat_getenv(const char* name);
// The folder of temporary files: "TMPDIR" when set, else the folder of the system's
// temporary file names, else "/tmp". Copied into out (at most cap - 1 bytes); length.
int plat_temp_folder(char* out, int cap);
bool plat_path_exists(const char* path);
// True when this process may write the existing file.
bool plat_may_write(const char* path);
// 0, or -1 with errno set.
int plat_remove_file(const char* path);
// The size in bytes of the file an open descriptor refers to, or -1.
int64_t plat_fd_size(int fd);
// The size in bytes and the time of last change (seconds since 1970) of a file; 0, or
// -1 when it cannot be looked at.
int plat_file_size_and_time(const char* path, int64_t* size, int64_t* mtime);
// Creates a new file whose name is `path` with its trailing "XXXXXX" made unique (path
// gets the name) and the permission bits `mode`, or those a new file gets by default
// when mode < 0; the file open for writing, or nullptr (nothing left behind).
std::FILE* plat_create_unique_file(std::string& path, int mode);

// ---- Descriptors (pipes and sockets alike) -----------------------------------------------
int plat_close(int fd);
// write(2) / read(2) retried on EINTR; the result as the system gives it.
long plat_write(int fd, const void* bytes, size_t count);
long plat_read(int fd, void* buffer, size_t count);
// Switches O_NONBLOCK on or off; 0, or -1.
int plat_set_nonblocking(int fd, bool on);
// Waits until fd is readable (or has hung up); 1 ready, 0 timed out, -1 error.
// timeout_ms < 0 waits without limit.
int plat_poll_readable(int fd, int timeout_ms);
// Bytes waiting to be read without blocking (FIONREAD); -1 on error.
int plat_bytes_pending(int fd);
// What an open descriptor refers to (device and inode folded into one number, unique
// among open files); 0 when fd is not open.
unsigned long long plat_fd_identity(int fd);

// ---- TCP sockets ----------------------------------------------------------------------
// A TCP stream socket (AF_INET); the descriptor, or -1 with errno set.
int plat_socket_tcp();
// Looks the host up by name (first IPv4 address), else reads it as a dotted IPv4
// address. The address in network byte order; 0 by name, 1 as a dotted address,
// -1 unknown.
int plat_resolve_ipv4(const char* host, uint32_t* addr_net);
// 0, or -1 with errno set. The port is given in host order.
int plat_connect_ipv4(int fd, uint32_t addr_net, int port);
int plat_bind_any(int fd, int port);
int plat_bind_loopback(int fd, int port);
int plat_listen(int fd, int backlog);
// The connected socket, or -1 with errno set (the peer's address is not kept).
int plat_accept(int fd);
// The port a bound socket has (host order), or -1.
int plat_local_port(int fd);
int plat_set_nodelay(int fd, int on);
// While on, the socket sends only full segments (TCP_CORK); turning it off sends what is
// held at once. 0, or -1 where the system has no such option.
int plat_set_cork(int fd, int on);
int plat_set_reuseaddr(int fd, int on);
int plat_set_keepalive(int fd, int on);
// Asks for send and receive buffers of `bytes` each (forced past the system limit when
// the process may); 0 when both were set, -1 otherwise.
int plat_set_buffer_sizes(int fd, int bytes);
// The send buffer a socket has (as the system reports it), or -1.
int plat_send_buffer_size(int fd);
// send(2) with MSG_NOSIGNAL and recv(2), retried on EINTR.
long plat_send(int fd, const void* bytes, size_t count);
// The same, telling the system that more bytes follow at once (MSG_MORE): with
// TCP_NODELAY on, a value written in chunks then leaves in full segments, and the
// chunk written without it pushes everything out.
long plat_send_more(int fd, const void* bytes, size_t count);
long plat_recv(int fd, void* buffer, size_t count);
// A connected pair of local stream sockets; 0, or -1.
int plat_socketpair(int fds[2]);

// ---- Named pipes (FIFOs) --------------------------------------------------------------
// Creates a FIFO (an existing FIFO of that name is taken as created); 0, or -1.
int plat_fifo_create(const char* path);
bool plat_is_fifo(const char* path);
// Blocking opens, retried on EINTR: the read open waits for a writer, the write open
// for a reader. The descriptor, or -1 with errno set.
int plat_fifo_open_read(const char* path);
int plat_fifo_open_write(const char* path);
// A read open that does not wait for a writer; the descriptor stays non-blocking.
int plat_fifo_open_read_nonblocking(const char* path);
// A write open that does not wait: the descriptor (switched back to blocking), or -1
// with errno ENXIO while no reader has the FIFO open.
int plat_fifo_try_open_write(const char* path);

}  // namespace varnix
