#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/helpers.h"
#include "support/log.h"

namespace {

// The logger's socket, connected on first use and again after a send
// fails (the logger may have restarted). -1 while not connected. It never
// blocks: a logger that stops reading (a full disk, a hung daemon) must
// not stop the decisions whose lines it would write.
constinit int logger = -1;

// Lines dropped since the last line the logger took.
constinit uint64_t dropped = 0;

int logger_connect() {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Never as standard input, output or error, should one be closed: the
  // replies that a service writes to its standard output would go to the
  // logger.
  if (fd < 3) {
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    if (high < 0) return -1;
    fd = high;
  }
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  mem_copy(address.sun_path, sizeof "/dev/log", "/dev/log");
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void put(log_line* line, char byte) {
  if (line->len < LOG_LINE_MAX) line->bytes[line->len++] = byte;
}

void put_number(log_line* line, uint64_t value) {
  char digits[NUM_DIGITS_MAX];
  log_add_bytes(line, digits, num_format(digits, value));
}

// One datagram to the logger, at once or not at all: 0, or -1 with errno
// set. A logger that is gone (restarted, its socket made anew) is
// connected to again once; one whose queue is full is not.
int send_now(const log_line* line) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (logger < 0) logger = logger_connect();
    if (logger < 0) return -1;
    if (send(logger, line->bytes, line->len, MSG_NOSIGNAL) >= 0) return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return -1;
    close(logger);
    logger = -1;
  }
  return -1;
}

// The line that says how many went before it unsent: under the header of
// the line about to go ("ident[pid]: "), at warning severity of its
// facility.
void dropped_notice(log_line* notice, const log_line* line) {
  uint64_t priority = 0;
  const uint32_t digits = line->len > 1 ? num_scan(line->bytes + 1, &priority) : 0;
  notice->len = 0;
  put(notice, '<');
  put_number(notice, (priority & ~uint64_t{7}) | LOG_WARNING);
  uint32_t at = 1 + digits;
  while (at < line->len && !(line->bytes[at - 1] == ']' && line->bytes[at] == ':')) put(notice, line->bytes[at++]);
  log_add(notice, ": ");
  put_number(notice, dropped);
  log_add(notice, " log lines dropped: the system logger did not take them at once");
}

}  // namespace

void log_start(log_line* line, int priority, const char* ident) {
  line->len = 0;
  put(line, '<');
  put_number(line, static_cast<uint64_t>(priority));
  put(line, '>');
  log_add(line, ident);
  put(line, '[');
  put_number(line, static_cast<uint64_t>(getpid()));
  log_add(line, "]: ");
}

void log_add(log_line* line, const char* text) {
  for (; *text != '\0'; ++text) put(line, *text);
}

void log_add_bytes(log_line* line, const char* bytes, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) put(line, bytes[i]);
}

void log_add_texts(log_line* line, const err_record* chain) {
  for (const err_record* r = chain; r != nullptr; r = r->next) {
    const char* const texts[] = {r->text1, r->text2, r->text3};
    for (const char* text : texts)
      if (text != nullptr) log_add(line, text);
  }
}

int log_send(const log_line* line) {
  if (dropped > 0) {
    log_line notice;
    dropped_notice(&notice, line);
    if (send_now(&notice) != 0) {
      ++dropped;
      return -1;
    }
    dropped = 0;
  }
  if (send_now(line) == 0) return 0;
  ++dropped;
  return -1;
}
