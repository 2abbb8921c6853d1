#include "cookie/cookie.h"

#include "cookie/pcs.h"
#include "cookie/pcs_short.h"
#include "support/helpers.h"

namespace {

int32_t length_with_nul(const char* text) {
  int32_t n = 0;
  while (text[n] != '\0') ++n;
  return n + 1;
}

// Shifts a pass's digest into the seed: digest byte i becomes the low byte
// of seed word i. Written out four bytes to a word, the update compiles to
// plain shifts; as one loop over the 32 bytes GCC made it a loop of
// variable shifts, which the next pass's surf calls had to wait for.
void seed_shift_in(uint32_t seed[COOKIE_SEED_WORDS], const uint32_t words[PCS_DIGEST_WORDS]) {
  for (int j = 0; j < PCS_DIGEST_WORDS; ++j) {
    const uint32_t word = words[j];
    seed[4 * j] = (seed[4 * j] << 8) + (word & 0xff);
    seed[4 * j + 1] = (seed[4 * j + 1] << 8) + (word >> 8 & 0xff);
    seed[4 * j + 2] = (seed[4 * j + 2] << 8) + (word >> 16 & 0xff);
    seed[4 * j + 3] = (seed[4 * j + 3] << 8) + (word >> 24);
  }
}

// The counter-sum hash of a message too long to be cut once, given in up
// to three pieces, for its output words. Only keys longer than any secret
// file and senders of more than 110-odd bytes come here, so the path is
// built for size: kept out of line, and fed a byte at a time, which gives
// the same digest as pcs_add does, since how a message is split does not
// matter. pcs_add's words a block at a time would add 1.4 KB to every
// program for a few hundred nanoseconds on such a message.
[[gnu::cold, gnu::noinline]] void hash_streamed(uint32_t words[PCS_DIGEST_WORDS],
                                                const uint32_t seed[COOKIE_SEED_WORDS],
                                                const char* const pieces[], const int32_t lens[],
                                                int count) {
  pcs_state state;
  pcs_init(&state, seed);
  for (int k = 0; k < count; ++k)
    for (int32_t i = 0; i < lens[k]; ++i) pcs_add_byte(&state, static_cast<uint8_t>(pieces[k][i]));
  pcs_out_words(&state, words);
  mem_wipe(&state, sizeof state);
}

}  // namespace

// Four passes over the key; after them seed word i holds byte i of the four
// digests, the first pass's in the top byte. Every pass hashes the same
// key, so a key of up to PCS_SHORT_MAX bytes, as every secret file holds,
// is cut into its blocks once and each pass only hashes them.
void cookie_stretch(uint32_t seed[COOKIE_SEED_WORDS], const char* key, int32_t key_len) {
  pcs_short cut;
  uint32_t words[PCS_DIGEST_WORDS];
  const bool cut_once = key_len <= PCS_SHORT_MAX;
  if (cut_once) pcs_short_cut(&cut, key, key_len);
  for (int i = 0; i < COOKIE_SEED_WORDS; ++i) seed[i] = 0;
  for (int pass = 0; pass < 4; ++pass) {
    if (cut_once)
      pcs_short_hash(words, &cut, seed);
    else
      hash_streamed(words, seed, &key, &key_len, 1);
    seed_shift_in(seed, words);
  }
  // The blocks, their sums and the digests are as good as the key.
  mem_wipe(&cut, sizeof cut);
  mem_wipe(words, sizeof words);
}

void cookie_derive(char cookie[COOKIE_LEN], const uint32_t seed[COOKIE_SEED_WORDS],
                   const char* expiry_text, const char* sender, const char* discriminator) {
  // The NUL after each text is hashed, so moving a byte from the end of the
  // expiry to the start of the sender changes the message.
  const int32_t expiry_len = length_with_nul(expiry_text);
  const int32_t sender_len = length_with_nul(sender);
  uint32_t words[PCS_DIGEST_WORDS];
  if (expiry_len < PCS_SHORT_MAX && sender_len < PCS_SHORT_MAX - expiry_len) {
    // Nearly every sender is short enough for the texts to be hashed
    // side by side in one go.
    char message[PCS_SHORT_MAX];
    mem_copy(message, static_cast<uint32_t>(expiry_len), expiry_text);
    mem_copy(message + expiry_len, static_cast<uint32_t>(sender_len), sender);
    message[expiry_len + sender_len] = discriminator[0];
    pcs_short cut;
    pcs_short_cut(&cut, message, expiry_len + sender_len + 1);
    pcs_short_hash(words, &cut, seed);
    // The texts are no secret, but the sums of their blocks' surf calls
    // are as good as the seed.
    mem_wipe(&cut, sizeof cut);
  } else {
    const char* const pieces[3] = {expiry_text, sender, discriminator};
    const int32_t lens[3] = {expiry_len, sender_len, 1};
    hash_streamed(words, seed, pieces, lens, 3);
  }

  // Letter i is 'a' plus the low four bits of digest byte i. A word gives
  // four letters at once: no byte's sum passes 'p', so none carries into
  // the next.
  static_assert(COOKIE_LEN % 4 == 0);
  for (int j = 0; j < COOKIE_LEN / 4; ++j) {
    const uint32_t letters = (words[j] & 0x0f0f0f0f) + 0x61616161;
    for (int m = 0; m < 4; ++m) cookie[4 * j + m] = static_cast<char>(letters >> (8 * m));
  }

  mem_wipe(words, sizeof words);
}

void cookie_make(char cookie[COOKIE_LEN], const char* key, int32_t key_len,
                 const char* expiry_text, const char* sender,
                 const char* discriminator) {
  uint32_t seed[COOKIE_SEED_WORDS];
  cookie_stretch(seed, key, key_len);
  cookie_derive(cookie, seed, expiry_text, sender, discriminator);
  mem_wipe(seed, sizeof seed);
}
