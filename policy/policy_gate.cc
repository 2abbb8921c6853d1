#include "policy/policy.h"

gate_request policy_gate_request(const policy_request& r) {
  return {r.at_rcpt,       r.has_sender, r.sender,        r.sender_len,
          r.has_recipient, r.recipient,  r.recipient_len, r.malformed, r.client};
}

namespace {

void start(void* r) { policy_request_start(static_cast<policy_request*>(r)); }

uint32_t read(void* r, const char* bytes, uint32_t len) {
  return policy_request_read(static_cast<policy_request*>(r), bytes, len);
}

bool complete(const void* r) { return static_cast<const policy_request*>(r)->complete; }

}  // namespace

service policy_service(policy_request* r, bool (*answer)(void* request)) {
  return {r, start, read, complete, answer};
}
