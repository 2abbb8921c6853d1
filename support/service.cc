/*
 * Runs a request–reply loop over descriptor 0. service_next feeds bytes to the protocol's read
 * until complete, then service_run answers and flushes before it reads the next request.
 */
#include "support/service.h"

#include "support/fatal.h"
#include "support/iobuf.h"

namespace {

// Single-threaded: no locking. Read only through service_run's record.
char input_storage[4096];

}  // namespace

int service_next(iobuf* in, const service& s) {
  s.start(s.request);
  while (!s.complete(s.request)) {
    const int available = iobuf_feed(in);
    if (available <= 0) return available;
    // read may consume less than was fed when the request ends partway through; seeking only past
    // what was consumed leaves the rest for the next request.
    iobuf_seek(in, s.read(s.request, iobuf_peek(in), static_cast<uint32_t>(available)));
  }
  return 1;
}

int service_run(const service& s) {
  iobuf in;
  iobuf_init(&in, fd_read, 0, input_storage, sizeof input_storage);
  for (;;) {
    const int got = service_next(&in, s);
    if (got == 0) return 0;
    if (got < 0) return EXIT_IOFAIL;
    const bool more = s.answer(s.request);
    if (iobuf_flush(&iobuf_out) < 0) return EXIT_IOFAIL;
    if (!more) return EXIT_REJECT;
  }
}
