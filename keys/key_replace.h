// Making, replacing and retiring a secret, so that the file is never
// empty or partly written, not even on a full disk or while mail is being
// checked: 64 random bytes go to a new file beside it, under a name nobody
// can foresee, created exclusively, written and flushed through its
// descriptor, and put in place by rename(2) in one step. The secret it
// replaces stays beside it as secret.old (a hard link, put in place by
// rename too), for tovrin-check-rotating and tovrin-policy. The new file
// keeps the owner and mode of the old one; a first secret gets mode 600.
// Retiring removes secret.old.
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

#include "keys/key_dir.h"
#include "support/fatal.h"

enum class replace_reason : uint8_t {
  done,
  nothing_to_retire,  // not a fault: there is no secret.old
  not_a_file_name,    // the path names no file: a usage error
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
  no_secret,  // nothing to retire from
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
};

inline constexpr replace_fault REPLACE_DONE = {replace_reason::done, "", 0};
inline bool replace_done(const replace_fault& f) { return f.reason == replace_reason::done; }

// The work on one secret.
struct key_replacement {
  const char* secret;  // the path as given
  key_dir dir;         // its directory, open
  struct stat secret_st;
  bool has_secret;  // a regular file stands at the secret's name
};

// Opens the secret's directory, settles who may work in it (root becomes
// that user), and waits for the lock. A secret, or secret.old, that is a
// link or some other file that is not a regular one is refused, before
// anything is made and again once the lock is held. Retiring needs a
// secret.
replace_fault replace_begin(key_replacement* r, const char* secret, bool retiring);

// Puts a new random key in place of the secret, or makes the first one.
replace_fault replace_secret(key_replacement* r);

// Removes secret.old: nothing_to_retire when there is none.
replace_fault replace_retire(key_replacement* r);

// 0 for done and nothing_to_retire, EXIT_REJECT for a usage error,
// otherwise EXIT_IOFAIL: the secret is then as it was.
int replace_status(const replace_fault& f);

// The fault in words, without a newline; for nothing_to_retire, the line
// that says so. The chain stays valid until the next call.
const err_record* replace_words(const key_replacement& r, const replace_fault& f);
