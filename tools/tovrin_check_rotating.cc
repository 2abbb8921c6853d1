// tovrin-check-rotating [--bounce] secret cookie
//
// tovrin-check while a secret is being replaced: the same arguments,
// $SENDER and exit statuses, and the same fatal line on standard error. A
// tag the secret refuses is judged once more with each key file beside it,
// and a reply tag the sender as given refuses once more for the sender's
// other forms: a correspondent's own tag removed, lower case, a
// return-path signature unwrapped (gate_judge_tag). Stricter than
// tovrin-check about who may write or read the key files.
//
// Every judgement also writes one line on standard output, for the Exim
// ACL and the procmail recipe to log: the reason and its fields, as the
// policy service's log says them (good key=ROLE form=FORM, expired
// key=ROLE expiry=TIME, forged, malformed, key-file key=ROLE
// problem="..."). Whether it can be written changes nothing.
//
// With --bounce the cookie is judged as a bounce tag, the one
// tovrin-tagmap puts in the envelope sender of outgoing mail, with $SENDER
// the base address local@domain, in lower case as the tag was made.

#include "gate/gate.h"
#include "support/helpers.h"
#include "support/iobuf.h"
#include "support/log.h"
#include "support/options.h"
#include "support/sig.h"

namespace {

constexpr const char* FATAL = "tovrin-check-rotating: fatal: ";
constexpr const char* USAGE = "usage: tovrin-check-rotating [--bounce] secret cookie";

[[noreturn]] void usage() { fatal_exit(EXIT_REJECT, FATAL, USAGE); }

// The steps of a run, up to the judgement; a usage error ends it here.
gate_verdict judge(int argc, char** argv) {
  const char* sender = env_find("SENDER");
  if (sender == nullptr) return {VERDICT_NO_SENDER, nullptr};
  const bool bounce = argc > 1 && option_is(argv[1], "--bounce");
  if (bounce) {
    --argc;
    ++argv;
  }
  if (argc < 2) usage();
  const gate_verdict g = gate_judge_tag(argv[1], argc < 3 ? nullptr : argv[2], sender, bounce);
  if (argc < 3 && verdict_good(g.v)) usage();
  return g;
}

// The judgement's line on standard output.
void say(const gate_verdict& g) {
  char details[VERDICT_DETAILS_MAX];
  iobuf_puts(&iobuf_out, verdict_word(g.v));
  iobuf_put(&iobuf_out, details, verdict_details(g.v, g.form, details, sizeof details));
  iobuf_puts(&iobuf_out, "\n");
  iobuf_flush(&iobuf_out);
}

}  // namespace

int main(int argc, char** argv) {
  sig_ignore_write_faults();
  usage_help(argc, argv, USAGE);
  const gate_verdict g = judge(argc, argv);
  if (g.v.reason != verdict_reason::no_sender) say(g);
  if (!verdict_good(g.v)) verdict_exit(FATAL, g.v);
  return 0;
}
