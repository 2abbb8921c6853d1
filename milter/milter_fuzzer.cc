// Any bytes as what a mail system sends a milter, read whole and in two
// pieces: the reader never overruns, both readings see the same packets,
// and every packet is answered without fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "milter/milter.h"
#include "support/iobuf.h"

namespace {

milter_config config;
milter_connection whole, split;

int32_t discard(int, char*, uint32_t len) { return static_cast<int32_t>(len); }

// The packets of bytes, answered, as command letters and kept data.
std::string packets(milter_connection* c, const uint8_t* data, size_t size, size_t cut) {
  milter_connection_open(c);
  std::string seen;
  char storage[256];
  iobuf out;
  iobuf_init(&out, discard, -1, storage, sizeof storage);
  bool open = true;
  for (const auto& [from, to] : {std::pair<size_t, size_t>{0, cut}, {cut, size}}) {
    for (size_t at = from; at < to && open;) {
      at += milter_packet_read(c, reinterpret_cast<const char*>(data) + at, static_cast<uint32_t>(to - at));
      if (!c->complete) continue;
      seen += c->command;
      seen.append(c->data, c->data_len);
      open = milter_answer(c, config, &out);
      milter_packet_start(c);
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool configured = false;
  if (!configured) {
    static char arg0[] = "tovrin-milter", domain[] = "--bounce-domain=example.org", secret[] = "/nonexistent",
                mailbox[] = "reply";
    // The configuration keeps pointers into argv, as it does into main's.
    static char* argv[] = {arg0, domain, secret, mailbox};
    if (milter_args(4, argv, &config) != nullptr) abort();
    configured = true;
  }
  if (packets(&whole, data, size, size) != packets(&split, data, size, size / 2)) abort();
  return 0;
}
