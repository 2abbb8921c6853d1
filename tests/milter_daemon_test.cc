// tovrin-milter driven over its socket by a raw milter peer: what a mail
// system sends, and what miltertest cannot (unknown commands, lengths out
// of bounds, a connection cut mid-packet, events out of order). Each case
// is a script of packets and the replies expected, in order: a reply
// that should not come shows up before the next one expected, and the
// script ends with QUIT, after which nothing may come.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/milter_peer.h"
#include "tests/programs.h"
#include "tests/running_daemon.h"
#include "tests/unix_client.h"

namespace {

const std::string key(64, 'k'), other_key(64, 'o');
const std::string milter_path = program_dir + "/tovrin-milter";

std::string word(uint32_t w) { return milter_word(w); }
std::string packet(char command, const std::string& data = "") { return milter_packet(command, data); }
std::string z(const std::string& text) { return text + '\0'; }

// What Postfix 3.7 offers: version 6, every action, every step.
const std::string offer_all = word(6) + word(0x1ff) + word(0x1fffff);
// The reply to it: version 6, change of sender and macro lists, every
// event but CONNECT, MAIL, RCPT and the end of the message turned off,
// no reply to CONNECT and MAIL, and {auth_authen} asked for at MAIL.
const std::string agreed = std::string("O") + word(6) + word(0x140) + word(0xf73f2) + word(2) + z("{auth_authen}");

std::string connect_from(const std::string& address) { return packet('C', z("client.example") + std::string("4\0\x19", 3) + z(address)); }
std::string mail(const std::string& sender) { return packet('M', z(sender)); }
std::string rcpt(const std::string& recipient) { return packet('R', z(recipient)); }
std::string login(const std::string& name) { return packet('D', std::string("M") + z("{auth_authen}") + z(name)); }
const std::string end_of_message = packet('E');
const std::string abort_message = packet('A');

const std::string go_on = "c";
std::string code(const std::string& reply) { return std::string("y") + z(reply); }
const std::string required = code("550 5.7.1 reply tag required");
const std::string refused = code("550 5.7.1 reply tag refused");
const std::string out_of_order = code("451 4.3.0 milter events out of order");
const std::string closed = MILTER_CLOSED;

unsigned long long later() { return clock_seconds() + 600; }
std::string reply_tag(const std::string& k, const std::string& sender) {
  return "reply-" + tag_for(k, later(), sender);
}

// The milter with the mailbox reply guarded, example.org's bounces and
// senders tagged, and only 127.0.0.1 and ::1 trusted.
struct milter_on_socket : running_daemon {
  explicit milter_on_socket(const std::vector<std::string>& options = {})
      : running_daemon(milter_path, "tovrin-milter", key, with_domains(options), {"reply"}) {}
  static std::vector<std::string> with_domains(std::vector<std::string> options) {
    options.insert(options.begin(), {"--bounce-domain=example.org", "--tag-domain=example.org"});
    return options;
  }
};

std::string next_reply(int fd) { return milter_reply(fd); }

// A step of a script: bytes to send, and the replies that must follow.
struct step {
  std::string sent;
  std::vector<std::string> replies;
};

// Runs a script on a connection of its own; unless it ends closed, QUIT
// follows and then nothing may come.
void run_script(const std::string& socket, const std::string& name, const std::vector<step>& script) {
  const int fd = unix_connect(socket);
  ASSERT_GE(fd, 0) << name;
  bool ended = false;
  for (std::size_t i = 0; i < script.size() && !ended; ++i) {
    unix_send(fd, script[i].sent);
    for (const std::string& expected : script[i].replies) {
      const std::string got = next_reply(fd);
      EXPECT_EQ(got, expected) << name << ", step " << i;
      ended = got == closed;
    }
  }
  if (!ended) {
    unix_send(fd, packet('Q'));
    EXPECT_EQ(unix_read_to_end(fd), "") << name << ": more than the script expected";
  }
  close(fd);
}

}  // namespace

TEST(MilterDaemon, RefusesToServeAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be refused";
  scratch_dir dir;
  const std::string secret = dir.file("secret", key);
  const child_result r =
      run_named(milter_path, "tovrin-milter", {"--listen=unix:" + dir.path + "/sock", secret, "reply"}, {}, {});
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "tovrin-milter: fatal: refuses to serve as root: run it as its own user\n");
}

// A wrong command line, and no socket to serve: one fatal line, status 100.
TEST(MilterDaemon, RefusesAWrongCommandLine) {
  scratch_dir dir;
  const std::string secret = dir.file("secret", key);
  const std::string usage = std::string("tovrin-milter: fatal: ") +
                            "usage: tovrin-milter [--listen=unix:PATH] [--trusted=NETWORK]... [--idle=SECONDS] "
                            "[--delimiters=CHARS] [--bounce-domain=DOMAIN]... [--tag-domain=DOMAIN]... "
                            "[--lifetime=SECONDS] [--refuse-untagged-bounces] [--log-only[=bounces]] secret "
                            "[mailbox...] (";
  const struct {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{"--trusted=10.0.0.1/8", secret, "reply"}, usage + "a trusted network that is not ADDRESS or ADDRESS/BITS)\n"},
      {{"--trusted=example.net", secret, "reply"}, usage + "a trusted network that is not ADDRESS or ADDRESS/BITS)\n"},
      {{"--trusted=::1/129", secret, "reply"}, usage + "a trusted network that is not ADDRESS or ADDRESS/BITS)\n"},
      {{"--idle=0", secret, "reply"}, usage + "an --idle that is not a number of seconds up to a week)\n"},
      {{"--listen=tcp:25", secret, "reply"}, usage + "a --listen that is not unix:PATH)\n"},
      {{"--log-only=all", secret, "reply"}, usage + "a --log-only that is not --log-only=bounces)\n"},
      {{secret}, usage + "no mailbox)\n"},
      {{secret, "reply"},
       "tovrin-milter: fatal: no socket to serve: give --listen=unix:PATH, or start it from its systemd socket\n"},
  };
  for (const auto& c : cases) {
    const child_result r = run_named(milter_path, "tovrin-milter", c.args, {}, {});
    EXPECT_EQ(r.status, 100) << c.why;
    EXPECT_EQ(r.err, c.why);
    EXPECT_EQ(r.out, "");
  }
}

// The protocol as Postfix and Sendmail speak it, and what neither should
// send.
TEST(MilterDaemon, AnswersEveryScriptAsTheProtocolSays) {
  milter_on_socket d;
  const std::string alice = "alice@example.net";
  const std::string good = reply_tag(key, alice), forged = reply_tag(other_key, alice);
  const std::string negotiate = packet('O', offer_all);
  const step start = {negotiate, {agreed}};
  const step stranger = {connect_from("192.0.2.7") + mail("<" + alice + ">"), {}};
  const std::string bounce_base = "bob@example.org";
  const std::string bounce_good = "bob+" + bounce_tag_for(key, later(), bounce_base) + "@example.org";
  const std::string bounce_forged = "bob+" + bounce_tag_for(other_key, later(), bounce_base) + "@example.org";
  const std::string alice_tagged = "alice+" + bounce_tag_for(key, (clock_seconds() / 86400 + 1) * 86400 + 604800,
                                                             "alice@example.org") + "@example.org";
  const struct {
    const char* name;
    std::vector<step> script;
  } cases[] = {
      {"a stranger's recipients judged at RCPT",
       {start,
        stranger,
        {rcpt("<reply@example.org>"), {required}},
        {rcpt("<reply-" + forged.substr(6) + "@example.org>"), {refused}},
        {rcpt("<" + good + "@example.org>"), {go_on}},
        {rcpt("<REPLY-" + good.substr(6) + "@example.org>"), {go_on}},
        {rcpt("<carol@example.org>"), {go_on}},
        {end_of_message, {go_on}}}},
      {"quoted and routed spellings unquoted as Postfix hands them over",
       {start,
        stranger,
        {rcpt("<\"reply\"@example.org>"), {required}},
        {rcpt("<\"reply@localhost\"@example.org>"), {required}},
        {rcpt("<@relay.example:reply@example.org>"), {required}},
        {rcpt("<\"re\\ply\"@example.org>"), {required}},
        {rcpt("  <reply@example.org>  "), {required}},
        {rcpt("reply@example.org"), {required}}}},
      {"a bounce judged by its bounce tag; an untagged one only logged",
       {start,
        {connect_from("192.0.2.7") + mail("<>"), {}},
        {rcpt("<" + bounce_good + ">"), {go_on}},
        {rcpt("<" + bounce_forged + ">"), {code("550 5.7.1 bounce tag refused")}},
        {rcpt("<bob@example.org>"), {go_on}}}},
      {"a client that logged in is neither judged nor left untagged",
       {start,
        {connect_from("192.0.2.7") + login("alice") + mail("<alice@example.org>"), {}},
        {rcpt("<reply@example.org>"), {go_on}},
        {end_of_message, {std::string("e") + z("<" + alice_tagged + ">"), go_on}}}},
      {"the host itself is trusted; a stranger's mail leaves as it came",
       {start,
        {connect_from("127.0.0.1") + mail("<alice@example.org>"), {}},
        {rcpt("<reply@example.org>"), {go_on}},
        {end_of_message, {std::string("e") + z("<" + alice_tagged + ">"), go_on}},
        {connect_from("192.0.2.7") + mail("<alice@example.org>") + rcpt("<bob@example.net>"), {go_on}},
        {end_of_message, {go_on}}}},
      {"several messages, ABORT between them; a new connection forgets the old one's trust",
       {start,
        {connect_from("127.0.0.1") + mail("<alice@example.org>") + abort_message, {}},
        {rcpt("<reply@example.org>"), {out_of_order}},
        {mail("<carol@example.net>") + rcpt("<carol@example.net>"), {go_on}},
        {end_of_message + packet('K') + connect_from("192.0.2.7") + mail("<alice@example.org>"), {go_on}},
        {rcpt("<reply@example.org>"), {required}},
        {end_of_message, {go_on}},
        {mail("<mallory@example.net>") + login("") + rcpt("<reply@example.org>"), {required}}}},
      {"the end of a message before its sender", {start, {connect_from("127.0.0.1") + end_of_message, {out_of_order}}}},
      {"a recipient before any sender", {start, {connect_from("192.0.2.7") + rcpt("<carol@example.org>"), {out_of_order}}}},
      {"a sender longer than any tagged leaves as it came, never cut short",
       {start,
        {connect_from("127.0.0.1") + mail("<" + std::string(5000, 'a') + "@example.org>") + rcpt("<x@example.net>"),
         {go_on}},
        {end_of_message, {go_on}}}},
      {"ESMTP parameters beyond what is kept leave the sender whole",
       {start,
        {connect_from("192.0.2.7") + packet('M', z("<" + alice + ">") + z("X-LONG=" + std::string(10000, 'x'))),
         {}},
        {rcpt("<" + good + "@example.org>"), {go_on}},
        {rcpt("<reply@example.org>") + packet('R', z("<reply@example.org>") + z("X=" + std::string(10000, 'x'))),
         {required, required}},
        {packet('R', z("<" + std::string(9000, 'r') + "@example.org>")), {go_on}}}},
      {"unknown milter commands passed over without a reply",
       {start, stranger, {packet('X', "whatever") + packet('~') + rcpt("<reply@example.org>"), {required}}}},
      {"events the negotiation did not turn off are answered",
       {{packet('O', word(6) + word(0x1ff) + word(0x3f)), {std::string("O") + word(6) + word(0x140) + word(0x32) + word(2) +
                                                             z("{auth_authen}")}},
        {connect_from("192.0.2.7"), {go_on}},
        {packet('H', z("client.example")), {go_on}},
        {mail("<" + alice + ">"), {go_on}},
        {rcpt("<reply@example.org>"), {required}},
        {packet('T') + packet('L', z("Subject") + z("hi")) + packet('N') + packet('B', "body"),
         {go_on, go_on, go_on, go_on}},
        {packet('U', z("XYZZY")), {go_on}},
        {end_of_message, {go_on}}}},
      {"an event before the negotiation", {{connect_from("192.0.2.7"), {closed}}}},
      {"a mail system that offers version 2", {{packet('O', word(2) + word(0x1ff) + word(0x3f)), {closed}}}},
      {"a mail system that cannot change the sender",
       {{packet('O', word(6) + word(0x13f) + word(0x1fffff)), {closed}}}},
      {"a negotiation cut short", {{packet('O', word(6)), {closed}}}},
      {"a length beyond the largest packet", {start, {word(65537) + "R", {closed}}}},
      {"a length of nothing", {start, {word(0), {closed}}}},
  };
  for (const auto& c : cases) run_script(d.socket_path, c.name, c.script);

  // A connection cut in the middle of a packet holds nothing up.
  const int cut = unix_connect(d.socket_path);
  unix_send(cut, packet('O', offer_all) + word(100) + "R<reply@");
  close(cut);
  run_script(d.socket_path, "after a connection cut mid-packet", {start, stranger, {rcpt("<reply@example.org>"), {required}}});
}

// Mail the host's users send never leaves untagged: where the secret
// cannot be trusted, it waits.
TEST(MilterDaemon, HoldsTheUsersMailWhereTheSecretCannotBeTrusted) {
  milter_on_socket d;
  chmod(d.secret.c_str(), 0604);
  run_script(d.socket_path, "a secret others can read",
             {{packet('O', offer_all), {agreed}},
              {connect_from("127.0.0.1") + mail("<alice@example.org>") + rcpt("<bob@example.net>"), {go_on}},
              {end_of_message, {code("451 4.3.0 secret " + d.secret + " is readable by others")}},
              {mail("<carol@other.example>") + rcpt("<bob@example.net>"), {go_on}},
              {end_of_message, {go_on}}});
}

// The networks named are trusted besides the host itself, but their mail
// is not the host's users' and leaves untagged; refusing
// untagged bounces and logging only are the rules' own options.
TEST(MilterDaemon, TakesTheRulesOptionsAndTrustedNetworks) {
  milter_on_socket d({"--trusted=192.0.2.0/24", "--trusted=2001:db8::/32", "--refuse-untagged-bounces"});
  const step start = {packet('O', offer_all), {agreed}};
  run_script(d.socket_path, "trusted networks",
             {start,
              {connect_from("192.0.2.200") + mail("<mallory@example.net>") + rcpt("<reply@example.org>"), {go_on}},
              // A server of one's own relays; no one logged in: as it came.
              {end_of_message + mail("<alice@example.org>") + rcpt("<x@example.net>"), {go_on, go_on}},
              {end_of_message, {go_on}},
              {packet('K') + packet('C', z("v6.example") + std::string("6\0\x19", 3) + z("IPv6:2001:db8::7")) +
                   mail("<mallory@example.net>") + rcpt("<reply@example.org>"),
               {go_on}},
              {packet('K') + connect_from("198.51.100.1") + mail("<mallory@example.net>") +
                   rcpt("<reply@example.org>"),
               {required}},
              {packet('K') + connect_from("198.51.100.1") + mail("<>") + rcpt("<bob@example.org>"),
               {code("550 5.7.1 bounce to an untagged address refused")}},
              {rcpt("<postmaster@example.org>"), {go_on}}});

  milter_on_socket logging({"--log-only"});
  run_script(logging.socket_path, "log only",
             {start, {connect_from("198.51.100.1") + mail("<mallory@example.net>") + rcpt("<reply@example.org>"), {go_on}}});
}

// Silent between messages, a connection is closed after --idle; inside a
// message, where the mail system says nothing while the client sends the
// body, never.
TEST(MilterDaemon, ClosesAnIdleConnectionOnlyBetweenMessages) {
  milter_on_socket d({"--idle=2"});
  const int between = unix_connect(d.socket_path);
  const int inside = unix_connect(d.socket_path);
  for (int fd : {between, inside}) {
    unix_send(fd, packet('O', offer_all));
    EXPECT_EQ(next_reply(fd), agreed);
    unix_send(fd, connect_from("192.0.2.7"));
  }
  unix_send(inside, mail("<alice@example.net>"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(next_reply(between), closed);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 4.0);
  sleep(3);
  unix_send(inside, rcpt("<reply@example.org>"));
  EXPECT_EQ(next_reply(inside), required);
  close(between);
  close(inside);
}

// Fixed storage: the resident memory after 100,000 messages is what it was
// after 1,000, messages of every kind on connections that come and go.
TEST(MilterDaemon, UsesTheSameMemoryAfterManyMessages) {
  milter_on_socket d;
  const std::string message = connect_from("192.0.2.7") + mail("<alice@example.net>") +
                              rcpt("<reply@example.org>") + rcpt("<carol@example.org>") + end_of_message;
  const std::string users = connect_from("127.0.0.1") + mail("<alice@example.org>") + rcpt("<x@example.net>") +
                            end_of_message;
  auto run = [&](int messages) {
    for (int sent = 0; sent < messages;) {
      const int fd = unix_connect(d.socket_path);
      unix_send(fd, packet('O', offer_all));
      next_reply(fd);
      std::string batch;
      for (int k = 0; k < 100; ++k, ++sent) batch += (k % 2 == 0 ? message : users) + packet('K');
      unix_send(fd, batch + packet('Q'));
      unix_read_to_end(fd);
      close(fd);
    }
  };
  run(1000);
  const long after_1000 = d.resident();
  run(99000);
  EXPECT_GT(after_1000, 0);
  EXPECT_EQ(d.resident(), after_1000);
}
