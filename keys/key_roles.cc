/*
 * Builds the name of a file beside the secret, secret then suffix, within capacity.
 */
#include "keys/key_roles.h"

#include "support/helpers.h"

bool key_beside(char* out, uint32_t capacity, const char* secret, const char* suffix) {
  const uint32_t n = text_len(secret), m = text_len(suffix);
  // The +1 is for the NUL that the second copy brings with the suffix.
  if (n + m + 1 > capacity) return false;
  mem_copy(out, n, secret);
  mem_copy(out + n, m + 1, suffix);
  return true;
}
