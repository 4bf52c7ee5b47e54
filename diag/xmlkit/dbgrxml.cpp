// XML written straight to a repository stream file as the caller goes:
// tokens, attributes, text and numbers, with the characters that would break
// the markup written as entities. Each call answers 1, or 0 with its error
// kept, and writes nothing more once a piece has failed.
#include "diag/xmlkit/dbgrxml.h"

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "osd/skgapi.h"

namespace {

// The pieces below raise; each operation runs them in one frame, so
// nothing is written after a failed piece.
void put(dbgc *ctx, filedesc *fd, const char *p, size_t n) {
  if (!n) return;
  uint32_t len = uint32_t(n);
  if (!dbgrfasf_append_stream_file(ctx, fd, p, &len)) kgerse(ctx->gp);
}

void puts_(dbgc *ctx, filedesc *fd, const char *s) { put(ctx, fd, s, strlen(s)); }

// Appends text with the bytes of set replaced by their entities, each run
// of plain bytes in one piece.
void put_escaped(dbgc *ctx, filedesc *fd, const char *text, size_t len, const char *set) {
  size_t run = 0;
  for (size_t i = 0; i < len; ++i) {
    char ch = text[i];
    if (!memchr(set, ch, strlen(set))) continue;
    put(ctx, fd, text + run, i - run);
    puts_(ctx, fd, ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : "&quot;");
    run = i + 1;
  }
  put(ctx, fd, text + run, len - run);
}

const char kTextSet[] = "&<>";
const char kAttrSet[] = "&<\"";

void put_text(dbgc *ctx, filedesc *fd, const char *text, size_t len, uint32_t mode) {
  if (mode == DBGRXML_RAW)
    put(ctx, fd, text, len);
  else
    put_escaped(ctx, fd, text, len, kTextSet);
}

void token(dbgc *ctx, filedesc *fd, const char *name, uint32_t form) {
  puts_(ctx, fd, form >= DBGRXML_FORM_END ? "</" : "<");
  puts_(ctx, fd, name);
  if (form == DBGRXML_FORM_ELEMENT || form == DBGRXML_FORM_INLINE) puts_(ctx, fd, ">");
}

void close_node(dbgc *ctx, filedesc *fd, int nonl) { puts_(ctx, fd, nonl ? ">" : ">\n"); }

void attribute(dbgc *ctx, filedesc *fd, const char *name, const char *value) {
  puts_(ctx, fd, " ");
  puts_(ctx, fd, name);
  puts_(ctx, fd, "=\"");
  // A quote, ampersand or less-than sign in a value would break the document.
  put_escaped(ctx, fd, value, strlen(value), kAttrSet);
  puts_(ctx, fd, "\"");
}

void text_len(dbgc *ctx, filedesc *fd, const char *name, const char *text, size_t len,
              uint32_t mode, uint32_t form) {
  // The end form writes a whole element: "<name>text</name>".
  token(ctx, fd, name, form >= DBGRXML_FORM_END ? uint32_t(DBGRXML_FORM_ELEMENT) : form);
  put_text(ctx, fd, text, len, mode);
  if (form >= DBGRXML_FORM_END) {
    token(ctx, fd, name, DBGRXML_FORM_END);
    puts_(ctx, fd, ">");
  }
  if (form != DBGRXML_FORM_OPEN && form != DBGRXML_FORM_INLINE) puts_(ctx, fd, "\n");
}

// What snprintf(buf, size, "%s%llu", neg ? "-" : "", v) writes and
// answers, without the C formatter: staging documents hold many numbers.
int dec_text(char *buf, size_t size, uint64_t v, bool neg) {
  char d[21];
  d[0] = '-';
  size_t n = (neg ? 1 : 0) + skgodec(d + (neg ? 1 : 0), v);
  if (size) {
    size_t k = n < size ? n : size - 1;
    memcpy(buf, d, k);
    buf[k] = '\0';
  }
  return int(n);
}

int u64_text(char *buf, size_t size, uint64_t v) { return dec_text(buf, size, v, false); }

int s64_text(char *buf, size_t size, int64_t v) {
  return v < 0 ? dec_text(buf, size, 0 - uint64_t(v), true) : dec_text(buf, size, uint64_t(v), false);
}

using dbgcfr::framed;

}  // namespace

extern "C" {

int dbgrxmlcd_create_doc(dbgc *ctx, filedesc *fd) {
  return framed(ctx, [&] { puts_(ctx, fd, "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n"); });
}

int dbgrxmlwt_write_token(dbgc *ctx, filedesc *fd, const char *name, uint32_t form) {
  return framed(ctx, [&] { token(ctx, fd, name, form); });
}

int dbgrxmlwa_write_attribute(dbgc *ctx, filedesc *fd, const char *name, const char *value) {
  return framed(ctx, [&] { attribute(ctx, fd, name, value); });
}

int dbgrxmlwna_write_numeric_attribute(dbgc *ctx, filedesc *fd, const char *name,
                                       uint64_t value) {
  char buf[24];
  u64_text(buf, sizeof buf, value);
  return framed(ctx, [&] { attribute(ctx, fd, name, buf); });
}

int dbgrxmlcn_close_node(dbgc *ctx, filedesc *fd, int nonewline) {
  return framed(ctx, [&] { close_node(ctx, fd, nonewline); });
}

int dbgrxmlct_close_token(dbgc *ctx, filedesc *fd, const char *name, int nonewline) {
  return framed(ctx, [&] {
    puts_(ctx, fd, "</");
    puts_(ctx, fd, name);
    close_node(ctx, fd, nonewline);
  });
}

int dbgrxmlwt_write_text_len(dbgc *ctx, filedesc *fd, const char *name, const char *text,
                             uint32_t len, uint32_t mode, uint32_t form) {
  return framed(ctx, [&] { text_len(ctx, fd, name, text, len, mode, form); });
}

int dbgrxmlwsn_write_signed_num(dbgc *ctx, filedesc *fd, const char *name, int64_t value,
                                uint32_t form) {
  char buf[24];
  int n = s64_text(buf, sizeof buf, value);
  return framed(ctx, [&] { text_len(ctx, fd, name, buf, size_t(n), DBGRXML_RAW, form); });
}

int dbgrxmlwn_write_num(dbgc *ctx, filedesc *fd, const char *name, uint64_t value, uint32_t form) {
  char buf[24];
  int n = u64_text(buf, sizeof buf, value);
  return framed(ctx, [&] { text_len(ctx, fd, name, buf, size_t(n), DBGRXML_RAW, form); });
}

int dbgrxmlwv_write_value_with_len(dbgc *ctx, filedesc *fd, const char *text, uint32_t len,
                                   uint32_t mode) {
  return framed(ctx, [&] { put_text(ctx, fd, text, len, mode); });
}

int dbgrxmlwv_write_signed_value(dbgc *ctx, filedesc *fd, int64_t value) {
  char buf[24];
  int n = s64_text(buf, sizeof buf, value);
  return framed(ctx, [&] { put(ctx, fd, buf, size_t(n)); });
}

int dbgrxmlwv_write_unsigned_value(dbgc *ctx, filedesc *fd, uint64_t value) {
  char buf[24];
  int n = u64_text(buf, sizeof buf, value);
  return framed(ctx, [&] { put(ctx, fd, buf, size_t(n)); });
}

int dbgrxmlat_append_text(dbgc *ctx, filedesc *fd, const char *text, uint32_t len) {
  return framed(ctx, [&] { put(ctx, fd, text, len); });
}

int dbgrxmlatq_append_text_quote(dbgc *ctx, filedesc *fd, const char *text, uint32_t len) {
  return framed(ctx, [&] { put_escaped(ctx, fd, text, len, kTextSet); });
}

}  // extern "C"
