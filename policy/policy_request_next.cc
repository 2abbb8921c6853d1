/*
 * Fills r with the next whole request from in, returning 1, or iobuf_feed's nonpositive result.
 */
#include "policy/policy.h"
#include "support/iobuf.h"

int policy_request_next(iobuf* in, policy_request* r) {
  policy_request_start(r);
  while (!r->complete) {
    const int available = iobuf_feed(in);
    if (available <= 0) return available;
    iobuf_seek(in, policy_request_read(r, iobuf_peek(in), static_cast<uint32_t>(available)));
  }
  return 1;
}
