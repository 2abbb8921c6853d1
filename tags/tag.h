// The tag's text form, expiry digits, ".", COOKIE_LEN letters, and
// judging it under a key.
#pragma once

#include <stdint.h>

#include "cookie/cookie.h"
#include "support/helpers.h"

// True when tag is unexpired at now (good up to and including its expiry
// second) and its letters equal the cookie derived from the key, the expiry
// written again in decimal, and sender. Leading zeros and digits beyond 2^64
// are read as num_scan reads them.
bool tag_is_good(const char* tag, const char* key, int32_t key_len, const char* sender,
                 uint64_t now);

// Longest tag: 20 digits, ".", the cookie.
inline constexpr uint32_t TAG_MAX = NUM_DIGITS_MAX + 1 + COOKIE_LEN;

// The discriminators of the two kinds of tag, the one byte hashed after
// the sender: reply tags, which tovrin-create makes, and bounce tags, in
// the envelope senders of outgoing mail (tags/bounce.h). Neither kind ever
// checks as the other.
inline constexpr const char* REPLY_DISCRIMINATOR = "";
inline constexpr const char* BOUNCE_DISCRIMINATOR = "b";

// True when the len bytes at text have the shape of a tag as the creator
// writes it: 1 to 20 digits, ".", COOKIE_LEN letters a..p.
bool tag_shaped(const char* text, uint32_t len);

// Where the len bytes of a local part end in one of delimiters and a
// tag's shape (local+TAG, as a tagged envelope sender leaves): the offset
// of that delimiter, or len when they do not. Every delimiter is tried,
// "." included, which a tag itself holds.
uint32_t tag_suffix_at(const char* local, uint32_t len, const char* delimiters);

// Reads the expiry and finds the letters of a tag, whatever the clock:
// false, with nothing derived, when the tag is not digits, ".", exactly
// COOKIE_LEN bytes.
bool tag_parse(const char* tag, uint64_t* expiry, const char** letters);

// The steps of tag_is_good, for callers that keep a stretched key.
// Reads the expiry and finds the letters; false, with nothing derived, when
// the tag is expired at now or not digits, ".", exactly COOKIE_LEN bytes.
bool tag_split(const char* tag, uint64_t now, uint64_t* expiry, const char** letters);
// True when letters are the cookie for expiry, sender and discriminator
// under seed. Looks at every letter, so the time taken does not tell how
// many were right.
bool tag_letters_good(const char* letters, uint64_t expiry,
                      const uint32_t seed[COOKIE_SEED_WORDS], const char* sender,
                      const char* discriminator);
