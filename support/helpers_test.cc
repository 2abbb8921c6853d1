/*
 * Checks the helpers of support/helpers.h with GoogleTest: digit counting and writing,
 * leading-digit scanning with wraparound, whole-number parsing that refuses overflow, text length
 * and prefix, unsigned byte comparison, overlapping copies, environment look-up, non-blocking
 * opening and UTC formatting. Table-driven tests run every case through the same assertions and
 * tag a failure with its input. The environment tests put a built array in place of environ and
 * restore it before checking the result. The byte-comparison test maps a guard page to show that
 * the comparison stops at the first difference.
 */
#include "support/helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/child.h"

TEST(NumFormat, CountsAndWritesDigits) {
  struct format_case {
    std::uint64_t value;
    const char* digits;
  };
  // Each step in the number of digits (9 to 10, 99 to 100, 19 to 20 digits) and the largest value
  // test the edges of the counting loop.
  const format_case cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {42, "42"},
      {99, "99"},
      {100, "100"},
      {1700000000, "1700000000"},
      {9999999999999999999u, "9999999999999999999"},
      {10000000000000000000u, "10000000000000000000"},
      {18446744073709551615u, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    const std::uint32_t len = static_cast<std::uint32_t>(std::string(c.digits).size());
    // With a null destination num_format only counts, so the count must equal the length of the
    // digits before anything is written.
    EXPECT_EQ(num_format(nullptr, c.value), len) << c.digits;
    char out[NUM_DIGITS_MAX + 1];
    // A sentinel one past the digits: num_format writes no NUL, so any write beyond len bytes
    // shows as a changed '#'.
    out[len] = '#';
    EXPECT_EQ(num_format(out, c.value), len) << c.digits;
    EXPECT_EQ(std::string(out, len), c.digits);
    EXPECT_EQ(out[len], '#') << "wrote past its digits";
  }
}

TEST(NumScan, TakesLeadingDigitsModulo2To64) {
  struct scan_case {
    const char* text;
    std::uint32_t count;
    std::uint64_t value;
  };
  // Past 2^64 the value wraps: 18446744073709551616 is 2^64 and scans as 0, one more scans as 1,
  // and a 21st digit 0 gives (2^64 - 1) * 10 mod 2^64 = 2^64 - 10 = 18446744073709551606.
  const scan_case cases[] = {
      {"", 0, 0},
      {"abc", 0, 0},
      {"-5", 0, 0},
      {"+5", 0, 0},
      {" 5", 0, 0},
      {".abc", 0, 0},
      {"123x", 3, 123},
      {"90x", 2, 90},
      {"007", 3, 7},
      {"0042.", 4, 42},
      {"18446744073709551615", 20, 18446744073709551615u},
      {"18446744073709551616", 20, 0},
      {"18446744073709551617.", 20, 1},
      {"000000000000000000000000000001", 30, 1},
      {"184467440737095516150", 21, 18446744073709551606u},
  };
  for (const auto& c : cases) {
    // Seeded with a nonzero value, so a case with no digits shows that num_scan still stores 0.
    std::uint64_t value = 12345;
    EXPECT_EQ(num_scan(c.text, &value), c.count) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(NumScan, ReadsBackWhatFormatWrote) {
  for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{4294967296},
                          std::uint64_t{18446744073709551615u}}) {
    char text[NUM_DIGITS_MAX + 1];
    // num_format writes no NUL, so the terminator goes at the count it returns before num_scan
    // reads the text.
    text[num_format(text, v)] = '\0';
    std::uint64_t back = 0;
    num_scan(text, &back);
    EXPECT_EQ(back, v);
  }
}

TEST(Text, LengthAndPrefix) {
  EXPECT_EQ(text_len(""), 0u);
  EXPECT_EQ(text_len("abc"), 3u);
  // The literal's embedded NUL ends the text, so only two bytes count.
  EXPECT_EQ(text_len("ab\0cd"), 2u);

  EXPECT_EQ(text_starts("SENDER=x", "SENDER"), 1);
  EXPECT_EQ(text_starts("anything", ""), 1);
  EXPECT_EQ(text_starts("", ""), 1);
  EXPECT_EQ(text_starts("SEND", "SENDER"), 0);
  EXPECT_EQ(text_starts("sender=x", "SENDER"), 0);
  EXPECT_EQ(text_starts("", "S"), 0);
}

TEST(Mem, DiffComparesUnsignedAndStopsAtFirstDifference) {
  EXPECT_EQ(mem_diff("abc", 3, "abc"), 0);
  EXPECT_EQ(mem_diff("abc", 0, "xyz"), 0);
  // Bytes compare as unsigned: 0x80 is 128, above 0x7f's 127, so the result is +1 where a signed
  // char would give a negative one.
  EXPECT_EQ(mem_diff("\x80", 1, "\x7f"), 1);
  EXPECT_EQ(mem_diff("\x7f", 1, "\x80"), -1);
  EXPECT_EQ(mem_diff("\xff", 1, "\x00"), 255);
  // The runs first differ at the third byte: 1 - 3 = -2.
  EXPECT_EQ(mem_diff("ab\x01", 3, "ab\x03"), -2);
  // A NUL is a byte like any other.
  EXPECT_NE(mem_diff("a\0b", 3, "a\0c"), 0);
  // The bytes after the first difference are not read: the second run's
  // first byte is the last readable byte before an inaccessible page.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Two pages, the second made unreadable below, so any read past the 'b' faults.
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* last = static_cast<char*>(map) + page - 1;
  *last = 'b';
  mprotect(static_cast<char*>(map) + page, page, PROT_NONE);
  // The runs differ at the first byte; a read of the second of the ten bytes would touch the
  // PROT_NONE page and crash the test.
  EXPECT_EQ(mem_diff("a-long-run", 10, last), 'a' - 'b');
  munmap(map, 2 * page);
}

TEST(Mem, CopiesInBothDirectionsAcrossOverlaps) {
  char up[] = "0123456789";
  // A copy three bytes up within one array needs the backward copy: bytes 0-5 land at 3-8 before
  // any source byte is overwritten, giving 0120123459.
  mem_copy_back(up + 3, 6, up);
  EXPECT_EQ(std::string(up), "0120123459");

  char down[] = "0123456789";
  // A copy three bytes down is the forward copy's direction: 345678 overwrite positions 0-5.
  mem_copy(down, 6, down + 3);
  EXPECT_EQ(std::string(down), "3456786789");

  char untouched[] = "abc";
  // A zero length touches nothing in either direction.
  mem_copy(untouched, 0, "xyz");
  mem_copy_back(untouched, 0, "xyz");
  EXPECT_EQ(std::string(untouched), "abc");
}

namespace {

// Runs the look-up against an environment made for the test.
const char* find_in(std::vector<const char*> entries, const char* name) {
  // environ is a null-terminated array, so the list gets its terminator before it stands in for
  // the process environment.
  entries.push_back(nullptr);
  char** saved = environ;
  environ = const_cast<char**>(entries.data());
  const char* found = env_find(name);
  // Restored before returning, so no assertion runs while the process uses the test's array.
  environ = saved;
  return found;
}

}  // namespace

TEST(EnvFind, FirstExactNameWins) {
  const char* bare = "SENDER";
  const char* longer = "SENDERS=long";
  const char* first = "SENDER=first";
  const char* second = "SENDER=second";
  const char* empty = "SENDER=";
  // A bare name without '=' and a longer name sharing the prefix are both passed over; the result
  // points 7 bytes into the first exact entry, just past "SENDER=".
  EXPECT_EQ(find_in({bare, longer, first, second}, "SENDER"), first + 7);
  EXPECT_EQ(find_in({longer, bare}, "SENDER"), nullptr);
  EXPECT_EQ(find_in({empty, first}, "SENDER"), empty + 7);
  EXPECT_STREQ(find_in({empty}, "SENDER"), "");
  // Names compare case-sensitively, so a lower-case entry does not match.
  EXPECT_EQ(find_in({"sender=x"}, "SENDER"), nullptr);
  EXPECT_EQ(find_in({}, "SENDER"), nullptr);
  EXPECT_EQ(find_in({first}, nullptr), nullptr);
}

TEST(EnvFind, EmptyNameMatchesAnEntryStartingWithEquals) {
  const char* odd = "=odd";
  // With the empty name only an entry beginning with '=' matches, and its value starts one byte
  // in.
  EXPECT_EQ(find_in({"A=1", odd}, ""), odd + 1);
  EXPECT_EQ(find_in({"A=1"}, ""), nullptr);
}

TEST(OpenReadonly, OpensForReadingWithoutBlocking) {
  scratch_dir dir;
  const std::string path = dir.file("f", "abc");
  const int fd = open_readonly(path.c_str());
  ASSERT_GE(fd, 0);
  const int flags = fcntl(fd, F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_NE(flags & O_NONBLOCK, 0);
  close(fd);

  // errno is cleared first, so the ENOENT seen can only come from this failed open.
  errno = 0;
  EXPECT_EQ(open_readonly((dir.path + "/missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The expected texts come from Python's calendar, the 400-year cycle
// added by hand beyond the year 9999.
TEST(UtcFormat, WritesIso8601InUtc) {
  struct utc_case {
    uint64_t seconds;
    const char* text;
  };
  // The cases cover the epoch, a leap day in a year divisible by 400, the last second of year 9999
  // and the first of 10000, where the year grows a fifth digit, and the largest count of seconds.
  const utc_case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      {1797724800, "2026-12-20T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {UINT64_MAX, "584554051223-11-09T07:00:15Z"},
  };
  for (const auto& c : cases) {
    char text[UTC_TEXT_MAX];
    // utc_format writes no NUL, so the length it returns bounds the string.
    EXPECT_EQ(std::string(text, utc_format(text, c.seconds)), c.text);
  }
}

TEST(NumWhole, TakesOnlyWholeNumbersThatFit) {
  struct whole_case {
    const char* text;
    bool whole;
    uint64_t value;
  };
  // Unlike num_scan, num_whole refuses a value past 2^64 - 1 rather than wrapping, and fails on
  // text with no digits or with any byte after them.
  const whole_case cases[] = {
      {"0", true, 0},
      {"007", true, 7},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"000000000000000000000000001", true, 1},
      {"", false, 0},
      {"12x", false, 0},
      {"-1", false, 0},
      {" 1", false, 0},
  };
  for (const auto& c : cases) {
    // Seeded with 42 so that a refused text is seen to leave the destination untouched.
    uint64_t value = 42;
    EXPECT_EQ(num_whole(c.text, &value), c.whole) << c.text;
    EXPECT_EQ(value, c.whole ? c.value : 42u) << c.text;
  }
}
