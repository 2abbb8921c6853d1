/*
 * Judges a key file by what its descriptor shows. key_read_trusted reads a regular file first,
 * then checks kind, owner, mode, ACL and length in that order, so the verdict names the first rule
 * broken. key_trust applies only the stat rules, for files seen without being opened.
 */
#include "keys/key_trust.h"

#include <errno.h>

#include "keys/key_acl.h"

namespace {

// The first rule that what fstat says breaks, or good.
verdict_reason rule_broken(const struct stat& st, const key_role& role, uid_t judging_user, uid_t secret_owner) {
  if (!S_ISREG(st.st_mode)) return verdict_reason::not_regular;
  const bool issuing = role.kind == key_kind::issuing;
  // The secret may belong to root or to the judging user; a checking file must share the secret's
  // owner.
  if (issuing && st.st_uid != 0 && st.st_uid != judging_user) return verdict_reason::foreign;
  if (!issuing && st.st_uid != secret_owner) return verdict_reason::other_owner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return verdict_reason::writable;
  if ((st.st_mode & S_IROTH) != 0) return verdict_reason::readable;
  return verdict_reason::good;
}

// The same device, inode and ctime to the nanosecond, with a clear ACL noted then, lets the ACL
// read be skipped.
bool seen_clear(const key_seen* seen, const struct stat& st) {
  return seen != nullptr && seen->clear && st.st_dev == seen->device && st.st_ino == seen->inode &&
         st.st_ctim.tv_sec == seen->changed_seconds && st.st_ctim.tv_nsec == seen->changed_nanoseconds;
}

}  // namespace

bool key_mode_trusted(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH | S_IROTH)) == 0; }

verdict key_trust(const struct stat& st, const key_role& role, const char* path, uid_t judging_user,
                  uid_t secret_owner) {
  return {rule_broken(st, role, judging_user, secret_owner), role.name, path, 0};
}

verdict key_read_trusted(int fd, const key_role& role, const char* path, uid_t judging_user,
                         uid_t secret_owner, key_bytes* out, key_seen* seen) {
  out->len = -1;
  if (fstat(fd, &out->st) != 0) return key_read_verdict(-1, errno, role.name);
  // Only a regular file is read: a FIFO or a device named in the key
  // file's place gives nothing to anyone.
  int error = 0;
  if (S_ISREG(out->st.st_mode)) {
    out->len = key_read(fd, out->key);
    // The errno right after the read is kept for key_read_verdict.
    error = errno;
  }
  verdict_reason broken = rule_broken(out->st, role, judging_user, secret_owner);
  if (broken == verdict_reason::good && !seen_clear(seen, out->st) && acl_names_others(fd))
    broken = verdict_reason::acl;
  // Lengths of 0 and -1 are left to key_read_verdict; only 1 to KEY_LEN_MIN - 1 bytes counts as
  // too_short.
  if (broken == verdict_reason::good && out->len > 0 && out->len < KEY_LEN_MIN) broken = verdict_reason::too_short;
  const verdict v = broken == verdict_reason::good ? key_read_verdict(out->len, error, role.name)
                                                   : verdict{broken, role.name, path, 0};
  // seen records this file whatever the outcome, marked clear only when the whole verdict was
  // good.
  if (seen != nullptr) *seen = {out->st.st_dev, out->st.st_ino, out->st.st_ctim.tv_sec, out->st.st_ctim.tv_nsec,
                                verdict_good(v)};
  return v;
}
