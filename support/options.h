// The options that lead a command line, read one word at a time: every
// program takes its options before its operands, each option one word
// ("--name", "--name=value", or "-x" where lead is "-"), and "--" ends them.
#pragma once

#include <stdint.h>

struct options {
  int argc;
  char** argv;
  int next;          // the first word not read yet: once the options end, the first operand
  const char* lead;  // how an option begins: "--", or "-" for a program that takes "-h"
};

// Starts with the word after argv[0].
options options_start(int argc, char** argv, const char* lead);

// The next option, or null where the options end: at the end of the
// words, at a word that does not begin with lead (a lone "-" included),
// or after "--", which is passed over.
char* option_next(options* o);

// The value of word when it is name, "=" and the value (option_value(w,
// "--lifetime") of "--lifetime=60" is "60"), else null.
char* option_value(char* word, const char* name);

// word is name exactly.
bool option_is(const char* word, const char* name);

// All of value is octal digits, one to four, as a file's mode is written
// (640, 0600): true with the number in *mode.
bool option_mode(const char* value, uint64_t* mode);
