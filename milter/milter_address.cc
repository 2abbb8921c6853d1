#include "milter/milter.h"
#include "support/helpers.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

uint32_t milter_address(const char* written, uint32_t len, char* out, uint32_t max) {
  uint32_t from = 0, to = len;
  while (from < to && blank(written[from])) ++from;
  while (to > from && blank(written[to - 1])) --to;
  if (to - from >= 2 && written[from] == '<' && written[to - 1] == '>') {
    ++from;
    --to;
  }
  // A source route (@relay,@relay:user@domain) is dropped, as RFC 5321
  // lets a server do and Postfix does.
  if (from < to && written[from] == '@') {
    uint32_t colon = from;
    while (colon < to && written[colon] != ':') ++colon;
    if (colon < to) from = colon + 1;
  }
  // Most addresses hold neither quote nor backslash, and are as written.
  uint32_t plain = from;
  while (plain < to && written[plain] != '"' && written[plain] != '\\') ++plain;
  if (plain == to) {
    const uint32_t len = to - from;
    mem_copy(out, len > max ? max : len, written + from);
    return len > max ? max + 1 : len;
  }
  // The local part ends at the last @ outside quotes; within it quotes
  // are dropped and a backslash gives the character after it.
  uint32_t local_end = to;
  bool quoted = false;
  for (uint32_t i = from; i < to; ++i) {
    if (written[i] == '\\' && i + 1 < to) ++i;
    else if (written[i] == '"') quoted = !quoted;
    else if (written[i] == '@' && !quoted) local_end = i;
  }
  uint32_t n = 0;
  for (uint32_t i = from; i < to; ++i) {
    char c = written[i];
    if (i < local_end) {
      if (c == '"') continue;
      if (c == '\\' && i + 1 < local_end) c = written[++i];
    }
    if (n == max) return max + 1;
    out[n++] = c;
  }
  return n;
}
