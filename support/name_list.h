// Names an administrator lists on a command line: mailboxes, domains.
#pragma once

inline constexpr int NAME_LIST_MAX = 32;

struct name_list {
  const char* names[NAME_LIST_MAX];
  int count;
};

// Whether a name is one of its kind: a domain, a mailbox.
using name_check = bool(const char* name);

// Adds the names of arg to list. With several, arg may name several,
// separated by colons, so that Exim can pass a list as one argument; blanks
// around each are dropped, as Exim writes a list ("a : b"), and arg is cut
// in place. Otherwise arg is one name as it stands, colons and blanks
// included. False for an empty name, one that valid refuses (where valid
// is given), or more names than the list keeps.
bool name_list_add(name_list* list, char* arg, bool several, name_check* valid);
