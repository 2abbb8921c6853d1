#include <unistd.h>

#include "support/helpers.h"
#include "tools/secret.h"

int32_t secret_load(const char* path, char key[SECRET_MAX]) {
  const int fd = open_readonly(path);
  if (fd < 0) return -1;
  const int32_t r = key_read(fd, key);
  close(fd);  // nothing useful to do if it fails; the bytes are read
  return r;
}
