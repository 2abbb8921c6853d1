/*
 * Reads the system clock as whole seconds since the epoch.
 */
#include <time.h>

#include "keys/clock.h"

int64_t clock_now() { return time(nullptr); }
