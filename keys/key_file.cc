/*
 * Reads a key file under the trust rules and keeps its bytes in the caller's key_file, replacing
 * them only when they differ, so the seed key_file_seed stretches is reused until the key changes.
 */
#include "keys/key_file.h"

#include <errno.h>
#include <unistd.h>

#include "support/helpers.h"

namespace {

// Keeps the stretched seed while the bytes stay the same.
void keep(key_file* file, const char* fresh, int32_t fresh_len) {
  // The same length and bytes leave seeded as it was, sparing another stretch.
  if (fresh_len == file->key_len && mem_diff(fresh, static_cast<uint32_t>(fresh_len), file->key) == 0)
    return;
  mem_copy(file->key, static_cast<uint32_t>(fresh_len), fresh);
  file->key_len = fresh_len;
  file->seeded = false;
}

}  // namespace

verdict key_file_load(key_file* file, const char* path, const key_role& role, uid_t judging_user,
                      uid_t secret_owner) {
  const bool issuing = role.kind == key_kind::issuing;
  const int fd = key_open(path, issuing);
  if (fd < 0) {
    file->seen.clear = false;
    // A missing file whose role is not issuing is allowed: key_len 0, which made_by treats as no
    // key.
    if (!issuing && errno == ENOENT) {
      file->key_len = 0;
      return VERDICT_GOOD;
    }
    // O_NOFOLLOW fails so on a symbolic link.
    if (!issuing && errno == ELOOP) return {verdict_reason::not_regular, role.name, path, 0};
    return {verdict_reason::unreadable, role.name, nullptr, errno};
  }
  key_bytes fresh;
  const verdict v = key_read_trusted(fd, role, path, judging_user, secret_owner, &fresh, &file->seen);
  close(fd);  // the bytes are read, or the fault is known
  if (verdict_good(v)) {
    keep(file, fresh.key, fresh.len);
    file->owner = fresh.st.st_uid;
  }
  // The stack copy is wiped whether the read succeeded or failed.
  mem_wipe(fresh.key, sizeof fresh.key);
  return v;
}

const uint32_t* key_file_seed(key_file* file) {
  if (!file->seeded) {
    cookie_stretch(file->seed, file->key, file->key_len);
    file->seeded = true;
  }
  return file->seed;
}
