/*
 * Writes one netstring reply: the decimal total of the kind, text and chain lengths, a colon, the
 * three parts in order, and a comma.
 */
#include "support/iobuf.h"
#include "tagmap/tagmap.h"

void tagmap_reply(const char* kind, const char* text, uint32_t len, const err_record* chain) {
  char digits[NUM_DIGITS_MAX];
  iobuf_put(&iobuf_out, digits, num_format(digits, text_len(kind) + len + err_record_len(chain)));
  iobuf_puts(&iobuf_out, ":");
  iobuf_puts(&iobuf_out, kind);
  iobuf_put(&iobuf_out, text, len);
  iobuf_put_record(&iobuf_out, chain);
  iobuf_puts(&iobuf_out, ",");
}
