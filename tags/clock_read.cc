/*
 * Turns clock_now into an unsigned time, refusing one before 1970.
 */
#include "tags/clock.h"

bool clock_read(uint64_t* now) {
  const int64_t seconds = clock_now();
  if (seconds < 0) return false;
  *now = static_cast<uint64_t>(seconds);
  return true;
}
