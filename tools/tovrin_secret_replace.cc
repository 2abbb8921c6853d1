// tovrin-secret-replace [--retire] [--] secret
//
// Makes the secret, or replaces it, so that the file is never empty or
// partly written, not even on a full disk or while mail is being checked:
// 64 random bytes go to a new file beside it, under a name nobody can
// foresee, created exclusively, written and flushed through its
// descriptor, and put in place by rename(2) in one step. The secret it
// replaces stays beside it as secret.old (a hard link, put in place by
// rename too), for tovrin-check-rotating and tovrin-policy. The new file
// keeps the owner and mode of the old one; a first secret gets mode 600.
// --retire removes secret.old.
//
// Root may replace any user's secret without giving that user anything:
// where someone other than root could change the directory (key_dir.h),
// every step runs as that one user, who must own the secret, so nothing
// is done that the user could not do alone; where two could, or group or
// others could, nothing is done. Runs on one secret take turns through
// the lock SECRET.lock beside it, a file only that user or root can open.
//
// Exit status 0 when done; 100 for a usage error; 111 when it failed, in
// which case the secret is as it was.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "keys/key_dir.h"
#include "keys/key_read.h"
#include "support/fatal.h"
#include "support/helpers.h"
#include "support/iobuf.h"
#include "support/sig.h"

namespace {

constexpr const char* FATAL = "tovrin-secret-replace: fatal: ";
constexpr const char* USAGE = "usage: tovrin-secret-replace [--retire] [--] secret";
constexpr int LOCK_WAIT_MS = 10000;
constexpr const char* ONLY_THEM = "; only root and the secret's owner may write there";

[[noreturn]] void usage() {
  fatal_exit(EXIT_REJECT, FATAL, USAGE, nullptr, nullptr, nullptr, nullptr, nullptr);
}

constinit key_dir dir = {};
const char* secret = nullptr;  // the path as given

// A failure after the directory is open: the line names the secret.
[[noreturn]] void fail(const char* what, int error) {
  fatal_exit(EXIT_IOFAIL, FATAL, what, secret, ": ", sys_errtext(error), nullptr, nullptr);
}

// The decimal text of n, in storage of its own (one per slot).
const char* decimal(uint64_t n, int slot) {
  static char texts[2][NUM_DIGITS_MAX + 1];
  texts[slot][num_format(texts[slot], n)] = '\0';
  return texts[slot];
}

// name followed by suffix, as a name in the secret's directory.
const char* beside(const char* name, const char* suffix, char out[NAME_MAX + 1]) {
  const uint32_t n = text_len(name), m = text_len(suffix);
  if (n + m > NAME_MAX) fail("the name is too long for ", ENAMETOOLONG);
  mem_copy(out, n, name);
  mem_copy(out + n, m + 1, suffix);
  return out;
}

// A name nobody can foresee: ".tovrin-" and 16 random letters and digits.
void fresh_name(char out[NAME_MAX + 1]) {
  unsigned char random[16];
  for (uint32_t got = 0; got < sizeof random;) {
    const ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno != EINTR) fail("cannot draw random bytes for ", errno);
    if (n > 0) got += static_cast<uint32_t>(n);
  }
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  mem_copy(out, 8, ".tovrin-");
  for (uint32_t i = 0; i < sizeof random; ++i) out[8 + i] = letters[random[i] % 36];
  out[8 + sizeof random] = '\0';
}

enum class kind : uint8_t { absent, regular, link, other };

kind kind_of(const char* name, struct stat* st) {
  if (fstatat(dir.fd, name, st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return kind::absent;
    fail("cannot look at the files beside ", errno);
  }
  if (S_ISLNK(st->st_mode)) return kind::link;
  return S_ISREG(st->st_mode) ? kind::regular : kind::other;
}

// The secret and secret.old are regular files or absent: a link or a
// directory in their place is for the administrator to look at.
void refuse_odd(kind k, const char* shown_name, const char* suffix) {
  if (k == kind::link)
    fatal_exit(EXIT_IOFAIL, FATAL, shown_name, suffix, " is a symbolic link; replace or remove it by hand",
               nullptr, nullptr, nullptr);
  if (k == kind::other)
    fatal_exit(EXIT_IOFAIL, FATAL, shown_name, suffix,
               " is not a regular file; replace or remove it by hand", nullptr, nullptr, nullptr);
}

// Runs every later step as user, with group as its only group.
void become(uid_t user, gid_t group) {
  if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0)
    fatal_exit(EXIT_IOFAIL, FATAL, "cannot become user ", decimal(user, 0), " to replace ", secret,
               ": ", &sys_error);
}

// Only root and the secret's owner may change where it lives; the
// replacement runs as that owner.
void settle_who(const struct stat* secret_st, bool has_secret, const struct stat& dir_st) {
  if (dir.writer_count == 2) {
    static err_record second = {};
    second = {nullptr, " by user ", decimal(dir.writers[1], 1), ONLY_THEM};
    fatal_exit(EXIT_IOFAIL, FATAL, dir.writer_where[0], " is writable by user ", decimal(dir.writers[0], 0),
               " and ", dir.writer_where[1], &second);
  }
  if (dir.writer_count == 0) return;
  const uid_t writer = dir.writers[0];
  const uid_t owner = has_secret ? secret_st->st_uid : geteuid() == 0 ? writer : geteuid();
  if (writer != owner)
    fatal_exit(EXIT_IOFAIL, FATAL, dir.writer_where[0], " is writable by user ", decimal(writer, 0),
               ", not only by root and the owner of ", secret, nullptr);
  if (geteuid() == 0) become(writer, has_secret ? secret_st->st_gid : dir_st.st_gid);
}

// The directory as the caller named it, for the lock's message.
const char* given_dir(char out[PATH_MAX]) {
  const uint32_t n = static_cast<uint32_t>(dir.name - secret);
  if (n == 0) return ".";
  if (n == 1) return "/";
  mem_copy(out, n - 1, secret);
  out[n - 1] = '\0';
  return out;
}

// Waits up to LOCK_WAIT_MS for the lock beside the secret, a file that
// only this user (root, or the owner it became) can create and open.
void take_turn() {
  char lock_name[NAME_MAX + 1];
  const int lock = openat(dir.fd, beside(dir.name, ".lock", lock_name),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (lock < 0) fail("cannot open the lock beside ", errno);
  struct stat st;
  if (fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    fatal_exit(EXIT_IOFAIL, FATAL, "the lock ", lock_name, " beside ", secret,
               " is not a file of this user's own", nullptr);
  const timespec pause = {0, 50 * 1000 * 1000};
  for (int waited = 0; flock(lock, LOCK_EX | LOCK_NB) != 0; waited += 50) {
    if (errno != EWOULDBLOCK && errno != EINTR) fail("cannot take the lock beside ", errno);
    if (waited >= LOCK_WAIT_MS) {
      char shown[PATH_MAX];
      fatal_exit(EXIT_IOFAIL, FATAL, "another tovrin-secret-replace is still working in ",
                 given_dir(shown), nullptr, nullptr, nullptr, nullptr);
    }
    nanosleep(&pause, nullptr);
  }
  // Held until the process ends.
}

[[noreturn]] void no_secret_to_retire() {
  fatal_exit(EXIT_IOFAIL, FATAL, "there is no secret ", secret, "; nothing was retired", nullptr,
             nullptr, nullptr);
}

void retire(kind secret_kind, kind old_kind, const char* old_name) {
  if (secret_kind == kind::absent) no_secret_to_retire();
  if (old_kind == kind::absent) {
    iobuf_puts(&iobuf_out, "tovrin-secret-replace: nothing to retire: there is no ");
    iobuf_puts(&iobuf_out, secret);
    iobuf_puts(&iobuf_out, ".old\n");
    iobuf_flush(&iobuf_out);
    return;
  }
  if (unlinkat(dir.fd, old_name, 0) != 0) fail("cannot remove the .old beside ", errno);
  fsync(dir.fd);
}

// Writes 64 random bytes to a new file under a fresh name, with the
// secret's owner and mode, and flushes it; returns its name in out and
// what it is (device and inode) in written.
void write_new(const struct stat* secret_st, bool has_secret, char out[NAME_MAX + 1],
               struct stat* written) {
  fresh_name(out);
  const int fd = openat(dir.fd, out, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot make a new file beside ", errno);
  char key[SECRET_MAX];
  int error = 0;
  for (uint32_t got = 0; got < sizeof key && error == 0;) {
    const ssize_t n = getrandom(key + got, sizeof key - got, 0);
    if (n > 0) got += static_cast<uint32_t>(n);
    if (n < 0 && errno != EINTR) error = errno;
  }
  for (uint32_t put = 0; put < sizeof key && error == 0;) {
    const ssize_t n = write(fd, key + put, sizeof key - put);
    if (n > 0) put += static_cast<uint32_t>(n);
    if (n < 0 && errno != EINTR) error = errno;
  }
  mem_wipe(key, sizeof key);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (error == 0 && has_secret) {
    const bool as_root = geteuid() == 0;
    if ((as_root && fchown(fd, secret_st->st_uid, secret_st->st_gid) != 0) ||
        fchmod(fd, secret_st->st_mode & 07777) != 0)
      error = errno;
  }
  if (error == 0 && fstat(fd, written) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlinkat(dir.fd, out, 0);
    fail("cannot write a new secret beside ", error);
  }
}

// What stands at name is the file seen as st, not something swapped in.
bool still(const char* name, const struct stat& st) {
  struct stat now;
  return fstatat(dir.fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
         now.st_ino == st.st_ino;
}

[[noreturn]] void changed_under_us() {
  fatal_exit(EXIT_IOFAIL, FATAL, "the directory changed while ", secret,
             " was replaced; look at it by hand", nullptr, nullptr, nullptr);
}

void replace(kind secret_kind, const struct stat* secret_st, const char* old_name) {
  char new_name[NAME_MAX + 1];
  struct stat written;
  const bool has_secret = secret_kind == kind::regular;
  write_new(secret_st, has_secret, new_name, &written);
  if (has_secret) {
    // The old key keeps its inode: a hard link, under a fresh name, renamed
    // over secret.old.
    char kept[NAME_MAX + 1];
    fresh_name(kept);
    if (linkat(dir.fd, dir.name, dir.fd, kept, 0) != 0) {
      const int error = errno;
      unlinkat(dir.fd, new_name, 0);
      fail("cannot keep the old secret as the .old beside ", error);
    }
    if (!still(kept, *secret_st) || !still(new_name, written)) changed_under_us();
    if (renameat(dir.fd, kept, dir.fd, old_name) != 0) {
      const int error = errno;
      unlinkat(dir.fd, kept, 0);
      unlinkat(dir.fd, new_name, 0);
      fail("cannot keep the old secret as the .old beside ", error);
    }
  }
  if (!still(new_name, written)) changed_under_us();
  if (renameat(dir.fd, new_name, dir.fd, dir.name) != 0) {
    const int error = errno;
    unlinkat(dir.fd, new_name, 0);
    fail("cannot put the new secret in place of ", error);
  }
  if (!still(dir.name, written)) changed_under_us();
  // The renames reach the disk with the directory.
  fsync(dir.fd);
}

}  // namespace

int main(int argc, char** argv) {
  sig_ignore_write_faults();
  bool retiring = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    const char* word = argv[i];
    if (text_len(word) == 2 && word[1] == '-') {
      ++i;
      break;
    }
    if (mem_diff(word, 7, "--help") == 0 || mem_diff(word, 3, "-h") == 0) {
      if (iobuf_puts(&iobuf_out, USAGE) < 0 || iobuf_puts(&iobuf_out, "\n") < 0 ||
          iobuf_flush(&iobuf_out) < 0)
        fatal_exit(EXIT_IOFAIL, FATAL, "unable to write output: ", nullptr, nullptr, nullptr, nullptr,
                   &sys_error);
      return 0;
    }
    if (mem_diff(word, 9, "--retire") != 0) usage();
    retiring = true;
  }
  if (argc - i != 1 || argv[i][0] == '\0') usage();
  secret = argv[i];

  switch (key_dir_open(secret, &dir)) {
    case key_dir_fault::none:
      break;
    case key_dir_fault::not_a_file_name:
      usage();
    case key_dir_fault::unopenable:
      fatal_exit(EXIT_IOFAIL, FATAL, "cannot open the directory ", dir.where, ": ",
                 sys_errtext(dir.error), nullptr, nullptr);
    case key_dir_fault::open_to_others:
      fatal_exit(EXIT_IOFAIL, FATAL, dir.where, " is writable by group or others", ONLY_THEM,
                 nullptr, nullptr, nullptr);
    case key_dir_fault::link_in_open_dir:
      fatal_exit(EXIT_IOFAIL, FATAL, dir.where,
                 " is a symbolic link in a directory that someone besides root may write", nullptr,
                 nullptr, nullptr, nullptr);
  }

  char old_name[NAME_MAX + 1];
  beside(dir.name, ".old", old_name);
  struct stat secret_st = {}, old_st = {}, dir_st = {};
  fstat(dir.fd, &dir_st);
  const kind before = kind_of(dir.name, &secret_st);
  // Before anything is made, the lock included.
  refuse_odd(before, secret, "");
  refuse_odd(kind_of(old_name, &old_st), secret, ".old");
  if (retiring && before == kind::absent) no_secret_to_retire();
  settle_who(&secret_st, before == kind::regular, dir_st);
  take_turn();

  // Looked at again, now that no other run can change them.
  const kind secret_kind = kind_of(dir.name, &secret_st);
  const kind old_kind = kind_of(old_name, &old_st);
  refuse_odd(secret_kind, secret, "");
  refuse_odd(old_kind, secret, ".old");
  if (retiring)
    retire(secret_kind, old_kind, old_name);
  else
    replace(secret_kind, &secret_st, old_name);
  return 0;
}
