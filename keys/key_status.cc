#include "keys/key_status.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keys/key_acl.h"
#include "keys/key_file.h"
#include "keys/key_read.h"
#include "keys/tag.h"
#include "support/helpers.h"

void key_fingerprint(char out[COOKIE_LEN], const char* key, int32_t key_len) {
  cookie_make(out, key, key_len < SECRET_MAX ? key_len : SECRET_MAX, "0", "tovrin key fingerprint",
              REPLY_DISCRIMINATOR);
}

namespace {

void add(key_status* s, const char* text, uint32_t len) {
  if (s->len + len >= KEY_STATUS_MAX) len = KEY_STATUS_MAX - 1 - s->len;
  mem_copy(s->line + s->len, len, text);
  s->len += len;
}

void add_text(key_status* s, const char* text) { add(s, text, text_len(text)); }

void add_number(key_status* s, uint64_t n) {
  char digits[NUM_DIGITS_MAX];
  add(s, digits, num_format(digits, n));
}

void add_mode(key_status* s, mode_t mode) {
  const char digits[4] = {static_cast<char>('0' + (mode >> 9 & 7)), static_cast<char>('0' + (mode >> 6 & 7)),
                          static_cast<char>('0' + (mode >> 3 & 7)), static_cast<char>('0' + (mode & 7))};
  add(s, digits, 4);
}

// The fields up to the state, for the file opened as fd.
void add_fields(key_status* s, const struct stat& st, const char* key, int32_t key_len) {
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

void key_status_of(const char* secret_path, int k, uid_t secret_owner, key_status* s) {
  const key_role& role = KEY_ROLES[k];
  s->present = false;
  s->trusted = false;
  s->len = 0;
  char path[PATH_MAX];
  const uint32_t len = text_len(secret_path), suffix_len = text_len(role.suffix);
  if (len + suffix_len + 1 > PATH_MAX) return;
  mem_copy(path, len, secret_path);
  mem_copy(path + len, suffix_len + 1, role.suffix);

  // The file itself, not where a link leads, for all but the secret.
  struct stat st;
  const bool issuing = role.kind == key_kind::issuing;
  if ((issuing ? stat(path, &st) : lstat(path, &st)) != 0) return;
  s->present = true;
  s->owner = st.st_uid;
  add_text(s, role.name);
  add_text(s, " ");

  char key[SECRET_MAX];
  int32_t key_len = -1;
  verdict v = VERDICT_GOOD;
  bool acl = false;
  if (S_ISREG(st.st_mode)) {
    const int fd = key_open(path, issuing);
    if (fd >= 0) key_len = key_read(fd, key);
    const int error = errno;
    if (fd >= 0) {
      acl = acl_names_others(fd);
      close(fd);
    }
    v = key_read_verdict(key_len, error, role.name);
  }
  add_fields(s, st, key, key_len);
  mem_wipe(key, sizeof key);
  // As a checker run by the secret's owner judges it.
  verdict trust = key_trust(st, role, path, secret_owner, secret_owner);
  if (verdict_good(trust) && acl) trust = {verdict_reason::acl, role.name, path, 0};
  if (!verdict_good(trust)) v = trust;
  if (verdict_good(v) && key_len < KEY_LEN_MIN) v = {verdict_reason::too_short, role.name, path, 0};
  add_state(s, v);
}
