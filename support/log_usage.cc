#include <syslog.h>
#include <unistd.h>

#include "support/log.h"

void log_usage_exit(const char* ident, const char* usage, const char* wrong) {
  log_line line;
  log_start(&line, LOG_MAIL | LOG_ERR, ident);
  log_add(&line, usage);
  log_add(&line, " (");
  log_add(&line, wrong);
  log_add(&line, ")");
  log_send(&line);
  _exit(EXIT_REJECT);
}
