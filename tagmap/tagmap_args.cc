#include "keys/bounce.h"
#include "keys/clock.h"
#include "support/helpers.h"
#include "support/options.h"
#include "tagmap/tagmap.h"

const char* tagmap_args(int argc, char** argv, tagmap_config* config) {
  config->lifetime = BOUNCE_LIFETIME_DEFAULT;
  config->delimiter = '+';
  config->mailboxes.count = 0;
  config->domains.count = 0;
  config->address = nullptr;
  bool has_arrival = false;
  options o = options_start(argc, argv, "--");
  while (char* option = option_next(&o)) {
    if (const char* v = option_value(option, "--lifetime")) {
      if (!num_whole(v, &config->lifetime)) return "a lifetime that is not a number of seconds";
    } else if (const char* d = option_value(option, "--delimiter")) {
      if (text_len(d) != 1 || !delimiters_valid(d)) return "a delimiter that is not one character an address may hold";
      config->delimiter = d[0];
    } else if (char* m = option_value(option, "--mailbox")) {
      // Checked once the delimiters are known.
      if (!name_list_add(&config->mailboxes, m, true, nullptr)) return "a mailbox that is not one";
    } else if (const char* a = option_value(option, "--address")) {
      config->address = a;
    } else if (const char* t = option_value(option, "--arrival")) {
      if (!num_whole(t, &config->arrival)) return "an arrival that is not a number of seconds";
      has_arrival = true;
    } else {
      return "an unknown option";
    }
  }
  int i = o.next;
  if ((config->address != nullptr) != has_arrival) return "--address without --arrival, or the other way";
  // The service's arrivals are the clock's seconds from now on.
  uint64_t arrival = config->arrival, expiry = 0;
  if (!has_arrival && !verdict_good(clock_read(&arrival))) arrival = 0;
  if (!bounce_expiry(arrival, config->lifetime, &expiry))
    return "an arrival and lifetime whose expiry does not fit in 64 bits";
  if (i >= argc) return "no secret";
  config->secret = argv[i++];
  if (i >= argc) return "no domain";
  for (; i < argc; ++i)
    if (!name_list_add(&config->domains, argv[i], true, domain_valid)) return "a domain that is not one";
  // A guarded mailbox may be followed by + or - (as tovrin-policy's
  // default delimiters) or by the tag's own delimiter.
  char* d = config->guard_delimiters;
  d[0] = '+';
  d[1] = '-';
  d[2] = config->delimiter == '+' || config->delimiter == '-' ? '\0' : config->delimiter;
  d[3] = '\0';
  config->guard.mailboxes = config->mailboxes.names;
  config->guard.count = config->mailboxes.count;
  config->guard.delimiters = config->guard_delimiters;
  for (int k = 0; k < config->guard.count; ++k)
    if (!mailbox_valid(config->mailboxes.names[k], config->guard_delimiters)) return "a mailbox that is not one";
  return nullptr;
}
