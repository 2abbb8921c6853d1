/*
 * Connects tests to a Unix stream socket the way ${readsocket} does: readsocket_ask opens its own
 * connection, sends the request, shuts the write side and reads until the peer closes or the
 * 15-second receive timeout ends reads.
 */
#include "tests/unix_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

int unix_connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  const timeval wait = {15, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

void unix_send(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // MSG_NOSIGNAL turns a peer that has closed into an error return here rather than a SIGPIPE.
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

std::string unix_read_to_end(int fd) {
  std::string got;
  char buf[1024];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

std::string readsocket_ask(const std::string& path, const std::string& request) {
  const int fd = unix_connect(path);
  if (fd < 0) return "no connection";
  unix_send(fd, request);
  // The end of file this sends tells the server the request is complete.
  shutdown(fd, SHUT_WR);
  std::string reply = unix_read_to_end(fd);
  close(fd);
  return reply;
}
