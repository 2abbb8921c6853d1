// tovrin-policy as a daemon on a Unix socket, as Exim's ${readsocket} asks
// it: one request a connection, many connections at once, from fixed
// storage; never as root; a silent connection closed without holding up
// the others; at capacity a new connection closed at once.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon.h"
#include "tests/programs.h"
#include "tests/running_daemon.h"
#include "tests/spawn_peer.h"
#include "tests/unix_client.h"

namespace {

const std::string key(64, 'k'), other_key(64, 'o');
const std::string alice = "alice@example.net";

unsigned long long now() { return static_cast<unsigned long long>(time(nullptr)); }

std::string rcpt(const std::string& recipient, const std::string& sender) {
  return "request=smtpd_access_policy\nprotocol_state=RCPT\nclient_address=192.0.2.7\nsender=" + sender +
         "\nrecipient=" + recipient + "\n\n";
}

std::string tagged(const std::string& k, const std::string& sender) {
  return "reply-" + tag_for(k, now() + 600, sender) + "@example.org";
}

// tovrin-policy as a daemon, with the bounce and tag domain example.org
// and the mailbox reply guarded.
struct policy_on_socket : running_daemon {
  explicit policy_on_socket(const std::vector<std::string>& options = {})
      : running_daemon(policy_path, "tovrin-policy", key, with_domains(options), {"reply"}) {}
  static std::vector<std::string> with_domains(std::vector<std::string> options) {
    options.insert(options.begin(), {"--bounce-domain=example.org", "--tag-domain=example.org"});
    return options;
  }
};

const std::string dunno = "action=DUNNO\n\n";
const std::string refused = "action=550 5.7.1 reply tag refused\n\n";

}  // namespace

TEST(PolicyDaemon, RefusesToServeAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be refused";
  scratch_dir dir;
  const std::string secret = dir.file("secret", key);
  const child_result r = run_named(policy_path, "tovrin-policy",
                                   {"--listen=unix:" + dir.path + "/sock", secret, "reply"}, {}, {});
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "tovrin-policy: fatal: refuses to serve as root: run it as its own user\n");
}

// One request a connection, as ${readsocket} sends it: the recipients'
// rules and the return path of outgoing mail.
TEST(PolicyDaemon, AnswersEachConnectionAsReadsocketAsks) {
  policy_on_socket d;
  EXPECT_EQ(readsocket_ask(d.socket_path, rcpt(tagged(key, alice), alice)), dunno);
  EXPECT_EQ(readsocket_ask(d.socket_path, rcpt(tagged(other_key, alice), alice)), refused);
  EXPECT_EQ(readsocket_ask(d.socket_path, rcpt("reply@example.org", alice)), "action=550 5.7.1 reply tag required\n\n");
  const unsigned long long arrival = 1797033600;
  const unsigned long long expiry = (arrival / 86400 + 1) * 86400 + 604800;
  EXPECT_EQ(readsocket_ask(d.socket_path, "request=tovrin_return_path\nsender=Alice@example.org\narrival=" +
                                   std::to_string(arrival) + "\n\n"),
            "action=RETURN_PATH Alice+" + bounce_tag_for(key, expiry, "alice@example.org") + "@example.org\n\n");
  EXPECT_EQ(readsocket_ask(d.socket_path, "request=tovrin_return_path\nsender=bob@other.example\narrival=1\n\n"),
            "action=RETURN_PATH bob@other.example\n\n");
  EXPECT_EQ(readsocket_ask(d.socket_path, "request=tovrin_return_path\nsender=reply@example.org\narrival=1\n\n"),
            "action=RETURN_PATH reply@example.org\n\n");
  EXPECT_EQ(readsocket_ask(d.socket_path, "request=tovrin_return_path\nsender=\narrival=1\n\n"), "action=RETURN_PATH \n\n");
  // A sender longer than the request holds is never given back cut short.
  EXPECT_EQ(readsocket_ask(d.socket_path, "request=tovrin_return_path\nsender=" + std::string(3000, 'a') +
                                              "@other.example\narrival=1\n\n"),
            "action=451 4.3.0 sender longer than 2048 bytes\n\n");
  chmod(d.secret.c_str(), 0604);
  EXPECT_EQ(readsocket_ask(d.socket_path, "request=tovrin_return_path\nsender=alice@example.org\narrival=1\n\n"),
            "action=451 4.3.0 secret " + d.secret + " is readable by others\n\n");
  // Several requests on one connection, as Postfix sends them.
  const int fd = unix_connect(d.socket_path);
  unix_send(fd, rcpt(tagged(key, alice), alice) + rcpt("alice@example.org", alice));
  shutdown(fd, SHUT_WR);
  EXPECT_EQ(unix_read_to_end(fd), "action=451 4.3.0 reply tag cannot be checked now\n\n" + dunno);
  close(fd);
}

// Connections at once, each answered while the others wait; a silent one
// holds nobody up, and is closed after a while; at capacity a new one is
// closed at once.
TEST(PolicyDaemon, ServesManyConnectionsAtOnceAndNoneHoldsTheOthersUp) {
  policy_on_socket d;
  const int silent = unix_connect(d.socket_path);
  constexpr int many = 300;
  std::vector<int> fds;
  for (int i = 0; i < many; ++i) fds.push_back(unix_connect(d.socket_path));
  const std::string good = tagged(key, alice), forged = tagged(other_key, alice);
  for (int i = 0; i < many; ++i) {
    unix_send(fds[static_cast<std::size_t>(i)], rcpt(i % 2 == 0 ? good : forged, alice));
    shutdown(fds[static_cast<std::size_t>(i)], SHUT_WR);
  }
  int right = 0;
  for (int i = 0; i < many; ++i) {
    right += unix_read_to_end(fds[static_cast<std::size_t>(i)]) == (i % 2 == 0 ? dunno : refused);
    close(fds[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(right, many);

  // At capacity: every slot held by a silent connection.
  std::vector<int> held;
  for (int i = 0; i < DAEMON_CONNECTIONS - 1; ++i) held.push_back(unix_connect(d.socket_path));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(readsocket_ask(d.socket_path, rcpt(good, alice)), "");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 2.0);
  for (int fd : held) close(fd);

  // The silent connection is closed once it has been silent long enough.
  const auto waited = std::chrono::steady_clock::now();
  EXPECT_EQ(unix_read_to_end(silent), "");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - waited).count();
  EXPECT_LT(seconds, DAEMON_IDLE_SECONDS + 2);
  close(silent);
  EXPECT_EQ(readsocket_ask(d.socket_path, rcpt(good, alice)), dunno);
}

// Fixed storage: the resident memory after 100,000 requests is what it was
// after 1,000.
TEST(PolicyDaemon, UsesTheSameMemoryAfterManyRequests) {
  policy_on_socket d;
  const std::string good = tagged(key, alice);
  for (int i = 0; i < 1000; ++i) readsocket_ask(d.socket_path, rcpt(good, alice));
  const long after_1000 = d.resident();
  for (int i = 0; i < 99000; ++i) readsocket_ask(d.socket_path, rcpt(i % 3 == 0 ? good : "reply@example.org", alice));
  EXPECT_EQ(readsocket_ask(d.socket_path, rcpt(good, alice)), dunno);
  EXPECT_GT(after_1000, 0);
  EXPECT_EQ(d.resident(), after_1000);
}
