#include "address/fold.h"
#include "gate/gate_seam.h"
#include "tags/bounce.h"
#include "tags/tag.h"
#include "support/helpers.h"

namespace {

constexpr gate_answer LET_THROUGH = {gate_action::dunno, gate_action::dunno, nullptr, nullptr,
                                     VERDICT_GOOD, nullptr, false};

gate_answer decided(gate_action action, const char* reason, const char* detail = nullptr) {
  return {action, action, reason, detail, VERDICT_GOOD, nullptr, true};
}

// The action for a judged tag, by its verdict.
gate_answer by_verdict(const verdict& v, const char* form, gate_action refuse, gate_action expired,
                       gate_action defer) {
  gate_action action = gate_action::dunno;
  if (v.reason == verdict_reason::expired)
    action = expired;
  else if (verdict_status(v) == EXIT_REJECT)
    action = refuse;
  else if (verdict_status(v) == EXIT_IOFAIL)
    action = defer;
  return {action, action, nullptr, nullptr, v, form, true};
}

// A guarded mailbox: the reply tag after its delimiter, judged for the
// sender's forms.
gate_answer reply_decide(const gate_request& r, const guarded_part& part, gate_judge* judge, void* context) {
  if (part.tag_len == 0) return decided(gate_action::require_tag, GATE_NO_TAG);
  if (!r.has_sender) return decided(gate_action::refuse, GATE_MALFORMED, "request without a sender");

  // A copy, its letters in lower case as Exim passes them: the tag's
  // letters are a..p, and what a forger changes in case changes nothing.
  char tag[GATE_ADDRESS_MAX + 1];
  for (uint32_t i = 0; i < part.tag_len; ++i) tag[i] = ascii_lower(r.recipient[part.tag_at + i]);
  tag[part.tag_len] = '\0';
  const gate_verdict f = gate_judge_forms(judge, context, tag, r.sender, r.sender_len);
  return by_verdict(f.v, f.form, gate_action::refuse, gate_action::reply_expired, gate_action::defer);
}

// The recipient as the rules read it: the mailbox it is delivered to and
// its domain.
struct recipient_parts {
  const char* mailbox;  // address_mailbox
  uint32_t mailbox_len;
  const char* domain;  // after the last @, one trailing dot dropped
  uint32_t domain_len;
  bool has_domain;
};

recipient_parts parts_of(const gate_request& r) {
  uint32_t at = 0;
  recipient_parts p = {nullptr, address_mailbox(r.recipient, r.recipient_len, &at), nullptr, 0, false};
  p.mailbox = r.recipient + at;
  p.domain_len = address_domain(r.recipient, r.recipient_len, &p.domain);
  p.has_domain = address_local_len(r.recipient, r.recipient_len) != r.recipient_len;
  return p;
}

// A bounce, from the null sender, to a domain whose users' mail leaves
// with bounce tags.
bool bounce_to_tagged_domain(const gate_request& r, const gate_config& config, const recipient_parts& p) {
  if (!r.has_sender || r.sender_len != 0 || !p.has_domain) return false;
  return domain_listed(config.bounce_domains, p.domain, p.domain_len);
}

// The mailboxes every domain must keep open to everyone (RFC 2142), in
// any spelling the mail system delivers to them.
bool takes_untagged_bounces(const char* local, uint32_t len) {
  return fold_prefix(local, len, "postmaster", 10) == static_cast<int32_t>(len) ||
         fold_prefix(local, len, "abuse", 5) == static_cast<int32_t>(len);
}

// The bounce tag at the end of the recipient's mailbox, judged for the
// base address, the mailbox without the tag at the bounce domain; an
// untagged bounce refused or logged as configured. A malformed request is
// refused rather than judged.
gate_answer bounce_decide(const gate_request& r, const gate_config& config, const recipient_parts& p,
                          gate_judge* judge, void* context) {
  // Folded as the tag was made: over the lower-cased base address.
  char folded[BOUNCE_BASE_MAX + 1];
  bounce_base(folded, r.recipient, r.recipient_len);
  const char* const mailbox = folded + (p.mailbox - r.recipient);
  const uint32_t at = tag_suffix_at(mailbox, p.mailbox_len, config.guard.delimiters);
  if (at == p.mailbox_len) {
    if (takes_untagged_bounces(mailbox, p.mailbox_len)) return decided(gate_action::dunno, GATE_UNTAGGED_BOUNCE);
    gate_answer a = decided(gate_action::bounce_untagged, GATE_UNTAGGED_BOUNCE);
    if (!config.refuse_untagged_bounces) a.answered = gate_action::dunno;
    return a;
  }
  if (r.malformed != nullptr) return decided(gate_action::bounce_refuse, GATE_MALFORMED, r.malformed);

  char tag[GATE_ADDRESS_MAX + 1];
  const uint32_t tag_len = p.mailbox_len - at - 1;
  mem_copy(tag, tag_len, mailbox + at + 1);
  tag[tag_len] = '\0';
  char base[GATE_ADDRESS_MAX + 1];
  mem_copy(base, at, mailbox);
  base[at] = '@';
  const uint32_t domain_at = static_cast<uint32_t>(p.domain - r.recipient);
  mem_copy(base + at + 1, p.domain_len, folded + domain_at);
  base[at + 1 + p.domain_len] = '\0';
  const verdict v = judge(context, tag, base, BOUNCE_DISCRIMINATOR);
  return by_verdict(v, nullptr, gate_action::bounce_refuse, gate_action::bounce_expired,
                    gate_action::bounce_defer);
}

gate_answer judged(const gate_request& r, const gate_config& config, gate_judge* judge, void* context) {
  // Trusted as the mail system trusts it.
  if (r.login != nullptr && r.login[0] != '\0') return LET_THROUGH;
  const guarded_part part = recipient_guarded(config.guard, r.recipient, r.recipient_len);
  // A guarded mailbox keeps its own rule: its mail is never tagged.
  if (part.guarded && (r.malformed != nullptr || (r.at_rcpt && r.has_recipient))) {
    if (r.malformed != nullptr) return decided(gate_action::refuse, GATE_MALFORMED, r.malformed);
    return reply_decide(r, part, judge, context);
  }
  if (r.malformed == nullptr && !r.at_rcpt) return LET_THROUGH;
  const recipient_parts p = parts_of(r);
  if (bounce_to_tagged_domain(r, config, p))
    return bounce_decide(r, config, p, judge, context);
  return LET_THROUGH;
}

}  // namespace

gate_answer gate_rules(const gate_request& r, const gate_config& config, gate_judge* judge, void* context) {
  gate_answer a = judged(r, config, judge, context);
  const bool bounce = gate_action_of(a.decided).bounce;
  if (config.log_only == gate_log_only::everything || (config.log_only == gate_log_only::bounces && bounce))
    a.answered = gate_action::dunno;
  return a;
}

gate_answer gate_decide(const gate_request& r, const gate_config& config) {
  const gate_answer a = gate_rules(r, config, gate_judge_kept, const_cast<char*>(config.secret));
  if (a.logged) gate_log(r, a);
  return a;
}
