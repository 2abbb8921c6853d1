#include "gate/gate_outgoing.h"

#include "gate/gate_seam.h"
#include "tags/bounce.h"
#include "tags/clock.h"
#include "tags/tag.h"

static_assert(GATE_SENDER_MAX <= BOUNCE_BASE_MAX,
              "every address tagged is short enough for tovrin-check-rotating --bounce");

namespace {

// The address as it leaves, until the next call.
char leaving[GATE_LEAVING_MAX];

}  // namespace

const char* gate_outgoing_fits(const gate_outgoing_config& config, const uint64_t* arrival) {
  // The clock's seconds from now on, where no arrival is given.
  uint64_t at = 0, expiry = 0;
  if (arrival != nullptr) at = *arrival;
  else if (!clock_read(&at)) at = 0;
  if (!bounce_expiry(at, config.lifetime, &expiry)) return "an arrival and lifetime whose expiry does not fit in 64 bits";
  return nullptr;
}

gate_target gate_outgoing_target(const gate_outgoing_config& config, const char* address, uint32_t len) {
  constexpr gate_target UNTAGGED = {false, 0};
  // Longer than any address a mail system sends, and than the storage the
  // tag is made in.
  if (len > GATE_SENDER_MAX) return UNTAGGED;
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
  if (tag_suffix_at(address, local_len, config.guard.delimiters) != local_len) return UNTAGGED;
  if (mailbox_guarded(config.guard, address, local_len).guarded) return UNTAGGED;
  return {true, local_len};
}

uint32_t gate_leaving_address(char out[GATE_LEAVING_MAX], const gate_outgoing_config& config, const char* address,
                              const gate_target& target, uint32_t len, const uint32_t seed[COOKIE_SEED_WORDS],
                              uint64_t expiry) {
  char base[BOUNCE_BASE_MAX + 1];  // the address in lower case, for the cookie
  bounce_base(base, address, len);
  char made[TAG_MAX];
  const uint32_t n = bounce_tag(made, seed, expiry, base);
  const uint32_t local_len = target.local_len;
  mem_copy(out, local_len, address);
  out[local_len] = config.delimiter;
  mem_copy(out + local_len + 1, n, made);
  mem_copy(out + local_len + 1 + n, len - local_len, address + local_len);
  return len + 1 + n;
}

namespace {

// The tagged address in leaving, or why it cannot be made now.
verdict tag(const gate_outgoing_request& r, const gate_outgoing_config& config, const gate_target& target,
            uint32_t* len) {
  uint64_t arrival = r.arrival, expiry = 0;
  if (!r.has_arrival && !clock_read(&arrival)) return VERDICT_CLOCK;
  if (!bounce_expiry(arrival, config.lifetime, &expiry)) return {verdict_reason::expiry_unfit, nullptr, nullptr, 0};
  const uint32_t* seed = nullptr;
  const verdict loaded = gate_issuing_seed(config.secret, &seed);
  if (!verdict_good(loaded)) return loaded;
  *len = gate_leaving_address(leaving, config, r.sender, target, r.sender_len, seed, expiry);
  return VERDICT_GOOD;
}

}  // namespace

gate_outgoing_answer gate_outgoing(const gate_outgoing_request& r, const gate_outgoing_config& config) {
  const gate_target target =
      r.submitted ? gate_outgoing_target(config, r.sender, r.sender_len) : gate_target{false, 0};
  if (!target.tagged) return {gate_leaving::as_it_is, r.sender, r.sender_len, VERDICT_GOOD};
  uint32_t len = 0;
  const verdict v = tag(r, config, target, &len);
  if (verdict_good(v)) return {gate_leaving::tagged, leaving, len, VERDICT_GOOD};
  if (r.front_end != nullptr) gate_log_held(r.front_end, r.sender, r.sender_len, verdict_words(v));
  return {gate_leaving::held, r.sender, r.sender_len, v};
}
