/*
 * Ends a service in one of two ways: logging a usage error, or printing the usage line on a help
 * request; both leave through _exit, so only output flushed here goes out.
 */
#include <syslog.h>
#include <unistd.h>

#include "support/iobuf.h"
#include "support/log.h"
#include "support/options.h"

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

void usage_help(int argc, char** argv, const char* usage) {
  if (argc != 2 || !(option_is(argv[1], "--help") || option_is(argv[1], "-h"))) return;
  iobuf_puts(&iobuf_out, usage);
  const bool written = iobuf_puts(&iobuf_out, "\n") == 0 && iobuf_flush(&iobuf_out) == 0;
  _exit(written ? 0 : EXIT_IOFAIL);
}
