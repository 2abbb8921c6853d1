// The key files as the rules judge with them: one record per process,
// kept between requests, so that a key is stretched again only when its
// file's bytes change (keys/judge.h). Single-threaded: no locking.
#include "gate/gate_seam.h"
#include "tags/bounce.h"
#include "tags/clock.h"
#include "keys/judge.h"
#include "tags/tag.h"
#include "support/helpers.h"

namespace {

constinit judge_keys kept = {};

// The base address of a bounce tag, folded.
char folded[BOUNCE_BASE_MAX + 1];

struct at_second {
  const char* secret;
  uint64_t now;
};

// A tag judged at a second read once for all of a sender's forms.
verdict judge_at(void* context, const char* tag, const char* sender, const char* discriminator) {
  const auto* at = static_cast<const at_second*>(context);
  return judge_tag(at->secret, &kept, tag, sender, at->now, discriminator);
}

}  // namespace

verdict gate_issuing_seed(const char* secret, const uint32_t** seed) {
  const verdict loaded = judge_load_secret(secret, &kept);
  if (verdict_good(loaded)) *seed = key_file_seed(&kept.files[KEY_SECRET]);
  return loaded;
}

verdict gate_judge_kept(void* secret, const char* tag, const char* sender, const char* discriminator) {
  return judge_now(static_cast<const char*>(secret), &kept, tag, sender, discriminator);
}

gate_verdict gate_judge_tag(const char* secret, const char* tag, const char* sender, bool bounce) {
  // Loaded before the tag is looked at, as tovrin-check does.
  verdict v = judge_load_secret(secret, &kept);
  at_second at = {secret, 0};
  if (verdict_good(v) && tag != nullptr && !clock_read(&at.now)) v = VERDICT_CLOCK;
  if (!verdict_good(v) || tag == nullptr) return {v, nullptr};
  if (!bounce) return gate_judge_forms(judge_at, &at, tag, sender, text_len(sender));
  // A longer one was never tagged.
  const bool tagged = bounce_base(folded, sender, text_len(sender));
  return {tagged ? judge_at(&at, tag, folded, BOUNCE_DISCRIMINATOR) : VERDICT_FORGED, nullptr};
}
