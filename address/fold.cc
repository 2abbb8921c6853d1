/*
 * Matches the start of UTF-8 text against an ASCII name by folding each character to ASCII: ASCII
 * lowered, other code points through fold_table_ascii.
 */
#include "address/fold.h"

#include "support/helpers.h"
#include "support/utf8.h"

namespace {

// The ASCII the character c folds to, in out: its count, 0 where there is
// none.
uint32_t folded(const utf8_char& c, char out[FOLD_ASCII_MAX]) {
  if (!c.valid) return 0;
  if (c.code < 0x80) {
    out[0] = ascii_lower(static_cast<char>(c.code));
    return 1;
  }
  const char* ascii = fold_table_ascii(c.code);
  if (ascii == nullptr) return 0;
  const uint32_t n = text_len(ascii);
  mem_copy(out, n, ascii);
  return n;
}

}  // namespace

int32_t fold_prefix(const char* text, uint32_t len, const char* name, uint32_t name_len) {
  uint32_t at = 0;
  for (uint32_t matched = 0; matched < name_len;) {
    if (at == len) return -1;
    const utf8_char c = utf8_next(text + at, len - at);
    char ascii[FOLD_ASCII_MAX];
    const uint32_t n = folded(c, ascii);
    // Invalid UTF-8, no ASCII folding, or a folding past the name's end fails: after sta, U+FB03
    // folds to three bytes with two of staff left.
    if (n == 0 || n > name_len - matched) return -1;
    for (uint32_t k = 0; k < n; ++k, ++matched)
      if (ascii[k] != ascii_lower(name[matched])) return -1;
    at += c.len;
  }
  return static_cast<int32_t>(at);
}
