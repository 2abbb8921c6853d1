// What an administrator may see of the key files beside a secret without
// seeing a key: a fingerprint, and a line per file with its length,
// owner, mode, age and whether a checker would trust it. Two hosts hold
// the same keys when their lines show the same fingerprints.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "cookie/cookie.h"
#include "keys/key_roles.h"

// The 20 letters the cookie engine makes from the first 64 bytes of key
// for the expiry text "0", the sender "tovrin key fingerprint" and the
// reply discriminator: what tovrin-create would print for that sender
// with the clock at 0 and expire 0. Every build computes the same; it
// tells nothing of the key, and no checker ever accepts it.
void key_fingerprint(char out[COOKIE_LEN], const char* key, int32_t key_len);

// Longest status line: a role, the fingerprint, five numbers, a time and
// the longest rule broken, with its path.
inline constexpr uint32_t KEY_STATUS_MAX = 8192;

struct key_status {
  bool present;  // the file exists; the line is written only then
  bool trusted;
  uid_t owner;   // of the file
  char line[KEY_STATUS_MAX];
  uint32_t len;
};

// The status of role's file beside the secret, whose name in its open
// directory dir_fd is name and whose path as the caller gave it is
// secret_path:
//   ROLE FINGERPRINT BYTES UID:GID MODE MTIME STATE
// BYTES the file's size, MODE octal, MTIME in UTC, STATE "trusted" or
// "untrusted: " and the rule it breaks, as a checker running as the
// secret's owner (secret_owner) would judge it (keys/key_trust.h). A file
// that cannot be read shows "-" for its fingerprint. Only the secret may
// be a symbolic link, which is followed with the rights of whoever runs
// this.
void key_status_of(int dir_fd, const char* name, const char* secret_path, int role, uid_t secret_owner,
                   key_status* s);
