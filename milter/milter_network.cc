/*
 * Reads trusted networks written ADDRESS or ADDRESS/BITS and tests client addresses against them.
 * Every address is kept as 16 IPv6 bytes, with an IPv4 one mapped under ::ffff:. One bit-by-bit
 * prefix comparison then serves both families, and an IPv4 prefix of n bits counts as n + 96.
 */
#include <arpa/inet.h>

#include "milter/milter.h"
#include "support/helpers.h"

namespace {

// An address as IPv6, IPv4 mapped (::ffff:a.b.c.d): the prefix of an
// IPv4 network then counts 96 bits more.
bool address_read(const char* text, uint8_t out[16], bool* v4) {
  uint8_t four[4];
  *v4 = inet_pton(AF_INET, text, four) == 1;
  if (*v4) {
    for (int i = 0; i < 10; ++i) out[i] = 0;
    out[10] = out[11] = 0xff;
    for (int i = 0; i < 4; ++i) out[12 + i] = four[i];
    return true;
  }
  return inet_pton(AF_INET6, text, out) == 1;
}

bool within(const milter_network& n, const uint8_t address[16]) {
  for (uint32_t bit = 0; bit < n.bits; ++bit) {
    // Bits count from the high bit of each byte: bit 9 is byte 1, mask 0x40.
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    if ((n.address[bit / 8] & mask) != (address[bit / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

bool milter_network_read(const char* text, milter_network* network) {
  char address[64];
  uint32_t len = 0;
  while (text[len] != '\0' && text[len] != '/') ++len;
  // An address of 64 characters or more is refused, because the copy would not hold it with its
  // NUL.
  if (len >= sizeof address) return false;
  mem_copy(address, len, text);
  address[len] = '\0';
  bool v4 = false;
  if (!address_read(address, network->address, &v4)) return false;
  const uint32_t most = v4 ? 32 : 128;
  uint64_t bits = most;
  if (text[len] == '/' && (!num_whole(text + len + 1, &bits) || bits > most)) return false;
  network->bits = static_cast<uint32_t>(bits) + (v4 ? 96 : 0);
  // No bits set beyond the prefix: 10.0.0.1/8 is a typing error.
  for (uint32_t bit = network->bits; bit < 128; ++bit)
    if ((network->address[bit / 8] & (0x80u >> (bit % 8))) != 0) return false;
  return true;
}

bool milter_network_holds(const milter_network* networks, int count, const char* address) {
  // A leading "IPv6:" is dropped, so "IPv6:2001:db8::1" reads as 2001:db8::1.
  if (text_starts(address, "IPv6:") != 0) address += 5;
  uint8_t bytes[16];
  bool v4 = false;
  if (!address_read(address, bytes, &v4)) return false;
  for (int k = 0; k < count; ++k)
    if (within(networks[k], bytes)) return true;
  return false;
}

bool milter_host_itself(const char* address) {
  static milter_network loopback[2];
  static bool read = false;
  if (!read) read = milter_network_read("127.0.0.1", &loopback[0]) && milter_network_read("::1", &loopback[1]);
  return milter_network_holds(loopback, 2, address);
}
