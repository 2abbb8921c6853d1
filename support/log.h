// Log lines for a service whose standard error is its peer: each line is
// one datagram to the system logger's socket, /dev/log, in the syslog
// format "<priority>ident[pid]: text". No time stamp is sent (the logger
// adds its own), and nothing of the C library's syslog(3) is used: it
// brings an allocator and time-zone code. Where there is no /dev/log,
// lines are dropped.
#pragma once

#include <stdint.h>

#include "support/fatal.h"

inline constexpr uint32_t LOG_LINE_MAX = 1024;

// A line being put together; longer text is cut at LOG_LINE_MAX bytes.
struct log_line {
  char bytes[LOG_LINE_MAX];
  uint32_t len;
};

// Starts a line with the syslog header: priority is facility | severity,
// as LOG_MAIL | LOG_NOTICE from <syslog.h>.
void log_start(log_line* line, int priority, const char* ident);
// Appends text as it is.
void log_add(log_line* line, const char* text);
void log_add_bytes(log_line* line, const char* bytes, uint32_t len);
// Appends the texts of a chain, as fatal_print writes them.
void log_add_texts(log_line* line, const err_record* chain);
// Appends at most max of the len bytes at bytes, read as UTF-8, and
// "..." where it cut, never inside a character: for text that others
// chose. Every character a log line does not show as it is (log_shown.h:
// the controls, C0 and C1, the format characters, among them the
// bidirectional marks and zero-width characters, the line and paragraph
// separators, private use and unassigned code points) is shown as "?",
// and so is every byte of a sequence that is not UTF-8. What would end a
// field or pass for another (space, <, >, ") and the backslash are
// written as \x20, \x3c, \x3e, \x22 and \x5c, so that no value adds a field.
void log_add_quoted(log_line* line, const char* bytes, uint32_t len, uint32_t max);
// Sends the line at once, never waiting for the logger: 0, or -1 where
// there is no logger or it did not take the line then. A line not taken
// is dropped and counted, and the next line that goes out is preceded by
// one that says how many were dropped.
int log_send(const log_line* line);

// Where the only argument is --help or -h: prints the usage line on
// standard output and ends with status 0 (111 where it cannot be written).
// A mail system never gives a service such an argument.
void usage_help(int argc, char** argv, const char* usage);

// A service's usage error, for a service whose standard error is its
// peer: logs "USAGE (WRONG)" with facility mail and ends with status 100,
// before any reply, so that Postfix defers the mail while the
// administrator mends the configuration.
[[noreturn]] void log_usage_exit(const char* ident, const char* usage, const char* wrong);
