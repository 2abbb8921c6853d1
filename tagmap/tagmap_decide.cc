#include "keys/tag.h"
#include "support/helpers.h"
#include "tagmap/tagmap.h"

namespace {

bool domain_named(const tagmap_config& config, const char* domain, uint32_t len) {
  for (int k = 0; k < config.domain_count; ++k) {
    const char* named = config.domains[k];
    if (text_len(named) == len && ascii_equal_folded(domain, named, len)) return true;
  }
  return false;
}

// The local part ends in a delimiter and a tag's shape: tagged already,
// by this host or another (Postfix looks a rewritten address up again).
bool tagged_already(const tagmap_config& config, const char* local, uint32_t len) {
  for (uint32_t at = len; at > 0; --at) {
    const char c = local[at - 1];
    if (c == '+' || c == '-' || c == config.delimiter) {
      if (tag_shaped(local + at, len - at)) return true;
    }
  }
  return false;
}

}  // namespace

tagmap_target tagmap_decide(const tagmap_config& config, const char* address, uint32_t len) {
  constexpr tagmap_target UNTAGGED = {false, 0};
  // Longer than any request the service reads, so longer than the
  // storage the tag is made in: an address no mail system sends.
  if (len > TAGMAP_REQUEST_MAX) return UNTAGGED;
  const uint32_t local_len = address_local_len(address, len);
  if (local_len == len) return UNTAGGED;  // the null sender, or no @
  if (!domain_named(config, address + local_len + 1, len - local_len - 1)) return UNTAGGED;
  if (tagged_already(config, address, local_len)) return UNTAGGED;
  if (mailbox_guarded(config.guard, address, local_len).guarded) return UNTAGGED;
  return {true, local_len};
}
