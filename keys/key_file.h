// A key file the judgement with several keys trusts, as fstat of the
// opened descriptor shows it: a regular file that neither group nor others
// can write and others cannot read, and whose ACL names no user or group
// (keys/key_acl.h), so that nobody but its owner can choose or learn the
// key, of at least KEY_LEN_MIN bytes, with the owner its role asks for
// (keys/key_roles.h).
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "cookie/cookie.h"
#include "keys/key_read.h"
#include "keys/key_roles.h"
#include "keys/verdict.h"

// One key file as last read, with its stretched seed: a caller that judges
// many tags stretches the key again only when the file's bytes change.
struct key_file {
  char key[SECRET_MAX];
  int32_t key_len;  // 0 until loaded; 0 too for a file that may be missing and is
  uid_t owner;
  dev_t device;  // the file as it was read: a judgement sees whether the
  ino_t inode;   // secret was replaced or promoted meanwhile
  // The file's status change time when its ACL was last found to name no
  // one: every change of an ACL (and of owner or mode) changes that time,
  // so the same file at the same time needs no second look.
  int64_t changed_seconds;
  long changed_nanoseconds;
  bool acl_clear;
  uint32_t seed[COOKIE_SEED_WORDS];
  bool seeded;  // seed belongs to key
};

struct stat;
// The trust rules but the length and the ACL, on what fstat says of an
// opened key file of role, for a check run by judging_user with a secret
// of secret_owner.
verdict key_trust(const struct stat& st, const key_role& role, const char* path, uid_t judging_user,
                  uid_t secret_owner);

// Reads the file at path into file. Good when the key is loaded (or, for
// a file its role lets be missing, when there is no such file: key_len 0);
// otherwise the fault, naming the file by its role, and by path where a
// trust rule is broken. secret_owner is the secret's owner, which the
// other key files must have.
verdict key_file_load(key_file* file, const char* path, const key_role& role, uid_t secret_owner);

// The seed for file's key, stretched on first use.
const uint32_t* key_file_seed(key_file* file);
