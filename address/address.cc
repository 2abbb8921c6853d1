/*
 * Splits raw address bytes into local part, domain and delivered mailbox, and decides whether a
 * local part spells a guarded mailbox. recipient_guarded tries the routed mailbox from
 * address_mailbox first, then the text before the first @. mailbox_guarded matches each against
 * the guard's names with fold_prefix and reports where a tag after a delimiter begins. mailbox_len
 * trims one trailing + or - both when an argument is checked and when a name is matched.
 */
#include "address/address.h"

#include "address/fold.h"
#include "support/helpers.h"

namespace {

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The characters of RFC 5322's atext besides letters and digits.
bool is_atext_special(char c) {
  for (const char* s = "!#$%&'*+-/=?^_`{|}~"; *s != '\0'; ++s)
    if (*s == c) return true;
  return false;
}

bool is_delimiter(char c, const char* delimiters) {
  for (; *delimiters != '\0'; ++delimiters)
    if (*delimiters == c) return true;
  return false;
}

}  // namespace

uint32_t address_local_len(const char* address, uint32_t len) {
  for (uint32_t i = len; i > 0; --i)
    if (address[i - 1] == '@') return i - 1;
  return len;
}

bool address_dot_atom(const char* text, uint32_t len) {
  // With no leading or trailing dot, a dot is never the last byte, so text[i + 1] below stays
  // inside the text.
  if (len == 0 || text[0] == '.' || text[len - 1] == '.') return false;
  for (uint32_t i = 0; i < len; ++i) {
    const char c = text[i];
    if (c == '.' ? text[i + 1] == '.' : !is_letter_or_digit(c) && !is_atext_special(c)) return false;
  }
  return true;
}

uint32_t address_mailbox(const char* address, uint32_t len, uint32_t* at) {
  uint32_t end = 0;
  while (end < len && address[end] != '@' && address[end] != '%') ++end;
  uint32_t start = end;
  while (start > 0 && address[start - 1] != '!') --start;
  *at = start;
  return end - start;
}

uint32_t address_domain(const char* address, uint32_t len, const char** domain) {
  const uint32_t local_len = address_local_len(address, len);
  if (local_len == len) {
    *domain = address + len;
    return 0;
  }
  *domain = address + local_len + 1;
  uint32_t domain_len = len - local_len - 1;
  // Only one trailing dot goes: b. gives b, b.. gives b.
  if (domain_len > 0 && (*domain)[domain_len - 1] == '.') --domain_len;
  return domain_len;
}

bool delimiters_valid(const char* delimiters) {
  if (*delimiters == '\0') return false;
  for (; *delimiters != '\0'; ++delimiters)
    if (*delimiters != '.' && !is_atext_special(*delimiters)) return false;
  return true;
}

uint32_t mailbox_len(const char* arg) {
  const uint32_t len = text_len(arg);
  // reply- and reply+ give 5; a lone - gives 0, which address_dot_atom then refuses.
  return len > 0 && (arg[len - 1] == '+' || arg[len - 1] == '-') ? len - 1 : len;
}

bool mailbox_valid(const char* arg, const char* delimiters) {
  const uint32_t len = mailbox_len(arg);
  for (uint32_t i = 0; i < len; ++i)
    if (is_delimiter(arg[i], delimiters)) return false;
  return address_dot_atom(arg, len);
}

guarded_part mailbox_guarded(const mailbox_guard& guard, const char* local, uint32_t len) {
  for (int k = 0; k < guard.count; ++k) {
    // The name is compared without its trailing + or -; spelled is the count of local's bytes that
    // fold to it, or -1.
    const int32_t spelled = fold_prefix(local, len, guard.mailboxes[k], mailbox_len(guard.mailboxes[k]));
    if (spelled < 0) continue;
    const auto end = static_cast<uint32_t>(spelled);
    if (end == len) return {true, len, 0};
    // Otherwise the next byte must be a delimiter, and the rest is the tag: reply-1.abc gives
    // tag_at 6, tag_len 5, and reply- an empty tag.
    if (is_delimiter(local[end], guard.delimiters)) return {true, end + 1, len - end - 1};
  }
  return {false, 0, 0};
}

guarded_part recipient_guarded(const mailbox_guard& guard, const char* address, uint32_t len) {
  uint32_t at = 0;
  const uint32_t routed_len = address_mailbox(address, len, &at);
  guarded_part part = mailbox_guarded(guard, address + at, routed_len);
  if (part.guarded) {
    // mailbox_guarded counted from the mailbox's offset; adding at makes tag_at count from the
    // address's start.
    part.tag_at += at;
    return part;
  }
  uint32_t plain_len = 0;
  while (plain_len < len && address[plain_len] != '@') ++plain_len;
  return mailbox_guarded(guard, address, plain_len);
}
