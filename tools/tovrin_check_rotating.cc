// tovrin-check-rotating [--bounce] secret cookie
//
// tovrin-check while a secret is being replaced: the same arguments,
// $SENDER and exit statuses, and the same fatal line on standard error. A
// tag the secret refuses is judged once more with each key file beside it
// (keys/judge.h), and a reply tag the sender as given refuses once more
// for the sender's other forms (gate_judge_forms): a correspondent's own
// tag removed, lower case, a return-path signature unwrapped. Stricter
// than tovrin-check about who may write or read the key files.
//
// Every judgement also writes one line on standard output, for the Exim
// ACL and the procmail recipe to log: the reason, as the policy service's
// log says it (good key=ROLE form=FORM, expired key=ROLE expiry=TIME,
// forged, malformed, key-file key=ROLE problem="..."). Whether it can be
// written changes nothing.
//
// With --bounce the cookie is judged as a bounce tag, the one
// tovrin-tagmap puts in the envelope sender of outgoing mail, with $SENDER
// the base address local@domain, in lower case as the tag was made.

#include "gate/gate.h"
#include "keys/bounce.h"
#include "keys/clock.h"
#include "keys/judge.h"
#include "keys/tag.h"
#include "support/helpers.h"
#include "support/iobuf.h"
#include "support/log.h"
#include "support/options.h"
#include "support/sig.h"

namespace {

constexpr const char* FATAL = "tovrin-check-rotating: fatal: ";
constexpr const char* USAGE = "usage: tovrin-check-rotating [--bounce] secret cookie";

[[noreturn]] void usage() { fatal_exit(EXIT_REJECT, FATAL, USAGE); }

constinit judge_keys keys = {};
// The base address of a bounce tag, folded.
char folded[BOUNCE_BASE_MAX + 1];

struct judging {
  const char* secret;
  uint64_t now;
};

verdict judge_form(void* context, const char* tag, const char* sender, const char* discriminator) {
  const auto* j = static_cast<const judging*>(context);
  return judge_tag(j->secret, &keys, tag, sender, j->now, discriminator);
}

// The steps of a run, up to the judgement; a usage error ends it here.
gate_forms_verdict judge(int argc, char** argv) {
  const char* sender = env_find("SENDER");
  if (sender == nullptr) return {VERDICT_NO_SENDER, nullptr};
  const bool bounce = argc > 1 && option_is(argv[1], "--bounce");
  if (bounce) {
    --argc;
    ++argv;
  }
  if (argc < 2) usage();
  // Loaded before the tag is looked for, as tovrin-check does.
  const verdict loaded = judge_load_secret(argv[1], &keys);
  if (!verdict_good(loaded)) return {loaded, nullptr};
  if (argc < 3) usage();

  judging j = {argv[1], 0};
  const verdict clock = clock_read(&j.now);
  if (!verdict_good(clock)) return {clock, nullptr};
  if (!bounce) return gate_judge_forms(judge_form, &j, argv[2], sender, text_len(sender));
  // A longer one was never tagged.
  if (!bounce_base(folded, sender, text_len(sender))) return {VERDICT_FORGED, nullptr};
  return {judge_tag(argv[1], &keys, argv[2], folded, j.now, BOUNCE_DISCRIMINATOR), nullptr};
}

// The judgement's line on standard output.
void say(const gate_forms_verdict& f) {
  char details[VERDICT_DETAILS_MAX];
  iobuf_puts(&iobuf_out, verdict_word(f.v));
  iobuf_put(&iobuf_out, details, verdict_details(f.v, details, sizeof details));
  const bool told = f.v.reason == verdict_reason::good || f.v.reason == verdict_reason::expired;
  if (told && f.form != nullptr) {
    iobuf_puts(&iobuf_out, " form=");
    iobuf_puts(&iobuf_out, f.form);
  }
  iobuf_puts(&iobuf_out, "\n");
  iobuf_flush(&iobuf_out);
}

}  // namespace

int main(int argc, char** argv) {
  sig_ignore_write_faults();
  usage_help(argc, argv, USAGE);
  const gate_forms_verdict f = judge(argc, argv);
  if (f.v.reason != verdict_reason::no_sender) say(f);
  if (!verdict_good(f.v)) verdict_exit(FATAL, f.v);
  return 0;
}
