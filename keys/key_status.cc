/*
 * Builds an administrator's status line for one key file, showing a fingerprint instead of the
 * key. key_status_of opens and judges the file through key_read_trusted, or, when it cannot be
 * opened, judges what fstatat shows; add_fields then writes the fields and add_state the verdict.
 * Every write goes through add, which cuts the text at KEY_STATUS_MAX.
 */
#include "keys/key_status.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keys/key_read.h"
#include "keys/key_trust.h"
#include "tags/tag.h"
#include "support/helpers.h"

// A key longer than SECRET_MAX is fingerprinted by its first SECRET_MAX bytes only.
void key_fingerprint(char out[COOKIE_LEN], const char* key, int32_t key_len) {
  cookie_make(out, key, key_len < SECRET_MAX ? key_len : SECRET_MAX, "0", "tovrin key fingerprint",
              REPLY_DISCRIMINATOR);
}

namespace {

void add(key_status* s, const char* text, uint32_t len) {
  // Cuts the text so the line never reaches KEY_STATUS_MAX, keeping one byte spare; once the line
  // is full, len becomes 0 and nothing more is added.
  if (s->len + len >= KEY_STATUS_MAX) len = KEY_STATUS_MAX - 1 - s->len;
  mem_copy(s->line + s->len, len, text);
  s->len += len;
}

void add_text(key_status* s, const char* text) { add(s, text, text_len(text)); }

void add_number(key_status* s, uint64_t n) {
  char digits[NUM_DIGITS_MAX];
  add(s, digits, num_format(digits, n));
}

// Four octal digits, special bits first: mode 0640 writes 0640, and 04755 writes 4755.
void add_mode(key_status* s, mode_t mode) {
  const char digits[4] = {static_cast<char>('0' + (mode >> 9 & 7)), static_cast<char>('0' + (mode >> 6 & 7)),
                          static_cast<char>('0' + (mode >> 3 & 7)), static_cast<char>('0' + (mode & 7))};
  add(s, digits, 4);
}

// The fields up to the state, for the file opened as fd.
void add_fields(key_status* s, const struct stat& st, const char* key, int32_t key_len) {
  // A key of zero bytes, or one that could not be read (len -1), shows "-".
  if (key_len > 0) {
    char fingerprint[COOKIE_LEN];
    key_fingerprint(fingerprint, key, key_len);
    add(s, fingerprint, COOKIE_LEN);
  } else {
    add_text(s, "-");
  }
  add_text(s, " ");
  add_number(s, static_cast<uint64_t>(st.st_size));
  add_text(s, " ");
  add_number(s, st.st_uid);
  add_text(s, ":");
  add_number(s, st.st_gid);
  add_text(s, " ");
  add_mode(s, st.st_mode & 07777);
  add_text(s, " ");
  char mtime[UTC_TEXT_MAX];
  add(s, mtime, utc_format(mtime, st.st_mtime < 0 ? 0 : static_cast<uint64_t>(st.st_mtime)));
}

void add_state(key_status* s, const verdict& v) {
  s->trusted = verdict_good(v);
  if (s->trusted) {
    add_text(s, " trusted");
    return;
  }
  add_text(s, " untrusted: ");
  for (const err_record* r = verdict_words(v); r != nullptr; r = r->next) {
    const char* const texts[] = {r->text1, r->text2, r->text3};
    for (const char* text : texts)
      if (text != nullptr) add_text(s, text);
  }
}

}  // namespace

void key_status_of(int dir_fd, const char* name, const char* secret_path, int k, uid_t secret_owner,
                   key_status* s) {
  const key_role& role = KEY_ROLES[k];
  s->present = false;
  s->trusted = false;
  s->len = 0;
  char file_name[NAME_MAX + 1], path[PATH_MAX];
  if (!key_beside(file_name, sizeof file_name, name, role.suffix) ||
      !key_beside(path, sizeof path, secret_path, role.suffix))
    return;

  const bool issuing = role.kind == key_kind::issuing;
  key_bytes b;
  verdict v = VERDICT_GOOD;
  const int fd = key_open_at(dir_fd, file_name, issuing);
  if (fd >= 0) {
    v = key_read_trusted(fd, role, path, secret_owner, secret_owner, &b);
    close(fd);
  } else {
    // What cannot be opened is shown as it stands: a link in a checking
    // file's place, a file this user cannot read, or a secret that is a
    // link to where this user cannot look.
    const int error = errno;
    b.len = -1;
    // The secret's link is followed and a checking file's is not, so key_trust sees the link
    // itself there and refuses it as not regular.
    if (fstatat(dir_fd, file_name, &b.st, issuing ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
      v = key_trust(b.st, role, path, secret_owner, secret_owner);
    } else if (!issuing || fstatat(dir_fd, file_name, &b.st, AT_SYMLINK_NOFOLLOW) != 0) {
      return;
    }
    // When what was seen passes the rules, the failed open itself becomes the reason, through
    // key_read_verdict.
    if (verdict_good(v)) v = key_read_verdict(-1, error, role.name);
  }
  s->present = true;
  s->owner = b.st.st_uid;
  add_text(s, role.name);
  add_text(s, " ");
  add_fields(s, b.st, b.key, b.len);
  mem_wipe(b.key, sizeof b.key);
  add_state(s, v);
}
