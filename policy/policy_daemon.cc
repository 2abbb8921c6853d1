#include "policy/policy.h"

namespace {

// Single-threaded: set once, before the daemon serves.
const policy_config* answered_with = nullptr;

bool answer(policy_request* r, iobuf* out) { return policy_answer(*r, *answered_with, out); }

}  // namespace

daemon_protocol policy_daemon(const policy_config* config) {
  answered_with = config;
  return daemon_over<policy_request, policy_request_start, policy_request_read, answer>();
}
