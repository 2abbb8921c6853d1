#include "tags/bounce.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tests/vector_file.h"

// The bounce tags of the known answers, made the way tovrin-tagmap makes
// them: the key stretched once, then the tag for each expiry and address.
TEST(BounceTag, MatchesEveryKnownAnswer) {
  const auto vectors = read_vectors("bounce.txt");
  ASSERT_GE(vectors.size(), 27u);
  for (const auto& v : vectors) {
    ASSERT_EQ(v[3], "b");
    const std::string key = hex_bytes(v[0]);
    uint32_t seed[COOKIE_SEED_WORDS];
    cookie_stretch(seed, key.data(), static_cast<int32_t>(key.size()));
    uint64_t expiry = 0;
    num_scan(v[1].c_str(), &expiry);
    char tag[TAG_MAX];
    const uint32_t len = bounce_tag(tag, seed, expiry, v[2].c_str());
    EXPECT_EQ(std::string(tag, len), v[1] + "." + v[4]) << v[1] << " " << v[2];
    EXPECT_TRUE(tag_shaped(tag, len));
  }
}

// The next UTC midnight after arrival, plus the lifetime: one expiry for a
// whole day, and a retry after midnight keeps the day it arrived on.
TEST(BounceTag, ExpiresTheLifetimeAfterTheNextMidnight) {
  const uint64_t midnight = 1797638400;  // 2026-12-20 00:00:00 UTC
  ASSERT_EQ(midnight % SECONDS_A_DAY, 0u);
  struct expiry_case {
    uint64_t arrival, lifetime, expiry;
  };
  const expiry_case cases[] = {
      {midnight - 1, BOUNCE_LIFETIME_DEFAULT, midnight + BOUNCE_LIFETIME_DEFAULT},  // 23:59:59
      {midnight - SECONDS_A_DAY, BOUNCE_LIFETIME_DEFAULT, midnight + BOUNCE_LIFETIME_DEFAULT},
      {midnight, BOUNCE_LIFETIME_DEFAULT, midnight + SECONDS_A_DAY + BOUNCE_LIFETIME_DEFAULT},  // 00:00:00
      {midnight + 1, 0, midnight + SECONDS_A_DAY},
      {0, 60, SECONDS_A_DAY + 60},
  };
  for (const auto& c : cases) {
    uint64_t expiry = 0;
    EXPECT_TRUE(bounce_expiry(c.arrival, c.lifetime, &expiry));
    EXPECT_EQ(expiry, c.expiry) << c.arrival;
  }
  // Where the expiry does not fit in 64 bits, there is none: it would
  // wrap to a time long past.
  const uint64_t last_midnight = UINT64_MAX / SECONDS_A_DAY * SECONDS_A_DAY;
  struct unfit_case {
    uint64_t arrival, lifetime;
    bool fits;
  };
  const unfit_case unfit[] = {
      {UINT64_MAX, 0, false},
      {last_midnight - 1, UINT64_MAX - last_midnight, true},
      {last_midnight - 1, UINT64_MAX - last_midnight + 1, false},
      {last_midnight, 0, false},
      {0, UINT64_MAX - SECONDS_A_DAY, true},
      {0, UINT64_MAX - SECONDS_A_DAY + 1, false},
  };
  for (const auto& c : unfit) {
    uint64_t expiry = 7;
    EXPECT_EQ(bounce_expiry(c.arrival, c.lifetime, &expiry), c.fits) << c.arrival << " " << c.lifetime;
    if (!c.fits) {
      EXPECT_EQ(expiry, 7u);
    }
  }
}

TEST(BounceTag, NeverChecksAsAReplyTagNorOneAsIt) {
  const std::string key(64, 'k');
  uint32_t seed[COOKIE_SEED_WORDS];
  cookie_stretch(seed, key.data(), 64);
  char bounce[TAG_MAX];
  const uint32_t len = bounce_tag(bounce, seed, 1800000000, "alice@example.org");
  const std::string as_text(bounce, len);
  EXPECT_FALSE(tag_is_good(as_text.c_str(), key.data(), 64, "alice@example.org", 1700000000));
  uint64_t expiry = 0;
  const char* letters = nullptr;
  ASSERT_TRUE(tag_split(as_text.c_str(), 1700000000, &expiry, &letters));
  EXPECT_TRUE(tag_letters_good(letters, expiry, seed, "alice@example.org", BOUNCE_DISCRIMINATOR));
  EXPECT_FALSE(tag_letters_good(letters, expiry, seed, "alice@example.org", REPLY_DISCRIMINATOR));
}

TEST(TagShape, IsDigitsAPointAndTwentyLettersAToP) {
  const std::string letters(20, 'a');
  for (const std::string& good : std::initializer_list<std::string>{"1." + letters, "1797724800." + letters, "18446744073709551615." + letters,
                                 "0.abcdefghijklmnopabcd"})
    EXPECT_TRUE(tag_shaped(good.data(), static_cast<uint32_t>(good.size()))) << good;
  for (const std::string& bad : std::initializer_list<std::string>{std::string(), "." + letters, "1" + letters, "1." + letters.substr(1), "1." + letters + "a",
        "1.aaaaaaaaaaaaaaaaaaaq", "1.AAAAAAAAAAAAAAAAAAAA", "123456789012345678901." + letters,
        "-1." + letters, "1,"  + letters})
    EXPECT_FALSE(tag_shaped(bad.data(), static_cast<uint32_t>(bad.size()))) << bad;
}

TEST(TagShape, IsFoundAfterAnyDelimiterAtTheEndOfALocalPart) {
  const std::string tag = "1797724800.bfmmbglfnlcfpdfhngoi";
  struct suffix_case {
    std::string local, delimiters;
    uint32_t at;  // the delimiter's offset; the length where there is no tag
  };
  const suffix_case cases[] = {
      {"alice+" + tag, "+-", 5},
      {"alice-" + tag, "+-", 5},
      {"jean-paul+" + tag, "+-", 9},
      {"a+b+" + tag, "+-", 3},
      {"alice=" + tag, "+-", 6 + 31},
      {"alice=" + tag, "=", 5},
      // A tag holds a ".": the one before the digits is the delimiter.
      {"alice." + tag, ".", 5},
      {"alice+" + tag + "x", "+-", 6 + 31 + 1},
      {"alice+" + tag.substr(0, 30), "+-", 6 + 30},
      {"+" + tag, "+-", 0},
      {tag, "+-", 31},
      {"", "+-", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tag_suffix_at(c.local.data(), static_cast<uint32_t>(c.local.size()), c.delimiters.c_str()),
              c.at)
        << c.local << " " << c.delimiters;
}
