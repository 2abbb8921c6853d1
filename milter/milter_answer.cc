#include <syslog.h>

#include "milter/milter.h"
#include "support/fatal.h"
#include "support/helpers.h"
#include "support/iobuf.h"
#include "support/log.h"

namespace {

constexpr const char* IDENT = "tovrin-milter";

// What this filter offers to go without: every event but CONNECT, MAIL,
// RCPT and the end of the message, and a reply to CONNECT and MAIL, where
// it has nothing to say. The events it cannot turn off it answers.
constexpr uint32_t STEPS_WANTED = MILTER_NO_HELO | MILTER_NO_BODY | MILTER_NO_HEADERS | MILTER_NO_END_OF_HEADERS |
                                  MILTER_NO_UNKNOWN | MILTER_NO_DATA | MILTER_NO_REPLY_CONNECT |
                                  MILTER_NO_REPLY_HELO | MILTER_NO_REPLY_MAIL | MILTER_NO_REPLY_HEADER |
                                  MILTER_NO_REPLY_DATA | MILTER_NO_REPLY_UNKNOWN |
                                  MILTER_NO_REPLY_END_OF_HEADERS | MILTER_NO_REPLY_BODY;
constexpr uint32_t ACTIONS_NEEDED = MILTER_ACTION_CHANGE_SENDER | MILTER_ACTION_MACRO_LISTS;
// The macros asked for at MAIL: the name a client logged in with.
constexpr char MAIL_MACROS[] = "{auth_authen}";

// Scratch for the recipient being judged: one packet is answered at a time.
char recipient[GATE_ADDRESS_MAX + 1];

uint32_t word_at(const char* bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}

void put_word(iobuf* out, uint32_t w) {
  const char bytes[4] = {static_cast<char>(w >> 24), static_cast<char>(w >> 16), static_cast<char>(w >> 8),
                         static_cast<char>(w)};
  iobuf_put(out, bytes, 4);
}

// A packet's header: its length counts the command and the data after it.
void put_header(iobuf* out, char command, uint32_t data_len) {
  put_word(out, 1 + data_len);
  iobuf_put(out, &command, 1);
}

void reply_continue(iobuf* out) { put_header(out, MILTER_REPLY_CONTINUE, 0); }

// An SMTP reply, "550 5.7.1 ..." with its enhanced code, as the client is
// to read it; then more texts of a chain, where there are.
void reply_code(iobuf* out, const char* reply, const err_record* more = nullptr) {
  const uint32_t len = text_len(reply) + err_record_len(more);
  put_header(out, MILTER_REPLY_CODE, len + 1);
  iobuf_puts(out, reply);
  if (more != nullptr) iobuf_put_record(out, more);
  iobuf_put(out, "", 1);
}

// Continue, unless the step agreed says the event goes without a reply.
void reply_unless(const milter_connection& c, uint32_t no_reply, iobuf* out) {
  if ((c.steps & no_reply) == 0) reply_continue(out);
}

void log_error(const char* text, uint32_t number) {
  log_line line;
  log_start(&line, LOG_MAIL | LOG_ERR, IDENT);
  log_add(&line, text);
  char digits[NUM_DIGITS_MAX];
  log_add_bytes(&line, digits, num_format(digits, number));
  log_send(&line);
}

// The first NUL-terminated string of the packet's data, and its length.
uint32_t first_string(const milter_connection& c) { return text_len(c.data); }

// The address in the first string, read as the rules read it into out (at
// most max bytes): its length, or max + 1 where it does not fit, or was
// cut with the packet; what follows it (ESMTP parameters) may be cut.
uint32_t address_read(const milter_connection& c, char* out, uint32_t max) {
  const uint32_t written = first_string(c);
  const uint32_t len = milter_address(c.data, written, out, max);
  return c.cut && written == c.data_len ? max + 1 : len;
}

void message_end(milter_connection* c) {
  c->in_message = false;
  c->sender_len = 0;
  c->sender_malformed = nullptr;
  c->sender_cut = false;
}

void connection_reset(milter_connection* c) {
  c->client[0] = '\0';
  c->host_itself = false;
  c->trusted = false;
  c->login[0] = '\0';
  message_end(c);
}

bool negotiate(milter_connection* c, iobuf* out) {
  if (c->data_len < 12) return false;
  const uint32_t version = word_at(c->data), actions = word_at(c->data + 4), steps = word_at(c->data + 8);
  if (version < MILTER_VERSION || (actions & ACTIONS_NEEDED) != ACTIONS_NEEDED) {
    log_error(
        "refused a mail system that offers less than milter protocol version 6 with the change of sender and "
        "macro lists: its mail waits; version offered ",
        version);
    return false;
  }
  c->negotiated = true;
  c->steps = steps & STEPS_WANTED;
  put_header(out, MILTER_NEGOTIATE, 12 + 4 + sizeof MAIL_MACROS);
  put_word(out, MILTER_VERSION);
  put_word(out, ACTIONS_NEEDED);
  put_word(out, c->steps);
  put_word(out, MILTER_STAGE_MAIL);
  iobuf_put(out, MAIL_MACROS, sizeof MAIL_MACROS);
  return true;
}

// The macros of the MAIL stage, name and value after name and value: the
// login, or none where the macro is not among them.
void macros(milter_connection* c) {
  if (c->data_len == 0 || c->data[0] != MILTER_MAIL) return;
  c->login[0] = '\0';
  for (uint32_t at = 1; at < c->data_len;) {
    const char* name = c->data + at;
    at += text_len(name) + 1;
    if (at >= c->data_len) return;
    const char* value = c->data + at;
    at += text_len(value) + 1;
    if (text_len(name) == 13 && mem_diff(name, 13, "{auth_authen}") == 0) {
      uint32_t len = text_len(value);
      if (len > MILTER_LOGIN_MAX) len = MILTER_LOGIN_MAX;
      mem_copy(c->login, len, value);
      c->login[len] = '\0';
    }
  }
}

// The client: its name, then the family of its address ('4', '6', 'L'
// for a local socket, 'U' unknown), then for an internet address the
// port, two bytes, and the address.
void client(milter_connection* c, const milter_config& config) {
  connection_reset(c);
  const uint32_t family_at = first_string(*c) + 1;
  if (family_at >= c->data_len) return;
  const char family = c->data[family_at];
  if (family == 'L') {
    mem_copy(c->client, 6, "local");
    c->host_itself = c->trusted = true;
    return;
  }
  if ((family != '4' && family != '6') || family_at + 3 >= c->data_len) return;
  const char* address = c->data + family_at + 3;
  uint32_t len = text_len(address);
  if (len > MILTER_CLIENT_MAX) len = MILTER_CLIENT_MAX;
  mem_copy(c->client, len, address);
  c->client[len] = '\0';
  c->host_itself = milter_host_itself(c->client);
  c->trusted = c->host_itself || milter_network_holds(config.trusted, config.trusted_count, c->client);
}

void sender(milter_connection* c) {
  message_end(c);
  c->in_message = true;
  const uint32_t len = address_read(*c, c->sender, GATE_SENDER_MAX);
  c->sender_cut = len > GATE_SENDER_MAX;
  c->sender_len = c->sender_cut ? GATE_SENDER_MAX : len;
  c->sender[c->sender_len] = '\0';
  if (len > GATE_ADDRESS_MAX) c->sender_malformed = "sender longer than tovrin-milter reads";
}

bool logged_in(const milter_connection& c) { return c.login[0] != '\0'; }

void judge_recipient(const milter_connection& c, const milter_config& config, iobuf* out) {
  if (c.trusted || logged_in(c)) return reply_continue(out);
  const uint32_t len = address_read(c, recipient, GATE_ADDRESS_MAX);
  const uint32_t kept = len > GATE_ADDRESS_MAX ? GATE_ADDRESS_MAX : len;
  recipient[kept] = '\0';
  const char* malformed = c.sender_malformed;
  if (len > GATE_ADDRESS_MAX) malformed = "recipient longer than tovrin-milter reads";
  const gate_request r = {true, true, c.sender, c.sender_len, true, recipient, kept, malformed,
                          c.client, c.login, IDENT};
  const char* reply = gate_action_of(gate_decide(r, config.gate).answered).reply;
  if (reply == nullptr) return reply_continue(out);
  reply_code(out, reply);
}

// The end of the message: mail the host's users send leaves with its
// sender as the outgoing rule makes it, or waits where it cannot be
// tagged now.
void message_leaves(const milter_connection& c, const milter_config& config, iobuf* out) {
  // A sender longer than any the rule tags leaves as it came: the copy
  // kept of it is cut, and never given back.
  if ((!c.host_itself && !logged_in(c)) || c.sender_cut) return reply_continue(out);
  const gate_outgoing_request m = {c.sender, c.sender_len, nullptr, 0, true, false, 0, IDENT};
  const gate_outgoing_answer a = gate_outgoing(m, config.outgoing);
  if (a.leaving == gate_leaving::held) return reply_code(out, "451 4.3.0 ", verdict_words(a.why));
  if (a.leaving == gate_leaving::tagged) {
    put_header(out, MILTER_REPLY_CHANGE_SENDER, a.len + 3);
    iobuf_put(out, "<", 1);
    iobuf_put(out, a.address, a.len);
    iobuf_put(out, ">", 2);
  }
  reply_continue(out);
}

// An event of a message before the message began: a mail system that
// lost its place, whose mail waits.
constexpr const char* OUT_OF_ORDER = "451 4.3.0 milter events out of order";

bool event(milter_connection* c, const milter_config& config, iobuf* out) {
  switch (c->command) {
    case MILTER_MACRO:
      macros(c);
      break;
    case MILTER_CONNECT:
      client(c, config);
      reply_unless(*c, MILTER_NO_REPLY_CONNECT, out);
      break;
    case MILTER_MAIL:
      sender(c);
      reply_unless(*c, MILTER_NO_REPLY_MAIL, out);
      break;
    case MILTER_RCPT:
      if (!c->in_message) reply_code(out, OUT_OF_ORDER);
      else judge_recipient(*c, config, out);
      break;
    case MILTER_END_OF_MESSAGE:
      if (!c->in_message) reply_code(out, OUT_OF_ORDER);
      else message_leaves(*c, config, out);
      message_end(c);
      break;
    case MILTER_ABORT:
      message_end(c);
      break;
    case MILTER_QUIT:
      return false;
    case MILTER_QUIT_NEW_CONNECTION:
      connection_reset(c);
      break;
    case MILTER_HELO:
      reply_unless(*c, MILTER_NO_REPLY_HELO, out);
      break;
    case MILTER_DATA:
      reply_unless(*c, MILTER_NO_REPLY_DATA, out);
      break;
    case MILTER_HEADER:
      reply_unless(*c, MILTER_NO_REPLY_HEADER, out);
      break;
    case MILTER_END_OF_HEADERS:
      reply_unless(*c, MILTER_NO_REPLY_END_OF_HEADERS, out);
      break;
    case MILTER_BODY:
      reply_unless(*c, MILTER_NO_REPLY_BODY, out);
      break;
    case MILTER_UNKNOWN_COMMAND:
      reply_unless(*c, MILTER_NO_REPLY_UNKNOWN, out);
      break;
    default:
      // A command of a later protocol: passed over without a reply.
      break;
  }
  return true;
}

}  // namespace

void milter_connection_open(milter_connection* c) {
  c->negotiated = false;
  c->steps = 0;
  connection_reset(c);
  milter_packet_start(c);
}

bool milter_answer(milter_connection* c, const milter_config& config, iobuf* out) {
  if (c->broken) {
    log_error("ended a connection whose packet length is out of bounds: ", c->packet_len);
    return false;
  }
  if (c->command == MILTER_NEGOTIATE) return negotiate(c, out);
  // Nothing but the negotiation comes first.
  if (!c->negotiated) return false;
  return event(c, config, out);
}

int milter_idle_seconds(const milter_connection& c, const milter_config& config) {
  return c.in_message ? 0 : static_cast<int>(config.idle);
}
