#include "support/daemon.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "support/fatal.h"
#include "support/helpers.h"
#include "support/iobuf.h"

namespace {

// systemd passes the sockets of a unit from descriptor 3 on.
constexpr int SYSTEMD_FIRST = 3;

struct connection {
  bool open;
  int fd;
  int64_t last;  // when it last sent something, in seconds of the monotonic clock
};

// Single-threaded: no locking.
connection table[DAEMON_CONNECTIONS];
pollfd watched[DAEMON_CONNECTIONS + 1];
int slot_of[DAEMON_CONNECTIONS + 1];
char input[4096];
char output_storage[512];

int64_t seconds_now() {
  timespec t = {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec;
}

// LISTEN_PID names this process and LISTEN_FDS at least one socket.
bool passed_by_systemd() {
  const char* pid = env_find("LISTEN_PID");
  const char* fds = env_find("LISTEN_FDS");
  uint64_t p = 0, n = 0;
  return pid != nullptr && fds != nullptr && num_whole(pid, &p) && p == static_cast<uint64_t>(getpid()) &&
         num_whole(fds, &n) && n >= 1;
}

int bound_at(const char* path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const uint32_t len = text_len(path);
  if (len >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  mem_copy(address.sun_path, len + 1, path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void close_slot(connection* c) {
  close(c->fd);
  c->open = false;
}

// Takes every connection waiting; one for which there is no room is
// closed at once.
void accept_waiting(int listener, const daemon_protocol& p, int64_t now) {
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    int k = 0;
    while (k < DAEMON_CONNECTIONS && table[k].open) ++k;
    if (k == DAEMON_CONNECTIONS) {
      close(fd);
      continue;
    }
    table[k] = {true, fd, now};
    p.open(p.request(k));
  }
}

// Reads what the connection in slot k sent and answers every request it
// completes; false when the connection is to end.
bool serve(int k, const daemon_protocol& p, int64_t now) {
  connection& c = table[k];
  const ssize_t n = read(c.fd, input, sizeof input);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  c.last = now;
  void* const request = p.request(k);
  for (uint32_t at = 0; at < static_cast<uint32_t>(n);) {
    at += p.read(request, input + at, static_cast<uint32_t>(n) - at);
    if (!p.complete(request)) continue;
    // The answer goes out at once or not at all: the socket never blocks.
    iobuf out;
    iobuf_init(&out, fd_write, c.fd, output_storage, sizeof output_storage);
    const bool more = p.answer(request, &out);
    if (iobuf_flush(&out) < 0 || !more) return false;
    p.start(request);
  }
  return true;
}

}  // namespace

const char* daemon_unix_path(const char* value) {
  if (text_starts(value, "unix:") == 0 || value[5] == '\0') return nullptr;
  return value + 5;
}

int daemon_listener(const char* path) {
  if (passed_by_systemd()) return SYSTEMD_FIRST;
  if (path == nullptr) {
    errno = ENOENT;
    return -1;
  }
  return bound_at(path);
}

void daemon_run(int listener, const daemon_protocol& p, const char* fatal_prefix) {
  if (geteuid() == 0) fatal_exit(EXIT_REJECT, fatal_prefix, "refuses to serve as root: run it as its own user");
  fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
  for (;;) {
    int count = 0;
    watched[count++] = {listener, POLLIN, 0};
    for (int k = 0; k < DAEMON_CONNECTIONS; ++k) {
      if (!table[k].open) continue;
      slot_of[count] = k;
      watched[count++] = {table[k].fd, POLLIN, 0};
    }
    // Once a second at least, for the connections that stay silent.
    if (poll(watched, static_cast<nfds_t>(count), 1000) < 0 && errno != EINTR)
      fatal_exit(EXIT_IOFAIL, fatal_prefix, "unable to wait for connections: ", &sys_error);
    const int64_t now = seconds_now();
    for (int i = 1; i < count; ++i) {
      connection& c = table[slot_of[i]];
      if (watched[i].revents != 0 && !serve(slot_of[i], p, now)) close_slot(&c);
      if (!c.open) continue;
      const int idle = p.idle_seconds(p.request(slot_of[i]));
      if (idle > 0 && now - c.last >= idle) close_slot(&c);
    }
    if ((watched[0].revents & POLLIN) != 0) accept_waiting(listener, p, now);
  }
}
