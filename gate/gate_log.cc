/*
 * Writes the gate's syslog lines on the mail facility. gate_log writes one line per logged
 * decision, with the action word, reason, recipient, sender, client and verdict details.
 * gate_log_held writes one error line for a sender that could not be tagged. Sender, recipient and
 * client are quoted and cut at LOGGED_MAX bytes each.
 */
#include "gate/gate.h"
#include "gate/gate_outgoing.h"
#include "support/helpers.h"
#include "support/log.h"

#include <syslog.h>

namespace {

// Sender and recipient are logged up to this many bytes each.
constexpr uint32_t LOGGED_MAX = 256;

}  // namespace

void gate_log(const gate_request& r, const gate_answer& a) {
  const gate_action_row& row = gate_action_of(a.decided);
  // The two differ where log-only set answered to dunno; the line then carries the row's would-
  // word, such as would-refuse, in place of refused.
  const bool only_logged = a.answered != a.decided;
  log_line line;
  log_start(&line, LOG_MAIL | row.severity, r.front_end);
  log_add(&line, only_logged ? row.would : row.word);
  log_add(&line, " reason=");
  log_add(&line, a.reason != nullptr ? a.reason : verdict_word(a.judged));
  log_add(&line, " recipient=<");
  log_add_quoted(&line, r.recipient, r.recipient_len, LOGGED_MAX);
  log_add(&line, "> sender=<");
  log_add_quoted(&line, r.sender, r.sender_len, LOGGED_MAX);
  log_add(&line, "> client=");
  log_add_quoted(&line, r.client, text_len(r.client), LOGGED_MAX);
  char details[VERDICT_DETAILS_MAX];
  log_add_bytes(&line, details, verdict_details(a.judged, a.form, details, sizeof details));
  if (a.detail != nullptr) {
    log_add(&line, " problem=\"");
    log_add(&line, a.detail);
    log_add(&line, "\"");
  }
  log_send(&line);
}

void gate_log_held(const char* ident, const char* address, uint32_t len, const err_record* why) {
  log_line line;
  log_start(&line, LOG_MAIL | LOG_ERR, ident);
  log_add(&line, "cannot tag <");
  log_add_quoted(&line, address, len, LOGGED_MAX);
  log_add(&line, ">: ");
  log_add_texts(&line, why);
  log_send(&line);
}
