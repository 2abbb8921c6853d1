/*
 * Rules out negative seconds first, so the unsigned cast never wraps.
 */
#include "keys/clock.h"

verdict clock_read(uint64_t* now) {
  const int64_t seconds = clock_now();
  if (seconds < 0) return {verdict_reason::clock_before_1970, nullptr, nullptr, 0};
  *now = static_cast<uint64_t>(seconds);
  return VERDICT_GOOD;
}
