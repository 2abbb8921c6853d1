// Postfix's policy delegation protocol, as tovrin-policy speaks it: a
// request is name=value lines ended by an empty line, the reply one
// action=... line and an empty line. The reader and the decision are pure
// functions over bounded storage; the program does the I/O.
#pragma once

#include <stdint.h>

#include "address/address.h"
#include "keys/verdict.h"

// Longest sender or recipient handled; a longer one makes the request
// malformed.
inline constexpr uint32_t POLICY_VALUE_MAX = 2048;

// One request, read a piece at a time. Attributes other than sender,
// recipient and protocol_state are skipped whatever their length.
struct policy_request {
  char sender[POLICY_VALUE_MAX + 1];
  char recipient[POLICY_VALUE_MAX + 1];  // as far as it was read
  uint32_t sender_len;
  uint32_t recipient_len;
  bool has_sender;
  bool has_recipient;
  bool at_rcpt;           // protocol_state=RCPT
  const char* malformed;  // why the request is malformed, or null
  bool complete;          // the empty line that ends it has been read

  // The line being read.
  enum class field : uint8_t { name, skipped, sender, recipient, state } in;
  bool line_empty;
  uint32_t name_len;  // bytes of the name so far
  char name[16];      // the name, while it may still be one of ours
  uint32_t state_len;
  char state[8];
};

// Makes r ready for the next request.
void policy_request_start(policy_request* r);

// Reads bytes into r and returns how many it consumed: all of them, or
// fewer when the request ended (r->complete) before the last byte. The
// texts are NUL-terminated once the request is complete.
uint32_t policy_request_read(policy_request* r, const char* bytes, uint32_t len);

struct iobuf;
// Reads the next whole request from in into r: 1 when it is complete, 0 at
// end of input (inside a request too), -1 when reading failed.
int policy_request_next(iobuf* in, policy_request* r);

// tovrin-policy's command line:
//   tovrin-policy [--delimiters=CHARS] [--bounce-domain=DOMAIN]...
//                 [--refuse-untagged-bounces] secret [mailbox...]
// Options come before the secret. Mailboxes may be left out where a bounce
// domain is named.
struct policy_config {
  const char* secret;
  mailbox_guard guard;
  name_list bounce_domains;      // whose users' bounces must carry a bounce tag
  bool refuse_untagged_bounces;  // otherwise such bounces are only logged
};

// The usage line, for the log.
inline constexpr const char* POLICY_USAGE =
    "usage: tovrin-policy [--delimiters=CHARS] [--bounce-domain=DOMAIN]... "
    "[--refuse-untagged-bounces] secret [mailbox...]";

// Reads the command line into config: null, or what is wrong with it.
const char* policy_args(int argc, char** argv, policy_config* config);

enum class policy_action : uint8_t {
  dunno,
  refuse,           // 550 5.7.1 reply tag refused
  require_tag,      // 550 5.7.1 reply tag required
  defer,            // 451 4.3.0 reply tag cannot be checked now
  bounce_refuse,    // 550 5.7.1 bounce tag refused
  bounce_defer,     // 451 4.3.0 bounce tag cannot be checked now
  bounce_untagged,  // 550 5.7.1 bounce to an untagged address refused
};

// The reply line for an action, with the empty line that ends the reply.
const char* policy_reply(policy_action action);

// What to answer and why. A judged tag is let through, refused or deferred
// as its verdict's status says; a request refused without judging a tag
// carries its own reason.
struct policy_answer {
  policy_action action;
  const char* reason;  // why, where no verdict on a tag says it, or null
  verdict judged;      // the verdict on the tag, where one was judged
  bool logged;         // a DUNNO that is logged too: a bounce let through
};

// Judges a tag of the kind discriminator names (keys/tag.h) for a sender.
using policy_judge = verdict(void* context, const char* tag, const char* sender,
                             const char* discriminator);

// The answer to a complete request, at RCPT:
// - a recipient whose local part (up to its last @, whatever the domain) is
//   guarded (mailbox_guarded) must carry a reply tag: none is refused as
//   required; otherwise the tag, its letters folded to lower case, is
//   judged for the request's sender, and, where that refuses it and the
//   sender's local part ends in + or - and a tag's shape, once more for
//   the sender without that;
// - a bounce (the null sender) to a bounce domain must carry a bounce tag:
//   a local part that ends in a delimiter and a tag's shape, folded to
//   lower case, is judged as a bounce tag for the base address (the local
//   part before that delimiter, "@", the domain), folded too; any other
//   is an untagged bounce, refused with refuse_untagged_bounces and logged
//   without it, except to postmaster and abuse.
// Any other request is let through (dunno). A malformed one is refused
// where its recipient, as far as it was read, is guarded or is a tagged
// bounce's; an untagged bounce's follows the untagged rule.
policy_answer policy_decide(policy_request* r, const policy_config& config, policy_judge* judge,
                            void* context);
