// tovrin-tagmap [--lifetime=SECONDS] [--delimiter=C] [--mailbox=NAME]... secret domain...
// tovrin-tagmap --address=ADDR --arrival=EPOCH [the same options] secret domain...
//
// Tags the envelope sender of outgoing mail: local@domain leaves as
// local+EXPIRY.COOKIE@domain, a bounce tag good from the message's arrival
// to the next UTC midnight plus the lifetime (default a week), for the
// domains named; other addresses leave as they are (gate/'s outgoing
// rule). The secret is trusted by the rules of tovrin-check-rotating, and
// read only for an address to be tagged, so a broken secret holds up only
// the mail it must tag.
//
// The first form is a Postfix socketmap table service, which spawn(8) runs
// once per connection: requests "tag ADDRESS" as netstrings on standard
// input, replies on standard output: "OK tagged-address" or "NOTFOUND ",
// "TEMP why" when the secret cannot be read or trusted, "PERM why" for
// another map's name or a request it cannot read. It never writes to
// standard error, which spawn joins to the socket; why it answered TEMP or
// PERM goes to the system log, facility mail. The key is stretched again
// only when the secret's bytes change.
//
// The second form, for Exim's return_path, prints ADDR as it should leave
// a message that arrived at EPOCH, with no newline, and exits 0; or exits
// 111 with one line on standard error when the secret cannot be read or
// trusted, so that the delivery is deferred.

#include "support/fatal.h"
#include "support/log.h"
#include "support/sig.h"
#include "tagmap/tagmap.h"

namespace {

constexpr const char* IDENT = "tovrin-tagmap";
constexpr const char* FATAL = "tovrin-tagmap: fatal: ";

constinit tagmap_config config = {};
constinit tagmap_request request = {};

bool answer(void*) { return tagmap_answer(request, config); }

// A usage error: on standard error in the one-shot form; in the service,
// whose standard error is the socket, in the log, and Postfix then defers
// the mail the map was asked about.
[[noreturn]] void usage(int argc, char** argv, const char* wrong) {
  for (int i = 1; i < argc; ++i)
    if (text_starts(argv[i], "--address=") == 1) fatal_exit(EXIT_REJECT, FATAL, TAGMAP_USAGE, " (", wrong, ")");
  log_usage_exit(IDENT, TAGMAP_USAGE, wrong);
}

}  // namespace

int main(int argc, char** argv) {
  sig_ignore_write_faults();
  usage_help(argc, argv, TAGMAP_USAGE);
  if (const char* wrong = tagmap_args(argc, argv, &config)) usage(argc, argv, wrong);
  return config.address != nullptr ? tagmap_print_one(config) : service_run(tagmap_service(&request, answer));
}
