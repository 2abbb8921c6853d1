// The command line every front end of the rules shares: the options that
// configure the rules for recipients (gate.h) and for mail that leaves
// (gate_outgoing.h), and the operands, the secret and the guarded
// mailboxes. A front end reads its own options around these:
//   [--delimiters=CHARS] [--bounce-domain=DOMAIN]... [--tag-domain=DOMAIN]...
//   [--lifetime=SECONDS] [--refuse-untagged-bounces] [--log-only[=bounces]]
//   secret [mailbox...]
#pragma once

#include "gate/gate.h"
#include "gate/gate_outgoing.h"

// The rules as the command line configures them.
struct gate_settings {
  gate_config gate;
  gate_outgoing_config outgoing;
};

// The settings before any option: nothing guarded, nothing tagged.
void gate_settings_start(gate_settings* s);

// Reads option into s where it is one of the rules': true, with *wrong
// set to what is wrong with its value, if anything; false where the
// option is not the rules' own.
bool gate_option(char* option, gate_settings* s, const char** wrong);

// Reads the operands from argv[first] on (the secret, then the mailboxes,
// which may be left out where a bounce or tag domain is named), and
// completes the rule for mail that leaves: the same secret and mailboxes,
// the tag after the first delimiter. Null, or what is wrong.
const char* gate_operands(int argc, char** argv, int first, gate_settings* s);
