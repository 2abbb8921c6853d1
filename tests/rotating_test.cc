// tovrin-check-rotating: the secret first, then secret.new, then
// secret.old, each only for a tag the ones before refused, and none
// trusted unless nobody else can change or read it; tovrin-policy trusts
// the same files, by the same rules.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/spawn_peer.h"
#include "tests/programs.h"
#include "tests/tags.h"

namespace {

const std::string sender = "boss@example.org";
const std::string new_key(64, 'n'), old_key(64, 'o'), attacker_key(64, 'a'), staged_key(64, 's');

std::string line(const std::string& message) {
  return message.empty() ? "" : "tovrin-check-rotating: fatal: " + message + "\n";
}

unsigned long long now() { return static_cast<unsigned long long>(time(nullptr)); }

// A directory with the secret in it, run as someone who is not root.
struct layout {
  runner_dir dir;
  std::string secret = dir.put("secret", new_key);
  std::string old = dir.path + "/secret.old";

  child_result judge(const std::string& tag,
                     const std::vector<std::string>& env = sender_env(sender)) const {
    return run_rotating({secret, tag}, env, dir.as_runner());
  }
};

// Who a key file belongs to: root, the user the checks run as, or
// someone else.
enum class who { root, self, other };
enum class kind { file, directory, fifo, link };

struct trust_case {
  const char* file;  // the file under test: "secret", or "secret.new" or "secret.old" beside a good secret
  who owner;
  int mode;
  int size;  // bytes of key
  kind type;
  // What tovrin-check-rotating says: nothing (status 0), or the reason
  // after "FILE PATH", or, starting with "=", the whole message (status
  // 111). tovrin-policy answers DUNNO or 451 alike.
  const char* reason;
  const char* acl = "";  // entries setfacl -m adds to the file's ACL
};

// The key files must be regular files that belong to root or the user
// checking (the secret) or to the secret's owner (secret.new, secret.old),
// that neither group nor others can write, that others cannot read, of at
// least 16 bytes. The secret may be a symbolic link, the others not.
const trust_case trust_cases[] = {
    {"secret", who::self, 0600, 64, kind::file, ""},
    {"secret", who::self, 0640, 64, kind::file, ""},
    {"secret", who::root, 0640, 64, kind::file, ""},
    {"secret", who::root, 0600, 64, kind::file, "=unable to read secret: access denied"},
    {"secret", who::other, 0640, 64, kind::file, " belongs to neither root nor the user checking with it"},
    {"secret", who::other, 0644, 64, kind::file, " belongs to neither root nor the user checking with it"},
    {"secret", who::self, 0644, 64, kind::file, " is readable by others"},
    {"secret", who::root, 0644, 64, kind::file, " is readable by others"},
    {"secret", who::self, 0660, 64, kind::file, " is writable by group or others"},
    {"secret", who::self, 0666, 64, kind::file, " is writable by group or others"},
    {"secret", who::self, 0600, 0, kind::file, "=secret is empty"},
    {"secret", who::self, 0600, 1, kind::file, " is shorter than 16 bytes"},
    {"secret", who::self, 0600, 15, kind::file, " is shorter than 16 bytes"},
    {"secret", who::self, 0600, 16, kind::file, ""},
    {"secret", who::self, 0700, 64, kind::directory, " is not a regular file"},
    {"secret", who::self, 0600, 64, kind::fifo, " is not a regular file"},
    {"secret", who::self, 0600, 64, kind::link, ""},
    {"secret.old", who::self, 0600, 64, kind::file, ""},
    {"secret.old", who::self, 0640, 64, kind::file, ""},
    {"secret.old", who::root, 0640, 64, kind::file, " has another owner than the secret"},
    {"secret.old", who::other, 0640, 64, kind::file, " has another owner than the secret"},
    {"secret.old", who::self, 0644, 64, kind::file, " is readable by others"},
    {"secret.old", who::self, 0660, 64, kind::file, " is writable by group or others"},
    {"secret.old", who::self, 0666, 64, kind::file, " is writable by group or others"},
    {"secret.old", who::self, 0600, 0, kind::file, "=secret.old is empty"},
    {"secret.old", who::self, 0600, 1, kind::file, " is shorter than 16 bytes"},
    {"secret.old", who::self, 0600, 15, kind::file, " is shorter than 16 bytes"},
    {"secret.old", who::self, 0600, 16, kind::file, ""},
    {"secret.old", who::self, 0700, 64, kind::directory, " is not a regular file"},
    {"secret.old", who::self, 0600, 64, kind::fifo, " is not a regular file"},
    {"secret.old", who::self, 0600, 64, kind::link, " is not a regular file"},
    {"secret.new", who::self, 0640, 64, kind::file, ""},
    {"secret.new", who::root, 0640, 64, kind::file, " has another owner than the secret"},
    {"secret.new", who::self, 0644, 64, kind::file, " is readable by others"},
    {"secret.new", who::self, 0660, 64, kind::file, " is writable by group or others"},
    {"secret.new", who::self, 0600, 0, kind::file, "=secret.new is empty"},
    {"secret.new", who::self, 0600, 15, kind::file, " is shorter than 16 bytes"},
    {"secret.new", who::self, 0600, 64, kind::fifo, " is not a regular file"},
    {"secret.new", who::self, 0600, 64, kind::link, " is not a regular file"},
    // An ACL that names a user or a group lets them in, whatever the mode.
    {"secret", who::self, 0640, 64, kind::file, " has an ACL that names another user or group", "u:12345:r"},
    {"secret", who::self, 0640, 64, kind::file, " has an ACL that names another user or group", "g:12345:r"},
    {"secret.old", who::self, 0600, 64, kind::file, " has an ACL that names another user or group", "u:12345:r"},
    {"secret.new", who::self, 0600, 64, kind::file, " has an ACL that names another user or group", "g:12345:r"},
};

// Makes the file of a case; returns the key a tag must be made with for
// the judgement to reach it.
std::string arrange(const layout& l, const trust_case& c, const std::string& path) {
  const std::string file = c.file;
  const std::string key(static_cast<std::size_t>(c.size), file == "secret" ? 'k' : file == "secret.new" ? 's' : 'o');
  const int uid = c.owner == who::root ? 0 : c.owner == who::self ? l.dir.runner : 12345;
  unlink(path.c_str());
  switch (c.type) {
    case kind::file:
      l.dir.file(c.file, key, c.mode);
      break;
    case kind::directory:
      mkdir(path.c_str(), static_cast<mode_t>(c.mode));
      break;
    case kind::fifo:
      mkfifo(path.c_str(), static_cast<mode_t>(c.mode));
      break;
    case kind::link: {
      const std::string target = l.dir.put("target", key, c.mode);
      if (symlink(target.c_str(), path.c_str()) != 0) ADD_FAILURE() << path;
      break;
    }
  }
  if (c.acl[0] != '\0' &&
      std::system(("setfacl -m " + std::string(c.acl) + " " + path).c_str()) != 0)
    ADD_FAILURE() << "setfacl " << c.acl << " " << path;
  // The group is the checker's, so that a group-readable file of root's
  // can be read.
  if (l.dir.runner >= 0 &&
      lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(l.dir.runner)) != 0)
    ADD_FAILURE() << path;
  return c.type == kind::file || c.type == kind::link ? key : attacker_key;
}

}  // namespace

TEST(Rotating, TrustsOnlyKeyFilesNobodyElseCanChangeOrRead) {
  for (const auto& c : trust_cases) {
    layout l;
    const std::string name = std::string(c.file) + ", mode " + std::to_string(c.mode) + ", " +
                             std::to_string(c.size) + " bytes, owner " +
                             std::to_string(static_cast<int>(c.owner)) + ", kind " +
                             std::to_string(static_cast<int>(c.type));
    if (c.owner != who::self && l.dir.runner < 0) {
      std::printf("skipped, needs root: %s\n", name.c_str());
      continue;
    }
    if (c.acl[0] != '\0' && std::system("command -v setfacl >/dev/null") != 0) {
      std::printf("skipped, setfacl is not installed (scripts/ensure-deps check installs it): %s\n",
                  name.c_str());
      continue;
    }
    const std::string path = l.dir.path + "/" + c.file;
    const std::string tag = tag_for(arrange(l, c, path), now() + 600, sender);
    const std::string message = c.reason[0] == '\0'  ? ""
                                : c.reason[0] == '=' ? c.reason + 1
                                                     : std::string(c.file) + " " + path + c.reason;
    const auto r = l.judge(tag);
    EXPECT_EQ(r.status, message.empty() ? 0 : 111) << name;
    EXPECT_EQ(r.err, line(message)) << name;
    // Standard output says why, in the policy log's words.
    const std::string file = c.file;
    const std::string fault_file = message.rfind("unable to read ", 0) == 0 ? message.substr(15, message.find(':') - 15)
                                                                              : message.substr(0, message.find(' '));
    EXPECT_EQ(r.out, message.empty() ? "good key=" + file + " form=given\n"
                                     : "key-file key=" + fault_file + " problem=\"" + message + "\"\n")
        << name;

    spawn_peer peer =
        spawn_start(policy_path, {"tovrin-policy", l.secret, "reply"}, {}, l.dir.runner);
    EXPECT_EQ(policy_ask(peer, "protocol_state=RCPT\nsender=" + sender + "\nrecipient=reply-" +
                                   tag + "@x\n\n"),
              message.empty() ? "action=DUNNO\n\n"
                              : "action=451 4.3.0 reply tag cannot be checked now\n\n")
        << name;
    spawn_finish(peer);
  }
}

// The key files are tried in turn, secret, secret.new, secret.old, each
// only when the ones before refused; one that cannot be trusted says so
// only when no key accepted the tag, and the first such one speaks.
TEST(Rotating, JudgesWithEveryKeyFileInTurn) {
  struct three_key_case {
    const char* name;
    int new_mode, old_mode;  // 0: no such file; 0666: one nobody may trust
    const std::string* key;  // that made the tag
    int status;
    std::string said;  // the fatal line's message: a reason, or "FILE" for the file's fault
  };
  const std::string forged = "cookie doesn't check out";
  const three_key_case cases[] = {
      {"the secret alone", 0, 0, &new_key, 0, ""},
      {"a staged key", 0600, 0, &staged_key, 0, ""},
      {"the old key beside a staged one", 0600, 0600, &old_key, 0, ""},
      {"the old key alone beside the secret", 0, 0600, &old_key, 0, ""},
      {"the secret's key with all three there", 0600, 0600, &new_key, 0, ""},
      {"forged, with all three there", 0600, 0600, &attacker_key, 100, forged},
      {"a staged key that is gone", 0, 0600, &staged_key, 100, forged},
      {"an old key that is gone", 0600, 0, &old_key, 100, forged},
      {"secret.new untrusted, the old key accepts", 0666, 0600, &old_key, 0, ""},
      {"secret.old untrusted, the staged key accepts", 0600, 0666, &staged_key, 0, ""},
      {"secret.new untrusted, forged", 0666, 0600, &attacker_key, 111, "secret.new"},
      {"secret.old untrusted, forged", 0600, 0666, &attacker_key, 111, "secret.old"},
      {"both untrusted, forged: the first speaks", 0666, 0666, &attacker_key, 111, "secret.new"},
      {"both untrusted, the secret's key", 0666, 0666, &new_key, 0, ""},
  };
  for (const auto& c : cases) {
    layout l;
    if (c.new_mode != 0) l.dir.put("secret.new", staged_key, c.new_mode);
    if (c.old_mode != 0) l.dir.put("secret.old", old_key, c.old_mode);
    const std::string tag = tag_for(*c.key, now() + 600, sender);
    const std::string said = c.said == "secret.new" || c.said == "secret.old"
                                 ? c.said + " " + l.dir.path + "/" + c.said + " is writable by group or others"
                                 : c.said;
    const auto r = l.judge(tag);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, line(said)) << c.name;

    spawn_peer peer = spawn_start(policy_path, {"tovrin-policy", l.secret, "reply"}, {}, l.dir.runner);
    const std::string reply = c.status == 0     ? "action=DUNNO\n\n"
                              : c.status == 100 ? "action=550 5.7.1 reply tag refused\n\n"
                                                : "action=451 4.3.0 reply tag cannot be checked now\n\n";
    EXPECT_EQ(policy_ask(peer, "protocol_state=RCPT\nsender=" + sender + "\nrecipient=reply-" + tag + "@x\n\n"),
              reply)
        << c.name;
    spawn_finish(peer);
  }
}

// In a directory others can write to, sticky as /tmp is, another user
// plants secret.old with a key of their own and forges a tag with it.
TEST(Rotating, RefusesAKeyPlantedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant a file as another user";
  scratch_dir dir;
  chmod(dir.path.c_str(), 01777);
  const std::string secret = dir.file("secret", new_key);
  const std::string planted = dir.path + "/secret.old";
  const auto r = run_in_child([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    _exit(dir.file("secret.old", attacker_key).empty() ? 1 : 0);
  });
  ASSERT_EQ(r.status, 0);
  struct stat st = {};
  ASSERT_EQ(stat(planted.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 65534u);

  const std::string forged = tag_for(attacker_key, now() + 600, sender);
  EXPECT_EQ(run_check({secret, forged}, sender_env(sender)).status, 100);
  const auto judged = run_rotating({secret, forged}, sender_env(sender));
  EXPECT_EQ(judged.status, 111);
  EXPECT_EQ(judged.err, line("secret.old " + planted + " has another owner than the secret"));
  // The secret's own tags are not held up by it.
  EXPECT_EQ(run_rotating({secret, tag_for(new_key, now() + 600, sender)}, sender_env(sender)).status, 0);
}

// It runs no other program, so a tovrin-check found first on PATH changes
// nothing; and it reads SENDER as tovrin-check does, the first entry.
TEST(Rotating, RunsNothingElseAndTakesTheFirstSender) {
  scratch_dir dir;
  const std::string secret = dir.file("secret", new_key);
  dir.file("secret.old", old_key);
  const std::string planted = dir.file("tovrin-check", "#!/bin/sh\nexit 0\n", 0755);
  const std::vector<std::string> planted_path = {"PATH=" + dir.path + ":/usr/bin:/bin",
                                                 "SENDER=" + sender};
  const std::string forged = tag_for(attacker_key, now() + 600, sender);
  EXPECT_EQ(run_rotating({secret, forged}, planted_path).status, 100);
  EXPECT_EQ(run_rotating({secret, tag_for(old_key, now() + 600, sender)}, planted_path).status, 0);

  const std::vector<std::string> two_senders = {"SENDER=alice@example.org",
                                                "SENDER=mallory@example.org"};
  for (const auto& key : {new_key, old_key}) {
    EXPECT_EQ(run_rotating({secret, tag_for(key, now() + 600, "alice@example.org")}, two_senders)
                  .status,
              0);
    EXPECT_EQ(run_check({secret, tag_for(new_key, now() + 600, "alice@example.org")}, two_senders)
                  .status,
              0);
    EXPECT_EQ(
        run_rotating({secret, tag_for(key, now() + 600, "mallory@example.org")}, two_senders)
            .status,
        100);
  }
}

TEST(Rotating, RefusesCallsAsTovrinCheckDoes) {
  scratch_dir dir;
  const std::string secret = dir.file("secret", new_key);
  const std::string usage = line("usage: tovrin-check-rotating [--bounce] secret cookie");
  expect_refusals(run_rotating, {
      {{"PATH=/bin"}, {secret, tag_for(new_key, now() + 600, sender)}, 100,
       line("$SENDER is not set")},
      {sender_env(sender), {}, 100, usage},
      {sender_env(sender), {secret}, 100, usage},
      // The secret is loaded before the tag is looked for.
      {sender_env(sender), {dir.path + "/missing"}, 111,
       line("unable to read secret: file does not exist"),
       "key-file key=secret problem=\"unable to read secret: file does not exist\"\n"},
      {sender_env(sender), {secret, tag_for(new_key, now() - 1, sender)}, 100,
       line("cookie doesn't check out"), "expired key=secret expiry="},
  });
}

// --bounce judges the tag tovrin-tagmap puts in an envelope sender, for
// the base address in lower case; a reply tag never passes for one, nor a
// bounce tag for a reply tag.
TEST(Rotating, JudgesBounceTagsForTheFoldedBaseAddress) {
  layout l;
  l.dir.put("secret.old", old_key);
  const std::string base = "alice@example.org";
  const auto bounce = [&](const std::string& k, long lifetime) {
    return bounce_tag_for(k, now() + static_cast<unsigned long long>(lifetime), base);
  };
  struct bounce_case {
    std::vector<std::string> args;  // after the program's name; SECRET stands for the path
    std::string sender;
    int status;
  };
  const bounce_case cases[] = {
      {{"--bounce", "SECRET", bounce(new_key, 600)}, base, 0},
      {{"--bounce", "SECRET", bounce(new_key, 600)}, "Alice@EXAMPLE.org", 0},
      {{"--bounce", "SECRET", bounce(old_key, 600)}, base, 0},
      {{"--bounce", "SECRET", bounce(attacker_key, 600)}, base, 100},
      {{"--bounce", "SECRET", bounce(new_key, -1)}, base, 100},
      {{"--bounce", "SECRET", bounce(new_key, 600)}, "bob@example.org", 100},
      {{"--bounce", "SECRET", tag_for(new_key, now() + 600, base)}, base, 100},
      {{"SECRET", bounce(new_key, 600)}, base, 100},
      {{"--bounce", "SECRET", bounce(new_key, 600)}, std::string(5000, 'a') + "@example.org", 100},
      // Only as the first argument.
      {{"SECRET", "--bounce", bounce(new_key, 600)}, base, 100},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(a == "SECRET" ? l.secret : a);
    const auto r = run_rotating(args, sender_env(c.sender), l.dir.as_runner());
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.sender.substr(0, 40) << " " << r.err;
  }
  const auto usage = run_rotating({"--bounce", l.secret}, sender_env(base), l.dir.as_runner());
  EXPECT_EQ(usage.status, 100);
  EXPECT_EQ(usage.err, line("usage: tovrin-check-rotating [--bounce] secret cookie"));
}
