/*
 * Compares ASCII text without regard to case, folding only A to Z to lowercase.
 */
#include "support/helpers.h"

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_equal_folded(const char* a, const char* b, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}
