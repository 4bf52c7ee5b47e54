// Dumps of an open relation handle into the trace, for the "hms relation
// handle" attribute of incident dumps: metadata, scan state, the compiled
// predicate as an indented tree, the handle's own trace bucket and the
// pages it read last. These run inside incident dumps, so nothing here
// raises: a page that cannot be read becomes a line.
#include "diag/repository/engine/dbgrmsd.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmbld.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"
#include "platform/nls/ldx.h"

namespace {

// Walks an open handle top down and writes what it finds as text lines, which emit passes on or
// drops according to the dump parameters. dbgrmsdd_dump takes the handle pointer out of the
// attribute's value and runs the relation dump, the bucket dump and the pin history in that order;
// the relation dump calls the scan state and predicate dumps. The predicate routines recurse from
// conditions to comparisons, arithmetic trees and operands, passing a depth that becomes two
// blanks of indent per level. Loops over counts held in the relation are also capped by the array
// sizes.
constexpr int kMaxKeys = DBGRM_MAX_KEYS, kMaxFields = DBGRM_MAX_FIELDS, kNameLen = DBGRM_NAME_LEN;
enum : uint32_t { kBucketFlags = 0x100000 };
enum { kLine = 512, kDateText = 100, kHexPiece = 64 };

// One dump line: a trace record when the control words ask for the trace
// and a context is there, plain trace text without a context.
void emit(dbgc *ctx, dbgaDmpParams *p, const char *func, const char *tag, uint32_t line, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));
void emit(dbgc *ctx, dbgaDmpParams *p, const char *func, const char *tag, uint32_t line, const char *fmt, ...) {
  // Callers hand p on unchecked, so null parameters must simply mean no output.
  if (!p) return;
  uint32_t lo = uint32_t(p->ctl), hi = uint32_t(p->ctl >> 32);
  (void)ctx;
  // The destination is judged by the context in the parameters, not by the one passed in, so a
  // caller with a null ctx can still reach the trace.
  dbgc *dc = p->ctx;
  // The disk bit is enough by itself; the memory bit counts only when the context has an in-memory
  // trace.
  bool traced = dc && (lo & (DBGT_CTL_MEM | DBGT_CTL_DISK)) && (dc->inmem_trace || (lo & DBGT_CTL_DISK));
  bool plain = !dc && p->gp && (lo & DBGT_CTL_DISK);
  // Decided before formatting, so a line nobody wants costs no vsnprintf.
  if (!traced && !plain) return;
  char buf[kLine];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 511 characters is cut, still terminated. Longer output has to be split by the
  // caller, as dump_key does.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (plain) {
    // The finished text goes in as an argument to "%s", so a percent sign in a name or value is
    // not taken for a format.
    dbgtWrf_int(p->gp, "%s", 1, DBGA_STR, buf);
    return;
  }
  // Filters are consulted only when the high control word asks for them; without that bit the line
  // is written unfiltered.
  if ((hi & DBGT_CTLH_FILTERS) &&
      !dbgtCtrl_intEvalTraceFilters(dc, p->comp, p->oper, p->level, lo, hi, p->bucket, func, __FILE_NAME__, line))
    return;
  dbgtTrc_int(dc, p->comp, p->oper, lo, hi, func, p->bucket, tag, 1, DBGA_STR, buf);
}

// A macro, so that __func__ and __LINE__ are those of the dumping routine; emit hands both to the
// filters. The tag is a fixed "%s" because the record carries one ready-made string.
#define DUMP(ctx, p, ...) emit((ctx), (p), __func__, DBGT_TEXT("%s"), __LINE__, __VA_ARGS__)

// A terminated copy of a name that may fill its whole field without a closing zero. Used as a
// temporary, it lives until the end of the DUMP statement, long enough for its text to be
// formatted.
struct Name {
  char text[kNameLen + 1];
  explicit Name(const char *raw) {
    size_t n = strnlen(raw, kNameLen);
    memcpy(text, raw, n);
    text[n] = 0;
  }
};

// Indexed by the comparison's operator code, so the order is fixed: 5 gives "=". Each text ends
// the line that "op = " began. Slot 0 is null and must not be printed.
const char *const kCompare[] = {nullptr,    "<\n",       ">=\n",         ">\n",  "<=\n",     "=\n",
                                "!=\n",     "like\n",    "not like\n",   "is null\n", "is not null\n",
                                "in\n",     "bitand\n",  "bitor\n",      "not in\n"};
// Lies beyond the last index of kCompare, 14, and therefore gets its own test in the comparison
// dump.
enum { kNotBitand = 17 };
const char *const kArith[] = {"nul op\n", "+\n", "-\n", "*\n", "/\n"};

// The row is an index into the function table; one outside it gives an empty name instead of a
// read past the table.
const char *function_name(const dbgrmefunc *fn) {
  if (fn->row < 0 || uint32_t(fn->row) >= DBGRME_NFUNCS) return "";
  return functions_0[fn->row].name;
}

// The key image decoder over at most size bytes.
void dump_key(dbgc *ctx, dbgaDmpParams *p, const uint8_t *key, size_t size, int32_t cols) {
  size_t at = 0;
  for (int32_t c = 0; c < cols && at < size; ++c) {
    uint32_t b = key[at], len;
    // A first byte from 0x80 to 0xFA starts a two-byte length with 0x8000 added: 0x81 0x2C is
    // 0x812C - 0x8000 = 300.
    if (b >= 0x80 && b < 0xFB) {
      // The second length byte would lie outside the image, so decoding stops.
      if (at + 1 >= size) return;
      len = ((b << 8) + key[at + 1]) - 0x8000;
      at += 2;
    } else {
      len = b;
      at += 1;
    }
    if (len == 0xFE) return;
    if (len == 0xFF) {
      DUMP(ctx, p, "  [col %d] len = NULL\n", int(c));
      continue;
    }
    DUMP(ctx, p, "  [col %d] len = %d ", int(c), int(len));
    // The value bytes go in pieces that a trace text argument holds whole.
    size_t end = at + len > size ? size : at + len;
    // A value of 150 bytes is written as pieces of 64, 64 and 22 bytes. The end was capped at the
    // image size, so a length that points too far prints only the bytes that are there.
    while (at < end) {
      char hex[2 * kHexPiece + 1];
      size_t n = end - at < kHexPiece ? end - at : size_t(kHexPiece);
      // Each call writes two digits and a zero that the next call overwrites; the last zero still
      // fits in the extra byte of hex.
      for (size_t i = 0; i < n; ++i) snprintf(hex + 2 * i, 3, "%02x", key[at + i]);
      hex[2 * n] = 0;
      DUMP(ctx, p, "%s", hex);
      at += n;
    }
    DUMP(ctx, p, "\n");
  }
}

using dbgcfr::quietly_if_raised;

// Converts the handle's sysdate to text with the context's date settings, setting them up on first
// use. If a conversion step reports failure, the line is left out.
void date_line(dbgc *ctx, dbgaDmpParams *p, dbgrmmdrh *rh) {
  if (!ctx->nls.datectx) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  auto *dx = static_cast<ldxctx *>(ctx->nls.datectx);
  char text[kDateText + 1] = {};
  ldidate d;
  // The order matters: d is filled by ldxeti and may be formatted only when that returned 0. The
  // buffer is one byte longer than the size given to ldxdts and zeroed, so the text stays
  // terminated.
  if (dx && ldxeti(dx, rh->sysdate, &d) == 0 && ldxdts(dx, text, kDateText, &d, nullptr) >= 0)
    DUMP(ctx, p, "sysdate = %s\n", text);
}

void time_line(dbgc *ctx, dbgaDmpParams *p, dbgrmmdrh *rh) {
  if (!ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  char text[kDateText];
  memset(text, 0, sizeof text);
  ldidate d;
  // Guards the copy below: it reads sizeof d bytes from systime, which must hold that many.
  static_assert(sizeof d <= sizeof rh->systime);
  memcpy(&d, rh->systime, sizeof d);
  size_t n = 0;
  const auto *fmt = static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]);
  // One byte is held back from the size given, so the zero from memset remains as terminator.
  if (fmt && LdiDateToString(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd), &d, 9, fmt,
                             text, sizeof text - 1, &n) == 0)
    DUMP(ctx, p, "systime = %s\n", text);
}

}  // namespace

extern "C" {

const char *const dbgrmsd_mode[DBGRMSD_MODES] = {"NO ACCESS", "READ ONLY", "READ WRITE"};
// Indexed directly by the type code, so the order must follow the codes: 8 is JTIM. A new type
// needs its entry here and a larger DBGRMSD_TYPES.
const char *const dbgrmsd_type[DBGRMSD_TYPES] = {"",       "UB8",    "SB8",    "UB4",    "SB4",
                                                  "SEQ",    "JNUM",   "JDAT",   "JTIM",   "TEXT",
                                                  "RAW",    "BFILE",  "RECNO",  "BOOL",   "DOUBLE",
                                                  "BO_UB8", "BO_SB8", "BO_UB4", "BO_SB4", "BO_SEQ"};

const char *dbgrmsdam_access_mode(int32_t mode) {
  return mode >= 0 && mode < DBGRMSD_MODES ? dbgrmsd_mode[mode] : "Invalid Mode";
}

// Code 0 has a slot but is refused, so an operand whose type or cast is 0 shows "Invalid Type", as
// does 20 or more.
const char *dbgrmsdft_field_type(uint32_t type) {
  return type >= 1 && type < DBGRMSD_TYPES ? dbgrmsd_type[type] : "Invalid Type";
}

// The caller gives no size, so the largest key image is the bound. The buffer must be readable
// that far unless its columns end earlier.
void dbgrmsddk_dump_key(dbgc *ctx, dbgaDmpParams *p, const uint8_t *key, int32_t cols) {
  if (key) dump_key(ctx, p, key, DBGRM_KEY_IMAGE_MAX, cols);
}

// Prints the block pointers as addresses without following them; the header figures come from the
// copies kept in the descriptor.
void dbgrmsdsd_space_desc(dbgc *ctx, dbgaDmpParams *p, const dbgrmsmsd *sd) {
  DUMP(ctx, p, "sd.root_blk = %p\n", static_cast<const void *>(sd->root_blk));
  DUMP(ctx, p, "sd.curr_blk = %p\n", static_cast<const void *>(sd->curr_blk));
  DUMP(ctx, p, "sd.root_blk_dba = %u\n", sd->root_blk_dba);
  DUMP(ctx, p, "sd.curr_blk_dba = %u\n", sd->curr_blk_dba);
  DUMP(ctx, p, "sd.search_scan = %u\n", uint32_t(sd->search_scan));
  DUMP(ctx, p, "sd.search_offset = %u\n", uint32_t(sd->search_offset));
  DUMP(ctx, p, "sd.root_sbh.total_pages = %u\n", sd->root_sbh.tp);
  DUMP(ctx, p, "sd.root_sbh.hwm_pageno = %u\n", sd->root_sbh.hwm);
  DUMP(ctx, p, "sd.root_sbh.bitmap_page_count = %d\n", int(sd->root_sbh.nm));
  DUMP(ctx, p, "sd.root_sbh.covering_pages = %u\n", sd->root_sbh.cp);
  DUMP(ctx, p, "sd.root_sbh_start_page = %u\n", sd->root_sbh.sp);
  DUMP(ctx, p, "sd.curr_sbh.covering_pages = %u\n", sd->curr_sbh.cp);
  DUMP(ctx, p, "sd.curr_sbh_start_page = %u\n", sd->curr_sbh.sp);
}

void dbgrmsdss_scan_state(dbgc *ctx, dbgrmmdrh *rh, dbgaDmpParams *p) {
  const auto *ss = static_cast<const dbgrmqmss *>(rh->scan);
  if (!ss) return;
  DUMP(ctx, p, "SCAN STATE\n===================\n");
  dbgrmsdsd_space_desc(ctx, p, &ss->sd);
  DUMP(ctx, p, "ss->curblk_scan = %u\n", ss->curblk_scan);
  DUMP(ctx, p, "ss->cursno_scan = %d\n", int(ss->cursno_scan));
  DUMP(ctx, p, "ss->ridsno_scan = %d\n", int(ss->ridsno_scan));
  DUMP(ctx, p, "ss->key_idx = %d\n", int(ss->key_idx));
  const dbgrmmdrs *rs = rh->shared;
  // The index is checked before it is used, as it is -1 when no key was chosen. The key's
  // description must exist too, because its column count tells the decoder how far to go.
  if ((ss->flags & DBGRMQM_SF_KEY) && rs && ss->key_idx >= 0 && ss->key_idx < kMaxKeys && rs->keys[ss->key_idx]) {
    int32_t cols = rs->keys[ss->key_idx]->cnt;
    dbgrmsddk_dump_key(ctx, p, ss->start_key, cols);
    dbgrmsddk_dump_key(ctx, p, ss->stop_key, cols);
  }
  DUMP(ctx, p, "ss->curr_kp = %u\n", ss->curr_kp);
  DUMP(ctx, p, "ss->curr_sno = %d\n", int(ss->curr_sno));
  DUMP(ctx, p, "ss->dp_dba = %u\n", ss->dp_dba);
  DUMP(ctx, p, "ss->hwm_dba = %u\n", ss->hwm_dba);
  DUMP(ctx, p, "ss->flags_kp = %d\n", int(ss->flags_kp));
  DUMP(ctx, p, "ss->flags = %d\n", int(ss->flags));
  const auto *ob = static_cast<const dbgrmqmob *>(ss->ob);
  // Without an order-by area the dump ends here.
  if (!ob) return;
  DUMP(ctx, p, "ORDER BY STATE\n======================\n");
  DUMP(ctx, p, "ob->bufsz = %u\n", ob->bufsz);
  DUMP(ctx, p, "ob->bytes_written = %u\n", ob->bytes_written);
  DUMP(ctx, p, "ob->reccnt = %u\n", ob->reccnt);
  DUMP(ctx, p, "ob->recpos = %u\n", ob->recpos);
  DUMP(ctx, p, "ob->maxrec = %u\n", ob->maxrec);
  // This line is put together from several calls: two fields 3 and 5 come out as "ob->field_cnt =
  // 2 [3 5 ]".
  DUMP(ctx, p, "ob->field_cnt = %d [", int(ob->field_cnt));
  for (int i = 0; i < ob->field_cnt && i < kMaxFields; ++i) DUMP(ctx, p, "%d ", int(ob->fields[i]));
  DUMP(ctx, p, "]\n");
  DUMP(ctx, p, "ob->direction = %u\n", uint32_t(ob->direction));
  DUMP(ctx, p, "ob->sort_done = %u\n", ob->sort_done);
}

void dbgrmsdpod_predicate_operand_dump(dbgc *ctx, const dbgrmepst *st, dbgaDmpParams *p, const dbgrmeelem *op,
                                       uint32_t depth, const char *label) {
  // Lets callers pass optional operands, such as a missing result, without a test.
  if (!op) return;
  // Used as the width of an empty string, which prints that many blanks: depth 3 gives 6.
  int w = int(2 * depth);
  DUMP(ctx, p, "%*s(%s) ityp = %s ", w, "", label, dbgrmsdft_field_type(op->type));
  DUMP(ctx, p, "ctyp = %s ", dbgrmsdft_field_type(op->cast));
  DUMP(ctx, p, "flags = 0x%2x ", op->flags);
  DUMP(ctx, p, "fdidx = %d\n", int(op->fno));
  // An unresolved operand ends with its own line; its function and list pointers are not followed.
  if (op->flags & DBGRME_EF_UNRES) return;
  if ((op->flags & DBGRME_EF_FUNC) && op->func) {
    const dbgrmefunc *fn = op->func;
    DUMP(ctx, p, "%*s function (%s), arg_cnt = %d\n", w, "", function_name(fn), int(fn->argc));
    for (uint16_t i = 0; i < fn->argc && fn->args; ++i)
      dbgrmsdpod_predicate_operand_dump(ctx, st, p, fn->args[i], depth + 1, "function arg");
    dbgrmsdpod_predicate_operand_dump(ctx, st, p, fn->res, depth + 1, "function ret");
  } else if ((op->flags & DBGRME_EF_LIST) && op->own) {
    // The own pointer is read as a list only under the list flag.
    const auto *list = static_cast<const dbgrmelist *>(op->own);
    DUMP(ctx, p, "%*s list arg_cnt = %d\n", w, "", int(list->count));
    for (uint16_t i = 0; i < list->count && list->mem; ++i)
      dbgrmsdpod_predicate_operand_dump(ctx, st, p, list->mem[i], depth + 1, "list elm");
  }
}

void dbgrmsdptd_predicate_tree_dump(dbgc *ctx, const dbgrmepst *st, dbgaDmpParams *p, const dbgrmetree *node,
                                    uint32_t depth) {
  if (!node) return;
  int w = int(2 * depth);
  DUMP(ctx, p, "%*sop = ", w, "");
  if (node->aop < sizeof kArith / sizeof *kArith) DUMP(ctx, p, "%s", kArith[node->aop]);
  // Each side is either a subtree or a plain operand. For a + b * c the "+" comes first, then a as
  // lhs at the same depth, then the "*" tree one level deeper with b and c.
  if (node->lt)
    dbgrmsdptd_predicate_tree_dump(ctx, st, p, node->lt, depth + 1);
  else
    dbgrmsdpod_predicate_operand_dump(ctx, st, p, node->lo, depth, "lhs");
  // The right side may be missing altogether, in which case nothing is printed for it.
  if (node->rt)
    dbgrmsdptd_predicate_tree_dump(ctx, st, p, node->rt, depth + 1);
  else if (node->ro)
    dbgrmsdpod_predicate_operand_dump(ctx, st, p, node->ro, depth, "rhs");
  dbgrmsdpod_predicate_operand_dump(ctx, st, p, node->res, depth, "result");
}

void dbgrmsdpcd_predicate_compare_dump(dbgc *ctx, const dbgrmepst *st, dbgaDmpParams *p, const dbgrmecmp *node,
                                       uint32_t depth) {
  if (!node) return;
  DUMP(ctx, p, "%*sop = ", int(2 * depth), "");
  if (node->op >= 1 && node->op < sizeof kCompare / sizeof *kCompare)
    DUMP(ctx, p, "%s", kCompare[node->op]);
  else if (node->op == kNotBitand)
    DUMP(ctx, p, "notbitand\n");
  dbgrmsdpod_predicate_operand_dump(ctx, st, p, node->field, depth, "lhs");
  // The right side is always a tree, even for a single constant; a comparison without one passes
  // null, which prints nothing.
  dbgrmsdptd_predicate_tree_dump(ctx, st, p, node->right, depth);
  dbgrmsdpod_predicate_operand_dump(ctx, st, p, node->res, depth, "result");
}

void dbgrmsdpcd_predicate_cond_dump(dbgc *ctx, const dbgrmepst *st, dbgaDmpParams *p, const dbgrmecond *node,
                                    uint32_t depth) {
  if (!node) return;
  DUMP(ctx, p, "%*slogical op = ", int(2 * depth), "");
  switch (node->kind) {
    case DBGRME_SINGLE: DUMP(ctx, p, "unary\n"); break;
    case DBGRME_AND: DUMP(ctx, p, "and\n"); break;
    case DBGRME_OR: DUMP(ctx, p, "or\n"); break;
    default: break;
  }
  // A nested condition goes one level deeper, a plain comparison stays at this depth. In x = 1 and
  // (y = 2 or z = 3) the "and" and the first comparison stand at depth 0, the "or" and its two
  // comparisons at depth 1.
  if (node->lc)
    dbgrmsdpcd_predicate_cond_dump(ctx, st, p, node->lc, depth + 1);
  else
    dbgrmsdpcd_predicate_compare_dump(ctx, st, p, node->lcmp, depth);
  if (node->rc)
    dbgrmsdpcd_predicate_cond_dump(ctx, st, p, node->rc, depth + 1);
  else if (node->rcmp)
    dbgrmsdpcd_predicate_compare_dump(ctx, st, p, node->rcmp, depth);
  dbgrmsdpod_predicate_operand_dump(ctx, st, p, node->res, depth, "result");
}

void dbgrmsdpd_predicate_dump(dbgc *ctx, const dbgrmepst *st, dbgaDmpParams *p) {
  // The magic is checked before any pointer of the tree is followed.
  if (!st || st->magic != DBGRME_MAGIC) return;
  DUMP(ctx, p, "PREDICATE STATE\n============================\n");
  dbgrmsdpcd_predicate_cond_dump(ctx, st, p, st->root, 0);
}

void dbgrmsdrd_relation_dump(dbgc *ctx, dbgrmmdrh *rh, dbgaDmpParams *p) {
  if (!rh || rh->magic != DBGRMMD_HANDLE_MAGIC) return;
  const dbgrmmdrs *rs = rh->shared;
  DUMP(ctx, p, "RELATION HANDLE DUMP\n============================\n");
  // A handle without shared metadata still gets its mode, scan state, predicate and flags below.
  if (rs) {
    DUMP(ctx, p, "FIELD INFORMATION\n");
    DUMP(ctx, p, "relation.field_cnt = %d\n", int(rs->field_cnt));
    for (int i = 0; i < rs->field_cnt && i < kMaxFields; ++i) {
      const dbgrmmdfd *fd = rs->fields[i];
      if (!fd) continue;
      DUMP(ctx, p, "field %u\n===================\n", uint32_t(i));
      DUMP(ctx, p, "  type = %s\n", dbgrmsdft_field_type(fd->type));
      DUMP(ctx, p, "  idx = %d\n", int(fd->idx));
      DUMP(ctx, p, "  len = %d\n", int(fd->len));
      DUMP(ctx, p, "  nam = %s\n", Name(fd->name).text);
    }
    DUMP(ctx, p, "KEY INFORMATION\n");
    DUMP(ctx, p, "relation.key_cnt = %d\n", int(rs->key_cnt));
    for (int i = 0; i < rs->key_cnt && i < kMaxKeys; ++i) {
      const dbgrmkd *kd = rs->keys[i];
      DUMP(ctx, p, "key %u\n=======================\n", uint32_t(i));
      // A key slot without a description is still listed, with the object number from the
      // relation's own array, count 0 and an empty name.
      DUMP(ctx, p, "  obj = %d\n", int(kd ? kd->obj : rs->key_obj[i]));
      // Brought into the range 0 to kMaxFields, and this capped count is what the dump shows.
      int cnt = kd && kd->cnt > 0 ? (kd->cnt < kMaxFields ? kd->cnt : kMaxFields) : 0;
      DUMP(ctx, p, "  cnt = %d\n", cnt);
      DUMP(ctx, p, "  nam = %s\n", kd ? Name(kd->name).text : "");
      char buf[kLine];
      size_t pos = size_t(snprintf(buf, sizeof buf, "  fidx = ["));
      // One more entry needs at most 14 bytes: comma, blank, 11 characters of an int and the
      // terminator. Keeping 16 free means snprintf never cuts, so pos stays the true length.
      // Fields 3, 0 and 7 give "fidx = [3, 0, 7]".
      for (int j = 0; j < cnt && pos + 16 < sizeof buf; ++j)
        pos += size_t(snprintf(buf + pos, sizeof buf - pos, j ? ", %d" : "%d", int(kd->fidx[j])));
      DUMP(ctx, p, "%s]\n", buf);
    }
    DUMP(ctx, p, "relation.nxt_key_obj = %d\n", int(rs->nxt_key_obj));
    // Runs over every slot, not just the first key_cnt, so unused ones appear as well.
    for (int s = 0; s < kMaxKeys; ++s)
      DUMP(ctx, p, "IDX = %u [key_obj = %d] [root_dba = %u]\n", uint32_t(s), int(rs->key_obj[s]), rs->root_dba[s]);
    DUMP(ctx, p, "GENERAL RELATION META-DATA\n");
    DUMP(ctx, p, "relation.version = %u\n", rs->version);
    DUMP(ctx, p, "relation.name = %s\n", Name(rs->name).text);
  }
  DUMP(ctx, p, "relation.access_mode = %s\n", dbgrmsdam_access_mode(rh->mode));
  dbgrmsdss_scan_state(ctx, rh, p);
  dbgrmsdpd_predicate_dump(ctx, static_cast<const dbgrmepst *>(rh->pred), p);
  DUMP(ctx, p, "flags_relation = %u\n", rh->flags);
  // The date routines need a context: the caller's if given, else the one in the dump parameters.
  // With neither, both lines are skipped.
  dbgc *dc = ctx ? ctx : p ? p->ctx : nullptr;
  // The date routines report through the context's error callback: an
  // error there drops the line, never the dump.
  if (dc && (rh->flags & DBGRMMD_HF_SYSDATE)) quietly_if_raised(dc, [&] { date_line(dc, p, rh); });
  // Guarded separately from the date, so an error in one does not cost the other.
  if (dc && (rh->flags & DBGRMMD_HF_SYSTIME)) quietly_if_raised(dc, [&] { time_line(dc, p, rh); });
  DUMP(ctx, p, "rownum = %u\n", rh->rownum);
  DUMP(ctx, p, "rowfill = %u\n", rh->rowfill);
}

int dbgrmsddb_dump_bucket(dbgc *ctx, dbgrmmdrh *rh) {
  if (!ctx || !rh || !rh->bucket) return 0;
  int result = 0;
  // If the bucket dump raises, the assignment does not happen and 0 is returned.
  quietly_if_raised(ctx, [&] { result = dbgtbBucketDump(ctx, static_cast<dbgtbBucket *>(rh->bucket), kBucketFlags); });
  return result;
}

int dbgrmsdph_pin_history(dbgc *ctx, dbgrmmdrh *rh, dbgaDmpParams *p) {
  if (!rh) return 0;
  if (rh->magic != DBGRMMD_HANDLE_MAGIC) return 0;
  dbgrmflpin pins[DBGRMFL_PINS];
  // Works on a copy because the block dump below reads through the same file reference; pins it
  // might change there cannot disturb this loop.
  memcpy(pins, rh->fref.pins, sizeof pins);
  dbgc *dc = ctx ? ctx : p ? p->ctx : nullptr;
  int result = 0;
  for (const dbgrmflpin &pin : pins) {
    // Page 0 marks a slot that holds no pin.
    if (pin.page == 0) continue;
    DUMP(ctx, p, "dba %u tim %u\n", pin.page, pin.seq);
    // Without a context the block cannot be read under protection, so the pin's own line is all
    // there is.
    if (!dc) continue;
    // Notes the height of the error stack, so that after a failed read only the errors from that
    // read are dropped and those already there, such as the incident's own, remain.
    int32_t top = kgetop(dc->gp);
    int err = dbgc_protect(dc, [&] { result = dbgrmbldbr_dump_block_range(dc, &rh->fref, pin.page, pin.page, 0, 0); });
    if (!err) continue;
    kge::drop_to(dc->gp, top);
    // The loop goes on after this line: one unreadable page does not hide the others, and result
    // keeps the value of the last dump that completed.
    DUMP(ctx, p, "dba %u could not be read (error %d)\n", pin.page, err);
  }
  return result;
}

int dbgrmsdd_dump(dbgc *ctx, void *dmpctx, uint32_t, const void *value) {
  dbgaDmpParams *p = dbgaDmpCtxParamStructGet(static_cast<dbgaDmpCtx *>(dmpctx));
  if (!value) return 0;
  dbgrmmdrh *rh;
  // Copies the pointer out of the value's bytes, which therefore need no particular alignment.
  memcpy(&rh, value, sizeof rh);
  // Written before the handle is checked, so the address appears even when the relation dump then
  // refuses a null handle or a wrong magic.
  DUMP(ctx, p, "Relation Handle = %p\n", static_cast<void *>(rh));
  dbgrmsdrd_relation_dump(ctx, rh, p);
  dbgrmsddb_dump_bucket(ctx ? ctx : p ? p->ctx : nullptr, rh);
  // Only the pin history's result is returned; that of the bucket dump is not passed on.
  return dbgrmsdph_pin_history(ctx, rh, p);
}

}  // extern "C"
