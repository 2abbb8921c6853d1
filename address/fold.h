// Local parts compared as mail systems fold them. Postfix folds an
// address with Unicode's full case folding (ICU) before it looks it up in
// its aliases, local users and access maps, so that ſubscribe (long s)
// reaches the alias subscribe, and desK (with U+212A, the Kelvin sign) the
// user desk. The names tovrin guards are ASCII, so a character can spell
// part of one only where its folding is ASCII: the letters, and the few
// characters beyond ASCII that fold_table.cc lists, made from the Unicode
// Character Database by scripts/unicode-folding.
#pragma once

#include <stdint.h>

// The longest ASCII a character folds to ("ffi" for U+FB03).
inline constexpr uint32_t FOLD_ASCII_MAX = 3;

// The ASCII that the character beyond ASCII with this code point folds
// to, or null where its folding holds anything else.
const char* fold_table_ascii(uint32_t code);

// The bytes at the start of the len bytes at text that spell the ASCII
// name (name_len bytes) once both are case folded: their count, or -1
// where text does not begin with the name. A character whose folding runs
// past the end of the name (a ligature) does not begin it.
int32_t fold_prefix(const char* text, uint32_t len, const char* name, uint32_t name_len);
