// The key files beside a secret, in the order a tag is judged with them.
// One table: the judgement loops over its rows, and a key file is added
// by a row.
#pragma once

#include <stdint.h>

enum class key_kind : uint8_t {
  // The secret itself: tags are made with it as well as judged. It must be
  // there; a symbolic link to it is followed, as tovrin-check follows it;
  // it belongs to root or to the user judging with it.
  issuing,
  // Judged with only, and only when the key files before it refused the
  // tag. It may be missing; it is never a symbolic link (one planted beside
  // the secret could name any file its owner can read); it must have the
  // secret's owner.
  checking,
};

struct key_role {
  const char* name;    // how lines name the file
  const char* suffix;  // added to the secret's path
  key_kind kind;
};

// As TLS servers keep session-ticket keys: one key issues, every key
// checks, a new key reaches every host as a key that only checks before
// any host issues with it, and an old one stays for the longest lifetime
// of what it issued.
inline constexpr key_role KEY_ROLES[] = {
    {"secret", "", key_kind::issuing},
    // Staged: the next secret, already good on every host that has it.
    {"secret.new", ".new", key_kind::checking},
    // The secret before the last replacement or promotion, until retired.
    {"secret.old", ".old", key_kind::checking},
};
inline constexpr int KEY_ROLE_COUNT = sizeof KEY_ROLES / sizeof KEY_ROLES[0];

// The shortest key a key file of the rotating checks may hold: shorter
// ones, typed or one byte long, can be guessed from a single tag.
inline constexpr int KEY_LEN_MIN = 16;

// The name of a file beside the secret: the secret's name (a path, or its
// name in its directory) followed by suffix (a role's, or ".lock"), in out
// of capacity bytes. False where it does not fit.
bool key_beside(char* out, uint32_t capacity, const char* secret, const char* suffix);

// The rows that the replacement works with by name.
inline constexpr int KEY_SECRET = 0;
inline constexpr int KEY_NEW = 1;
inline constexpr int KEY_OLD = 2;
static_assert(KEY_ROLES[KEY_SECRET].kind == key_kind::issuing && KEY_ROLES[KEY_SECRET].suffix[0] == '\0');
static_assert(KEY_ROLES[KEY_NEW].suffix[1] == 'n' && KEY_ROLES[KEY_OLD].suffix[1] == 'o');
