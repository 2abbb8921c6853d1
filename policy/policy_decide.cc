#include "keys/tag.h"
#include "policy/policy.h"
#include "support/helpers.h"

namespace {

// The sender without the tag at the end of its local part, in base:
// local+TAG@domain or local-TAG@domain becomes local@domain. False for a
// sender with no such tag.
bool without_tag(const char* sender, uint32_t len, char base[POLICY_VALUE_MAX + 1]) {
  const uint32_t local_len = address_local_len(sender, len);
  const uint32_t cut = tag_suffix_at(sender, local_len, "+-");
  if (cut == local_len) return false;
  mem_copy(base, cut, sender);
  mem_copy(base + cut, len - local_len, sender + local_len);
  base[cut + len - local_len] = '\0';
  return true;
}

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
  verdict v = judge(context, tag, r->sender);
  // A correspondent's own server may tag its envelope sender (this host's
  // users' mail is tagged too), while the reply tag was made for the
  // address without it. A forger gains nothing: they could send from the
  // shorter address as well.
  char base[POLICY_VALUE_MAX + 1];
  if (verdict_status(v) == EXIT_REJECT && without_tag(r->sender, r->sender_len, base))
    v = judge(context, tag, base);

  switch (verdict_status(v)) {
    case 0:
      return LET_THROUGH;
    case EXIT_REJECT:
      return {policy_action::refuse, nullptr, v};
    default:
      return {policy_action::defer, nullptr, v};
  }
}
