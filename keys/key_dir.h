// The directory a secret lives in, as root may work in it: opened by
// walking the secret's path one name at a time, from / or from the
// working directory (open already, so only what lies below it can be
// swapped), and who besides root could change what that path leads to. A name in a directory that
// someone else can write is theirs to swap, so each such someone is noted:
//   - the owner of every directory on the way that its owner alone (with
//     root) may write;
//   - in a directory that group or others may write, only when it is sticky
//     (as /tmp is), the owner of the entry taken, who alone may rename it;
//     any other such directory on the way is refused.
// The secret's own directory must not be writable by group or others at
// all. A directory whose ACL lets a named user or group write, or that
// carries a default ACL, counts as one group or others may write. A symbolic link on the way is followed only in a directory that
// root alone may write: nobody else could have put it there.
#pragma once

#include <limits.h>
#include <stdint.h>
#include <sys/types.h>

enum class key_dir_fault : uint8_t {
  none,
  not_a_file_name,  // the path ends in "/", ".", ".." or is empty
  unopenable,       // a directory on the way cannot be opened (error)
  open_to_others,   // where: writable by group or others, and not a mere sticky passage
  link_in_open_dir, // where: a symbolic link in a directory someone else may write
};

struct key_dir {
  int fd;                        // the secret's directory, open; -1 until then
  const char* name;              // the secret's name in it, within the path given
  uint32_t writer_count;         // users other than root who could change it: 0, 1, or 2 for more
  uid_t writers[2];
  char writer_where[2][PATH_MAX];  // the directory through which each one could
  char where[PATH_MAX];          // the directory (or link) a fault is about
  int error;                     // for unopenable
};

// Opens the directory of the secret at path (relative to the working
// directory, or absolute) into dir. Returns none, or the fault, with
// where and error set.
key_dir_fault key_dir_open(const char* path, key_dir* dir);
