// The Postfix side of a connection to a service that spawn(8) runs (the
// policy service, the socketmap): the service is started with its
// standard input, output and error all on one end of a socket pair, as
// spawn(8) starts it, with every signal at its default disposition; the
// other end sends requests and reads replies.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "tests/child.h"

struct spawn_peer {
  int fd = -1;
  int pid = -1;
  std::string unread;  // bytes read past the last reply
};

// Starts the program at path with argv (argv[0] included) and env; as the
// user and group uid where it is not -1 (the test runs as root then).
spawn_peer spawn_start(const std::string& path, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env, int uid = -1);

// Sends a policy request and reads the reply, up to and including the
// empty line that ends it; what was read when the connection ended
// otherwise.
std::string policy_ask(spawn_peer& peer, const std::string& request);

// Sends request as a netstring and reads one netstring reply: its text,
// or what was read when the connection ended before it was whole.
std::string socketmap_ask(spawn_peer& peer, const std::string& request);

// Sends bytes without waiting for a reply.
void spawn_send(spawn_peer& peer, const std::string& bytes);

// Closes our end and returns everything the service still wrote, then its
// exit status (-1 when it did not exit normally).
int spawn_finish(spawn_peer& peer, std::string* rest = nullptr);

// Makes this process's /dev/log a socket of its own, in a private mount
// namespace over a fresh tmpfs (and a network namespace whose sockets
// queue thousands of datagrams): the socket to read what is logged, or
// -1. Needs root. Every process this one starts afterwards logs to it.
int private_dev_log();

// Runs body in a child process that has a /dev/log of its own, bound by
// the test in a private mount namespace over a fresh tmpfs, so that what
// the service logs can be read. The result's out is what body returned,
// then each logged line with a newline. Needs root. With reading, the
// logger reads only while *reading is true, as a logger that hangs (a
// full disk, a remote target) takes nothing; body sets it.
child_result with_private_log(const std::function<std::string()>& body,
                              const std::atomic<bool>* reading = nullptr);

// Logged lines with the pid in each "[1234]" shown as "[PID]".
std::string without_pids(std::string text);
