// tovrin-tagmap [--lifetime=SECONDS] [--delimiter=C] [--mailbox=NAME]... secret domain...
// tovrin-tagmap --address=ADDR --arrival=EPOCH [the same options] secret domain...
//
// Tags the envelope sender of outgoing mail: local@domain leaves as
// local+EXPIRY.COOKIE@domain, a bounce tag (keys/bounce.h) good from the
// message's arrival to the next UTC midnight plus the lifetime (default a
// week), for the domains named; other addresses leave as they are
// (tagmap_decide). The secret is trusted by the rules of
// tovrin-check-rotating, and read only for an address to be tagged, so a
// broken secret holds up only the mail it must tag.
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

#include <syslog.h>

#include "keys/bounce.h"
#include "keys/clock.h"
#include "keys/judge.h"
#include "support/fatal.h"
#include "support/iobuf.h"
#include "support/log.h"
#include "support/sig.h"
#include "tagmap/tagmap.h"

namespace {

constexpr const char* IDENT = "tovrin-tagmap";
constexpr const char* FATAL = "tovrin-tagmap: fatal: ";
// Addresses are logged up to this many bytes.
constexpr uint32_t LOGGED_MAX = 256;

constinit tagmap_config config = {};
constinit tagmap_request request = {};
// Only the secret: a bounce tag is made with the current key.
constinit judge_keys keys = {};

// The address as it leaves.
char leaving[TAGMAP_LEAVING_MAX];
uint32_t leaving_len = 0;

// Makes the tagged form of address in leaving, or says why it cannot.
verdict tag(const char* address, uint32_t len, const tagmap_target& target, uint64_t arrival) {
  uint64_t expiry = 0;
  if (!bounce_expiry(arrival, config.lifetime, &expiry)) return {verdict_reason::expiry_unfit, nullptr, nullptr, 0};
  const verdict loaded = judge_load_secret(config.secret, &keys);
  if (!verdict_good(loaded)) return loaded;
  leaving_len = tagmap_leaving(leaving, config, address, target, len,
                               key_file_seed(&keys.files[KEY_SECRET]), expiry);
  return VERDICT_GOOD;
}

void log_refusal(const char* address, uint32_t len, const char* why, const err_record* chain) {
  log_line line;
  log_start(&line, LOG_MAIL | LOG_ERR, IDENT);
  log_add(&line, "cannot tag <");
  log_add_quoted(&line, address, len, LOGGED_MAX);
  log_add(&line, ">: ");
  if (why != nullptr) log_add(&line, why);
  log_add_texts(&line, chain);
  log_send(&line);
}

// Answers one complete request; false when the stream cannot go on.
bool answer(void*) {
  tagmap_query q;
  if (const char* why = tagmap_split(request, &q)) {
    tagmap_reply("PERM ", why, text_len(why), nullptr);
    // A request of another map is no fault of the stream's, nor the log's.
    if (request.broken != nullptr || request.declared > TAGMAP_REQUEST_MAX) log_refusal("", 0, why, nullptr);
    return request.broken == nullptr;
  }
  const tagmap_target target = tagmap_decide(config, q.address, q.len);
  if (!target.tagged) {
    tagmap_reply("NOTFOUND ", "", 0, nullptr);
    return true;
  }
  uint64_t now = 0;
  verdict v = clock_read(&now);
  if (verdict_good(v)) v = tag(q.address, q.len, target, now);
  if (!verdict_good(v)) {
    tagmap_reply("TEMP ", "", 0, verdict_words(v));
    log_refusal(q.address, q.len, nullptr, verdict_words(v));
    return true;
  }
  tagmap_reply("OK ", leaving, leaving_len, nullptr);
  return true;
}

// The one-shot form: the address as it should leave, on standard output.
int print_one() {
  const uint32_t len = text_len(config.address);
  const tagmap_target target = tagmap_decide(config, config.address, len);
  const char* out = config.address;
  uint32_t out_len = len;
  if (target.tagged) {
    const verdict v = tag(config.address, len, target, config.arrival);
    if (!verdict_good(v)) verdict_exit(FATAL, v);
    out = leaving;
    out_len = leaving_len;
  }
  if (iobuf_put(&iobuf_out, out, out_len) < 0 || iobuf_flush(&iobuf_out) < 0)
    fatal_exit(EXIT_IOFAIL, FATAL, "unable to write output: ", &sys_error);
  return 0;
}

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
  return config.address != nullptr ? print_one() : service_run(tagmap_service(&request, answer));
}
