// The skeleton of a daemon that a mail system asks over a socket, many
// connections at once, from fixed storage: one process and one thread,
// poll(2) over the listening socket and a fixed table of connections, each
// with its own request record. It listens on the socket that systemd
// passes it (socket activation: LISTEN_PID and LISTEN_FDS name descriptor
// 3), or on a Unix socket it binds itself; it never serves as root. Each
// complete request is answered at once, on a socket that never blocks: a
// client that does not read its answer is dropped, and holds no one else
// up. A connection that has sent nothing for as long as its protocol
// allows (DAEMON_IDLE_SECONDS, unless the protocol says otherwise) is
// closed; at capacity a new connection is accepted and closed at once, so
// that the client fails fast and its mail waits. What it logs never holds
// it up (support/log.h).
#pragma once

#include <stdint.h>

struct iobuf;

// Connections served at once, and the seconds one may stay silent.
inline constexpr int DAEMON_CONNECTIONS = 512;
inline constexpr int DAEMON_IDLE_SECONDS = 10;

// A protocol as the daemon runs it on each connection: the request
// record of each slot of the table, and what reads and answers it.
struct daemon_protocol {
  // The request record of slot k, 0 <= k < DAEMON_CONNECTIONS.
  void* (*request)(int slot);
  // Makes the record ready for a new connection.
  void (*open)(void* request);
  // Makes a request ready for the next one on the same connection.
  void (*start)(void* request);
  // Reads bytes into it and returns how many it consumed: all of them, or
  // fewer when the request ended before the last.
  uint32_t (*read)(void* request, const char* bytes, uint32_t len);
  bool (*complete)(const void* request);
  // Puts the reply to a complete request on out, nothing where the
  // protocol answers nothing; false when the connection is to end after it.
  bool (*answer)(void* request, iobuf* out);
  // The seconds the connection may stay silent in the state the record
  // is in; 0: as long as it likes.
  int (*idle_seconds)(const void* request);
};

// A protocol's silence allowed in every state.
template <typename R>
int daemon_idle_default(const R&) {
  return DAEMON_IDLE_SECONDS;
}

// The protocol over a request record R, which Open makes ready for a new
// connection and Start for the next request on it, Read fills, which is
// whole once its member complete is true, which Answer answers on out
// (false: the connection ends after it), and which may stay silent for
// Idle's seconds: one record of its own for every connection, written
// once for every protocol.
template <typename R, void (*Start)(R*), uint32_t (*Read)(R*, const char*, uint32_t), bool (*Answer)(R*, iobuf*),
          void (*Open)(R*) = Start, int (*Idle)(const R&) = daemon_idle_default<R>>
daemon_protocol daemon_over() {
  static R slots[DAEMON_CONNECTIONS];
  return {[](int slot) -> void* { return &slots[slot]; }, [](void* r) { Open(static_cast<R*>(r)); },
          [](void* r) { Start(static_cast<R*>(r)); },
          [](void* r, const char* bytes, uint32_t len) { return Read(static_cast<R*>(r), bytes, len); },
          [](const void* r) { return static_cast<const R*>(r)->complete; },
          [](void* r, iobuf* out) { return Answer(static_cast<R*>(r), out); },
          [](const void* r) { return Idle(*static_cast<const R*>(r)); }};
}

// The path of a --listen=unix:PATH option's value, or null where the
// value is not unix: and a path.
const char* daemon_unix_path(const char* value);

// The listening socket: the one systemd passed to this process, or else,
// where path is not null, a Unix stream socket bound at path (whatever
// stood there as a socket is replaced). A descriptor, or -1 with errno set
// (ENOENT where there is neither).
int daemon_listener(const char* path);

// Serves connections on listener with protocol for good. Under uid 0 it
// serves nothing and ends with status EXIT_REJECT, and where it cannot
// wait for connections any more with EXIT_IOFAIL, each with its fatal
// line on standard error after fatal_prefix.
[[noreturn]] void daemon_run(int listener, const daemon_protocol& protocol, const char* fatal_prefix);
