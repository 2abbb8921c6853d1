#include "keys/key_read.h"

#include <fcntl.h>
#include <unistd.h>

#include "support/helpers.h"
#include "support/iobuf.h"

namespace {

// Never waiting on a FIFO or a device given as the path.
constexpr int FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

}  // namespace

int key_open(const char* path, bool follow_links) {
  return follow_links ? open_readonly(path) : open(path, FLAGS | O_NOFOLLOW);
}

int key_open_at(int dir_fd, const char* name, bool follow_links) {
  return openat(dir_fd, name, FLAGS | (follow_links ? 0 : O_NOFOLLOW));
}

// The record is empty and the request is as large as its storage, so the
// get is a single read straight into key; the record's own storage is
// never filled.
int32_t key_read(int fd, char key[SECRET_MAX]) {
  char storage[SECRET_MAX];
  iobuf in;
  iobuf_init(&in, fd_read, fd, storage, SECRET_MAX);
  return iobuf_get(&in, key, SECRET_MAX);
}

int32_t key_load(const char* path, char key[SECRET_MAX]) {
  const int fd = key_open(path, true);
  if (fd < 0) return -1;
  const int32_t r = key_read(fd, key);
  close(fd);  // nothing useful to do if it fails; the bytes are read
  return r;
}

verdict key_read_verdict(int32_t len, int error, const char* file, const char* path) {
  if (len < 0) return {verdict_reason::unreadable, file, path, error};
  if (len == 0) return {verdict_reason::empty, file, path, 0};
  return VERDICT_GOOD;
}
