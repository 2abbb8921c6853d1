#include "tagmap/tagmap.h"

namespace {

constexpr const char* IDENT = "tovrin-tagmap";

}  // namespace

bool tagmap_answer(const tagmap_request& r, const tagmap_config& config) {
  tagmap_query q;
  if (const char* why = tagmap_split(r, &q)) {
    tagmap_reply("PERM ", why, text_len(why), nullptr);
    // A request of another map is no fault of the stream's, nor the log's.
    if (r.broken != nullptr || r.declared > TAGMAP_REQUEST_MAX) {
      const err_record words = {nullptr, why, nullptr, nullptr};
      gate_log_held(IDENT, "", 0, &words);
    }
    return r.broken == nullptr;
  }
  // What reaches this service is what the host's users send: Postfix
  // sends only the mail of its tagging cleanup here.
  const gate_outgoing_request message = {q.address, q.len, nullptr, 0, true, false, 0, IDENT};
  const gate_outgoing_answer a = gate_outgoing(message, config.outgoing);
  switch (a.leaving) {
    case gate_leaving::tagged:
      tagmap_reply("OK ", a.address, a.len, nullptr);
      break;
    case gate_leaving::as_it_is:
      tagmap_reply("NOTFOUND ", "", 0, nullptr);
      break;
    case gate_leaving::held:
      tagmap_reply("TEMP ", "", 0, verdict_words(a.why));
      break;
  }
  return true;
}
