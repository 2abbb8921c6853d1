#include "policy/policy.h"
#include "support/iobuf.h"

namespace {

constexpr const char* IDENT = "tovrin-policy";

// The sender of outgoing mail as it leaves, for Exim's return_path.
void reply_leaving(iobuf* out, const gate_outgoing_answer& a) {
  iobuf_puts(out, "action=");
  if (a.leaving == gate_leaving::tagged) {
    iobuf_puts(out, "TAG ");
    iobuf_put(out, a.address, a.len);
  } else if (a.leaving == gate_leaving::as_it_is) {
    iobuf_puts(out, "DUNNO");
  } else {
    iobuf_puts(out, "451 4.3.0 ");
    iobuf_put_record(out, verdict_words(a.why));
  }
  iobuf_puts(out, "\n\n");
}

}  // namespace

gate_request policy_gate_request(const policy_request& r) {
  return {r.at_rcpt,     r.has_sender, r.sender,    r.sender_len, r.has_recipient, r.recipient,
          r.recipient_len, r.malformed, r.client, r.login,      IDENT};
}

bool policy_answer(const policy_request& r, const policy_config& config, iobuf* out) {
  if (!r.return_path) {
    policy_reply(out, gate_decide(policy_gate_request(r), config.gate).answered);
    return true;
  }
  // Asked only about the mail this host's users send.
  const gate_outgoing_request message = {r.sender, r.sender_len, nullptr, 0, true, r.has_arrival, r.arrival, IDENT};
  reply_leaving(out, gate_outgoing(message, config.outgoing));
  return true;
}
