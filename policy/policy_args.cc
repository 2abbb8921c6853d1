#include "policy/policy.h"
#include "support/helpers.h"
#include "support/options.h"
#include "tags/bounce.h"

const char* policy_args(int argc, char** argv, policy_config* config) {
  gate_config& gate = config->gate;
  gate_outgoing_config& out = config->outgoing;
  gate.guard.delimiters = DELIMITERS_DEFAULT;
  gate.bounce_domains.count = 0;
  gate.refuse_untagged_bounces = false;
  gate.log_only = gate_log_only::none;
  out.domains.count = 0;
  out.lifetime = BOUNCE_LIFETIME_DEFAULT;
  config->listen = nullptr;
  options o = options_start(argc, argv, "--");
  while (char* option = option_next(&o)) {
    if (const char* delimiters = option_value(option, "--delimiters")) {
      gate.guard.delimiters = delimiters;
      if (!delimiters_valid(delimiters)) return "delimiters that no address can hold";
    } else if (char* domain = option_value(option, "--bounce-domain")) {
      // One domain an option: a colon in it is no domain.
      if (!name_list_add(&gate.bounce_domains, domain, false, domain_valid))
        return "a bounce domain that is not one";
    } else if (char* tagged = option_value(option, "--tag-domain")) {
      if (!name_list_add(&out.domains, tagged, false, domain_valid)) return "a tag domain that is not one";
    } else if (const char* lifetime = option_value(option, "--lifetime")) {
      if (!num_whole(lifetime, &out.lifetime)) return "a lifetime that is not a number of seconds";
    } else if (const char* listen = option_value(option, "--listen")) {
      if (text_starts(listen, "unix:") == 0 || listen[5] == '\0') return "a --listen that is not unix:PATH";
      config->listen = listen + 5;
    } else if (option_is(option, "--refuse-untagged-bounces")) {
      gate.refuse_untagged_bounces = true;
    } else if (option_is(option, "--log-only")) {
      gate.log_only = gate_log_only::everything;
    } else if (const char* what = option_value(option, "--log-only")) {
      if (!option_is(what, "bounces")) return "a --log-only that is not --log-only=bounces";
      gate.log_only = gate_log_only::bounces;
    } else {
      return "an unknown option";
    }
  }
  int i = o.next;
  if (i >= argc) return "no secret";
  gate.secret = argv[i++];
  if (i >= argc && gate.bounce_domains.count == 0 && out.domains.count == 0) return "no mailbox";
  gate.guard.mailboxes = argv + i;
  gate.guard.count = argc - i;
  for (; i < argc; ++i)
    if (!mailbox_valid(argv[i], gate.guard.delimiters)) return "a mailbox that is not one";
  // The return path of outgoing mail: the same secret and mailboxes, the
  // tag after the first delimiter.
  out.secret = gate.secret;
  out.guard = gate.guard;
  out.delimiter = gate.guard.delimiters[0];
  return gate_outgoing_fits(out, nullptr);
}
