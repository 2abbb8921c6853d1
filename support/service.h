// The skeleton of a service that a mail system runs as a filter on its
// descriptors (Postfix's spawn(8)): requests on standard input, one reply
// to each on standard output, flushed at once, and status 0 at the end of
// input. It never writes to standard error, which spawn joins to the
// socket; what it has to say goes to the log (support/log.h).
#pragma once

#include <stdint.h>

struct iobuf;

// A protocol's request and what reads and answers it.
struct service {
  void* request;
  // Makes the request ready for the next one.
  void (*start)(void* request);
  // Reads bytes into it and returns how many it consumed: all of them, or
  // fewer when the request ended before the last.
  uint32_t (*read)(void* request, const char* bytes, uint32_t len);
  bool (*complete)(const void* request);
  // Puts the reply to a complete request on iobuf_out; false when the
  // stream cannot be read any further.
  bool (*answer)(void* request);
};

// The service over a protocol's request record R, which start makes ready,
// read fills and which is whole once its member complete is true: the
// passage between the skeleton's untyped record and R, written once for
// every protocol.
template <typename R, void (*Start)(R*), uint32_t (*Read)(R*, const char*, uint32_t)>
service service_over(R* r, bool (*answer)(void* request)) {
  return {r, [](void* p) { Start(static_cast<R*>(p)); },
          [](void* p, const char* bytes, uint32_t len) { return Read(static_cast<R*>(p), bytes, len); },
          [](const void* p) { return static_cast<const R*>(p)->complete; }, answer};
}

// Reads the next whole request from in: 1 when it is complete, 0 at end of
// input (inside a request too), -1 when reading failed.
int service_next(iobuf* in, const service& s);

// Answers every request on standard input. The exit status: 0 at the end
// of input, EXIT_IOFAIL when reading or writing failed, EXIT_REJECT after a
// request that ends the stream. At the end of input inside a request
// nothing is answered.
int service_run(const service& s);
