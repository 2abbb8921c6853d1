#include "policy/policy.h"
#include "support/helpers.h"

const char* policy_args(int argc, char** argv, policy_config* config) {
  config->guard.delimiters = DELIMITERS_DEFAULT;
  config->bounce_domains.count = 0;
  config->refuse_untagged_bounces = false;
  int i = 1;
  for (; i < argc && text_starts(argv[i], "--") == 1; ++i) {
    const char* option = argv[i];
    if (option[2] == '\0') {
      ++i;
      break;
    }
    if (text_starts(option, "--delimiters=") == 1) {
      config->guard.delimiters = option + sizeof "--delimiters=" - 1;
      if (!delimiters_valid(config->guard.delimiters)) return "delimiters that no address can hold";
    } else if (text_starts(option, "--bounce-domain=") == 1) {
      char* domain = argv[i] + sizeof "--bounce-domain=" - 1;
      if (!domain_valid(domain) || !name_list_add(&config->bounce_domains, domain))
        return "a bounce domain that is not one";
    } else if (text_starts(option, "--refuse-untagged-bounces") == 1 &&
               option[sizeof "--refuse-untagged-bounces" - 1] == '\0') {
      config->refuse_untagged_bounces = true;
    } else {
      return "an unknown option";
    }
  }
  if (i >= argc) return "no secret";
  config->secret = argv[i++];
  if (i >= argc && config->bounce_domains.count == 0) return "no mailbox";
  config->guard.mailboxes = argv + i;
  config->guard.count = argc - i;
  for (; i < argc; ++i)
    if (!mailbox_valid(argv[i], config->guard.delimiters)) return "a mailbox that is not one";
  return nullptr;
}
