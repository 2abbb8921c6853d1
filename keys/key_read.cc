#include "keys/key_read.h"

#include "support/iobuf.h"

// The record is empty and the request is as large as its storage, so the
// get is a single read straight into key; the record's own storage is
// never filled.
int32_t key_read(int fd, char key[SECRET_MAX]) {
  char storage[SECRET_MAX];
  iobuf in;
  iobuf_init(&in, fd_read, fd, storage, SECRET_MAX);
  return iobuf_get(&in, key, SECRET_MAX);
}

verdict key_read_verdict(int32_t len, int error, const char* file, const char* path) {
  if (len < 0) return {verdict_reason::unreadable, file, path, error};
  if (len == 0) return {verdict_reason::empty, file, path, 0};
  return VERDICT_GOOD;
}
