#include "support/helpers.h"

#include <string.h>

void mem_copy(char* to, uint32_t len, const char* from) {
  for (uint32_t i = 0; i < len; ++i) to[i] = from[i];
}

void mem_copy_back(char* to, uint32_t len, const char* from) {
  while (len > 0) {
    --len;
    to[len] = from[len];
  }
}

int mem_diff(const char* a, uint32_t len, const char* b) {
  for (uint32_t i = 0; i < len; ++i)
    if (a[i] != b[i])
      return static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
  return 0;
}

// The C library's explicit_bzero is memset, whole words at a time, that
// the compiler may not drop: a byte at a time through a volatile pointer
// cost half a surf call for one hash state.
void mem_wipe(void* to, uint32_t len) { explicit_bzero(to, len); }
