// tovrin-secret-replace [--retire] [--] secret
//
// Makes the secret, or replaces it, keeping the one it replaces as
// secret.old; --retire removes secret.old (keys/key_replace.h says how,
// and as whom). Exit status 0 when done; 100 for a usage error; 111 when
// it failed, in which case the secret is as it was.

#include <unistd.h>

#include "keys/key_replace.h"
#include "support/fatal.h"
#include "support/helpers.h"
#include "support/iobuf.h"
#include "support/options.h"
#include "support/sig.h"

namespace {

constexpr const char* FATAL = "tovrin-secret-replace: fatal: ";
constexpr const char* USAGE = "usage: tovrin-secret-replace [--retire] [--] secret";

[[noreturn]] void usage() { fatal_exit(EXIT_REJECT, FATAL, USAGE); }

// One line on standard output; false when it could not be written.
bool say(const char* text, const err_record* chain) {
  iobuf_puts(&iobuf_out, text);
  iobuf_put_record(&iobuf_out, chain);
  return iobuf_puts(&iobuf_out, "\n") == 0 && iobuf_flush(&iobuf_out) == 0;
}

constinit key_replacement work = {};

void end_if_not_done(const replace_fault& f) {
  if (replace_done(f)) return;
  if (f.reason == replace_reason::not_a_file_name) usage();
  // Said, not failed: whether the line could be written changes nothing.
  if (replace_status(f) == 0) {
    say("tovrin-secret-replace: ", replace_words(work, f));
    _exit(0);
  }
  fatal_exit(replace_status(f), FATAL, replace_words(work, f));
}

}  // namespace

int main(int argc, char** argv) {
  sig_ignore_write_faults();
  bool retiring = false;
  options o = options_start(argc, argv, "-");
  while (const char* word = option_next(&o)) {
    if (option_is(word, "--help") || option_is(word, "-h")) {
      if (!say(USAGE, nullptr)) fatal_exit(EXIT_IOFAIL, FATAL, "unable to write output: ", &sys_error);
      return 0;
    }
    if (!option_is(word, "--retire")) usage();
    retiring = true;
  }
  if (argc - o.next != 1 || argv[o.next][0] == '\0') usage();

  end_if_not_done(replace_begin(&work, argv[o.next], retiring));
  end_if_not_done(retiring ? replace_retire(&work) : replace_secret(&work));
  return 0;
}
