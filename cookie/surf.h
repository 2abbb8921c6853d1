// SURF: twelve input words and a 32-word seed give eight output words.
#pragma once

#include <stdint.h>

// Compiles to a single rotate instruction; r is always 5, 7, 9 or 13.
constexpr uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// One update step: the word grows by a mix of the chain word (the word
// updated just before), its seed word and the running sum; it then becomes
// the chain word of the next step.
constexpr void surf_step(uint32_t& word, uint32_t& chain, uint32_t seed_word, uint32_t sum,
                         int r) {
  word += ((chain ^ seed_word) + sum) ^ rotl32(chain, r);
  chain = word;
}

// Step i of one cycle in every lane: LANES independent surf calls, one
// after another at the same step. No lane reads another's words.
template <int LANES>
constexpr void surf_step_lanes(uint32_t w[][12], uint32_t chain[], int i, uint32_t seed_word,
                               uint32_t sum, int r) {
  for (int lane = 0; lane < LANES; ++lane) surf_step(w[lane][i], chain[lane], seed_word, sum, r);
}

// LANES surf calls under one seed, side by side: out[k] from in[k].
//
// One call is a chain of 384 steps, each waiting for the one before, so
// it cannot run faster than that chain's latency however wide the
// processor. Calls that do not depend on each other, such as the blocks
// of one message, are interleaved here step by step: the processor runs
// their chains at once, and two or three calls take about the time of
// one. Every lane does the same work whatever the words, so the time
// depends on the number of lanes alone.
//
// S0..S11 enter every update step, S12..S23 are mixed into the input,
// S24..S31 are the starting value of the output.
template <int LANES>
constexpr void surf_lanes(uint32_t* const out[LANES], const uint32_t* const in[LANES],
                          const uint32_t seed[32]) {
  uint32_t w[LANES][12] = {};
  // Each word is updated from the one updated just before it; the first of
  // a cycle continues from the last of the previous cycle.
  uint32_t chain[LANES] = {};
  for (int lane = 0; lane < LANES; ++lane) {
    for (int i = 0; i < 12; ++i) w[lane][i] = in[lane][i] ^ seed[12 + i];
    for (int i = 0; i < 8; ++i) out[lane][i] = seed[24 + i];
    chain[lane] = w[lane][11];
  }

  uint32_t sum = 0;
  // The second pass continues from the first pass's words, and the sum keeps
  // growing: cycle k of the 32 uses k times the constant.
  for (int pass = 0; pass < 2; ++pass) {
    for (int cycle = 0; cycle < 16; ++cycle) {
      sum += 0x9e3779b9;
      // Word, seed word and rotation of each of the 12 steps.
      surf_step_lanes<LANES>(w, chain, 0, seed[0], sum, 5);
      surf_step_lanes<LANES>(w, chain, 1, seed[1], sum, 7);
      surf_step_lanes<LANES>(w, chain, 2, seed[2], sum, 9);
      surf_step_lanes<LANES>(w, chain, 3, seed[3], sum, 13);
      surf_step_lanes<LANES>(w, chain, 4, seed[4], sum, 5);
      surf_step_lanes<LANES>(w, chain, 5, seed[5], sum, 7);
      surf_step_lanes<LANES>(w, chain, 6, seed[6], sum, 9);
      surf_step_lanes<LANES>(w, chain, 7, seed[7], sum, 13);
      surf_step_lanes<LANES>(w, chain, 8, seed[8], sum, 5);
      surf_step_lanes<LANES>(w, chain, 9, seed[9], sum, 7);
      surf_step_lanes<LANES>(w, chain, 10, seed[10], sum, 9);
      surf_step_lanes<LANES>(w, chain, 11, seed[11], sum, 13);
    }
    for (int lane = 0; lane < LANES; ++lane)
      for (int i = 0; i < 8; ++i) out[lane][i] ^= w[lane][i + 4];
  }
}

// One surf call.
constexpr void surf(uint32_t out[8], const uint32_t in[12], const uint32_t seed[32]) {
  uint32_t* const outs[1] = {out};
  const uint32_t* const ins[1] = {in};
  surf_lanes<1>(outs, ins, seed);
}
