/*
 * Reads the system clock through time(), in whole seconds.
 */
#include <time.h>

#include "tags/clock.h"

int64_t clock_now() { return time(nullptr); }
