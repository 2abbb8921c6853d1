// A daemon of tovrin's (tovrin-policy, tovrin-milter) on a Unix socket in
// a folder of its own, as nobody when the test runs as root (the daemons
// refuse root), for the test's lifetime.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/child.h"

struct running_daemon {
  runner_dir dir;
  std::string secret;
  std::string socket_path;
  pid_t pid = -1;

  // Runs program as name with --listen=unix:SOCKET, options, the secret
  // (key) and operands, and waits for its socket.
  running_daemon(const std::string& program, const std::string& name, const std::string& key,
                 const std::vector<std::string>& options, const std::vector<std::string>& operands);
  ~running_daemon();
  running_daemon(const running_daemon&) = delete;
  running_daemon& operator=(const running_daemon&) = delete;

  // Resident memory, in kB.
  long resident() const;
};
