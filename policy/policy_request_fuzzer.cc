// Any bytes as policy requests, read whole and in two pieces: the reader
// never overruns, both readings agree, and with a judge that refuses every
// tag the answer is never DUNNO for a recipient whose local part is a
// guarded mailbox in any spelling, nor for a bounce to a tagged address in
// the bounce domain, unless the request is well formed and not at RCPT.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gate/gate_seam.h"
#include "policy/policy.h"

namespace {

const char* const mailboxes[] = {"reply-", "b"};
const gate_config config = {"secret", {mailboxes, 2, "+-"}, {{"example.org"}, 1}, false, gate_log_only::none};

verdict refuse_all(void*, const char*, const char*, const char*) { return VERDICT_FORGED; }

policy_request whole, split;

// Written apart from the guard itself: the mailbox Postfix delivers to,
// before the first @ or %, after the last ! before them, folded, is a
// guarded one, or one and a delimiter and anything.
bool guarded(const policy_request& r) {
  std::string local(r.recipient, r.recipient_len);
  local = local.substr(0, local.find_first_of("@%"));
  if (local.rfind('!') != std::string::npos) local = local.substr(local.rfind('!') + 1);
  for (auto& c : local) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const std::string m : {"reply", "b"})
    if (local == m || (local.compare(0, m.size(), m) == 0 && local.size() > m.size() &&
                       (local[m.size()] == '+' || local[m.size()] == '-')))
      return true;
  return false;
}

std::string folded(std::string text) {
  for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

// Written apart from the decision too: a bounce whose recipient, folded,
// is in example.org (or example.org.) and whose mailbox, before the first
// @, ends in + or - and digits, ".", 20 letters a..p.
bool tagged_bounce(const policy_request& r) {
  if (!r.has_sender || r.sender_len != 0) return false;
  const std::string recipient = folded(std::string(r.recipient, r.recipient_len));
  const std::size_t at = recipient.rfind('@');
  if (at == std::string::npos) return false;
  const std::string domain = recipient.substr(at + 1);
  if (domain != "example.org" && domain != "example.org.") return false;
  std::string local = recipient.substr(0, recipient.find_first_of("@%"));
  if (local.rfind('!') != std::string::npos) local = local.substr(local.rfind('!') + 1);
  const std::size_t point = local.rfind('.');
  if (point == std::string::npos || local.size() - point - 1 != 20) return false;
  for (std::size_t i = point + 1; i < local.size(); ++i)
    if (local[i] < 'a' || local[i] > 'p') return false;
  std::size_t digits = point;
  while (digits > 0 && local[digits - 1] >= '0' && local[digits - 1] <= '9') --digits;
  return point - digits >= 1 && point - digits <= 20 && digits > 0 &&
         (local[digits - 1] == '+' || local[digits - 1] == '-');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  const auto len = static_cast<std::uint32_t>(size - 1);
  const std::uint32_t cut = len == 0 ? 0 : data[0] % (len + 1);

  policy_request_start(&whole);
  const std::uint32_t used = policy_request_read(&whole, bytes, len);
  policy_request_start(&split);
  std::uint32_t split_used = policy_request_read(&split, bytes, cut);
  if (!split.complete) split_used += policy_request_read(&split, bytes + cut, len - cut);
  if (used != split_used || whole.complete != split.complete) std::abort();
  if (whole.sender_len > POLICY_VALUE_MAX || whole.recipient_len > POLICY_VALUE_MAX) std::abort();
  if (!whole.complete) return 0;
  if (std::string(whole.recipient) != std::string(split.recipient) ||
      std::string(whole.sender) != std::string(split.sender) ||
      whole.at_rcpt != split.at_rcpt || (whole.malformed == nullptr) != (split.malformed == nullptr))
    std::abort();

  const gate_answer a = gate_rules(policy_gate_request(whole), config, refuse_all, nullptr);
  const bool judged_here = whole.malformed != nullptr || whole.at_rcpt;
  if (a.answered == gate_action::dunno && judged_here && (guarded(whole) || tagged_bounce(whole)))
    std::abort();
  return 0;
}
