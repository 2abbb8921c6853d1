// tovrin-milter [--listen=unix:PATH] [--trusted=NETWORK]... [--idle=SECONDS]
//               [--delimiters=CHARS] [--bounce-domain=DOMAIN]... [--tag-domain=DOMAIN]...
//               [--lifetime=SECONDS] [--refuse-untagged-bounces] [--log-only[=bounces]]
//               secret [mailbox...]
//
// A mail filter in the milter protocol, for Sendmail and Postfix: a daemon
// on the socket systemd passes it, or on the Unix socket --listen names,
// as its own user, many connections at once from fixed storage. At RCPT
// it judges each recipient by gate/'s rules, as tovrin-policy does, and
// answers with the same SMTP reply; at the end of the message it gives
// the mail the host's users send (a client that logged in, or one of the
// trusted networks, the host itself always among them) the envelope
// sender the outgoing rule makes, tagged for the tag domains, or makes it
// wait where the secret cannot be read. Every decision goes to the system
// log, facility mail, as tovrin-milter.

#include "milter/milter.h"
#include "support/fatal.h"
#include "support/log.h"
#include "support/options.h"
#include "support/sig.h"

namespace {

constexpr const char* FATAL = "tovrin-milter: fatal: ";

constinit milter_config config = {};

}  // namespace

int main(int argc, char** argv) {
  sig_ignore_write_faults();
  usage_help(argc, argv, MILTER_USAGE);
  // A mail system whose filter does not start makes its mail wait (its
  // default action, tempfail as the pages set it).
  // A daemon's standard error goes to the journal, and from there to the
  // system log.
  if (const char* wrong = milter_args(argc, argv, &config))
    fatal_exit(EXIT_REJECT, FATAL, MILTER_USAGE, " (", wrong, ")");
  const int listener = daemon_listener(config.listen);
  if (listener < 0 && config.listen == nullptr)
    fatal_exit(EXIT_REJECT, FATAL, "no socket to serve: give --listen=unix:PATH, or start it from its systemd socket");
  if (listener < 0) fatal_exit(EXIT_IOFAIL, FATAL, "unable to listen on ", config.listen, ": ", &sys_error);
  daemon_run(listener, milter_daemon(&config), FATAL);
}
