// The floor of the service benchmark: a responder that does what any
// policy or socketmap service does per request and nothing more. It reads
// the request, opens, fstats and reads the secret, and answers DUNNO
// (policy) or NOTFOUND (socketmap).
//
//   service-floor policy|socketmap SECRET
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "policy/policy.h"
#include "support/helpers.h"
#include "support/iobuf.h"
#include "tagmap/tagmap.h"

namespace {

char input_storage[4096];
constinit policy_request policy = {};
constinit tagmap_request socketmap = {};

bool secret_read(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK);
  struct stat st;
  char key[64];
  const bool read_it = fd >= 0 && fstat(fd, &st) == 0 && read(fd, key, sizeof key) > 0;
  if (fd >= 0) close(fd);
  return read_it;
}

int answer(const char* secret, const char* reply) {
  if (!secret_read(secret)) return 111;
  if (iobuf_puts(&iobuf_out, reply) < 0 || iobuf_flush(&iobuf_out) < 0) return 111;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  iobuf in;
  iobuf_init(&in, fd_read, 0, input_storage, sizeof input_storage);
  if (text_starts(argv[1], "policy")) {
    while (policy_request_next(&in, &policy) > 0)
      if (answer(argv[2], "action=DUNNO\n\n") != 0) return 111;
  } else {
    while (tagmap_request_next(&in, &socketmap) > 0)
      if (answer(argv[2], "9:NOTFOUND ,") != 0) return 111;
  }
  return 0;
}
