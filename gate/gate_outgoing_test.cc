#include <gtest/gtest.h>

#include <string>

#include "gate/gate_seam.h"

namespace {

const char* const guarded[] = {"reply", "confirm-"};

// The guard's delimiters: + and -, and the tag's own.
gate_outgoing_config config_with(char delimiter = '+', const char* delimiters = "+-") {
  gate_outgoing_config c = {};
  c.secret = "/nonexistent/secret";
  c.domains = {{"example.org", "Example.NET"}, 2};
  c.guard = {guarded, 2, delimiters};
  c.delimiter = delimiter;
  c.lifetime = 604800;
  return c;
}

const std::string tag = "1797724800.bfmmbglfnlcfpdfhngoi";

}  // namespace

// Which senders of the host's users leave tagged: those of the named
// domains with a plain local part, not tagged yet and no guarded mailbox.
TEST(GateOutgoing, TagsSendersOfTheNamedDomainsOnly) {
  const gate_outgoing_config config = config_with();
  struct target_case {
    std::string address;
    int local_len;  // -1: left as it is
  };
  const target_case cases[] = {
      {"alice@example.org", 5},
      {"Alice@EXAMPLE.ORG", 5},
      {"bob@example.net", 3},
      {"alice+news@example.org", 10},
      // A quoted local part as Postfix hands it over: not tagged.
      {"a@b@example.org", -1},
      {"john doe@example.org", -1},
      {"", -1},
      {"alice", -1},
      {"alice@", -1},
      {"alice@sub.example.org", -1},
      {"alice@example.org.", -1},
      {"alice@other.example", -1},
      {"alice+" + tag + "@example.org", -1},
      {"alice-" + tag + "@example.org", -1},
      {"alice+" + tag.substr(0, 20) + "@example.org", 26},
      {"reply@example.org", -1},
      {"REPLY+x@example.org", -1},
      {"reply-" + tag + "@example.org", -1},
      {"confirm@example.org", -1},
      {"replyall@example.org", 8},
      {std::string(GATE_SENDER_MAX, 'a') + "@example.org", -1},
  };
  for (const auto& c : cases) {
    const gate_target t = gate_outgoing_target(config, c.address.data(), static_cast<uint32_t>(c.address.size()));
    EXPECT_EQ(t.tagged ? static_cast<int>(t.local_len) : -1, c.local_len) << c.address.substr(0, 40);
  }
  // Another delimiter: a tag after it is a tag too.
  const gate_outgoing_config equals = config_with('=', "+-=");
  const std::string tagged = "alice=" + tag + "@example.org";
  EXPECT_FALSE(gate_outgoing_target(equals, tagged.data(), static_cast<uint32_t>(tagged.size())).tagged);
}

// Mail that did not come from the host's users leaves as it came, whatever
// its sender; mail that did is held where the secret cannot be read, and
// never leaves untagged.
TEST(GateOutgoing, TagsSubmittedMailOnlyAndHoldsWhatCannotBeTagged) {
  const gate_outgoing_config config = config_with();
  const std::string alice = "alice@example.org";
  gate_outgoing_request r = {alice.c_str(), static_cast<uint32_t>(alice.size()), nullptr, 0, false, true,
                             1797033600, nullptr};
  gate_outgoing_answer a = gate_outgoing(r, config);
  EXPECT_EQ(a.leaving, gate_leaving::as_it_is);
  EXPECT_EQ(std::string(a.address, a.len), alice);
  r.submitted = true;
  a = gate_outgoing(r, config);
  EXPECT_EQ(a.leaving, gate_leaving::held);
  EXPECT_EQ(a.why.reason, verdict_reason::unreadable);
  EXPECT_EQ(std::string(a.address, a.len), alice);
}
