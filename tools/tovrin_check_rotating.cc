// tovrin-check-rotating [--bounce] secret cookie
//
// tovrin-check while a secret is being replaced: the same arguments,
// $SENDER and exit statuses. A tag the secret refuses is judged once more
// with secret.old, the previous secret that tovrin-secret-replace keeps
// beside it. Stricter than tovrin-check: both files must be regular files
// that neither group nor others can write, and secret.old must have the
// secret's owner; otherwise a tag the secret refuses gets 111.
//
// With --bounce the cookie is judged as a bounce tag, the one
// tovrin-tagmap puts in the envelope sender of outgoing mail, with $SENDER
// the base address local@domain, in lower case as the tag was made.

#include "keys/bounce.h"
#include "keys/clock.h"
#include "keys/judge.h"
#include "keys/tag.h"
#include "support/helpers.h"
#include "support/options.h"
#include "support/sig.h"

namespace {

constexpr const char* FATAL = "tovrin-check-rotating: fatal: ";

[[noreturn]] void usage() {
  fatal_exit(EXIT_REJECT, FATAL, "usage: tovrin-check-rotating [--bounce] secret cookie");
}

constinit judge_keys keys = {};
// The base address of a bounce tag, folded.
char folded[BOUNCE_BASE_MAX + 1];

// The steps of a run, up to the judgement; a usage error ends it here.
verdict judge(int argc, char** argv) {
  const char* sender = env_find("SENDER");
  if (sender == nullptr) return VERDICT_NO_SENDER;
  const char* discriminator = REPLY_DISCRIMINATOR;
  if (argc > 1 && option_is(argv[1], "--bounce")) {
    discriminator = BOUNCE_DISCRIMINATOR;
    --argc;
    ++argv;
  }
  if (argc < 2) usage();
  // Loaded before the tag is looked for, as tovrin-check does.
  const verdict loaded = judge_load_secret(argv[1], &keys);
  if (!verdict_good(loaded)) return loaded;
  if (argc < 3) usage();

  uint64_t now = 0;
  const verdict clock = clock_read(&now);
  if (!verdict_good(clock)) return clock;
  if (discriminator == BOUNCE_DISCRIMINATOR) {
    // A longer one was never tagged.
    if (!bounce_base(folded, sender, text_len(sender))) return VERDICT_FORGED;
    sender = folded;
  }
  return judge_tag(argv[1], &keys, argv[2], sender, now, discriminator);
}

}  // namespace

int main(int argc, char** argv) {
  sig_ignore_write_faults();
  const verdict v = judge(argc, argv);
  if (!verdict_good(v)) verdict_exit(FATAL, v);
  return 0;
}
