// Postfix's policy delegation protocol, as tovrin-policy speaks it: a
// request is name=value lines ended by an empty line, the reply one
// action=... line and an empty line. The wire format only: the reader, a
// pure function over bounded storage, the command line and the reply; the
// rules are gate/'s.
#pragma once

#include <stdint.h>

#include "gate/gate_args.h"
#include "support/daemon.h"
#include "support/service.h"

// Longest sender or recipient handled; a longer one makes the request
// malformed.
inline constexpr uint32_t POLICY_VALUE_MAX = GATE_ADDRESS_MAX;

// The longest client address kept, for the log; the rest is cut.
inline constexpr uint32_t POLICY_CLIENT_MAX = 64;
// The longest login kept: only whether there is one counts.
inline constexpr uint32_t POLICY_LOGIN_MAX = 64;

// One request, read a piece at a time. Attributes other than sender,
// recipient, client_address, sasl_username and protocol_state are skipped
// whatever their length.
struct policy_request {
  char sender[POLICY_VALUE_MAX + 1];
  char recipient[POLICY_VALUE_MAX + 1];  // as far as it was read
  char client[POLICY_CLIENT_MAX + 1];
  char login[POLICY_LOGIN_MAX + 1];  // sasl_username, where the client logged in
  uint32_t sender_len;
  uint32_t recipient_len;
  uint32_t client_len;
  uint32_t login_len;
  bool has_sender;
  bool has_recipient;
  bool at_rcpt;           // protocol_state=RCPT
  bool return_path;       // request=tovrin_return_path: the sender of outgoing mail, not a recipient
  bool has_arrival;
  uint64_t arrival;       // arrival=, for a return path
  const char* malformed;  // why the request is malformed, or null
  bool complete;          // the empty line that ends it has been read

  // The line being read.
  enum class field : uint8_t { name, skipped, sender, recipient, client, login, state, request, arrival } in;
  bool line_empty;
  uint32_t name_len;  // bytes of the name so far
  char name[16];      // the name, while it may still be one of ours (client_address is the longest)
  uint32_t state_len;
  char state[20];  // protocol_state, or the request's kind
};

// Makes r ready for the next request.
void policy_request_start(policy_request* r);

// Reads bytes into r and returns how many it consumed: all of them, or
// fewer when the request ended (r->complete) before the last byte. The
// texts are NUL-terminated once the request is complete.
uint32_t policy_request_read(policy_request* r, const char* bytes, uint32_t len);

// The reader as a service runs it (support/service.h), with answer.
inline service policy_service(policy_request* r, bool (*answer)(void* request)) {
  return service_over<policy_request, policy_request_start, policy_request_read>(r, answer);
}

// tovrin-policy's command line:
//   tovrin-policy [--listen=unix:PATH] [--delimiters=CHARS] [--bounce-domain=DOMAIN]...
//                 [--tag-domain=DOMAIN]... [--lifetime=SECONDS] [--refuse-untagged-bounces]
//                 [--log-only[=bounces]] secret [mailbox...]
// Options come before the secret. Mailboxes may be left out where a bounce
// or tag domain is named. The command line is the rules' configuration:
// for the recipients, and for the return path of outgoing mail, tagged
// for the tag domains with the first of the delimiters.
struct policy_config : gate_settings {
  const char* listen;  // the Unix socket to listen on as a daemon, or null
};

// The usage line, for the log.
inline constexpr const char* POLICY_USAGE =
    "usage: tovrin-policy [--postfix-lines] [--listen=unix:PATH] [--delimiters=CHARS] [--bounce-domain=DOMAIN]... "
    "[--tag-domain=DOMAIN]... [--lifetime=SECONDS] [--refuse-untagged-bounces] [--log-only[=bounces]] "
    "secret [mailbox...]";

// Reads the command line into config: null, or what is wrong with it.
const char* policy_args(int argc, char** argv, policy_config* config);

// The request as the rules see it, borrowing r's texts.
gate_request policy_gate_request(const policy_request& r);

// Answers a complete request on out. A recipient: the rules decide
// (gate_decide), and the reply is policy_reply's. A return path
// (request=tovrin_return_path, the sender of mail this host's users send,
// and its arrival=): the outgoing rule decides (gate_outgoing), and the
// reply is "action=RETURN_PATH " and the address as it leaves, tagged or
// as it came, or "action=451 4.3.0 " and why it cannot be tagged now.
// Always true: the stream goes on.
bool policy_answer(const policy_request& r, const policy_config& config, iobuf* out);

// The protocol as the daemon runs it on every connection
// (support/daemon.h), each with a request record of its own, answered
// with config.
daemon_protocol policy_daemon(const policy_config* config);

struct iobuf;
// Puts on out the lines for Postfix's main.cf that go with a tovrin-policy
// line in master.cf whose arguments gave config: Postfix asks the service
// only about a recipient that could be a spelling of a guarded mailbox
// and, with bounce domains, about a bounce (a restriction class, over an
// inline regexp table of the mailboxes and the null sender). What depends
// on the arguments is the one line "tovrin_checks = ...", so that a
// change sets it anew with postconf -e. Null, or why there are none for
// these arguments.
const char* policy_postfix_lines(iobuf* out, const policy_config& config);

// Puts the reply for an action on out: "action=" and the action's SMTP
// reply (DUNNO where the mail goes on), then the empty line that ends it.
void policy_reply(iobuf* out, gate_action action);
