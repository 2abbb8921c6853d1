/*
 * Splits an argument into names in place, trimming blanks around each, and adds each name through
 * one check on emptiness, room and validity; names added before a failure stay in the list.
 */
#include "support/name_list.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool add_one(name_list* list, const char* name, name_check* valid) {
  if (*name == '\0' || list->count == NAME_LIST_MAX || (valid != nullptr && !valid(name))) return false;
  list->names[list->count++] = name;
  return true;
}

}  // namespace

bool name_list_add(name_list* list, char* arg, bool several, name_check* valid) {
  if (!several) return add_one(list, arg, valid);
  for (char* name = arg;;) {
    while (is_blank(*name)) ++name;
    char* end = name;
    while (*end != '\0' && *end != ':') ++end;
    const bool last = *end == '\0';
    char* after = end;
    while (after > name && is_blank(after[-1])) --after;
    // A piece that is empty or only blanks, as in "a::b" or after a trailing colon, fails the
    // whole argument.
    if (after == name) return false;
    // Written only where something is cut: a plain name may be read-only.
    if (*after != '\0') *after = '\0';
    if (!add_one(list, name, valid)) return false;
    if (last) return true;
    name = end + 1;
  }
}
