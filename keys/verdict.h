// What judging a tag comes to, and why, for a caller that reports it in
// its own way: a fatal line and an exit status (the programs), or a reply
// and a log line (tovrin-policy). Every reason is put into words here,
// once, so that each message stands in one place.
#pragma once

#include <stdint.h>

#include "support/fatal.h"

enum class verdict_reason : uint8_t {
  good,
  // Refused, status EXIT_REJECT:
  no_sender,  // $SENDER is not set
  forged,     // not the cookie for this sender with any key
  expired,    // the cookie of a key for this sender, but past its expiry
  malformed,  // not digits, ".", COOKIE_LEN letters
  // Cannot be judged now, status EXIT_IOFAIL: mail waits.
  unreadable,    // the key file cannot be opened or read
  empty,         // anyone can compute cookies for the empty key
  too_short,     // fewer than KEY_LEN_MIN bytes: a key that can be guessed
  not_regular,   // a directory, a device, a FIFO, or a link where none may be
  writable,      // writable by group or others
  readable,      // readable by others
  acl,           // an ACL that names a user or group: open to them
  foreign,       // a secret owned by neither root nor the user judging with it
  other_owner,   // secret.old whose owner is not the secret's
  clock_before_1970,
  expiry_unfit,  // a bounce tag's expiry past 2^64 - 1 seconds
};

struct verdict {
  verdict_reason reason;
  const char* file;  // the key file a fault is about: "secret" or "secret.old"
  const char* path;  // its path, named after file where not null
  int error;         // for unreadable: errno of the failed open or read
  int key = -1;         // good and expired: the row of KEY_ROLES whose key made the cookie
  uint64_t expiry = 0;  // expired: when
};

inline constexpr verdict VERDICT_GOOD = {verdict_reason::good, nullptr, nullptr, 0};
inline constexpr verdict VERDICT_NO_SENDER = {verdict_reason::no_sender, nullptr, nullptr, 0};
inline constexpr verdict VERDICT_FORGED = {verdict_reason::forged, nullptr, nullptr, 0};
inline constexpr verdict VERDICT_MALFORMED = {verdict_reason::malformed, nullptr, nullptr, 0};
// The clock is set before 1970 (tags/clock.h).
inline constexpr verdict VERDICT_CLOCK = {verdict_reason::clock_before_1970, nullptr, nullptr, 0};

inline bool verdict_good(const verdict& v) { return v.reason == verdict_reason::good; }

// 0 when good, EXIT_REJECT when refused, EXIT_IOFAIL when it cannot be
// judged now.
int verdict_status(const verdict& v);

// The reason in words, without a newline: a chain of texts for fatal_exit,
// or for a log line. The texts are constant; the chain itself stays valid
// until the next call.
const err_record* verdict_words(const verdict& v);

// The reason as one word, for lines that programs parse: good, expired,
// forged, malformed, no-sender, key-file (a key file cannot be read or
// trusted), clock.
const char* verdict_word(const verdict& v);

// Room for verdict_details' text.
inline constexpr uint32_t VERDICT_DETAILS_MAX = 8192;
// What goes with the word, as " name=value" fields, in every line that
// tells a verdict (the decision's log line, tovrin-check-rotating's
// line): key=ROLE for good and expired, expiry=TIME (UTC) for expired,
// form=FORM for good and expired where a form of the sender is given
// (gate/: given, untagged, canonical), key=ROLE and problem="WORDS" for a
// key file that cannot be read or trusted, problem="WORDS" for the clock.
// Writes them into out (cut to fit) and returns their length.
uint32_t verdict_details(const verdict& v, const char* form, char* out, uint32_t capacity);

// The end of a program's run that is not good: its fatal line, the
// program's prefix then the words, and the verdict's status.
[[noreturn]] void verdict_exit(const char* fatal_prefix, const verdict& v);
