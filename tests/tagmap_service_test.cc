// tovrin-tagmap as Postfix's spawn(8) runs it, a socketmap over one socket
// for many requests, and as Exim runs it, once per delivery.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "cookie/cookie.h"
#include "tests/programs.h"
#include "tests/spawn_peer.h"
#include "tests/tags.h"

namespace {

// The key of the known answers in tests/data/bounce.txt.
std::string vector_key() {
  std::string key(64, '\0');
  for (int i = 0; i < 64; ++i) key[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return key;
}

unsigned long long expiry_for(unsigned long long arrival, unsigned long long lifetime = 604800) {
  return (arrival / 86400 + 1) * 86400 + lifetime;
}

spawn_peer start(const std::string& secret) {
  return spawn_start(tagmap_path, {"tovrin-tagmap", "--mailbox=reply", secret, "example.org"}, {});
}

child_result one_shot(const std::vector<std::string>& args) {
  return run_named(tagmap_path, "tovrin-tagmap", args, {"PATH=/usr/bin:/bin"}, {});
}

}  // namespace

TEST(TagmapService, TagsTheNamedDomainsAndAnswersEachRequest) {
  scratch_dir dir;
  const std::string key = vector_key();
  const std::string secret = dir.file("secret", key);
  spawn_peer peer = start(secret);
  const unsigned long long before = clock_seconds();
  const std::string tagged = socketmap_ask(peer, "tag Alice@Example.ORG");
  const unsigned long long after = clock_seconds();
  // Made at some second of the request; the cookie over the lower case.
  bool matches = false;
  for (unsigned long long at = before; at <= after; ++at) {
    const unsigned long long e = expiry_for(at);
    matches |= tagged == "OK Alice+" + std::to_string(e) + "." + bounce_cookie(key, e, "alice@example.org") +
                             "@Example.ORG";
  }
  EXPECT_TRUE(matches) << tagged;

  struct exchange {
    std::string request, reply;
  };
  const exchange exchanges[] = {
      // Postfix looks the rewritten address up again.
      {"tag " + tagged.substr(3), "NOTFOUND "},
      {"tag bob@other.example", "NOTFOUND "},
      {"tag bob@sub.example.org", "NOTFOUND "},
      {"tag reply@example.org", "NOTFOUND "},
      {"tag Reply+x@example.org", "NOTFOUND "},
      {"tag ", "NOTFOUND "},
      {"tag bob", "NOTFOUND "},
      // Only a plain address is tagged: never one that holds a NUL, whose
      // tag would be the address's before it, nor a quoted local part,
      // which Postfix hands over unquoted.
      {std::string("tag alice\0x@example.org", 24), "NOTFOUND "},
      {std::string("tag alice@example.org\0", 22), "NOTFOUND "},
      {"tag john doe@example.org", "NOTFOUND "},
      {"tag \"john doe\"@example.org", "NOTFOUND "},
      {"tag alice\x01@example.org", "NOTFOUND "},
      {"tag .alice@example.org", "NOTFOUND "},
      {"virtual alice@example.org", "PERM no such map here"},
      {"tag", "PERM no such map here"},
      {"tag " + std::string(5000, 'x') + "@example.org", "PERM request too long"},
  };
  for (const auto& e : exchanges) EXPECT_EQ(socketmap_ask(peer, e.request), e.reply) << e.request.substr(0, 40);

  // The secret gone: only what is to be tagged waits.
  ASSERT_EQ(rename(secret.c_str(), (dir.path + "/away").c_str()), 0);
  EXPECT_EQ(socketmap_ask(peer, "tag alice@example.org"), "TEMP unable to read secret: file does not exist");
  EXPECT_EQ(socketmap_ask(peer, "tag bob@other.example"), "NOTFOUND ");
  ASSERT_EQ(rename((dir.path + "/away").c_str(), secret.c_str()), 0);
  chmod(secret.c_str(), 0644);
  EXPECT_EQ(socketmap_ask(peer, "tag alice@example.org"), "TEMP secret " + secret + " is readable by others");
  chmod(secret.c_str(), 0600);
  EXPECT_EQ(socketmap_ask(peer, "tag alice@example.org").substr(0, 9), "OK alice+");

  // Bytes that are no netstring end the connection, after one PERM.
  spawn_send(peer, "junk");
  std::string rest;
  EXPECT_EQ(spawn_finish(peer, &rest), 100);
  EXPECT_EQ(rest, "24:PERM malformed netstring,");
}

TEST(TagmapService, PrintsTheAddressOnceForExim) {
  scratch_dir dir;
  const std::string secret = dir.file("secret", vector_key());
  struct one_shot_case {
    std::string address, arrival, printed;
  };
  const one_shot_case cases[] = {
      // The known answers: a message of 2026-12-12 (UTC), from its first
      // second to its last, expires a week after the midnight that ends
      // it; one of 12-19, a week later.
      {"alice@example.org", "1797033600", "alice+1797724800.bfmmbglfnlcfpdfhngoi@example.org"},
      {"alice@example.org", "1797119999", "alice+1797724800.bfmmbglfnlcfpdfhngoi@example.org"},
      {"alice@example.org", "1797724799", "alice+1798329600.dhkkilfbiaippcgdipng@example.org"},
      // The first second of the next day: a day later.
      {"alice@example.org", "1797120000",
       "alice+1797811200." + bounce_cookie(vector_key(), 1797811200, "alice@example.org") + "@example.org"},
      {"ALICE@example.ORG", "1797119999", "ALICE+1797724800.bfmmbglfnlcfpdfhngoi@example.ORG"},
      {"bob@other.example", "1797119999", "bob@other.example"},
      {"", "1797119999", ""},
      {"reply@example.org", "1797119999", "reply@example.org"},
      // A quoted local part stays as it is: a tag outside the quotes would
      // make something that is not an address.
      {"\"john doe\"@example.org", "1797119999", "\"john doe\"@example.org"},
      {"john..doe@example.org", "1797119999", "john..doe@example.org"},
      // Longer than any request the service reads: left as it is, never
      // past the end of the buffers the tag is made in.
      {std::string(8000, 'a') + "@example.org", "1797119999", std::string(8000, 'a') + "@example.org"},
  };
  for (const auto& c : cases) {
    const auto r = one_shot({"--address=" + c.address, "--arrival=" + c.arrival, "--mailbox=reply-", secret,
                             "example.org"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.printed) << c.address.substr(0, 40);
    EXPECT_EQ(r.err, "");
  }
  // A lifetime and a delimiter of the administrator's.
  const auto day = one_shot({"--address=x@y", "--arrival=1797119999", "--lifetime=0", "--delimiter=-",
                             secret, "Y"});
  EXPECT_EQ(day.out, "x-1797120000." + bounce_cookie(vector_key(), 1797120000, "x@y") + "@y");

  // The secret cannot be read: a delivery that needs a tag waits; one
  // that does not goes on.
  const std::string missing = dir.path + "/missing";
  auto r = one_shot({"--address=alice@example.org", "--arrival=1", missing, "example.org"});
  EXPECT_EQ(r.status, 111);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tovrin-tagmap: fatal: unable to read secret: file does not exist\n");
  r = one_shot({"--address=alice@example.net", "--arrival=1", missing, "example.org"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "alice@example.net");

  r = one_shot({"--address=alice@example.org", secret, "example.org"});
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "tovrin-tagmap: fatal: usage: tovrin-tagmap [--address=ADDR --arrival=EPOCH] "
                   "[--lifetime=SECONDS] [--delimiter=C] [--mailbox=NAME]... secret domain... "
                   "(--address without --arrival, or the other way)\n");
}
