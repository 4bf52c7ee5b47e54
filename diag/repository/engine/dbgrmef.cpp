// Built-in functions: the table, compiling a call (name, argument count,
// argument elements, result element), each function's describe, check,
// reset and evaluate modes, the accessors and the pattern memory callbacks.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "diag/repository/engine/dbgrmeint.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"
#include "platform/nls/lxreg.h"
#include "platform/runtime/sldbgc.h"
#include "platform/runtime/slrt.h"

using namespace dbgrme;

extern "C" {

// Compiles calls to built-in functions found by name in a table, and runs each through one entry
// point whose mode selects describing, checking, resetting or evaluating. dbgrme_add_func picks
// the row, compiles the arguments and then builds a result element from their types and widths.
// checkfunc checks nested calls from the inside out, and evaluation reads the arguments and writes
// into the result's own buffer. Aggregates keep their running value in that buffer from row to
// row, so a reset has to come before each new group. A compiled call stores only its row number,
// which ties it to the table's order.
const dbgrmeftab functions_0[DBGRME_NFUNCS] = {
    {"appfunc", dbgrme_appfunc, 1u << 16 | 65535, DBGRME_T_ARG, 0},
    {"tolower", dbgrme_to_lower, 1u << 16 | 1, DBGRM_T_TEXT, 0},
    {"toupper", dbgrme_to_upper, 1u << 16 | 1, DBGRM_T_TEXT, 0},
    {"substr", dbgrme_substr, 2u << 16 | 3, DBGRM_T_TEXT, 0},
    {"logical_path", dbgrme_log_path, 1u << 16 | 1, DBGRM_T_TEXT, 0},
    {"logical_file", dbgrme_log_file, 1u << 16 | 1, DBGRM_T_TEXT, 0},
    {"regexp_like", dbgrme_regexp_like, 2u << 16 | 2, DBGRM_T_BOOL, 0},
    {"date_to_char", dbgrme_date_to_char, 2u << 16 | 2, DBGRM_T_TEXT, 0},
    {"timestamp_to_char", dbgrme_timestamp_to_char, 2u << 16 | 2, DBGRM_T_TEXT, 0},
    {"nvl", dbgrme_nvl, 2u << 16 | 2, DBGRME_T_ARG, 0},
    {"match", dbgrme_match, 2u << 16 | 65535, DBGRM_T_BOOL, 0},
    {"sum", dbgrme_sum, 1u << 16 | 1, DBGRM_T_UB8, 1},
    {"min", dbgrme_min, 1u << 16 | 1, DBGRME_T_ARG, 1},
    {"max", dbgrme_max, 1u << 16 | 1, DBGRME_T_ARG, 1},
    {"avg", dbgrme_avg, 1u << 16 | 1, DBGRM_T_JNUM, 1},
    {"count", dbgrme_cnt, 1u << 16 | 1, DBGRM_T_UB8, 1},
    // Three arguments reach the check, which names the missing default.
    {"decode", dbgrme_decode, 3u << 16 | 65535, DBGRME_T_ARG, 0},
    {"hms_dump", dbgrme_dump, 1u << 16 | 2, DBGRM_T_TEXT, 0},
    {"length", dbgrme_length, 1u << 16 | 1, DBGRM_T_UB8, 0},
    {"concat", dbgrme_concat, 2u << 16 | 2, DBGRM_T_TEXT, 0},
};
const uint32_t func_tab_sz_0 = DBGRME_NFUNCS;

}  // extern "C"

namespace {

// Positions in functions_0, kept by hand: inserting or moving a row there means changing these
// numbers too, or dbgrme_add_func sizes and types the wrong function.
enum { kRowAppfunc = 0, kRowDecode = 16, kRowNvl = 9, kRowMin = 12, kRowMax = 13, kRowConcat = 19, kRowDump = 17 };

// For a call resolved by the application this gives "appfunc", the table's name, and not the name
// the caller wrote.
inline const char *fname(const dbgrmefunc *fn) { return functions_0[fn->row].name; }
inline dbgrmeelem *arg(dbgrmefunc *fn, int i) { return fn->args[i]; }
// A zero length counts as null even without the flag, so an empty text and a null text behave
// alike in the functions that test with this.
inline bool isnull(const dbgrmeelem *e) { return e->len == 0 || (e->flags & DBGRME_EF_NULL); }

// Takes the argument's index from zero but reports its position from one: index 2 is named as
// argument 3.
void require(dbgc *ctx, dbgrmefunc *fn, int i, uint32_t type) {
  if (arg(fn, i)->type != type) argfail(ctx, fname(fn), arg(fn, i)->type, type, uint64_t(i + 1));
}

// Points data back at the own buffer as well, so that a null result never keeps an address from an
// earlier value.
void setnull(dbgrmeelem *res) {
  res->data = res->own;
  res->len = 0;
  res->flags |= DBGRME_EF_NULL;
}

// Copies a value into the result's own buffer, bounded by it.
void copyres(dbgrmeelem *res, const dbgrmeelem *v) {
  // A null source is settled before its data pointer is used.
  if (isnull(v)) {
    setnull(res);
    return;
  }
  // A longer value is cut without an error: 30 bytes into a buffer of 20 leave the first 20 and a
  // length of 20.
  int16_t n = v->len < res->csize ? v->len : res->csize;
  memmove(res->own, v->data, size_t(n));
  res->data = res->own;
  res->len = n;
}

// Needs a result buffer of at least eight bytes; the number is stored in the machine's own byte
// order.
void setu64(dbgrmeelem *res, uint64_t v) {
  memcpy(res->own, &v, 8);
  res->data = res->own;
  res->len = 8;
}
// Reads own and not data, so the integer is still found while data points at a converted form, as
// it can in dbgrme_avg.
uint64_t getu64(const dbgrmeelem *res) {
  uint64_t v;
  memcpy(&v, res->own, 8);
  return v;
}

// A truth value is one character, 'T' or 'F', with length 1.
void boolout(dbgrmeelem *res, bool v) {
  *static_cast<char *>(res->own) = v ? 'T' : 'F';
  res->data = res->own;
  res->len = 1;
}

// Widths are summed in 32 bits by the callers and clamped here, because maxlen holds 16: two texts
// of 20000 give 40000, which is described as 32767.
void describe(dbgrmeelem *res, uint32_t type, int32_t maxlen) {
  res->type = type;
  res->maxlen = int16_t(maxlen > 0x7fff ? 0x7fff : maxlen);
}

// Shared body of the two case functions. Any mode other than describe, check and reset evaluates,
// constant mode included. The map is given as many bytes as the result takes, so the output has
// the input's length unless the buffer is shorter.
void text1(dbgc *ctx, dbgrmefunc *fn, uint16_t mode, dbgrmeelem *res, char *(*map)(char *, const char *, size_t)) {
  dbgrmeelem *a = arg(fn, 0);
  if (mode == DBGRME_M_DESCRIBE) return describe(res, a->type, a->maxlen);
  if (mode == DBGRME_M_CHECK) return require(ctx, fn, 0, DBGRM_T_TEXT);
  if (mode == DBGRME_M_RESET) return;
  if (isnull(a)) return setnull(res);
  int16_t n = a->len < res->csize ? a->len : res->csize;
  map(static_cast<char *>(res->own), static_cast<const char *>(a->data), size_t(n));
  res->data = res->own;
  res->len = n;
}

void logical(dbgc *ctx, dbgrmefunc *fn, uint16_t mode, dbgrmeelem *res, bool path) {
  dbgrmeelem *a = arg(fn, 0);
  if (mode == DBGRME_M_DESCRIBE) return describe(res, a->type, a->maxlen);
  if (mode == DBGRME_M_CHECK) return require(ctx, fn, 0, DBGRM_T_TEXT);
  if (mode == DBGRME_M_RESET) return;
  // In constant mode the text is passed on unconverted; only the evaluating modes after this line
  // call the path or file conversion.
  if (mode == DBGRME_M_CONST) return copyres(res, a);
  if (isnull(a)) return setnull(res);
  // Goes in as the room in the result buffer and is read afterwards as the length of the converted
  // text.
  uint16_t out = uint16_t(res->csize);
  int ok = path ? dbgrfcpl_convert_path_logical(ctx, static_cast<const char *>(a->data), uint16_t(a->len),
                                                static_cast<char *>(res->own), &out, 1)
                : dbgrfcfl_convert_file_logical(ctx, static_cast<const char *>(a->data), uint16_t(a->len),
                                                static_cast<char *>(res->own), &out);
  if (!ok) kgerse(ctx->gp);
  res->data = res->own;
  res->len = int16_t(out);
}

// Adapters that give the pattern library's untyped context pointer its type back; the pointer is
// the ctx placed in lxregmem by dbgrme_regexp_like.
void *rxalloc(void *c, size_t size) { return dbgrme_regexp_alloc(static_cast<dbgc *>(c), size); }
void rxfree(void *c, void *mem) { dbgrme_regexp_free(static_cast<dbgc *>(c), mem); }

// Signed or unsigned order of two integers of an integer type.
int intorder(uint32_t type, uint64_t a, uint64_t b) {
  // Both values arrive widened to 64 unsigned bits. For a signed type -1 must be read back as
  // signed, or it would rank above every positive number.
  if (issigned(type)) return int64_t(a) < int64_t(b) ? -1 : int64_t(a) > int64_t(b);
  return a < b ? -1 : a > b;
}

// The running extreme lives in the result itself, with DBGRME_EF_EMPTY meaning that no value has
// been taken yet. For max over 3, null, 7, 5: 3 is copied, null is skipped, 7 replaces 3, and 5
// changes nothing.
void minmax(dbgc *ctx, dbgrmepst *st, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res, bool ismax) {
  dbgrmeelem *a = arg(fn, 0);
  if (mode == DBGRME_M_DESCRIBE) return describe(res, a->type, a->maxlen);
  // Check also puts the result into the empty state, so the first group can start without a
  // separate reset.
  if (mode == DBGRME_M_CHECK || mode == DBGRME_M_RESET) {
    res->flags |= DBGRME_EF_EMPTY;
    res->cast = res->type;
    res->len = 0;
    return;
  }
  // Leaves the result as it stands, so a group of nulls only ends still empty with length 0.
  if (isnull(a)) return;
  // The first non-null value is taken without a comparison, since the buffer holds nothing from
  // this group yet.
  if (res->flags & DBGRME_EF_EMPTY) {
    copyres(res, a);
    res->flags &= ~(DBGRME_EF_EMPTY | DBGRME_EF_NULL);
    return;
  }
  int c;
  if (isint(a->type)) {
    c = intorder(a->type, intval(a->type, a->data, a->len), intval(a->type, res->own, res->len));
  } else {
    // In the argument's own type: case-blind for TEXT, by instant for JTIM.
    dbgrmeelem x = *a, y = *a;
    // The casts are changed on local copies, so the argument keeps the cast it was compiled with.
    // The second copy is then aimed at the value held in the result's buffer.
    x.cast = y.cast = a->type;
    y.data = res->own;
    y.len = res->len;
    c = dbgrme_cmp(ctx, st, &x, &y);
  }
  // On a tie the held value stays, which matters for texts that compare equal but differ in case.
  if (ismax ? c > 0 : c < 0) copyres(res, a);
  res->flags &= ~DBGRME_EF_NULL;
}

bool unsignedarg(const dbgrmeelem *e) { return isunsigned(e->type); }

}  // namespace

namespace dbgrme {

// Builds a result element with a buffer of its own. At least one byte is allocated even for size
// 0, while csize keeps the requested size, so the bounded copies still write nothing there.
dbgrmeelem *newresult(dbgc *ctx, dbgrmepst *st, uint32_t type, int16_t size) {
  auto *e = static_cast<dbgrmeelem *>(salloc(ctx, st, sizeof(dbgrmeelem), "elem"));
  e->type = e->cast = type;
  e->own = e->data = salloc(ctx, st, size_t(size > 0 ? size : 1), "elem buf");
  e->csize = size;
  e->maxlen = size;
  e->lenp = &e->len;
  e->flags = DBGRME_EF_OWN | DBGRME_EF_CONST;
  return e;
}

// Works depth first, so in length(substr(x, 2)) the inner call is checked before the outer one
// looks at its result. Elements without a function are passed over.
void checkfunc(dbgc *ctx, dbgrmepst *st, dbgrmeelem *e) {
  dbgrmefunc *fn = e->func;
  if (!fn) return;
  for (uint16_t i = 0; i < fn->argc; ++i)
    if (fn->args[i]->flags & DBGRME_EF_FUNC) checkfunc(ctx, st, fn->args[i]);
  functions_0[fn->row].fn(ctx, st, DBGRME_M_CHECK, fn, fn->res);
}

}  // namespace dbgrme

extern "C" {

dbgrmefunc *dbgrme_add_func(dbgc *ctx, dbgrmepst *st, const char *name, const dbgve_elist *params) {
  kgsmp *gp = ctx->gp;
  int row = -1;
  for (int i = 0; i < DBGRME_NFUNCS; ++i)
    if (strcmp(functions_0[i].name, name) == 0) {
      row = i;
      break;
    }
  dbgrmeappfn app = nullptr;
  uint32_t apptype = 0;
  // Covers both -1, for a name that is not in the table, and 0, for the literal "appfunc". A
  // built-in name found in a later row never reaches the resolver.
  if (row <= kRowAppfunc) {
    int16_t w = 0;
    uint32_t extra = 0;
    if (st->resolver) st->resolver(ctx, name, &apptype, &w, &app, &extra);
    // Also "appfunc" itself: without an application function it is unknown.
    if (!app) kgesec1(gp, dbgc_fac(ctx), DBGRME_ERR_NOFUNC, KGE_STR(name));
    row = kRowAppfunc;
  }
  const dbgrmeftab &t = functions_0[row];
  uint32_t count = params ? params->count_dbgve_elist : 0;
  // The limits are packed in one word: substr's 2u << 16 | 3 unpacks to a minimum of 2 and a
  // maximum of 3.
  uint32_t mn = t.args >> 16, mx = t.args & 0xffff;
  if (count > mx || count < mn) kgesec2(gp, dbgc_fac(ctx), DBGRME_ERR_ARGCOUNT, KGE_NUM(count), KGE_NUM(mn));
  auto *fn = static_cast<dbgrmefunc *>(salloc(ctx, st, sizeof(dbgrmefunc), "function"));
  fn->row = int16_t(row);
  fn->app = app;
  // The range check above holds count to 65535 at most, so the narrowing loses nothing.
  fn->argc = uint16_t(count);
  // Room for the two hidden inputs of avg.
  fn->args = static_cast<dbgrmeelem **>(salloc(ctx, st, (count + 2) * sizeof(dbgrmeelem *), "function inputs"));
  bool allconst = true;
  for (uint32_t i = 0; i < count; ++i) {
    fn->args[i] = dbgrme_add_element(ctx, st, params->elem_dbgve_elist[i], 1, 0, 1);
    if (!(fn->args[i]->flags & DBGRME_EF_CONST)) allconst = false;
  }
  // A single argument that is not constant is enough to leave the call unmarked.
  if (allconst) fn->flags |= DBGRME_FF_CONST;
  // Rows typed DBGRME_T_ARG take the type of their first argument, or for decode that of its first
  // result, argument 2. The minimum counts in the table guarantee that these arguments exist.
  uint32_t rt = t.rtype;
  if (row == kRowAppfunc) rt = apptype;
  else if (rt == DBGRME_T_ARG) rt = fn->args[row == kRowDecode ? 2 : 0]->type;
  fn->rtype = rt;
  int16_t size;
  if (row == kRowConcat) {
    size = int16_t(fn->args[0]->maxlen + fn->args[1]->maxlen);
  } else if (row == kRowDump) {
    // The header with the widest type and length numbers, and each byte as
    // up to three digits and a separator.
    int32_t n = 32 + 4 * int32_t(fn->args[0]->maxlen);
    // An argument of width 10 gives 72 bytes; from width 8184 on the sum passes 32767 and is
    // capped there.
    size = int16_t(n > 0x7fff ? 0x7fff : n);
  } else {
    dbgrme_sz(ctx, rt, &size);
  }
  // Comes last because the type and size depend on the arguments already compiled.
  fn->res = newresult(ctx, st, rt, size);
  return fn;
}

// Check and reset are handed on to the application with the arguments not loaded. When evaluating,
// each argument is loaded first and the null flag is cleared, so the application sets that flag
// itself to return null.
void dbgrme_appfunc(dbgc *ctx, dbgrmepst *st, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  if (mode == DBGRME_M_CONST || mode == DBGRME_M_DESCRIBE) return;
  if (!fn->app) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_NOFUNC, KGE_STR(fname(fn)));
  if (mode != DBGRME_M_CHECK && mode != DBGRME_M_RESET) {
    for (uint16_t i = 0; i < fn->argc; ++i) load(fn->args[i]);
    res->data = res->own;
    res->flags &= ~DBGRME_EF_NULL;
  }
  // The request carries the argument and result elements by pointer, so the application writes its
  // value straight into the call's result.
  dbgrmereq rq{mode, fn->argc, fn->args, res, st->appctx, 0, DBGRME_ERR_APPFUNC};
  fn->app(ctx, &rq);
}

void dbgrme_to_lower(dbgc *ctx, dbgrmepst *, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  text1(ctx, fn, mode, res, lstmlo);
}
void dbgrme_to_upper(dbgc *ctx, dbgrmepst *, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  text1(ctx, fn, mode, res, lstmup);
}

void dbgrme_substr(dbgc *ctx, dbgrmepst *, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  dbgrmeelem *a = arg(fn, 0);
  // Every result fits the text's own width, with or without a count.
  if (mode == DBGRME_M_DESCRIBE) return describe(res, a->type, a->maxlen);
  if (mode == DBGRME_M_CHECK) {
    require(ctx, fn, 0, DBGRM_T_TEXT);
    require(ctx, fn, 1, DBGRM_T_UB8);
    if (fn->argc > 2) require(ctx, fn, 2, DBGRM_T_UB8);
    return;
  }
  if (mode == DBGRME_M_RESET) return;
  // Any null argument, the position and count included, makes the result null.
  if (isnull(a) || isnull(arg(fn, 1)) || (fn->argc > 2 && isnull(arg(fn, 2)))) return setnull(res);
  uint64_t L = uint64_t(a->len);
  // Positions count from one and zero is taken as one. For 'abcdef' with position 3 and count 2: L
  // is 6, rest is 4, n is 2, and the result is 'cd'.
  uint64_t S = intval(DBGRM_T_UB8, arg(fn, 1)->data, arg(fn, 1)->len);
  if (S == 0) S = 1;
  res->data = res->own;
  // A start past the end gives length 0 with data already on the own buffer. This test also keeps
  // the subtraction below from wrapping.
  if (S > L) {
    res->len = 0;
    return;
  }
  uint64_t rest = L - S + 1;
  uint64_t cnt = fn->argc > 2 ? intval(DBGRM_T_UB8, arg(fn, 2)->data, arg(fn, 2)->len) : rest;
  uint64_t n = cnt < rest ? cnt : rest;
  if (n > uint64_t(res->csize)) n = uint64_t(res->csize);
  const char *src = static_cast<const char *>(a->data) + (S - 1);
  char *dst = static_cast<char *>(res->own);
  size_t k = 0;
  // Copying stops at a zero byte in the text; the remaining bytes are filled with zeros and the
  // length stays n, so nothing from an earlier row shows through.
  for (; k < n && src[k]; ++k) dst[k] = src[k];
  if (k < n) memset(dst + k, 0, size_t(n - k));
  res->len = int16_t(n);
}

void dbgrme_log_path(dbgc *ctx, dbgrmepst *, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  logical(ctx, fn, mode, res, true);
}
void dbgrme_log_file(dbgc *ctx, dbgrmepst *, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  logical(ctx, fn, mode, res, false);
}

// The compiled pattern is kept with the call and reused from row to row, so a constant pattern is
// compiled once. The result is null when either the text or the pattern is.
void dbgrme_regexp_like(dbgc *ctx, dbgrmepst *st, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  if (mode == DBGRME_M_DESCRIBE) return describe(res, DBGRM_T_BOOL, 1);
  if (mode == DBGRME_M_CHECK) {
    require(ctx, fn, 1, DBGRM_T_TEXT);
    require(ctx, fn, 0, DBGRM_T_TEXT);
    return;
  }
  if (mode == DBGRME_M_RESET) return;
  dbgrmeelem *a = arg(fn, 0), *p = arg(fn, 1);
  if (isnull(a) || isnull(p)) return setnull(res);
  dbgrmerx *rx = fn->rx;
  if (!rx) {
    // Kept for the state's life: compiled again only when the text changes.
    rx = static_cast<dbgrmerx *>(salloc(ctx, st, sizeof(dbgrmerx), "dbgrme_regexp"));
    rx->patmax = p->maxlen > 0 ? p->maxlen : 1;
    rx->pat = static_cast<char *>(salloc(ctx, st, size_t(rx->patmax), "dbgrme_regexp"));
    // Linked into the state's list as well as the call, so compiled patterns can be reached from
    // the state without walking the calls.
    rx->next = st->rxlist;
    st->rxlist = rx;
    fn->rx = rx;
  }
  // The lengths are compared before the bytes, so memcmp runs only on equal lengths that fit the
  // kept copy. A patlen of -1 matches no real length and forces a new compile.
  if (!rx->compiled || rx->patlen != p->len || p->len > rx->patmax || memcmp(rx->pat, p->data, size_t(p->len))) {
    if (rx->compiled) lxregfree(&rx->re);
    // Cleared before compiling: if lxregcomp fails and the error leaves this function, the freed
    // expression is not taken for a live one at the next call.
    rx->compiled = false;
    lxregmem mem{ctx, rxalloc, rxfree};
    int32_t rc = lxregcomp(&rx->re, static_cast<const char *>(p->data), size_t(p->len), 0, 0, &mem, dbgc_nls_glo(ctx),
                           dbgc_nls_lang(ctx));
    if (rc) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(rc));
    rx->compiled = true;
    // A text longer than the room kept is compiled again at each row.
    rx->patlen = p->len <= rx->patmax ? p->len : -1;
    if (rx->patlen >= 0) memcpy(rx->pat, p->data, size_t(p->len));
  }
  int32_t rc = lxregexec(&rx->re, static_cast<const char *>(a->data), size_t(a->len), 0, nullptr, 0);
  // No match is an ordinary false result; only other codes are errors.
  if (rc != LXREG_OK && rc != LXREG_NOMATCH) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(rc));
  boolout(res, rc == LXREG_OK);
}

void dbgrme_date_to_char(dbgc *ctx, dbgrmepst *st, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  if (mode == DBGRME_M_DESCRIBE) return describe(res, DBGRM_T_TEXT, 100);
  if (mode == DBGRME_M_CHECK) {
    require(ctx, fn, 0, DBGRM_T_JDAT);
    require(ctx, fn, 1, DBGRM_T_TEXT);
    return;
  }
  if (mode == DBGRME_M_RESET) return;
  dbgrmeelem *d = arg(fn, 0), *f = arg(fn, 1);
  // prep runs before the data is read and reports a null date by returning false.
  if (!prep(ctx, st, d) || isnull(f)) return setnull(res);
  // The compiled form's lengths are single bytes.
  if (2 * int32_t(f->len) > 255) argfail(ctx, fname(fn), f->type, DBGRM_T_TEXT, 2);
  kgsmp *gp = ctx->gp;
  void *scratch = kghstack_alloc_fast(gp, sizeof(ldifmt), "format");
  // A private date context: the diagnostic context's keeps its own format.
  ldxctx dx = st->dx;
  int32_t rc = ldxsto(&dx, static_cast<const char *>(f->data), size_t(f->len), scratch, sizeof(ldifmt));
  ldidate in{};
  // Each step runs only if the ones before it left rc at zero. The -1 makes a missing output
  // length visible to the check further down.
  int32_t n = -1;
  if (!rc) rc = ldxeti(&dx, static_cast<const uint8_t *>(d->data), &in);
  if (!rc) n = ldxdts(&dx, static_cast<char *>(res->own), size_t(res->csize), &in, scratch);
  // Released before any of the errors below is raised, because raising would skip a later release.
  kghstack_free_fast(gp, scratch);
  if (rc == LDI_EROOM) argfail(ctx, fname(fn), f->type, DBGRM_T_TEXT, 2);
  if (rc) kgesec1(gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(rc));
  if (n < 0) kgesec1(gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(LDI_EROOM));
  res->data = res->own;
  res->len = int16_t(n);
}

void dbgrme_timestamp_to_char(dbgc *ctx, dbgrmepst *st, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  if (mode == DBGRME_M_DESCRIBE) return describe(res, DBGRM_T_TEXT, 100);
  if (mode == DBGRME_M_CHECK) {
    require(ctx, fn, 1, DBGRM_T_TEXT);
    require(ctx, fn, 0, DBGRM_T_JTIM);
    return;
  }
  if (mode == DBGRME_M_RESET) return;
  dbgrmeelem *d = arg(fn, 0), *f = arg(fn, 1);
  if (!prep(ctx, st, d) || isnull(f)) return setnull(res);
  ldifmt pf;
  int32_t rc = LdiParseForOutput(dbgc_nls_glo(ctx), dbgc_nls_lang(ctx), static_cast<const char *>(f->data), size_t(f->len), &pf,
                                 sizeof pf);
  // Copied into a local, so the conversion gets a properly aligned ldidate wherever the argument's
  // bytes lie.
  ldidate in;
  memcpy(&in, d->data, sizeof in);
  size_t n = 0;
  if (!rc)
    rc = LdiDateToString(dbgc_nls_glo(ctx), dbgc_nls_lang(ctx), &in, 9, &pf, static_cast<char *>(res->own), size_t(res->csize), &n);
  if (rc) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(rc));
  res->data = res->own;
  res->len = int16_t(n);
}

void dbgrme_nvl(dbgc *ctx, dbgrmepst *st, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  dbgrmeelem *a = arg(fn, 0), *b = arg(fn, 1);
  // Either argument may become the result, so the wider of the two is described.
  if (mode == DBGRME_M_DESCRIBE) return describe(res, a->type, a->maxlen > b->maxlen ? a->maxlen : b->maxlen);
  if (mode == DBGRME_M_CHECK) {
    // The result's type was taken from the first argument, so the substitute has to share it.
    if (b->type != a->type) argfail(ctx, fname(fn), b->type, a->type, 2);
    return;
  }
  if (mode == DBGRME_M_RESET) return;
  copyres(res, prep(ctx, st, a) ? a : b);
}

// Arguments come in pairs of a value and a list. The first pair yields an index, and the other
// values must equal their lists' elements at that same index. With lists {10, 20} and {5, 6}, the
// values 20 and 6 give true through index 1, while 20 and 5 give false.
void dbgrme_match(dbgc *ctx, dbgrmepst *st, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  kgsmp *gp = ctx->gp;
  if (mode == DBGRME_M_DESCRIBE) return describe(res, DBGRM_T_BOOL, 1);
  if (mode == DBGRME_M_CHECK) {
    if (fn->argc % 2) kgesec1(gp, dbgc_fac(ctx), DBGRME_ERR_DETAIL, KGE_STR("match requires pairwise argument list"));
    uint16_t count = 0;
    for (uint16_t i = 1; i < fn->argc; i += 2) {
      dbgrmeelem *v = arg(fn, i);
      if (!(v->flags & DBGRME_EF_VEC))
        kgesec1(gp, dbgc_fac(ctx), DBGRME_ERR_DETAIL, KGE_STR("match requires inlist style bind"));
      // own can be read as a dbgrmevec only because the flag was tested just before.
      uint16_t n = static_cast<dbgrmevec *>(v->own)->count;
      // The first list sets the size the others must have, since one index is used in all of them.
      if (i == 1) count = n;
      if (n != count) kgesec1(gp, dbgc_fac(ctx), DBGRME_ERR_DETAIL, KGE_STR("match requires list of equal size"));
    }
    for (uint16_t i = 0; i + 1 < fn->argc; i += 2) {
      dbgrmeelem *x = arg(fn, i), *v = arg(fn, i + 1);
      if (x->type == v->type) continue;
      if (x->type != DBGRME_T_BFKEY) dbgrme_alloc_cast(ctx, st, x, dbgrme_cast(x->type));
      // The width is set before dbgrme_alloc_cast is called for the list further down.
      if (v->flags & DBGRME_EF_VECLEN) v->maxlen = kTextWidth;
      if (v->type == DBGRM_T_BFILE) {
        if (!(v->flags & DBGRME_EF_BFVCONV)) bfvconvert(ctx, st, v);
      } else if (v->type != DBGRME_T_BFKEY) {
        dbgrme_alloc_cast(ctx, st, v, dbgrme_cast(v->type));
      }
    }
    return;
  }
  if (mode == DBGRME_M_RESET) return;
  int32_t idx = vecfind(ctx, st, arg(fn, 0), arg(fn, 1));
  bool ok = idx >= 0;
  dbgrmeelem el, r{};
  // Gives the local result a valid length pointer without allocating an element.
  r.lenp = &r.maxlen;
  for (uint16_t i = 2; ok && i + 1 < fn->argc; i += 2) {
    if (!vecelem(arg(fn, i + 1), uint32_t(idx), &el)) {
      ok = false;
      break;
    }
    // Cleared for each pair, so a flag left by one comparison cannot colour the next.
    r.flags = 0;
    dbgrme_cmp_eq(ctx, st, arg(fn, i), &el, &r);
    ok = istrue(&r);
  }
  boolout(res, ok);
}

// The total sits in the result's buffer as an unsigned 64-bit number, read and written back at
// each row. Nulls add nothing, so a group of nulls sums to 0 and not to null.
void dbgrme_sum(dbgc *ctx, dbgrmepst *, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  dbgrmeelem *a = arg(fn, 0);
  if (mode == DBGRME_M_DESCRIBE) return describe(res, DBGRM_T_UB8, 8);
  if (mode == DBGRME_M_CHECK) {
    if (!unsignedarg(a)) argfail(ctx, fname(fn), a->type, DBGRM_T_UB4, 1);
    return;
  }
  if (mode == DBGRME_M_RESET) return setu64(res, 0);
  uint64_t v = getu64(res);
  if (!isnull(a)) v += intval(a->type, a->data, a->len);
  setu64(res, v);
}

void dbgrme_cnt(dbgc *, dbgrmepst *, uint16_t mode, dbgrmefunc *, dbgrmeelem *res) {
  if (mode == DBGRME_M_DESCRIBE) return describe(res, DBGRM_T_UB8, 8);
  if (mode == DBGRME_M_CHECK) return;
  if (mode == DBGRME_M_RESET) return setu64(res, 0);
  // The argument is not looked at, so rows where it is null are counted too.
  setu64(res, getu64(res) + 1);
}

void dbgrme_min(dbgc *ctx, dbgrmepst *st, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  minmax(ctx, st, mode, fn, res, false);
}
void dbgrme_max(dbgc *ctx, dbgrmepst *st, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  minmax(ctx, st, mode, fn, res, true);
}

// The sum and count of the group are kept as two hidden arguments, and the average is worked out
// anew at every row. For 4 then 8, the sums 4 and 12 over the counts 1 and 2 give 4 and then 6.
void dbgrme_avg(dbgc *ctx, dbgrmepst *st, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  dbgrmeelem *a = arg(fn, 0);
  if (mode == DBGRME_M_DESCRIBE) return describe(res, DBGRM_T_JNUM, LNX_MAX);
  if (mode == DBGRME_M_CHECK || fn->argc < 3) {
    if (!unsignedarg(a)) argfail(ctx, fname(fn), a->type, DBGRM_T_UB4, 1);
    // Done once per call: argc becomes 3 afterwards, so a second check does not replace the
    // running values. The slots are the two spare ones allocated by dbgrme_add_func.
    if (fn->argc == 1) {
      // The running sum and count of the group.
      for (int i = 1; i <= 2; ++i) {
        dbgrmeelem *h = newresult(ctx, st, DBGRM_T_UB8, 8);
        // Points the length word at maxlen, which is 8, and away from len, which the division
        // reads as the length of the converted number.
        h->lenp = &h->maxlen;
        dbgrme_alloc_cast(ctx, st, h, DBGRM_T_JNUM);
        setu64(h, 0);
        fn->args[i] = h;
      }
      fn->argc = 3;
    }
    if (mode == DBGRME_M_CHECK) return;
  }
  dbgrmeelem *sum = arg(fn, 1), *cnt = arg(fn, 2);
  if (mode == DBGRME_M_RESET) {
    setu64(sum, 0);
    setu64(cnt, 0);
    static const uint8_t zero = 0x80;
    // The result starts as a one-byte number and keeps that value if every argument of the group
    // is null.
    memcpy(res->own, &zero, 1);
    res->data = res->own;
    res->len = 1;
    return;
  }
  if (isnull(a)) return;
  setu64(sum, getu64(sum) + intval(a->type, a->data, a->len));
  setu64(cnt, getu64(cnt) + 1);
  for (dbgrmeelem *h : {sum, cnt}) {
    // Without this the cast could be taken as already done, and the division would use the numbers
    // of an earlier row.
    h->flags &= ~DBGRME_EF_CONV;
    dbgrme_perform_cast(ctx, st, h);
  }
  size_t n = size_t(res->csize);
  int32_t rc = lnxdiv(static_cast<const uint8_t *>(sum->data), size_t(sum->len), static_cast<const uint8_t *>(cnt->data),
                      size_t(cnt->len), static_cast<uint8_t *>(res->own), &n);
  // Puts both back on their integers, before the error check so that it also happens when the
  // division fails.
  for (dbgrmeelem *h : {sum, cnt}) h->data = h->own;
  if (rc) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRME_ERR_PARSE, KGE_NUM(rc));
  res->data = res->own;
  res->len = int16_t(n);
}

// Arguments are the value, then pairs of search and result, then the default. In decode(2, 1, 'a',
// 2, 'b', 'c') the search at index 1 fails, the one at index 3 matches, and argument 4, 'b', is
// returned.
void dbgrme_decode(dbgc *ctx, dbgrmepst *st, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  uint16_t n = fn->argc;
  if (mode == DBGRME_M_DESCRIBE) {
    int32_t m = 0;
    // Runs over every argument from index 2, later searches included, so the width can exceed that
    // of the widest result.
    for (uint16_t i = 2; i < n; ++i)
      if (arg(fn, i)->maxlen > m) m = arg(fn, i)->maxlen;
    return describe(res, arg(fn, 2)->type, m + 1);
  }
  if (mode == DBGRME_M_CHECK) {
    // A complete call has an even count, the smallest being 4; an odd one lacks its default.
    if (n % 2) argfail(ctx, fname(fn), 0, 0, n);
    dbgrmeelem *x = arg(fn, 0);
    dbgrme_alloc_cast(ctx, st, x, dbgrme_cast(x->type));
    uint32_t rtype = arg(fn, 2)->type;
    for (uint16_t i = 1; i + 1 < n; i += 2) {
      // The searches are cast to the type chosen for the value, so that each comparison has both
      // sides in one type.
      dbgrme_alloc_cast(ctx, st, arg(fn, i), x->cast);
      if (arg(fn, i + 1)->type != rtype) argfail(ctx, fname(fn), arg(fn, i + 1)->type, rtype, i + 1);
    }
    if (arg(fn, n - 1)->type != rtype) argfail(ctx, fname(fn), arg(fn, n - 1)->type, rtype, n - 1);
    return;
  }
  if (mode == DBGRME_M_RESET) return;
  dbgrmeelem *x = arg(fn, 0);
  dbgrmeelem r{};
  r.lenp = &r.maxlen;
  // A null value is compared with no search and goes straight to the default.
  if (prep(ctx, st, x)) {
    for (uint16_t i = 1; i + 1 < n; i += 2) {
      r.flags = 0;
      dbgrme_cmp_eq(ctx, st, x, arg(fn, i), &r);
      // The first matching search wins; later pairs are not evaluated.
      if (istrue(&r)) return copyres(res, arg(fn, i + 1));
    }
  }
  copyres(res, arg(fn, n - 1));
}

void dbgrme_dump(dbgc *ctx, dbgrmepst *, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  dbgrmeelem *x = arg(fn, 0);
  if (mode == DBGRME_M_DESCRIBE) return describe(res, DBGRM_T_TEXT, 15 + 4 * int32_t(x->maxlen));
  bool hex = false;
  if (fn->argc > 1) {
    dbgrmeelem *b = arg(fn, 1);
    // A null or non-unsigned base becomes 0, which the check then refuses along with any number
    // but 10 and 16.
    uint64_t base = isunsigned(b->type) && !isnull(b) ? intval(b->type, b->data, b->len) : 0;
    if (mode == DBGRME_M_CHECK || mode == DBGRME_M_RESET) {
      if (base != 10 && base != 16) argfail(ctx, fname(fn), b->type, DBGRM_T_UB4, 2);
      return;
    }
    hex = base != 10;
  } else if (mode == DBGRME_M_CHECK || mode == DBGRME_M_RESET) {
    return;
  }
  char *out = static_cast<char *>(res->own);
  size_t cap = size_t(res->csize), pos = 0;
  auto put = [&](const char *fmt, int v) {
    if (pos >= cap) return;
    int k = snprintf(out + pos, cap - pos, fmt, v);
    // snprintf returns the length it wanted to write, so on truncation the position stops at the
    // terminator, cap - 1, and stays inside the buffer.
    if (k > 0) pos += size_t(k) < cap - pos ? size_t(k) : cap - pos - 1;
  };
  int16_t len = isnull(x) ? 0 : x->len;
  if (pos < cap) {
    int k = snprintf(out, cap, "Typ=%d Len=%d: ", int(x->type), int(len));
    if (k > 0) pos = size_t(k) < cap ? size_t(k) : cap - 1;
  }
  const uint8_t *b = static_cast<const uint8_t *>(x->data);
  for (int16_t i = 0; i < len; ++i) {
    // The two bytes of 'ab' come out as 97,98 in base 10 and as 61,62 in base 16.
    put(hex ? "%x" : "%d", b[i]);
    if (i + 1 < len) put("%c", ',');
  }
  res->data = res->own;
  res->len = int16_t(pos);
}

void dbgrme_length(dbgc *ctx, dbgrmepst *, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  if (mode == DBGRME_M_DESCRIBE) return describe(res, DBGRM_T_UB8, 8);
  if (mode == DBGRME_M_CHECK) return require(ctx, fn, 0, DBGRM_T_TEXT);
  if (mode == DBGRME_M_RESET) return;
  dbgrmeelem *a = arg(fn, 0);
  // A null text has length 0 here, not a null length.
  setu64(res, isnull(a) ? 0 : uint64_t(a->len));
}

void dbgrme_concat(dbgc *ctx, dbgrmepst *, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res) {
  dbgrmeelem *a = arg(fn, 0), *b = arg(fn, 1);
  if (mode == DBGRME_M_DESCRIBE) return describe(res, DBGRM_T_TEXT, int32_t(a->maxlen) + b->maxlen);
  if (mode == DBGRME_M_CHECK) {
    require(ctx, fn, 0, DBGRM_T_TEXT);
    require(ctx, fn, 1, DBGRM_T_TEXT);
    return;
  }
  if (mode == DBGRME_M_RESET) return;
  char *out = static_cast<char *>(res->own);
  size_t cap = size_t(res->csize);
  size_t prev = res->len > 0 ? size_t(res->len) : 0;
  // Clears what the previous row left. The copy below stops at a zero byte while the length still
  // counts the full arguments, so old characters could otherwise appear in the gap.
  memset(out, 0, prev < cap ? prev : cap);
  // A null side counts as empty, so joining a text with null gives the text.
  size_t la = isnull(a) ? 0 : size_t(a->len), lb = isnull(b) ? 0 : size_t(b->len);
  auto put = [&](size_t at, const dbgrmeelem *e, size_t n) {
    const char *s = static_cast<const char *>(e->data);
    for (size_t k = 0; k < n && at + k < cap && s[k]; ++k) out[at + k] = s[k];
  };
  put(0, a, la);
  put(la, b, lb);
  size_t total = la + lb;
  res->data = res->own;
  // 'ab' and 'cde' in a buffer of 4 give 'abcd' with length 4.
  res->len = int16_t(total < cap ? total : cap);
}

// Evaluation may set data anew, so fetch the address after the call has been evaluated.
void *dbgrmefp_func_ptr(dbgrmefunc *fn) { return fn->res->data; }
int16_t *dbgrmefl_func_len(dbgrmefunc *fn) { return &fn->res->len; }
int16_t dbgrmefs_func_sz(dbgrmefunc *fn) { return fn->res->maxlen; }
// Gives the table's type, which for rows such as nvl or min is the marker DBGRME_T_ARG; the
// resolved type is in fn->rtype.
uint32_t dbgrmeft_func_typ(dbgrmefunc *fn) { return functions_0[fn->row].rtype; }
uint32_t dbgrmefg_func_grp(dbgrmefunc *fn) { return functions_0[fn->row].agg; }
const dbgrmeftab *dbgrmefn_func_name(dbgrmefunc *fn) { return &functions_0[fn->row]; }

// Lets a call reuse the result of an equal projected one: the same row and the same field number
// in each compared argument. The outputs are set only when 1 is returned.
int dbgrmefhm_having_match(const dbgrmefunc *proj, const dbgrmefunc *call, void **data, int16_t **lenp,
                           uint32_t *type, int16_t *fno) {
  if (!proj || !call || proj->row != call->row || !proj->res) return 0;
  // An aggregate adds its running state as arguments when it is first
  // checked (avg its sum and count): the caller's arguments are compared.
  uint16_t n = proj->argc < call->argc ? proj->argc : call->argc;
  // Counts may differ for aggregates only: an avg already checked has 3 arguments and a new one
  // has 1, so just the first is compared.
  if (proj->argc != call->argc && !(proj->row >= 0 && functions_0[proj->row].agg)) return 0;
  for (uint16_t i = 0; i < n; ++i) {
    const dbgrmeelem *a = proj->args[i], *b = call->args[i];
    if (!a || !b || a->fno != b->fno) return 0;
  }
  // Hands out addresses inside the projected result, so the caller reads whatever value that call
  // holds at the time.
  dbgrmeelem *r = proj->res;
  *data = r->own;
  *lenp = r->lenp ? r->lenp : &r->len;
  *type = r->type;
  *fno = r->fno;
  return 1;
}

// Pattern memory comes from the diagnostic context's heap and has to go back to that same heap,
// which dbgrme_regexp_free does.
void *dbgrme_regexp_alloc(dbgc *ctx, size_t size) { return kghalf(ctx->gp, ctx->heap, size, 1, 0, "dbgrme_regexp"); }
int dbgrme_regexp_free(dbgc *ctx, void *chunk) {
  kghfrf(ctx->gp, ctx->heap, chunk, "dbgrme_regexp");
  return 1;
}

}  // extern "C"
