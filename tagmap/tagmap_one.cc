#include "support/iobuf.h"
#include "tagmap/tagmap.h"

namespace {

constexpr const char* FATAL = "tovrin-tagmap: fatal: ";

}  // namespace

int tagmap_print_one(const tagmap_config& config) {
  // Exim asks for the return path of the host's users' mail only, and
  // logs the fatal line itself.
  const gate_outgoing_request message = {config.address, text_len(config.address), nullptr, 0, true, true,
                                         config.arrival, nullptr};
  const gate_outgoing_answer a = gate_outgoing(message, config.outgoing);
  if (a.leaving == gate_leaving::held) verdict_exit(FATAL, a.why);
  if (iobuf_put(&iobuf_out, a.address, a.len) < 0 || iobuf_flush(&iobuf_out) < 0)
    fatal_exit(EXIT_IOFAIL, FATAL, "unable to write output: ", &sys_error);
  return 0;
}
