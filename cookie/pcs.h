// Counter-sum hash: a keyed 32-byte digest of a byte string of any length.
//
// The message is cut into 32-byte blocks. Each block, with a 128-bit block
// number, is one surf input under the same seed; the outputs are summed word
// by word, and one last surf call over the sum gives the digest. The message
// may be split across pcs_add calls in any way without changing the digest.
// Whole blocks are queued and hashed up to PCS_LANES at a time, their surf
// calls side by side, since none needs another's output.
#pragma once

#include <stdint.h>

#include "cookie/surf.h"
#include "cookie/surf_side_by_side.h"

inline constexpr int PCS_DIGEST_LEN = 32;
// The final surf call's output words, of which the digest is made.
inline constexpr int PCS_DIGEST_WORDS = PCS_DIGEST_LEN / 4;
// Whole blocks whose surf calls wait to run side by side: a 64-byte key
// with its closing block is three, a cookie's texts one to four. Four
// calls in SSE2 lanes take the time of three.
inline constexpr int PCS_LANES = 4;
static_assert(PCS_LANES <= SURF_SIDE_BY_SIDE_MAX);

struct pcs_state {
  uint32_t seed[32];
  uint32_t total[8];    // sum of the surf outputs of all hashed blocks
  uint32_t counter[4];  // blocks finished so far, least significant word first
  // Words 0..7: a block's bytes; 8..11: its counter. The first
  // queued_count blocks are whole and wait for their surf calls; the
  // next one is being filled.
  uint32_t blocks[PCS_LANES][12];
  uint32_t result[PCS_LANES][8];  // outputs of the latest surf calls
  int32_t fill;                   // bytes of the block being filled
  int32_t queued_count;
};

constexpr void pcs_init(pcs_state* s, const uint32_t seed[32]) {
  for (int i = 0; i < 32; ++i) s->seed[i] = seed[i];
  for (int i = 0; i < 8; ++i) s->total[i] = 0;
  for (int i = 0; i < 4; ++i) s->counter[i] = 0;
  // The blocks need no zeros: every word of a block is written before its
  // surf call reads it.
  s->fill = 0;
  s->queued_count = 0;
}

// The surf calls of n whole blocks (at most PCS_LANES), side by side,
// their outputs into outputs and added to total. The order of the sum does
// not matter, so neither does how the blocks were grouped. The outputs go
// to the caller's record rather than to locals: for a key they are as
// good as the key, and the caller wipes the record.
constexpr void pcs_add_side_by_side(uint32_t total[8], uint32_t (*outputs)[8],
                                    const uint32_t (*blocks)[12], int n, const uint32_t seed[32]) {
  if (n == 0) return;
  uint32_t* outs[PCS_LANES] = {};
  const uint32_t* ins[PCS_LANES] = {};
  for (int k = 0; k < PCS_LANES; ++k) {
    outs[k] = outputs[k];
    ins[k] = blocks[k];
  }
  surf_side_by_side(outs, ins, n, seed);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < 8; ++i) total[i] += outputs[k][i];
}

// The final surf call: over the total with a zero counter, its input
// written to in.
constexpr void pcs_final(uint32_t words[PCS_DIGEST_WORDS], uint32_t in[12], const uint32_t total[8],
                         const uint32_t seed[32]) {
  for (int i = 0; i < 8; ++i) in[i] = total[i];
  for (int i = 8; i < 12; ++i) in[i] = 0;
  surf(words, in, seed);
}

// The queued blocks, side by side, into the total.
constexpr void pcs_flush(pcs_state* s) {
  pcs_add_side_by_side(s->total, s->result, s->blocks, s->queued_count, s->seed);
  s->queued_count = 0;
}

// The counter spans words 8 (least significant) to 11 of a block and is
// raised as the block fills, so the n-th block is hashed with counter n.
constexpr void pcs_block(pcs_state* s) {
  for (int i = 0; i < 4; ++i)
    if (++s->counter[i] != 0) break;
  for (int i = 0; i < 4; ++i) s->blocks[s->queued_count][8 + i] = s->counter[i];
  s->fill = 0;
  if (++s->queued_count == PCS_LANES) pcs_flush(s);
}

// Byte k of a block is byte k % 4 (least significant first) of word k / 4,
// defined on word values so every host places it alike. Bytes come in
// order, so the first of a word replaces what the word held before.
constexpr void pcs_add_byte(pcs_state* s, uint8_t byte) {
  uint32_t& word = s->blocks[s->queued_count][s->fill / 4];
  const int shift = 8 * (s->fill % 4);
  word = (shift == 0 ? 0 : word) | uint32_t{byte} << shift;
  if (++s->fill == 32) pcs_block(s);
}

constexpr uint32_t pcs_word_of(const char* bytes) {
  return uint32_t{static_cast<uint8_t>(bytes[0])} |
         uint32_t{static_cast<uint8_t>(bytes[1])} << 8 |
         uint32_t{static_cast<uint8_t>(bytes[2])} << 16 |
         uint32_t{static_cast<uint8_t>(bytes[3])} << 24;
}

// Byte by byte up to a word edge, then whole words, then the rest: which
// way a byte goes depends on the lengths alone. A word is the same as its
// four bytes one by one, least significant first.
constexpr void pcs_add(pcs_state* s, const char* bytes, int32_t len) {
  int32_t i = 0;
  for (; i < len && s->fill % 4 != 0; ++i) pcs_add_byte(s, static_cast<uint8_t>(bytes[i]));
  // The words go a block's worth at a time through a local count: stored
  // one by one through the state, each store into a block could change
  // fill as far as the compiler knows, and each word would read it again.
  while (len - i >= 4) {
    const int32_t first = s->fill / 4;
    const int32_t room = 8 - first;
    const int32_t words = (len - i) / 4 < room ? (len - i) / 4 : room;
    uint32_t* const block = s->blocks[s->queued_count] + first;
    for (int32_t k = 0; k < words; ++k) block[k] = pcs_word_of(bytes + i + 4 * k);
    i += 4 * words;
    s->fill += 4 * words;
    if (s->fill == 32) pcs_block(s);
  }
  for (; i < len; ++i) pcs_add_byte(s, static_cast<uint8_t>(bytes[i]));
}

// Closes the message with "." and zero bytes up to a block edge, then runs
// the final surf over the total into words. The state is used up.
constexpr void pcs_out_words(pcs_state* s, uint32_t words[PCS_DIGEST_WORDS]) {
  pcs_add_byte(s, '.');
  if (s->fill != 0) {
    // The rest of the word is zero already, since pcs_add_byte starts a
    // word afresh; the words after it are set to zero.
    for (int i = (s->fill + 3) / 4; i < 8; ++i) s->blocks[s->queued_count][i] = 0;
    pcs_block(s);
  }
  pcs_flush(s);
  // The blocks are all hashed, so the first can hold the final input.
  pcs_final(words, s->blocks[0], s->total, s->seed);
}

// Digest byte i: each output word gives four bytes, least significant first.
constexpr uint8_t pcs_digest_byte(const uint32_t words[PCS_DIGEST_WORDS], int i) {
  return static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
}

constexpr void pcs_out(pcs_state* s, uint8_t digest[PCS_DIGEST_LEN]) {
  uint32_t words[PCS_DIGEST_WORDS];
  pcs_out_words(s, words);
  // A word at a time, so that each byte's shift is a constant.
  for (int j = 0; j < PCS_DIGEST_WORDS; ++j)
    for (int m = 0; m < 4; ++m) digest[4 * j + m] = pcs_digest_byte(words, 4 * j + m);
}
