/*
 * Turns a verdict into an exit status, a chain of words, a single word and key=value details.
 * Words are built in a two-link static chain by say, so each call of verdict_words overwrites the
 * previous chain. verdict_details walks that chain again and adds its texts to a bounded buffer.
 */
#include "keys/verdict.h"

#include "keys/key_roles.h"
#include "support/helpers.h"

namespace {

// Two links of three texts each: enough for the longest reason,
// "unable to read ", file, " ", path, ": ", the error text.
constinit err_record words[2] = {};

// The chain always has both links; texts not given are null.
const err_record* say(const char* t1, const char* t2 = nullptr, const char* t3 = nullptr,
                      const char* t4 = nullptr, const char* t5 = nullptr,
                      const char* t6 = nullptr) {
  words[0] = {&words[1], t1, t2, t3};
  words[1] = {nullptr, t4, t5, t6};
  return words;
}

// file, and its path where it is given, then what is wrong.
const err_record* say_about(const verdict& v, const char* what) {
  // For example, file secret with path /etc/k gives secret, " ", /etc/k, then what; without a path
  // the space is dropped too.
  return say(v.file, v.path != nullptr ? " " : nullptr, v.path, what);
}

}  // namespace

int verdict_status(const verdict& v) {
  switch (v.reason) {
    case verdict_reason::good:
      return 0;
    case verdict_reason::no_sender:
    case verdict_reason::forged:
    case verdict_reason::expired:
    case verdict_reason::malformed:
      return EXIT_REJECT;
    // Every key-file reason and both clock reasons fall here, to EXIT_IOFAIL, so mail waits.
    default:
      return EXIT_IOFAIL;
  }
}

const err_record* verdict_words(const verdict& v) {
  switch (v.reason) {
    case verdict_reason::good:
      // Good yields a chain of null texts.
      return say(nullptr);
    case verdict_reason::no_sender:
      return say("$SENDER is not set");
    case verdict_reason::forged:
    case verdict_reason::expired:
    case verdict_reason::malformed:
      return say("cookie doesn't check out");
    case verdict_reason::unreadable:
      return say("unable to read ", v.file, v.path != nullptr ? " " : nullptr, v.path, ": ",
                 sys_errtext(v.error));
    case verdict_reason::empty:
      return say_about(v, " is empty");
    case verdict_reason::too_short:
      static_assert(KEY_LEN_MIN == 16, "the words below name the length");
      return say_about(v, " is shorter than 16 bytes");
    case verdict_reason::not_regular:
      return say_about(v, " is not a regular file");
    case verdict_reason::writable:
      return say_about(v, " is writable by group or others");
    case verdict_reason::readable:
      return say_about(v, " is readable by others");
    case verdict_reason::acl:
      return say_about(v, " has an ACL that names another user or group");
    case verdict_reason::foreign:
      return say_about(v, " belongs to neither root nor the user checking with it");
    case verdict_reason::other_owner:
      return say_about(v, " has another owner than the secret");
    case verdict_reason::clock_before_1970:
      return say("clock is before 1970");
    case verdict_reason::expiry_unfit:
      return say("the bounce tag's expiry does not fit in 64 bits");
  }
  // Reached only for a reason value outside the enumerators.
  return say(nullptr);
}

void verdict_exit(const char* fatal_prefix, const verdict& v) {
  fatal_exit(verdict_status(v), fatal_prefix, verdict_words(v));
}

const char* verdict_word(const verdict& v) {
  switch (v.reason) {
    case verdict_reason::good:
      return "good";
    case verdict_reason::no_sender:
      return "no-sender";
    case verdict_reason::forged:
      return "forged";
    case verdict_reason::expired:
      return "expired";
    case verdict_reason::malformed:
      return "malformed";
    case verdict_reason::clock_before_1970:
    case verdict_reason::expiry_unfit:
      return "clock";
    // All key-file reasons share one word; verdict_details tells them apart.
    default:
      return "key-file";
  }
}

namespace {

struct text {
  char* out;
  uint32_t len, capacity;
  void add(const char* t) {
    // Stops at capacity, cutting the text without a sign; a null text adds nothing; no NUL is
    // written.
    for (; t != nullptr && *t != '\0' && len < capacity; ++t) out[len++] = *t;
  }
};

}  // namespace

uint32_t verdict_details(const verdict& v, const char* form, char* out, uint32_t capacity) {
  text t = {out, 0, capacity};
  // Good and expired: the key that made the tag, and the form it was
  // made for where one is given.
  if (v.key >= 0 && v.key < KEY_ROLE_COUNT) {
    t.add(" key=");
    t.add(KEY_ROLES[v.key].name);
    if (v.reason == verdict_reason::expired) {
      char when[UTC_TEXT_MAX + 1];
      // The length utc_format returns indexes the NUL; UTC_TEXT_MAX + 1 leaves room for it.
      when[utc_format(when, v.expiry)] = '\0';
      t.add(" expiry=");
      t.add(when);
    }
    if (form != nullptr) {
      t.add(" form=");
      t.add(form);
    }
  }
  // Key-file and clock reasons add the problem; clock verdicts have no file, so they get no key
  // field.
  if (verdict_status(v) == EXIT_IOFAIL) {
    if (v.file != nullptr) {
      t.add(" key=");
      t.add(v.file);
    }
    t.add(" problem=\"");
    // The chain is rebuilt here, which invalidates any earlier verdict_words result.
    for (const err_record* r = verdict_words(v); r != nullptr; r = r->next) {
      t.add(r->text1);
      t.add(r->text2);
      t.add(r->text3);
    }
    t.add("\"");
  }
  // The length without a NUL; out is not terminated.
  return t.len;
}
