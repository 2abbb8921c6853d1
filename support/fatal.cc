/*
 * Reports a fatal error as one line on standard error: fatal_print captures errno's text into the
 * shared sys_error, writes the non-null texts, then every chain record's texts, then a newline,
 * and flushes; fatal_exit follows with _exit. Passing &sys_error as the chain ends the line with
 * that errno text.
 */
#include "support/fatal.h"

#include <unistd.h>

#include <errno.h>

#include "support/helpers.h"
#include "support/iobuf.h"

constinit err_record sys_error = {nullptr, nullptr, nullptr, nullptr};

void sys_error_capture() {
  // Detaches the record from any chain, so a report that ends with it carries only errno's text.
  sys_error.next = nullptr;
  sys_error.text1 = sys_errtext(errno);
  sys_error.text2 = "";
  sys_error.text3 = "";
}

namespace {

void put_present(iobuf* b, const char* text) {
  if (text != nullptr) iobuf_puts(b, text);
}

uint32_t present_len(const char* text) { return text != nullptr ? text_len(text) : 0; }

}  // namespace

uint32_t err_record_len(const err_record* chain) {
  uint32_t len = 0;
  for (const err_record* r = chain; r != nullptr; r = r->next)
    len += present_len(r->text1) + present_len(r->text2) + present_len(r->text3);
  return len;
}

void iobuf_put_record(iobuf* b, const err_record* chain) {
  for (const err_record* r = chain; r != nullptr; r = r->next) {
    put_present(b, r->text1);
    put_present(b, r->text2);
    put_present(b, r->text3);
  }
}

// Results of the writes are not examined: a report that cannot be written
// must still reach the exit.
void fatal_print(const char* t1, const char* t2, const char* t3, const char* t4,
                 const char* t5, const char* t6, const err_record* chain) {
  // Taken before any write, since a failed write could change errno before it is read.
  sys_error_capture();
  const char* const texts[] = {t1, t2, t3, t4, t5, t6};
  for (const char* text : texts) put_present(&iobuf_err, text);
  iobuf_put_record(&iobuf_err, chain);
  iobuf_puts(&iobuf_err, "\n");
  iobuf_flush(&iobuf_err);
}

void fatal_exit(int status, const char* t1, const char* t2, const char* t3, const char* t4,
                const char* t5, const char* t6, const err_record* chain) {
  fatal_print(t1, t2, t3, t4, t5, t6, chain);
  _exit(status);
}
