// Query reset (soft and full), the fetch services and row tracing.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"
#include "platform/nls/ldx.h"

namespace {

// Reads n bytes, most significant first: 01 02 gives 258, and n = 0 gives 0. The result holds
// eight bytes, so callers cap n at 8, or at 4 for the 32-bit types.
uint64_t be(const uint8_t *p, uint32_t n) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void check(dbgc *ctx, const dbgrmmdrh *rh) {
  // The null test must come first, because the next one reads the magic through the handle.
  if (!rh) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRMQM_ERR_NULLARG, KGE_NUM(2));
  if (rh->magic != DBGRMMD_HANDLE_MAGIC)
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGRMQM_ERR_MAGIC, KGE_NUM(3), KGE_NUM(rh->magic));
}

// Each value in a trace call follows one of these tags, and the number after the format counts the
// tag and value pairs. DBGRMQMR_TRC also expects ctx, lo, hi and bucket to be in scope under
// exactly those names.
constexpr int kU16 = DBGRMMD_TA_U16, kU32 = DBGRMMD_TA_U32, kU64 = DBGRMMD_TA_U64, kText = DBGRMMD_TA_TEXT;
constexpr const char *kTraceFunc = "dbgrmqmtr_trace_rec";

// One record of a row trace, with the control word the row took.
#define DBGRMQMR_TRC(fmt, ...) \
  dbgd_trc.trc(ctx, DBGRMMD_COMP, 0, lo, hi, kTraceFunc, bucket, DBGRMMD_AT(fmt), __VA_ARGS__)

// The value line of a traced field (after its "[name] = " record).
void value_line(dbgc *ctx, const dbgrmmdfd *fd, const uint8_t *v, uint16_t len, uint32_t lo, uint32_t hi,
                void *bucket) {
  // Types that need converting build their text here and break to the shared trace call at the
  // end; the others trace directly and return.
  char buf[600];
  buf[0] = 0;
  // True only if there is a value and the conversion reports 0; a null value fails before the
  // array is read.
  auto date = [&](int32_t kind, ldidate *d) { return v && LdiDateFromArray(v, kind, 9, 0, d, 0) == 0; };
  switch (fd->type) {
    case DBGRM_T_JNUM: {
      size_t n = 0;
      // A value that cannot be converted yields a marker text instead of an error, so the
      // remaining fields are still traced.
      if (lnxn2c(v, len, buf, 101, &n) != 0) snprintf(buf, sizeof buf, "*Invalid number");
      break;
    }
    case DBGRM_T_JDAT: {
      // The date context is created on first need and kept in the diagnostic context for later
      // values.
      if (!ctx->nls.datectx) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
      ldidate d;
      if (!date(LDI_DATE, &d) || ldxdts(static_cast<ldxctx *>(ctx->nls.datectx), buf, 100, &d, nullptr) < 0)
        snprintf(buf, sizeof buf, "*Invalid date");
      break;
    }
    case DBGRM_T_JTIM: {
      // Must run before glo and lang are read, since those come from the same NLS state.
      if (!ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
      auto *glo = static_cast<lxglo *>(ctx->nls.glo);
      auto *lang = static_cast<lxlhd *>(ctx->nls.lxhnd);
      // The stored length tells the form: the full array is a timestamp with time zone, 11 bytes a
      // plain timestamp, and other lengths, such as 7, a date.
      int32_t kind = len == LDI_ARRAY_MAX ? LDI_TSTZ : len == 11 ? LDI_TIMESTAMP : LDI_DATE;
      ldidate d;
      alignas(8) uint8_t fmt[512];
      static const char kFmt[] = "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM";
      size_t n = 0;
      // The steps run left to right and stop at the first failure: decode the value, parse the
      // format, then print. Only when all succeed is n valid for placing the terminator.
      if (!date(kind, &d) ||
          LdiParseForOutput(glo, lang, kFmt, sizeof kFmt - 1, reinterpret_cast<ldifmt *>(fmt), sizeof fmt) != 0 ||
          LdiDateToString(glo, lang, &d, 9, reinterpret_cast<ldifmt *>(fmt), buf, 100, &n) != 0)
        snprintf(buf, sizeof buf, "*Invalid timestamp");
      else
        buf[n] = 0;
      break;
    }
    case DBGRM_T_TEXT: {
      // The column bytes carry no terminator and may be longer than buf, so they are copied into a
      // string of their own for %s.
      std::string text(reinterpret_cast<const char *>(v), len);
      DBGRMQMR_TRC("%s\n", 1, kText, text.c_str());
      return;
    }
    case DBGRM_T_RAW: DBGRMQMR_TRC("*RAW NOT SUPPORTED*\n", 0); return;
    case DBGRM_T_BFILE: {
      // One byte more than the longest copy, for the terminator. The stored text becomes a file
      // handle and then a physical path; unlike a bad number or date, a failure here raises.
      char text[DBGRMDM_BFILE_BUF + 1];
      uint32_t k = len < DBGRMDM_BFILE_BUF ? len : uint32_t(DBGRMDM_BFILE_BUF);
      memcpy(text, v, k);
      text[k] = 0;
      filehdl fh;
      if (!dbgrfcfb_convert_filehdl_bfile(ctx, DBGRF_CFB_FROM_TEXT, &fh, text) ||
          !dbgrfgfpf_get_fileloc_pathfilename(ctx, &fh.location, buf, 512, DBGRF_FORM_PHYS, 0, 0))
        kgerse(ctx->gp);
      break;
    }
    case DBGRM_T_BO_UB8:
    case DBGRM_T_BO_SEQ: DBGRMQMR_TRC("%llu\n", 1, kU64, be(v, len < 8 ? len : 8)); return;
    // The 64 bits are passed unchanged and %lld supplies the sign: eight bytes of FF print as -1.
    case DBGRM_T_BO_SB8: DBGRMQMR_TRC("%lld\n", 1, kU64, be(v, len < 8 ? len : 8)); return;
    case DBGRM_T_BO_UB4: DBGRMQMR_TRC("%u\n", 1, kU32, uint32_t(be(v, len < 4 ? len : 4))); return;
    case DBGRM_T_BO_SB4: DBGRMQMR_TRC("%d\n", 1, kU32, uint32_t(be(v, len < 4 ? len : 4))); return;
    default: DBGRMQMR_TRC("*Unsupported type %d\n", 1, kU32, fd->type); return;
  }
  DBGRMQMR_TRC("%s\n", 1, kText, buf);
}

}  // namespace

extern "C" {

// Makes a prepared query ready to run again. A full reset closes the scan and builds a new one; a
// soft reset keeps the scan and rewinds it.
int dbgrmqmrq_reset_query_full(dbgc *ctx, dbgrmmdrh *rh, int32_t full) {
  kgsmp *gp = ctx->gp;
  bool pushed = false;
  uint64_t push = 0;
  int err = dbgc_protect(ctx, [&] {
    check(ctx, rh);
    push = dbgrmmd_push(ctx, rh, "dbgrmqmrq_reset_query_full");
    pushed = true;
    // Comes before any resetting, while the scan's counters still belong to the finished run.
    dbgrmmdds_dump_stats(ctx, rh);
    if (!(rh->flags & DBGRMMD_HF_PREPARED)) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_NOTOPEN);
    if (rh->mode == DBGRMMD_NOACCESS) kgesec2(gp, dbgc_fac(ctx), DBGRMQM_ERR_MODE, KGE_NUM(2), KGE_NUM(0));
    // A relation fed by a callback is told of the reset, 32 for full and 16 for soft, before the
    // scan changes. The state goes by address, so the callback can replace it.
    if (rh->fetch_cb) {
      auto cb = reinterpret_cast<dbgripfcb *>(rh->fetch_cb);
      cb(ctx, &rh->fetch_state, rh, nullptr, nullptr, nullptr, full ? 32 : 16, 0, nullptr, nullptr, nullptr, nullptr);
    }
    if (full) {
      dbgrmqmcs_close_scan(ctx, rh, 1);
      rh->flags &= ~uint32_t(DBGRMMD_HF_ROWNUM);
      dbgrmqmis_init_scan(ctx, rh);
      if (rh->mode == DBGRMMD_READ && (rh->shared->flags & DBGRMMD_SF_STORED)) dbgrmmdnt_new_time(ctx, rh);
      return;
    }
    auto *ss = static_cast<dbgrmqmss *>(rh->scan);
    // With no scan to rewind, a soft reset creates one.
    if (!ss) {
      dbgrmqmis_init_scan(ctx, rh);
      return;
    }
    // Reopens the window in which predicates, binds and ordering are accepted.
    ss->flags |= DBGRMQM_SF_START;
    if (ss->flags & DBGRMQM_SF_KEY) {
      // The key scan starts over, with a pre-cache from its first item. An
      // IN list holds literals only: its images are kept as they are.
      ss->curr_sno = 1;
      ss->flags_kp |= DBGRMQM_KF_RESTART;
      if (ss->inlist_cnt) ss->flags |= DBGRMQM_SF_KEEPKEY;
    }
    // LIMITED is among these because dbgrmqmgr_get_rec sets it when the row bound ends the output;
    // it describes the previous run only.
    ss->flags &= uint16_t(~(DBGRMQM_SF_END | DBGRMQM_SF_PAGE | DBGRMQM_SF_COLLECTED | DBGRMQM_SF_ONEPAGE |
                            DBGRMQM_SF_JOINED | DBGRMQM_SF_LIMITED));
    ss->flags_kp &= uint16_t(~(DBGRMQM_KF_LOADED | DBGRMQM_KF_HWM | DBGRMQM_KF_INVERTED));
    ss->flags_kp |= DBGRMQM_KF_ADVANCE;
    ss->errrow_cnt = 0;
    ss->curblk_scan = 0;
    ss->cursno_scan = 0;
    ss->examined_cnt = 0;
    ss->fetched_cnt = 0;
    ss->row_limited = 0;
    // Freed before being initialised, since initialising first would lose whatever the descriptor
    // still holds.
    dbgrmsmfsd_free_sd(ctx, &ss->sd);
    dbgrmsm_init_sd(&ss->sd);
    // Drops the collected records but keeps the fields, direction and GROUP flag, so the next run
    // is ordered the same way without another call.
    if (ss->ob) dbgrmqmoe_empty_orderby(ctx, static_cast<dbgrmqmob *>(ss->ob));
    ss->precache_cur = ss->precache;
  });
  if (pushed) dbgrmmd_pop(ctx, push);
  return err ? 0 : 1;
}

// The meaning of arg depends on the code: a number to read, a place to write, a callback or an
// opaque state. Unknown codes are ignored and still return 1, as do scan options given while there
// is no scan.
int dbgrmqmfs_fetch_services(dbgc *ctx, dbgrmmdrh *rh, uint16_t code, void *arg, uintptr_t value) {
  return dbgc_protect(ctx, [&] {
           check(ctx, rh);
           auto *ss = static_cast<dbgrmqmss *>(rh->scan);
           switch (code) {
             case DBGRMQM_FS_LASTRECNO: rh->fetch_svc1 = *static_cast<uint32_t *>(arg); break;
             case DBGRMQM_FS_FIRSTRECNO: rh->fetch_svc2 = *static_cast<uint32_t *>(arg); break;
             // From here on dbgrmqmoi_order_by refuses the handle.
             case DBGRMQM_FS_TAIL: rh->flags |= DBGRMMD_HF_TAIL; break;
             case DBGRMQM_FS_ISTAIL: *static_cast<uint32_t *>(arg) = (rh->flags & DBGRMMD_HF_TAIL) ? 1 : 0; break;
             case DBGRMQM_FS_INTERRUPT: dbgrmqmci_check_interrupt(ctx, rh); break;
             case DBGRMQM_FS_PRECACHE: rh->flags |= DBGRMMD_HF_SVC32; break;
             case DBGRMQM_FS_SKIPERR:
               if (!ss) break;
               ss->flags |= DBGRMQM_SF_SKIPERR;
               // Here arg is itself the function, and value carries its context.
               ss->errrow_cb = reinterpret_cast<void (*)(dbgc *, void *)>(arg);
               ss->errrow_ctx = reinterpret_cast<void *>(value);
               break;
             case DBGRMQM_FS_FLAG512:
               if (ss) ss->flags |= DBGRMQM_SF_SVC512;
               break;
             case DBGRMQM_FS_CBSTATE: rh->fetch_state = arg; break;
             case DBGRMQM_FS_RAWSCAN:
               // Only the RAW flag needs a scan; WAIT is set on the handle either way.
               if (ss) ss->flags |= DBGRMQM_SF_RAW;
               rh->flags |= DBGRMMD_HF_WAIT;
               break;
             case DBGRMQM_FS_WAIT: rh->flags |= DBGRMMD_HF_WAIT; break;
             case DBGRMQM_FS_APPFN:
               // Here arg points to a variable holding the resolver, not to the resolver itself;
               // null removes it.
               rh->appfn_resolver = arg ? *static_cast<const dbgrmeresolver *>(arg) : nullptr;
               rh->appfn_ctx = reinterpret_cast<void *>(value);
               break;
             default: break;
           }
         })
             ? 0
             : 1;
}

// Traces one examined row as the bits of rh->rowtrace ask: a heading group, the field values, or
// both. The cheap tests on those bits come first, so a row with nothing to show never reaches the
// trace control.
void dbgrmqmtr_trace_rec(dbgc *ctx, dbgrmmdrh *rh, const uint8_t *row, const uint8_t *const *cols,
                         const uint16_t *lens, const uint8_t *nulls, int32_t matched) {
  uint32_t f = rh->rowtrace;
  if ((f & DBGRMQM_TR_MATCHED) && !matched) return;
  // Values are shown for matching rows only. With HEAD and VALUES set but not MATCHED, a row that
  // fails the predicate gets just its heading.
  bool group = f & DBGRMQM_TR_HEAD, values = matched && (f & DBGRMQM_TR_VALUES);
  if (!group && !values) return;
  void *bucket = dbgrmmd_bucket(rh);
  uint64_t c = dbgrmmdtc_trace_ctl(ctx, 1, DBGRMMD_TRC_MEM, bucket, kTraceFunc, __FILE_NAME__, __LINE__);
  if (!c) return;
  // The control word is split into the two halves that every trace call of this row passes on.
  uint32_t lo = uint32_t(c), hi = uint32_t(c >> 32);
  const dbgrmmdrs *rs = rh->shared;
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  dbgtGrp g;
  // Zeroed because the begin and end hooks are tested separately, and the end hook may run without
  // a begin hook having filled it.
  memset(&g, 0, sizeof g);
  if (group) {
    if (dbgd_trc.grpb)
      dbgd_trc.grpb(&g, 0x307aebeb, ctx, DBGRMMD_COMP, 0, lo, hi, kTraceFunc, bucket, DBGRMMD_AT("HMSRST\x01"), 0);
    DBGRMQMR_TRC(": Relation Name = %s\n", 1, kText, rs->name);
    uint32_t seq = ss ? ss->examined_cnt : 0;
    // A row id is printed only for a stored relation with a scan, as it is read from the scan
    // state.
    if ((rs->flags & DBGRMMD_SF_STORED) && ss)
      DBGRMQMR_TRC("Row Sequence # = %d - Rowid = %d.%d\n", 3, kU32, seq, kU32, ss->ridblk_scan, kU16,
                   int(ss->ridsno_scan));
    else
      DBGRMQMR_TRC("Row Sequence # = %d\n", 1, kU32, seq);
  }
  if (values) {
    // The third byte of the row header is its column count. A row may hold fewer columns than the
    // relation has fields: with 3 of 5, fields 3 and 4 trace as NULL. Without a row every field
    // does.
    uint32_t cc = row ? row[2] : 0;
    for (int i = 0; i < rs->field_cnt && i < int(DBGRM_MAX_FIELDS); ++i) {
      const dbgrmmdfd *fd = rs->fields[i];
      if (!fd) continue;
      DBGRMQMR_TRC("[%s] = ", 1, kText, fd->name);
      // The count is tested first, so the null bitmap is read only for columns the row has. Field
      // 10 is bit 2 of byte 1.
      if (uint32_t(i) >= cc || ((nulls[i / 8] >> (i % 8)) & 1) || !cols[i])
        DBGRMQMR_TRC(" *NULL*\n", 0);
      else
        value_line(ctx, fd, cols[i], lens[i], lo, hi, bucket);
    }
  }
  if (group && dbgd_trc.grpe) dbgd_trc.grpe(&g, kTraceFunc, DBGRMMD_AT("\n"), 0);
}

}  // extern "C"
