#include "policy/policy.h"
#include "support/iobuf.h"

namespace {

constexpr const char* IDENT = "tovrin-policy";

// The sender of outgoing mail as it leaves, for Exim's return_path: the
// address, tagged or as it came, or why it cannot be tagged now.
void reply_leaving(iobuf* out, const gate_outgoing_answer& a) {
  if (a.leaving == gate_leaving::held) {
    iobuf_puts(out, "action=451 4.3.0 ");
    iobuf_put_record(out, verdict_words(a.why));
  } else {
    iobuf_puts(out, "action=RETURN_PATH ");
    iobuf_put(out, a.address, a.len);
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
  // A sender cut short, or a request that is not what it should be, has
  // no return path to give: the mail waits rather than leave as another.
  if (r.malformed != nullptr) {
    iobuf_puts(out, "action=451 4.3.0 ");
    iobuf_puts(out, r.malformed);
    iobuf_puts(out, "\n\n");
    return true;
  }
  // Asked only about the mail this host's users send.
  const gate_outgoing_request message = {r.sender, r.sender_len, nullptr, 0, true, r.has_arrival, r.arrival, IDENT};
  reply_leaving(out, gate_outgoing(message, config.outgoing));
  return true;
}
