/*
 * Runs test bodies in forked children with their descriptors redirected, and makes temporary
 * directories for them. run_in_child captures descriptors 1 and 2 in unlinked temporary files,
 * forks, and applies child_setup in the child. The child then runs the body and exits 0, while the
 * parent waits and reads both files back from the start. run_program wraps run_in_child with a
 * body that sets standard input, resets every signal and the mask, takes an optional user, and
 * execs. scratch_dir makes the directories, and runner_dir hands ownership to nobody when the test
 * runs as root.
 */
#include "tests/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  // The child's writes share this descriptor's offset, which is left at the end, so rewinding is
  // needed to read from the start.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

int temp_file() {
  char name[] = "/tmp/tovrin-child-XXXXXX";
  const int fd = mkstemp(name);
  // Unlinked at once, because the open descriptor keeps the file alive while the name goes, so
  // nothing is left in /tmp.
  unlink(name);
  return fd;
}

int exit_status(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// The write end of a pipe that nobody can read any more.
int pipe_without_reader() {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  close(ends[0]);
  return ends[1];
}

// Output goes to unlinked temporary files rather than pipes, so a child that
// writes a lot cannot block on a reader that is waiting for it to end.
struct captured {
  int out = temp_file();
  int err = temp_file();
  ~captured() {
    close(out);
    close(err);
  }
  void collect(child_result& r) {
    r.out = read_all(out);
    r.err = read_all(err);
  }
};

}  // namespace

child_result run_in_child(const std::function<void()>& body, const child_setup& setup) {
  captured files;
  // Stdio buffers are flushed before the fork, so output pending in the parent is not written
  // twice, once by each process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = setup.stdout_path.empty() ? files.out
                                              : open(setup.stdout_path.c_str(), O_WRONLY);
    dup2(setup.stdout_no_reader ? pipe_without_reader() : out, 1);
    dup2(setup.stderr_no_reader ? pipe_without_reader() : files.err, 2);
    if (setup.close_stdout) close(1);
    if (setup.close_stderr) close(2);
    if (setup.file_size_limit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(setup.file_size_limit),
                            static_cast<rlim_t>(setup.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    body();
    // _exit skips atexit handlers and stdio flushing, which would otherwise run the parent's
    // copied state again in the child.
    _exit(0);
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  child_result r;
  r.status = exit_status(wait_status);
  r.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  files.collect(r);
  return r;
}

child_result run_program(const std::string& path, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env, const child_setup& setup) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  return run_in_child(
      [&] {
        const char* in = setup.stdin_path.empty() ? "/dev/null" : setup.stdin_path.c_str();
        const int input = open(in, O_RDONLY);
        dup2(input, 0);
        close(input);
        // Signal numbers start at 1. Setting SIGKILL and SIGSTOP fails, and those failures are
        // ignored.
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Exit 126 means the user could not be taken and 127 means execve failed, so a test can
        // tell these from the program's own status.
        if (setup.uid >= 0 && (setgid(static_cast<gid_t>(setup.uid)) != 0 ||
                               setuid(static_cast<uid_t>(setup.uid)) != 0))
          _exit(126);
        execve(path.c_str(), args.data(), envp.data());
        _exit(127);
      },
      setup);
}

scratch_dir::scratch_dir() {
  char name[] = "/tmp/tovrin-test-XXXXXX";
  path = mkdtemp(name);
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  // Owner permissions are restored on the directory first, so remove_all can enter it even after a
  // test changed its mode.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path, ignored);
}

std::string scratch_dir::file(const std::string& name, const std::string& bytes,
                              int mode) const {
  const std::string p = path + "/" + name;
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    close(fd);
  }
  chmod(p.c_str(), static_cast<mode_t>(mode));
  return p;
}

runner_dir::runner_dir() : runner(geteuid() == 0 ? 65534 : -1) { give(path); }

void runner_dir::give(const std::string& p) const {
  if (runner >= 0 && lchown(p.c_str(), static_cast<uid_t>(runner), static_cast<gid_t>(runner)) != 0) {
    std::perror(p.c_str());
    std::abort();
  }
}

std::string runner_dir::put(const std::string& name, const std::string& bytes, int mode) const {
  const std::string p = file(name, bytes, mode);
  give(p);
  return p;
}

child_setup runner_dir::as_runner() const {
  child_setup s;
  s.uid = runner;
  return s;
}
