/*
 * Parses, checks the shape of and judges tags made of digits, '.', and COOKIE_LEN letters.
 * tag_is_good stretches the key into a seed, then calls tag_split to read the expiry and reject an
 * expired or misshapen tag. It then calls tag_letters_good, which derives the cookie from the
 * expiry written again in decimal and compares it pair by pair. The seed goes to mem_wipe before
 * the result returns. tag_shaped and tag_suffix_at look only at the text's shape and use no key.
 */
#include "tags/tag.h"

#include "support/helpers.h"

namespace {

// Looks at every pair whatever came before, so the time taken does not tell
// a forger how many leading letters are right.
bool letters_equal(const char* a, const char* b) {
  unsigned difference = 0;
  for (int i = 0; i < COOKIE_LEN; ++i)
    difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return difference == 0;
}

}  // namespace

bool tag_parse(const char* tag, uint64_t* expiry, const char** letters) {
  const char* cursor = tag + num_scan(tag, expiry);
  if (*cursor != '.') return false;
  ++cursor;
  if (text_len(cursor) != COOKIE_LEN) return false;
  *letters = cursor;
  return true;
}

bool tag_split(const char* tag, uint64_t now, uint64_t* expiry, const char** letters) {
  const char* cursor = tag + num_scan(tag, expiry);
  // The expiry is compared before the '.' is looked for, and an expiry equal to now still passes.
  if (*expiry < now) return false;
  if (*cursor != '.') return false;
  ++cursor;
  if (text_len(cursor) != COOKIE_LEN) return false;
  *letters = cursor;
  return true;
}

bool tag_shaped(const char* text, uint32_t len) {
  uint32_t digits = 0;
  while (digits < len && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // The length must be exactly the digits, the '.', and COOKIE_LEN letters, so a run of 21 digits
  // fails whatever follows it.
  if (digits == 0 || digits > NUM_DIGITS_MAX || len != digits + 1 + COOKIE_LEN || text[digits] != '.')
    return false;
  for (uint32_t i = digits + 1; i < len; ++i)
    if (text[i] < 'a' || text[i] > 'p') return false;
  return true;
}

uint32_t tag_suffix_at(const char* local, uint32_t len, const char* delimiters) {
  // Scans from the end, so the rightmost delimiter followed by a well-shaped rest wins: in a+b+TAG
  // the answer is 3.
  for (uint32_t at = len; at > 0; --at) {
    const char c = local[at - 1];
    for (const char* d = delimiters; *d != '\0'; ++d)
      if (c == *d && tag_shaped(local + at, len - at)) return at - 1;
  }
  return len;
}

bool tag_letters_good(const char* letters, uint64_t expiry,
                      const uint32_t seed[COOKIE_SEED_WORDS], const char* sender,
                      const char* discriminator) {
  // Derived from the number written afresh, not from the digits as the tag
  // spells them.
  char expiry_text[NUM_DIGITS_MAX + 1];
  // num_format returns the digit count, which is also the index of the terminator.
  expiry_text[num_format(expiry_text, expiry)] = '\0';
  char derived[COOKIE_LEN];
  cookie_derive(derived, seed, expiry_text, sender, discriminator);
  return letters_equal(letters, derived);
}

bool tag_is_good(const char* tag, const char* key, int32_t key_len, const char* sender,
                 uint64_t now) {
  uint64_t expiry = 0;
  const char* letters = nullptr;
  if (!tag_split(tag, now, &expiry, &letters)) return false;
  uint32_t seed[COOKIE_SEED_WORDS];
  cookie_stretch(seed, key, key_len);
  const bool good = tag_letters_good(letters, expiry, seed, sender, REPLY_DISCRIMINATOR);
  mem_wipe(seed, sizeof seed);
  return good;
}
