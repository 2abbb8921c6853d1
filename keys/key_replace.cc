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
#include "keys/key_status.h"
#include "keys/key_trust.h"
#include "support/helpers.h"

namespace {

constexpr int LOCK_WAIT_MS = 10000;

replace_fault fault(replace_reason reason, int error = 0, const char* suffix = "") {
  return {reason, suffix, error, VERDICT_GOOD};
}

// name followed by suffix, as a name in the secret's directory.
replace_fault beside(const char* name, const char* suffix, char out[NAME_MAX + 1]) {
  if (!key_beside(out, NAME_MAX + 1, name, suffix)) return fault(replace_reason::name_too_long, ENAMETOOLONG);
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
    if (&role == &KEY_ROLES[KEY_NEW]) r->has_new = k == kind::regular;
  }
  // Every step but a plain replacement works beside a secret, and that
  // one would leave a staged key behind it.
  if (r->step != replace_step::replace && !r->has_secret) return fault(replace_reason::no_secret);
  if (r->step == replace_step::replace && r->has_new) return fault(replace_reason::staged);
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
  const replace_fault f = beside(r.dir.name, REPLACE_LOCK_SUFFIX, lock_name);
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

// Writes the new key (the given one, or 64 random bytes) to a new file
// under a fresh name, with the secret's owner and mode, and flushes it;
// returns its name in out and what it is (device and inode) in written.
// Nothing is left on failure.
replace_fault write_new(const key_replacement& r, char out[NAME_MAX + 1], struct stat* written) {
  replace_fault f = fresh_name(out);
  if (!replace_done(f)) return f;
  const int fd = openat(r.dir.fd, out, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fault(replace_reason::cannot_make_new, errno);
  char key[SECRET_MAX];
  uint32_t key_len = sizeof key;
  if (r.given != nullptr) {
    key_len = static_cast<uint32_t>(r.given->len);
    mem_copy(key, key_len, r.given->bytes);
  } else {
    f = random_bytes(key, sizeof key);
    if (!replace_done(f)) f.reason = replace_reason::cannot_write_new;
  }
  if (replace_done(f)) f = write_all(fd, key, key_len);
  mem_wipe(key, sizeof key);
  if (replace_done(f) && fsync(fd) != 0) f = fault(replace_reason::cannot_write_new, errno);
  if (replace_done(f) && r.has_secret) {
    const bool as_root = geteuid() == 0;
    if ((as_root && fchown(fd, r.secret_st.st_uid, r.secret_st.st_gid) != 0) ||
        fchmod(fd, r.secret_st.st_mode & 07777) != 0)
      f = fault(replace_reason::cannot_write_new, errno);
  }
  // The group and mode asked for, through the descriptor: nothing that
  // someone could swap is named.
  if (replace_done(f) && r.group >= 0 && fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(r.group)) != 0)
    f = fault(replace_reason::cannot_write_new, errno);
  if (replace_done(f) && r.mode >= 0 && fchmod(fd, static_cast<mode_t>(r.mode)) != 0)
    f = fault(replace_reason::cannot_write_new, errno);
  if (replace_done(f) && fstat(fd, written) != 0) f = fault(replace_reason::cannot_write_new, errno);
  if (close(fd) != 0 && replace_done(f)) f = fault(replace_reason::cannot_write_new, errno);
  if (!replace_done(f)) unlinkat(r.dir.fd, out, 0);
  return f;
}

// The secret keeps its inode as secret.old: a hard link under a fresh
// name, renamed over secret.old. Nothing is left on failure.
replace_fault keep_old(const key_replacement& r, const char* old_name) {
  char kept[NAME_MAX + 1];
  replace_fault f = fresh_name(kept);
  if (replace_done(f) && linkat(r.dir.fd, r.dir.name, r.dir.fd, kept, 0) != 0)
    f = fault(replace_reason::cannot_keep_old, errno);
  if (!replace_done(f)) return f;
  if (!still(r, kept, r.secret_st)) return fault(replace_reason::changed_under_us);
  if (renameat(r.dir.fd, kept, r.dir.fd, old_name) != 0) {
    f = fault(replace_reason::cannot_keep_old, errno);
    unlinkat(r.dir.fd, kept, 0);
  }
  return f;
}

// Renames from (the file seen as st) over to, and sees that it arrived.
replace_fault put_in_place(const key_replacement& r, const char* from, const struct stat& st, const char* to) {
  if (!still(r, from, st)) return fault(replace_reason::changed_under_us);
  if (renameat(r.dir.fd, from, r.dir.fd, to) != 0) return fault(replace_reason::cannot_put_in_place, errno);
  if (!still(r, to, st)) return fault(replace_reason::changed_under_us);
  return REPLACE_DONE;
}

// The name of role's file beside the secret.
replace_fault name_of(const key_replacement& r, int role, char out[NAME_MAX + 1]) {
  return beside(r.dir.name, KEY_ROLES[role].suffix, out);
}

// The new key in role's file: the secret (which stays beside it as
// secret.old, where there was one) or secret.new.
replace_fault install(key_replacement* r, int role) {
  char old_name[NAME_MAX + 1], target[NAME_MAX + 1], new_name[NAME_MAX + 1];
  struct stat written;
  replace_fault f = name_of(*r, KEY_OLD, old_name);
  if (replace_done(f)) f = name_of(*r, role, target);
  if (replace_done(f)) f = write_new(*r, new_name, &written);
  if (!replace_done(f)) return f;
  if (role == KEY_SECRET && r->has_secret) f = keep_old(*r, old_name);
  if (replace_done(f)) f = put_in_place(*r, new_name, written, target);
  if (!replace_done(f) && f.reason != replace_reason::changed_under_us) unlinkat(r->dir.fd, new_name, 0);
  return f;
}

// The path of role's file as the caller named the secret, for words.
const char* shown_path(const key_replacement& r, int role) {
  static char path[PATH_MAX];
  return key_beside(path, PATH_MAX, r.secret, KEY_ROLES[role].suffix) ? path : r.secret;
}

// role's file (no link followed) read and judged as a checker running as
// the secret's owner would judge it; out->len -1 where it cannot be opened.
verdict read_beside(const key_replacement& r, int role, const char* name, key_bytes* out) {
  const int fd = key_open_at(r.dir.fd, name, false);
  if (fd < 0) {
    out->len = -1;
    return {verdict_reason::unreadable, KEY_ROLES[role].name, nullptr, errno};
  }
  const uid_t owner = r.secret_st.st_uid;
  const verdict v = key_read_trusted(fd, KEY_ROLES[role], shown_path(r, role), owner, owner, out);
  close(fd);
  return v;
}

// secret.new, as a checker running as the secret's owner would trust it.
replace_fault staged_trusted(const key_replacement& r, const char* staged_name, struct stat* st) {
  key_bytes staged;
  const verdict v = read_beside(r, KEY_NEW, staged_name, &staged);
  mem_wipe(staged.key, sizeof staged.key);
  *st = staged.st;
  if (verdict_good(v)) return REPLACE_DONE;
  replace_fault f = fault(replace_reason::new_untrusted);
  f.broken = v;
  return f;
}

// secret.old goes, secret's key takes its place, secret.new's the
// secret's: in that order, so that every key stays in some key file.
replace_fault promote(key_replacement* r) {
  if (!r->has_new) return fault(replace_reason::nothing_to_promote);
  char staged_name[NAME_MAX + 1], old_name[NAME_MAX + 1];
  struct stat staged;
  replace_fault f = name_of(*r, KEY_NEW, staged_name);
  if (replace_done(f)) f = name_of(*r, KEY_OLD, old_name);
  if (replace_done(f)) f = staged_trusted(*r, staged_name, &staged);
  if (!replace_done(f)) return f;
  key_bytes dropped;
  read_beside(*r, KEY_OLD, old_name, &dropped);
  const int32_t dropped_len = dropped.len;
  if (dropped_len > 0) key_fingerprint(r->dropped, dropped.key, dropped_len);
  mem_wipe(dropped.key, sizeof dropped.key);
  f = keep_old(*r, old_name);
  if (replace_done(f)) f = put_in_place(*r, staged_name, staged, r->dir.name);
  if (!replace_done(f)) return f;
  return dropped_len > 0 ? fault(replace_reason::old_dropped) : REPLACE_DONE;
}

replace_fault retire(key_replacement* r) {
  char old_name[NAME_MAX + 1];
  replace_fault f = name_of(*r, KEY_OLD, old_name);
  if (!replace_done(f)) return f;
  if (unlinkat(r->dir.fd, old_name, 0) != 0) {
    if (errno == ENOENT) return fault(replace_reason::nothing_to_retire);
    return fault(replace_reason::cannot_remove_old, errno);
  }
  return REPLACE_DONE;
}

}  // namespace

bool replace_mode_trusted(uint64_t mode) { return mode <= 0777 && key_mode_trusted(static_cast<mode_t>(mode)); }

replace_fault given_key_read(int fd, given_key* key) {
  char bytes[SECRET_MAX + 1];
  uint32_t len = 0;
  while (len < sizeof bytes) {
    const ssize_t n = read(fd, bytes + len, sizeof bytes - len);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      mem_wipe(bytes, sizeof bytes);
      return fault(replace_reason::key_unreadable, errno);
    }
    len += static_cast<uint32_t>(n);
  }
  replace_fault f = REPLACE_DONE;
  if (len > SECRET_MAX) f = fault(replace_reason::key_too_long);
  if (len < KEY_LEN_MIN) f = fault(replace_reason::key_too_short);
  if (replace_done(f)) {
    mem_copy(key->bytes, len, bytes);
    key->len = static_cast<int32_t>(len);
  }
  mem_wipe(bytes, sizeof bytes);
  return f;
}

replace_fault replace_look(key_replacement* r, const char* secret) {
  r->secret = secret;
  r->step = replace_step::replace;
  r->given = nullptr;
  r->has_secret = false;
  r->has_new = false;
  replace_fault f = dir_fault(key_dir_open(secret, &r->dir), r->dir);
  // The secret's own entry, a link too, decides whom to become.
  if (replace_done(f)) r->has_secret = fstatat(r->dir.fd, r->dir.name, &r->secret_st, AT_SYMLINK_NOFOLLOW) == 0;
  if (replace_done(f)) f = settle_who(r);
  return f;
}

replace_fault replace_begin(key_replacement* r, const char* secret, replace_step step, const given_key* given) {
  r->secret = secret;
  r->step = step;
  r->given = given;
  r->has_secret = false;
  r->has_new = false;
  replace_fault f = dir_fault(key_dir_open(secret, &r->dir), r->dir);
  // Before anything is made, the lock included.
  if (replace_done(f)) f = look_at_key_files(r);
  if (replace_done(f)) f = settle_who(r);
  if (replace_done(f)) f = take_turn(*r);
  // Looked at again, now that no other run can change them.
  if (replace_done(f)) f = look_at_key_files(r);
  return f;
}

replace_fault replace_run(key_replacement* r) {
  replace_fault f = REPLACE_DONE;
  switch (r->step) {
    case replace_step::replace:
      f = install(r, KEY_SECRET);
      break;
    case replace_step::stage:
      f = install(r, KEY_NEW);
      break;
    case replace_step::promote:
      f = promote(r);
      break;
    case replace_step::retire:
      f = retire(r);
      break;
  }
  // The renames and removals reach the disk with the directory.
  if (replace_status(f) == 0) fsync(r->dir.fd);
  return f;
}

int replace_status(const replace_fault& f) {
  switch (f.reason) {
    case replace_reason::done:
    case replace_reason::nothing_to_retire:
    case replace_reason::nothing_to_promote:
    case replace_reason::old_dropped:
      return 0;
    case replace_reason::not_a_file_name:
    case replace_reason::key_too_short:
    case replace_reason::key_too_long:
      return EXIT_REJECT;
    default:
      return EXIT_IOFAIL;
  }
}
