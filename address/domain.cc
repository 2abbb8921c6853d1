/*
 * Checks domain names as given and matches a domain exactly, ASCII case ignored, against a name
 * list.
 */
#include "address/address.h"
#include "support/helpers.h"

bool domain_valid(const char* domain) {
  const uint32_t len = text_len(domain);
  if (len == 0 || domain[0] == '.' || domain[len - 1] == '.') return false;
  for (uint32_t i = 0; i < len; ++i) {
    const char c = domain[i];
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // A dot passes only when the next byte is no dot, so runs of dots fail.
    if (!letter_or_digit && c != '-' && !(c == '.' && domain[i + 1] != '.')) return false;
  }
  return true;
}

bool domain_listed(const name_list& list, const char* domain, uint32_t len) {
  for (int k = 0; k < list.count; ++k) {
    const char* named = list.names[k];
    // Equal lengths first, so a.example.org never matches example.org.
    if (text_len(named) == len && ascii_equal_folded(domain, named, len)) return true;
  }
  return false;
}
