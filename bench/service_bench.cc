// The cost of one request to tovrin-policy and to tovrin-tagmap over a
// socket pair, one request at a time as Postfix sends them, beside a floor
// measured in the same run: a responder that reads the request, opens,
// fstats and reads the secret, and answers DUNNO or NOTFOUND. tovrin-policy
// is timed with a good tag, a forged one and an expired one side by side:
// an expired tag is judged with the same keys as a forged one, and should
// cost what it does. Every responder stays connected for the whole run;
// batches of requests alternate between the contenders, and the medians
// are compared with the floor's.
// As a daemon, as Exim asks it, tovrin-policy answers each request on a
// connection of its own: connect, request, the write side shut, the reply
// read to the end; its floor is the same responder served by the same
// daemon core. Both run as nobody where the benchmark runs as root.
// The benchmark and every responder share one CPU: a wakeup that crosses
// cores costs tens of microseconds more or less from run to run, which
// would swamp the difference being measured.
// Every decision of tovrin-policy is logged, and so is every request of
// the policy floor: both log to a /dev/log that the benchmark owns (in a
// mount namespace of its own, as root) and drains on that CPU, as a
// system logger would. Without root they log to nothing, and it says so.
//
//   service_bench POLICY TAGMAP FLOOR [N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "cookie/cookie.h"
#include "tests/milter_peer.h"
#include "tests/spawn_peer.h"
#include "tests/unix_client.h"

namespace {

struct contender {
  std::string name;
  std::function<std::string(const std::string&)> ask;
  std::string request;
  std::string reply_starts;  // how every good reply begins
  std::vector<double> us;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string policy_request_for(const std::string& recipient, const std::string& sender) {
  return "request=smtpd_access_policy\nprotocol_state=RCPT\nprotocol_name=ESMTP\n"
         "client_address=192.0.2.7\nclient_name=unknown\nhelo_name=mx.example.net\n"
         "queue_id=\nsender=" + sender + "\nrecipient=" + recipient +
         "\nrecipient_count=0\nsize=0\n\n";
}

// Requests alternate between the contenders in batches, each round in
// another order; false when a reply was not the one wanted.
bool race(const std::vector<contender*>& contenders, long n) {
  const long rounds = 200;
  const std::size_t count = contenders.size();
  for (long round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < count; ++k) {
      contender& c = *contenders[(k + static_cast<std::size_t>(round)) % count];
      for (long i = 0; i < n / rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string reply = c.ask(c.request);
        c.us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (reply.rfind(c.reply_starts, 0) != 0) {
          std::fprintf(stderr, "service_bench: %s answered %s\n", c.name.c_str(), reply.c_str());
          return false;
        }
      }
    }
  }
  return true;
}

// The first contender is the floor the others are compared with.
void report(const std::vector<contender*>& contenders) {
  const double floor_us = median(contenders.front()->us);
  for (const contender* c : contenders)
    std::printf("%-48s %8zu %12.2f %10.3f\n", c->name.c_str(), c->us.size(), median(c->us),
                median(c->us) / floor_us);
}

std::string reply_recipient(const char* key, std::int32_t key_len, const std::string& sender,
                            const std::string& expiry, bool forge) {
  char cookie[COOKIE_LEN];
  cookie_make(cookie, key, key_len, expiry.c_str(), sender.c_str(), "");
  if (forge) cookie[0] = cookie[0] == 'a' ? 'b' : 'a';
  return "reply-" + expiry + "." + std::string(cookie, COOKIE_LEN) + "@example.org";
}

std::string reply_request(const char* key, std::int32_t key_len, const std::string& sender,
                          const std::string& expiry, bool forge) {
  return policy_request_for(reply_recipient(key, key_len, sender, expiry, forge), sender);
}

// A milter on socket, asked as Postfix asks it at RCPT: one connection for
// the whole run, negotiated as Postfix offers, with a client from elsewhere
// and a sender; a request is one RCPT packet, its reply the packet back.
std::function<std::string(const std::string&)> asked_at_rcpt(const std::string& socket, const std::string& sender) {
  auto fd = std::make_shared<int>(-1);
  return [socket, sender, fd](const std::string& rcpt) {
    if (*fd < 0) {
      *fd = unix_connect(socket);
      unix_send(*fd, milter_packet('O', milter_word(6) + milter_word(0x1ff) + milter_word(0x1fffff)));
      milter_reply(*fd);
      unix_send(*fd, milter_packet('C', std::string("client.example\0" "4\0\x19" "192.0.2.7\0", 28)) +
                         milter_packet('M', "<" + sender + ">" + '\0'));
    }
    unix_send(*fd, rcpt);
    return milter_reply(*fd);
  };
}

// A service on a socket pair, asked as Postfix asks it.
std::function<std::string(const std::string&)> asked_by_postfix(
    spawn_peer& peer, std::string (*ask)(spawn_peer&, const std::string&)) {
  return [&peer, ask](const std::string& request) { return ask(peer, request); };
}

// A daemon listening on socket, asked as Exim's ${readsocket} asks it.
std::function<std::string(const std::string&)> asked_by_exim(const std::string& socket) {
  return [socket](const std::string& request) { return readsocket_ask(socket, request); };
}

// Waits until a daemon has bound its socket.
bool listening(const std::string& socket) {
  struct stat st;
  for (int i = 0; i < 500; ++i, usleep(10 * 1000))
    if (stat(socket.c_str(), &st) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: service_bench POLICY TAGMAP FLOOR [N]\n");
    return 2;
  }
  const long n = argc > 4 ? std::atol(argv[4]) : 20000;
  cpu_set_t one_cpu;
  CPU_ZERO(&one_cpu);
  CPU_SET(sched_getcpu(), &one_cpu);
  sched_setaffinity(0, sizeof one_cpu, &one_cpu);  // the responders inherit it
  const std::string dir = "/tmp/tovrin-service-bench-" + std::to_string(getpid());
  const std::string secret = dir + "/secret";
  std::system(("mkdir -p " + dir + " && head -c 64 /dev/urandom > " + secret +
               " && chmod 600 " + secret).c_str());
  std::FILE* f = std::fopen(secret.c_str(), "rb");
  char key[64];
  const auto key_len = static_cast<std::int32_t>(std::fread(key, 1, sizeof key, f));
  std::fclose(f);

  // The responders log to it from their start.
  std::atomic<long> logged{0};
  const int logger = geteuid() == 0 ? private_dev_log() : -1;
  std::thread drain;
  if (logger >= 0) {
    drain = std::thread([&] {
      char line[2048];
      while (recv(logger, line, sizeof line, 0) > 0) ++logged;
    });
  } else {
    std::printf("service_bench: not root, so no /dev/log of its own: nothing is logged\n");
  }

  const std::string sender = "alice@example.org";
  const std::string future = std::to_string(time(nullptr) + 86400);
  const std::string past = std::to_string(time(nullptr) - 86400);
  const std::string good = reply_request(key, key_len, sender, future, false);
  const std::string forged = reply_request(key, key_len, sender, future, true);
  const std::string expired = reply_request(key, key_len, sender, past, false);
  const std::string tag = "tag " + sender;
  const std::vector<std::string> policy_args = {"tovrin-policy", secret, "reply"};

  spawn_peer floor_peer = spawn_start(argv[3], {"service-floor", "policy", secret}, {});
  spawn_peer good_peer = spawn_start(argv[1], policy_args, {});
  spawn_peer forged_peer = spawn_start(argv[1], policy_args, {});
  spawn_peer expired_peer = spawn_start(argv[1], policy_args, {});
  spawn_peer tagmap_floor_peer = spawn_start(argv[3], {"service-floor", "socketmap", secret}, {});
  spawn_peer tagmap_peer = spawn_start(argv[2], {"tovrin-tagmap", secret, "example.org"}, {});
  contender policy_floor = {"floor: read, open+fstat+read secret, DUNNO",
                            asked_by_postfix(floor_peer, policy_ask), good, "action=DUNNO\n\n", {}};
  contender policy = {"tovrin-policy, good tag", asked_by_postfix(good_peer, policy_ask), good,
                      "action=DUNNO\n\n", {}};
  contender policy_forged = {"tovrin-policy, forged tag", asked_by_postfix(forged_peer, policy_ask),
                             forged, "action=550 5.7.1 reply tag refused\n\n", {}};
  contender policy_expired = {"tovrin-policy, expired tag", asked_by_postfix(expired_peer, policy_ask),
                              expired, "action=550 5.7.1 reply tag expired\n\n", {}};
  contender tagmap_floor = {"floor: read, open+fstat+read secret, NOTFOUND",
                            asked_by_postfix(tagmap_floor_peer, socketmap_ask), tag, "NOTFOUND ", {}};
  contender tagmap = {"tovrin-tagmap, a sender it tags", asked_by_postfix(tagmap_peer, socketmap_ask),
                      tag, "OK alice+", {}};

  // The daemons, as nobody when root: their secret is nobody's, in a
  // folder only root may change, and their sockets are in one of nobody's.
  const int nobody = geteuid() == 0 ? 65534 : -1;
  const std::string daemon_secret = dir + "/daemon-secret", sockets = dir + "/sockets";
  std::system(("cp -p " + secret + " " + daemon_secret + " && mkdir -m 755 " + sockets).c_str());
  if (nobody >= 0 && (chown(daemon_secret.c_str(), 65534, 65534) != 0 || chown(sockets.c_str(), 65534, 65534) != 0))
    return 1;
  const std::string floor_socket = sockets + "/floor.sock", policy_socket = sockets + "/policy.sock";
  const std::string milter_floor_socket = sockets + "/floor-milter.sock", milter_socket = sockets + "/milter.sock";
  const std::string milter = std::string(argv[1]).substr(0, std::string(argv[1]).rfind('/') + 1) + "tovrin-milter";
  spawn_peer floor_daemon =
      spawn_start(argv[3], {"service-floor", "policy-daemon", daemon_secret, floor_socket}, {}, nobody);
  spawn_peer policy_daemon = spawn_start(
      argv[1], {"tovrin-policy", "--listen=unix:" + policy_socket, daemon_secret, "reply"}, {}, nobody);
  spawn_peer milter_floor_daemon =
      spawn_start(argv[3], {"service-floor", "milter-daemon", daemon_secret, milter_floor_socket}, {}, nobody);
  spawn_peer milter_daemon = spawn_start(
      milter, {"tovrin-milter", "--listen=unix:" + milter_socket, daemon_secret, "reply"}, {}, nobody);
  if (!listening(floor_socket) || !listening(policy_socket) || !listening(milter_floor_socket) ||
      !listening(milter_socket)) {
    std::fprintf(stderr, "service_bench: a daemon did not listen\n");
    return 1;
  }
  contender daemon_floor = {"daemon floor: connect, read, secret, DUNNO", asked_by_exim(floor_socket), good,
                            "action=DUNNO\n\n", {}};
  contender daemon_good = {"tovrin-policy daemon, good tag", asked_by_exim(policy_socket), good,
                           "action=DUNNO\n\n", {}};
  contender daemon_forged = {"tovrin-policy daemon, forged tag", asked_by_exim(policy_socket), forged,
                             "action=550 5.7.1 reply tag refused\n\n", {}};

  const std::string good_rcpt = milter_packet('R', "<" + reply_recipient(key, key_len, sender, future, false) + ">" + '\0');
  const std::string forged_rcpt = milter_packet('R', "<" + reply_recipient(key, key_len, sender, future, true) + ">" + '\0');
  contender milter_floor = {"milter floor: RCPT, secret, continue", asked_at_rcpt(milter_floor_socket, sender),
                            good_rcpt, "c", {}};
  contender milter_good = {"tovrin-milter, good tag", asked_at_rcpt(milter_socket, sender), good_rcpt, "c", {}};
  contender milter_forged = {"tovrin-milter, forged tag", asked_at_rcpt(milter_socket, sender), forged_rcpt,
                             std::string("y550 5.7.1 reply tag refused") + '\0', {}};

  const std::vector<contender*> policies = {&policy_floor, &policy, &policy_forged,
                                            &policy_expired};
  const std::vector<contender*> tagmaps = {&tagmap_floor, &tagmap};
  const std::vector<contender*> daemons = {&daemon_floor, &daemon_good, &daemon_forged};
  const std::vector<contender*> milters = {&milter_floor, &milter_good, &milter_forged};
  for (const auto* group : {&policies, &tagmaps, &daemons, &milters})
    for (contender* c : *group) c->us.reserve(static_cast<std::size_t>(n));

  const bool answered = race(policies, n) && race(tagmaps, n) && race(daemons, n) && race(milters, n);
  for (spawn_peer* peer : {&floor_peer, &good_peer, &forged_peer, &expired_peer, &tagmap_floor_peer, &tagmap_peer})
    spawn_finish(*peer);
  for (spawn_peer* peer : {&floor_daemon, &policy_daemon, &milter_floor_daemon, &milter_daemon}) {
    kill(peer->pid, SIGTERM);
    spawn_finish(*peer);
  }
  std::system(("rm -rf " + dir).c_str());
  if (!answered) return 1;
  if (logger >= 0) {
    shutdown(logger, SHUT_RDWR);
    drain.join();
    std::printf("lines logged: %ld\n", logged.load());
  }

  std::printf("%-48s %8s %12s %10s\n", "responder", "requests", "median us", "vs floor");
  report(policies);
  report(tagmaps);
  report(daemons);
  report(milters);
  return 0;
}
