// A short message hashed under several seeds: the counter-sum hash of a
// message whose blocks, the closing one included, all run side by side.
//
// The blocks depend on the message alone, so a message hashed under one
// seed after another, as the key is in each pass of the cookie's
// stretching, is cut into them once. Hashing them then runs nothing but
// the surf calls and the sum between them, without the bookkeeping of a
// pcs_state.
#pragma once

#include <stdint.h>

#include "cookie/pcs.h"

// The longest message whose closing block is still among the first
// PCS_LANES: three whole blocks and 31 bytes.
inline constexpr int32_t PCS_SHORT_MAX = 32 * PCS_LANES - 1;

struct pcs_short {
  uint32_t blocks[PCS_LANES][12];  // as pcs_state queues them
  int32_t count;
  // The working words of a hash, kept with the blocks so that wiping the
  // record wipes them too: the blocks' surf outputs, and the final call's
  // input, which holds their sum.
  uint32_t outputs[PCS_LANES][8];
  uint32_t final_in[12];
};

// The blocks that pcs_add and pcs_out would hash for the len bytes (at
// most PCS_SHORT_MAX): the bytes, "." and zeros up to a block edge, block
// n with counter n. Which word each byte goes to depends on len alone.
// Kept out of line: no surf call waits for it, and a copy in each caller
// would cost every program 300 bytes.
[[gnu::noinline]] constexpr void pcs_short_cut(pcs_short* m, const char* bytes, int32_t len) {
  m->count = len / 32 + 1;
  // Word n of the message is word n % 8 of block n / 8.
  const int32_t whole = len / 4;
  for (int32_t n = 0; n < whole; ++n) m->blocks[n / 8][n % 8] = pcs_word_of(bytes + 4 * n);
  // The bytes after the last whole word, then ".".
  uint32_t last = uint32_t{'.'} << (8 * (len % 4));
  for (int32_t b = 0; b < len % 4; ++b)
    last |= uint32_t{static_cast<uint8_t>(bytes[4 * whole + b])} << (8 * b);
  m->blocks[whole / 8][whole % 8] = last;
  for (int32_t n = whole + 1; n < 8 * m->count; ++n) m->blocks[n / 8][n % 8] = 0;
  for (int32_t k = 0; k < m->count; ++k) {
    m->blocks[k][8] = static_cast<uint32_t>(k + 1);
    for (int i = 9; i < 12; ++i) m->blocks[k][i] = 0;
  }
}

// The output words of the final surf call, as pcs_out_words gives them
// for the same message under seed. The blocks stay as they are.
constexpr void pcs_short_hash(uint32_t words[PCS_DIGEST_WORDS], pcs_short* m,
                              const uint32_t seed[32]) {
  // The sum stays a local: in the record, each pass waited for it to go
  // through memory. It is copied to final_in, which the record keeps.
  uint32_t total[8] = {};
  pcs_add_side_by_side(total, m->outputs, m->blocks, m->count, seed);
  pcs_final(words, m->final_in, total, seed);
}
