// tovrin-policy as Postfix's spawn(8) runs it: one socket on standard
// input, output and error, many requests per connection.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "tests/spawn_peer.h"
#include "tests/programs.h"
#include "tests/tags.h"

namespace {

const std::string dunno = "action=DUNNO\n\n";
const std::string refused = "action=550 5.7.1 reply tag refused\n\n";
const std::string expired = "action=550 5.7.1 reply tag expired\n\n";
const std::string required = "action=550 5.7.1 reply tag required\n\n";
const std::string deferred = "action=451 4.3.0 reply tag cannot be checked now\n\n";
const std::string key(64, 'k'), old_key(64, 'o'), newer_key(64, 'n');

unsigned long long now() { return static_cast<unsigned long long>(time(nullptr)); }

std::string request(const std::string& recipient, const std::string& sender) {
  return "request=smtpd_access_policy\nprotocol_state=RCPT\nprotocol_name=ESMTP\n"
         "client_address=192.0.2.7\nclient_name=unknown\nhelo_name=mx.example.net\n"
         "sender=" + sender + "\nrecipient=" + recipient + "\nrecipient_count=0\nsize=0\n\n";
}

std::string tagged(const std::string& k, const std::string& sender, long lifetime = 600) {
  return "reply-" + tag_for(k, now() + static_cast<unsigned long long>(lifetime), sender) +
         "@example.org";
}

// The address with its letters in upper case.
std::string upper(std::string address) {
  for (char& c : address) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return address;
}

spawn_peer start(const std::string& secret) {
  return spawn_start(policy_path, {"tovrin-policy", secret, "reply-", "bounce+"}, {});
}

}  // namespace

// Every reply is exact, and nothing else reaches the socket: a stray line
// from the service would shift every reply after it.
TEST(PolicyService, AnswersEachRequestOnOneConnection) {
  scratch_dir dir;
  const std::string secret = dir.file("secret", key);
  dir.file("secret.old", old_key);
  const std::string alice = "alice@example.net";
  struct exchange {
    std::string name, recipient, sender, reply;
  };
  const exchange exchanges[] = {
      {"good tag", tagged(key, alice), alice, dunno},
      {"another sender", tagged(key, alice), "mallory@example.net", refused},
      {"tag of secret.old", tagged(old_key, alice), alice, dunno},
      {"forged", tagged(newer_key, alice), alice, refused},
      {"expired", tagged(key, alice, -1), alice, expired},
      {"expired, of secret.old", tagged(old_key, alice, -1), alice, expired},
      {"mailbox in upper case", "REPLY-" + tagged(key, alice).substr(6), alice, dunno},
      {"the other delimiter", "reply+" + tagged(key, alice).substr(6), alice, dunno},
      {"tag's letters in upper case", upper(tagged(key, alice)), alice, dunno},
      {"second mailbox", "bounce+" + tagged(key, alice).substr(6), alice, dunno},
      {"no tag", "reply@example.org", alice, required},
      {"no tag after the delimiter", "reply+@example.org", alice, required},
      {"no tag, another domain", "reply@localhost", alice, required},
      {"no tag, the null sender", "REPLY@example.org", "", required},
      {"forged, the other delimiter", "Reply+" + tagged(newer_key, alice).substr(6), alice, refused},
      {"null sender, its own tag", tagged(key, ""), "", dunno},
      {"null sender, someone else's tag", tagged(key, alice), "", refused},
      {"sender Postfix unquoted", tagged(key, "john doe@example.net"), "john doe@example.net",
       dunno},
      {"garbage of 300 bytes", "reply-" + std::string(300, 'g') + "@example.org", alice, refused},
      {"untagged", "alice@example.org", alice, dunno},
      {"another mailbox", "replyall@example.org", alice, dunno},
      {"another mailbox with a delimiter", "alice+news@example.org", alice, dunno},
  };
  spawn_peer peer = start(secret);
  for (const auto& e : exchanges)
    EXPECT_EQ(policy_ask(peer, request(e.recipient, e.sender)), e.reply) << e.name;
  std::string rest;
  EXPECT_EQ(spawn_finish(peer, &rest), 0);
  EXPECT_EQ(rest, "");
}

// The secret is read for every request: a missing one defers at once, a
// replacement counts from the next request on.
TEST(PolicyService, ReadsTheSecretAfreshForEveryRequest) {
  scratch_dir dir;
  const std::string secret = dir.file("secret", key);
  const std::string alice = "alice@example.net";
  const std::string first_tag = tagged(key, alice);
  spawn_peer peer = start(secret);
  EXPECT_EQ(policy_ask(peer, request(first_tag, alice)), dunno);
  ASSERT_EQ(rename(secret.c_str(), (dir.path + "/away").c_str()), 0);
  EXPECT_EQ(policy_ask(peer, request(first_tag, alice)), deferred);
  // Untagged mail is not held up by it.
  EXPECT_EQ(policy_ask(peer, request("alice@example.org", alice)), dunno);
  ASSERT_EQ(rename((dir.path + "/away").c_str(), secret.c_str()), 0);
  EXPECT_EQ(policy_ask(peer, request(first_tag, alice)), dunno);

  dir.file("secret.old", key);
  dir.file("secret", newer_key);
  EXPECT_EQ(policy_ask(peer, request(first_tag, alice)), dunno);
  EXPECT_EQ(policy_ask(peer, request(tagged(newer_key, alice), alice)), dunno);
  dir.file("secret.old", newer_key);
  dir.file("secret", old_key);
  EXPECT_EQ(policy_ask(peer, request(first_tag, alice)), refused);
  chmod(secret.c_str(), 0660);
  EXPECT_EQ(policy_ask(peer, request(tagged(old_key, alice), alice)), deferred);
  EXPECT_EQ(spawn_finish(peer), 0);
}

// The ACL of a key file is looked at again whenever the file has changed
// since (its status change time moves with every ACL change): one that
// names another user, set while the service runs, defers the next
// request, and taken away again, the tag passes.
TEST(PolicyService, SeesAnACLSetWhileItRuns) {
  if (std::system("command -v setfacl >/dev/null") != 0) GTEST_SKIP() << "setfacl is not installed";
  scratch_dir dir;
  const std::string secret = dir.file("secret", key);
  const std::string alice = "alice@example.net";
  const std::string good = tagged(key, alice);
  spawn_peer peer = start(secret);
  EXPECT_EQ(policy_ask(peer, request(good, alice)), dunno);
  EXPECT_EQ(policy_ask(peer, request(good, alice)), dunno);
  ASSERT_EQ(std::system(("setfacl -m u:12345:r " + secret).c_str()), 0);
  EXPECT_EQ(policy_ask(peer, request(good, alice)), deferred);
  ASSERT_EQ(std::system(("setfacl -b " + secret).c_str()), 0);
  EXPECT_EQ(policy_ask(peer, request(good, alice)), dunno);
  EXPECT_EQ(spawn_finish(peer), 0);
}

// Bounces to a bounce domain, as the service answers them over the
// socket and logs them: the tag made for the mail they answer passes, with
// the secret or secret.old; forged, expired and reply tags do not; an
// untagged bounce is logged, or refused where that is asked for.
TEST(PolicyService, JudgesBouncesToTheBounceDomains) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for a mount namespace of its own";
  scratch_dir dir;
  const std::string secret = dir.file("secret", key);
  const std::string bounce_refused = "action=550 5.7.1 bounce tag refused\n\n";
  const std::string bounce_expired = "action=550 5.7.1 bounce tag expired\n\n";
  const std::string untagged_refused = "action=550 5.7.1 bounce to an untagged address refused\n\n";
  const std::string bounce_deferred = "action=451 4.3.0 bounce tag cannot be checked now\n\n";
  const auto bounce_to = [&](const std::string& k, const std::string& base, long lifetime = 600) {
    const std::string at = base.substr(base.find('@'));
    return base.substr(0, base.find('@')) + "+" +
           bounce_tag_for(k, now() + static_cast<unsigned long long>(lifetime), base) + at;
  };
  const std::string alice = "alice@example.org";
  struct exchange {
    std::string name, recipient, sender, reply;
  };
  const std::vector<exchange> exchanges = {
      {"alice's bounce tag", bounce_to(key, alice), "", dunno},
      {"... in upper case", upper(bounce_to(key, alice)), "", dunno},
      {"... with -", "alice-" + bounce_to(key, alice).substr(6), "", dunno},
      {"... of secret.old", bounce_to(old_key, alice), "", dunno},
      {"forged", bounce_to(newer_key, alice), "", bounce_refused},
      {"expired", bounce_to(key, alice, -1), "", bounce_expired},
      {"bob's, to alice", "alice+" + bounce_tag_for(key, now() + 600, "bob@example.org") + "@example.org", "",
       bounce_refused},
      {"a reply tag where the bounce tag goes", "alice+" + tag_for(key, now() + 600, alice) + "@example.org", "",
       bounce_refused},
      {"alice's bounce tag as a reply tag", "reply-" + bounce_tag_for(key, now() + 600, alice) + "@example.org",
       alice, refused},
      {"untagged", alice, "", dunno},
      {"postmaster", "postmaster@example.org", "", dunno},
      {"a reply to the tagged address", bounce_to(newer_key, alice), "bob@example.net", dunno},
      {"another domain", "alice@example.com", "", dunno},
  };
  dir.file("secret.old", old_key);
  const auto r = with_private_log([&] {
    std::string replies;
    spawn_peer peer = spawn_start(policy_path, {"tovrin-policy", "--bounce-domain=example.org", secret, "reply"}, {});
    for (const auto& e : exchanges) replies += policy_ask(peer, request(e.recipient, e.sender));
    chmod(secret.c_str(), 0606);
    replies += policy_ask(peer, request(bounce_to(key, alice), ""));
    chmod(secret.c_str(), 0600);
    spawn_finish(peer);
    spawn_peer refusing = spawn_start(
        policy_path, {"tovrin-policy", "--bounce-domain=example.org", "--refuse-untagged-bounces", secret}, {});
    replies += policy_ask(refusing, request(alice, ""));
    replies += policy_ask(refusing, request("Abuse@example.org", ""));
    spawn_finish(refusing);
    return replies;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::string wanted;
  for (const auto& e : exchanges) wanted += e.reply;
  wanted += bounce_deferred + untagged_refused + dunno;
  EXPECT_EQ(r.out.substr(0, wanted.size()), wanted);
  const std::string logged = without_pids(r.out.substr(wanted.size()));
  const std::string client = " client=192.0.2.7";
  const std::string fragments[] = {
      "<21>tovrin-policy[PID]: accepted reason=good recipient=<" + exchanges[0].recipient + "> sender=<>" + client +
          " key=secret\n",
      "<21>tovrin-policy[PID]: accepted reason=good recipient=<" + exchanges[3].recipient + "> sender=<>" + client +
          " key=secret.old\n",
      "<21>tovrin-policy[PID]: refused reason=forged recipient=<" + exchanges[4].recipient + "> sender=<>" + client +
          "\n",
      "<21>tovrin-policy[PID]: refused reason=expired recipient=<" + exchanges[5].recipient + "> sender=<>" +
          client + " key=secret expiry=",
      "<21>tovrin-policy[PID]: would-refuse reason=untagged-bounce recipient=<alice@example.org> sender=<>" +
          client + "\n",
      "<21>tovrin-policy[PID]: accepted reason=untagged-bounce recipient=<postmaster@example.org> sender=<>" +
          client + "\n",
      "<19>tovrin-policy[PID]: deferred reason=key-file recipient=<" + bounce_to(key, alice).substr(0, 6),
      "<21>tovrin-policy[PID]: refused reason=untagged-bounce recipient=<alice@example.org> sender=<>" + client +
          "\n",
  };
  for (const auto& f : fragments) EXPECT_NE(logged.find(f), std::string::npos) << f << "\nin\n" << logged;
  // Nothing logged for mail it does not judge.
  EXPECT_EQ(logged.find("example.com"), std::string::npos);
  EXPECT_EQ(logged.find("bob@example.net"), std::string::npos);
}

TEST(PolicyService, EndOfInputInsideARequestEndsItWithoutAReply) {
  scratch_dir dir;
  const std::string secret = dir.file("secret", key);
  spawn_peer peer = start(secret);
  const std::string whole = request(tagged(newer_key, "a@x"), "a@x");
  spawn_send(peer, whole.substr(0, whole.size() - 1));
  std::string rest;
  EXPECT_EQ(spawn_finish(peer, &rest), 0);
  EXPECT_EQ(rest, "");
}

// A usage error ends the service before the first reply; Postfix then
// answers its client with a temporary error.
TEST(PolicyService, UsageErrorsEndItWithStatus100AndNothingOnTheSocket) {
  const std::vector<std::vector<std::string>> calls = {
      {"tovrin-policy"}, {"tovrin-policy", "/etc/tovrin/secret"},
      {"tovrin-policy", "/etc/tovrin/secret", ""},
      {"tovrin-policy", "/etc/tovrin/secret", "reply-", ""},
      {"tovrin-policy", "/etc/tovrin/secret", "re ply"},
      {"tovrin-policy", "/etc/tovrin/secret", "reply@example.org"},
      {"tovrin-policy", "--delimiters=", "/etc/tovrin/secret", "reply"},
      {"tovrin-policy", "--prefix=reply-", "/etc/tovrin/secret", "reply"},
      {"tovrin-policy", "/etc/tovrin/secret", "reply", "--delimiters=+"}};
  for (const auto& argv : calls) {
    spawn_peer peer = spawn_start(policy_path, argv, {});
    spawn_send(peer, request("reply-1.abc@x", "a@x"));
    std::string rest;
    EXPECT_EQ(spawn_finish(peer, &rest), 100) << argv.size();
    EXPECT_EQ(rest, "");
  }
}

// Why it refused or deferred goes to /dev/log, facility mail. The test
// binds its own /dev/log in a private mount namespace, over a fresh tmpfs.
TEST(PolicyService, LogsWhyToDevLog) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for a mount namespace of its own";
  scratch_dir dir;
  const std::string secret = dir.file("secret", key);
  const std::string alice = "alice@example.net";
  const std::string forged = tagged(newer_key, alice);
  const std::string good = tagged(key, alice);
  const auto r = with_private_log([&] {
    spawn_peer peer = start(secret);
    std::string replies = policy_ask(peer, request(forged, "mallory\x01@example.net"));
    replies += policy_ask(peer, request("Reply@example.org", alice));
    // U+202E would turn the rest of the line around in a terminal.
    replies += policy_ask(peer, request("reply-\xe2\x80\xae" "gro.elpmaxe@example.org", alice));
    chmod(secret.c_str(), 0606);
    replies += policy_ask(peer, request(good, alice));
    replies += policy_ask(peer, request("alice@example.org", alice));
    spawn_finish(peer);
    spawn_peer wrong = spawn_start(policy_path, {"tovrin-policy", secret}, {});
    spawn_finish(wrong);
    return replies;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string logged = without_pids(r.out);
  const std::string client = " client=192.0.2.7";
  EXPECT_EQ(logged, refused + required + refused + deferred + dunno +
                        "<21>tovrin-policy[PID]: refused reason=forged recipient=<" + forged +
                        "> sender=<mallory?@example.net>" + client + "\n" +
                        "<21>tovrin-policy[PID]: refused reason=no-tag recipient=<Reply@example.org> sender=<" +
                        alice + ">" + client + "\n" +
                        "<21>tovrin-policy[PID]: refused reason=malformed recipient=<reply-?gro.elpmaxe@example.org> "
                        "sender=<" + alice + ">" + client + "\n" +
                        "<19>tovrin-policy[PID]: deferred reason=key-file recipient=<" + good + "> sender=<" + alice +
                        ">" + client + " key=secret problem=\"secret " + secret + " is writable by group or others\"\n" +
                        "<19>tovrin-policy[PID]: usage: tovrin-policy [--postfix-lines] [--listen=unix:PATH] "
                        "[--delimiters=CHARS] [--bounce-domain=DOMAIN]... [--tag-domain=DOMAIN]... "
                        "[--lifetime=SECONDS] [--refuse-untagged-bounces] [--log-only[=bounces]] secret "
                        "[mailbox...] (no mailbox)\n");
}

// A sender chooses the bytes of its address: whatever it holds, the
// decision line keeps its own fields, one of each, and a sender that
// spells fields of its own adds none.
TEST(PolicyService, LoggedValuesAddNoFields) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for a mount namespace of its own";
  scratch_dir dir;
  const std::string secret = dir.file("secret", key);
  const std::string forger = "x> client=1.2.3.4 key=secret.old";
  const auto r = with_private_log([&] {
    spawn_peer peer = start(secret);
    std::string replies = policy_ask(peer, request(tagged(newer_key, forger), forger));
    spawn_finish(peer);
    return replies;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.substr(0, refused.size()), refused);
  const std::string line = r.out.substr(refused.size());
  std::vector<std::string> fields;
  for (std::size_t at = 0, end; at < line.size(); at = end + 1) {
    end = line.find_first_of(" \n", at);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
  }
  int clients = 0, keys = 0;
  for (const auto& f : fields) {
    clients += f.rfind("client=", 0) == 0;
    keys += f.rfind("key=", 0) == 0;
  }
  EXPECT_EQ(clients, 1) << line;
  EXPECT_EQ(keys, 0) << line;
  EXPECT_NE(line.find(" sender=<x\\x3e\\x20client=1.2.3.4\\x20key=secret.old> client=192.0.2.7\n"), std::string::npos)
      << line;
}

// A logger that takes nothing holds up no decision: every request is
// answered at once, the lines it would not take are dropped and counted,
// and the first line that goes out once it reads again says how many.
TEST(PolicyService, ALoggerThatNeverReadsHoldsNothingUp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for a mount namespace of its own";
  scratch_dir dir;
  const std::string secret = dir.file("secret", key);
  const std::string alice = "alice@example.net";
  const std::string good = tagged(key, alice);
  constexpr int requests = 10000;
  std::atomic<bool> reading{false};
  const auto r = with_private_log(
      [&] {
        spawn_peer peer = start(secret);
        // A reply that does not come fails the test rather than hanging it.
        const timeval wait = {10, 0};
        setsockopt(peer.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const auto started = std::chrono::steady_clock::now();
        int answered = 0;
        for (int k = 0; k < requests && answered == k; ++k) answered += policy_ask(peer, request(good, alice)) == dunno;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        reading = true;
        usleep(200 * 1000);  // the logger takes what it queued
        answered += policy_ask(peer, request("reply@example.org", alice)) == required;
        spawn_finish(peer);
        return std::to_string(answered) + " " + (seconds < 10 ? "in time" : std::to_string(seconds) + " s") + "\n";
      },
      &reading);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t first_line = r.out.find('\n') + 1;
  EXPECT_EQ(r.out.substr(0, first_line), std::to_string(requests + 1) + " in time\n");
  std::istringstream logged(without_pids(r.out.substr(first_line)));
  int taken = 0;
  std::string line, notice, last;
  while (std::getline(logged, line) && line.find("dropped") == std::string::npos) taken += 1;
  notice = line;
  std::getline(logged, last);
  EXPECT_GT(taken, 0);
  EXPECT_EQ(notice, "<20>tovrin-policy[PID]: " + std::to_string(requests - taken) +
                        " log lines dropped: the system logger did not take them at once");
  EXPECT_EQ(last.rfind("<21>tovrin-policy[PID]: refused reason=no-tag recipient=<reply@example.org>", 0), 0u)
      << last;
}

// --delimiters names the characters that may follow a mailbox, as
// Postfix's recipient_delimiter does; a mailbox argument ending in "-"
// still names the mailbox alone.
TEST(PolicyService, GuardsTheMailboxWithTheDelimitersItIsGiven) {
  scratch_dir dir;
  const std::string secret = dir.file("secret", key);
  const std::string alice = "alice@example.net";
  const std::string tag = tagged(key, alice).substr(6);
  spawn_peer peer =
      spawn_start(policy_path, {"tovrin-policy", "--delimiters=+", secret, "reply-"}, {});
  EXPECT_EQ(policy_ask(peer, request("reply+" + tag, alice)), dunno);
  EXPECT_EQ(policy_ask(peer, request("reply+1." + tag.substr(2), alice)), refused);
  EXPECT_EQ(policy_ask(peer, request("reply@example.org", alice)), required);
  // "-" is no delimiter here: reply-... is another mailbox.
  EXPECT_EQ(policy_ask(peer, request("reply-" + tag, alice)), dunno);
  EXPECT_EQ(spawn_finish(peer), 0);
}
