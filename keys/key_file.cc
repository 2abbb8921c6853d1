#include "keys/key_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keys/key_acl.h"
#include "support/helpers.h"

namespace {

verdict fault(verdict_reason reason, const key_role& role, int error = 0) {
  return {reason, role.name, nullptr, error};
}

// A broken trust rule names the file's path too.
verdict broken(verdict_reason reason, const key_role& role, const char* path) {
  return {reason, role.name, path, 0};
}

// The same file as last read, unchanged since its ACL was looked at.
bool acl_seen_clear(const key_file& file, const struct stat& st) {
  return file.acl_clear && st.st_dev == file.device && st.st_ino == file.inode &&
         st.st_ctim.tv_sec == file.changed_seconds && st.st_ctim.tv_nsec == file.changed_nanoseconds;
}

// The trust rules, on the opened file itself.
verdict trusted(int fd, const char* path, const key_role& role, uid_t secret_owner, const key_file& file,
                struct stat* st) {
  if (fstat(fd, st) != 0) return fault(verdict_reason::unreadable, role, errno);
  const verdict v = key_trust(*st, role, path, geteuid(), secret_owner);
  if (verdict_good(v) && !acl_seen_clear(file, *st) && acl_names_others(fd))
    return broken(verdict_reason::acl, role, path);
  return v;
}

// Keeps the stretched seed while the bytes stay the same.
void keep(key_file* file, const char* fresh, int32_t fresh_len) {
  if (fresh_len == file->key_len && mem_diff(fresh, static_cast<uint32_t>(fresh_len), file->key) == 0)
    return;
  mem_copy(file->key, static_cast<uint32_t>(fresh_len), fresh);
  file->key_len = fresh_len;
  file->seeded = false;
}

}  // namespace

verdict key_trust(const struct stat& st, const key_role& role, const char* path, uid_t judging_user,
                  uid_t secret_owner) {
  if (!S_ISREG(st.st_mode)) return broken(verdict_reason::not_regular, role, path);
  const bool issuing = role.kind == key_kind::issuing;
  if (issuing && st.st_uid != 0 && st.st_uid != judging_user) return broken(verdict_reason::foreign, role, path);
  if (!issuing && st.st_uid != secret_owner) return broken(verdict_reason::other_owner, role, path);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return broken(verdict_reason::writable, role, path);
  if ((st.st_mode & S_IROTH) != 0) return broken(verdict_reason::readable, role, path);
  return VERDICT_GOOD;
}

verdict key_file_load(key_file* file, const char* path, const key_role& role, uid_t secret_owner) {
  const bool issuing = role.kind == key_kind::issuing;
  const int fd = key_open(path, issuing);
  if (fd < 0) {
    if (!issuing && errno == ENOENT) {
      file->key_len = 0;
      file->acl_clear = false;
      return VERDICT_GOOD;
    }
    // O_NOFOLLOW fails so on a symbolic link.
    if (!issuing && errno == ELOOP) return broken(verdict_reason::not_regular, role, path);
    return fault(verdict_reason::unreadable, role, errno);
  }
  struct stat st;
  char fresh[SECRET_MAX];
  verdict v = trusted(fd, path, role, secret_owner, *file, &st);
  file->acl_clear = false;
  if (verdict_good(v)) {
    const int32_t fresh_len = key_read(fd, fresh);
    v = key_read_verdict(fresh_len, errno, role.name);
    if (verdict_good(v) && fresh_len < KEY_LEN_MIN) v = broken(verdict_reason::too_short, role, path);
    if (verdict_good(v)) {
      keep(file, fresh, fresh_len);
      file->owner = st.st_uid;
      file->device = st.st_dev;
      file->inode = st.st_ino;
      file->changed_seconds = st.st_ctim.tv_sec;
      file->changed_nanoseconds = st.st_ctim.tv_nsec;
      file->acl_clear = true;
    }
  }
  close(fd);  // the bytes are read, or the fault is known
  mem_wipe(fresh, sizeof fresh);
  return v;
}

const uint32_t* key_file_seed(key_file* file) {
  if (!file->seeded) {
    cookie_stretch(file->seed, file->key, file->key_len);
    file->seeded = true;
  }
  return file->seed;
}
