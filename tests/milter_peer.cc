/*
 * Frames and reads milter packets: a four-byte big-endian length counting the command byte plus
 * data, then both; milter_reply reads that header, then exactly that many bytes, or gives
 * MILTER_CLOSED.
 */
#include "tests/milter_peer.h"

#include <unistd.h>

std::string milter_word(std::uint32_t w) {
  return {static_cast<char>(w >> 24), static_cast<char>(w >> 16), static_cast<char>(w >> 8), static_cast<char>(w)};
}

std::string milter_packet(char command, const std::string& data) {
  // The length includes the command byte: data "abc" gives the word 0,0,0,4.
  return milter_word(static_cast<std::uint32_t>(data.size() + 1)) + command + data;
}

namespace {

// Exactly len bytes, or false where the connection ended first.
bool read_exactly(int fd, std::string* into, std::size_t len) {
  into->resize(len);
  for (std::size_t at = 0; at < len;) {
    const ssize_t n = read(fd, into->data() + at, len - at);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string milter_reply(int fd) {
  std::string header, body;
  if (!read_exactly(fd, &header, 4)) return MILTER_CLOSED;
  // Each byte goes through uint8_t first, so a byte such as 0x80 is not sign-extended into the
  // higher bits.
  const std::uint32_t len = static_cast<std::uint8_t>(header[0]) << 24 | static_cast<std::uint8_t>(header[1]) << 16 |
                            static_cast<std::uint8_t>(header[2]) << 8 | static_cast<std::uint8_t>(header[3]);
  if (!read_exactly(fd, &body, len)) return MILTER_CLOSED;
  return body;
}
