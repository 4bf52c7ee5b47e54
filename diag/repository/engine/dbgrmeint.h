// Internal helpers of the expression evaluator shared by its source files:
// error shapes, sub-heap allocation, truth values and the per-operand
// steps (load, prepare) that the hot paths inline.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMEINT_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMEINT_H

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrme.h"
#include "kernel/kgapi.h"
#include "platform/nls/lxreg.h"

// A compiled pattern of regexp_like kept for the state's life, with the
// text it was compiled from.
struct dbgrmerx {
  dbgrmerx *next;
  lxregst re;
  bool compiled;
  int16_t patlen;
  int16_t patmax;
  char *pat;
};

namespace dbgrme {

constexpr uint32_t kComp = 0x105000d;   // the relation store's trace component
constexpr int16_t kTextWidth = 4000;

// A node of the predicate's sub-heap (never freed one by one).
inline void *salloc(dbgc *ctx, dbgrmepst *st, size_t size, const char *comment) {
  return kghalp(ctx->gp, st->sub, size ? size : 1, 1, 0, comment);
}

// 48250 with its detail text, then 48231.
[[noreturn]] inline void detail(dbgc *ctx, const char *text) {
  kgerec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_DETAIL, KGE_STR(text));
  kgesec0(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_PRED);
}
// 48249 with four numbers, then 48230.
[[noreturn]] inline void castfail(dbgc *ctx, uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  kgerec4(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_CAST, KGE_NUM(a), KGE_NUM(b), KGE_NUM(c), KGE_NUM(d));
  kgesec0(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_TYPE);
}
// 48248: function name, type, expected type, position.
[[noreturn]] inline void argfail(dbgc *ctx, const char *name, uint64_t type, uint64_t expected, uint64_t pos) {
  kgesec4(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_ARGTYPE, KGE_STR(name), KGE_NUM(type), KGE_NUM(expected), KGE_NUM(pos));
}

// Truth values: a BOOL result points at the static "T" or "F".
inline void setbool(dbgrmeelem *res, bool v) {
  res->data = const_cast<char *>(v ? dbgrme_t_0 : dbgrme_f_0);
  res->len = 1;
}
inline bool istrue(const dbgrmeelem *res) { return res->data == static_cast<const void *>(dbgrme_t_0); }
inline bool isnullres(const dbgrmeelem *res) { return (res->flags & DBGRME_EF_NULL) != 0; }
// The NULL result: FALSE, length 0, flagged NULL.
inline void nullres(dbgrmeelem *res) {
  res->data = const_cast<char *>(dbgrme_f_0);
  res->len = 0;
  res->flags |= DBGRME_EF_NULL;
}

// Reads an element's current value from its source: row fields and
// function results every time, binds too (the caller may change them).
inline void load(dbgrmeelem *e) {
  e->data = e->own;
  e->len = *e->lenp;
  e->flags &= ~(DBGRME_EF_NULL | DBGRME_EF_CONV);
}

// Prepares an operand for use: false when it is NULL; otherwise converts
// it to its cast type once.
inline bool prep(dbgc *ctx, dbgrmepst *st, dbgrmeelem *e) {
  if (e->len == 0 || (e->flags & DBGRME_EF_NULL)) {
    e->flags |= DBGRME_EF_NULL;
    e->len = 0;
    return false;
  }
  if (e->type != e->cast && !(e->flags & DBGRME_EF_CONV)) {
    dbgrme_perform_cast(ctx, st, e);
    if (e->flags & DBGRME_EF_NULL) return false;
  }
  return true;
}

// Integer value of an integer-typed value (byte-reversed types read
// big-endian); signed types sign-extended.
inline bool isint(uint32_t t) { return (t >= 1 && t <= 5) || (t >= 15 && t <= 19); }
inline bool isunsigned(uint32_t t) { return t == 1 || t == 3 || t == 5 || t == 15 || t == 17 || t == 19; }
inline bool issigned(uint32_t t) { return t == 2 || t == 4 || t == 16 || t == 18; }
// Bytes of a whole integer value of type t.
inline int16_t intwidth(uint32_t t) { return t == 3 || t == 4 || t == 17 || t == 18 ? 4 : 8; }
// type is the byte-ordered form of the native integer type native.
inline bool boform(uint32_t type, uint32_t native) {
  return type >= 15 && type <= 19 && native == type - DBGRM_T_BO_DELTA;
}
__attribute__((always_inline)) inline uint64_t intval(uint32_t type, const void *p, int16_t len) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  size_t w = size_t(intwidth(type));
  // Whole values: one load, and a swap for the byte-ordered ones.
  if (len >= int16_t(w)) {
    bool bo = type >= 15;
    if (w == 8) {
      uint64_t v;
      memcpy(&v, b, 8);
      return bo ? __builtin_bswap64(v) : v;
    }
    uint32_t v;
    memcpy(&v, b, 4);
    if (bo) v = __builtin_bswap32(v);
    return issigned(type) ? uint64_t(int64_t(int32_t(v))) : uint64_t(v);
  }
  if (len < int16_t(w)) w = len > 0 ? size_t(len) : 0;
  uint64_t v = 0;
  if (type >= 15) {
    for (size_t i = 0; i < w; ++i) v = v << 8 | b[i];
  } else {
    for (size_t i = w; i > 0; --i) v = v << 8 | b[i - 1];
  }
  if (issigned(type) && w > 0 && w < 8 && (v >> (8 * w - 1) & 1)) v |= ~uint64_t(0) << (8 * w);
  return v;
}

// Case-blind order of two texts (ASCII letters), shorter first on equal
// bytes: the order of the lower-cased copies.
inline int textcmp(const void *a, size_t alen, const void *b, size_t blen) {
  const unsigned char *x = static_cast<const unsigned char *>(a), *y = static_cast<const unsigned char *>(b);
  size_t n = alen < blen ? alen : blen;
  for (size_t i = 0; i < n; ++i) {
    unsigned c = x[i], d = y[i];
    if (c != d) {
      if (c - 'A' < 26u) c += 32;
      if (d - 'A' < 26u) d += 32;
      if (c != d) return c < d ? -1 : 1;
    }
  }
  return alen == blen ? 0 : (alen < blen ? -1 : 1);
}

// A temporary element of a vector's index i (value, length, the vector's
// type and cast); false when the index is out of range.
bool vecelem(dbgrmeelem *vec, uint32_t i, dbgrmeelem *out);
// Index of the first element of the vector (an IN list result or a vector
// bind element) equal to value, or -1; records the hit.
int32_t vecfind(dbgc *ctx, dbgrmepst *st, dbgrmeelem *value, dbgrmeelem *vec);
// Converts every element of a BFILE vector into its locator text once.
void bfvconvert(dbgc *ctx, dbgrmepst *st, dbgrmeelem *vec);
// Runs the compile-time check of a function element and of the function
// calls among its arguments.
void checkfunc(dbgc *ctx, dbgrmepst *st, dbgrmeelem *e);
// Makes a predicate state (zero-filled, magic, sub-heap, trace bucket).
dbgrmepst *newstate(dbgc *ctx);
// Frees a state whose magic was checked.
void freestate(dbgc *ctx, dbgrmepst *st);
// Gives st the parse tree of a predicate text that is not canned: the
// context's kept tree of the same text when there is one, else a new parse
// that is kept while a slot is free or held by no state.
void parse_text(dbgc *ctx, dbgrmepst *st, const char *text);
// Lets go of st's parse tree: a kept one stays for the next state.
void release_parsed(dbgc *ctx, dbgrmepst *st);
// Texts the context's kept trees served and parses made for them.
void parse_counts(dbgc *ctx, uint64_t *hits, uint64_t *parses);
// The result element of a function node of a type (own buffer of size bytes).
dbgrmeelem *newresult(dbgc *ctx, dbgrmepst *st, uint32_t type, int16_t size);
// Text-to-date and text-to-timestamp conversions with the state's defaults.
void text2jdat(dbgc *ctx, dbgrmepst *st, const void *text, int16_t len, uint8_t *out);
void text2jtim(dbgc *ctx, dbgrmepst *st, const void *text, int16_t len, ldidate *out);

}  // namespace dbgrme

#endif
