// What every program shows its caller on each of its paths (usage, unset
// SENDER, a missing, empty or unreadable secret, a good and a refused tag,
// standard output closed or a pipe with no reader): the exit status,
// standard output and standard error of each run, and for the two
// services the lines they log, their process ids masked, written as one
// transcript and compared byte for byte with tests/data/transcript.txt.
// The log lines need a /dev/log of the test's own, and so root; without
// it they are left out on both sides.
//
// That file records what the programs did when it was last made on
// purpose; a change that alters what a user sees must change it too.
//   TOVRIN_TRANSCRIPT_WRITE=FILE   writes the transcript to FILE instead
//   TOVRIN_TRANSCRIPT_PROGRAMS=DIR runs the programs found in DIR (for
//                                  instance those of an older build)
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/programs.h"
#include "tests/spawn_peer.h"

namespace {

const std::string alice = "alice@example.org";
const std::string key(64, 'k'), old_key(64, 'o'), forger_key(64, 'f');
constexpr unsigned long long lifetime = 600;
// The arrival the one-shot tovrin-tagmap runs are given: 2026-12-12 (UTC).
constexpr unsigned long long arrival = 1797033600;
const char* const LOG_MARK = "  log ";

unsigned long long now() { return static_cast<unsigned long long>(time(nullptr)); }

// The program of that name: the one this build made, or the one in
// TOVRIN_TRANSCRIPT_PROGRAMS.
std::string program(const std::string& name) {
  if (const char* dir = std::getenv("TOVRIN_TRANSCRIPT_PROGRAMS")) return std::string(dir) + "/" + name;
  return program_dir + "/" + name;
}

// Bytes as they are, but control bytes as \n, \xNN; the whole in quotes.
std::string shown(const std::string& bytes) {
  std::string s = "\"";
  for (const unsigned char c : bytes) {
    if (c == '\n') {
      s += "\\n";
    } else if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The secrets every run reads, in a directory of their own.
struct fixture {
  runner_dir dir;
  std::string secret = dir.put("secret", key);
  std::string empty = dir.put("empty", "");
  std::string unreadable = dir.put("unreadable", key, 0);
  std::string requests = dir.put("requests", "");
  // A secret whose key file beside it holds the key the others make tags
  // with: what a check after a replacement meets.
  std::string keyed = dir.put("keyed", old_key);
  std::string keyed_old = dir.put("keyed.old", key);
};

enum class output { file, closed, no_reader };

struct run {
  std::string program;
  std::vector<std::string> args;  // as shown, with the names of struct names
  bool sender_set;
  std::string sender;
  output out;
  std::string stdin_bytes;  // for tovrin-policy

  run(std::string name, std::vector<std::string> arguments, bool set = true,
      std::string who = alice, output to = output::file, std::string in = "")
      : program(std::move(name)), args(std::move(arguments)), sender_set(set),
        sender(std::move(who)), out(to), stdin_bytes(std::move(in)) {}
};

// Standard output of tovrin-create for a good run, with the tag it printed
// shown as <tag: clock + LIFETIME> once it is checked to be exactly that:
// the expiry within the seconds of the run, the cookie the engine derives.
std::string tag_shown(const std::string& out, const std::string& prefix, const std::string& suffix,
                      const std::string& sender, unsigned long long from, unsigned long long to) {
  if (out.size() < prefix.size() + suffix.size() || out.compare(0, prefix.size(), prefix) != 0 ||
      out.compare(out.size() - suffix.size(), suffix.size(), suffix) != 0)
    return out;
  const std::string tag = out.substr(prefix.size(), out.size() - prefix.size() - suffix.size());
  const unsigned long long expiry = std::strtoull(tag.c_str(), nullptr, 10);
  if (expiry < from + lifetime || expiry > to + lifetime || tag != tag_for(key, expiry, sender))
    return out;
  return prefix + "<tag: clock + 600>" + suffix;
}

// The names a transcript shows for what changes from run to run: the
// fixture's folder and the tags, which carry the clock.
struct names {
  std::string dir, good, forged, bounce, forged_bounce;
  // A tag of the key that expired in 2001: the same text in every run.
  std::string expired = tag_for(key, 1000000000, alice);
  std::string real(std::string text) const {
    text = replaced(replaced(text, "<forged bounce tag>", forged_bounce), "<bounce tag>", bounce);
    text = replaced(text, "<expired tag>", expired);
    return replaced(replaced(replaced(text, "DIR", dir), "<good tag>", good), "<forged tag>", forged);
  }
  std::string shown_as(std::string text) const {
    text = replaced(replaced(text, forged_bounce, "<forged bounce tag>"), bounce, "<bounce tag>");
    text = replaced(text, expired, "<expired tag>");
    return replaced(replaced(replaced(text, dir, "DIR"), good, "<good tag>"), forged, "<forged tag>");
  }
};

// A policy request as "sender -> recipient", each request in turn.
std::string requests_shown(const std::string& bytes) {
  std::istringstream lines(bytes);
  std::string line, text, sender;
  while (std::getline(lines, line)) {
    if (line.rfind("sender=", 0) == 0) sender = line.substr(7);
    if (line.rfind("recipient=", 0) == 0) text += " <" + sender + "> -> <" + line.substr(10) + ">";
  }
  return text;
}

// The services log; the other programs never do.
bool logs(const run& r) { return r.program == "tovrin-policy" || r.program == "tovrin-tagmap"; }

// Standard input as the transcript shows it: policy requests as
// "sender -> recipient", netstrings as they are.
std::string stdin_shown(const run& r) {
  if (r.program == "tovrin-policy") return requests_shown(r.stdin_bytes);
  return " " + shown(r.stdin_bytes);
}

// The run's status and output, as the transcript shows them.
std::string run_shown(const fixture& f, const names& n, const run& r) {
  std::vector<std::string> args;
  for (const auto& a : r.args) args.push_back(n.real(a));
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  if (r.sender_set) env.push_back("SENDER=" + r.sender);
  child_setup setup = f.dir.as_runner();
  setup.close_stdout = r.out == output::closed;
  setup.stdout_no_reader = r.out == output::no_reader;
  if (!r.stdin_bytes.empty()) {
    setup.stdin_path = f.requests;
    std::ofstream(setup.stdin_path, std::ios::binary | std::ios::trunc) << n.real(r.stdin_bytes);
  }
  const unsigned long long from = now();
  child_result got = run_named(program(r.program), r.program.c_str(), args, env, setup);
  const unsigned long long to = now();

  std::string out = got.out;
  if (r.program == "tovrin-create" && got.status == 0 && r.args.size() >= 4)
    out = tag_shown(out, r.args[1], r.args[3], r.sender, from, to);
  std::ostringstream s;
  s << "$";
  if (r.sender_set) s << " SENDER=" << r.sender;
  s << " " << r.program;
  for (const auto& a : r.args) s << " " << a;
  if (r.out == output::closed) s << " >&-";
  if (r.out == output::no_reader) s << " | (reader gone)";
  if (!r.stdin_bytes.empty()) s << " < requests:" << stdin_shown(r);
  s << "\n  status " << got.status << "\n  stdout " << shown(n.shown_as(out))
    << "\n  stderr " << shown(n.shown_as(got.err)) << "\n";
  return s.str();
}

// The run as the transcript shows it, with what a service logged.
std::string transcript_of(const fixture& f, const names& n, const run& r) {
  if (!logs(r) || geteuid() != 0) return run_shown(f, n, r);
  const std::string end = "-- logged --\n";
  const child_result c = with_private_log([&] { return run_shown(f, n, r) + end; });
  const std::size_t at = c.out.find(end);
  if (at == std::string::npos) return "no transcript: " + c.out;
  std::string text = c.out.substr(0, at);
  std::istringstream lines(c.out.substr(at + end.size()));
  for (std::string line; std::getline(lines, line);)
    text += LOG_MARK + shown(n.shown_as(without_pids(line))) + "\n";
  return text;
}

std::string policy_request(const std::string& recipient, const std::string& sender) {
  return "request=smtpd_access_policy\nprotocol_state=RCPT\nprotocol_name=ESMTP\n"
         "client_address=192.0.2.7\nsender=" + sender + "\nrecipient=" + recipient + "\n\n";
}

std::vector<run> runs_of_a_checker(const std::string& name) {
  return {
      {name, {}, false},
      {name, {"DIR/secret", "<good tag>"}, false},
      {name, {}},
      {name, {"DIR/secret"}},
      {name, {"DIR/missing"}},
      {name, {"DIR/missing", "<good tag>"}},
      {name, {"DIR/empty", "<good tag>"}},
      {name, {"DIR/unreadable", "<good tag>"}},
      {name, {"DIR/secret", "<good tag>"}},
      {name, {"DIR/secret", "<good tag>"}, true, "mallory@example.org"},
      {name, {"DIR/secret", "<forged tag>"}},
      {name, {"DIR/secret", "<good tag>"}, true, alice, output::closed},
      {name, {"DIR/secret", "<forged tag>"}, true, alice, output::no_reader},
  };
}

std::vector<run> runs_of_the_policy() {
  const std::string tagged = policy_request("reply-<good tag>@example.org", alice);
  const std::string requests = tagged +
                               policy_request("reply-<good tag>@example.org", "mallory@example.org") +
                               policy_request("REPLY-<forged tag>@example.org", alice) +
                               policy_request("alice@example.org", alice);
  std::vector<run> runs;
  for (const char* secret : {"DIR/secret", "DIR/missing", "DIR/empty", "DIR/unreadable"})
    runs.push_back({"tovrin-policy", {secret, "reply-"}, false, "", output::file, requests});
  // The key files beside the secret, and the sender's forms.
  const std::string rotating = tagged + policy_request("reply+<expired tag>@example.org", alice) +
                               policy_request("Reply-<good tag>@example.org", "Alice@Example.ORG") +
                               policy_request("reply@example.org", alice);
  runs.push_back({"tovrin-policy", {"DIR/keyed", "reply-"}, false, "", output::file, rotating});
  runs.push_back({"tovrin-policy", {}, false, "", output::file, tagged});
  runs.push_back({"tovrin-policy", {"DIR/secret"}, false, "", output::file, tagged});
  runs.push_back({"tovrin-policy", {"DIR/secret", "reply-"}, false, "", output::closed, tagged});
  runs.push_back({"tovrin-policy", {"DIR/secret", "reply-"}, false, "", output::no_reader, tagged});
  return runs;
}

// tovrin-check-rotating with the key files beside a secret, the sender's
// forms and bounce tags: the line it writes names the key and the form.
std::vector<run> runs_of_the_rotating_judgement() {
  const std::string name = "tovrin-check-rotating";
  return {
      {name, {"DIR/keyed", "<good tag>"}},
      {name, {"DIR/keyed", "<expired tag>"}},
      {name, {"DIR/keyed", "<forged tag>"}},
      {name, {"DIR/secret", "<good tag>"}, true, "Alice@Example.ORG"},
      {name, {"DIR/secret", "<good tag>"}, true, "alice+1797724800.abcdefghijklmnopabcd@example.org"},
      {name, {"--bounce", "DIR/secret", "<bounce tag>"}},
      {name, {"--bounce", "DIR/secret", "<bounce tag>"}, true, "Alice@Example.ORG"},
      {name, {"--bounce", "DIR/secret", "<forged bounce tag>"}},
      {name, {"--bounce", "DIR/secret", "<good tag>"}},
      {name, {"--bounce", "DIR/missing", "<bounce tag>"}},
  };
}

// tovrin-secret-replace's steps on a secret of its own, with the keys
// given, so that what it says is the same in every run.
std::vector<run> runs_of_the_replacement() {
  const std::string name = "tovrin-secret-replace";
  return {
      {name, {"--from=DIR/empty", "DIR/made"}, false},
      {name, {"--from=DIR/missing", "DIR/made"}, false},
      {name, {"--stage", "DIR/made"}, false},
      {name, {"--from=DIR/secret", "DIR/made"}, false},
      {name, {"--promote", "DIR/made"}, false},
      {name, {"--retire", "DIR/made"}, false},
      {name, {"--stage", "--from=DIR/keyed", "DIR/made"}, false},
      {name, {"--from=DIR/secret", "DIR/made"}, false},
      {name, {"--promote", "DIR/made"}, false},
      {name, {"--stage", "--from=DIR/secret", "DIR/made"}, false},
      {name, {"--promote", "DIR/made"}, false},
      {name, {"--retire", "DIR/made"}, false},
      {name, {"--retire", "DIR/made"}, false},
      {name, {"--stage", "--promote", "DIR/made"}, false},
      {name, {"--promote", "--from=DIR/secret", "DIR/made"}, false},
      {name, {"--stage", "DIR/made/"}, false},
  };
}

// The runs of tovrin-policy judging bounces to example.org.
std::vector<run> runs_of_the_bounce_rules() {
  const std::string requests = policy_request("alice+<bounce tag>@example.org", "") +
                               policy_request("Alice+<forged bounce tag>@Example.org", "") +
                               policy_request("alice@example.org", "") +
                               policy_request("postmaster@example.org", "") +
                               policy_request("alice@example.org", alice);
  std::vector<run> runs;
  runs.push_back({"tovrin-policy", {"--bounce-domain=example.org", "DIR/secret"}, false, "",
                  output::file, requests});
  runs.push_back({"tovrin-policy", {"--bounce-domain=example.org", "--refuse-untagged-bounces",
                                    "DIR/missing", "reply-"}, false, "", output::file, requests});
  runs.push_back({"tovrin-policy", {"--bounce-domain=example.org:example.net", "DIR/secret"}, false,
                  "", output::file, requests});
  return runs;
}

std::string netstring(const std::string& text) { return std::to_string(text.size()) + ":" + text + ","; }

// tovrin-tagmap as a socketmap service and in its one-shot form.
std::vector<run> runs_of_the_tagmap() {
  const std::string requests = netstring("tag alice@example.org") + netstring("tag Reply@example.org") +
                               netstring("tag bob@other.example") + netstring("virtual alice@example.org") +
                               "junk";
  const std::string one = netstring("tag alice@example.org");
  std::vector<run> runs;
  for (const char* secret : {"DIR/secret", "DIR/missing", "DIR/empty", "DIR/unreadable"})
    runs.push_back({"tovrin-tagmap", {"--mailbox=reply", secret, "example.org"}, false, "",
                    output::file, requests});
  runs.push_back({"tovrin-tagmap", {}, false, "", output::file, one});
  runs.push_back({"tovrin-tagmap", {"DIR/secret"}, false, "", output::file, one});
  runs.push_back({"tovrin-tagmap", {"--lifetime=x", "DIR/secret", "example.org"}, false, "", output::file, one});
  runs.push_back({"tovrin-tagmap", {"--mailbox=reply", "DIR/secret", "example.org"}, false, "",
                  output::closed, one});
  const std::string at = "--arrival=" + std::to_string(arrival);
  for (const char* secret : {"DIR/secret", "DIR/missing", "DIR/empty"}) {
    runs.push_back({"tovrin-tagmap", {"--address=Alice@example.org", at, secret, "example.org"}, false});
    runs.push_back({"tovrin-tagmap", {"--address=bob@other.example", at, secret, "example.org"}, false});
  }
  runs.push_back({"tovrin-tagmap", {"--address=alice@example.org", "DIR/secret", "example.org"}, false});
  runs.push_back({"tovrin-tagmap", {"--address=alice@example.org", at, "DIR/secret"}, false});
  runs.push_back({"tovrin-tagmap", {"--address=alice@example.org", at, "DIR/secret", "example.org"},
                  false, "", output::closed});
  runs.push_back({"tovrin-tagmap", {"--address=alice@example.org", at, "DIR/secret", "example.org"},
                  false, "", output::no_reader});
  return runs;
}

std::string whole_transcript() {
  fixture f;
  const unsigned long long expiry = now() + 3600;
  // The bounce tag tovrin-tagmap makes today, and one under another key.
  const unsigned long long bounce_expiry = (now() / 86400 + 1) * 86400 + 604800;
  const names n = {f.dir.path, tag_for(key, expiry, alice), tag_for(forger_key, expiry, alice),
                   bounce_tag_for(key, bounce_expiry, alice), bounce_tag_for(forger_key, bounce_expiry, alice)};
  std::vector<run> runs = {
      {"tovrin-create", {}, false},
      {"tovrin-create", {"600", "reply-", "DIR/secret", "@example.org"}, false},
      {"tovrin-create", {}},
      {"tovrin-create", {"600"}},
      {"tovrin-create", {"600", "reply-"}},
      {"tovrin-create", {"600", "reply-", "DIR/missing"}},
      {"tovrin-create", {"600", "reply-", "DIR/secret"}},
      {"tovrin-create", {"600", "reply-", "DIR/missing", "@example.org"}},
      {"tovrin-create", {"600", "reply-", "DIR/empty", "@example.org"}},
      {"tovrin-create", {"600", "reply-", "DIR/unreadable", "@example.org"}},
      {"tovrin-create", {"600", "reply-", "DIR/secret", "@example.org"}},
      {"tovrin-create", {"600", "", "DIR/secret", ""}, true, ""},
      {"tovrin-create", {"600", "reply-", "DIR/secret", "@example.org"}, true, alice, output::closed},
      {"tovrin-create", {"600", "reply-", "DIR/secret", "@example.org"}, true, alice,
       output::no_reader},
  };
  for (const char* checker : {"tovrin-check", "tovrin-check-rotating"})
    for (const auto& r : runs_of_a_checker(checker)) runs.push_back(r);
  for (const auto& r : runs_of_the_rotating_judgement()) runs.push_back(r);
  for (const auto& r : runs_of_the_policy()) runs.push_back(r);
  for (const auto& r : runs_of_the_bounce_rules()) runs.push_back(r);
  for (const auto& r : runs_of_the_replacement()) runs.push_back(r);
  runs.push_back({"tovrin-secret-replace", {}, false});
  runs.push_back({"tovrin-secret-replace", {"--retire"}, false});
  runs.push_back({"tovrin-secret-replace", {"DIR/a", "DIR/b"}, false});
  runs.push_back({"tovrin-secret-replace", {"DIR/missing/secret"}, false});
  for (const auto& r : runs_of_the_tagmap()) runs.push_back(r);
  // --help and -h print the usage on standard output, but where a caller
  // must not be surprised: tovrin-create and tovrin-check as ever.
  for (const char* program : {"tovrin-policy", "tovrin-tagmap", "tovrin-check-rotating", "tovrin-secret-replace",
                              "tovrin-check", "tovrin-create"}) {
    runs.push_back({program, {"--help"}});
    runs.push_back({program, {"-h"}, false});
  }

  std::string text;
  for (const auto& r : runs) text += transcript_of(f, n, r);
  return text;
}

const char* const HEADER =
    "# What each program shows its caller, as tests/transcript_test.cc runs it.\n"
    "# Remade with TOVRIN_TRANSCRIPT_WRITE when a change to what users see is meant.\n";

}  // namespace

TEST(Transcript, EveryProgramShowsWhatItShowedBefore) {
  const std::string got = whole_transcript();
  if (const char* write_to = std::getenv("TOVRIN_TRANSCRIPT_WRITE")) {
    std::ofstream(write_to, std::ios::binary) << HEADER << got;
    GTEST_SKIP() << "transcript written to " << write_to;
  }
  std::ifstream stored(std::string(TOVRIN_TEST_DATA) + "/transcript.txt", std::ios::binary);
  ASSERT_TRUE(stored) << "no tests/data/transcript.txt";
  std::ostringstream want;
  want << stored.rdbuf();
  // Line by line, so that a difference shows where it is.
  std::istringstream got_lines(got), want_lines(want.str());
  std::string g, w;
  int line = 0;
  while (true) {
    const bool more_got = static_cast<bool>(std::getline(got_lines, g));
    bool more_want = static_cast<bool>(std::getline(want_lines, w));
    // Comments, and without root the log lines, which it cannot read.
    const auto passed_over = [](const std::string& l) {
      return l.rfind("#", 0) == 0 || (geteuid() != 0 && l.rfind(LOG_MARK, 0) == 0);
    };
    while (more_want && passed_over(w)) more_want = static_cast<bool>(std::getline(want_lines, w));
    ++line;
    if (!more_got && !more_want) break;
    ASSERT_EQ(g, w) << "transcript line " << line;
  }
}
