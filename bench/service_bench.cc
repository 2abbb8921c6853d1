// The cost of one request to tovrin-policy and to tovrin-tagmap over a
// socket pair, one request at a time as Postfix sends them, beside a floor
// measured in the same run: a responder that reads the request, opens,
// fstats and reads the secret, and answers DUNNO or NOTFOUND. Every
// responder stays connected for the whole run; batches of requests
// alternate between a service and its floor, and the medians are compared.
// The benchmark and every responder share one CPU: a wakeup that crosses
// cores costs tens of microseconds more or less from run to run, which
// would swamp the difference being measured.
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
#include <unistd.h>

#include "cookie/cookie.h"
#include "tests/spawn_peer.h"

namespace {

struct contender {
  std::string name;
  spawn_peer peer;
  std::string (*ask)(spawn_peer&, const std::string&);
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

// Requests alternate between the two in batches, in turn first and
// second; false when a reply was not the one wanted.
bool race(contender& floor, contender& service, long n) {
  const long rounds = 200;
  contender* pair[2] = {&floor, &service};
  for (long round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      contender& c = *pair[round % 2 == 0 ? k : 1 - k];
      for (long i = 0; i < n / rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string reply = c.ask(c.peer, c.request);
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

void report(const contender& floor, const contender& service) {
  const double floor_us = median(floor.us);
  for (const contender* c : {&floor, &service})
    std::printf("%-48s %8zu %12.2f %10.3f\n", c->name.c_str(), c->us.size(), median(c->us),
                median(c->us) / floor_us);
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

  const std::string sender = "alice@example.org";
  const std::string expiry = std::to_string(time(nullptr) + 86400);
  char cookie[COOKIE_LEN];
  cookie_make(cookie, key, key_len, expiry.c_str(), sender.c_str(), "");
  const std::string good = policy_request_for(
      "reply-" + expiry + "." + std::string(cookie, COOKIE_LEN) + "@example.org", sender);
  const std::string tag = "tag " + sender;

  contender policy_floor = {"floor: read, open+fstat+read secret, DUNNO",
                            spawn_start(argv[3], {"service-floor", "policy", secret}, {}),
                            policy_ask, good, "action=DUNNO\n\n", {}};
  contender policy = {"tovrin-policy, good tag",
                      spawn_start(argv[1], {"tovrin-policy", secret, "reply-"}, {}), policy_ask,
                      good, "action=DUNNO\n\n", {}};
  contender tagmap_floor = {"floor: read, open+fstat+read secret, NOTFOUND",
                            spawn_start(argv[3], {"service-floor", "socketmap", secret}, {}),
                            socketmap_ask, tag, "NOTFOUND ", {}};
  contender tagmap = {"tovrin-tagmap, a sender it tags",
                      spawn_start(argv[2], {"tovrin-tagmap", secret, "example.org"}, {}),
                      socketmap_ask, tag, "OK alice+", {}};
  for (contender* c : {&policy_floor, &policy, &tagmap_floor, &tagmap})
    c->us.reserve(static_cast<std::size_t>(n));

  const bool answered = race(policy_floor, policy, n) && race(tagmap_floor, tagmap, n);
  for (contender* c : {&policy_floor, &policy, &tagmap_floor, &tagmap}) spawn_finish(c->peer);
  std::system(("rm -rf " + dir).c_str());
  if (!answered) return 1;

  std::printf("%-48s %8s %12s %10s\n", "responder", "requests", "median us", "vs floor");
  report(policy_floor, policy);
  report(tagmap_floor, tagmap);
  return 0;
}
