/*
 * Starts a service with all three standard streams on one end of a socket pair and talks to it
 * from the other end. Each ask sends one request and reads one reply. socketmap_ask keeps bytes
 * read past a reply in peer.unread, and spawn_finish returns those first. spawn_finish closes the
 * fd and reaps the child, so it comes last. with_private_log uses private_dev_log to collect what
 * a body's services log.
 */
#include "tests/spawn_peer.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

spawn_peer spawn_start(const std::string& path, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env, int uid) {
  int ends[2];
  // The dup2 copies in the child lose close-on-exec, so only stdin, stdout and stderr survive
  // execve while both original ends close.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  // The pointers are built before fork, so the child only resets state and execs.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    for (int fd = 0; fd < 3; ++fd) dup2(ends[1], fd);
    // Ignored signals and the signal mask are inherited across fork and exec, so both are reset
    // here.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // setgid must come before setuid, since a process that is no longer root cannot change its
    // group; 126 marks that failure, 127 a failed execve.
    if (uid >= 0 && (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0))
      _exit(126);
    execve(path.c_str(), args.data(), envp.data());
    _exit(127);
  }
  // With the child's end closed here, reads see end of file once the service exits.
  close(ends[1]);
  return {ends[0], pid, {}};
}

void spawn_send(spawn_peer& peer, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = send(peer.fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    // MSG_NOSIGNAL makes a closed peer an error here rather than SIGPIPE; the rest of bytes is
    // then dropped.
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

std::string policy_ask(spawn_peer& peer, const std::string& request) {
  spawn_send(peer, request);
  // One request at a time, so nothing after this reply can arrive yet.
  std::string reply;
  char buf[512];
  while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\n\n") != 0) {
    const ssize_t n = read(peer.fd, buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  return reply;
}

std::string socketmap_ask(spawn_peer& peer, const std::string& request) {
  spawn_send(peer, std::to_string(request.size()) + ":" + request + ",");
  // The length, then that many bytes and the comma; what follows them
  // stays for the next reply.
  std::string& got = peer.unread;
  char buf[512];
  for (;;) {
    const std::size_t colon = got.find(':');
    if (colon != std::string::npos) {
      // With got "4:OK a,3:..." colon is 1 and len 4; once got holds 1+1+4+1 = 7 bytes, text is
      // "OK a," and the rest stays.
      const std::size_t len = std::strtoul(got.c_str(), nullptr, 10);
      if (got.size() >= colon + 1 + len + 1) {
        std::string text = got.substr(colon + 1, len + 1);
        got.erase(0, colon + 1 + len + 1);
        // The byte after the length is dropped only when it is a comma; any other byte stays in
        // the returned text.
        if (text.back() == ',') text.pop_back();
        return text;
      }
    }
    const ssize_t n = read(peer.fd, buf, sizeof buf);
    if (n <= 0) {
      // At end of file this is the partial text after the colon, or empty when no length was seen.
      std::string text = colon == std::string::npos ? std::string() : got.substr(colon + 1);
      got.clear();
      return text;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
}

int spawn_finish(spawn_peer& peer, std::string* rest) {
  // Closing only our writing half lets the service see end of input while its last output can
  // still be read.
  shutdown(peer.fd, SHUT_WR);
  std::string left = std::move(peer.unread);
  char buf[4096];
  for (ssize_t n; (n = read(peer.fd, buf, sizeof buf)) > 0;) left.append(buf, static_cast<std::size_t>(n));
  if (rest != nullptr) *rest = left;
  close(peer.fd);
  int status = 0;
  waitpid(peer.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int private_dev_log() {
  // Making / recursively private keeps the tmpfs over /dev out of the parent namespace, and that
  // tmpfs hides the system's /dev/log.
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") != 0)
    return -1;
  // A logger that reads keeps up however loaded the machine is: its
  // socket, made in a network namespace of its own, queues thousands of
  // lines where the system's default (net.unix.max_dgram_qlen) is ten,
  // and a service drops a line that finds the queue full.
  if (FILE* qlen = std::fopen("/proc/sys/net/unix/max_dgram_qlen", "w")) {
    std::fputs("100000\n", qlen);
    std::fclose(qlen);
  }
  const int logger = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
  if (logger < 0 || bind(logger, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  // Services that run as another user (nobody, in the tests) log too.
  chmod("/dev/log", 0666);
  return logger;
}

child_result with_private_log(const std::function<std::string()>& body, const std::atomic<bool>* reading) {
  return run_in_child([&] {
    const int logger = private_dev_log();
    if (logger < 0) _exit(2);

    // Read while body runs.
    std::string logged;
    std::atomic<bool> body_done{false};
    // While *reading is false nothing is taken, so datagrams queue; if body finishes then, those
    // left queued are not collected.
    std::thread reader([&] {
      pollfd ready = {logger, POLLIN, 0};
      char line[2048];
      for (;;) {
        if (reading != nullptr && !*reading) {
          if (body_done) return;
          usleep(1000);
        } else if (poll(&ready, 1, 20) == 1) {
          const ssize_t n = recv(logger, line, sizeof line, 0);
          if (n <= 0) return;
          logged.append(line, static_cast<std::size_t>(n)).append("\n");
        } else if (body_done) {
          return;
        }
      }
    });
    const std::string out = body();
    // Set only after body returns, so the reader still drains the queue and stops at the first
    // empty 20 ms poll.
    body_done = true;
    reader.join();
    // Printed by the child, so the result's out holds body's text, then the logged lines.
    std::printf("%s%s", out.c_str(), logged.c_str());
    std::fflush(stdout);
  });
}

// The pid in each "[1234]" of logged lines, as "[PID]".
std::string without_pids(std::string text) {
  // "policy[1234]: x" becomes "policy[PID]: x"; "[]" and "[12a]" stay as they are.
  for (std::size_t open = text.find('['); open != std::string::npos; open = text.find('[', open + 1)) {
    const std::size_t close = text.find_first_not_of("0123456789", open + 1);
    if (close != std::string::npos && close > open + 1 && text[close] == ']')
      text.replace(open + 1, close - open - 1, "PID");
  }
  return text;
}
