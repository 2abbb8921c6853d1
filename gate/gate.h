// The rules a recipient meets while the sending server waits, apart from
// any mail system's wire format: a front end (the Postfix policy service in
// policy/) translates its protocol's request into a gate_request, asks
// gate_decide, and answers with the action's reply from the table of
// actions. The rules judge with the key files themselves (keys/judge.h),
// keeping their stretched keys between requests, read the clock, and log
// each decision: a new front end is a reader and a writer, and uses this
// room unchanged.
//
// - A recipient whose mailbox (the part before its first @, which Postfix
//   delivers to, read routed and plain: recipient_guarded) spells a
//   guarded one in any case a mail system folds, whatever the domain,
//   must carry a good reply tag for the sender.
// - A bounce (the null sender) to a bounce domain (the recipient's domain,
//   one trailing dot dropped) must carry a good bounce tag for the base
//   address; an untagged one is refused or only logged, as configured,
//   except to postmaster and abuse.
// Everything else goes on (dunno), and so does everything a client that
// logged in sends: the mail system trusts it, as Postfix's
// permit_sasl_authenticated does before it asks.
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
  const char* client;     // the client's address, for the log; may be empty
  const char* login;      // the name the client logged in with (SMTP AUTH), or empty
  const char* front_end;  // who asks, the ident of the decision's log line: tovrin-policy
};

// Where the rules only log what they would refuse or defer, and let it
// through: the first week, watched with the log before anything is refused.
enum class gate_log_only : uint8_t {
  none,
  everything,
  bounces,  // the guard refuses meanwhile
};

struct gate_config {
  const char* secret;  // the secret; the key files beside it are judged with too
  mailbox_guard guard;
  name_list bounce_domains;      // whose users' bounces must carry a bounce tag
  bool refuse_untagged_bounces;  // otherwise such bounces are only logged
  gate_log_only log_only;
};

// What the rules decide. Each has one row in the table of actions.
enum class gate_action : uint8_t {
  dunno,
  refuse,
  require_tag,
  reply_expired,
  defer,
  bounce_refuse,
  bounce_expired,
  bounce_defer,
  bounce_untagged,
};

// The table of actions: what the client is told, what the log says.
struct gate_action_row {
  const char* reply;  // the SMTP reply; null for dunno, where the mail goes on
  const char* word;   // the log line's first word
  const char* would;  // ... where it is only logged and the mail goes on
  int severity;       // the log line's severity (LOG_NOTICE, LOG_ERR of <syslog.h>)
  bool bounce;        // an answer to a bounce
};
const gate_action_row& gate_action_of(gate_action action);

// The reasons the rules give where no verdict on a tag gives one.
inline constexpr const char* GATE_NO_TAG = "no-tag";
inline constexpr const char* GATE_UNTAGGED_BOUNCE = "untagged-bounce";
inline constexpr const char* GATE_MALFORMED = "malformed";

// What the rules decided and what is answered, and why: a judged tag by its
// verdict, anything else by its reason word.
struct gate_answer {
  gate_action decided;
  gate_action answered;  // dunno where the decision is only logged
  const char* reason;    // the reason word where no verdict says it, or null
  const char* detail;    // what makes a request malformed, or null
  verdict judged;        // the verdict on the tag, where one was judged
  const char* form;      // the sender form a reply tag was good or expired for, or null
  bool logged;           // a decision the log records: every one about a tag or a bounce
};

// The answer to a request, at RCPT:
// - a guarded recipient with no tag is refused as required; otherwise the
//   tag, its letters folded to lower case, is judged for the request's
//   sender in its forms (gate_seam.h);
// - a bounce to a bounce domain whose mailbox ends in a delimiter and a
//   tag's shape is judged as a bounce tag for the base address (the
//   mailbox before that delimiter, "@", the domain without a trailing
//   dot), all folded to lower case.
// A malformed request is refused where its recipient, as far as it was
// read, is guarded or is a tagged bounce's; an untagged bounce's follows
// the untagged rule. Where config.log_only says so, what would be refused
// or deferred is answered dunno. A client that logged in is let through.
// Each tag is judged with the key files beside config.secret at the
// clock's second (keys/judge.h), and every decision about a tag or a
// bounce is logged (gate_log).
gate_answer gate_decide(const gate_request& r, const gate_config& config);

// A tag's verdict, and for a reply tag the form of the sender it was good
// or expired for, or null.
struct gate_verdict {
  verdict v;
  const char* form;
};

// Judges tag as tovrin-check-rotating does, with the key files beside
// secret at the clock's second: the secret loaded first, then a reply tag
// for sender in its forms, a bounce tag (bounce) for the base address
// sender, folded to lower case. With no tag (null), only the secret is
// loaded: good, or why it cannot be read or trusted.
gate_verdict gate_judge_tag(const char* secret, const char* tag, const char* sender, bool bounce);

// Every line that tells a verdict (the decision's log line,
// tovrin-check-rotating's line) writes its word and fields with
// verdict_word and verdict_details (keys/verdict.h), the form included.

// Logs a decision to the system log as r.front_end, in one stable form that
// programs parse:
//   ACTION reason=REASON recipient=<...> sender=<...> client=ADDRESS [key=ROLE]
//     [expiry=TIME] [form=FORM] [problem="WORDS"]
// ACTION accepted, refused, deferred, or would-refuse, would-defer where
// only logged; REASON good, expired, forged, malformed, no-tag,
// untagged-bounce, key-file or clock; the addresses shown safely
// (log_add_quoted).
void gate_log(const gate_request& r, const gate_answer& a);
