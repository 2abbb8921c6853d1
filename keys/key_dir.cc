#include "keys/key_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keys/key_acl.h"
#include "support/helpers.h"

namespace {

constexpr int LINKS_MAX = 40;

// The walk: the names still to take, and the directories taken so far,
// written as a path (a chain from /, since a link is followed from the
// directory it stands in).
struct walk {
  char rest[2 * PATH_MAX];
  uint32_t at;
  uint32_t len;
  char walked[PATH_MAX];
  uint32_t walked_len;
};

constinit walk w = {};

bool put(char* to, uint32_t* len, uint32_t capacity, const char* text, uint32_t n) {
  if (*len + n + 1 > capacity) return false;
  mem_copy(to + *len, n, text);
  *len += n;
  to[*len] = '\0';
  return true;
}

bool walked_is_root() { return w.walked_len == 1 && w.walked[0] == '/'; }

// Writes walked, "/" and name into out, cut to fit.
void name_in_walk(char out[PATH_MAX], const char* name) {
  uint32_t len = 0;
  out[0] = '\0';
  put(out, &len, PATH_MAX, w.walked, w.walked_len);
  if (!walked_is_root()) put(out, &len, PATH_MAX, "/", 1);
  put(out, &len, PATH_MAX, name, text_len(name));
}

// Group (other than root's) or others may write it, or a user or group
// its ACL names, or files made in it inherit a default ACL.
bool open_to_others(const struct stat& st, int fd) {
  return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0) ||
         acl_lets_others_write(fd);
}

void note_writer(key_dir* d, uid_t uid, const char* where) {
  if (uid == 0) return;
  for (uint32_t k = 0; k < d->writer_count; ++k)
    if (d->writers[k] == uid) return;
  if (d->writer_count == 2) return;  // two or more
  d->writers[d->writer_count] = uid;
  uint32_t len = 0;
  put(d->writer_where[d->writer_count], &len, PATH_MAX, where, text_len(where));
  ++d->writer_count;
}

// Who could swap the entry of child in parent (open as parent_fd), the
// directory walked so far.
key_dir_fault note_entry(key_dir* d, const struct stat& parent, int parent_fd, const struct stat& child) {
  if (open_to_others(parent, parent_fd)) {
    if ((parent.st_mode & S_ISVTX) == 0) {
      mem_copy(d->where, w.walked_len + 1, w.walked);
      return key_dir_fault::open_to_others;
    }
    note_writer(d, child.st_uid, w.walked);
  }
  note_writer(d, parent.st_uid, w.walked);
  return key_dir_fault::none;
}

// Adds name to the walked path; ".." takes the last name off where there
// is one to take.
void take_name(const char* name, uint32_t n) {
  const bool up = n == 2 && name[0] == '.' && name[1] == '.';
  uint32_t last = w.walked_len;
  while (last > 0 && w.walked[last - 1] != '/') --last;
  const uint32_t last_len = w.walked_len - last;
  const bool can_pop = last > 0 && last_len > 0 &&
                       !(last_len == 2 && w.walked[last] == '.' && w.walked[last + 1] == '.');
  if (up && walked_is_root()) return;
  if (up && can_pop) {
    w.walked_len = last > 1 ? last - 1 : 1;
    w.walked[w.walked_len] = '\0';
    return;
  }
  if (!walked_is_root()) put(w.walked, &w.walked_len, PATH_MAX, "/", 1);
  put(w.walked, &w.walked_len, PATH_MAX, name, n);
}

// The walk goes on with target, then what was left of it.
bool follow(const char* target, uint32_t n) {
  char left[2 * PATH_MAX];
  const uint32_t left_len = w.len - w.at;
  mem_copy(left, left_len, w.rest + w.at);
  w.len = 0;
  w.at = 0;
  return put(w.rest, &w.len, sizeof w.rest, target, n) && put(w.rest, &w.len, sizeof w.rest, "/", 1) &&
         put(w.rest, &w.len, sizeof w.rest, left, left_len);
}

// Starts the walk at / or at the working directory, ".", which is open
// already: only names taken from there on can be swapped under the walk.
int open_start(const char* start, struct stat* st) {
  w.walked[0] = start[0];
  w.walked[1] = '\0';
  w.walked_len = 1;
  const int fd = open(start, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) fstat(fd, st);
  return fd;
}

key_dir_fault unopenable(key_dir* d, const char* name, int error, int fd) {
  name_in_walk(d->where, name);
  d->error = error;
  if (fd >= 0) close(fd);
  return key_dir_fault::unopenable;
}

}  // namespace

key_dir_fault key_dir_open(const char* path, key_dir* d) {
  d->fd = -1;
  d->writer_count = 0;
  d->error = 0;
  d->where[0] = '\0';
  const uint32_t len = text_len(path);
  uint32_t name_at = len;
  while (name_at > 0 && path[name_at - 1] != '/') --name_at;
  d->name = path + name_at;
  const uint32_t name_len = len - name_at;
  if (name_len == 0 || (d->name[0] == '.' && (name_len == 1 || (name_len == 2 && d->name[1] == '.'))))
    return key_dir_fault::not_a_file_name;

  w.len = 0;
  w.at = 0;
  w.rest[0] = '\0';
  if (!put(w.rest, &w.len, sizeof w.rest, path, name_at)) return unopenable(d, "", ENAMETOOLONG, -1);

  struct stat here = {};
  int fd = open_start(path[0] == '/' ? "/" : ".", &here);
  if (fd < 0) return unopenable(d, "", errno, -1);
  for (int links = 0;;) {
    while (w.at < w.len && w.rest[w.at] == '/') ++w.at;
    if (w.at >= w.len) break;
    const uint32_t start = w.at;
    while (w.at < w.len && w.rest[w.at] != '/') ++w.at;
    const uint32_t n = w.at - start;
    if (n == 1 && w.rest[start] == '.') continue;
    char name[NAME_MAX + 1];
    if (n > NAME_MAX) return unopenable(d, "", ENAMETOOLONG, fd);
    mem_copy(name, n, w.rest + start);
    name[n] = '\0';

    const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      const int error = errno;
      struct stat link;
      if ((error != ELOOP && error != ENOTDIR) || fstatat(fd, name, &link, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISLNK(link.st_mode))
        return unopenable(d, name, error, fd);
      // Only root could have put it there, or it is not to be followed.
      if (here.st_uid != 0 || open_to_others(here, fd)) {
        name_in_walk(d->where, name);
        close(fd);
        return key_dir_fault::link_in_open_dir;
      }
      char target[PATH_MAX];
      const ssize_t t = readlinkat(fd, name, target, sizeof target);
      if (++links > LINKS_MAX) return unopenable(d, name, ELOOP, fd);
      if (t <= 0 || t >= static_cast<ssize_t>(sizeof target) || !follow(target, static_cast<uint32_t>(t)))
        return unopenable(d, name, t < 0 ? errno : ENAMETOOLONG, fd);
      if (target[0] == '/') {
        close(fd);
        fd = open_start("/", &here);
        if (fd < 0) return unopenable(d, "", errno, -1);
      }
      continue;
    }
    struct stat st = {};
    fstat(child, &st);
    if (!(n == 2 && name[0] == '.' && name[1] == '.')) {
      const key_dir_fault f = note_entry(d, here, fd, st);
      if (f != key_dir_fault::none) {
        close(child);
        close(fd);
        return f;
      }
    }
    take_name(name, n);
    close(fd);
    fd = child;
    here = st;
  }
  // The secret's own directory: nobody but its owner and root may write it.
  if (open_to_others(here, fd)) {
    mem_copy(d->where, w.walked_len + 1, w.walked);
    close(fd);
    return key_dir_fault::open_to_others;
  }
  note_writer(d, here.st_uid, w.walked);
  d->fd = fd;
  return key_dir_fault::none;
}
