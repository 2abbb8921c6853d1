#include "keys/key_acl.h"

#include <errno.h>
#include <stdint.h>
#include <sys/xattr.h>

namespace {

// The layout of the attribute: a version word, then entries of a 16-bit
// tag, a 16-bit permission and a 32-bit id, all little-endian whatever
// the machine.
constexpr uint32_t ENTRY_SIZE = 8;
constexpr uint32_t TAG_USER = 0x02, TAG_GROUP = 0x08, TAG_MASK = 0x10;
constexpr uint32_t PERM_WRITE = 0x02;
// Room for more entries than any ACL an administrator writes by hand.
constexpr uint32_t ACL_MAX = 4 + 128 * ENTRY_SIZE;

uint32_t little(const unsigned char* at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

enum class acl_state { none, read, unreadable };

struct acl_read {
  unsigned char bytes[ACL_MAX];
  uint32_t entries;
};

// No such attribute, or a file system that keeps none, is no ACL; an
// attribute that cannot be read, or too large to, counts as one that
// lets others in.
acl_state read_acl(int fd, const char* name, acl_read* acl) {
  const ssize_t n = fgetxattr(fd, name, acl->bytes, sizeof acl->bytes);
  if (n < 0) return errno == ENODATA || errno == ENOTSUP ? acl_state::none : acl_state::unreadable;
  if (n < 4 || (n - 4) % ENTRY_SIZE != 0) return acl_state::unreadable;
  acl->entries = static_cast<uint32_t>(n - 4) / ENTRY_SIZE;
  return acl_state::read;
}

uint32_t tag_of(const acl_read& acl, uint32_t k) { return little(acl.bytes + 4 + k * ENTRY_SIZE, 2); }
uint32_t perm_of(const acl_read& acl, uint32_t k) { return little(acl.bytes + 4 + k * ENTRY_SIZE + 2, 2); }

bool named(uint32_t tag) { return tag == TAG_USER || tag == TAG_GROUP; }

}  // namespace

bool acl_names_others(int fd) {
  acl_read acl;
  const acl_state state = read_acl(fd, "system.posix_acl_access", &acl);
  if (state != acl_state::read) return state == acl_state::unreadable;
  for (uint32_t k = 0; k < acl.entries; ++k)
    if (named(tag_of(acl, k))) return true;
  return false;
}

bool acl_lets_others_write(int fd) {
  const ssize_t default_acl = fgetxattr(fd, "system.posix_acl_default", nullptr, 0);
  if (default_acl > 0 || (default_acl < 0 && errno != ENODATA && errno != ENOTSUP)) return true;
  acl_read acl;
  const acl_state state = read_acl(fd, "system.posix_acl_access", &acl);
  if (state != acl_state::read) return state == acl_state::unreadable;
  // The mask bounds what named entries grant.
  uint32_t mask = 0x7;
  for (uint32_t k = 0; k < acl.entries; ++k)
    if (tag_of(acl, k) == TAG_MASK) mask = perm_of(acl, k);
  for (uint32_t k = 0; k < acl.entries; ++k)
    if (named(tag_of(acl, k)) && (perm_of(acl, k) & mask & PERM_WRITE) != 0) return true;
  return false;
}
