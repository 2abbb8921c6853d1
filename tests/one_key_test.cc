// One secret file gives every program the same key: the bytes of one read
// of at most 64, through the one reader all of them share. A tag made by
// one program must check in every other, whatever the file's length.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/spawn_peer.h"
#include "tests/programs.h"

namespace {

const std::string alice = "alice@example.org";

// The bytes of a secret file n bytes long: no two positions alike within
// 251, so a reader that took one byte too many or too few gives another key.
std::string secret_bytes(std::size_t n, char salt = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251 + salt);
  return s;
}

std::string policy_request(const std::string& recipient, const std::string& sender) {
  return "request=smtpd_access_policy\nprotocol_state=RCPT\nsender=" + sender +
         "\nrecipient=" + recipient + "\n\n";
}

// What each checker says of tag with the secret at path: its status, and
// for tovrin-policy its reply.
struct answers {
  int check, rotating;
  std::string policy;
};

answers judged_by_all(const std::string& secret, const std::string& tag) {
  spawn_peer peer = spawn_start(policy_path, {"tovrin-policy", secret, "reply-"}, {});
  const std::string reply = policy_ask(peer, policy_request("reply-" + tag + "@example.org", alice));
  spawn_finish(peer);
  return {run_check({secret, tag}, sender_env(alice)).status,
          run_rotating({secret, tag}, sender_env(alice)).status, reply};
}

}  // namespace

TEST(OneKey, EveryProgramAcceptsWhatTheCreatorMadeFromTheSameFile) {
  for (const std::size_t size : {16, 63, 64, 65, 100}) {
    scratch_dir dir;
    const std::string secret = dir.file("secret", secret_bytes(size));
    const auto made = run_create({"600", "", secret, ""}, sender_env(alice));
    ASSERT_EQ(made.status, 0) << made.err;
    const answers a = judged_by_all(secret, made.out);
    EXPECT_EQ(a.check, 0) << size;
    EXPECT_EQ(a.rotating, 0) << size;
    EXPECT_EQ(a.policy, "action=DUNNO\n\n") << size;

    // Byte 64 on does not count; any byte before it does.
    std::string beyond = secret_bytes(size), within = beyond;
    if (size > 64) beyond[64] ^= 1;
    within[size - 1 < 63 ? size - 1 : 63] ^= 1;
    const std::string same_key = dir.file("same", beyond);
    const std::string other_key = dir.file("other", within);
    const answers same = judged_by_all(same_key, made.out);
    EXPECT_EQ(same.check, 0) << size;
    EXPECT_EQ(same.rotating, 0) << size;
    EXPECT_EQ(same.policy, "action=DUNNO\n\n") << size;
    const answers other = judged_by_all(other_key, made.out);
    EXPECT_EQ(other.check, 100) << size;
    EXPECT_EQ(other.rotating, 100) << size;
    EXPECT_EQ(other.policy, "action=550 5.7.1 reply tag refused\n\n") << size;

    // The creator itself, at one given second, prints the same tag from
    // either file.
    const std::vector<std::string> at_one_second = {"SENDER=" + alice, "TOVRIN_GIVEN_CLOCK=1800000000"};
    const std::string given_clock_create = twin_dir + "/tovrin-create-given-clock";
    EXPECT_EQ(run_named(given_clock_create, "tovrin-create", {"600", "", secret, ""}, at_one_second, {}).out,
              run_named(given_clock_create, "tovrin-create", {"600", "", same_key, ""}, at_one_second, {}).out)
        << size;
  }
}

TEST(OneKey, EveryProgramRefusesAnEmptySecretAsUnreadable) {
  scratch_dir dir;
  const std::string empty = dir.file("secret", "");
  const std::string tag = tag_for("", static_cast<unsigned long long>(time(nullptr)) + 600, alice);
  const auto created = run_create({"600", "", empty, ""}, sender_env(alice));
  EXPECT_EQ(created.status, 111);
  EXPECT_EQ(created.err, "tovrin-create: fatal: secret is empty\n");
  const auto checked = run_check({empty, tag}, sender_env(alice));
  EXPECT_EQ(checked.status, 111);
  EXPECT_EQ(checked.err, "tovrin-check: fatal: secret is empty\n");
  const auto rotated = run_rotating({empty, tag}, sender_env(alice));
  EXPECT_EQ(rotated.status, 111);
  EXPECT_EQ(rotated.err, "tovrin-check-rotating: fatal: secret is empty\n");

  if (geteuid() != 0) GTEST_SKIP() << "needs root, to read what tovrin-policy logs";
  const auto logged = with_private_log([&] {
    spawn_peer peer = spawn_start(policy_path, {"tovrin-policy", empty, "reply-"}, {});
    const std::string reply = policy_ask(peer, policy_request("reply-" + tag + "@example.org", alice));
    spawn_finish(peer);
    return reply;
  });
  ASSERT_EQ(logged.status, 0) << logged.err;
  EXPECT_EQ(logged.out.substr(0, logged.out.find('\n', logged.out.find('\n') + 1) + 1),
            "action=451 4.3.0 reply tag cannot be checked now\n\n");
  EXPECT_NE(logged.out.find(" problem=\"secret is empty\"\n"), std::string::npos) << logged.out;
}
