#include "keys/tag.h"
#include "support/helpers.h"
#include "tagmap/tagmap.h"

tagmap_target tagmap_decide(const tagmap_config& config, const char* address, uint32_t len) {
  constexpr tagmap_target UNTAGGED = {false, 0};
  // Longer than any request the service reads, so longer than the
  // storage the tag is made in: an address no mail system sends.
  if (len > TAGMAP_REQUEST_MAX) return UNTAGGED;
  const uint32_t local_len = address_local_len(address, len);
  if (local_len == len) return UNTAGGED;  // the null sender, or no @
  if (!domain_listed(config.domains, address + local_len + 1, len - local_len - 1)) return UNTAGGED;
  // A quoted local part (Postfix hands it over unquoted, as "john doe"),
  // or one that holds a NUL or any byte no address holds: nothing is
  // tagged but a plain address, so that what leaves is an address and the
  // one asked about.
  if (!address_dot_atom(address, local_len)) return UNTAGGED;
  // Tagged already, by this host or another: Postfix looks a rewritten
  // address up again.
  if (tag_suffix_at(address, local_len, config.guard_delimiters) != local_len) return UNTAGGED;
  if (mailbox_guarded(config.guard, address, local_len).guarded) return UNTAGGED;
  return {true, local_len};
}
