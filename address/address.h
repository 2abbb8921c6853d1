// Mail addresses as tovrin reads them: the local part and the domain, and
// the guarded mailboxes with the delimiters that may follow them.
// Addresses are raw bytes, as the mail system passes them; a guarded
// mailbox is recognised in every spelling a mail system folds to it
// (fold.h), and everything else compares ASCII letters folded
// (support/helpers.h). Nothing here knows a protocol.
#pragma once

#include <stdint.h>

#include "support/name_list.h"

// The local part's length: everything before the last @, or the whole
// address when it has none. The domain follows it.
uint32_t address_local_len(const char* address, uint32_t len);

// The mailbox a recipient is delivered to: everything before the first @,
// or the whole address when it has none. Postfix hands a quoted local part
// over unquoted ("reply@localhost"@example.org as
// reply@localhost@example.org) and, with resolve_dequoted_address = yes,
// its default, resolves such a local part as an address of its own: where
// the inner domain is local, the mail goes to the mailbox before the first
// @ (where it is not, Postfix refuses to relay it first). The routing
// forms are read as a mail system that honours them would: the user of
// user%site before the first %, of site!user after the last !. The
// mailbox's offset goes to *at, its length is returned.
uint32_t address_mailbox(const char* address, uint32_t len, uint32_t* at);

// The domain of an address as mail systems compare it: after the last @,
// with one trailing dot dropped, as Postfix drops it ("A single trailing
// dot is silently removed"). Its length; *domain points to it.
uint32_t address_domain(const char* address, uint32_t len, const char** domain);

// True when the len bytes at text are a dot-atom (RFC 5322): runs of
// letters, digits and !#$%&'*+-/=?^_`{|}~ joined by single dots. No NUL,
// blank, quote, @ or control is among them.
bool address_dot_atom(const char* text, uint32_t len);

// The delimiters that may follow a guarded mailbox, as Postfix's
// recipient_delimiter names them: one or more of the characters an
// address may hold besides letters and digits, "." included.
inline constexpr const char* DELIMITERS_DEFAULT = "+-";
bool delimiters_valid(const char* delimiters);

// A guarded mailbox as an argument names it: dot-atom text (letters,
// digits and !#$%&'*+-/=?^_`{|}~, in runs joined by single dots) with none
// of the delimiters in it, after one trailing "+" or "-" is dropped, so
// that "reply-" names the mailbox reply whatever the delimiters.
bool mailbox_valid(const char* arg, const char* delimiters);
// The length of the mailbox an argument names: without that trailing "+"
// or "-".
uint32_t mailbox_len(const char* arg);

// The guarded mailboxes and their delimiters.
struct mailbox_guard {
  const char* const* mailboxes;  // as the arguments name them
  int count;
  const char* delimiters;
};

// How a local part stands to the guard: it is guarded when it spells one
// of the mailboxes, case folded as Postfix folds it (fold.h: ſubscribe
// spells subscribe), alone or followed by a delimiter and any text; that
// text, after the delimiter, is its tag (empty where there is none).
struct guarded_part {
  bool guarded;
  uint32_t tag_at;   // offset of the tag in the local part
  uint32_t tag_len;  // 0: no tag
};
guarded_part mailbox_guarded(const mailbox_guard& guard, const char* local, uint32_t len);

// How a recipient stands to the guard, read both ways a mail system may
// read it: routed (address_mailbox: user%site, site!user) and plain,
// everything before the first @, which is what Postfix delivers with
// swap_bangpath and allow_percent_hack off, reply+x!y as the mailbox reply
// with the extension x!y. Guarded where either reading is, the routed one
// first; tag_at counts from the start of the address.
guarded_part recipient_guarded(const mailbox_guard& guard, const char* address, uint32_t len);

// The sender's canonical form, for a correspondent whose envelope changes:
// ASCII lower case, and where the whole address is a return-path
// signature's wrapper, the address it wraps: prvs=TTTTHHHHHH=ADDRESS (four
// digits, six hexadecimal digits), btv1==ANY==ADDRESS and
// msprvs1=ANY=ADDRESS, ANY holding no "=", ADDRESS holding "@" with text
// on both sides. Writes it into out (room for len bytes and a NUL) and
// returns its length.
uint32_t address_canonical(const char* sender, uint32_t len, char* out);

// A domain as the administrator names it: letters, digits, "-", and single
// dots between them.
bool domain_valid(const char* domain);
// True when the len bytes at domain are one of the list's names exactly,
// ASCII case ignored: no subdomains.
bool domain_listed(const name_list& list, const char* domain, uint32_t len);
