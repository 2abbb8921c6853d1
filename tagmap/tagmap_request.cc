/*
 * Reads socketmap netstrings a piece at a time as a state machine: length digits, a colon, the
 * data, then a comma. Any break ends the request as broken. Data past TAGMAP_REQUEST_MAX is
 * counted but not kept. tagmap_split then checks the map name and points the query into the kept
 * data.
 */
#include "support/helpers.h"
#include "tagmap/tagmap.h"

namespace {

using part = tagmap_request::part;

// A length of more digits than this is no request of ours, nor Postfix's.
constexpr uint32_t LENGTH_DIGITS_MAX = 9;

// Marking the request complete as well as broken stops the reading loop, so the answer sees the
// reason.
void end(tagmap_request* r, const char* broken) {
  r->broken = broken;
  r->complete = true;
}

}  // namespace

void tagmap_request_start(tagmap_request* r) {
  r->declared = 0;
  r->got = 0;
  r->digits = 0;
  r->in = part::length;
  r->broken = nullptr;
  r->complete = false;
  r->data[0] = '\0';
}

uint32_t tagmap_request_read(tagmap_request* r, const char* bytes, uint32_t len) {
  uint32_t i = 0;
  while (i < len && !r->complete) {
    const char byte = bytes[i];
    switch (r->in) {
      case part::length:
        ++i;
        // At most 9 digits keeps declared at or below 999999999, inside 32 bits; a tenth digit, as
        // in "1234567890:", breaks the request.
        if (byte >= '0' && byte <= '9' && r->digits < LENGTH_DIGITS_MAX) {
          r->declared = r->declared * 10 + static_cast<uint32_t>(byte - '0');
          ++r->digits;
        } else if (byte == ':' && r->digits > 0) {
          // A colon with no digits before it breaks the request. A zero length skips the data, so
          // "0:," is an empty request.
          r->in = r->declared == 0 ? part::comma : part::data;
        } else {
          end(r, "malformed netstring");
        }
        break;
      case part::data: {
        // As many bytes as are here and still owed, kept while they fit.
        const uint32_t n = len - i < r->declared - r->got ? len - i : r->declared - r->got;
        // Bytes beyond the limit are skipped but still counted, which keeps the stream in step
        // after an oversized request.
        if (r->got < TAGMAP_REQUEST_MAX) {
          const uint32_t room = TAGMAP_REQUEST_MAX - r->got;
          mem_copy(r->data + r->got, n < room ? n : room, bytes + i);
        }
        r->got += n;
        i += n;
        if (r->got == r->declared) r->in = part::comma;
        break;
      }
      case part::comma:
        ++i;
        if (byte != ',') {
          end(r, "malformed netstring");
          break;
        }
        r->complete = true;
        // The NUL goes after the kept data, capped at the limit for a request that was read past.
        r->data[r->got < TAGMAP_REQUEST_MAX ? r->got : TAGMAP_REQUEST_MAX] = '\0';
        break;
    }
  }
  return i;
}

const char* tagmap_split(const tagmap_request& r, tagmap_query* q) {
  if (r.broken != nullptr) return r.broken;
  if (r.declared > TAGMAP_REQUEST_MAX) return "request too long";
  uint32_t space = 0;
  while (space < r.got && r.data[space] != ' ') ++space;
  const uint32_t name_len = text_len(TAGMAP_NAME);
  // The name must be exactly "tag" and followed by a space. "tag" alone is refused, while "tag "
  // gives an empty address of length 0.
  if (space != name_len || mem_diff(r.data, name_len, TAGMAP_NAME) != 0 || space == r.got)
    return "no such map here";
  q->address = r.data + space + 1;
  q->len = r.got - space - 1;
  return nullptr;
}
