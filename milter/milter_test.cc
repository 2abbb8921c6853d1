// The milter's readers: addresses as clients write them, trusted
// networks, and packets however the bytes arrive.
#include "milter/milter.h"

#include <gtest/gtest.h>
#include <libmilter/mfapi.h>
#include <libmilter/mfdef.h>

#include <string>

// The protocol's numbers as libmilter, which Sendmail and every milter
// built on it use, defines them.
static_assert(MILTER_VERSION == SMFI_PROT_VERSION);
// Each command, reply, action and step constant must equal libmilter's, so any mismatch stops the
// build instead of misreading a mail system's packets.
static_assert(MILTER_ABORT == SMFIC_ABORT && MILTER_BODY == SMFIC_BODY && MILTER_CONNECT == SMFIC_CONNECT &&
              MILTER_MACRO == SMFIC_MACRO && MILTER_END_OF_MESSAGE == SMFIC_BODYEOB && MILTER_HELO == SMFIC_HELO &&
              MILTER_QUIT_NEW_CONNECTION == SMFIC_QUIT_NC && MILTER_HEADER == SMFIC_HEADER &&
              MILTER_MAIL == SMFIC_MAIL && MILTER_END_OF_HEADERS == SMFIC_EOH && MILTER_NEGOTIATE == SMFIC_OPTNEG &&
              MILTER_QUIT == SMFIC_QUIT && MILTER_RCPT == SMFIC_RCPT && MILTER_DATA == SMFIC_DATA &&
              MILTER_UNKNOWN_COMMAND == SMFIC_UNKNOWN);
static_assert(MILTER_REPLY_CHANGE_SENDER == SMFIR_CHGFROM && MILTER_REPLY_CONTINUE == SMFIR_CONTINUE &&
              MILTER_REPLY_CODE == SMFIR_REPLYCODE);
static_assert(MILTER_ACTION_CHANGE_SENDER == SMFIF_CHGFROM && MILTER_ACTION_MACRO_LISTS == SMFIF_SETSYMLIST);
static_assert(MILTER_NO_HELO == SMFIP_NOHELO && MILTER_NO_BODY == SMFIP_NOBODY && MILTER_NO_HEADERS == SMFIP_NOHDRS &&
              MILTER_NO_END_OF_HEADERS == SMFIP_NOEOH && MILTER_NO_REPLY_HEADER == SMFIP_NR_HDR &&
              MILTER_NO_UNKNOWN == SMFIP_NOUNKNOWN && MILTER_NO_DATA == SMFIP_NODATA &&
              MILTER_NO_REPLY_CONNECT == SMFIP_NR_CONN && MILTER_NO_REPLY_HELO == SMFIP_NR_HELO &&
              MILTER_NO_REPLY_MAIL == SMFIP_NR_MAIL && MILTER_NO_REPLY_DATA == SMFIP_NR_DATA &&
              MILTER_NO_REPLY_UNKNOWN == SMFIP_NR_UNKN && MILTER_NO_REPLY_END_OF_HEADERS == SMFIP_NR_EOH &&
              MILTER_NO_REPLY_BODY == SMFIP_NR_BODY);
static_assert(MILTER_STAGE_MAIL == SMFIM_ENVFROM);
// A packet's length counts its command byte as well as its data, hence the one more.
static_assert(MILTER_PACKET_MAX == 1 + MILTER_MAX_DATA_SIZE);

namespace {

// Gives "(too long)" where milter_address returns max + 1. max must not exceed the buffer's
// GATE_ADDRESS_MAX + 1 bytes.
std::string unquoted(const std::string& written, uint32_t max = GATE_ADDRESS_MAX) {
  char out[GATE_ADDRESS_MAX + 1];
  const uint32_t len = milter_address(written.data(), static_cast<uint32_t>(written.size()), out, max);
  if (len > max) return "(too long)";
  return std::string(out, len);
}

}  // namespace

// The form Postfix hands a policy service, which tags are bound to.
TEST(MilterAddress, ReadsAnAddressAsPostfixUnquotesIt) {
  // In "<a\"b\"@x>" the quotes are dropped even mid-word. A lone "<" is shorter than the two
  // characters a bracket pair needs, so it stays. The quoted @ of "reply@localhost" is kept
  // because the local part ends at the last @ outside quotes.
  const struct {
    const char* written;
    const char* read;
  } cases[] = {
      {"<alice@example.org>", "alice@example.org"},
      {"<>", ""},
      {"alice@example.org", "alice@example.org"},
      {"  <alice@example.org> ", "alice@example.org"},
      {"<\"john doe\"@example.org>", "john doe@example.org"},
      {"<\"reply@localhost\"@example.org>", "reply@localhost@example.org"},
      {"<\"re\\\"ply\"@example.org>", "re\"ply@example.org"},
      {"<@relay.example,@other.example:reply@example.org>", "reply@example.org"},
      {"<reply@[192.0.2.1]>", "reply@[192.0.2.1]"},
      {"<a\"b\"@x>", "ab@x"},
      {"<x>", "x"},
      {"<", "<"},
  };
  for (const auto& c : cases) EXPECT_EQ(unquoted(c.written), c.read) << c.written;
  EXPECT_EQ(unquoted("<alice@example.org>", 17), "alice@example.org");
  EXPECT_EQ(unquoted("<alice@example.org>", 16), "(too long)");
  // What does not fit is written as far as it fits, quoted or not: no
  // earlier address is left in its place.
  for (const char* written : {"<reply@example.org>", "<\"reply\"@example.org>"}) {
    // Only the first five bytes are compared. The 6 returned, max + 1, says the address was cut
    // after five, whether it took the plain copy or the unquoting loop.
    char out[8] = "xxxxxxx";
    EXPECT_EQ(milter_address(written, static_cast<uint32_t>(std::string(written).size()), out, 5), 6u);
    EXPECT_EQ(std::string(out, 5), "reply") << written;
  }
}

TEST(MilterNetwork, ReadsNetworksAndFindsAddressesInThem) {
  // 80 characters is past the 64-byte copy milter_network_read makes of the address.
  const std::string too_long(80, '1');
  const char* const wrong[] = {"", "example.net", "10.0.0.1/8", "10.0.0.0/33", "::1/129", "10.0.0.0/",
                               "10.0.0.0/x", "1.2.3.4.5", too_long.c_str()};
  milter_network n;
  for (const char* w : wrong) EXPECT_FALSE(milter_network_read(w, &n)) << w;

  milter_network nets[4];
  ASSERT_TRUE(milter_network_read("192.0.2.0/24", &nets[0]));
  ASSERT_TRUE(milter_network_read("2001:db8::/32", &nets[1]));
  ASSERT_TRUE(milter_network_read("198.51.100.7", &nets[2]));
  ASSERT_TRUE(milter_network_read("0.0.0.0/0", &nets[3]));
  const struct {
    const char* address;
    bool held;  // by the first three
  } cases[] = {
      {"192.0.2.0", true},   {"192.0.2.255", true},       {"192.0.3.0", false},
      {"198.51.100.7", true}, {"198.51.100.8", false},   {"2001:db8::1", true},
      {"IPv6:2001:db8:ffff::1", true}, {"2001:db9::1", false}, {"::ffff:192.0.2.9", true},
      {"::1", false},         {"unknown", false},         {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(milter_network_holds(nets, 3, c.address), c.held) << c.address;
  for (const char* host : {"127.0.0.1", "::1", "::ffff:127.0.0.1", "IPv6:::1"}) EXPECT_TRUE(milter_host_itself(host)) << host;
  for (const char* other : {"127.0.0.2", "::2", "localhost", ""}) EXPECT_FALSE(milter_host_itself(other)) << other;
  // 0.0.0.0/0 is every IPv4 address, and no IPv6 one.
  EXPECT_TRUE(milter_network_holds(nets + 3, 1, "203.0.113.1"));
  // An IPv4 /0 still fixes 96 bits, the ::ffff: mapping, which 2001:db8::1 does not share.
  EXPECT_FALSE(milter_network_holds(nets + 3, 1, "2001:db8::1"));
}

// A packet read whole, byte by byte and with the next one behind it
// gives the same; data beyond what is kept is cut, not overrun.
TEST(MilterPacket, ReadsAPacketHoweverItsBytesArrive) {
  const std::string data = std::string("<reply@example.org>") + '\0';
  // The length byte is the data's 20 bytes plus one for the command: 21. The whole packet is 25
  // bytes.
  const std::string bytes = std::string("\0\0\0", 3) + static_cast<char>(data.size() + 1) + "R" + data;
  static milter_connection whole, piecemeal;
  milter_connection_open(&whole);
  const std::string two = bytes + bytes;
  // Two packets back to back: the reader returns 25, the first packet's size, and leaves the
  // second for the next call.
  EXPECT_EQ(milter_packet_read(&whole, two.data(), static_cast<uint32_t>(two.size())), bytes.size());
  ASSERT_TRUE(whole.complete);
  EXPECT_EQ(whole.command, 'R');
  EXPECT_EQ(std::string(whole.data, whole.data_len), data);

  milter_connection_open(&piecemeal);
  for (char b : bytes) {
    // The packet must not complete before its last byte, and each call must consume its one byte.
    EXPECT_FALSE(piecemeal.complete);
    EXPECT_EQ(milter_packet_read(&piecemeal, &b, 1), 1u);
  }
  ASSERT_TRUE(piecemeal.complete);
  EXPECT_EQ(std::string(piecemeal.data, piecemeal.data_len), data);
  EXPECT_FALSE(piecemeal.cut);

  const uint32_t big = MILTER_KEPT + 100;
  // The length big + 1 in network order, with its high byte zero.
  std::string large = std::string("\0", 1) + static_cast<char>((big + 1) >> 16) + static_cast<char>((big + 1) >> 8) +
                      static_cast<char>(big + 1) + "D" + std::string(big, 'x');
  milter_packet_start(&piecemeal);
  // The whole packet is consumed although only MILTER_KEPT data bytes are kept, with the NUL after
  // them.
  EXPECT_EQ(milter_packet_read(&piecemeal, large.data(), static_cast<uint32_t>(large.size())), large.size());
  EXPECT_TRUE(piecemeal.complete);
  EXPECT_TRUE(piecemeal.cut);
  EXPECT_EQ(piecemeal.data_len, MILTER_KEPT);
  EXPECT_EQ(piecemeal.data[MILTER_KEPT], '\0');

  // A length of zero, and 65537, beyond MILTER_PACKET_MAX, both mark the packet complete and
  // broken as soon as the four header bytes are read.
  for (const std::string& header : {std::string("\0\0\0\0", 4), std::string("\0\1\0\1", 4)}) {
    milter_packet_start(&piecemeal);
    milter_packet_read(&piecemeal, header.data(), 4);
    EXPECT_TRUE(piecemeal.complete && piecemeal.broken);
  }
}
