// Postfix's socketmap protocol as tovrin-tagmap speaks it
// (socketmap_table(5)): each request is a netstring "name key", each reply
// a netstring "OK value", "NOTFOUND ", "TEMP reason" or "PERM reason";
// and the one-shot form Exim's return_path runs. The wire format only:
// the reader, a pure function over bounded storage, the split of a
// request, the reply and the command line; which senders leave tagged,
// and as what, is gate/'s outgoing rule.
#pragma once

#include <stdint.h>

#include "gate/gate_outgoing.h"
#include "support/fatal.h"
#include "support/helpers.h"
#include "support/service.h"

// Longest request kept; a longer netstring is read past and refused.
inline constexpr uint32_t TAGMAP_REQUEST_MAX = GATE_SENDER_MAX;
// The name Postfix gives the map: socketmap:unix:private/tovrin-tagmap:tag.
inline constexpr const char* TAGMAP_NAME = "tag";

// One request, read a piece at a time.
struct tagmap_request {
  char data[TAGMAP_REQUEST_MAX + 1];  // NUL-terminated once complete
  uint32_t declared;                  // the netstring's length
  uint32_t got;                       // bytes of it read so far
  uint32_t digits;                    // of the length
  enum class part : uint8_t { length, data, comma } in;
  const char* broken;  // why the stream cannot be read any further, or null
  bool complete;       // the netstring's "," has been read (or it is broken)
};

// Makes r ready for the next request.
void tagmap_request_start(tagmap_request* r);

// Reads bytes into r and returns how many it consumed: all of them, or
// fewer when the request ended (r->complete) before the last byte. A
// netstring that breaks the format ends the request at once, broken.
uint32_t tagmap_request_read(tagmap_request* r, const char* bytes, uint32_t len);

// The reader as a service runs it (support/service.h), with answer.
inline service tagmap_service(tagmap_request* r, bool (*answer)(void* request)) {
  return service_over<tagmap_request, tagmap_request_start, tagmap_request_read>(r, answer);
}

// A complete request split at its first space into the map's name and the
// key looked up in it, the address.
struct tagmap_query {
  const char* address;  // within the request's data
  uint32_t len;
};
// Why the request cannot be answered from the map (the reply's text), or
// null with the query filled in.
const char* tagmap_split(const tagmap_request& r, tagmap_query* q);

// Puts one reply on iobuf_out as a netstring: kind ("OK ", "NOTFOUND ",
// "TEMP ", "PERM "), then text, then the texts of chain. A failed put
// shows in the flush that follows every reply.
void tagmap_reply(const char* kind, const char* text, uint32_t len, const err_record* chain);

// tovrin-tagmap's command line:
//   tovrin-tagmap [--lifetime=SECONDS] [--delimiter=C] [--mailbox=NAME]... secret domain...
//   tovrin-tagmap --address=ADDR --arrival=EPOCH [the same options] secret domain...
// Options come before the secret. --mailbox and each domain argument may
// also name several, separated by colons, so that Exim can pass a list
// as one argument. The outgoing rule's configuration, and for the
// one-shot form the message.
struct tagmap_config {
  gate_outgoing_config outgoing;
  name_list mailboxes;  // the guarded ones, which outgoing.guard reads
  // The delimiters that may follow a guarded mailbox: + and - (as
  // tovrin-policy's default) and the tag's own.
  char guard_delimiters[4];
  const char* address;  // the one-shot form: the address to print, or null
  uint64_t arrival;     // and the message's arrival
};

inline constexpr const char* TAGMAP_USAGE =
    "usage: tovrin-tagmap [--address=ADDR --arrival=EPOCH] [--lifetime=SECONDS] [--delimiter=C] "
    "[--mailbox=NAME]... secret domain...";

// Reads the command line into config: null, or what is wrong with it.
const char* tagmap_args(int argc, char** argv, tagmap_config* config);

// Answers a complete request of the socketmap: "OK" and the address as it
// leaves where the rule tags it, "NOTFOUND " where it leaves as it is,
// "TEMP" and why where it is held, "PERM" and why for another map's name
// or a request that cannot be read (logged as tovrin-tagmap where the
// stream is at fault). False when the stream cannot go on.
bool tagmap_answer(const tagmap_request& r, const tagmap_config& config);

// The one-shot form, for Exim's return_path: the address as a message that
// arrived at config.arrival leaves, on standard output with no newline,
// and 0; or the fatal line on standard error and 111 where it is held, so
// that the delivery is deferred.
int tagmap_print_one(const tagmap_config& config);
