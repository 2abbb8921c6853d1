#include "address/address.h"
#include "support/helpers.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// ADDRESS of the wrappers: an @ with something before and after it.
bool wrapped_address(const char* text, uint32_t len) {
  for (uint32_t i = 1; i + 1 < len; ++i)
    if (text[i] == '@') return true;
  return false;
}

// Where the wrapped address begins in the folded text, or 0 for none.
// prvs=TTTTHHHHHH=ADDRESS
uint32_t after_prvs(const char* t, uint32_t len) {
  constexpr uint32_t head = 5 + 10 + 1;  // "prvs=", the signature, "="
  if (len <= head || mem_diff(t, 5, "prvs=") != 0 || t[15] != '=') return 0;
  for (uint32_t i = 5; i < 9; ++i)
    if (!is_digit(t[i])) return 0;
  for (uint32_t i = 9; i < 15; ++i)
    if (!is_hex(t[i])) return 0;
  return head;
}

// A run of no "=" after prefix, then sep: btv1==ANY==ADDRESS, msprvs1=ANY=ADDRESS.
uint32_t after_run(const char* t, uint32_t len, const char* prefix, const char* sep) {
  const uint32_t prefix_len = text_len(prefix), sep_len = text_len(sep);
  if (len <= prefix_len || mem_diff(t, prefix_len, prefix) != 0) return 0;
  uint32_t i = prefix_len;
  while (i < len && t[i] != '=') ++i;
  if (i == prefix_len || i + sep_len > len || mem_diff(t + i, sep_len, sep) != 0) return 0;
  return i + sep_len;
}

}  // namespace

uint32_t address_canonical(const char* sender, uint32_t len, char* out) {
  for (uint32_t i = 0; i < len; ++i) out[i] = ascii_lower(sender[i]);
  uint32_t from = after_prvs(out, len);
  if (from == 0) from = after_run(out, len, "btv1==", "==");
  if (from == 0) from = after_run(out, len, "msprvs1=", "=");
  if (from != 0 && wrapped_address(out + from, len - from)) {
    mem_copy(out, len - from, out + from);
    len -= from;
  }
  out[len] = '\0';
  return len;
}
