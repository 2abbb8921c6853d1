#include "policy/policy.h"
#include "support/helpers.h"
#include "support/iobuf.h"

namespace {

// The characters a POSIX extended regular expression reads as operators,
// and the "/" that ends a rule of the table.
bool special_in_regexp(char c) {
  for (const char* s = ".[]()*+?{}|^$\\/"; *s != '\0'; ++s)
    if (*s == c) return true;
  return false;
}

// c as the rule writes it: escaped where the expression would read it as an
// operator, and "$" doubled, which Postfix would expand in main.cf.
void put_literal(iobuf* out, char c) {
  if (special_in_regexp(c)) iobuf_puts(out, "\\");
  iobuf_put(out, &c, 1);
  if (c == '$') iobuf_puts(out, "$");
}

// A delimiter inside the rule's bracket expression. A backslash escapes
// nothing there, but Postfix ends the pattern at the first "/" that no
// backslash precedes, and keeps the backslash: "/" is written with one,
// and the bracket then takes a backslash as well, which only sends such a
// local part to the service too. "$" is doubled, which Postfix would
// expand in main.cf.
void put_delimiter(iobuf* out, char d) {
  if (d == '/') iobuf_puts(out, "\\");
  iobuf_put(out, &d, 1);
  if (d == '$') iobuf_puts(out, "$");
}

// The rule for one guarded mailbox: the mailbox, then a delimiter, an @ or
// the end, any case (the table's default).
void put_mailbox_rule(iobuf* out, const char* mailbox, const char* delimiters) {
  iobuf_puts(out, "{/^");
  const uint32_t len = mailbox_len(mailbox);
  for (uint32_t i = 0; i < len; ++i) put_literal(out, mailbox[i]);
  // A bracket expression: "-" first, "^" last, both literal there.
  iobuf_puts(out, "([");
  for (const char* d = delimiters; *d != '\0'; ++d)
    if (*d == '-') iobuf_puts(out, "-");
  for (const char* d = delimiters; *d != '\0'; ++d)
    if (*d != '-' && *d != '^') put_delimiter(out, *d);
  iobuf_puts(out, "@");
  for (const char* d = delimiters; *d != '\0'; ++d)
    if (*d == '^') iobuf_puts(out, "^");
  iobuf_puts(out, "]|$$)/ tovrin_check}, ");
}

// Whether a name can stand in an inline table: "{" and "}" end its rules.
bool holds_brace(const char* text) {
  for (; *text != '\0'; ++text)
    if (*text == '{' || *text == '}') return true;
  return false;
}

constexpr const char* EXPLAINED =
    "# tovrin: lines for main.cf, made by tovrin-policy --postfix-lines for the\n"
    "# arguments of master.cf's tovrin-policy line. Postfix asks tovrin-policy\n"
    "# only about what it judges: a recipient that could be a spelling of a\n"
    "# guarded mailbox (any case, any local domain, a local part that holds\n"
    "# @, % or ! or a byte beyond ASCII, which Postfix may fold to a guarded\n"
    "# name), and, with bounce domains, a bounce to a recipient that\n"
    "# exists; everything else goes on as if the check were not there. Append\n"
    "# them to Debian's main.cf. Whenever that line changes, set tovrin_checks\n"
    "# anew from it, as tovrin-policy(8) says. Mail from clients in\n"
    "# mynetworks, from authenticated clients and mail submitted locally\n"
    "# (sendmail, pickup) is not checked; nor is mail for other domains, which\n"
    "# reject_unauth_destination refuses first. Where\n"
    "# smtpd_recipient_restrictions is set already, put $tovrin_checks before\n"
    "# any permit that could let a stranger's recipient through: after\n"
    "# reject_unauth_destination, before anything else; where\n"
    "# smtpd_restriction_classes is, add tovrin_check to it.\n"
    "smtpd_restriction_classes = tovrin_check\n"
    "tovrin_check = check_policy_service unix:private/tovrin-policy\n"
    "tovrin_checks = check_recipient_access regexp:{ ";

// A local part that holds an address, a routing form or a byte beyond
// printable ASCII (Postfix folds ſubscribe to subscribe, which the
// mailbox rules, folding ASCII only, would not see).
constexpr const char* ROUTED =
    "{/@.*@/ tovrin_check}, {/^[^@]*[%!]/ tovrin_check}, {/^[^@]*[^ -~]/ tovrin_check} }, "
    "reject_unlisted_recipient";

constexpr const char* BOUNCES = ", check_sender_access inline:{ {<>=tovrin_check} }";

constexpr const char* RESTRICTIONS =
    "smtpd_recipient_restrictions =\n"
    "    permit_mynetworks,\n"
    "    permit_sasl_authenticated,\n"
    "    reject_unauth_destination,\n"
    "    $tovrin_checks\n";

constexpr const char* SITE_WIDE =
    "# Site-wide: Postfix reads no site!user or user%site form as another\n"
    "# address (postconf(5)). With reject_unauth_destination in\n"
    "# smtpd_relay_restrictions (the pages give the command) such forms of a\n"
    "# guarded mailbox are refused as relaying.\n"
    "swap_bangpath = no\n"
    "allow_percent_hack = no\n";

}  // namespace

const char* policy_postfix_lines(iobuf* out, const policy_config& config) {
  for (int k = 0; k < config.gate.guard.count; ++k)
    if (holds_brace(config.gate.guard.mailboxes[k])) return "a mailbox with { or }, which the Postfix lines cannot name";
  if (holds_brace(config.gate.guard.delimiters)) return "a delimiter { or }, which the Postfix lines cannot name";
  iobuf_puts(out, EXPLAINED);
  for (int k = 0; k < config.gate.guard.count; ++k)
    put_mailbox_rule(out, config.gate.guard.mailboxes[k], config.gate.guard.delimiters);
  iobuf_puts(out, ROUTED);
  if (config.gate.bounce_domains.count > 0) iobuf_puts(out, BOUNCES);
  iobuf_puts(out, "\n");
  iobuf_puts(out, RESTRICTIONS);
  iobuf_puts(out, SITE_WIDE);
  return nullptr;
}
