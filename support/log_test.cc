#include "support/log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string quoted(const std::string& bytes, uint32_t max = 256) {
  log_line line = {};
  log_add_quoted(&line, bytes.data(), static_cast<uint32_t>(bytes.size()), max);
  return std::string(line.bytes, line.len);
}

}  // namespace

// What a sender or recipient looks like in a log line: readable UTF-8 as it
// is; anything that could hide or reorder the line as "?"; what could end
// its field as an escape.
TEST(LogQuoted, ShowsTextOthersChoseSafely) {
  struct quoting_case {
    std::string bytes, shown;
  };
  const quoting_case cases[] = {
      {"alice@example.org", "alice@example.org"},
      {"", ""},
      {"a\nb\rc\td", "a?b?c?d"},
      {std::string("nul\0x", 5), "nul?x"},
      {"del\x7f", "del?"},
      {"j\xc3\xb6rg", "j\xc3\xb6rg"},                       // ö
      {"\xe2\x82\xac\xf0\x9f\x93\xa7", "\xe2\x82\xac\xf0\x9f\x93\xa7"},  // € and a 4-byte one
      {"c1\xc2\x80\xc2\x9f", "c1??"},                      // U+0080 and U+009F
      {"\xc2\xa0", "\xc2\xa0"},                             // U+00A0 is no control
      {"ltr\xe2\x80\x8erlm\xe2\x80\x8f", "ltr?rlm?"},     // U+200E, U+200F
      {"reply-\xe2\x80\xae" "gro.elpmaxe@", "reply-?gro.elpmaxe@"},  // U+202E
      {"\xe2\x80\xaa\xe2\x80\xad", "??"},                  // U+202A, U+202D
      {"\xe2\x81\xa6x\xe2\x81\xa9", "?x?"},                // U+2066, U+2069
      // Format characters (Cf), whatever they do: zero-width ones, the
      // Arabic letter mark, the byte order mark, a soft hyphen, a tag.
      {"zw\xe2\x80\x8bj\xe2\x80\x8d", "zw?j?"},               // U+200B, U+200D
      {"\xd8\x9c", "?"},                                    // U+061C
      {"\xef\xbb\xbf", "?"},                                // U+FEFF
      {"\xc2\xad", "?"},                                    // U+00AD
      {"\xe2\x81\xa0\xe2\x81\xa4", "??"},                  // U+2060, U+2064
      {"\xf3\xa0\x80\x81", "?"},                            // U+E0001
      // Line and paragraph separators (Zl, Zp), which end a line for some.
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "a?b?"},             // U+2028, U+2029
      // Private use (Co) and unassigned code points (Cn) of Unicode 15.
      {"\xee\x80\x80\xef\xa3\xbf", "??"},                   // U+E000, U+F8FF
      {"\xf3\xb0\x80\x80\xf4\x8f\xbf\xbd", "??"},           // U+F0000, U+10FFFD
      {"\xcd\xb8", "?"},                                    // U+0378
      {"\xf0\x9f\xbf\xbf", "?"},                            // U+1FFFF
      {"\xf0\x9f\xab\xa8", "\xf0\x9f\xab\xa8"},               // U+1FAE8, new in Unicode 15
      {"raw\x80\x9f", "raw??"},                             // bytes 0x80-0x9f alone
      {"\xc3", "?"},                                        // cut short at the end
      {"\xe2\x80" "a", "??a"},                              // cut short before a letter
      {"\xc0\xaf", "??"},                                   // overlong "/"
      {"\xe0\x80\xaf", "???"},                              // overlong, three bytes
      {"\xed\xa0\x80", "???"},                              // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", "????"},                         // beyond U+10FFFF
      {"\xff\xfe", "??"},
      // What would end a field or pass for another, and the escape's own
      // backslash.
      {"x> client=1.2.3.4", "x\\x3e\\x20client=1.2.3.4"},
      {"<\"a b\"@x>", "\\x3c\\x22a\\x20b\\x22@x\\x3e"},
      {"a\\x20b", "a\\x5cx20b"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.bytes), c.shown) << c.bytes;
}

TEST(LogQuoted, CutsAtTheLimitBetweenCharacters) {
  EXPECT_EQ(quoted("abcdef", 4), "abcd...");
  EXPECT_EQ(quoted("abcd", 4), "abcd");
  // A two-byte letter that would cross the limit is left out whole.
  EXPECT_EQ(quoted("abc\xc3\xb6", 4), "abc...");
  EXPECT_EQ(quoted("ab\xc3\xb6", 4), "ab\xc3\xb6");
}
