// tovrin-create expire prefix secret suffix
//
// Prints prefix, the tag (expiry second, ".", cookie) and suffix, with no
// newline. The cookie binds the expiry and $SENDER to the secret file.

#include <errno.h>

#include "cookie/cookie.h"
#include "tags/clock.h"
#include "keys/key_read.h"
#include "support/helpers.h"
#include "support/iobuf.h"
#include "support/sig.h"

namespace {

constexpr const char* FATAL = "tovrin-create: fatal: ";

[[noreturn]] void usage() {
  fatal_exit(EXIT_REJECT, FATAL, "usage: tovrin-create expire prefix secret suffix");
}

char key[SECRET_MAX];

struct tag_text {
  char expiry[NUM_DIGITS_MAX + 1];
  char cookie[COOKIE_LEN];
};

// The steps of a run, up to the tag; a usage error ends it here.
verdict make(int argc, char** argv, tag_text* tag) {
  const char* sender = env_find("SENDER");
  if (sender == nullptr) return VERDICT_NO_SENDER;

  if (argc < 2) usage();
  uint64_t lifetime = 0;
  num_scan(argv[1], &lifetime);
  uint64_t now = 0;
  if (!clock_read(&now)) return VERDICT_CLOCK;
  // Unsigned on purpose: the sum wraps modulo 2^64.
  const uint64_t expiry = now + lifetime;

  if (argc < 4) usage();  // no prefix, or no secret
  // Loaded before the suffix is looked for: an unreadable secret is
  // reported even when the suffix is missing too.
  const int32_t key_len = key_load(argv[3], key);
  const verdict loaded = key_read_verdict(key_len, errno, "secret");
  if (!verdict_good(loaded)) return loaded;
  if (argc < 5) usage();

  tag->expiry[num_format(tag->expiry, expiry)] = '\0';
  cookie_make(tag->cookie, key, key_len, tag->expiry, sender, "");
  return VERDICT_GOOD;
}

}  // namespace

int main(int argc, char** argv) {
  sig_ignore_write_faults();
  tag_text tag;
  const verdict v = make(argc, argv, &tag);
  if (!verdict_good(v)) verdict_exit(FATAL, v);

  if (iobuf_puts(&iobuf_out, argv[2]) < 0 || iobuf_puts(&iobuf_out, tag.expiry) < 0 ||
      iobuf_puts(&iobuf_out, ".") < 0 || iobuf_put(&iobuf_out, tag.cookie, COOKIE_LEN) < 0 ||
      iobuf_puts(&iobuf_out, argv[4]) < 0 || iobuf_flush(&iobuf_out) < 0)
    fatal_exit(EXIT_IOFAIL, FATAL, "unable to write output: ", &sys_error);
  return 0;
}
