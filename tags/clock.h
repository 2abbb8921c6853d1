// The clock the programs read, for the expiry of the tags they make and
// judge.
#pragma once

#include <stdint.h>

// Whole seconds since the epoch, as the system clock gives them: negative
// when the clock is set before 1970. Defined in its own file, clock_now.cc,
// so that a test build can link a clock it sets itself.
int64_t clock_now();

// Stores the clock in now; false for a clock before 1970, which gives no
// sane expiry: a fault of the system's set-up (VERDICT_CLOCK), so mail
// waits.
bool clock_read(uint64_t* now);
