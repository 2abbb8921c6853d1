// The bounce tag: the tag in the envelope sender of outgoing mail, which
// leaves as local+EXPIRY.COOKIE@domain. Its cookie is made with
// BOUNCE_DISCRIMINATOR over the expiry and the lower-cased base address
// local@domain, so it never checks as a reply tag, nor a reply tag as a
// bounce tag. A bounce to that address comes back for mail this host sent.
#pragma once

#include <stdint.h>

#include "tags/tag.h"

inline constexpr uint64_t BOUNCE_LIFETIME_DEFAULT = 604800;  // a week
inline constexpr uint64_t SECONDS_A_DAY = 86400;
// The longest base address judged: longer than any tovrin-tagmap tags.
inline constexpr uint32_t BOUNCE_BASE_MAX = 4096;

// The address a bounce tag is made for: the len bytes of the base
// address local@domain in ASCII lower case, NUL-terminated, in out. False,
// with nothing written, for one longer than BOUNCE_BASE_MAX: no such
// address was tagged.
bool bounce_base(char out[BOUNCE_BASE_MAX + 1], const char* address, uint32_t len);

// Stores in expiry the next UTC midnight after arrival, plus lifetime:
// every message one sender sends in one day, and every retry of a message,
// gets the same expiry and so the same envelope sender. False, with
// nothing stored, where that does not fit in 64 bits.
bool bounce_expiry(uint64_t arrival, uint64_t lifetime, uint64_t* expiry);

// Writes the bounce tag for base, the lower-cased local@domain, under
// seed into out, with no terminator, and returns its length.
uint32_t bounce_tag(char out[TAG_MAX], const uint32_t seed[COOKIE_SEED_WORDS], uint64_t expiry,
                    const char* base);
