/*
 * Reads a Postfix policy request of name=value lines into a policy_request, in pieces of any size.
 * policy_request_read passes ordinary bytes to take and closes lines with end_line. It stops right
 * after the empty line that ends the request. Once a name is complete, begin_value picks the field
 * for its value, and unused names are skipped. policy_request_start must run before each request,
 * since the parse state persists between reads. Only the first problem found is kept in malformed.
 */
#include "policy/policy.h"
#include "support/helpers.h"

namespace {

using field = policy_request::field;

bool name_is(const policy_request* r, const char* name) {
  return r->name_len == text_len(name) && mem_diff(r->name, r->name_len, name) == 0;
}

bool state_is(const policy_request* r, const char* value) {
  return r->state_len == text_len(value) && mem_diff(r->state, r->state_len, value) == 0;
}

void mark_malformed(policy_request* r, const char* why) {
  if (r->malformed == nullptr) r->malformed = why;
}

// A sender or recipient: one each per request.
void begin_once(policy_request* r, bool* seen, field value, const char* again) {
  if (*seen) {
    mark_malformed(r, again);
    // The value is dropped, so the first sender or recipient stays as read.
    r->in = field::skipped;
    return;
  }
  *seen = true;
  r->in = value;
}

// The name is complete: pick where the value goes.
void begin_value(policy_request* r) {
  if (name_is(r, "sender")) {
    begin_once(r, &r->has_sender, field::sender, "request with a second sender");
  } else if (name_is(r, "recipient")) {
    begin_once(r, &r->has_recipient, field::recipient, "request with a second recipient");
  } else if (name_is(r, "client_address")) {
    // The length is reset for each occurrence, so a repeated client_address or sasl_username keeps
    // the last one.
    r->client_len = 0;
    r->in = field::client;
  } else if (name_is(r, "sasl_username")) {
    r->login_len = 0;
    r->in = field::login;
  } else if (name_is(r, "protocol_state")) {
    r->state_len = 0;
    r->in = field::state;
  } else if (name_is(r, "request")) {
    // Shares the state buffer with protocol_state; end_line compares whichever was filled on that
    // line.
    r->state_len = 0;
    r->in = field::request;
  } else if (name_is(r, "arrival")) {
    r->arrival = 0;
    r->has_arrival = true;
    r->state_len = 0;  // counts its digits
    r->in = field::arrival;
  } else {
    r->in = field::skipped;
  }
}

void keep(char* to, uint32_t* len, char byte, policy_request* r, const char* too_long) {
  // Bytes past POLICY_VALUE_MAX are dropped and the request is marked with too_long, so the value
  // as read so far remains.
  if (*len < POLICY_VALUE_MAX)
    to[(*len)++] = byte;
  else
    mark_malformed(r, too_long);
}

void end_line(policy_request* r) {
  if (r->in == field::name) mark_malformed(r, "request line without =");
  // Compared only when the line ends, so a value split across reads is judged whole.
  if (r->in == field::state) r->at_rcpt = state_is(r, "RCPT");
  if (r->in == field::request) r->return_path = state_is(r, "tovrin_return_path");
  // arrival= with no digits counts as no arrival.
  if (r->in == field::arrival && r->state_len == 0) r->has_arrival = false;
  r->in = field::name;
  r->name_len = 0;
  r->line_empty = true;
}

void take(policy_request* r, char byte) {
  // Set for any byte, skipped ones included, so only a truly empty line ends the request.
  r->line_empty = false;
  switch (r->in) {
    case field::name:
      if (byte == '=') {
        begin_value(r);
      } else if (r->name_len < sizeof r->name) {
        r->name[r->name_len++] = byte;
      } else {
        // No name_is comparison can match this length, so the value that follows is skipped.
        r->name_len = sizeof r->name + 1;  // longer than any name looked for
      }
      break;
    case field::sender:
      keep(r->sender, &r->sender_len, byte, r, "sender longer than 2048 bytes");
      break;
    case field::recipient:
      keep(r->recipient, &r->recipient_len, byte, r, "recipient longer than 2048 bytes");
      break;
    case field::client:
      // Client and login values are cut at their limits without marking the request malformed,
      // unlike sender and recipient.
      if (r->client_len < POLICY_CLIENT_MAX) r->client[r->client_len++] = byte;
      break;
    case field::login:
      if (r->login_len < POLICY_LOGIN_MAX) r->login[r->login_len++] = byte;
      break;
    case field::state:
    case field::request:
      // Counts one past the storage at most: long enough to be no state.
      if (r->state_len < sizeof r->state) r->state[r->state_len] = byte;
      if (r->state_len <= sizeof r->state) ++r->state_len;
      break;
    case field::arrival:
      // Decimal digits that fit in 64 bits, or no arrival.
      if (byte < '0' || byte > '9' || r->arrival > (UINT64_MAX - 9) / 10) {
        r->has_arrival = false;
        r->in = field::skipped;
      } else {
        r->arrival = r->arrival * 10 + static_cast<uint64_t>(byte - '0');
        ++r->state_len;
      }
      break;
    case field::skipped:
      break;
  }
}

}  // namespace

void policy_request_start(policy_request* r) {
  r->sender_len = 0;
  r->recipient_len = 0;
  r->client_len = 0;
  r->login_len = 0;
  r->has_sender = false;
  r->has_recipient = false;
  r->at_rcpt = false;
  r->return_path = false;
  r->has_arrival = false;
  r->arrival = 0;
  r->malformed = nullptr;
  r->complete = false;
  r->in = field::name;
  r->line_empty = true;
  r->name_len = 0;
  r->state_len = 0;
  r->sender[0] = '\0';
  r->recipient[0] = '\0';
  r->client[0] = '\0';
  r->login[0] = '\0';
}

uint32_t policy_request_read(policy_request* r, const char* bytes, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) {
    const char byte = bytes[i];
    if (byte == '\n') {
      // The bytes after the empty line belong to the next request, so only i + 1 are reported as
      // consumed.
      if (r->line_empty) {
        r->complete = true;
        r->sender[r->sender_len] = '\0';
        r->recipient[r->recipient_len] = '\0';
        r->client[r->client_len] = '\0';
        r->login[r->login_len] = '\0';
        return i + 1;
      }
      end_line(r);
    } else if (byte == '\0') {
      // A text cannot hold it; the request is not what it claims to be.
      r->line_empty = false;
      mark_malformed(r, "request holds a NUL byte");
    } else {
      take(r, byte);
    }
  }
  // No ending line yet: every byte is consumed and complete stays false, so the next call resumes
  // in the same state.
  return len;
}
