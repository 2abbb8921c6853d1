#include "gate/gate.h"
#include "support/log.h"

#include <syslog.h>

namespace {

// Sender and recipient are logged up to this many bytes each.
constexpr uint32_t LOGGED_MAX = 256;

}  // namespace

void gate_log(const char* ident, const gate_request& r, const gate_answer& a) {
  const gate_action_row& row = gate_action_of(a.action);
  log_line line;
  log_start(&line, LOG_MAIL | row.severity, ident);
  log_add(&line, row.word);
  log_add(&line, " <");
  log_add_quoted(&line, r.recipient, r.recipient_len, LOGGED_MAX);
  log_add(&line, "> from <");
  log_add_quoted(&line, r.sender, r.sender_len, LOGGED_MAX);
  log_add(&line, ">: ");
  if (a.reason != nullptr)
    log_add(&line, a.reason);
  else
    log_add_texts(&line, verdict_words(a.judged));
  log_send(&line);
}
