#include "gate/gate_seam.h"
#include "tags/tag.h"
#include "support/helpers.h"

namespace {

// The address without the tag at the end of its local part, in out:
// local+TAG@domain or local-TAG@domain becomes local@domain. False for an
// address with no such tag.
bool without_tag(const char* address, uint32_t len, char out[GATE_ADDRESS_MAX + 1]) {
  const uint32_t local_len = address_local_len(address, len);
  const uint32_t cut = tag_suffix_at(address, local_len, "+-");
  if (cut == local_len) return false;
  mem_copy(out, cut, address);
  mem_copy(out + cut, len - local_len, address + local_len);
  out[cut + len - local_len] = '\0';
  return true;
}

bool same(const char* a, const char* b) {
  const uint32_t len = text_len(a);
  return len == text_len(b) && mem_diff(a, len, b) == 0;
}

// The refusal that tells more: a genuine tag past its expiry, then one
// that cannot be judged now, then forged or malformed.
int weight(const verdict& v) {
  if (v.reason == verdict_reason::expired) return 2;
  return verdict_status(v) == EXIT_IOFAIL ? 1 : 0;
}

}  // namespace

gate_verdict gate_judge_forms(gate_judge* judge, void* context, const char* tag, const char* sender,
                              uint32_t sender_len) {
  if (sender_len > GATE_ADDRESS_MAX) return {judge(context, tag, sender, REPLY_DISCRIMINATOR), "given"};
  char untagged[GATE_ADDRESS_MAX + 1], lowered[GATE_ADDRESS_MAX + 1], canonical[GATE_ADDRESS_MAX + 1];
  const char* forms[3] = {sender, nullptr, nullptr};
  const char* names[3] = {"given", "untagged", "canonical"};
  if (without_tag(sender, sender_len, untagged)) forms[1] = untagged;
  const uint32_t lowered_len = address_canonical(sender, sender_len, lowered);
  if (!without_tag(lowered, lowered_len, canonical)) mem_copy(canonical, lowered_len + 1, lowered);
  if (!same(canonical, sender) && (forms[1] == nullptr || !same(canonical, untagged))) forms[2] = canonical;

  gate_verdict best = {VERDICT_FORGED, nullptr};
  for (int k = 0; k < 3; ++k) {
    if (forms[k] == nullptr) continue;
    const verdict v = judge(context, tag, forms[k], REPLY_DISCRIMINATOR);
    if (verdict_good(v)) return {v, names[k]};
    if (best.form == nullptr || weight(v) > weight(best.v)) best = {v, names[k]};
  }
  return best;
}
