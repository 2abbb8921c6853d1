#include "keys/key_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "keys/key_read.h"
#include "keys/key_roles.h"
#include "support/helpers.h"

namespace {

constexpr int LOCK_WAIT_MS = 10000;

replace_fault fault(replace_reason reason, int error = 0, const char* suffix = "") {
  return {reason, suffix, error};
}

// name followed by suffix, as a name in the secret's directory.
replace_fault beside(const char* name, const char* suffix, char out[NAME_MAX + 1]) {
  const uint32_t n = text_len(name), m = text_len(suffix);
  if (n + m > NAME_MAX) return fault(replace_reason::name_too_long, ENAMETOOLONG);
  mem_copy(out, n, name);
  mem_copy(out + n, m + 1, suffix);
  return REPLACE_DONE;
}

replace_fault random_bytes(void* to, uint32_t len) {
  char* bytes = static_cast<char*>(to);
  for (uint32_t got = 0; got < len;) {
    const ssize_t n = getrandom(bytes + got, len - got, 0);
    if (n < 0 && errno != EINTR) return fault(replace_reason::no_random, errno);
    if (n > 0) got += static_cast<uint32_t>(n);
  }
  return REPLACE_DONE;
}

// A name nobody can foresee: ".tovrin-" and 16 random letters and digits.
replace_fault fresh_name(char out[NAME_MAX + 1]) {
  unsigned char random[16];
  const replace_fault f = random_bytes(random, sizeof random);
  if (!replace_done(f)) return f;
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  mem_copy(out, 8, ".tovrin-");
  for (uint32_t i = 0; i < sizeof random; ++i) out[8 + i] = letters[random[i] % 36];
  out[8 + sizeof random] = '\0';
  return REPLACE_DONE;
}

enum class kind : uint8_t { absent, regular, link, other };

replace_fault kind_of(const key_replacement& r, const char* name, struct stat* st, kind* k) {
  if (fstatat(r.dir.fd, name, st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return fault(replace_reason::cannot_look, errno);
    *k = kind::absent;
  } else {
    *k = S_ISLNK(st->st_mode) ? kind::link : S_ISREG(st->st_mode) ? kind::regular : kind::other;
  }
  return REPLACE_DONE;
}

// The files of the key roles are regular files or absent: a link or a
// directory in their place is for the administrator to look at.
replace_fault look_at_key_files(key_replacement* r) {
  for (const key_role& role : KEY_ROLES) {
    char name[NAME_MAX + 1];
    replace_fault f = beside(r->dir.name, role.suffix, name);
    struct stat st;
    kind k = kind::absent;
    if (replace_done(f)) f = kind_of(*r, name, &st, &k);
    if (!replace_done(f)) return f;
    if (k == kind::link) return fault(replace_reason::link_in_place, 0, role.suffix);
    if (k == kind::other) return fault(replace_reason::odd_in_place, 0, role.suffix);
    if (role.kind == key_kind::issuing) {
      r->has_secret = k == kind::regular;
      if (r->has_secret) r->secret_st = st;
    }
  }
  return REPLACE_DONE;
}

replace_fault dir_fault(key_dir_fault f, const key_dir& dir) {
  switch (f) {
    case key_dir_fault::none:
      return REPLACE_DONE;
    case key_dir_fault::not_a_file_name:
      return fault(replace_reason::not_a_file_name);
    case key_dir_fault::unopenable:
      return fault(replace_reason::dir_unopenable, dir.error);
    case key_dir_fault::open_to_others:
      return fault(replace_reason::dir_open_to_others);
    case key_dir_fault::link_in_open_dir:
      return fault(replace_reason::dir_link_in_open_dir);
  }
  return fault(replace_reason::dir_unopenable, dir.error);
}

// Only root and the secret's owner may change where it lives; the
// replacement runs as that owner, with the secret's group (or the
// directory's, for a first secret) as its only group.
replace_fault settle_who(key_replacement* r) {
  const key_dir& dir = r->dir;
  if (dir.writer_count == 2) return fault(replace_reason::two_writers);
  if (dir.writer_count == 0) return REPLACE_DONE;
  const uid_t writer = dir.writers[0];
  const uid_t owner = r->has_secret ? r->secret_st.st_uid : geteuid() == 0 ? writer : geteuid();
  if (writer != owner) return fault(replace_reason::writer_not_owner);
  if (geteuid() != 0) return REPLACE_DONE;
  struct stat dir_st = {};
  fstat(dir.fd, &dir_st);
  const gid_t group = r->has_secret ? r->secret_st.st_gid : dir_st.st_gid;
  if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(writer) != 0)
    return fault(replace_reason::cannot_become, errno);
  return REPLACE_DONE;
}

// Waits up to LOCK_WAIT_MS for the lock beside the secret, a file that
// only this user (root, or the owner it became) can create and open. Held
// until the process ends.
replace_fault take_turn(const key_replacement& r) {
  char lock_name[NAME_MAX + 1];
  const replace_fault f = beside(r.dir.name, ".lock", lock_name);
  if (!replace_done(f)) return f;
  const int lock = openat(r.dir.fd, lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (lock < 0) return fault(replace_reason::lock_unopenable, errno);
  struct stat st;
  if (fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    return fault(replace_reason::lock_not_own);
  const timespec pause = {0, 50 * 1000 * 1000};
  for (int waited = 0; flock(lock, LOCK_EX | LOCK_NB) != 0; waited += 50) {
    if (errno != EWOULDBLOCK && errno != EINTR) return fault(replace_reason::lock_failed, errno);
    if (waited >= LOCK_WAIT_MS) return fault(replace_reason::lock_busy);
    nanosleep(&pause, nullptr);
  }
  return REPLACE_DONE;
}

// What stands at name is the file seen as st, not something swapped in.
bool still(const key_replacement& r, const char* name, const struct stat& st) {
  struct stat now;
  return fstatat(r.dir.fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
         now.st_ino == st.st_ino;
}

replace_fault write_all(int fd, const char* bytes, uint32_t len) {
  for (uint32_t put = 0; put < len;) {
    const ssize_t n = write(fd, bytes + put, len - put);
    if (n > 0) put += static_cast<uint32_t>(n);
    if (n < 0 && errno != EINTR) return fault(replace_reason::cannot_write_new, errno);
  }
  return REPLACE_DONE;
}

// Writes 64 random bytes to a new file under a fresh name, with the
// secret's owner and mode, and flushes it; returns its name in out and
// what it is (device and inode) in written. Nothing is left on failure.
replace_fault write_new(const key_replacement& r, char out[NAME_MAX + 1], struct stat* written) {
  replace_fault f = fresh_name(out);
  if (!replace_done(f)) return f;
  const int fd = openat(r.dir.fd, out, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fault(replace_reason::cannot_make_new, errno);
  char key[SECRET_MAX];
  f = random_bytes(key, sizeof key);
  if (!replace_done(f)) f.reason = replace_reason::cannot_write_new;
  if (replace_done(f)) f = write_all(fd, key, sizeof key);
  mem_wipe(key, sizeof key);
  if (replace_done(f) && fsync(fd) != 0) f = fault(replace_reason::cannot_write_new, errno);
  if (replace_done(f) && r.has_secret) {
    const bool as_root = geteuid() == 0;
    if ((as_root && fchown(fd, r.secret_st.st_uid, r.secret_st.st_gid) != 0) ||
        fchmod(fd, r.secret_st.st_mode & 07777) != 0)
      f = fault(replace_reason::cannot_write_new, errno);
  }
  if (replace_done(f) && fstat(fd, written) != 0) f = fault(replace_reason::cannot_write_new, errno);
  if (close(fd) != 0 && replace_done(f)) f = fault(replace_reason::cannot_write_new, errno);
  if (!replace_done(f)) unlinkat(r.dir.fd, out, 0);
  return f;
}

// The secret keeps its inode as secret.old: a hard link under a fresh
// name, renamed over secret.old. new_name is removed on failure.
replace_fault keep_old(const key_replacement& r, const char* old_name, const char* new_name,
                       const struct stat& written) {
  char kept[NAME_MAX + 1];
  replace_fault f = fresh_name(kept);
  if (replace_done(f) && linkat(r.dir.fd, r.dir.name, r.dir.fd, kept, 0) != 0)
    f = fault(replace_reason::cannot_keep_old, errno);
  if (!replace_done(f)) {
    unlinkat(r.dir.fd, new_name, 0);
    return f;
  }
  if (!still(r, kept, r.secret_st) || !still(r, new_name, written)) return fault(replace_reason::changed_under_us);
  if (renameat(r.dir.fd, kept, r.dir.fd, old_name) != 0) {
    f = fault(replace_reason::cannot_keep_old, errno);
    unlinkat(r.dir.fd, kept, 0);
    unlinkat(r.dir.fd, new_name, 0);
  }
  return f;
}

}  // namespace

replace_fault replace_begin(key_replacement* r, const char* secret, bool retiring) {
  r->secret = secret;
  r->has_secret = false;
  replace_fault f = dir_fault(key_dir_open(secret, &r->dir), r->dir);
  // Before anything is made, the lock included.
  if (replace_done(f)) f = look_at_key_files(r);
  if (replace_done(f) && retiring && !r->has_secret) f = fault(replace_reason::no_secret);
  if (replace_done(f)) f = settle_who(r);
  if (replace_done(f)) f = take_turn(*r);
  // Looked at again, now that no other run can change them.
  if (replace_done(f)) f = look_at_key_files(r);
  return f;
}

replace_fault replace_secret(key_replacement* r) {
  char old_name[NAME_MAX + 1];
  replace_fault f = beside(r->dir.name, KEY_ROLES[KEY_OLD].suffix, old_name);
  char new_name[NAME_MAX + 1];
  struct stat written;
  if (replace_done(f)) f = write_new(*r, new_name, &written);
  if (replace_done(f) && r->has_secret) f = keep_old(*r, old_name, new_name, written);
  if (!replace_done(f)) return f;
  if (!still(*r, new_name, written)) return fault(replace_reason::changed_under_us);
  if (renameat(r->dir.fd, new_name, r->dir.fd, r->dir.name) != 0) {
    f = fault(replace_reason::cannot_put_in_place, errno);
    unlinkat(r->dir.fd, new_name, 0);
    return f;
  }
  if (!still(*r, r->dir.name, written)) return fault(replace_reason::changed_under_us);
  // The renames reach the disk with the directory.
  fsync(r->dir.fd);
  return REPLACE_DONE;
}

replace_fault replace_retire(key_replacement* r) {
  if (!r->has_secret) return fault(replace_reason::no_secret);
  char old_name[NAME_MAX + 1];
  replace_fault f = beside(r->dir.name, KEY_ROLES[KEY_OLD].suffix, old_name);
  if (!replace_done(f)) return f;
  if (unlinkat(r->dir.fd, old_name, 0) != 0) {
    if (errno == ENOENT) return fault(replace_reason::nothing_to_retire);
    return fault(replace_reason::cannot_remove_old, errno);
  }
  fsync(r->dir.fd);
  return REPLACE_DONE;
}

int replace_status(const replace_fault& f) {
  switch (f.reason) {
    case replace_reason::done:
    case replace_reason::nothing_to_retire:
      return 0;
    case replace_reason::not_a_file_name:
      return EXIT_REJECT;
    default:
      return EXIT_IOFAIL;
  }
}
