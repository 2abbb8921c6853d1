/*
 * Fills a tagmap_config from the command line. Defaults come first, then the options before the
 * first operand, then the secret and the domain lists. The guard's delimiter set is built last,
 * and the mailboxes are checked against it.
 */
#include "tags/bounce.h"
#include "support/helpers.h"
#include "support/options.h"
#include "tagmap/tagmap.h"

const char* tagmap_args(int argc, char** argv, tagmap_config* config) {
  gate_outgoing_config& out = config->outgoing;
  // The defaults are set before the options are read, so an option overrides them and a repeated
  // option keeps its last value.
  out.lifetime = BOUNCE_LIFETIME_DEFAULT;
  out.delimiter = '+';
  config->mailboxes.count = 0;
  out.domains.count = 0;
  config->address = nullptr;
  bool has_arrival = false;
  options o = options_start(argc, argv, "--");
  while (char* option = option_next(&o)) {
    if (const char* v = option_value(option, "--lifetime")) {
      if (!num_whole(v, &out.lifetime)) return "a lifetime that is not a number of seconds";
    } else if (const char* d = option_value(option, "--delimiter")) {
      if (text_len(d) != 1 || !delimiters_valid(d)) return "a delimiter that is not one character an address may hold";
      out.delimiter = d[0];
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
  // --address and --arrival must come together. An empty --address= still counts as given, because
  // only null means absent.
  if ((config->address != nullptr) != has_arrival) return "--address without --arrival, or the other way";
  // The arrival is passed only in the one-shot form, so that gate_outgoing_fits can check that the
  // expiry fits.
  if (const char* wrong = gate_outgoing_fits(out, has_arrival ? &config->arrival : nullptr)) return wrong;
  if (i >= argc) return "no secret";
  out.secret = argv[i++];
  if (i >= argc) return "no domain";
  // Every word after the secret is a domain list, including one that looks like an option, such as
  // "--lifetime=1".
  for (; i < argc; ++i)
    if (!name_list_add(&out.domains, argv[i], true, domain_valid)) return "a domain that is not one";
  char* d = config->guard_delimiters;
  d[0] = '+';
  d[1] = '-';
  // Example: delimiter '=' gives "+-=", while delimiter '+' or '-' gives just "+-", because d[2]
  // ends the text.
  d[2] = out.delimiter == '+' || out.delimiter == '-' ? '\0' : out.delimiter;
  d[3] = '\0';
  out.guard = {config->mailboxes.names, config->mailboxes.count, d};
  // Mailbox names are checked only here, since their validity depends on the delimiter set, which
  // is known only after all the options are read.
  for (int k = 0; k < out.guard.count; ++k)
    if (!mailbox_valid(config->mailboxes.names[k], d)) return "a mailbox that is not one";
  return nullptr;
}
