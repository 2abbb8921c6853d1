/*
 * Turns a replace_fault into words for the caller to print, as a chain of err_record links each
 * holding three texts. replace_words picks the texts by reason and hands them to say, which fills
 * one static three-link chain; numbers, paths and fingerprints are first formatted into static
 * buffers of their own. Both the chain and those buffers are overwritten by the next call, so the
 * caller prints one result before asking for another. The reasons not named in replace_words reach
 * the default and end "WHAT SECRET: ERROR".
 */
#include <limits.h>

#include "keys/key_replace.h"
#include "keys/key_roles.h"
#include "support/helpers.h"

namespace {

constexpr const char* ONLY_THEM = "; only root and the secret's owner may write there";

// Three links of three texts each: enough for the longest fault, the two
// writers of a directory.
constinit err_record words[3] = {};

// Fills the nine texts in order across the three links, each link pointing to the next and the
// last to null; texts not given stay null. Every call rewrites the same chain.
const err_record* say(const char* t1, const char* t2 = nullptr, const char* t3 = nullptr,
                      const char* t4 = nullptr, const char* t5 = nullptr, const char* t6 = nullptr,
                      const char* t7 = nullptr, const char* t8 = nullptr, const char* t9 = nullptr) {
  words[0] = {&words[1], t1, t2, t3};
  words[1] = {&words[2], t4, t5, t6};
  words[2] = {nullptr, t7, t8, t9};
  return words;
}

// The decimal text of n, in storage of its own (one per slot).
const char* decimal(uint64_t n, int slot) {
  // Two slots, because the two-writers line formats two numbers before either is printed; with one
  // buffer the second would overwrite the first. num_format returns the digit count, where the
  // terminator goes.
  static char texts[2][NUM_DIGITS_MAX + 1];
  texts[slot][num_format(texts[slot], n)] = '\0';
  return texts[slot];
}

// The directory as the caller named it.
const char* given_dir(const key_replacement& r) {
  static char shown[PATH_MAX];
  // dir.name points n bytes into the path as given, so the n - 1 bytes before it are the directory
  // without its last slash: for "/etc/tovrin/secret" n is 12 and "/etc/tovrin" is shown. n 0 is a
  // bare name in the working directory; n 1 is a name just under "/".
  const uint32_t n = static_cast<uint32_t>(r.dir.name - r.secret);
  if (n == 0) return ".";
  if (n == 1) return "/";
  mem_copy(shown, n - 1, r.secret);
  shown[n - 1] = '\0';
  return shown;
}

// The lock's name beside the secret, as take_turn made it.
const char* lock_name(const key_replacement& r) {
  static char name[NAME_MAX + 1];
  // Where the lock's name would not fit, the secret's own name is shown instead.
  return key_beside(name, sizeof name, r.dir.name, REPLACE_LOCK_SUFFIX) ? name : r.dir.name;
}

const char* const NEW = KEY_ROLES[KEY_NEW].suffix;
const char* const OLD = KEY_ROLES[KEY_OLD].suffix;

// A fingerprint as a text.
const char* fingerprint(const char letters[COOKIE_LEN]) {
  // The fingerprint is COOKIE_LEN letters with no terminator; the copy adds one.
  static char text[COOKIE_LEN + 1];
  mem_copy(text, COOKIE_LEN, letters);
  text[COOKIE_LEN] = '\0';
  return text;
}

// Where a given key came from, as a line names it.
const char* given_name(const key_replacement& r) {
  if (r.given == nullptr) return "";
  // Only the exact text "-" means standard input, as --from takes it.
  return text_len(r.given->from) == 1 && r.given->from[0] == '-' ? "standard input" : r.given->from;
}

// What a step would have done.
const char* done_word(replace_step step) {
  // A plain replacement falls out of the switch to "replaced"; the word ends the no_secret line.
  switch (step) {
    case replace_step::stage:
      return "staged";
    case replace_step::promote:
      return "promoted";
    case replace_step::retire:
      return "retired";
    case replace_step::replace:
      break;
  }
  return "replaced";
}

// What failed, for the faults that end "WHAT SECRET: ERROR".
const char* what_failed(replace_reason reason) {
  // Exactly the reasons that replace_words leaves to its default, so the default never gets null
  // here; any other reason gives null.
  switch (reason) {
    case replace_reason::name_too_long:
      return "the name is too long for ";
    case replace_reason::no_random:
      return "cannot draw random bytes for ";
    case replace_reason::cannot_look:
      return "cannot look at the files beside ";
    case replace_reason::lock_unopenable:
      return "cannot open the lock beside ";
    case replace_reason::lock_failed:
      return "cannot take the lock beside ";
    case replace_reason::cannot_make_new:
      return "cannot make a new file beside ";
    case replace_reason::cannot_write_new:
      return "cannot write a new secret beside ";
    case replace_reason::cannot_put_in_place:
      return "cannot put the new secret in place of ";
    default:
      return nullptr;
  }
}

}  // namespace

const err_record* replace_words(const key_replacement& r, const replace_fault& f) {
  const key_dir& d = r.dir;
  switch (f.reason) {
    case replace_reason::done:
      // Done has no words: every text in the chain is null.
      return say(nullptr);
    case replace_reason::nothing_to_retire:
      return say("nothing to retire: there is no ", r.secret, OLD);
    case replace_reason::nothing_to_promote:
      return say("nothing to promote: there is no ", r.secret, NEW);
    case replace_reason::old_dropped:
      return say(r.secret, OLD, ", fingerprint ", fingerprint(r.dropped),
                 ", was replaced by the secret before it: its tags no longer check");
    case replace_reason::not_a_file_name:
      return say("not a file name: ", r.secret);
    case replace_reason::key_too_short:
      // Ties the numbers written in the two lines below to the constants, so changing either
      // constant stops the build until the words agree.
      static_assert(KEY_LEN_MIN == 16 && SECRET_MAX == 64, "the words name the lengths");
      return say("the key from ", given_name(r), " is shorter than 16 bytes; nothing was changed");
    case replace_reason::key_too_long:
      return say("the key from ", given_name(r),
                 " is longer than 64 bytes, of which only 64 would count; nothing was changed");
    case replace_reason::key_unreadable:
      return say("cannot read the key from ", given_name(r), ": ", sys_errtext(f.error));
    case replace_reason::dir_unopenable:
      return say("cannot open the directory ", d.where, ": ", sys_errtext(f.error));
    case replace_reason::dir_open_to_others:
      return say(d.where, " is writable by group or others", ONLY_THEM);
    case replace_reason::dir_link_in_open_dir:
      return say(d.where, " is a symbolic link in a directory that someone besides root may write");
    case replace_reason::two_writers:
      // The longest line, eight texts of the nine, and the reason decimal keeps two slots.
      return say(d.writer_where[0], " is writable by user ", decimal(d.writers[0], 0), " and ",
                 d.writer_where[1], " by user ", decimal(d.writers[1], 1), ONLY_THEM);
    case replace_reason::writer_not_owner:
      return say(d.writer_where[0], " is writable by user ", decimal(d.writers[0], 0),
                 ", not only by root and the owner of ", r.secret);
    case replace_reason::cannot_become:
      return say("cannot become user ", decimal(d.writers[0], 0), " to replace ", r.secret, ": ",
                 sys_errtext(f.error));
    case replace_reason::link_in_place:
      return say(r.secret, f.suffix, " is a symbolic link; replace or remove it by hand");
    case replace_reason::odd_in_place:
      return say(r.secret, f.suffix, " is not a regular file; replace or remove it by hand");
    case replace_reason::lock_not_own:
      return say("the lock ", lock_name(r), " beside ", r.secret, " is not a file of this user's own");
    case replace_reason::lock_busy:
      return say("another tovrin-secret-replace is still working in ", given_dir(r));
    case replace_reason::no_secret:
      return say("there is no secret ", r.secret, "; nothing was ", done_word(r.step));
    case replace_reason::staged:
      return say(r.secret, NEW, " is staged: promote it (--promote) or stage another (--stage); nothing was changed");
    case replace_reason::new_untrusted:
      // Only the first link is rewritten: its text comes first, then the verdict's own chain,
      // which lives as long as verdict_words keeps it.
      words[0] = {verdict_words(f.broken), "cannot promote: ", nullptr, nullptr};
      return words;
    case replace_reason::cannot_remove_old:
      return say("cannot remove the ", OLD, " beside ", r.secret, ": ", sys_errtext(f.error));
    case replace_reason::cannot_keep_old:
      return say("cannot keep the old secret as the ", OLD, " beside ", r.secret, ": ", sys_errtext(f.error));
    case replace_reason::changed_under_us:
      // install does not remove its freshly named file on this fault, so a ".tovrin-" file may be
      // left beside the secret.
      return say("the directory changed while ", r.secret, " was replaced; look at it by hand");
    default:
      return say(what_failed(f.reason), r.secret, ": ", sys_errtext(f.error));
  }
}
