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
#include <unistd.h>

#include "keys/bounce.h"
#include "keys/judge.h"
#include "support/fatal.h"
#include "support/helpers.h"
#include "support/iobuf.h"
#include "support/log.h"
#include "support/sig.h"
#include "tagmap/tagmap.h"
#include "tools/clock.h"

namespace {

static_assert(TAGMAP_REQUEST_MAX <= BOUNCE_BASE_MAX,
              "every address tagged is short enough for tovrin-check-rotating --bounce");

constexpr const char* IDENT = "tovrin-tagmap";
constexpr const char* FATAL = "tovrin-tagmap: fatal: ";
// Addresses are logged up to this many bytes.
constexpr uint32_t LOGGED_MAX = 256;

char input_storage[4096];
constinit tagmap_config config = {};
constinit tagmap_request request = {};
// Only the secret: a bounce tag is made with the current key.
constinit judge_keys keys = {};

// The address as it leaves: the local part, the delimiter and the tag,
// then the rest.
char leaving[TAGMAP_REQUEST_MAX + 1 + TAG_MAX + 1];
uint32_t leaving_len = 0;
char base[TAGMAP_REQUEST_MAX + 1];  // the address in lower case, for the cookie

// Makes the tagged form of address in leaving, or says why it cannot.
verdict tag(const char* address, uint32_t len, uint32_t local_len, uint64_t arrival) {
  const verdict loaded = judge_load_secret(config.secret, &keys);
  if (!verdict_good(loaded)) return loaded;
  for (uint32_t i = 0; i < len; ++i) base[i] = ascii_lower(address[i]);
  base[len] = '\0';
  char made[TAG_MAX];
  const uint32_t n =
      bounce_tag(made, key_file_seed(&keys.secret), bounce_expiry(arrival, config.lifetime), base);
  mem_copy(leaving, local_len, address);
  leaving[local_len] = config.delimiter;
  mem_copy(leaving + local_len + 1, n, made);
  mem_copy(leaving + local_len + 1 + n, len - local_len, address + local_len);
  leaving_len = len + 1 + n;
  return VERDICT_GOOD;
}

// One reply, as a netstring: kind, then text, then the texts of chain.
// A failed put shows in the flush that follows every reply.
void reply(const char* kind, const char* text, uint32_t len, const err_record* chain) {
  char digits[NUM_DIGITS_MAX];
  iobuf_put(&iobuf_out, digits, num_format(digits, text_len(kind) + len + err_record_len(chain)));
  iobuf_puts(&iobuf_out, ":");
  iobuf_puts(&iobuf_out, kind);
  iobuf_put(&iobuf_out, text, len);
  iobuf_put_record(&iobuf_out, chain);
  iobuf_puts(&iobuf_out, ",");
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
bool answer(tagmap_request& r) {
  if (r.broken != nullptr) {
    reply("PERM ", r.broken, text_len(r.broken), nullptr);
    log_refusal("", 0, r.broken, nullptr);
    return false;
  }
  if (r.declared > TAGMAP_REQUEST_MAX) {
    reply("PERM ", "request too long", sizeof "request too long" - 1, nullptr);
    log_refusal("", 0, "request too long", nullptr);
    return true;
  }
  uint32_t space = 0;
  while (space < r.got && r.data[space] != ' ') ++space;
  const uint32_t name_len = text_len(TAGMAP_NAME);
  if (space != name_len || mem_diff(r.data, name_len, TAGMAP_NAME) != 0 || space == r.got) {
    reply("PERM ", "no such map here", sizeof "no such map here" - 1, nullptr);
    return true;
  }
  const char* address = r.data + space + 1;
  const uint32_t len = r.got - space - 1;
  const tagmap_target target = tagmap_decide(config, address, len);
  if (!target.tagged) {
    reply("NOTFOUND ", "", 0, nullptr);
    return true;
  }
  uint64_t now = 0;
  verdict v = clock_read(&now);
  if (verdict_good(v)) v = tag(address, len, target.local_len, now);
  if (!verdict_good(v)) {
    reply("TEMP ", "", 0, verdict_words(v));
    log_refusal(address, len, nullptr, verdict_words(v));
    return true;
  }
  reply("OK ", leaving, leaving_len, nullptr);
  return true;
}

int serve() {
  iobuf in;
  iobuf_init(&in, fd_read, 0, input_storage, sizeof input_storage);
  for (;;) {
    const int got = tagmap_request_next(&in, &request);
    if (got == 0) return 0;
    if (got < 0) return EXIT_IOFAIL;
    const bool more = answer(request);
    if (iobuf_flush(&iobuf_out) < 0) return EXIT_IOFAIL;
    if (!more) return EXIT_REJECT;
  }
}

// The one-shot form: the address as it should leave, on standard output.
int print_one() {
  const uint32_t len = text_len(config.address);
  const tagmap_target target = tagmap_decide(config, config.address, len);
  const char* out = config.address;
  uint32_t out_len = len;
  if (target.tagged) {
    const verdict v = tag(config.address, len, target.local_len, config.arrival);
    if (!verdict_good(v))
      fatal_exit(EXIT_IOFAIL, FATAL, nullptr, nullptr, nullptr, nullptr, nullptr, verdict_words(v));
    out = leaving;
    out_len = leaving_len;
  }
  if (iobuf_put(&iobuf_out, out, out_len) < 0 || iobuf_flush(&iobuf_out) < 0)
    fatal_exit(EXIT_IOFAIL, FATAL, "unable to write output: ", nullptr, nullptr, nullptr, nullptr,
               &sys_error);
  return 0;
}

// A usage error: on standard error in the one-shot form; in the service,
// whose standard error is the socket, in the log, and Postfix then defers
// the mail the map was asked about.
[[noreturn]] void usage(int argc, char** argv, const char* wrong) {
  for (int i = 1; i < argc; ++i)
    if (text_starts(argv[i], "--address=") == 1)
      fatal_exit(EXIT_REJECT, FATAL, TAGMAP_USAGE, " (", wrong, ")", nullptr, nullptr);
  log_usage_exit(IDENT, TAGMAP_USAGE, wrong);
}

}  // namespace

int main(int argc, char** argv) {
  sig_ignore_write_faults();
  if (const char* wrong = tagmap_args(argc, argv, &config)) usage(argc, argv, wrong);
  return config.address != nullptr ? print_one() : serve();
}
