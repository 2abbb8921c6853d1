/*
 * Decodes one UTF-8 character from its lead byte and continuation bytes, and treats each failure
 * as a single invalid byte so that the caller can step past it.
 */
#include "support/utf8.h"

utf8_char utf8_next(const char* text, uint32_t available) {
  const auto byte = [&](uint32_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true, lead};
  uint32_t len = 0;
  uint32_t code = 0;
  uint32_t lowest = 0;
  // 0xc0 and 0xc1 are left out because they only begin overlong two-byte forms. Longer forms are
  // caught by lowest: E0 80 80 decodes to 0, which is below 0x800.
  if (lead >= 0xc2 && lead <= 0xdf) {
    len = 2, code = lead & 0x1fu, lowest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    len = 3, code = lead & 0x0fu, lowest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    len = 4, code = lead & 0x07u, lowest = 0x10000;
  } else {
    return {1, false, 0};
  }
  if (len > available) return {1, false, 0};
  for (uint32_t k = 1; k < len; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return {1, false, 0};
    code = (code << 6) | (byte(k) & 0x3fu);
  }
  // F4 90 80 80 passes the lead check but decodes to 0x110000 and is refused here.
  if (code < lowest || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return {1, false, 0};
  return {len, true, code};
}
