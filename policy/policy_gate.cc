#include "policy/policy.h"
#include "support/iobuf.h"

namespace {

constexpr const char* IDENT = "tovrin-policy";

}  // namespace

gate_request policy_gate_request(const policy_request& r) {
  return {r.at_rcpt,     r.has_sender, r.sender,    r.sender_len, r.has_recipient, r.recipient,
          r.recipient_len, r.malformed, r.client, r.login,      IDENT};
}

bool policy_answer(const policy_request& r, const policy_config& config) {
  policy_reply(&iobuf_out, gate_decide(policy_gate_request(r), config).answered);
  return true;
}
