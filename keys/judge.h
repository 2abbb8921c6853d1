// The judgement with every key file beside a secret (keys/key_roles.h):
// the secret, then each of the others in turn, each read only when those
// before it refused the tag, so that tags made before a replacement still
// check. Shared by tovrin-check-rotating, tovrin-policy and tovrin-tagmap,
// which issues with the secret alone.
#pragma once

#include <limits.h>
#include <stdint.h>

#include "keys/key_file.h"
#include "keys/verdict.h"

struct judge_keys {
  key_file files[KEY_ROLE_COUNT];  // one per row of KEY_ROLES
  // The user judging: this process's, asked once, since it never changes.
  uid_t judging_user;
  bool judging_known;
  // The path of each file but the secret's, as the last judgement made it:
  // a verdict about a file names it until the next judgement.
  char paths[KEY_ROLE_COUNT][PATH_MAX];
};

// Loads the secret at secret_path: good, or why it cannot be read or
// trusted.
verdict judge_load_secret(const char* secret_path, judge_keys* keys);

// With the secret loaded: good when a key accepts the tag for sender at
// now, the key files tried in the order of their roles. A key file that is
// missing where its role allows it refuses; one that cannot be read or
// trusted gives its fault when no key accepts the tag. Where the secret
// was replaced or promoted meanwhile, the tag is judged again.
// discriminator is REPLY_DISCRIMINATOR or BOUNCE_DISCRIMINATOR (tags/tag.h).
verdict judge_tag(const char* secret_path, judge_keys* keys, const char* tag,
                  const char* sender, uint64_t now, const char* discriminator);

// The judgement as a service makes it for each request: the clock read,
// the secret at secret_path loaded afresh, then judge_tag.
verdict judge_now(const char* secret_path, judge_keys* keys, const char* tag, const char* sender,
                  const char* discriminator);
