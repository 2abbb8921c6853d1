// Up to four surf calls under one seed, side by side: in SSE2 lanes
// where the processor has them (surf_sse2.h), otherwise, and when the
// compiler evaluates it, in the portable interleaved lanes of surf.h.
// Both give every call the output of a call of its own.
#pragma once

#include <stdint.h>

#include "cookie/surf.h"
#include "cookie/surf_sse2.h"

inline constexpr int SURF_SIDE_BY_SIDE_MAX = 4;

// out[k] from in[k] for k below n; n depends on a message's length alone.
constexpr void surf_side_by_side(uint32_t* const out[], const uint32_t* const in[], int n,
                                 const uint32_t seed[32]) {
#if defined(__SSE2__)
  static_assert(SURF_SIDE_BY_SIDE_MAX <= SURF_SSE2_LANES);
  // A call alone is quicker in general registers, which rotate in one
  // instruction.
  if (n > 1 && !__builtin_is_constant_evaluated()) {
    surf_sse2(out, in, n, seed);
    return;
  }
#endif
  switch (n) {
    case 1: surf_lanes<1>(out, in, seed); break;
    case 2: surf_lanes<2>(out, in, seed); break;
    case 3: surf_lanes<3>(out, in, seed); break;
    case 4: surf_lanes<4>(out, in, seed); break;
  }
}
