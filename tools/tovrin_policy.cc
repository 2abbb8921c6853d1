// tovrin-policy [--listen=unix:PATH] [--delimiters=CHARS] [--bounce-domain=DOMAIN]...
//               [--tag-domain=DOMAIN]... [--lifetime=SECONDS] [--refuse-untagged-bounces]
//               [--log-only[=bounces]] secret [mailbox...]
//
// tovrin-policy --postfix-lines [the same arguments]
//
// A policy service in Postfix's protocol. Run by Postfix's spawn(8) for
// each connection its policy client opens, it answers the requests on its
// standard input, output and error, all joined to the socket, and exits 0
// at end of input. Given a socket by systemd (socket activation), or with
// --listen, it is a daemon instead, as its own user, for Exim's
// ${readsocket}: many connections at once, each request answered. The
// rules are gate/'s: a guarded mailbox takes only mail with a good reply
// tag, a bounce to a bounce domain only one with a good bounce tag, judged
// with the secret and the key files beside it, and every decision goes to
// the system log, facility mail; the return path of outgoing mail is
// tagged for the tag domains. With --postfix-lines it prints, for the
// arguments that follow, the lines for main.cf that ask it only about the
// mail it judges, and exits.

#include "policy/policy.h"
#include "support/iobuf.h"
#include "support/log.h"
#include "support/options.h"
#include "support/sig.h"

namespace {

constexpr const char* IDENT = "tovrin-policy";
constexpr const char* FATAL = "tovrin-policy: fatal: ";

constinit policy_request request = {};
constinit policy_config config = {};

bool answer(void*) { return policy_answer(request, config, &iobuf_out); }

// The lines for main.cf, on standard output; a usage error on standard
// error, since a person runs this.
int postfix_lines(int argc, char** argv) {
  const char* wrong = policy_args(argc, argv, &config);
  if (wrong == nullptr) wrong = policy_postfix_lines(&iobuf_out, config);
  if (wrong != nullptr) fatal_exit(EXIT_REJECT, FATAL, POLICY_USAGE, " (", wrong, ")");
  if (iobuf_flush(&iobuf_out) < 0) fatal_exit(EXIT_IOFAIL, FATAL, "unable to write output: ", &sys_error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sig_ignore_write_faults();
  usage_help(argc, argv, POLICY_USAGE);
  if (argc > 1 && option_is(argv[1], "--postfix-lines")) return postfix_lines(argc - 1, argv + 1);
  // Postfix answers the client 451 4.3.5 when the service ends without a
  // reply: mail waits while the administrator mends the configuration.
  if (const char* wrong = policy_args(argc, argv, &config)) log_usage_exit(IDENT, POLICY_USAGE, wrong);
  const int listener = daemon_listener(config.listen);
  if (listener < 0 && config.listen != nullptr)
    fatal_exit(EXIT_IOFAIL, FATAL, "unable to listen on ", config.listen, ": ", &sys_error);
  if (listener >= 0) daemon_run(listener, policy_daemon(&config), FATAL);
  return service_run(policy_service(&request, answer));
}
