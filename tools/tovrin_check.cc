// tovrin-check secret cookie
//
// Exit status 0 when the tag is unexpired and its cookie is the one the
// secret file gives for $SENDER; 100 when refused; 111 when the secret cannot
// be read or is empty, or the clock is before 1970. Never writes to standard
// output.

#include <errno.h>

#include "tags/clock.h"
#include "keys/key_read.h"
#include "tags/tag.h"
#include "support/helpers.h"
#include "support/sig.h"

namespace {

constexpr const char* FATAL = "tovrin-check: fatal: ";

[[noreturn]] void usage() {
  fatal_exit(EXIT_REJECT, FATAL, "usage: tovrin-check secret cookie");
}

char key[SECRET_MAX];

// The steps of a run, up to the judgement; a usage error ends it here.
verdict judge(int argc, char** argv) {
  const char* sender = env_find("SENDER");
  if (sender == nullptr) return VERDICT_NO_SENDER;
  if (argc < 2) usage();
  // Loaded before the tag is looked for: an unreadable secret is a
  // temporary failure even when the tag is missing too.
  const int32_t key_len = key_load(argv[1], key);
  const verdict loaded = key_read_verdict(key_len, errno, "secret");
  if (!verdict_good(loaded)) return loaded;
  if (argc < 3) usage();

  uint64_t now = 0;
  if (!clock_read(&now)) return VERDICT_CLOCK;
  return tag_is_good(argv[2], key, key_len, sender, now) ? VERDICT_GOOD : VERDICT_FORGED;
}

}  // namespace

int main(int argc, char** argv) {
  sig_ignore_write_faults();
  const verdict v = judge(argc, argv);
  if (!verdict_good(v)) verdict_exit(FATAL, v);
  return 0;
}
