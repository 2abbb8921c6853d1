// tovrin-secret-replace [--stage|--promote|--retire|--status] [--from=FILE]
//                       [--group=GID] [--mode=MODE] [--] secret
//
// Makes the secret, or replaces it, keeping the one it replaces as
// secret.old; --stage puts a new key in secret.new, --promote makes it the
// secret, --retire removes secret.old (keys/key_replace.h says how, and as
// whom). --from installs the key in FILE ("-": standard input) instead of
// a random one, with a plain replacement or --stage; --group and --mode
// give the file made the group (a number) and mode (octal) asked for. --status changes
// nothing and prints a line for each key file (keys/key_status.h).
// Exit status 0 when done; 100 for a usage error; 111 when it failed, in
// which case the key files are as they were; for --status, 0 when every
// key file is trusted, else 111.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keys/key_replace.h"
#include "keys/key_status.h"
#include "support/fatal.h"
#include "support/helpers.h"
#include "support/iobuf.h"
#include "support/options.h"
#include "support/sig.h"

namespace {

constexpr const char* FATAL = "tovrin-secret-replace: fatal: ";
constexpr const char* USAGE =
    "usage: tovrin-secret-replace [--stage|--promote|--retire|--status] [--from=FILE] [--group=GID] "
    "[--mode=MODE] [--] secret";

[[noreturn]] void usage() { fatal_exit(EXIT_REJECT, FATAL, USAGE); }

// One line on standard output; false when it could not be written.
bool say(const char* text, const err_record* chain, const char* more = nullptr, uint32_t more_len = 0) {
  iobuf_puts(&iobuf_out, text);
  iobuf_put_record(&iobuf_out, chain);
  iobuf_put(&iobuf_out, more, more_len);
  return iobuf_puts(&iobuf_out, "\n") == 0 && iobuf_flush(&iobuf_out) == 0;
}

constinit key_replacement work = {};
constinit given_key given = {};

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

// The key to install, read once the run is the secret's owner: a file (or
// a link) that the owner could not read is not read. Root hands over a
// key of its own on standard input, which the shell opens for it.
void read_given(const char* from) {
  given.from = from;
  const bool standard_input = option_is(from, "-");
  int fd = standard_input ? 0 : open(from, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Opened without waiting for a FIFO's writer, read as it comes.
  if (fd >= 0 && !standard_input) fcntl(fd, F_SETFL, 0);
  const replace_fault f = fd < 0 ? replace_fault{replace_reason::key_unreadable, "", errno, VERDICT_GOOD}
                                 : given_key_read(fd, &given);
  if (fd > 0) close(fd);
  end_if_not_done(f);
}

// --status: a line for each key file there is, read as the secret's owner
// where someone besides root could change its directory.
int status(const char* secret) {
  const replace_fault f = replace_look(&work, secret);
  const bool no_dir = f.reason == replace_reason::dir_unopenable && f.error == ENOENT;
  if (!no_dir) end_if_not_done(f);
  // The secret's owner, where a link leads to one this user can see.
  struct stat st;
  const bool has_secret = !no_dir && work.has_secret;
  const bool seen = has_secret && fstatat(work.dir.fd, work.dir.name, &st, 0) == 0;
  const uid_t owner = seen ? st.st_uid : has_secret ? work.secret_st.st_uid : static_cast<uid_t>(-1);
  bool all_trusted = true;
  static key_status s;
  for (int k = 0; k < KEY_ROLE_COUNT && !no_dir; ++k) {
    key_status_of(work.dir.fd, work.dir.name, secret, k, owner, &s);
    if (!s.present) continue;
    all_trusted = all_trusted && s.trusted;
    if (!say("", nullptr, s.line, s.len)) fatal_exit(EXIT_IOFAIL, FATAL, "unable to write output: ", &sys_error);
  }
  if (!has_secret) fatal_exit(EXIT_IOFAIL, FATAL, "there is no secret ", secret);
  return all_trusted ? 0 : EXIT_IOFAIL;
}

}  // namespace

int main(int argc, char** argv) {
  sig_ignore_write_faults();
  replace_step step = replace_step::replace;
  bool stepped = false, showing = false;
  const char* from = nullptr;
  work.group = -1;
  work.mode = -1;
  options o = options_start(argc, argv, "-");
  while (char* word = option_next(&o)) {
    if (option_is(word, "--help") || option_is(word, "-h")) {
      if (!say(USAGE, nullptr)) fatal_exit(EXIT_IOFAIL, FATAL, "unable to write output: ", &sys_error);
      return 0;
    }
    if (const char* file = option_value(word, "--from")) {
      if (from != nullptr || file[0] == '\0') usage();
      from = file;
      continue;
    }
    uint64_t number = 0;
    if (const char* gid = option_value(word, "--group")) {
      if (work.group >= 0 || !num_whole(gid, &number) || number >= UINT32_MAX) usage();
      work.group = static_cast<int64_t>(number);
      continue;
    }
    if (const char* mode = option_value(word, "--mode")) {
      if (work.mode >= 0 || !option_mode(mode, &number) || !replace_mode_trusted(number)) usage();
      work.mode = static_cast<int32_t>(number);
      continue;
    }
    const replace_step steps[] = {replace_step::stage, replace_step::promote, replace_step::retire};
    const char* const names[] = {"--stage", "--promote", "--retire"};
    bool known = option_is(word, "--status");
    if (known) showing = true;
    for (int k = 0; k < 3 && !known; ++k)
      if (option_is(word, names[k])) known = true, step = steps[k];
    if (!known || stepped) usage();
    stepped = true;
  }
  if (argc - o.next != 1 || argv[o.next][0] == '\0') usage();
  const bool takes_key = !showing && (step == replace_step::replace || step == replace_step::stage);
  if ((from != nullptr || work.group >= 0 || work.mode >= 0) && !takes_key) usage();
  const char* secret = argv[o.next];
  if (showing) return status(secret);

  end_if_not_done(replace_begin(&work, secret, step, from != nullptr ? &given : nullptr));
  if (from != nullptr) read_given(from);
  end_if_not_done(replace_run(&work));
  return 0;
}
