/*
 * Forks and execs a daemon for a test and stops it when the object goes: the constructor waits for
 * its socket, the destructor sends SIGTERM and reaps it, and resident reads the child's VmRSS from
 * /proc.
 */
#include "tests/running_daemon.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

running_daemon::running_daemon(const std::string& program, const std::string& name, const std::string& key,
                               const std::vector<std::string>& options, const std::vector<std::string>& operands)
    : secret(dir.put("secret", key)), socket_path(dir.path + "/daemon.sock") {
  std::vector<std::string> argv = {name, "--listen=unix:" + socket_path};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(secret);
  argv.insert(argv.end(), operands.begin(), operands.end());
  pid = fork();
  if (pid == 0) {
    std::vector<char*> v;
    for (auto& a : argv) v.push_back(a.data());
    v.push_back(nullptr);
    char* env[] = {nullptr};
    if (dir.runner >= 0 && (setgid(static_cast<gid_t>(dir.runner)) != 0 || setuid(static_cast<uid_t>(dir.runner)) != 0))
      _exit(126);
    execve(program.c_str(), v.data(), env);
    _exit(127);
  }
  // At most 200 checks 10 ms apart, about two seconds; the constructor returns whether or not the
  // socket appeared.
  for (int i = 0; i < 200; ++i) {
    struct stat st;
    if (stat(socket_path.c_str(), &st) == 0) break;
    usleep(10 * 1000);
  }
}

running_daemon::~running_daemon() {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

long running_daemon::resident() const {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
