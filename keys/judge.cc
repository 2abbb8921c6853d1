#include "keys/judge.h"

#include <errno.h>
#include <limits.h>

#include "keys/clock.h"
#include "keys/tag.h"
#include "support/helpers.h"

namespace {

// The judgement's tag, sender and discriminator.
struct judged {
  bool well_formed;
  const char* letters;
  uint64_t expiry;
  const char* sender;
  const char* discriminator;
};

bool accepts(key_file* file, const judged& j) {
  return j.well_formed && file->key_len != 0 &&
         tag_letters_good(j.letters, j.expiry, key_file_seed(file), j.sender, j.discriminator);
}

// The path of a role's file: the secret's path and the role's suffix, or
// false when that does not fit in PATH_MAX.
bool path_of(char out[PATH_MAX], const char* secret_path, const key_role& role) {
  const uint32_t len = text_len(secret_path);
  const uint32_t suffix_len = text_len(role.suffix);
  if (len + suffix_len + 1 > PATH_MAX) return false;
  mem_copy(out, len, secret_path);
  mem_copy(out + len, suffix_len + 1, role.suffix);
  return true;
}

}  // namespace

verdict judge_load_secret(const char* secret_path, judge_keys* keys) {
  return key_file_load(&keys->files[KEY_SECRET], secret_path, KEY_ROLES[KEY_SECRET], 0);
}

verdict judge_tag(const char* secret_path, judge_keys* keys, const char* tag,
                  const char* sender, uint64_t now, const char* discriminator) {
  judged j = {false, nullptr, 0, sender, discriminator};
  j.well_formed = tag_split(tag, now, &j.expiry, &j.letters);
  key_file* const secret = &keys->files[KEY_SECRET];
  if (accepts(secret, j)) return VERDICT_GOOD;

  // Every refusal looks at the other key files, even of a tag no key could
  // accept, so that one that cannot be trusted is reported at once.
  for (int k = 0; k < KEY_ROLE_COUNT; ++k) {
    if (k == KEY_SECRET) continue;
    const key_role& role = KEY_ROLES[k];
    char path[PATH_MAX];
    if (!path_of(path, secret_path, role)) return {verdict_reason::unreadable, role.name, nullptr, ENAMETOOLONG};
    const verdict v = key_file_load(&keys->files[k], path, role, secret->owner);
    if (!verdict_good(v)) return v;
    if (accepts(&keys->files[k], j)) return VERDICT_GOOD;
  }
  return VERDICT_FORGED;
}

verdict judge_now(const char* secret_path, judge_keys* keys, const char* tag, const char* sender,
                  const char* discriminator) {
  uint64_t now = 0;
  const verdict clock = clock_read(&now);
  if (!verdict_good(clock)) return clock;
  const verdict loaded = judge_load_secret(secret_path, keys);
  if (!verdict_good(loaded)) return loaded;
  return judge_tag(secret_path, keys, tag, sender, now, discriminator);
}
