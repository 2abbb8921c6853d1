#include "gate/gate.h"

#include <syslog.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/tag.h"

namespace {

const char* const mailboxes[] = {"reply-"};
const gate_config config = {{mailboxes, 1, "+-"}, {{"example.org"}, 1}, true};

struct asked {
  std::string tag, sender, discriminator;
};

verdict refuse_and_note(void* context, const char* tag, const char* sender, const char* discriminator) {
  static_cast<std::vector<asked>*>(context)->push_back({tag, sender, discriminator});
  return VERDICT_FORGED;
}

// A request as a front end other than Postfix's would make it: no
// protocol text, only the record.
gate_request at_rcpt(const std::string& sender, const std::string& recipient) {
  static std::string s, r;
  s = sender;
  r = recipient;
  return {true, true, s.c_str(), static_cast<uint32_t>(s.size()), true, r.c_str(),
          static_cast<uint32_t>(r.size()), nullptr};
}

}  // namespace

// The rules read the record alone: the guarded mailbox, the bounce domain
// and everything else, each with what it judged.
TEST(Gate, DecidesOverItsOwnRecord) {
  const std::string tag = "1893456000.abcdefghijklmnopabcd";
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
      {"", "Alice+" + tag + "@Example.ORG", gate_action::bounce_refuse, {tag + " alice@example.org b"}},
      {"", "alice@example.org", gate_action::bounce_untagged, {}},
      {"", "postmaster@example.org", gate_action::dunno, {}},
      {"", "alice@example.net", gate_action::dunno, {}},
      {"bob@example.net", "alice@example.org", gate_action::dunno, {}},
  };
  for (const auto& c : cases) {
    std::vector<asked> judged;
    const gate_answer a = gate_decide(at_rcpt(c.sender, c.recipient), config, refuse_and_note, &judged);
    EXPECT_EQ(a.action, c.action) << c.recipient;
    std::vector<std::string> seen;
    for (const auto& j : judged) seen.push_back(j.tag + " " + j.sender + " " + j.discriminator);
    EXPECT_EQ(seen, c.judged) << c.recipient;
  }
}

// Every action has its log word and severity, and every one but dunno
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
    EXPECT_EQ(row.severity, deferral ? LOG_ERR : LOG_NOTICE) << reply;
  }
}
