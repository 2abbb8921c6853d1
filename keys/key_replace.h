// Making, replacing, staging, promoting and retiring a secret, so that no
// key file is ever empty or partly written, not even on a full disk or
// while mail is being checked: the key (64 random bytes, or one given)
// goes to a new file beside it, under a name nobody can foresee, created
// exclusively, written and flushed through its descriptor, and put in
// place by rename(2) in one step. The new file keeps the owner and mode of
// the secret; a first secret gets mode 600.
//
// The steps, for the key files of keys/key_roles.h:
// - replace: the new key becomes the secret; the secret it replaces stays
//   beside it as secret.old (a hard link, put in place by rename too);
// - stage: the new key becomes secret.new, which every checker accepts
//   and nothing issues with;
// - promote: secret.new becomes the secret, the secret secret.old;
// - retire: secret.old goes.
// A key moves between key files by rename, and a promotion puts the
// secret's key in secret.old before secret.new's takes the secret's
// place, so that every key stays in some key file throughout; a check that
// meets a promotion half-way judges again (keys/judge.h).
//
// Root may replace any user's secret without giving that user anything:
// where someone other than root could change the directory (key_dir.h),
// every step runs as that one user, who must own the secret, so nothing
// is done that the user could not do alone; where two could, or group or
// others could, nothing is done. Runs on one secret take turns through
// the lock SECRET.lock beside it, a file only that user or root can open.
// Every name is taken in the directory's descriptor, never through a path
// that someone could swap, and a rename never follows a directory.
//
// Each step returns a fault (replace_done when there is none) that
// replace_words puts into words, as a verdict is put into words: the
// caller reports it in its own way.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include "cookie/cookie.h"
#include "keys/key_dir.h"
#include "keys/key_read.h"
#include "keys/verdict.h"
#include "support/fatal.h"

enum class replace_step : uint8_t { replace, stage, promote, retire };

// The lock beside the secret that runs on it take turns through.
inline constexpr const char* REPLACE_LOCK_SUFFIX = ".lock";

// A key given to install instead of a random one, read once the run has
// taken the owner's identity, with that user's rights: a file named by
// --from (or a link to one) that the owner could not read is not read.
struct given_key {
  const char* from;  // as the command line named it; "-" is standard input
  char bytes[SECRET_MAX];
  int32_t len;
};

enum class replace_reason : uint8_t {
  done,
  nothing_to_retire,   // not a fault: there is no secret.old
  nothing_to_promote,  // not a fault: there is no secret.new
  old_dropped,         // done, and the secret.old a promotion replaced is gone
  not_a_file_name,     // the path names no file: a usage error
  key_too_short,       // a given key: a usage error too
  key_too_long,
  key_unreadable,
  // The directory, as key_dir_open finds it, and who may work there.
  dir_unopenable,
  dir_open_to_others,
  dir_link_in_open_dir,
  two_writers,
  writer_not_owner,
  cannot_become,
  // The files in it.
  link_in_place,  // the secret (or the file of suffix beside it) is a symbolic link
  odd_in_place,   // ... or some other file that is not a regular one
  lock_not_own,
  lock_busy,
  no_secret,  // nothing to stage beside, promote over or retire from
  staged,     // a plain replacement while a key is staged
  new_untrusted,  // secret.new breaks a trust rule (verdict)
  changed_under_us,
  // A system call failed: "WHAT SECRET: ERROR".
  name_too_long,
  no_random,
  cannot_look,
  lock_unopenable,
  lock_failed,
  cannot_remove_old,
  cannot_make_new,
  cannot_write_new,
  cannot_keep_old,
  cannot_put_in_place,
};

struct replace_fault {
  replace_reason reason;
  const char* suffix;  // the file beside the secret it is about: "" for the secret itself
  int error;           // errno, where a system call failed
  verdict broken;      // for new_untrusted
};

inline constexpr replace_fault REPLACE_DONE = {replace_reason::done, "", 0, VERDICT_GOOD};
inline bool replace_done(const replace_fault& f) { return f.reason == replace_reason::done; }

// The work on one secret.
struct key_replacement {
  const char* secret;  // the path as given
  replace_step step;
  const given_key* given;  // the key to install, or null for a random one
  int64_t group;           // the group the new file gets, or -1 for the secret's
  int32_t mode;            // the mode it gets, or -1 for the secret's
  key_dir dir;             // its directory, open
  struct stat secret_st;
  bool has_secret;  // a regular file stands at the secret's name
  bool has_new;     // ... and at secret.new's
  char dropped[COOKIE_LEN];  // the fingerprint of a secret.old a promotion replaced
};

// Reads the key to install from fd, all of it: at least KEY_LEN_MIN and at
// most SECRET_MAX bytes (only that many count, so a longer one would hide
// a difference). Done, or the fault.
replace_fault given_key_read(int fd, given_key* key);

// True when mode is one a checker trusts for a key file: permission bits
// alone, none that lets group or others write or others read.
bool replace_mode_trusted(uint64_t mode);

// Opens the secret's directory, settles who may work in it (root becomes
// that user), and waits for the lock, for step with given (or null). A key
// file that is a link or some other file that is not a regular one is
// refused, before anything is made and again once the lock is held. Every
// step but a plain replacement needs a secret; a plain replacement needs
// nothing staged.
replace_fault replace_begin(key_replacement* r, const char* secret, replace_step step, const given_key* given);

// Opens the secret's directory and settles who may work in it, as
// replace_begin does, for a run that only looks (--status): root becomes
// the one user besides root who could change the directory, the owner of
// the secret's entry, so that a link in its place shows only what that
// user could read. No lock is taken.
replace_fault replace_look(key_replacement* r, const char* secret);

// Runs the step begun: done, or the fault; nothing_to_retire,
// nothing_to_promote and old_dropped are done as well, with a line to say.
replace_fault replace_run(key_replacement* r);

// 0 for done and the faults that are not faults, EXIT_REJECT for a usage
// error, otherwise EXIT_IOFAIL: the key files are then as they were.
int replace_status(const replace_fault& f);

// The fault in words, without a newline; for one that is not a fault, the
// line that says what happened. The chain stays valid until the next call.
const err_record* replace_words(const key_replacement& r, const replace_fault& f);
