/*
 * Converts between unsigned 64-bit numbers and decimal text: formatting counts the digits first,
 * then fills them from the last position backward; scanning wraps, while the whole-number parse
 * refuses overflow and trailing bytes.
 */
#include "support/helpers.h"

uint32_t num_format(char* to, uint64_t value) {
  uint32_t digits = 1;
  for (uint64_t rest = value; rest >= 10; rest /= 10) ++digits;
  if (to == nullptr) return digits;
  // Produced from the last position backward.
  uint32_t at = digits;
  do {
    to[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (at > 0);
  return digits;
}

// Longer numbers wrap modulo 2^64 by design: unsigned arithmetic, no check.
uint32_t num_scan(const char* text, uint64_t* number) {
  uint64_t value = 0;
  uint32_t count = 0;
  for (; text[count] >= '0' && text[count] <= '9'; ++count)
    value = value * 10 + static_cast<uint64_t>(text[count] - '0');
  *number = value;
  return count;
}

bool num_whole(const char* text, uint64_t* number) {
  uint64_t value = 0;
  uint32_t count = 0;
  for (; text[count] >= '0' && text[count] <= '9'; ++count) {
    const uint64_t digit = static_cast<uint64_t>(text[count] - '0');
    // value * 10 + digit fits only while value <= (UINT64_MAX - digit) / 10: for
    // "18446744073709551616", value 1844674407370955161 meets digit 6, whose bound is
    // 1844674407370955160, so the parse fails.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // *number is written only on success.
  if (count == 0 || text[count] != '\0') return false;
  *number = value;
  return true;
}
