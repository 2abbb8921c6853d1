/*
 * Writes one reply record for a gate action, DUNNO when it has no reply.
 */
#include "policy/policy.h"
#include "support/iobuf.h"

void policy_reply(iobuf* out, gate_action action) {
  const char* reply = gate_action_of(action).reply;
  iobuf_puts(out, "action=");
  iobuf_puts(out, reply != nullptr ? reply : "DUNNO");
  iobuf_puts(out, "\n\n");
}
