// tovrin-policy [--delimiters=CHARS] [--bounce-domain=DOMAIN]...
//               [--refuse-untagged-bounces] secret [mailbox...]
//
// A Postfix SMTP access policy service. spawn(8) runs it once per
// connection with standard input, output and error all joined to the
// socket; it answers each request in turn and exits 0 at end of input.
// A recipient whose local part is one of the mailboxes, alone or followed
// by a delimiter and a tag, must carry a good reply tag, judged for the
// request's sender with the secret and, for a tag the secret refuses,
// secret.old, as tovrin-check-rotating judges it:
//   good, or not guarded           action=DUNNO
//   no tag                         action=550 5.7.1 reply tag required
//   refused                        action=550 5.7.1 reply tag refused
//   cannot be judged now           action=451 4.3.0 reply tag cannot be checked now
// A bounce (the null sender) to a bounce domain must carry a good bounce
// tag, which tovrin-tagmap put in the envelope sender of the mail it
// answers, judged for the base address in the same way:
//   good                           action=DUNNO
//   refused                        action=550 5.7.1 bounce tag refused
//   cannot be judged now           action=451 4.3.0 bounce tag cannot be checked now
//   no tag                         action=DUNNO, logged; with --refuse-untagged-bounces
//                                  action=550 5.7.1 bounce to an untagged address refused
// postmaster and abuse take bounces without a tag.
// It never writes to standard error, which is the peer too: what it
// refused, deferred or let through as a bounce goes to the system log,
// facility mail.

#include <syslog.h>
#include <unistd.h>

#include "keys/judge.h"
#include "keys/tag.h"
#include "policy/policy.h"
#include "support/iobuf.h"
#include "support/log.h"
#include "support/sig.h"
#include "tools/clock.h"

namespace {

constexpr const char* IDENT = "tovrin-policy";
// Sender and recipient are logged up to this many bytes each.
constexpr uint32_t LOGGED_MAX = 256;

char input_storage[4096];
// The keys stay between requests, so a key is stretched again only when
// the secret's bytes change; the file itself is read for every request.
constinit judge_keys keys = {};
constinit policy_request request = {};
constinit policy_config config = {};

verdict judge_now(void*, const char* tag, const char* sender, const char* discriminator) {
  const char* secret = config.secret;
  uint64_t now = 0;
  const verdict clock = clock_read(&now);
  if (!verdict_good(clock)) return clock;
  const verdict loaded = judge_load_secret(secret, &keys);
  if (!verdict_good(loaded)) return loaded;
  return judge_tag(secret, &keys, tag, sender, now, discriminator);
}

const char* logged_as(policy_action action) {
  switch (action) {
    case policy_action::dunno:
      return "accepted <";
    case policy_action::defer:
    case policy_action::bounce_defer:
      return "deferred <";
    default:
      return "refused <";
  }
}

void log_answer(const policy_request& r, const policy_answer& a) {
  const bool deferred = a.action == policy_action::defer || a.action == policy_action::bounce_defer;
  log_line line;
  log_start(&line, LOG_MAIL | (deferred ? LOG_ERR : LOG_NOTICE), IDENT);
  log_add(&line, logged_as(a.action));
  log_add_quoted(&line, r.recipient, r.recipient_len, LOGGED_MAX);
  log_add(&line, "> from <");
  log_add_quoted(&line, r.sender, r.sender_len, LOGGED_MAX);
  log_add(&line, ">: ");
  if (a.reason != nullptr)
    log_add(&line, a.reason);
  else
    log_add_texts(&line, verdict_words(a.judged));
  log_send(&line);
}

}  // namespace

int main(int argc, char** argv) {
  sig_ignore_write_faults();
  // Postfix answers the client 451 4.3.5 when the service ends without a
  // reply: mail waits while the administrator mends the configuration.
  if (const char* wrong = policy_args(argc, argv, &config)) log_usage_exit(IDENT, POLICY_USAGE, wrong);

  iobuf in;
  iobuf_init(&in, fd_read, 0, input_storage, sizeof input_storage);
  for (;;) {
    const int got = policy_request_next(&in, &request);
    // End of input, inside a request or between two: no reply.
    if (got == 0) return 0;
    if (got < 0) return EXIT_IOFAIL;
    const policy_answer answer = policy_decide(&request, config, judge_now, nullptr);
    if (answer.action != policy_action::dunno || answer.logged) log_answer(request, answer);
    if (iobuf_puts(&iobuf_out, policy_reply(answer.action)) < 0 || iobuf_flush(&iobuf_out) < 0)
      return EXIT_IOFAIL;
  }
}
