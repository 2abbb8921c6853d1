#include "policy/policy.h"
#include "support/helpers.h"

namespace {

constexpr policy_answer LET_THROUGH = {policy_action::dunno, nullptr, VERDICT_GOOD};

policy_answer refused_unjudged(const char* reason) {
  return {policy_action::refuse, reason, VERDICT_GOOD};
}

}  // namespace

policy_answer policy_decide(policy_request* r, const mailbox_guard& guard, policy_judge* judge,
                            void* context) {
  const uint32_t local_len = address_local_len(r->recipient, r->recipient_len);
  const guarded_part part = mailbox_guarded(guard, r->recipient, local_len);
  if (r->malformed != nullptr) {
    if (!part.guarded) return LET_THROUGH;
    return refused_unjudged(r->malformed);
  }
  if (!r->at_rcpt || !r->has_recipient || !part.guarded) return LET_THROUGH;
  if (part.tag_len == 0) return {policy_action::require_tag, "no tag", VERDICT_GOOD};
  if (!r->has_sender) return refused_unjudged("request without a sender");

  // A copy, its letters in lower case as Exim passes them: the tag's
  // letters are a..p, and what a forger changes in case changes nothing.
  char tag[POLICY_VALUE_MAX + 1];
  for (uint32_t i = 0; i < part.tag_len; ++i) tag[i] = ascii_lower(r->recipient[part.tag_at + i]);
  tag[part.tag_len] = '\0';
  const verdict v = judge(context, tag, r->sender);

  switch (verdict_status(v)) {
    case 0:
      return LET_THROUGH;
    case EXIT_REJECT:
      return {policy_action::refuse, nullptr, v};
    default:
      return {policy_action::defer, nullptr, v};
  }
}
