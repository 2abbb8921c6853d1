// The rollover raced: one process stages, promotes and retires keys on a
// secret as fast as it can, with tovrin-secret-replace, while others judge
// tags, with tovrin-check-rotating run afresh for each tag and with one
// tovrin-policy that stays connected over a socket pair. A check is owed
// acceptance when its key stayed in some key file from the check's start
// to its end: staged before the check began, retired after it ended. No
// such check may be refused.
//
// The same race against builds whose judgement never judges again after a
// promotion (the -once programs, built from a patched copy of
// keys/judge.cc) refuses good tags: the race is real, and the second
// judgement is what wins it.
//   TOVRIN_RACE_ROUNDS   rounds of stage, promote and retire (default 600)
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/programs.h"
#include "tests/spawn_peer.h"
#include "tests/tags.h"

namespace {

constexpr int KEYS_MAX = 4096;
constexpr int CHECKS_MAX = 1 << 20;
const std::string sender = "alice@example.org";

long long monotonic_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// The key of round i: 64 bytes no other round's key shares.
std::string key_of(int i) {
  std::string key(64, '\0');
  for (int k = 0; k < 64; ++k) key[static_cast<std::size_t>(k)] = static_cast<char>((i * 131 + k * 7 + 1) % 251);
  return key;
}

struct check {
  int key;
  long long start, end;
  bool accepted;
};

// What the processes share: when each key was staged and when it began to
// be retired, which key was staged last, and each checker's record.
struct shared {
  std::atomic<int> staged;  // the key staged last, once its stage is done
  std::atomic<bool> stop;
  long long staged_at[KEYS_MAX];   // the end of the key's stage
  long long retired_at[KEYS_MAX];  // the start of the retirement that removes it; 0: never
  std::atomic<int> count[2];       // checks made by each checker
  check checks[2][CHECKS_MAX];
};

struct outcome {
  int rounds = 0;
  int checks[2] = {0, 0};
  int owed[2] = {0, 0};
  int refused[2] = {0, 0};  // owed and refused
};

bool run_replace(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"tovrin-secret-replace"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(secret_replace_path, argv, {"PATH=/usr/bin:/bin"}).status == 0;
}

// The rotator: stage key i, promote it, retire key i-1, round after round.
void rotate(shared* s, const scratch_dir& dir, const std::string& secret, int rounds) {
  for (int i = 1; i <= rounds; ++i) {
    const std::string file = dir.file("key", key_of(i));
    if (!run_replace({"--stage", "--from=" + file, secret})) _exit(2);
    s->staged_at[i] = monotonic_ns();
    s->staged = i;
    if (!run_replace({"--promote", secret})) _exit(3);
    s->retired_at[i - 1] = monotonic_ns();
    if (!run_replace({"--retire", secret})) _exit(4);
  }
}

// A checker: judges the tag of the key staged last, or now and then of the
// one before it, until told to stop. which: 0 tovrin-check-rotating, 1
// tovrin-policy.
void judge(shared* s, int which, const std::string& program, const std::string& secret,
           const std::vector<std::string>& tags) {
  spawn_peer peer;
  if (which == 1) peer = spawn_start(program, {"tovrin-policy", secret, "reply"}, {});
  for (unsigned n = 0; !s->stop && s->count[which] < CHECKS_MAX; ++n) {
    const int staged = s->staged;
    const int key = n % 4 == 3 && staged > 0 ? staged - 1 : staged;
    check c = {key, monotonic_ns(), 0, false};
    if (which == 0) {
      c.accepted = run_program(program, {"tovrin-check-rotating", secret, tags[static_cast<std::size_t>(key)]},
                               sender_env(sender))
                       .status == 0;
    } else {
      c.accepted = policy_ask(peer, "protocol_state=RCPT\nsender=" + sender + "\nrecipient=reply-" +
                                        tags[static_cast<std::size_t>(key)] + "@example.org\n\n") ==
                   "action=DUNNO\n\n";
    }
    c.end = monotonic_ns();
    s->checks[which][s->count[which]++] = c;
  }
  if (which == 1) spawn_finish(peer);
}

outcome race(const std::string& rotating, const std::string& policy) {
  const char* given = std::getenv("TOVRIN_RACE_ROUNDS");
  const int rounds = given != nullptr ? std::atoi(given) : 600;
  if (rounds < 1 || rounds >= KEYS_MAX) std::abort();
  auto* s = static_cast<shared*>(
      mmap(nullptr, sizeof(shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (s == MAP_FAILED) std::abort();
  scratch_dir dir;
  const std::string secret = dir.path + "/secret";
  if (!run_replace({"--from=" + dir.file("first", key_of(0)), secret})) std::abort();
  std::vector<std::string> tags;
  for (int i = 0; i <= rounds; ++i) tags.push_back(tag_for(key_of(i), time(nullptr) + 3600, sender));

  std::vector<pid_t> checkers;
  for (int which = 0; which < 2; ++which) {
    const pid_t pid = fork();
    if (pid == 0) {
      judge(s, which, which == 0 ? rotating : policy, secret, tags);
      _exit(0);
    }
    checkers.push_back(pid);
  }
  rotate(s, dir, secret, rounds);
  s->stop = true;
  for (const pid_t pid : checkers) waitpid(pid, nullptr, 0);

  outcome o;
  o.rounds = rounds;
  for (int which = 0; which < 2; ++which) {
    o.checks[which] = s->count[which];
    for (int n = 0; n < s->count[which]; ++n) {
      const check& c = s->checks[which][n];
      const bool stayed = s->staged_at[c.key] <= c.start && (s->retired_at[c.key] == 0 || s->retired_at[c.key] >= c.end);
      if (!stayed) continue;
      ++o.owed[which];
      if (!c.accepted) ++o.refused[which];
    }
  }
  munmap(s, sizeof(shared));
  return o;
}

void report(const char* build, const outcome& o) {
  std::printf("%s: %d rounds; tovrin-check-rotating: %d checks, %d owed acceptance, %d of them refused; "
              "tovrin-policy: %d checks, %d owed acceptance, %d of them refused\n",
              build, o.rounds, o.checks[0], o.owed[0], o.refused[0], o.checks[1], o.owed[1], o.refused[1]);
}

}  // namespace

TEST(RolloverRace, NoGoodTagIsRefusedWhileKeysMove) {
  const outcome o = race(rotating_path, policy_path);
  report("as built", o);
  EXPECT_GT(o.owed[0], 0);
  EXPECT_GT(o.owed[1], 0);
  EXPECT_EQ(o.refused[0], 0);
  EXPECT_EQ(o.refused[1], 0);
}

TEST(RolloverRace, WithoutTheSecondJudgementGoodTagsAreRefused) {
  const outcome o = race(twin_dir + "/tovrin-check-rotating-once", twin_dir + "/tovrin-policy-once");
  report("judging once", o);
  EXPECT_GT(o.refused[0] + o.refused[1], 0);
}
