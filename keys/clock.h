// The clock the programs read, for the expiry of the tags they make and
// judge.
#pragma once

#include <stdint.h>

#include "keys/verdict.h"

// Whole seconds since the epoch, as the system clock gives them: negative
// when the clock is set before 1970. Defined in its own file, clock_now.cc,
// so that a test build can link a clock it sets itself.
int64_t clock_now();

// Stores the clock in now; a clock before 1970 gives no sane expiry and is
// refused as a fault of the system's set-up, so mail waits.
verdict clock_read(uint64_t* now);
