// Which characters a log line shows as they are (log_add_quoted): the
// table is made from the Unicode Character Database by
// scripts/unicode-table.
#pragma once

#include <stdint.h>

struct code_range {
  uint32_t first, last;
};

// The version of Unicode the table was made from.
extern const char* const UNICODE_VERSION;

// True for an assigned code point that is not a control, a format
// character, a line or paragraph separator, private use or a surrogate.
bool log_shown(uint32_t code);
