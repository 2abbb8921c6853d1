// The trust rules of a key file, applied to the opened file itself, never
// by name: a regular file that neither group nor others can write and
// others cannot read, whose ACL names no user or group (keys/key_acl.h),
// so that nobody but its owner can choose or learn the key, of at least
// KEY_LEN_MIN bytes, with the owner its role asks for (keys/key_roles.h).
// Judging, --status, --promote and every file a replacement makes are
// held to them here, and only here.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "keys/key_read.h"
#include "keys/key_roles.h"
#include "keys/verdict.h"

// True when mode lets neither group nor others write, nor others read.
bool key_mode_trusted(mode_t mode);

// The rules that what fstat says decides (the kind of file, its owner and
// mode), for a check run by judging_user with a secret of secret_owner.
verdict key_trust(const struct stat& st, const key_role& role, const char* path, uid_t judging_user,
                  uid_t secret_owner);

// A file whose ACL was found to name no one, as it was then: the same file
// at the same status change time, which every change of an ACL moves,
// needs no second look.
struct key_seen {
  dev_t device;
  ino_t inode;
  int64_t changed_seconds;
  long changed_nanoseconds;
  bool clear;
};

// What a key file holds, as read through its descriptor.
struct key_bytes {
  char key[SECRET_MAX];  // the caller wipes it
  int32_t len;           // -1 where it could not be read
  struct stat st;
};

// Reads the opened key file fd of role into out (the key of a regular
// file, whether trusted or not) and judges it by every rule: good, or the
// first rule broken (the kind, owner and mode, the ACL, then what was read
// and its length), naming the file by role, and by path for a broken rule.
// Where seen notes this very file unchanged, its ACL is not read again; a
// good file is noted in seen.
verdict key_read_trusted(int fd, const key_role& role, const char* path, uid_t judging_user,
                         uid_t secret_owner, key_bytes* out, key_seen* seen = nullptr);
