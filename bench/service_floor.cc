// The floor of the service benchmark: a responder that does what any
// policy or socketmap service does per request and nothing more. It reads
// the request, opens, fstats and reads the secret, and answers DUNNO
// (policy) or NOTFOUND (socketmap). A policy service logs every decision,
// so the policy floor logs one line per request too, to /dev/log as the
// services do, with the request's addresses in it. As a daemon on a Unix
// socket, it serves policy requests with the daemon core tovrin-policy
// serves with, one a connection as Exim asks.
//
//   service-floor policy|socketmap SECRET
//   service-floor policy-daemon SECRET SOCKET
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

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
bool answer_socketmap(void*) { return answer("9:NOTFOUND ,", &iobuf_out); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  secret = argv[2];
  if (text_starts(argv[1], "policy-daemon")) {
    const int listener = argc > 3 ? daemon_listener(argv[3]) : -1;
    if (listener < 0) return 111;
    daemon_run(listener, daemon_over<policy_request, policy_request_start, policy_request_read, answer_policy_request>(),
               "service-floor: fatal: ");
  }
  if (text_starts(argv[1], "policy")) return service_run(policy_service(&policy, answer_policy));
  return service_run(tagmap_service(&socketmap, answer_socketmap));
}
