/*
 * Hands the milter's reader and answerer to the generic daemon. The answer and idle functions it
 * is given take no configuration, so milter_daemon stores the configuration it gets in a
 * file-scope pointer that both of them read.
 */
#include "milter/milter.h"

namespace {

// Single-threaded: set once, before the daemon serves.
const milter_config* answered_with = nullptr;

bool answer(milter_connection* c, iobuf* out) { return milter_answer(c, *answered_with, out); }
int idle(const milter_connection& c) { return milter_idle_seconds(c, *answered_with); }

}  // namespace

daemon_protocol milter_daemon(const milter_config* config) {
  answered_with = config;
  return daemon_over<milter_connection, milter_packet_start, milter_packet_read, answer, milter_connection_open,
                     idle>();
}
