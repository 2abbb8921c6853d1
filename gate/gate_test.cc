#include "gate/gate_seam.h"

#include <syslog.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tags/tag.h"

namespace {

const char* const mailboxes[] = {"reply-", "desk"};

gate_config config_with(gate_log_only log_only = gate_log_only::none, bool refuse_untagged = true) {
  return {"secret", {mailboxes, 2, "+-"}, {{"example.org"}, 1}, refuse_untagged, log_only};
}

struct question {
  std::string tag, sender, discriminator;
};

// A judge that notes what it is asked, and finds a tag good only for the
// sender it is told (anything else forged); expired instead where told.
struct judge_double {
  std::string good_for;
  bool expired = false;
  std::vector<question> asked;
};

verdict judge_by_double(void* context, const char* tag, const char* sender, const char* discriminator) {
  auto* d = static_cast<judge_double*>(context);
  d->asked.push_back({tag, sender, discriminator});
  if (d->good_for != sender) return VERDICT_FORGED;
  if (d->expired) return {verdict_reason::expired, nullptr, nullptr, 0, 0, 1797724800};
  return {verdict_reason::good, nullptr, nullptr, 0, 0};
}

// A request as a front end other than Postfix's would make it: no
// protocol text, only the record.
gate_request at_rcpt(const std::string& sender, const std::string& recipient) {
  static std::string s, r;
  s = sender;
  r = recipient;
  return {true, true, s.c_str(), static_cast<uint32_t>(s.size()), true, r.c_str(),
          static_cast<uint32_t>(r.size()), nullptr, "192.0.2.7", "", "gate_test"};
}

const std::string tag = "1893456000.abcdefghijklmnopabcd";

}  // namespace

// The rules read the record alone: the guarded mailbox, the bounce domain
// and everything else, each with what it judged.
TEST(Gate, DecidesOverItsOwnRecord) {
  struct rule_case {
    std::string sender, recipient;
    gate_action action;
    std::vector<std::string> judged;  // "tag sender discriminator" of each judgement
  };
  const rule_case cases[] = {
      {"bob@example.net", "reply+" + tag + "@example.org", gate_action::refuse,
       {tag + " bob@example.net "}},
      {"bob@example.net", "Reply-" + tag + "@Other.Example", gate_action::refuse,
       {tag + " bob@example.net "}},
      {"bob@example.net", "reply@example.org", gate_action::require_tag, {}},
      // Spellings the mail system delivers to a guarded mailbox: a Kelvin
      // sign for k, and an extension that holds a "!".
      {"bob@example.net", "DES\xe2\x84\xaa@example.org", gate_action::require_tag, {}},
      {"bob@example.net", "reply+x!y@example.org", gate_action::refuse, {"x!y bob@example.net "}},
      {"", "Alice+" + tag + "@Example.ORG", gate_action::bounce_refuse, {tag + " alice@example.org b"}},
      {"", "alice@example.org", gate_action::bounce_untagged, {}},
      {"", "postmaster@example.org", gate_action::dunno, {}},
      {"", "po\xc5\xbftmaster@example.org", gate_action::dunno, {}},
      {"", "alice@example.net", gate_action::dunno, {}},
      {"bob@example.net", "alice@example.org", gate_action::dunno, {}},
  };
  for (const auto& c : cases) {
    judge_double judge;
    const gate_answer a = gate_rules(at_rcpt(c.sender, c.recipient), config_with(), judge_by_double, &judge);
    EXPECT_EQ(a.answered, c.action) << c.recipient;
    std::vector<std::string> seen;
    for (const auto& j : judge.asked) seen.push_back(j.tag + " " + j.sender + " " + j.discriminator);
    EXPECT_EQ(seen, c.judged) << c.recipient;
  }
}

// A client that logged in is trusted as the mail system trusts it: its
// mail goes on unjudged and unlogged, a forged tag and a bounce included.
TEST(Gate, LetsAClientThatLoggedInThrough) {
  for (const auto& [sender, recipient] : std::initializer_list<std::pair<std::string, std::string>>{
           {"bob@example.net", "reply+" + tag + "@example.org"},
           {"bob@example.net", "reply@example.org"},
           {"", "alice@example.org"}}) {
    judge_double judge;
    gate_request r = at_rcpt(sender, recipient);
    r.login = "alice";
    const gate_answer a = gate_rules(r, config_with(), judge_by_double, &judge);
    EXPECT_EQ(a.answered, gate_action::dunno) << recipient;
    EXPECT_FALSE(a.logged) << recipient;
    EXPECT_TRUE(judge.asked.empty()) << recipient;
  }
}

// A reply from a correspondent whose envelope changes: each form in turn,
// only where the ones before refused, and the form that passed.
TEST(Gate, JudgesTheSendersFormsInTurn) {
  struct form_case {
    std::string sender;
    std::string form;  // that passed, or "" for refused
    int judgements;
  };
  const form_case cases[] = {
      {"bob@example.net", "given", 1},
      {"Bob@Example.NET", "canonical", 2},
      {"prvs=0123abcdef=bob@example.net", "canonical", 2},
      {"PRVS=0123ABCDEF=Bob@Example.NET", "canonical", 2},
      {"btv1==1a2b==bob@example.net", "canonical", 2},
      {"msprvs1=17sv2d=bob@example.net", "canonical", 2},
      {"bob+1797724800.abcdefghijklmnopabcd@example.net", "untagged", 2},
      {"Bob+1797724800.abcdefghijklmnopabcd@Example.NET", "canonical", 3},
      {"mallory@example.net", "", 1},
      {"prvs=0123abcdef=mallory@example.net", "", 2},
      {"bob@example.net.evil", "", 1},
  };
  for (const auto& c : cases) {
    judge_double judge;
    judge.good_for = "bob@example.net";
    const gate_answer a =
        gate_rules(at_rcpt(c.sender, "reply+" + tag + "@example.org"), config_with(), judge_by_double, &judge);
    EXPECT_EQ(a.answered, c.form.empty() ? gate_action::refuse : gate_action::dunno) << c.sender;
    if (!c.form.empty()) {
      EXPECT_STREQ(a.form, c.form.c_str()) << c.sender;
    }
    EXPECT_EQ(static_cast<int>(judge.asked.size()), c.judgements) << c.sender;
  }
  // A genuine tag past its expiry tells more than a forged one: expired,
  // for the form that showed it.
  judge_double judge;
  judge.good_for = "bob@example.net";
  judge.expired = true;
  const gate_answer a =
      gate_rules(at_rcpt("Bob@Example.NET", "reply+" + tag + "@example.org"), config_with(), judge_by_double, &judge);
  EXPECT_EQ(a.answered, gate_action::reply_expired);
  EXPECT_STREQ(a.form, "canonical");
}

// Log-only answers DUNNO to what it would refuse or defer, everything or
// the bounces alone, and keeps what it decided for the log.
TEST(Gate, LogOnlyLetsThroughWhatItDecidesAgainst) {
  struct log_only_case {
    gate_log_only mode;
    std::string sender, recipient;
    gate_action decided, answered;
  };
  const std::string reply = "reply+" + tag + "@example.org", bounce = "alice+" + tag + "@example.org";
  const log_only_case cases[] = {
      {gate_log_only::none, "bob@example.net", reply, gate_action::refuse, gate_action::refuse},
      {gate_log_only::everything, "bob@example.net", reply, gate_action::refuse, gate_action::dunno},
      {gate_log_only::everything, "bob@example.net", "reply@example.org", gate_action::require_tag,
       gate_action::dunno},
      {gate_log_only::everything, "", bounce, gate_action::bounce_refuse, gate_action::dunno},
      {gate_log_only::bounces, "bob@example.net", reply, gate_action::refuse, gate_action::refuse},
      {gate_log_only::bounces, "", bounce, gate_action::bounce_refuse, gate_action::dunno},
      {gate_log_only::bounces, "", "alice@example.org", gate_action::bounce_untagged, gate_action::dunno},
  };
  for (const auto& c : cases) {
    judge_double judge;
    const gate_answer a =
        gate_rules(at_rcpt(c.sender, c.recipient), config_with(c.mode), judge_by_double, &judge);
    EXPECT_EQ(a.decided, c.decided) << c.recipient;
    EXPECT_EQ(a.answered, c.answered) << c.recipient;
    EXPECT_TRUE(a.logged);
  }
  // Without --refuse-untagged-bounces, an untagged bounce is only logged.
  judge_double judge;
  const gate_answer a = gate_rules(at_rcpt("", "alice@example.org"), config_with(gate_log_only::none, false),
                                    judge_by_double, &judge);
  EXPECT_EQ(a.decided, gate_action::bounce_untagged);
  EXPECT_EQ(a.answered, gate_action::dunno);
}

// Every action has its log words and severity, and every one but dunno
// the SMTP reply the client is given: a refusal 550 5.7.1, a deferral
// 451 4.3.0, logged as an error.
TEST(Gate, EveryActionHasItsRowInTheTable) {
  for (int k = 0; k <= static_cast<int>(gate_action::bounce_untagged); ++k) {
    const auto action = static_cast<gate_action>(k);
    const gate_action_row& row = gate_action_of(action);
    ASSERT_NE(row.word, nullptr);
    if (action == gate_action::dunno) {
      EXPECT_EQ(row.reply, nullptr);
      EXPECT_STREQ(row.word, "accepted");
      continue;
    }
    ASSERT_NE(row.reply, nullptr) << k;
    const std::string reply = row.reply;
    const bool deferral = action == gate_action::defer || action == gate_action::bounce_defer;
    EXPECT_EQ(reply.substr(0, 10), deferral ? "451 4.3.0 " : "550 5.7.1 ") << reply;
    EXPECT_STREQ(row.word, deferral ? "deferred" : "refused") << reply;
    EXPECT_STREQ(row.would, deferral ? "would-defer" : "would-refuse") << reply;
    EXPECT_EQ(row.severity, deferral ? LOG_ERR : LOG_NOTICE) << reply;
    EXPECT_EQ(row.bounce, reply.find("bounce") != std::string::npos) << reply;
  }
}
