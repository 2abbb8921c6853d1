/*
 * Reads milter packets from bytes that may arrive in any pieces: a four-byte length in network
 * order, a command byte, then data. The connection holds the reader's place between calls. The
 * reader stops at the end of each packet, so the bytes of the next one are left to the caller.
 * Data past MILTER_KEPT bytes is consumed but not kept, and the packet is marked cut;
 * milter_packet_start readies the connection for each packet.
 */
#include "milter/milter.h"
#include "support/helpers.h"

void milter_packet_start(milter_connection* c) {
  c->header_len = 0;
  c->packet_len = 0;
  c->read_len = 0;
  c->command = '\0';
  c->data_len = 0;
  c->data[0] = '\0';
  c->cut = false;
  c->broken = false;
  c->complete = false;
}

namespace {

// The header's four bytes, in network order; a length of nothing, not
// even a command, or beyond the largest packet ends the connection.
uint32_t read_header(milter_connection* c, const char* bytes, uint32_t len) {
  uint32_t n = 0;
  while (n < len && c->header_len < 4) c->header[c->header_len++] = static_cast<uint8_t>(bytes[n++]);
  if (c->header_len < 4) return n;
  c->packet_len = static_cast<uint32_t>(c->header[0]) << 24 | static_cast<uint32_t>(c->header[1]) << 16 |
                  static_cast<uint32_t>(c->header[2]) << 8 | c->header[3];
  if (c->packet_len == 0 || c->packet_len > MILTER_PACKET_MAX) {
    c->broken = true;
    c->complete = true;
  }
  return n;
}

}  // namespace

uint32_t milter_packet_read(milter_connection* c, const char* bytes, uint32_t len) {
  uint32_t n = read_header(c, bytes, len);
  if (c->complete || c->header_len < 4) return n;
  // read_len counts the command byte, so zero means the command has not arrived yet.
  if (n < len && c->read_len == 0) {
    c->command = bytes[n++];
    c->read_len = 1;
  }
  const uint32_t wanted = c->packet_len - c->read_len;
  const uint32_t here = len - n < wanted ? len - n : wanted;
  const uint32_t room = MILTER_KEPT - c->data_len;
  const uint32_t kept = here < room ? here : room;
  mem_copy(c->data + c->data_len, kept, bytes + n);
  c->data_len += kept;
  c->data[c->data_len] = '\0';
  if (kept < here) c->cut = true;
  c->read_len += here;
  n += here;
  // A packet of length 1 holds only its command and completes as soon as the command is read.
  if (c->read_len == c->packet_len && c->read_len > 0) c->complete = true;
  return n;
}
