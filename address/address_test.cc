#include "address/address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const mailboxes[] = {"reply", "confirm-", "first.last"};
const mailbox_guard guard = {mailboxes, 3, "+-"};

// The tag of a guarded local part, "(none)" for a guarded one without a
// tag, "-" for one that is not guarded.
std::string tag_of(const std::string& local, const mailbox_guard& g = guard) {
  const guarded_part p = mailbox_guarded(g, local.data(), static_cast<uint32_t>(local.size()));
  if (!p.guarded) return "-";
  return p.tag_len == 0 ? "(none)" : local.substr(p.tag_at, p.tag_len);
}

}  // namespace

TEST(MailboxGuard, GuardsTheMailboxInEverySpelling) {
  struct guard_case {
    std::string local, tag;
  };
  const guard_case cases[] = {
      {"reply", "(none)"},
      {"REPLY", "(none)"},
      {"Reply", "(none)"},
      {"reply-", "(none)"},
      {"reply+", "(none)"},
      {"reply-1.abc", "1.abc"},
      {"reply+1.abc", "1.abc"},
      {"Reply+1.ABC", "1.ABC"},
      // The first delimiter begins the tag; the rest is the tag's.
      {"reply-a+b-c", "a+b-c"},
      {"reply--x", "-x"},
      // The argument "confirm-" names the mailbox confirm.
      {"confirm", "(none)"},
      {"confirm-9.x", "9.x"},
      {"confirm+9.x", "9.x"},
      {"first.last+t", "t"},
      {"FIRST.LAST", "(none)"},
      // Other mailboxes that merely begin the same way.
      {"replyall", "-"},
      {"reply.all", "-"},
      {"replies", "-"},
      {"repl", "-"},
      {"", "-"},
      {"xreply", "-"},
      {"first", "-"},
      {"first.last.x", "-"},
      {"alice+news", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_of(c.local), c.tag) << c.local;

  // Other delimiters: only those follow a mailbox.
  const mailbox_guard plus_only = {mailboxes, 3, "+"};
  EXPECT_EQ(tag_of("reply+t", plus_only), "t");
  EXPECT_EQ(tag_of("reply-t", plus_only), "-");
  EXPECT_EQ(tag_of("confirm-t", plus_only), "-");
  const mailbox_guard dot = {mailboxes, 1, "."};
  EXPECT_EQ(tag_of("reply.t", dot), "t");
}

// Postfix folds a local part with Unicode's full case folding before it
// looks it up, and delivers each of these to the guarded mailbox: they are
// guarded too. Only a character that folds to ASCII can spell a guarded
// name; one that folds to more (a dotted capital I) or nothing spells none.
TEST(MailboxGuard, GuardsEverySpellingUnicodeFoldsToTheMailbox) {
  const char* const names[] = {"subscribe", "desk", "staff", "ask"};
  const mailbox_guard folding = {names, 4, "+-"};
  struct unicode_case {
    std::string local, tag;
  };
  const unicode_case cases[] = {
      {"\xc5\xbfubscribe", "(none)"},                       // U+017F long s
      {"\xc5\xbfub\xc5\xbf" "cribe+x", "x"},
      {"SUB\xc5\xbf" "CRIBE", "(none)"},
      {"des\xe2\x84\xaa", "(none)"},                       // U+212A Kelvin sign
      {"DES\xe2\x84\xaa-1.abc", "1.abc"},
      {"a\xc5\xbf\xe2\x84\xaa", "(none)"},
      {"\xef\xac\x86" "aff", "(none)"},                    // U+FB06 st ligature
      {"s\xef\xac\x80", "-"},                             // U+FB00: sff
      {"sta\xef\xac\x80", "(none)"},
      {"sta\xef\xac\x83", "-"},                           // U+FB03 ffi runs past the name
      {"\xc3\x9f" "cribe", "-"},                           // U+00DF folds to ss, not s
      {"su\xc3\x9f", "-"},
      // Letters that look alike but fold elsewhere, or to more than ASCII.
      {"\xd1\x95ubscribe", "-"},                           // U+0455 Cyrillic dze
      {"a\xc5\x9bk", "-"},                                 // U+015B s with acute
      {"\xc4\xb0sk", "-"},                                 // U+0130, folds to i and a dot
      {"\xe2\x84\xaa", "-"},
      // Bytes that are no UTF-8 spell nothing.
      {"\xc5subscribe", "-"},
      {std::string("desk\0", 5), "-"},
      {std::string("de\0sk", 5), "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_of(c.local, folding), c.tag) << c.local;
}

// A local part with a routing form has two readings: routed (site!user,
// user%site) and plain, up to the first @, which Postfix delivers to with
// swap_bangpath and allow_percent_hack off (reply+x!y is reply, extension
// x!y). Guarded where either is; the routed reading's tag first.
TEST(MailboxGuard, JudgesBothReadingsOfARoutedLocalPart) {
  struct reading_case {
    std::string address, tag;
  };
  const reading_case cases[] = {
      {"reply+nothing!x@example.org", "nothing!x"},
      {"REPLY+!x@example.org", "!x"},
      {"reply-a%b@example.org", "a"},
      {"reply+t%example.org@example.org", "t"},
      {"example.org!reply-t@example.org", "t"},
      {"example.org!reply@example.org", "(none)"},
      {"reply%example.org@example.org", "(none)"},
      {"x!reply+t@example.org", "t"},
      {"reply!x@example.org", "-"},
      {"replyall+t!reply@example.org", "(none)"},
      {"alice+x!y@example.org", "-"},
      {"reply+x@y@example.org", "x"},
  };
  for (const auto& c : cases) {
    const guarded_part p = recipient_guarded(guard, c.address.data(), static_cast<uint32_t>(c.address.size()));
    const std::string tag = !p.guarded ? "-" : p.tag_len == 0 ? "(none)" : c.address.substr(p.tag_at, p.tag_len);
    EXPECT_EQ(tag, c.tag) << c.address;
  }
}

TEST(MailboxGuard, LocalPartEndsAtTheLastAt) {
  for (const auto& [address, local] : std::initializer_list<std::pair<std::string, std::string>>{
           {"reply@example.org", "reply"},
           {"reply-a@b@example.org", "reply-a@b"},
           {"reply", "reply"},
           {"@example.org", ""},
           {"reply@", "reply"},
       })
    EXPECT_EQ(address.substr(0, address_local_len(address.data(), static_cast<uint32_t>(address.size()))),
              local)
        << address;
}

TEST(MailboxGuard, ArgumentsNameMailboxesAndDelimiters) {
  struct argument_case {
    const char* arg;
    const char* delimiters;
    bool valid;
  };
  const argument_case cases[] = {
      {"reply", "+-", true},
      {"reply-", "+-", true},
      {"reply+", "+-", true},
      {"reply-", "+", true},  // the old form, whatever the delimiters
      {"first.last", "+-", true},
      {"o'brien_x#1", "+-", true},
      {"", "+-", false},
      {"-", "+-", false},
      {"reply--", "+-", false},
      {"re-ply", "+-", false},   // holds a delimiter
      {"re-ply", "+", true},
      {"re+ply", "+-", false},
      {".reply", "+-", false},
      {"reply.", "+-", false},
      {"re..ply", "+-", false},
      {"re ply", "+-", false},
      {"reply@example.org", "+-", false},
      {"\"reply\"", "+-", false},
      {"r\xc3\xa9ply", "+-", false},
      {"first.last", ".", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mailbox_valid(c.arg, c.delimiters), c.valid) << c.arg;
  EXPECT_EQ(mailbox_len("reply-"), 5u);
  EXPECT_EQ(mailbox_len("reply"), 5u);

  for (const char* good : {"+", "-", "+-", ".", "+-=_"}) EXPECT_TRUE(delimiters_valid(good)) << good;
  for (const char* bad : {"", "a", "+a", "@", " ", "+@", "\"", "\xc3\xa9"})
    EXPECT_FALSE(delimiters_valid(bad)) << bad;
}

// The canonical form of a sender: lower case, and the address a return
// path signature wraps.
TEST(AddressCanonical, LowersAndUnwrapsSignedReturnPaths) {
  struct canonical_case {
    std::string sender, canonical;
  };
  const canonical_case cases[] = {
      {"bob@example.net", "bob@example.net"},
      {"Bob@Example.NET", "bob@example.net"},
      {"prvs=0123abcdef=bob@example.net", "bob@example.net"},
      {"PRVS=0123ABCDEF=Bob@Example.NET", "bob@example.net"},
      {"btv1==1a2b3c==bob@example.net", "bob@example.net"},
      {"msprvs1=17sv2d=bob@example.net", "bob@example.net"},
      // Not a wrapper: left as it is, lower-cased.
      {"prvs=012abcdef=bob@example.net", "prvs=012abcdef=bob@example.net"},
      {"prvs=0123abcdeg=bob@example.net", "prvs=0123abcdeg=bob@example.net"},
      {"prvs=0123abcdef=bob", "prvs=0123abcdef=bob"},
      {"prvs=0123abcdef=@example.net", "prvs=0123abcdef=@example.net"},
      {"btv1===bob@example.net", "btv1===bob@example.net"},
      {"btv1==x=bob@example.net", "btv1==x=bob@example.net"},
      {"msprvs1==bob@example.net", "msprvs1==bob@example.net"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out(c.sender.size() + 1, 'x');
    const uint32_t len = address_canonical(c.sender.data(), static_cast<uint32_t>(c.sender.size()), out.data());
    EXPECT_EQ(std::string(out.data(), len), c.canonical) << c.sender;
    EXPECT_EQ(out[len], '\0');
  }
}
