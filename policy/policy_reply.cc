#include "policy/policy.h"

const char* policy_reply(policy_action action) {
  switch (action) {
    case policy_action::refuse:
      return "action=550 5.7.1 reply tag refused\n\n";
    case policy_action::require_tag:
      return "action=550 5.7.1 reply tag required\n\n";
    case policy_action::defer:
      return "action=451 4.3.0 reply tag cannot be checked now\n\n";
    case policy_action::bounce_refuse:
      return "action=550 5.7.1 bounce tag refused\n\n";
    case policy_action::bounce_defer:
      return "action=451 4.3.0 bounce tag cannot be checked now\n\n";
    case policy_action::bounce_untagged:
      return "action=550 5.7.1 bounce to an untagged address refused\n\n";
    case policy_action::dunno:
      break;
  }
  return "action=DUNNO\n\n";
}
