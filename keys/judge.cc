#include "keys/judge.h"

#include <errno.h>
#include <limits.h>

#include "keys/tag.h"
#include "support/helpers.h"

namespace {

// path followed by ".old", or false when that does not fit in PATH_MAX.
bool old_path_of(char old_path[PATH_MAX], const char* path) {
  const uint32_t len = text_len(path);
  if (len + sizeof ".old" > PATH_MAX) return false;
  mem_copy(old_path, len, path);
  mem_copy(old_path + len, sizeof ".old", ".old");
  return true;
}

// The judgement's tag, sender and discriminator.
struct judged {
  bool well_formed;
  const char* letters;
  uint64_t expiry;
  const char* sender;
  const char* discriminator;
};

bool accepts(key_file* file, const judged& j) {
  return j.well_formed &&
         tag_letters_good(j.letters, j.expiry, key_file_seed(file), j.sender, j.discriminator);
}

}  // namespace

verdict judge_load_secret(const char* secret_path, judge_keys* keys) {
  return key_file_load(&keys->secret, secret_path, key_role::secret, 0);
}

verdict judge_tag(const char* secret_path, judge_keys* keys, const char* tag,
                  const char* sender, uint64_t now, const char* discriminator) {
  judged j = {false, nullptr, 0, sender, discriminator};
  j.well_formed = tag_split(tag, now, &j.expiry, &j.letters);
  if (accepts(&keys->secret, j)) return VERDICT_GOOD;

  // Every refusal looks at secret.old, even of a tag no key could accept,
  // so that a secret.old that cannot be trusted is reported at once.
  char old_path[PATH_MAX];
  if (!old_path_of(old_path, secret_path))
    return {verdict_reason::unreadable, "secret.old", nullptr, ENAMETOOLONG};
  const verdict v = key_file_load(&keys->old, old_path, key_role::old, keys->secret.owner);
  if (!verdict_good(v)) return v;
  if (keys->old.key_len == 0) return VERDICT_FORGED;
  if (accepts(&keys->old, j)) return VERDICT_GOOD;
  return VERDICT_FORGED;
}
