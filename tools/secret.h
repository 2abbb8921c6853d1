// The secret file as tovrin-create and tovrin-check read it: by name,
// following symbolic links, with no rule about who may write it.
#pragma once

#include <stdint.h>

#include "keys/key_read.h"

// Opens the file at path, takes its key with key_read, closes it. Returns
// the count, 0 to SECRET_MAX, or -1 with errno set when the file cannot be
// opened or read.
int32_t secret_load(const char* path, char key[SECRET_MAX]);
