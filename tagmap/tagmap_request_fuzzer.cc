// Any bytes as socketmap requests, read whole and in two pieces: the
// reader never overruns and both readings agree, request by request; and
// of every complete request, the decision never tags an address that must
// leave as it is, which the property works out on its own.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gate/gate_seam.h"
#include "tagmap/tagmap.h"

namespace {

tagmap_request whole, split;
// Writable, as a real command line is: the lists are cut in place.
char arg0[] = "tovrin-tagmap", arg1[] = "--mailbox=reply", arg2[] = "s", arg3[] = "example.org";
char* args[] = {arg0, arg1, arg2, arg3};
tagmap_config config;
bool configured = false;

// Every request the bytes hold, cut where the reading was cut.
std::vector<std::string> requests(tagmap_request* r, const char* bytes, std::uint32_t len,
                                  std::uint32_t cut) {
  std::vector<std::string> got;
  tagmap_request_start(r);
  for (std::uint32_t at = 0; at < len;) {
    const std::uint32_t end = at < cut ? cut : len;
    at += tagmap_request_read(r, bytes + at, end - at);
    if (r->got > TAGMAP_REQUEST_MAX && r->declared <= TAGMAP_REQUEST_MAX) std::abort();
    if (!r->complete) continue;
    got.push_back(r->broken != nullptr ? "!" : std::string(r->data, r->got > TAGMAP_REQUEST_MAX ? 0 : r->got));
    if (r->broken != nullptr) break;
    tagmap_request_start(r);
  }
  return got;
}

// Tagged only: the domain after the last @ is example.org in any case, and
// the local part before it is not empty, not reply in any spelling, and
// does not end in +, - and a tag's shape.
bool may_be_tagged(const std::string& address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string::npos) return false;
  std::string domain = address.substr(at + 1), local = address.substr(0, at);
  for (auto& c : domain) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (domain != "example.org") return false;
  std::string folded = local;
  for (auto& c : folded) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (folded == "reply" || (folded.size() > 5 && folded.compare(0, 5, "reply") == 0 &&
                            (folded[5] == '+' || folded[5] == '-')))
    return false;
  const std::size_t delimiter = local.find_last_of("+-");
  if (delimiter != std::string::npos) {
    const std::string tail = local.substr(delimiter + 1);
    const std::size_t point = tail.find('.');
    bool shaped = point != std::string::npos && point > 0 && point <= 20 && tail.size() == point + 21;
    for (std::size_t i = 0; shaped && i < tail.size(); ++i)
      shaped = i < point ? tail[i] >= '0' && tail[i] <= '9' : i == point || (tail[i] >= 'a' && tail[i] <= 'p');
    if (shaped) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!configured) {
    if (tagmap_args(4, args, &config) != nullptr) std::abort();
    configured = true;
  }
  if (size == 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  const auto len = static_cast<std::uint32_t>(size - 1);
  const std::uint32_t cut = len == 0 ? 0 : data[0] % (len + 1);
  const auto one = requests(&whole, bytes, len, len);
  if (requests(&split, bytes, len, cut) != one) std::abort();
  for (const auto& r : one) {
    if (r.size() < 4 || r.compare(0, 4, "tag ") != 0) continue;
    const std::string address = r.substr(4);
    const gate_target t = gate_outgoing_target(config.outgoing, address.data(), static_cast<std::uint32_t>(address.size()));
    if (t.tagged && (!may_be_tagged(address) || address[t.local_len] != '@')) std::abort();
  }
  return 0;
}
