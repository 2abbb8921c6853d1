/*
 * Tests the request reader over streams cut into pieces of several sizes, including broken and
 * oversized netstrings, and tests tagmap_args on both command-line forms, on their failures and on
 * colon lists.
 */
#include "tagmap/tagmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The requests in text, read in pieces of the given size (0: all at once):
// each complete one as its data, or "broken: why", or "too long".
std::vector<std::string> read_all(const std::string& text, std::size_t piece = 0) {
  // One record reused across requests, reset by tagmap_request_start before each.
  static tagmap_request r;
  std::vector<std::string> got;
  tagmap_request_start(&r);
  const std::size_t step = piece == 0 ? text.size() : piece;
  for (std::size_t at = 0; at < text.size();) {
    // A read can stop early when a request ends, so at moves by what was consumed and the rest of
    // the piece is offered again.
    const std::size_t n = std::min(step, text.size() - at);
    at += tagmap_request_read(&r, text.data() + at, static_cast<uint32_t>(n));
    if (!r.complete) continue;
    // A broken request ends the reading, because the stream cannot be followed past it.
    if (r.broken != nullptr) return got.push_back(std::string("broken: ") + r.broken), got;
    // An oversized request is reported, and the reading goes on to the next one.
    got.push_back(r.declared > TAGMAP_REQUEST_MAX ? "too long" : std::string(r.data, r.got));
    tagmap_request_start(&r);
  }
  return got;
}

// Example: "tag a" becomes "5:tag a,".
std::string netstring(const std::string& s) { return std::to_string(s.size()) + ":" + s + ","; }

// The strings and argv are static because tagmap_args cuts lists in place and the config keeps
// pointers into them; a returned config is usable only until the next call.
tagmap_config configured(std::vector<std::string> args) {
  static std::vector<std::string> kept;
  kept = std::move(args);
  static std::vector<char*> argv;
  argv = {const_cast<char*>("tovrin-tagmap")};
  for (auto& a : kept) argv.push_back(a.data());
  tagmap_config config = {};
  const char* wrong = tagmap_args(static_cast<int>(argv.size()), argv.data(), &config);
  EXPECT_EQ(wrong, nullptr) << (wrong ? wrong : "");
  return config;
}

}  // namespace

// The stream holds an empty netstring and data with commas and colons inside. Pieces of 1 byte
// cross every boundary between length, data and comma.
TEST(TagmapRequest, ReadsNetstringsInAnyPieces) {
  const std::string stream = netstring("tag alice@example.org") + netstring("") +
                             netstring("tag a,b:c@example.org") + netstring("tag " + std::string(300, 'x'));
  for (std::size_t piece : {0, 1, 2, 7, 100}) {
    const auto got = read_all(stream, piece);
    ASSERT_EQ(got.size(), 4u) << piece;
    EXPECT_EQ(got[0], "tag alice@example.org");
    EXPECT_EQ(got[1], "");
    EXPECT_EQ(got[2], "tag a,b:c@example.org");
    EXPECT_EQ(got[3], "tag " + std::string(300, 'x'));
  }
}

TEST(TagmapRequest, BreaksOnWhatIsNoNetstringAndSkipsWhatIsTooLong) {
  struct stream_case {
    std::string stream;
    std::vector<std::string> requests;
  };
  const std::string huge(TAGMAP_REQUEST_MAX + 1, 'h');
  // Each case is read in pieces of 3 bytes. A blank in the length, a wrong final byte or bytes
  // that do not start a netstring break the request. A request one byte over the limit is read
  // past. One exactly at the limit is kept whole.
  const stream_case cases[] = {
      {"x:tag a,", {"broken: malformed netstring"}},
      {":,", {"broken: malformed netstring"}},
      {"5:tag a;", {"broken: malformed netstring"}},
      {"3 :tag,", {"broken: malformed netstring"}},
      {"1234567890:x,", {"broken: malformed netstring"}},
      {netstring("tag a") + "oops", {"tag a", "broken: malformed netstring"}},
      // Read past, and the stream goes on.
      {netstring(huge) + netstring("tag b"), {"too long", "tag b"}},
      {netstring(std::string(TAGMAP_REQUEST_MAX, 'm')), {std::string(TAGMAP_REQUEST_MAX, 'm')}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.stream, 3), c.requests) << c.stream.substr(0, 40);
}

TEST(TagmapArgs, ReadsBothFormsAndRefusesTheRest) {
  struct args_case {
    std::vector<std::string> argv;
    const char* wrong;
  };
  // "--" ends the options, so "--s" becomes the secret. Lifetime 18446744073709465215 is 2^64 - 1
  // less 86400, and with arrival 0 it is accepted, while 2^64 - 1 is refused even without
  // --arrival.
  const args_case cases[] = {
      {{"s", "example.org"}, nullptr},
      {{"--lifetime=86400", "--delimiter=-", "--mailbox=reply", "s", "example.org", "example.net"}, nullptr},
      {{"--address=alice@example.org", "--arrival=1797724000", "s", "example.org"}, nullptr},
      {{"--address=", "--arrival=0", "s", "example.org"}, nullptr},
      {{"--", "--s", "example.org"}, nullptr},
      {{}, "no secret"},
      {{"s"}, "no domain"},
      {{"--lifetime=1w", "s", "d"}, "a lifetime that is not a number of seconds"},
      {{"--lifetime=", "s", "d"}, "a lifetime that is not a number of seconds"},
      {{"--delimiter=", "s", "d"}, "a delimiter that is not one character an address may hold"},
      {{"--delimiter=+-", "s", "d"}, "a delimiter that is not one character an address may hold"},
      {{"--delimiter=x", "s", "d"}, "a delimiter that is not one character an address may hold"},
      {{"--address=a@d", "s", "d"}, "--address without --arrival, or the other way"},
      {{"--arrival=1", "s", "d"}, "--address without --arrival, or the other way"},
      {{"--arrival=-1", "--address=a@d", "s", "d"}, "an arrival that is not a number of seconds"},
      // Numbers past 2^64 - 1 do not wrap, and neither does the expiry.
      {{"--arrival=18446744073709551616", "--address=a@d", "s", "d"}, "an arrival that is not a number of seconds"},
      {{"--lifetime=99999999999999999999", "s", "d"}, "a lifetime that is not a number of seconds"},
      {{"--arrival=18446744073709551615", "--address=a@d", "s", "d"},
       "an arrival and lifetime whose expiry does not fit in 64 bits"},
      {{"--lifetime=18446744073709551615", "s", "d"}, "an arrival and lifetime whose expiry does not fit in 64 bits"},
      {{"--lifetime=18446744073709551615", "--arrival=0", "--address=a@d", "s", "d"},
       "an arrival and lifetime whose expiry does not fit in 64 bits"},
      {{"--lifetime=18446744073709465215", "--arrival=0", "--address=a@d", "s", "d"}, nullptr},
      {{"--mailbox=re ply", "s", "d"}, "a mailbox that is not one"},
      {{"--domain=d", "s", "d"}, "an unknown option"},
      {{"s", "@example.org"}, "a domain that is not one"},
      {{"s", "example..org"}, "a domain that is not one"},
      {{"s", "example.org:"}, "a domain that is not one"},
      {{"--mailbox=reply:", "s", "d"}, "a mailbox that is not one"},
      {{"--mailbox=reply: ", "s", "d"}, "a mailbox that is not one"},
      {{"s", "example.org : : example.net"}, "a domain that is not one"},
      {{"s", "example.org", "--lifetime=1"}, "a domain that is not one"},
  };
  for (const auto& c : cases) {
    // A copy of the arguments, since tagmap_args writes into the strings.
    std::vector<std::string> kept = c.argv;
    std::vector<char*> argv = {const_cast<char*>("tovrin-tagmap")};
    for (auto& a : kept) argv.push_back(a.data());
    tagmap_config config = {};
    EXPECT_STREQ(tagmap_args(static_cast<int>(argv.size()), argv.data(), &config), c.wrong)
        << (c.argv.empty() ? "" : c.argv[0]);
  }
  // Delimiter '=' is added to the guard set after '+' and '-'.
  const tagmap_config config = configured({"--lifetime=86400", "--delimiter==", "s", "example.org"});
  EXPECT_EQ(config.outgoing.lifetime, 86400u);
  EXPECT_EQ(config.outgoing.delimiter, '=');
  EXPECT_STREQ(config.guard_delimiters, "+-=");
  // Without --lifetime, the default of 604800 seconds, which is seven days, applies.
  EXPECT_EQ(configured({"s", "d"}).outgoing.lifetime, 604800u);
  // Lists in one argument, as Exim passes them.
  const tagmap_config lists = configured({"--mailbox=reply:confirm", "s", "example.org:example.net", "x.y"});
  EXPECT_EQ(lists.outgoing.guard.count, 2);
  EXPECT_STREQ(lists.mailboxes.names[1], "confirm");
  EXPECT_EQ(lists.outgoing.domains.count, 3);
  EXPECT_STREQ(lists.outgoing.domains.names[1], "example.net");
  // Exim's own spelling of a list, blanks around the colons.
  const tagmap_config spaced = configured({"--mailbox= reply : confirm", "s", "example.org :\texample.net "});
  EXPECT_STREQ(spaced.mailboxes.names[0], "reply");
  EXPECT_STREQ(spaced.mailboxes.names[1], "confirm");
  EXPECT_STREQ(spaced.outgoing.domains.names[0], "example.org");
  EXPECT_STREQ(spaced.outgoing.domains.names[1], "example.net");
}
