// The rules a recipient meets while the sending server waits, apart from
// any mail system's wire format: a front end (the Postfix policy service in
// policy/) translates its protocol's request into a gate_request, asks
// gate_decide, and answers with the action's reply from the table of
// actions. A new front end uses this room unchanged.
//
// - A recipient whose mailbox (the part before its first @, which Postfix
//   delivers to: address_mailbox_len) is guarded (mailbox_guarded),
//   whatever the domain, must carry a good reply tag for the sender.
// - A bounce (the null sender) to a bounce domain (the recipient's domain,
//   one trailing dot dropped) must carry a good bounce tag for the base
//   address; an untagged one is refused or only logged, as configured,
//   except to postmaster and abuse.
// Everything else goes on (dunno).
#pragma once

#include <stdint.h>

#include "address/address.h"
#include "keys/verdict.h"
#include "support/name_list.h"

// Longest sender or recipient the rules look at: a longer one leaves the
// request malformed.
inline constexpr uint32_t GATE_ADDRESS_MAX = 2048;

// What the rules need to know of one recipient of a message. The texts
// are NUL-terminated and borrowed from the front end's storage.
struct gate_request {
  bool at_rcpt;  // asked at RCPT TO, while the client waits for the answer
  bool has_sender;
  const char* sender;  // as the mail system hands it over: Postfix's unquoted form
  uint32_t sender_len;
  bool has_recipient;
  const char* recipient;  // as far as it was read, where the request is malformed
  uint32_t recipient_len;
  const char* malformed;  // why the request is not what it should be, or null
};

struct gate_config {
  mailbox_guard guard;
  name_list bounce_domains;      // whose users' bounces must carry a bounce tag
  bool refuse_untagged_bounces;  // otherwise such bounces are only logged
};

// What the rules answer. Each has one row in the table of actions.
enum class gate_action : uint8_t {
  dunno,
  refuse,
  require_tag,
  defer,
  bounce_refuse,
  bounce_defer,
  bounce_untagged,
};

// The table of actions: what the client is told, what the log says.
struct gate_action_row {
  const char* reply;  // the SMTP reply; null for dunno, where the mail goes on
  const char* word;   // the log line's first word
  int severity;       // the log line's severity (LOG_NOTICE, LOG_ERR of <syslog.h>)
};
const gate_action_row& gate_action_of(gate_action action);

// What to answer and why. A judged tag is let through, refused or deferred
// as its verdict's status says; a request refused without judging a tag
// carries its own reason.
struct gate_answer {
  gate_action action;
  const char* reason;  // why, where no verdict on a tag says it, or null
  verdict judged;      // the verdict on the tag, where one was judged
  bool logged;         // a dunno that is logged too: a bounce let through
};

// Judges a tag of the kind discriminator names (keys/tag.h) for a sender.
using gate_judge = verdict(void* context, const char* tag, const char* sender,
                           const char* discriminator);

// The answer to a request, at RCPT:
// - a guarded recipient with no tag is refused as required; otherwise the
//   tag, its letters folded to lower case, is judged for the request's
//   sender, and, where that refuses it and the sender's local part ends in
//   + or - and a tag's shape, once more for the sender without that;
// - a bounce to a bounce domain whose mailbox ends in a delimiter and a
//   tag's shape is judged as a bounce tag for the base address (the
//   mailbox before that delimiter, "@", the domain without a trailing
//   dot), all folded to lower case.
// A malformed request is refused where its recipient, as far as it was
// read, is guarded or is a tagged bounce's; an untagged bounce's follows
// the untagged rule.
gate_answer gate_decide(const gate_request& r, const gate_config& config, gate_judge* judge,
                        void* context);

// Logs the answer to the system log as ident: "WORD <recipient> from
// <sender>: why", the addresses shown safely (log_add_quoted).
void gate_log(const char* ident, const gate_request& r, const gate_answer& a);
