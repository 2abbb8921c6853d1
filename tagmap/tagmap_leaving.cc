/*
 * Builds the address as it leaves tagged: the local part, the delimiter, then the tag that
 * bounce_tag makes from the seed, the expiry and the lower-cased address, then the '@' and the
 * domain.
 */
#include "keys/bounce.h"
#include "tagmap/tagmap.h"

static_assert(TAGMAP_REQUEST_MAX <= BOUNCE_BASE_MAX,
              "every address tagged is short enough for tovrin-check-rotating --bounce");

uint32_t tagmap_leaving(char out[TAGMAP_LEAVING_MAX], const tagmap_config& config, const char* address,
                        const tagmap_target& target, uint32_t len, const uint32_t seed[COOKIE_SEED_WORDS],
                        uint64_t expiry) {
  char base[BOUNCE_BASE_MAX + 1];  // the address in lower case, for the cookie
  bounce_base(base, address, len);
  char made[TAG_MAX];
  const uint32_t n = bounce_tag(made, seed, expiry, base);
  const uint32_t local_len = target.local_len;
  mem_copy(out, local_len, address);
  out[local_len] = config.delimiter;
  mem_copy(out + local_len + 1, n, made);
  // This copies from the '@' onward, so the domain keeps its spelling.
  mem_copy(out + local_len + 1 + n, len - local_len, address + local_len);
  return len + 1 + n;
}
