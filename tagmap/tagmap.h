// Postfix's socketmap protocol as tovrin-tagmap speaks it
// (socketmap_table(5)): each request is a netstring "name key", each reply
// a netstring "OK value", "NOTFOUND ", "TEMP reason" or "PERM reason". The
// wire format (the reader, the split of a request, the reply), the command
// line, which senders leave tagged and the address as it leaves; the
// reader and the decision are pure functions over bounded storage. The
// program reads the secret (keys/) and runs the service.
#pragma once

#include <stdint.h>

#include "address/address.h"
#include "cookie/cookie.h"
#include "support/fatal.h"
#include "support/helpers.h"
#include "support/name_list.h"
#include "support/service.h"

// Longest request kept; a longer netstring is read past and refused.
inline constexpr uint32_t TAGMAP_REQUEST_MAX = 4096;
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
// as one argument.
struct tagmap_config {
  const char* secret;
  uint64_t lifetime;
  char delimiter;  // between the local part and the tag
  name_list domains;
  name_list mailboxes;
  mailbox_guard guard;    // over mailboxes, with the delimiters + - and delimiter
  char guard_delimiters[4];
  const char* address;    // the one-shot form: the address to print, or null
  uint64_t arrival;       // and the message's arrival
};

inline constexpr const char* TAGMAP_USAGE =
    "usage: tovrin-tagmap [--address=ADDR --arrival=EPOCH] [--lifetime=SECONDS] [--delimiter=C] "
    "[--mailbox=NAME]... secret domain...";

// Reads the command line into config: null, or what is wrong with it.
const char* tagmap_args(int argc, char** argv, tagmap_config* config);

// Whether the envelope sender address (len bytes) leaves with a tag, and
// where it goes: before the last @. Never tagged: the null sender, an
// address without @, one longer than TAGMAP_REQUEST_MAX, one of a domain
// not named (exact names, ASCII case ignored), one whose local part is not
// a dot-atom (quoted, or holding a NUL, a blank or a control), one whose
// local part already ends in a delimiter (+, - or the configured one) and
// a tag's shape, and a guarded mailbox's.
struct tagmap_target {
  bool tagged;
  uint32_t local_len;
};
tagmap_target tagmap_decide(const tagmap_config& config, const char* address, uint32_t len);

// The longest address as it leaves: the longest request, the delimiter and
// a tag.
inline constexpr uint32_t TAGMAP_LEAVING_MAX = TAGMAP_REQUEST_MAX + 1 + NUM_DIGITS_MAX + 1 + COOKIE_LEN;

// Writes the address as it leaves into out: the local part, the
// delimiter, the bounce tag under seed with expiry (bounce_expiry), then
// "@" and the domain. Returns its length.
uint32_t tagmap_leaving(char out[TAGMAP_LEAVING_MAX], const tagmap_config& config, const char* address,
                        const tagmap_target& target, uint32_t len, const uint32_t seed[COOKIE_SEED_WORDS],
                        uint64_t expiry);
