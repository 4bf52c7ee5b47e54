// The XML row writer: XML text appended piece by piece to an open stream
// file, without a document in memory. The caller writes the pieces in a
// well-formed order.
#ifndef QUILL_DIAG_XMLKIT_DBGRXML_H
#define QUILL_DIAG_XMLKIT_DBGRXML_H

#include <cstdint>

extern "C" {

struct dbgc;
struct filedesc;

// Token forms.
enum {
  DBGRXML_FORM_ELEMENT = 0,          // "<name>", element line ends with a newline
  DBGRXML_FORM_OPEN = 1,             // "<name", start tag left open for attributes
  DBGRXML_FORM_INLINE = 2,           // "<name>", no newline
  DBGRXML_FORM_END = 3,              // "</name"; as an element form: "<name>text</name>\n"
};
// Escape modes: 1 writes the text unchanged, anything else escapes it.
enum { DBGRXML_RAW = 1, DBGRXML_ESCAPE = 0 };

int dbgrxmlcd_create_doc(dbgc *ctx, filedesc *fd);
int dbgrxmlwt_write_token(dbgc *ctx, filedesc *fd, const char *name, uint32_t form);
int dbgrxmlwa_write_attribute(dbgc *ctx, filedesc *fd, const char *name, const char *value);
int dbgrxmlwna_write_numeric_attribute(dbgc *ctx, filedesc *fd, const char *name, uint64_t value);
int dbgrxmlcn_close_node(dbgc *ctx, filedesc *fd, int nonewline);
int dbgrxmlct_close_token(dbgc *ctx, filedesc *fd, const char *name, int nonewline);
int dbgrxmlwt_write_text_len(dbgc *ctx, filedesc *fd, const char *name, const char *text,
                             uint32_t len, uint32_t mode, uint32_t form);
int dbgrxmlwsn_write_signed_num(dbgc *ctx, filedesc *fd, const char *name, int64_t value,
                                uint32_t form);
int dbgrxmlwn_write_num(dbgc *ctx, filedesc *fd, const char *name, uint64_t value, uint32_t form);
int dbgrxmlwv_write_value_with_len(dbgc *ctx, filedesc *fd, const char *text, uint32_t len,
                                   uint32_t mode);
int dbgrxmlwv_write_signed_value(dbgc *ctx, filedesc *fd, int64_t value);
int dbgrxmlwv_write_unsigned_value(dbgc *ctx, filedesc *fd, uint64_t value);
int dbgrxmlat_append_text(dbgc *ctx, filedesc *fd, const char *text, uint32_t len);
int dbgrxmlatq_append_text_quote(dbgc *ctx, filedesc *fd, const char *text, uint32_t len);

}  // extern "C"

#endif
