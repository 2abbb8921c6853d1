#include <syslog.h>

#include "gate/gate.h"

namespace {

// One row per action, in the order of gate_action. The replies are the
// system's interface: the Exim ACL and the pages quote them.
constexpr gate_action_row ACTIONS[] = {
    {nullptr, "accepted", LOG_NOTICE},                                        // dunno
    {"550 5.7.1 reply tag refused", "refused", LOG_NOTICE},                   // refuse
    {"550 5.7.1 reply tag required", "refused", LOG_NOTICE},                  // require_tag
    {"451 4.3.0 reply tag cannot be checked now", "deferred", LOG_ERR},       // defer
    {"550 5.7.1 bounce tag refused", "refused", LOG_NOTICE},                  // bounce_refuse
    {"451 4.3.0 bounce tag cannot be checked now", "deferred", LOG_ERR},      // bounce_defer
    {"550 5.7.1 bounce to an untagged address refused", "refused", LOG_NOTICE},  // bounce_untagged
};
static_assert(sizeof ACTIONS / sizeof ACTIONS[0] == static_cast<int>(gate_action::bounce_untagged) + 1);

}  // namespace

const gate_action_row& gate_action_of(gate_action action) { return ACTIONS[static_cast<int>(action)]; }
