// Up to four surf calls under one seed in the 32-bit lanes of SSE2
// registers, which every x86-64 has. Word i of every call sits in one
// register, one call to a lane, so each update step is one short run of
// vector instructions for all the calls at once: the steps and their
// order are those of surf_lanes in surf.h, and so are the outputs.
#pragma once

#if defined(__SSE2__)

#include <emmintrin.h>
#include <stdint.h>

inline constexpr int SURF_SSE2_LANES = 4;

// The running sum of each of the 32 cycles, k times the constant in cycle
// k (from 1). A cycle broadcasts its sum from this table: kept in a
// general register and broadcast from there, the sum made three calls side
// by side take 1.19 times one call instead of 1.10 on this project's
// machines.
struct surf_sse2_sums {
  uint32_t of_cycle[32];
};
constexpr surf_sse2_sums surf_sse2_sums_make() {
  surf_sse2_sums sums{};
  uint32_t sum = 0;
  for (int cycle = 0; cycle < 32; ++cycle) {
    sum += 0x9e3779b9;
    sums.of_cycle[cycle] = sum;
  }
  return sums;
}
inline constexpr surf_sse2_sums SURF_SSE2_SUMS = surf_sse2_sums_make();

template <int R>
inline __m128i rotl32_sse2(__m128i x) {
  return _mm_or_si128(_mm_slli_epi32(x, R), _mm_srli_epi32(x, 32 - R));
}

// surf_step, in every lane. The chain word is the word updated just
// before, so it needs no register of its own.
template <int R>
inline void surf_step_sse2(__m128i& word, __m128i chain, __m128i seed_word, __m128i sum) {
  const __m128i mixed = _mm_add_epi32(_mm_xor_si128(chain, seed_word), sum);
  word = _mm_add_epi32(word, _mm_xor_si128(mixed, rotl32_sse2<R>(chain)));
}

// Four rows of four words become four columns: word j of every row, in
// the order of the rows. Applied twice, the rows come back.
inline void transpose4_sse2(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
  const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
  const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t1);
  r1 = _mm_unpackhi_epi64(t0, t1);
  r2 = _mm_unpacklo_epi64(t2, t3);
  r3 = _mm_unpackhi_epi64(t2, t3);
}

// out[k] from in[k] for k below n (at most four). The other lanes hash
// zeros and are dropped, so the time is the same whatever n.
inline void surf_sse2(uint32_t* const out[], const uint32_t* const in[], int n,
                      const uint32_t seed[32]) {
  // The inputs, four words of each call at a time, turned so that each
  // register holds one word of every call.
  __m128i w[12];
  for (int j = 0; j < 12; j += 4) {
    for (int k = 0; k < SURF_SSE2_LANES; ++k)
      w[j + k] = k < n ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[k] + j))
                       : _mm_setzero_si128();
    transpose4_sse2(w[j], w[j + 1], w[j + 2], w[j + 3]);
  }
  for (int i = 0; i < 12; ++i)
    w[i] = _mm_xor_si128(w[i], _mm_set1_epi32(static_cast<int>(seed[12 + i])));
  // The sixteen registers are for the twelve words and the temporaries of
  // a step; the seed words are read from memory as operands, which costs
  // the chain of dependent additions nothing.
  __m128i s[12];
  for (int i = 0; i < 12; ++i) s[i] = _mm_set1_epi32(static_cast<int>(seed[i]));
  __m128i o[8];
  for (int i = 0; i < 8; ++i) o[i] = _mm_set1_epi32(static_cast<int>(seed[24 + i]));

  for (int pass = 0; pass < 2; ++pass) {
    for (int cycle = 0; cycle < 16; ++cycle) {
      const __m128i sums =
          _mm_set1_epi32(static_cast<int>(SURF_SSE2_SUMS.of_cycle[16 * pass + cycle]));
      surf_step_sse2<5>(w[0], w[11], s[0], sums);
      surf_step_sse2<7>(w[1], w[0], s[1], sums);
      surf_step_sse2<9>(w[2], w[1], s[2], sums);
      surf_step_sse2<13>(w[3], w[2], s[3], sums);
      surf_step_sse2<5>(w[4], w[3], s[4], sums);
      surf_step_sse2<7>(w[5], w[4], s[5], sums);
      surf_step_sse2<9>(w[6], w[5], s[6], sums);
      surf_step_sse2<13>(w[7], w[6], s[7], sums);
      surf_step_sse2<5>(w[8], w[7], s[8], sums);
      surf_step_sse2<7>(w[9], w[8], s[9], sums);
      surf_step_sse2<9>(w[10], w[9], s[10], sums);
      surf_step_sse2<13>(w[11], w[10], s[11], sums);
    }
    for (int i = 0; i < 8; ++i) o[i] = _mm_xor_si128(o[i], w[i + 4]);
  }

  // Turned back: four words of one call in each register.
  for (int j = 0; j < 8; j += 4) {
    transpose4_sse2(o[j], o[j + 1], o[j + 2], o[j + 3]);
    for (int k = 0; k < n; ++k)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[k] + j), o[j + k]);
  }
}

#endif
