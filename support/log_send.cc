#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/helpers.h"
#include "support/log.h"
#include "support/log_shown.h"
#include "support/utf8.h"

namespace {

// The logger's socket, connected on first use and again after a send
// fails (the logger may have restarted). -1 while not connected.
constinit int logger = -1;

int logger_connect() {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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

}  // namespace

void log_start(log_line* line, int priority, const char* ident) {
  char digits[NUM_DIGITS_MAX];
  line->len = 0;
  put(line, '<');
  const uint32_t n = num_format(digits, static_cast<uint64_t>(priority));
  for (uint32_t i = 0; i < n; ++i) put(line, digits[i]);
  put(line, '>');
  log_add(line, ident);
  put(line, '[');
  const uint32_t m = num_format(digits, static_cast<uint64_t>(getpid()));
  for (uint32_t i = 0; i < m; ++i) put(line, digits[i]);
  log_add(line, "]: ");
}

void log_add(log_line* line, const char* text) {
  for (; *text != '\0'; ++text) put(line, *text);
}

void log_add_texts(log_line* line, const err_record* chain) {
  for (const err_record* r = chain; r != nullptr; r = r->next) {
    const char* const texts[] = {r->text1, r->text2, r->text3};
    for (const char* text : texts)
      if (text != nullptr) log_add(line, text);
  }
}

void log_add_quoted(log_line* line, const char* bytes, uint32_t len, uint32_t max) {
  uint32_t i = 0;
  while (i < len) {
    const utf8_char c = utf8_next(bytes + i, len - i);
    if (i + c.len > max) break;
    if (!c.valid || !log_shown(c.code)) {
      put(line, '?');
    } else {
      for (uint32_t k = 0; k < c.len; ++k) put(line, bytes[i + k]);
    }
    i += c.len;
  }
  if (i < len) log_add(line, "...");
}

int log_send(const log_line* line) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (logger < 0) logger = logger_connect();
    if (logger < 0) return -1;
    if (send(logger, line->bytes, line->len, MSG_NOSIGNAL) >= 0) return 0;
    close(logger);
    logger = -1;
  }
  return -1;
}
