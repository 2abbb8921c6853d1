#include "keys/judge.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tags/clock.h"
#include "tags/tag.h"
#include "support/helpers.h"

namespace {

// The judgement's tag, sender and discriminator.
struct judged {
  bool well_formed;
  const char* letters;
  uint64_t expiry;
  bool expired;
  const char* sender;
  const char* discriminator;
};

// The key made the tag's cookie for the sender, whatever the expiry.
bool made_by(key_file* file, const judged& j) {
  return j.well_formed && file->key_len != 0 &&
         tag_letters_good(j.letters, j.expiry, key_file_seed(file), j.sender, j.discriminator);
}

}  // namespace

verdict judge_load_secret(const char* secret_path, judge_keys* keys) {
  if (!keys->judging_known) {
    keys->judging_user = geteuid();
    keys->judging_known = true;
  }
  return key_file_load(&keys->files[KEY_SECRET], secret_path, KEY_ROLES[KEY_SECRET], keys->judging_user, 0);
}

namespace {

// How many times a tag is judged at most: again only when the secret was
// replaced or promoted during the judgement before.
constexpr int JUDGE_ROUNDS = 4;

// One pass over the key files: good when a key made the tag and it has
// not expired. A file that cannot be read or trusted gives its fault only
// when no key accepts the tag; the first such fault is the one given.
// An expired tag goes on through every key file, as a forged one does, so
// that neither costs less to tell.
verdict judge_once(const char* secret_path, judge_keys* keys, const judged& j) {
  key_file* const secret = &keys->files[KEY_SECRET];
  verdict refused = j.well_formed ? VERDICT_FORGED : VERDICT_MALFORMED;
  const auto judge_with = [&](int k) {
    if (!made_by(&keys->files[k], j) || refused.reason == verdict_reason::expired) return false;
    if (!j.expired) return true;
    refused = {verdict_reason::expired, nullptr, nullptr, 0, k, j.expiry};
    return false;
  };
  if (judge_with(KEY_SECRET)) return {verdict_reason::good, nullptr, nullptr, 0, KEY_SECRET};
  // Every refusal looks at the other key files, even of a tag no key could
  // accept, so that one that cannot be trusted is reported at once.
  verdict fault = VERDICT_GOOD;
  for (int k = KEY_SECRET + 1; k < KEY_ROLE_COUNT; ++k) {
    const key_role& role = KEY_ROLES[k];
    char* const path = keys->paths[k];
    verdict v = {verdict_reason::unreadable, role.name, nullptr, ENAMETOOLONG};
    if (key_beside(path, PATH_MAX, secret_path, role.suffix))
      v = key_file_load(&keys->files[k], path, role, keys->judging_user, secret->owner);
    if (!verdict_good(v)) {
      if (verdict_good(fault)) fault = v;
      continue;
    }
    if (judge_with(k)) return {verdict_reason::good, nullptr, nullptr, 0, k};
  }
  return verdict_good(fault) ? refused : fault;
}

// The secret at secret_path is no longer the file it was read from.
bool secret_moved(const char* secret_path, const key_file& secret) {
  struct stat st;
  return stat(secret_path, &st) != 0 || st.st_dev != secret.seen.device || st.st_ino != secret.seen.inode;
}

}  // namespace

// A key owes acceptance to the tags it made as long as it stays in some
// key file, whatever step of a rollover runs meanwhile. The steps move a
// key by rename: promotion puts the secret's key in secret.old first and
// then secret.new's in the secret. A pass that read the secret before the
// promotion and secret.new after it has seen neither place of the staged
// key; the secret's inode then differs from the one read, and the tag is
// judged again with the secret as it is now.
verdict judge_tag(const char* secret_path, judge_keys* keys, const char* tag,
                  const char* sender, uint64_t now, const char* discriminator) {
  judged j = {false, nullptr, 0, false, sender, discriminator};
  j.well_formed = tag_parse(tag, &j.expiry, &j.letters);
  j.expired = j.expiry < now;
  for (int round = 1;; ++round) {
    const verdict v = judge_once(secret_path, keys, j);
    // Only a tag no key made may have been missed.
    const bool missed = v.reason == verdict_reason::forged || verdict_status(v) == EXIT_IOFAIL;
    if (!missed || round == JUDGE_ROUNDS || !secret_moved(secret_path, keys->files[KEY_SECRET])) return v;
    const verdict loaded = judge_load_secret(secret_path, keys);
    if (!verdict_good(loaded)) return loaded;
  }
}

verdict judge_now(const char* secret_path, judge_keys* keys, const char* tag, const char* sender,
                  const char* discriminator) {
  uint64_t now = 0;
  if (!clock_read(&now)) return VERDICT_CLOCK;
  const verdict loaded = judge_load_secret(secret_path, keys);
  if (!verdict_good(loaded)) return loaded;
  return judge_tag(secret_path, keys, tag, sender, now, discriminator);
}
