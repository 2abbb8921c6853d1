#include "cookie/cookie.h"

#include <gtest/gtest.h>

#include <string>

#include "cookie/pcs.h"
#include "tests/vector_file.h"

namespace {

std::string cookie_of(const std::string& key, const char* expiry, const char* sender,
                      const char* discriminator = "") {
  char out[COOKIE_LEN];
  cookie_make(out, key.data(), static_cast<std::int32_t>(key.size()), expiry, sender,
              discriminator);
  return std::string(out, COOKIE_LEN);
}

// The cookie as its definition reads, every hash streamed through
// pcs_add: four passes over the key, each digest shifted into the seed a
// byte per word, then the texts with their NULs and the discriminator's
// first byte, and a letter from each of the first 20 digest bytes.
std::string cookie_written_out(const std::string& key, const std::string& expiry,
                               const std::string& sender) {
  std::uint32_t seed[32] = {};
  std::uint8_t digest[PCS_DIGEST_LEN];
  pcs_state s;
  for (int pass = 0; pass < 4; ++pass) {
    pcs_init(&s, seed);
    pcs_add(&s, key.data(), static_cast<std::int32_t>(key.size()));
    pcs_out(&s, digest);
    for (int i = 0; i < 32; ++i) seed[i] = (seed[i] << 8) | digest[i];
  }
  pcs_init(&s, seed);
  pcs_add(&s, expiry.c_str(), static_cast<std::int32_t>(expiry.size() + 1));
  pcs_add(&s, sender.c_str(), static_cast<std::int32_t>(sender.size() + 1));
  pcs_add(&s, "", 1);
  pcs_out(&s, digest);
  std::string cookie;
  for (int i = 0; i < COOKIE_LEN; ++i) cookie.push_back(static_cast<char>('a' + (digest[i] & 15)));
  return cookie;
}

}  // namespace

TEST(Cookie, MatchesEveryKnownAnswer) {
  const auto vectors = read_vectors("cookie.txt");
  ASSERT_GE(vectors.size(), 18u);
  for (const auto& v : vectors) {
    const std::string key = hex_bytes(v[0]);
    const std::string expiry = field_text(v[1]);
    const std::string sender = field_text(v[2]);
    const std::string discriminator = field_text(v[3]);
    EXPECT_EQ(cookie_of(key, expiry.c_str(), sender.c_str(), discriminator.c_str()), v[4])
        << v[0] << " " << v[1] << " " << v[2];
  }
}

TEST(Cookie, KeyIsTakenByCountNotAsText) {
  const std::string with_nul("a\0b", 3), other_tail("a\0c", 3), cut("a", 1);
  EXPECT_NE(cookie_of(with_nul, "1", "s"), cookie_of(other_tail, "1", "s"));
  EXPECT_NE(cookie_of(with_nul, "1", "s"), cookie_of(cut, "1", "s"));
  EXPECT_NE(cookie_of(std::string(), "1", "s"), cookie_of(std::string(1, '\0'), "1", "s"));
}

TEST(Cookie, OnlyTheFirstDiscriminatorByteCounts) {
  const std::string key = "secret\n";
  EXPECT_EQ(cookie_of(key, "9", "s", "x"), cookie_of(key, "9", "s", "xyz"));
  EXPECT_NE(cookie_of(key, "9", "s", "x"), cookie_of(key, "9", "s", ""));
  EXPECT_NE(cookie_of(key, "9", "s", "x"), cookie_of(key, "9", "s", "y"));
}

// The NUL after the expiry is hashed, so the boundary between the two texts
// is part of the message.
TEST(Cookie, MovingBytesAcrossTheExpirySenderBoundaryChangesIt) {
  const std::string key = "k";
  EXPECT_NE(cookie_of(key, "123", "4x"), cookie_of(key, "1234", "x"));
  EXPECT_NE(cookie_of(key, "12", "34x"), cookie_of(key, "123", "4x"));
  EXPECT_NE(cookie_of(key, "1", ""), cookie_of(key, "", "1"));
}

TEST(Cookie, WritesTwentyLettersAToPAndNothingAfter) {
  for (const char* sender : {"", "a", "user@example.org", "\xff\x80"}) {
    char out[COOKIE_LEN + 1];
    out[COOKIE_LEN] = '#';
    cookie_make(out, "key", 3, "1700000000", sender, "");
    EXPECT_EQ(out[COOKIE_LEN], '#');
    for (int i = 0; i < COOKIE_LEN; ++i) {
      EXPECT_GE(out[i], 'a');
      EXPECT_LE(out[i], 'p');
    }
  }
}

// Keys and texts short enough to be cut into their blocks once, and
// longer ones that are streamed, on both sides of the edge between them.
TEST(Cookie, AgreesWithTheDefinitionOnBothSidesOfTheShortMessageEdge) {
  std::string bytes(300, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 11);
  const std::string expiry = "1700000000";
  for (std::size_t key_len : {0, 1, 31, 32, 63, 64, 95, 96, 126, 127, 128, 129, 300}) {
    const std::string key = bytes.substr(0, key_len);
    EXPECT_EQ(cookie_of(key, expiry.c_str(), "user@example.org"),
              cookie_written_out(key, expiry, "user@example.org"))
        << key_len << "-byte key";
  }
  // The texts with their NULs and the discriminator fill 127 bytes with a
  // sender of 114.
  for (std::size_t sender_len : {0, 20, 52, 82, 83, 113, 114, 115, 116, 250}) {
    const std::string sender(sender_len, 's');
    EXPECT_EQ(cookie_of("key", expiry.c_str(), sender.c_str()),
              cookie_written_out("key", expiry, sender))
        << sender_len << "-byte sender";
  }
}
