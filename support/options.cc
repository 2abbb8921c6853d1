/*
 * Reads the leading options of argv, advancing a cursor that stops at the first operand, and
 * matches option words by exact name or by name=value.
 */
#include "support/options.h"

#include "support/helpers.h"

options options_start(int argc, char** argv, const char* lead) { return {argc, argv, 1, lead}; }

char* option_next(options* o) {
  if (o->next >= o->argc) return nullptr;
  char* word = o->argv[o->next];
  // A word not beginning with lead, or a lone "-", ends the options without being consumed, so
  // next stays on it as the first operand.
  if (text_starts(word, o->lead) == 0 || option_is(word, "-")) return nullptr;
  ++o->next;
  // "--" is consumed before null is returned, leaving next on the word after it.
  if (option_is(word, "--")) return nullptr;
  return word;
}

char* option_value(char* word, const char* name) {
  if (text_starts(word, name) == 0) return nullptr;
  const uint32_t n = text_len(name);
  return word[n] == '=' ? word + n + 1 : nullptr;
}

bool option_is(const char* word, const char* name) {
  return text_starts(word, name) == 1 && word[text_len(name)] == '\0';
}

bool option_mode(const char* value, uint64_t* mode) {
  *mode = 0;
  uint32_t n = 0;
  for (; value[n] >= '0' && value[n] <= '7'; ++n) *mode = *mode * 8 + static_cast<uint64_t>(value[n] - '0');
  // *mode holds the digits read so far even when the result is false.
  return n > 0 && n <= 4 && value[n] == '\0';
}
