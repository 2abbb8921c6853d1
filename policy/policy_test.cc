#include "gate/gate_seam.h"
#include "policy/policy.h"

#include "tags/tag.h"
#include "support/iobuf.h"

#include <regex.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* const mailboxes[] = {"reply-", "bounce"};
const policy_config guard_only = {{{"secret", {mailboxes, 2, "+-"}, {}, false, gate_log_only::none}, {}}, nullptr};

// Bounces to example.org and example.net must carry bounce tags; the
// mailbox reply is guarded too.
policy_config bounce_config(bool refuse_untagged) {
  policy_config config = {
      {{"secret", {mailboxes, 1, "+-"}, {{"example.org", "Example.NET"}, 2}, refuse_untagged, gate_log_only::none},
       {}},
      nullptr};
  return config;
}

// A judge that records what it was asked and answers as told.
struct judge_double {
  verdict answer = VERDICT_GOOD;
  std::vector<std::pair<std::string, std::string>> asked;  // tag, sender
  std::vector<std::string> kinds;                          // the discriminators
};

verdict judge_by_double(void* context, const char* tag, const char* sender, const char* discriminator) {
  auto* d = static_cast<judge_double*>(context);
  d->asked.emplace_back(tag, sender);
  d->kinds.emplace_back(discriminator);
  return d->answer;
}

struct outcome {
  gate_action action;
  std::string why;
  std::vector<std::pair<std::string, std::string>> asked;
  uint32_t consumed;
  std::vector<std::string> kinds;
  bool logged;
};

// Reads text in pieces of the given size (0: all at once) and decides.
outcome decide(const std::string& text, verdict answer = VERDICT_GOOD, std::size_t piece = 0,
               const policy_config& config = guard_only) {
  static policy_request r;
  policy_request_start(&r);
  uint32_t consumed = 0;
  const std::size_t step = piece == 0 ? text.size() : piece;
  for (std::size_t at = 0; at < text.size() && !r.complete; at += step) {
    const std::size_t n = std::min(step, text.size() - at);
    consumed += policy_request_read(&r, text.data() + at, static_cast<uint32_t>(n));
  }
  judge_double judge;
  judge.answer = answer;
  if (!r.complete) return {gate_action::dunno, "incomplete", {}, consumed, {}, false};
  const gate_answer a = gate_rules(policy_gate_request(r), config.gate, judge_by_double, &judge);
  return {a.answered, a.detail != nullptr ? a.detail : a.reason == nullptr ? "" : a.reason, judge.asked, consumed,
          judge.kinds, a.logged};
}

std::string rcpt(const std::string& recipient, const std::string& sender = "alice@example.org",
                 const std::string& extra = "") {
  return "request=smtpd_access_policy\nprotocol_state=RCPT\nprotocol_name=ESMTP\n"
         "client_address=192.0.2.1\nsender=" + sender + "\nrecipient=" + recipient + "\n" +
         extra + "\n";
}

}  // namespace

TEST(PolicyRequest, JudgesTheTagOfATaggedRecipientForItsSender) {
  struct tagged_case {
    std::string request;
    std::string tag, sender;
  };
  const tagged_case cases[] = {
      {rcpt("reply-1.abc@example.org"), "1.abc", "alice@example.org"},
      // Each delimiter, and any domain.
      {rcpt("reply+1.abc@example.org"), "1.abc", "alice@example.org"},
      {rcpt("reply+1.abc@localhost"), "1.abc", "alice@example.org"},
      {rcpt("bounce-x@example.org"), "x", "alice@example.org"},
      {rcpt("bounce+x@example.org"), "x", "alice@example.org"},
      // ASCII case is ignored in the mailbox; the tag's letters are folded.
      {rcpt("REPLY-1.AbC@example.org"), "1.abc", "alice@example.org"},
      {rcpt("Reply+1.ABC@example.org"), "1.abc", "alice@example.org"},
      // Up to the first @: the mailbox Postfix delivers to, also where the
      // local part holds an address (it hands "reply-a@b"@x over unquoted).
      {rcpt("reply-a@b@example.org"), "a", "alice@example.org"},
      {rcpt("reply+1.abc@localhost@example.org"), "1.abc", "alice@example.org"},
      {rcpt("reply+1.abc%localhost@example.org"), "1.abc", "alice@example.org"},
      {rcpt("example.org!reply-1.abc@example.org"), "1.abc", "alice@example.org"},
      {rcpt("reply-nodomain"), "nodomain", "alice@example.org"},
      {rcpt("reply-a+b-c@example.org"), "a+b-c", "alice@example.org"},
      // The null sender, and a sender Postfix passes unquoted.
      {rcpt("reply-1.abc@example.org", ""), "1.abc", ""},
      {rcpt("reply-1.abc@example.org", "john doe@example.org"), "1.abc", "john doe@example.org"},
      // Order of attributes does not matter.
      {"recipient=reply-t@x\nsender=s@x\nprotocol_state=RCPT\n\n", "t", "s@x"},
  };
  for (const auto& c : cases) {
    for (const verdict answer :
         {VERDICT_GOOD, VERDICT_FORGED, verdict{verdict_reason::empty, "secret", nullptr, 0}}) {
      const auto o = decide(c.request, answer);
      ASSERT_EQ(o.asked.size(), 1u) << c.request;
      EXPECT_EQ(o.kinds[0], REPLY_DISCRIMINATOR);
      EXPECT_EQ(o.asked[0].first, c.tag);
      EXPECT_EQ(o.asked[0].second, c.sender);
      const int status = verdict_status(answer);
      const gate_action want = status == 0             ? gate_action::dunno
                                 : status == EXIT_REJECT ? gate_action::refuse
                                                         : gate_action::defer;
      EXPECT_EQ(o.action, want) << c.request;
    }
  }
}

// The mailbox alone, or with a delimiter and nothing after it, carries no
// tag: refused as required, with nothing judged, whoever sends it.
TEST(PolicyRequest, RefusesTheMailboxWithoutATag) {
  for (const std::string recipient :
       {"reply@example.org", "REPLY@example.org", "reply-@example.org", "reply+@example.org",
        "reply@localhost", "reply", "bounce@x", "reply-@",
        // A local part that holds an address, as Postfix hands over
        // "reply@localhost"@example.org and reply@localhost@example.org.
        "reply@localhost@example.org", "reply@example.org@example.org", "Reply+@localhost@example.org",
        // The routing forms, read as a mail system that honours them would.
        "reply%example.org@example.org", "example.org!reply@example.org", "a!b!REPLY%c@example.org"}) {
    for (const std::string sender : {"alice@example.org", ""}) {
      const auto o = decide(rcpt(recipient, sender), VERDICT_GOOD);
      EXPECT_EQ(o.action, gate_action::require_tag) << recipient;
      EXPECT_EQ(o.why, "no-tag") << recipient;
      EXPECT_TRUE(o.asked.empty()) << recipient;
    }
  }
  EXPECT_EQ(decide("protocol_state=RCPT\nrecipient=reply@x\n\n").action,
            gate_action::require_tag);
}

TEST(PolicyRequest, LetsOtherRequestsThroughUnjudged) {
  const std::string untagged[] = {
      rcpt("alice@example.org"),
      rcpt("replyto-x@example.org"),
      rcpt("replyall@example.org"),
      rcpt("alice+news@example.org"),
      rcpt("alice-news@example.org"),
      rcpt("postmaster@example.org"),
      // The mailbox must be the local part, not the domain.
      rcpt("x@reply-example.org"),
      rcpt("x@reply"),
      "protocol_state=DATA\nsender=a@x\nrecipient=reply-t@x\n\n",
      "protocol_state=RCPTX\nsender=a@x\nrecipient=reply-t@x\n\n",
      "sender=a@x\nrecipient=reply-t@x\n\n",
      "protocol_state=RCPT\nsender=a@x\n\n",
      "\n",
      // A client that logged in: Postfix trusts it (permit_sasl_authenticated).
      rcpt("reply-1.abc@example.org", "a@x", "sasl_username=alice\n"),
      rcpt("reply@example.org", "a@x", "sasl_username=" + std::string(300, 'l') + "\n"),
  };
  for (const auto& request : untagged) {
    const auto o = decide(request, VERDICT_FORGED);
    EXPECT_EQ(o.action, gate_action::dunno) << request;
    EXPECT_TRUE(o.asked.empty()) << request;
  }
}

TEST(PolicyRequest, MalformedRequestsAreRefusedOnlyForTaggedRecipients) {
  const std::string long_value(2049, 'x');
  struct malformed_case {
    std::string extra;  // added to a request for the recipient
    std::string why;
  };
  const malformed_case cases[] = {
      {std::string("helo_name=a\0b\n", 14), "request holds a NUL byte"},
      {"just a line\n", "request line without ="},
      {"sender=again@x\n", "request with a second sender"},
      {"recipient=reply-other@x\n", "request with a second recipient"},
      {std::string("x=\0\n", 4), "request holds a NUL byte"},
  };
  for (const auto& c : cases) {
    for (const std::string recipient : {"reply-1.abc@x", "alice@x"}) {
      const auto o = decide(rcpt(recipient, "a@x", c.extra), VERDICT_GOOD);
      const bool tagged = recipient[0] == 'r';
      EXPECT_EQ(o.action, tagged ? gate_action::refuse : gate_action::dunno) << c.why;
      EXPECT_EQ(o.why, tagged ? c.why : "") << c.why;
      EXPECT_TRUE(o.asked.empty()) << c.why;
    }
  }
  // Too long: the recipient as far as it was read decides.
  EXPECT_EQ(decide(rcpt("reply-" + long_value)).why, "recipient longer than 2048 bytes");
  EXPECT_EQ(decide(rcpt(long_value)).action, gate_action::dunno);
  EXPECT_EQ(decide(rcpt("reply-1.abc@x", long_value)).why, "sender longer than 2048 bytes");
  EXPECT_EQ(decide(rcpt("alice@x", long_value)).action, gate_action::dunno);
  // A tagged recipient with no sender at all cannot be judged for one.
  EXPECT_EQ(decide("protocol_state=RCPT\nrecipient=reply-1.abc@x\n\n").why,
            "request without a sender");
}

// A sender tagged by its own server is judged again without the tag, and
// only when the sender as given was refused.
TEST(PolicyRequest, JudgesATaggedSenderAgainWithoutItsTag) {
  const std::string bounce_tag = "1797724800.abcdefghijklmnopabcd";
  struct again_case {
    std::string sender;
    std::vector<std::string> asked;  // the senders judged, in turn
  };
  const again_case cases[] = {
      {"bob+" + bounce_tag + "@example.net", {"bob+" + bounce_tag + "@example.net", "bob@example.net"}},
      {"bob-" + bounce_tag + "@example.net", {"bob-" + bounce_tag + "@example.net", "bob@example.net"}},
      {"b.o-b+" + bounce_tag + "@example.net", {"b.o-b+" + bounce_tag + "@example.net", "b.o-b@example.net"}},
      // The tag must end the local part, which ends at the last @.
      {"bob+" + bounce_tag + "@x@example.net", {"bob+" + bounce_tag + "@x@example.net"}},
      {"bob+news@example.net", {"bob+news@example.net"}},
      {"bob+" + bounce_tag.substr(1) + "x@example.net", {"bob+" + bounce_tag.substr(1) + "x@example.net"}},
      {"+" + bounce_tag + "@example.net", {"+" + bounce_tag + "@example.net", "@example.net"}},
      {bounce_tag + "@example.net", {bounce_tag + "@example.net"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    const auto o = decide(rcpt("reply-1.abc@example.org", c.sender), VERDICT_FORGED);
    std::vector<std::string> senders;
    for (const auto& a : o.asked) senders.push_back(a.second);
    EXPECT_EQ(senders, c.asked) << c.sender;
    EXPECT_EQ(o.action, gate_action::refuse) << c.sender;
  }
  // Good: asked once. Not to be judged now: each form, since another
  // key file might take it.
  EXPECT_EQ(decide(rcpt("reply-1.abc@x", "bob+" + bounce_tag + "@example.net"), VERDICT_GOOD).asked.size(), 1u);
  EXPECT_EQ(decide(rcpt("reply-1.abc@x", "bob+" + bounce_tag + "@example.net"),
                   verdict{verdict_reason::empty, "secret", nullptr, 0})
                .asked.size(),
            2u);
}

namespace {
const std::string tag = "1797724800.abcdefghijklmnopabcd";
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return text;
}
}  // namespace

// A bounce to a bounce domain: the tag at the end of the local part,
// folded, judged as a bounce tag for the folded base address.
TEST(PolicyBounce, JudgesTheBounceTagForTheBaseAddress) {
  struct bounce_case {
    std::string recipient, base;
  };
  const bounce_case cases[] = {
      {"alice+" + tag + "@example.org", "alice@example.org"},
      {"alice-" + tag + "@example.org", "alice@example.org"},
      {upper("alice+" + tag + "@example.org"), "alice@example.org"},
      {"Bob+" + tag + "@example.net", "bob@example.net"},
      {"jean-paul+" + tag + "@example.org", "jean-paul@example.org"},
      {"a+b+" + tag + "@example.org", "a+b@example.org"},
      // The mailbox before the first @, at the bounce domain; one trailing
      // dot of the domain dropped, as Postfix drops it.
      {"x+" + tag + "@localhost@example.org", "x@example.org"},
      {"alice+" + tag + "@example.org.", "alice@example.org"},
  };
  for (const auto& c : cases) {
    for (const bool refuse_untagged : {false, true}) {
      for (const verdict answer :
           {VERDICT_GOOD, VERDICT_FORGED, verdict{verdict_reason::empty, "secret", nullptr, 0}}) {
        const auto o = decide(rcpt(c.recipient, ""), answer, 0, bounce_config(refuse_untagged));
        ASSERT_EQ(o.asked.size(), 1u) << c.recipient;
        EXPECT_EQ(o.asked[0].first, tag);
        EXPECT_EQ(o.asked[0].second, c.base);
        EXPECT_EQ(o.kinds[0], BOUNCE_DISCRIMINATOR);
        const int status = verdict_status(answer);
        EXPECT_EQ(o.action, status == 0             ? gate_action::dunno
                            : status == EXIT_REJECT ? gate_action::bounce_refuse
                                                    : gate_action::bounce_defer)
            << c.recipient;
        // Every decision about a bounce is logged, with the verdict's reason.
        EXPECT_TRUE(o.logged);
        EXPECT_EQ(o.why, "");
      }
    }
  }
}

// Everything else a bounce to a bounce domain may carry is no tag: logged
// only, or refused where that is asked for; postmaster and abuse take
// bounces without one.
TEST(PolicyBounce, UntaggedBouncesAreLoggedOrRefusedAsAsked) {
  const std::string untagged[] = {
      "alice@example.org", "ALICE@Example.Org", "alice+news@example.org",
      "alice+" + tag.substr(1) + "x@example.org", "alice+" + tag + "x@example.org",
      "alice=" + tag + "@example.org", "alice+1797724800.abcdefghijklmnopabcq@example.org",
      "@example.org", "postmaster+x@example.org",
  };
  for (const auto& recipient : untagged) {
    const auto logged_only = decide(rcpt(recipient, ""), VERDICT_GOOD, 0, bounce_config(false));
    EXPECT_EQ(logged_only.action, gate_action::dunno) << recipient;
    EXPECT_TRUE(logged_only.logged) << recipient;
    EXPECT_EQ(logged_only.why, "untagged-bounce");
    const auto refused = decide(rcpt(recipient, ""), VERDICT_GOOD, 0, bounce_config(true));
    EXPECT_EQ(refused.action, gate_action::bounce_untagged) << recipient;
    EXPECT_EQ(refused.why, "untagged-bounce");
    EXPECT_TRUE(logged_only.asked.empty() && refused.asked.empty()) << recipient;
  }
  for (const std::string recipient : {"postmaster@example.org", "PostMaster@example.org", "abuse@EXAMPLE.NET"}) {
    for (const bool refuse_untagged : {false, true}) {
      const auto o = decide(rcpt(recipient, ""), VERDICT_FORGED, 0, bounce_config(refuse_untagged));
      EXPECT_EQ(o.action, gate_action::dunno) << recipient;
      EXPECT_TRUE(o.logged);
    }
  }
}

TEST(PolicyBounce, JudgesOnlyBouncesToTheBounceDomains) {
  struct other_case {
    std::string request;
    gate_action action;
    std::vector<std::string> kinds;  // what was judged
  };
  const other_case cases[] = {
      // Replies to a tagged envelope address, and mail for other domains.
      {rcpt("alice+" + tag + "@example.org", "bob@example.net"), gate_action::dunno, {}},
      {rcpt("alice@example.org", "bob@example.net"), gate_action::dunno, {}},
      {rcpt("alice@other.example", ""), gate_action::dunno, {}},
      {rcpt("alice@sub.example.org", ""), gate_action::dunno, {}},
      {rcpt("alice@example.org..", ""), gate_action::dunno, {}},
      {rcpt("x+" + tag + "@example.org@other.example", ""), gate_action::dunno, {}},
      {rcpt("alice", ""), gate_action::dunno, {}},
      // Not at RCPT, or no sender given at all.
      {"protocol_state=DATA\nsender=\nrecipient=alice@example.org\n\n", gate_action::dunno, {}},
      {"protocol_state=RCPT\nrecipient=alice+" + tag + "@example.org\n\n", gate_action::dunno, {}},
      // A guarded mailbox keeps its own rule, bounces included.
      {rcpt("reply@example.org", ""), gate_action::require_tag, {}},
      {rcpt("reply+" + tag + "@example.org", ""), gate_action::refuse, {REPLY_DISCRIMINATOR}},
  };
  for (const auto& c : cases) {
    const auto o = decide(c.request, VERDICT_FORGED, 0, bounce_config(true));
    EXPECT_EQ(o.action, c.action) << c.request;
    EXPECT_EQ(o.kinds, c.kinds) << c.request;
  }
  // Without bounce domains, bounces are not judged.
  EXPECT_EQ(decide(rcpt("alice@example.org", ""), VERDICT_FORGED).action, gate_action::dunno);
}

// A malformed bounce request is never let through unjudged to a tagged
// address; an untagged one follows the untagged rule.
TEST(PolicyBounce, MalformedBouncesAreRefusedForTaggedAddresses) {
  const std::string odd = "just a line\n";
  auto o = decide(rcpt("alice+" + tag + "@example.org", "", odd), VERDICT_GOOD, 0, bounce_config(false));
  EXPECT_EQ(o.action, gate_action::bounce_refuse);
  EXPECT_EQ(o.why, "request line without =");
  EXPECT_TRUE(o.asked.empty());
  o = decide(rcpt("alice@example.org", "", odd), VERDICT_GOOD, 0, bounce_config(true));
  EXPECT_EQ(o.action, gate_action::bounce_untagged);
  o = decide(rcpt("alice@example.org", "", odd), VERDICT_GOOD, 0, bounce_config(false));
  EXPECT_EQ(o.action, gate_action::dunno);
}

TEST(PolicyRequest, HandlesValuesUpToTheLimitExactly) {
  const std::string sender = std::string(2048 - 2, 's') + "@x";
  const std::string recipient = "reply-" + std::string(2048 - 8, 't') + "@x";
  const auto o = decide(rcpt(recipient, sender));
  ASSERT_EQ(o.asked.size(), 1u);
  EXPECT_EQ(o.asked[0].first, std::string(2048 - 8, 't'));
  EXPECT_EQ(o.asked[0].second, sender);
}

// Unused attributes are skipped whatever their length and bytes; the
// request is read the same in any pieces, and reading stops right after
// the empty line that ends it.
TEST(PolicyRequest, SkipsUnusedAttributesAndReadsTheSameInAnyPieces) {
  std::string odd(100000, 'v');
  for (std::size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<char>(1 + i % 255);
  for (char& c : odd)
    if (c == '\n') c = '=';
  const std::string request = rcpt("reply-1.abc@x", "a@x",
                                   "ccert_subject=" + odd + "\n" + std::string(5000, 'n') +
                                       "=1\nsender_x=y\nrecipientx=z\n=\n");
  const std::string next = "protocol_state=RCPT\n\n";
  for (std::size_t piece : {0, 1, 2, 7, 4096}) {
    const auto o = decide(request + next, VERDICT_GOOD, piece);
    EXPECT_EQ(o.consumed, request.size()) << piece;
    ASSERT_EQ(o.asked.size(), 1u) << piece;
    EXPECT_EQ(o.asked[0].first, "1.abc");
    EXPECT_EQ(o.asked[0].second, "a@x");
  }
  EXPECT_EQ(decide(request.substr(0, request.size() - 1)).why, "incomplete");
}

// The reply as policy_reply puts it in a record of its own.
std::string reply_of(gate_action action) {
  char storage[256];
  iobuf out;
  iobuf_init(&out, fd_write, -1, storage, sizeof storage);
  policy_reply(&out, action);
  return std::string(storage, out.held);
}

TEST(PolicyRequest, RepliesExactly) {
  EXPECT_EQ(reply_of(gate_action::dunno), "action=DUNNO\n\n");
  EXPECT_EQ(reply_of(gate_action::refuse), "action=550 5.7.1 reply tag refused\n\n");
  EXPECT_EQ(reply_of(gate_action::require_tag), "action=550 5.7.1 reply tag required\n\n");
  EXPECT_EQ(reply_of(gate_action::defer), "action=451 4.3.0 reply tag cannot be checked now\n\n");
  EXPECT_EQ(reply_of(gate_action::bounce_refuse), "action=550 5.7.1 bounce tag refused\n\n");
  EXPECT_EQ(reply_of(gate_action::bounce_defer), "action=451 4.3.0 bounce tag cannot be checked now\n\n");
  EXPECT_EQ(reply_of(gate_action::bounce_untagged),
            "action=550 5.7.1 bounce to an untagged address refused\n\n");
}

TEST(PolicyArgs, ReadsOptionsTheSecretAndTheMailboxes) {
  struct args_case {
    std::vector<std::string> argv;
    const char* wrong;  // null when the line is good
    std::string secret, delimiters;
    int mailboxes;
    int bounce_domains = 0;
    bool refuse_untagged = false;
  };
  const args_case cases[] = {
      {{"reply-"}, "no mailbox", "", "", 0},
      {{"/etc/tovrin/secret", "reply-"}, nullptr, "/etc/tovrin/secret", "+-", 1},
      {{"/etc/tovrin/secret", "reply", "confirm+"}, nullptr, "/etc/tovrin/secret", "+-", 2},
      {{"--delimiters=+", "s", "reply"}, nullptr, "s", "+", 1},
      {{"--delimiters=+", "--delimiters=-", "s", "reply"}, nullptr, "s", "-", 1},
      {{"--", "--s", "reply"}, nullptr, "--s", "+-", 1},
      {{}, "no secret", "", "", 0},
      {{"s"}, "no mailbox", "", "", 0},
      {{"--delimiters=+"}, "no secret", "", "", 0},
      {{"--delimiters=", "s", "reply"}, "delimiters that no address can hold", "", "", 0},
      {{"--delimiters=x", "s", "reply"}, "delimiters that no address can hold", "", "", 0},
      {{"--delimiter=+", "s", "reply"}, "an unknown option", "", "", 0},
      {{"-d", "reply"}, nullptr, "-d", "+-", 1},  // one dash: the secret's name
      {{"s", "reply", ""}, "a mailbox that is not one", "", "", 0},
      {{"s", "re-ply"}, "a mailbox that is not one", "", "", 0},
      {{"--delimiters=+", "s", "re-ply"}, nullptr, "s", "+", 1},
      {{"s", "reply@example.org"}, "a mailbox that is not one", "", "", 0},
      // Options come before the secret.
      {{"s", "reply", "--delimiters=+"}, "a mailbox that is not one", "", "", 0},
      // Bounce domains, with or without mailboxes.
      {{"--bounce-domain=example.org", "s"}, nullptr, "s", "+-", 0, 1},
      {{"--bounce-domain=example.org", "--bounce-domain=Example.NET", "--refuse-untagged-bounces", "s", "reply"},
       nullptr, "s", "+-", 1, 2, true},
      {{"--bounce-domain=", "s"}, "a bounce domain that is not one", "", "", 0},
      {{"--bounce-domain=a:b", "s"}, "a bounce domain that is not one", "", "", 0},
      {{"--bounce-domain=.example.org", "s"}, "a bounce domain that is not one", "", "", 0},
      {{"--bounce-domain=example.org", "s", "--refuse-untagged-bounces"}, "a mailbox that is not one", "", "", 0},
      {{"--refuse-untagged-bounces", "s"}, "no mailbox", "", "", 0},
      {{"--refuse-untagged-bounces=yes", "s", "reply"}, "an unknown option", "", "", 0},
      // The daemon's socket, and the return path's domains.
      {{"--listen=unix:/run/tovrin/policy.sock", "s", "reply"}, nullptr, "s", "+-", 1},
      {{"--listen=/run/tovrin/policy.sock", "s", "reply"}, "a --listen that is not unix:PATH", "", "", 0},
      {{"--listen=unix:", "s", "reply"}, "a --listen that is not unix:PATH", "", "", 0},
      {{"--tag-domain=example.org", "--lifetime=86400", "s"}, nullptr, "s", "+-", 0},
      {{"--tag-domain=a:b", "s"}, "a tag domain that is not one", "", "", 0},
      {{"--lifetime=1w", "--tag-domain=example.org", "s"}, "a lifetime that is not a number of seconds", "", "", 0},
      {{"--lifetime=18446744073709551615", "--tag-domain=example.org", "s"},
       "an arrival and lifetime whose expiry does not fit in 64 bits", "", "", 0},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("tovrin-policy")};
    for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    policy_config config = {};
    const char* wrong = policy_args(static_cast<int>(argv.size()), argv.data(), &config);
    EXPECT_STREQ(wrong, c.wrong) << c.argv.size();
    if (wrong != nullptr) continue;
    EXPECT_EQ(config.gate.secret, c.secret);
    EXPECT_STREQ(config.gate.guard.delimiters, c.delimiters.c_str());
    EXPECT_EQ(config.gate.guard.count, c.mailboxes);
    EXPECT_EQ(config.gate.bounce_domains.count, c.bounce_domains);
    EXPECT_EQ(config.gate.refuse_untagged_bounces, c.refuse_untagged);
  }
}

namespace {

// The rules of the tovrin_checks line that policy_postfix_lines prints, as
// Postfix reads them: "$$" is "$" once main.cf is expanded, and a pattern
// runs from "{/" to the first "/" that no backslash precedes, keeping the
// backslashes.
std::vector<std::string> postfix_patterns(const policy_config& config, std::string* printed) {
  static std::string storage(16384, '\0');
  iobuf out;
  iobuf_init(&out, fd_write, -1, storage.data(), static_cast<uint32_t>(storage.size()));
  if (policy_postfix_lines(&out, config) != nullptr) return {};
  *printed = storage.substr(0, out.held);
  const std::size_t line_at = printed->find("tovrin_checks = ");
  std::string line = printed->substr(line_at, printed->find('\n', line_at) - line_at);
  for (std::size_t at = line.find("$$"); at != std::string::npos; at = line.find("$$", at + 1)) line.erase(at, 1);
  std::vector<std::string> patterns;
  for (std::size_t at = line.find("{/"); at != std::string::npos; at = line.find("{/", at)) {
    std::size_t end = at + 2;
    while (end < line.size() && line[end] != '/') end += line[end] == '\\' ? 2 : 1;
    patterns.push_back(line.substr(at + 2, end - at - 2));
    at = end;
  }
  return patterns;
}

bool any_matches(const std::vector<std::string>& patterns, const std::string& address) {
  for (const auto& p : patterns) {
    regex_t re;
    if (regcomp(&re, p.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) {
      ADD_FAILURE() << "no regular expression: " << p;
      continue;
    }
    const bool matched = regexec(&re, address.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    if (matched) return true;
  }
  return false;
}

}  // namespace

// Postfix asks the service about every recipient that could reach a
// guarded mailbox: each delimiter, however the regexp table and main.cf
// read it, and every local part beyond ASCII, which Postfix may fold to a
// guarded name.
TEST(PolicyPostfixLines, SendEverySpellingOfAGuardedMailboxToTheService) {
  const char* const guarded[] = {"reply", "subscribe"};
  const policy_config odd = {{{"secret", {guarded, 2, "+/$^-.|"}, {}, false, gate_log_only::none}, {}}, nullptr};
  std::string printed;
  const std::vector<std::string> patterns = postfix_patterns(odd, &printed);
  ASSERT_FALSE(patterns.empty()) << printed;
  for (const char* asked : {"reply@example.org", "REPLY", "reply+t@x", "reply/t@x", "reply$t@x", "reply^t@x",
                            "reply-t@x", "reply.t@x", "reply|t@x", "Subscribe@x", "\xc5\xbfubscribe@x",
                            "SUB\xc5\xbf" "CRIBE+t@x", "de\xe2\x84\xaa@x", "reply+x!y@x", "x%y@x", "a@b@x"})
    EXPECT_TRUE(any_matches(patterns, asked)) << asked << "\n" << printed;
  for (const char* unasked : {"replyall@x", "alice@x", "alice+news@x", "alice@d\xc3\xa9.example", "reply_t@x"})
    EXPECT_FALSE(any_matches(patterns, unasked)) << unasked << "\n" << printed;

  // A "{" or "}" would end the inline table early: such lines are refused.
  const char* const braced[] = {"re{ply"};
  iobuf out;
  char storage[4096];
  iobuf_init(&out, fd_write, -1, storage, sizeof storage);
  EXPECT_NE(policy_postfix_lines(&out, {{{"s", {braced, 1, "+-"}, {}, false, gate_log_only::none}, {}}, nullptr}),
            nullptr);
  EXPECT_NE(policy_postfix_lines(&out, {{{"s", {guarded, 1, "+{"}, {}, false, gate_log_only::none}, {}}, nullptr}),
            nullptr);
}
