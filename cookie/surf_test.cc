#include "cookie/surf.h"

#include <gtest/gtest.h>

#include "tests/vector_file.h"

TEST(Surf, MatchesEveryKnownAnswer) {
  const auto vectors = read_vectors("surf.txt");
  ASSERT_EQ(vectors.size(), 5u);
  for (const auto& v : vectors) {
    const auto in = hex_words(v[0]);
    const auto seed = hex_words(v[1]);
    const auto expected = hex_words(v[2]);
    ASSERT_EQ(in.size(), 12u);
    ASSERT_EQ(seed.size(), 32u);
    std::uint32_t out[8] = {};
    surf(out, in.data(), seed.data());
    EXPECT_EQ(std::vector<std::uint32_t>(out, out + 8), expected) << v[0] << " " << v[1];
  }
}

// Each seed region has its own role; a slip in one region's index must show.
TEST(Surf, EverySeedAndInputWordMatters) {
  const auto output = [](const std::uint32_t* in, const std::uint32_t* seed) {
    std::uint32_t out[8];
    surf(out, in, seed);
    return std::vector<std::uint32_t>(out, out + 8);
  };
  const std::uint32_t zeros[32] = {};
  const auto base = output(zeros, zeros);
  for (int i = 0; i < 32; ++i) {
    std::uint32_t one[32] = {};
    one[i] = 1;
    EXPECT_NE(output(zeros, one), base) << "seed word " << i;
    if (i < 12) {
      EXPECT_NE(output(one, zeros), base) << "input word " << i;
    }
  }
}

// Calls side by side give each lane what a call of its own gives: a lane
// that read another's words, or the wrong input, would show.
TEST(Surf, LanesSideBySideMatchCallsOfTheirOwn) {
  const auto vectors = read_vectors("surf.txt");
  ASSERT_GE(vectors.size(), 3u);
  const auto seed = hex_words(vectors[0][1]);
  std::vector<std::vector<std::uint32_t>> ins;
  for (int k = 0; k < 3; ++k) ins.push_back(hex_words(vectors[k][0]));
  std::uint32_t alone[3][8], lanes[3][8];
  for (int k = 0; k < 3; ++k) surf(alone[k], ins[k].data(), seed.data());
  std::uint32_t* const outs[3] = {lanes[0], lanes[1], lanes[2]};
  const std::uint32_t* const in_lanes[3] = {ins[0].data(), ins[1].data(), ins[2].data()};
  surf_lanes<3>(outs, in_lanes, seed.data());
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(std::vector<std::uint32_t>(lanes[k], lanes[k] + 8),
              std::vector<std::uint32_t>(alone[k], alone[k] + 8))
        << "lane " << k;
  surf_lanes<2>(outs, in_lanes, seed.data());
  EXPECT_EQ(std::vector<std::uint32_t>(lanes[1], lanes[1] + 8),
            std::vector<std::uint32_t>(alone[1], alone[1] + 8));
}
