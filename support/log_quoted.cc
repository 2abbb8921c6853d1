#include "support/helpers.h"
#include "support/log.h"
#include "support/log_shown.h"
#include "support/utf8.h"

namespace {

// The bytes that would end a field of a log line, or let a value pass for
// another field: the brackets and quotes around values, the space between
// fields, and the backslash that begins an escape.
bool ends_a_field(uint32_t code) {
  return code == '<' || code == '>' || code == ' ' || code == '"' || code == '\\';
}

void put_escaped(log_line* line, uint32_t code) {
  constexpr char HEX[] = "0123456789abcdef";
  const char escaped[4] = {'\\', 'x', HEX[code >> 4], HEX[code & 15]};
  log_add_bytes(line, escaped, 4);
}

}  // namespace

void log_add_quoted(log_line* line, const char* bytes, uint32_t len, uint32_t max) {
  uint32_t i = 0;
  while (i < len) {
    const utf8_char c = utf8_next(bytes + i, len - i);
    if (i + c.len > max) break;
    if (!c.valid || !log_shown(c.code)) {
      log_add(line, "?");
    } else if (ends_a_field(c.code)) {
      put_escaped(line, c.code);
    } else {
      log_add_bytes(line, bytes + i, c.len);
    }
    i += c.len;
  }
  if (i < len) log_add(line, "...");
}

