#include <syslog.h>

#include "gate/gate.h"

namespace {

// One row per action, in the order of gate_action. The replies are the
// system's interface: the Exim ACL and the pages quote them, and the log
// words are what parsers of the log count.
constexpr gate_action_row ACTIONS[] = {
    {nullptr, "accepted", nullptr, LOG_NOTICE, false},  // dunno
    {"550 5.7.1 reply tag refused", "refused", "would-refuse", LOG_NOTICE, false},
    {"550 5.7.1 reply tag required", "refused", "would-refuse", LOG_NOTICE, false},
    {"550 5.7.1 reply tag expired", "refused", "would-refuse", LOG_NOTICE, false},
    {"451 4.3.0 reply tag cannot be checked now", "deferred", "would-defer", LOG_ERR, false},
    {"550 5.7.1 bounce tag refused", "refused", "would-refuse", LOG_NOTICE, true},
    {"550 5.7.1 bounce tag expired", "refused", "would-refuse", LOG_NOTICE, true},
    {"451 4.3.0 bounce tag cannot be checked now", "deferred", "would-defer", LOG_ERR, true},
    {"550 5.7.1 bounce to an untagged address refused", "refused", "would-refuse", LOG_NOTICE, true},
};
static_assert(sizeof ACTIONS / sizeof ACTIONS[0] == static_cast<int>(gate_action::bounce_untagged) + 1);

}  // namespace

const gate_action_row& gate_action_of(gate_action action) { return ACTIONS[static_cast<int>(action)]; }
