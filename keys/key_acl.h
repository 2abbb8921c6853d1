// POSIX access control lists, as Linux keeps them in extended attributes,
// read from an open descriptor: whether they let someone besides a file's
// owner, its group and others at it. The mode bits alone do not tell: a
// file of mode 0640 with an ACL entry for the user mallory is mallory's to
// read. Where the file system keeps no ACLs, there are none.
#pragma once

// The access ACL names a user or a group: someone besides owner, group
// and others may read or write the file.
bool acl_names_others(int fd);

// The access ACL lets a named user or group write the directory (as the
// ACL's mask allows), or the directory carries a default ACL, which files
// made in it inherit.
bool acl_lets_others_write(int fd);
