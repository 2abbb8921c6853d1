// The rule for mail that leaves: whether its envelope sender leaves with
// a bounce tag (tags/bounce.h), and the address it then leaves as. A front
// end (Postfix's socketmap in tagmap/, Exim's return path, the coming
// milter) translates its request into a gate_outgoing_request and answers
// with gate_outgoing's answer.
//
// Tagged: the host's users' mail (submitted), whose sender's domain is
// one of the domains named (exact names, ASCII case ignored) and whose
// local part is a dot-atom. Never tagged: mail that arrived from
// elsewhere, so that no forger is given a good tag; the null sender; a
// sender tagged already (by this host or another: a mail system looks a
// rewritten address up again); a guarded mailbox's, which is for
// receiving and whose bounce could never pass.
#pragma once

#include <stdint.h>

#include "address/address.h"
#include "cookie/cookie.h"
#include "keys/verdict.h"
#include "support/helpers.h"
#include "support/name_list.h"

// The longest sender tagged: longer than any address a mail system sends.
inline constexpr uint32_t GATE_SENDER_MAX = 4096;
// The longest address as it leaves: the sender, a delimiter and a tag.
inline constexpr uint32_t GATE_LEAVING_MAX = GATE_SENDER_MAX + 1 + NUM_DIGITS_MAX + 1 + COOKIE_LEN;

struct gate_outgoing_config {
  const char* secret;
  name_list domains;  // whose senders leave tagged
  // The guarded mailboxes, and the delimiters that may follow one, the
  // tag's own among them: a tag of our shape after any of them is a tag.
  mailbox_guard guard;
  char delimiter;     // between the local part and the tag
  uint64_t lifetime;  // after the next UTC midnight after the arrival
};

// Whether an arrival at arrival (or now, where it is null) with config's
// lifetime gives an expiry that fits in 64 bits: null, or what is wrong.
const char* gate_outgoing_fits(const gate_outgoing_config& config, const uint64_t* arrival);

// One message as it leaves. The texts are borrowed.
struct gate_outgoing_request {
  const char* sender;
  uint32_t sender_len;
  const char* const* recipients;  // where the front end knows them; may be none
  int recipient_count;
  bool submitted;         // the host's users' mail: submitted on the host, or by a client that logged in
  bool has_arrival;       // arrival given, else the clock's second is the arrival
  uint64_t arrival;
  const char* front_end;  // the ident of the line logged for mail held, or null for none
};

enum class gate_leaving : uint8_t {
  as_it_is,
  tagged,
  held,  // to be tagged, but the secret cannot be read or trusted now: mail waits
};

struct gate_outgoing_answer {
  gate_leaving leaving;
  const char* address;  // as it leaves: the sender, or the tagged one, valid until the next call
  uint32_t len;
  verdict why;  // held: why
};

// The sender as the message leaves, or why it is held; a message held is
// logged as front_end.
gate_outgoing_answer gate_outgoing(const gate_outgoing_request& r, const gate_outgoing_config& config);

// Logs a sender that could not be tagged, as ident, facility mail,
// severity error: "cannot tag <ADDRESS>: " and the texts of why.
void gate_log_held(const char* ident, const char* address, uint32_t len, const err_record* why);
