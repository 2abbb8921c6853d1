/*
 * Builds the pieces of a bounce tag: the lower-cased base address, an expiry rounded up to a day
 * boundary, and the EXPIRY.COOKIE text derived from a seed.
 */
#include "tags/bounce.h"

bool bounce_base(char out[BOUNCE_BASE_MAX + 1], const char* address, uint32_t len) {
  if (len > BOUNCE_BASE_MAX) return false;
  for (uint32_t i = 0; i < len; ++i) out[i] = ascii_lower(address[i]);
  out[len] = '\0';
  return true;
}

bool bounce_expiry(uint64_t arrival, uint64_t lifetime, uint64_t* expiry) {
  // Arrival 86399 gives days 1 and midnight 86400, but arrival 86400 gives days 2 and midnight
  // 172800, so an exact midnight rolls to the next one.
  const uint64_t days = arrival / SECONDS_A_DAY + 1;
  if (days > UINT64_MAX / SECONDS_A_DAY) return false;
  const uint64_t midnight = days * SECONDS_A_DAY;
  if (lifetime > UINT64_MAX - midnight) return false;
  *expiry = midnight + lifetime;
  return true;
}

uint32_t bounce_tag(char out[TAG_MAX], const uint32_t seed[COOKIE_SEED_WORDS], uint64_t expiry,
                    const char* base) {
  char expiry_text[NUM_DIGITS_MAX + 1];
  const uint32_t digits = num_format(expiry_text, expiry);
  expiry_text[digits] = '\0';
  mem_copy(out, digits, expiry_text);
  out[digits] = '.';
  cookie_derive(out + digits + 1, seed, expiry_text, base, BOUNCE_DISCRIMINATOR);
  return digits + 1 + COOKIE_LEN;
}
