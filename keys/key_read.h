// The one reader of a key file. Every program gets its key through
// key_open and key_read, so one secret file gives the same key in all of
// them: a tag that one program makes checks in every other.
#pragma once

#include <stdint.h>

#include "keys/verdict.h"

// Only this many leading bytes of a secret file count.
inline constexpr int SECRET_MAX = 64;

// Opens a key file for reading, never blocking on a FIFO or device given
// as the path; a symbolic link is followed only where follow_links. A
// descriptor, or -1 with errno set. key_open_at takes name in the
// directory dir_fd, as openat(2) does.
int key_open(const char* path, bool follow_links);
int key_open_at(int dir_fd, const char* name, bool follow_links);

// Fills key with what one read of at most SECRET_MAX bytes delivers from
// the opened file fd (repeated only when it fails with EINTR), used raw: a
// trailing newline is a key byte like any other. Returns the count, 0 to
// SECRET_MAX, or -1 with errno set. Does not close fd.
int32_t key_read(int fd, char key[SECRET_MAX]);

// The secret as tovrin-create and tovrin-check read it: by name, following
// symbolic links, with no rule about who may write it. key_open, key_read,
// close; the count, or -1 with errno set.
int32_t key_load(const char* path, char key[SECRET_MAX]);

// What a key_read result means for judging: good for 1 to SECRET_MAX
// bytes; -1 is an unreadable file, with error; 0 an empty one, or
// /dev/null, a FIFO with no writer, a secret caught while it is rewritten
// in place. Anyone can compute cookies under the empty key, so it is
// refused as an unreadable file is, and mail waits. file and path name the
// file in the reason, as in struct verdict.
verdict key_read_verdict(int32_t len, int error, const char* file, const char* path = nullptr);
