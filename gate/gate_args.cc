/*
 * Builds the gate_settings a front end runs with, and the calls must come in order:
 * gate_settings_start sets the defaults, gate_option runs once for each option, and gate_operands
 * runs last. gate_operands reads the secret and the mailboxes, then copies the secret, the guard
 * and the first delimiter into the outgoing rule. The two rules share one guard, so the mailboxes
 * are checked and copied only after every --delimiters has been read.
 */
#include "gate/gate_args.h"
#include "support/helpers.h"
#include "support/options.h"
#include "tags/bounce.h"

void gate_settings_start(gate_settings* s) {
  s->gate.guard.delimiters = DELIMITERS_DEFAULT;
  s->gate.bounce_domains.count = 0;
  s->gate.refuse_untagged_bounces = false;
  s->gate.log_only = gate_log_only::none;
  s->outgoing.domains.count = 0;
  s->outgoing.lifetime = BOUNCE_LIFETIME_DEFAULT;
}

bool gate_option(char* option, gate_settings* s, const char** wrong) {
  gate_config& gate = s->gate;
  *wrong = nullptr;
  if (const char* delimiters = option_value(option, "--delimiters")) {
    gate.guard.delimiters = delimiters;
    if (!delimiters_valid(delimiters)) *wrong = "delimiters that no address can hold";
  } else if (char* domain = option_value(option, "--bounce-domain")) {
    // One domain an option: a colon in it is no domain.
    if (!name_list_add(&gate.bounce_domains, domain, false, domain_valid)) *wrong = "a bounce domain that is not one";
  } else if (char* tagged = option_value(option, "--tag-domain")) {
    if (!name_list_add(&s->outgoing.domains, tagged, false, domain_valid)) *wrong = "a tag domain that is not one";
  } else if (const char* lifetime = option_value(option, "--lifetime")) {
    if (!num_whole(lifetime, &s->outgoing.lifetime)) *wrong = "a lifetime that is not a number of seconds";
  } else if (option_is(option, "--refuse-untagged-bounces")) {
    gate.refuse_untagged_bounces = true;
  } else if (option_is(option, "--log-only")) {
    gate.log_only = gate_log_only::everything;
  } else if (const char* what = option_value(option, "--log-only")) {
    if (!option_is(what, "bounces")) *wrong = "a --log-only that is not --log-only=bounces";
    gate.log_only = gate_log_only::bounces;
  } else {
    return false;
  }
  return true;
}

const char* gate_operands(int argc, char** argv, int first, gate_settings* s) {
  gate_config& gate = s->gate;
  gate_outgoing_config& out = s->outgoing;
  int i = first;
  if (i >= argc) return "no secret";
  gate.secret = argv[i++];
  // Mailboxes may be left out only where a bounce or tag domain was named; otherwise a secret
  // alone is refused.
  if (i >= argc && gate.bounce_domains.count == 0 && out.domains.count == 0) return "no mailbox";
  gate.guard.mailboxes = argv + i;
  gate.guard.count = argc - i;
  for (; i < argc; ++i)
    if (!mailbox_valid(argv[i], gate.guard.delimiters)) return "a mailbox that is not one";
  out.secret = gate.secret;
  out.guard = gate.guard;
  out.delimiter = gate.guard.delimiters[0];
  // Null where the clock's current second plus the lifetime gives an expiry that fits in 64 bits.
  return gate_outgoing_fits(out, nullptr);
}
