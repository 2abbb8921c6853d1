// A key file as the judgement with several keys keeps it between requests:
// read afresh each time and held to the trust rules (keys/key_trust.h),
// its key stretched again only when the bytes change.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "cookie/cookie.h"
#include "keys/key_read.h"
#include "keys/key_roles.h"
#include "keys/key_trust.h"
#include "keys/verdict.h"

// One key file as last read, with its stretched seed: a caller that judges
// many tags stretches the key again only when the file's bytes change.
struct key_file {
  char key[SECRET_MAX];
  int32_t key_len;  // 0 until loaded; 0 too for a file that may be missing and is
  uid_t owner;
  // The file as it was read (device and inode: a judgement sees whether
  // the secret was replaced or promoted meanwhile), and whether its ACL
  // was clear then.
  key_seen seen;
  uint32_t seed[COOKIE_SEED_WORDS];
  bool seeded;  // seed belongs to key
};

// Reads the file at path into file, as judging_user judges with it. Good
// when the key is loaded (or, for a file its role lets be missing, when
// there is no such file: key_len 0); otherwise the fault, naming the file
// by its role, and by path where a trust rule is broken. secret_owner is
// the secret's owner, which the other key files must have.
verdict key_file_load(key_file* file, const char* path, const key_role& role, uid_t judging_user,
                      uid_t secret_owner);

// The seed for file's key, stretched on first use.
const uint32_t* key_file_seed(key_file* file);
