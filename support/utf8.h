// Text that others chose, read as UTF-8 one character at a time: a log
// line shows it safely (log.h), and a local part is compared as mail
// systems fold it (address/).
#pragma once

#include <stdint.h>

struct utf8_char {
  uint32_t len;   // bytes it takes, at least 1; 1 for a byte of an invalid sequence
  bool valid;     // a whole, shortest, well-formed sequence
  uint32_t code;  // its code point, where valid
};

// The character at text, of the available bytes (at least one). Overlong
// forms, UTF-16 surrogates, code points beyond U+10FFFF and sequences cut
// short are invalid, one byte at a time.
utf8_char utf8_next(const char* text, uint32_t available);
