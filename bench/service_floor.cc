// The floor of the service benchmark: a responder that does what any
// policy or socketmap service does per request and nothing more. It reads
// the request, opens, fstats and reads the secret, and answers DUNNO
// (policy) or NOTFOUND (socketmap). A policy service logs every decision,
// so the policy floor logs one line per request too, to /dev/log as the
// services do, with the request's addresses in it. As a daemon on a Unix
// socket, it serves policy requests with the daemon core tovrin-policy
// serves with, one a connection as Exim asks; or, as a milter, with the
// daemon core and the packet reader tovrin-milter serves with, it answers
// the negotiation as tovrin-milter does and every recipient "continue",
// reading the secret and logging a line the same way.
//
//   service-floor policy|socketmap SECRET
//   service-floor policy-daemon|milter-daemon SECRET SOCKET
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "milter/milter.h"
#include "policy/policy.h"
#include "support/daemon.h"
#include "support/helpers.h"
#include "support/iobuf.h"
#include "support/log.h"
#include "support/service.h"
#include "tagmap/tagmap.h"

namespace {

constinit policy_request policy = {};
constinit tagmap_request socketmap = {};
const char* secret = nullptr;

bool secret_read(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK);
  struct stat st;
  char key[64];
  const bool read_it = fd >= 0 && fstat(fd, &st) == 0 && read(fd, key, sizeof key) > 0;
  if (fd >= 0) close(fd);
  return read_it;
}

// The service stops at a secret it cannot read.
bool answer(const char* reply, iobuf* out) {
  if (!secret_read(secret)) return false;
  iobuf_puts(out, reply);
  return true;
}

bool answer_policy_request(policy_request* request, iobuf* out) {
  const policy_request& r = *request;
  log_line line;
  log_start(&line, LOG_MAIL | LOG_NOTICE, "service-floor");
  log_add(&line, "accepted recipient=<");
  log_add_quoted(&line, r.recipient, r.recipient_len, 256);
  log_add(&line, "> sender=<");
  log_add_quoted(&line, r.sender, r.sender_len, 256);
  log_add(&line, "> client=");
  log_add_quoted(&line, r.client, r.client_len, 256);
  log_send(&line);
  return answer("action=DUNNO\n\n", out);
}
bool answer_policy(void*) { return answer_policy_request(&policy, &iobuf_out); }

void put_packet(iobuf* out, char command, const char* data, uint32_t len) {
  const char header[5] = {static_cast<char>((len + 1) >> 24), static_cast<char>((len + 1) >> 16),
                          static_cast<char>((len + 1) >> 8), static_cast<char>(len + 1), command};
  iobuf_put(out, header, 5);
  iobuf_put(out, data, len);
}

// The negotiation as tovrin-milter answers Postfix, then "continue" to
// each recipient and to the end of a message; nothing to the rest.
bool answer_milter(milter_connection* c, iobuf* out) {
  static const char agreed[] = "\0\0\0\x06\0\0\x01\x40\0\x0f\x73\xf2\0\0\0\x02{auth_authen}";
  if (c->broken || c->command == MILTER_QUIT) return false;
  if (c->command == MILTER_NEGOTIATE) put_packet(out, MILTER_NEGOTIATE, agreed, sizeof agreed);
  if (c->command == MILTER_CONNECT) {
    const uint32_t name = text_len(c->data);
    mem_copy(c->client, 16, name + 4 < c->data_len ? c->data + name + 4 : "unknown");
    c->client[16] = '\0';
  }
  if (c->command == MILTER_MAIL) {
    c->sender_len = milter_address(c->data, text_len(c->data), c->sender, GATE_SENDER_MAX);
  }
  if (c->command == MILTER_RCPT) {
    log_line line;
    log_start(&line, LOG_MAIL | LOG_NOTICE, "service-floor");
    log_add(&line, "accepted recipient=<");
    log_add_quoted(&line, c->data, text_len(c->data), 256);
    log_add(&line, "> sender=<");
    log_add_quoted(&line, c->sender, c->sender_len, 256);
    log_add(&line, "> client=");
    log_add_quoted(&line, c->client, text_len(c->client), 256);
    log_send(&line);
    if (!secret_read(secret)) return false;
    put_packet(out, MILTER_REPLY_CONTINUE, "", 0);
  }
  if (c->command == MILTER_END_OF_MESSAGE) put_packet(out, MILTER_REPLY_CONTINUE, "", 0);
  return true;
}
bool answer_socketmap(void*) { return answer("9:NOTFOUND ,", &iobuf_out); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  secret = argv[2];
  if (text_starts(argv[1], "milter-daemon")) {
    const int listener = argc > 3 ? daemon_listener(argv[3]) : -1;
    if (listener < 0) return 111;
    daemon_run(listener,
               daemon_over<milter_connection, milter_packet_start, milter_packet_read, answer_milter,
                           milter_connection_open>(),
               "service-floor: fatal: ");
  }
  if (text_starts(argv[1], "policy-daemon")) {
    const int listener = argc > 3 ? daemon_listener(argv[3]) : -1;
    if (listener < 0) return 111;
    daemon_run(listener, daemon_over<policy_request, policy_request_start, policy_request_read, answer_policy_request>(),
               "service-floor: fatal: ");
  }
  if (text_starts(argv[1], "policy")) return service_run(policy_service(&policy, answer_policy));
  return service_run(tagmap_service(&socketmap, answer_socketmap));
}
