// Inside the gate: the rules with the judgement passed in, so that the
// rules' own tests can judge with a double; gate_decide passes the
// judgement with the key files (gate_keys.cc). No front end uses this.
#pragma once

#include <stdint.h>

#include "gate/gate.h"
#include "gate/gate_outgoing.h"

// Judges a tag of the kind discriminator names (tags/tag.h) for a sender.
using gate_judge = verdict(void* context, const char* tag, const char* sender,
                           const char* discriminator);

// A reply tag judged for the sender's forms in turn, each only where the
// ones before refused it: as given ("given"), without a tag of ours at
// the end of its local part ("untagged": a correspondent's own server may
// tag its envelope sender, as this host's does), and its canonical form
// (address_canonical, with such a tag removed too: "canonical"), for a
// correspondent whose envelope changes case or carries a return-path
// signature. A forger gains nothing by any: they could send from those
// addresses as well. The verdict, good or the most telling refusal (a
// genuine but expired tag before a forged one), and the form it was for.
gate_verdict gate_judge_forms(gate_judge* judge, void* context, const char* tag, const char* sender,
                              uint32_t sender_len);

// The answer of gate_decide, with the tags judged by judge, nothing logged.
gate_answer gate_rules(const gate_request& r, const gate_config& config, gate_judge* judge, void* context);

// The judgement gate_decide passes: judge_now with the key files beside
// the secret that context points to, their keys kept between requests.
verdict gate_judge_kept(void* secret, const char* tag, const char* sender, const char* discriminator);

// Whether a submitted message's sender address (len bytes) leaves tagged,
// and where its local part ends: the outgoing rule without the key.
struct gate_target {
  bool tagged;
  uint32_t local_len;
};
gate_target gate_outgoing_target(const gate_outgoing_config& config, const char* address, uint32_t len);

// Writes the address as it leaves into out: the local part, the
// delimiter, the bounce tag under seed with expiry, then "@" and the
// domain. Returns its length.
uint32_t gate_leaving_address(char out[GATE_LEAVING_MAX], const gate_outgoing_config& config, const char* address,
                              const gate_target& target, uint32_t len, const uint32_t seed[COOKIE_SEED_WORDS],
                              uint64_t expiry);

// Loads the secret with the kept key files (gate_keys.cc): good with the
// seed of its key in *seed, or why it cannot be read or trusted.
verdict gate_issuing_seed(const char* secret, const uint32_t** seed);


