// Query reset (soft and full), the fetch services and row tracing.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcint.h"
#include "diag/repository/dbgrfr.h"
#include "diag/repository/dbgrmqm.h"
#include "diag/repository/dbgrx.h"
#include "kernel/kge.h"
#include "platform/nls/ldi.h"
#include "platform/nls/ldx.h"

namespace {

// Rewinds a handle's query for another fetch, changes its fetch settings by service code, and
// writes traced rows as text. The reset and the services validate the handle and run under
// dbgc_protect, so an error comes back as 0. They share the scan state in rh->scan, which may be
// null, and the handle flags. Row tracing has no such protection and builds its text field by
// field, with stored integers read most significant byte first: 00 00 01 02 gives 258.
uint64_t be(const uint8_t *p, uint32_t n) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The null test has to come first because the magic is read through the pointer.
void check(dbgc *ctx, const dbgrmmdrh *rh) {
  if (!rh) kgesec1(ctx->gp, dbgc_fac(ctx), DBGRMQM_ERR_NULLARG, KGE_NUM(2));
  if (rh->magic != DBGRMMD_HANDLE_MAGIC)
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGRMQM_ERR_MAGIC, KGE_NUM(3), KGE_NUM(rh->magic));
}

// One value line of a traced field (without the "[name] = " part).
std::string value_line(dbgc *ctx, const dbgrmmdfd *fd, const uint8_t *v, uint16_t len) {
  char buf[600];
  // The BFILE case writes no message of its own when conversion fails, so buf must already be a
  // valid empty string for the return at the end.
  buf[0] = 0;
  // A null value counts as a failed conversion, which makes the callers print their invalid text
  // without touching d.
  auto date = [&](int32_t kind, ldidate *d) { return v && LdiDateFromArray(v, kind, 9, 0, d, 0) == 0; };
  switch (fd->type) {
    case DBGRM_T_JNUM: {
      size_t n = 0;
      if (lnxn2c(v, len, buf, 101, &n) != 0) snprintf(buf, sizeof buf, "*Invalid number");
      break;
    }
    case DBGRM_T_JDAT: {
      if (!ctx->nls.datectx) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
      ldidate d;
      // The order matters: d is filled by the first test and read by the second.
      if (!date(LDI_DATE, &d) || ldxdts(static_cast<ldxctx *>(ctx->nls.datectx), buf, 100, &d, nullptr) < 0)
        snprintf(buf, sizeof buf, "*Invalid date");
      break;
    }
    case DBGRM_T_JTIM: {
      if (!ctx->nls.lxhnd) dbgfdin_diagctx_init_nls(ctx);
      auto *glo = static_cast<lxglo *>(ctx->nls.glo);
      auto *lang = static_cast<lxlhd *>(ctx->nls.lxhnd);
      // The stored length alone selects the kind: LDI_ARRAY_MAX bytes include a time zone, 11
      // bytes are a timestamp without one, and any other length is read as a date.
      int32_t kind = len == LDI_ARRAY_MAX ? LDI_TSTZ : len == 11 ? LDI_TIMESTAMP : LDI_DATE;
      ldidate d;
      alignas(8) uint8_t fmt[512];
      static const char kFmt[] = "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM";
      size_t n = 0;
      // Each step feeds the next: d, then the parsed format, then the text. Only when all succeed
      // is n valid for placing the terminator.
      if (!date(kind, &d) ||
          LdiParseForOutput(glo, lang, kFmt, sizeof kFmt - 1, reinterpret_cast<ldifmt *>(fmt), sizeof fmt) != 0 ||
          LdiDateToString(glo, lang, &d, 9, reinterpret_cast<ldifmt *>(fmt), buf, 100, &n) != 0)
        snprintf(buf, sizeof buf, "*Invalid timestamp");
      else
        buf[n] = 0;
      break;
    }
    case DBGRM_T_TEXT:
      // Returned directly because stored text has an explicit length and may be longer than buf.
      return std::string(reinterpret_cast<const char *>(v), len) + "\n";
    case DBGRM_T_RAW:
      return "*RAW NOT SUPPORTED*\n";
    case DBGRM_T_BFILE: {
      char text[DBGRMDM_BFILE_BUF + 1];
      // Leaves room for the terminator: a length of 600 is cut to 527 and the NUL goes to
      // text[527].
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
    case DBGRM_T_BO_SEQ:
      snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(be(v, len < 8 ? len : 8)));
      break;
    case DBGRM_T_BO_SB8:
      snprintf(buf, sizeof buf, "%lld", static_cast<long long>(be(v, len < 8 ? len : 8)));
      break;
    case DBGRM_T_BO_UB4:
      snprintf(buf, sizeof buf, "%u", uint32_t(be(v, len < 4 ? len : 4)));
      break;
    case DBGRM_T_BO_SB4:
      // Going through uint32_t keeps the bit pattern, so FF FF FF FE prints as -2.
      snprintf(buf, sizeof buf, "%d", int32_t(uint32_t(be(v, len < 4 ? len : 4))));
      break;
    default:
      snprintf(buf, sizeof buf, "*Unsupported type %d", int(fd->type));
      break;
  }
  return std::string(buf) + "\n";
}

}  // namespace

extern "C" {

int dbgrmqmrq_reset_query_full(dbgc *ctx, dbgrmmdrh *rh, int32_t full) {
  kgsmp *gp = ctx->gp;
  bool pushed = false;
  uint64_t push = 0;
  int err = dbgc_protect(ctx, [&] {
    check(ctx, rh);
    push = dbgrmmd_push(ctx, rh, "dbgrmqmrq_reset_query_full");
    // Set only once the push has succeeded, so an error in check does not lead to a pop without a
    // push.
    pushed = true;
    dbgrmmdds_dump_stats(ctx, rh);
    if (!(rh->flags & DBGRMMD_HF_PREPARED)) kgesec0(gp, dbgc_fac(ctx), DBGRMQM_ERR_NOTOPEN);
    if (rh->mode == DBGRMMD_NOACCESS) kgesec2(gp, dbgc_fac(ctx), DBGRMQM_ERR_MODE, KGE_NUM(2), KGE_NUM(0));
    // The callback hears of the reset while the old scan state still exists. It gets 32 for a full
    // reset and 16 for a soft one, and the address of fetch_state, so it can replace that state.
    if (rh->fetch_cb) {
      auto cb = reinterpret_cast<dbgripfcb *>(rh->fetch_cb);
      cb(ctx, &rh->fetch_state, rh, nullptr, nullptr, nullptr, full ? 32 : 16, 0, nullptr, nullptr, nullptr, nullptr);
    }
    if (full) {
      dbgrmqmcs_close_scan(ctx, rh, 1);
      rh->flags &= ~uint32_t(DBGRMMD_HF_ROWNUM);
      dbgrmqmis_init_scan(ctx, rh);
      if (rh->mode == DBGRMMD_READ && (rh->shared->flags & DBGRMMD_SF_STORED)) dbgrmmdnt_new_time(ctx, rh);
      // Leaves only the protected body; the pop and the result below still run.
      return;
    }
    auto *ss = static_cast<dbgrmqmss *>(rh->scan);
    if (!ss) {
      dbgrmqmis_init_scan(ctx, rh);
      return;
    }
    // A soft reset reuses the scan state: the key choice, the error callback, the raw flag and
    // row_limit survive, while position and counters start over.
    ss->flags |= DBGRMQM_SF_START;
    if (ss->flags & DBGRMQM_SF_KEY) {
      // A key scan with a pre-cache goes back to its first entry and keeps the key; one without
      // must restart on the key pages.
      if (ss->precache) {
        ss->curr_sno = 1;
        ss->flags |= DBGRMQM_SF_KEEPKEY;
      } else {
        ss->flags_kp |= DBGRMQM_KF_RESTART;
      }
    }
    ss->flags &= uint16_t(~(DBGRMQM_SF_END | DBGRMQM_SF_PAGE | DBGRMQM_SF_COLLECTED | DBGRMQM_SF_ONEPAGE |
                            DBGRMQM_SF_JOINED | DBGRMQM_SF_LIMITED));
    // RESTART is not in this mask, so the request made above survives. For a key scan without a
    // pre-cache, 0x19 becomes 0x1B, then 0x02 here, and 0x06 once ADVANCE is added.
    ss->flags_kp &= uint16_t(~(DBGRMQM_KF_LOADED | DBGRMQM_KF_HWM | DBGRMQM_KF_INVERTED));
    ss->flags_kp |= DBGRMQM_KF_ADVANCE;
    ss->errrow_cnt = 0;
    ss->curblk_scan = 0;
    ss->cursno_scan = 0;
    ss->examined_cnt = 0;
    ss->fetched_cnt = 0;
    ss->row_limited = 0;
    // Free before init, while sd still refers to what it holds.
    dbgrmsmfsd_free_sd(ctx, &ss->sd);
    dbgrmsm_init_sd(&ss->sd);
    if (ss->ob) dbgrmqmoe_empty_orderby(ctx, static_cast<dbgrmqmob *>(ss->ob));
    ss->precache_cur = ss->precache;
  });
  // Outside the protected body so that it runs after an error as well.
  if (pushed) dbgrmmd_pop(ctx, push);
  return err ? 0 : 1;
}

// The code decides what arg is: an input to read, a place for the answer, a callback or a pointer
// to keep. Unknown codes are ignored and still return 1.
int dbgrmqmfs_fetch_services(dbgc *ctx, dbgrmmdrh *rh, uint16_t code, void *arg, uintptr_t value) {
  return dbgc_protect(ctx, [&] {
           check(ctx, rh);
           auto *ss = static_cast<dbgrmqmss *>(rh->scan);
           switch (code) {
             case DBGRMQM_FS_LASTRECNO: rh->fetch_svc1 = *static_cast<uint32_t *>(arg); break;
             case DBGRMQM_FS_FIRSTRECNO: rh->fetch_svc2 = *static_cast<uint32_t *>(arg); break;
             case DBGRMQM_FS_TAIL: rh->flags |= DBGRMMD_HF_TAIL; break;
             case DBGRMQM_FS_ISTAIL: *static_cast<uint32_t *>(arg) = (rh->flags & DBGRMMD_HF_TAIL) ? 1 : 0; break;
             case DBGRMQM_FS_INTERRUPT: dbgrmqmci_check_interrupt(ctx, rh); break;
             case DBGRMQM_FS_PRECACHE: rh->flags |= DBGRMMD_HF_SVC32; break;
             case DBGRMQM_FS_SKIPERR:
               // The setting lives in the scan state, so without one the request has no effect,
               // although the call returns 1.
               if (!ss) break;
               ss->flags |= DBGRMQM_SF_SKIPERR;
               ss->errrow_cb = reinterpret_cast<void (*)(dbgc *, void *)>(arg);
               ss->errrow_ctx = reinterpret_cast<void *>(value);
               break;
             case DBGRMQM_FS_FLAG512:
               if (ss) ss->flags |= DBGRMQM_SF_SVC512;
               break;
             case DBGRMQM_FS_CBSTATE: rh->fetch_state = arg; break;
             case DBGRMQM_FS_RAWSCAN:
               if (ss) ss->flags |= DBGRMQM_SF_RAW;
               rh->flags |= DBGRMMD_HF_WAIT;
               break;
             case DBGRMQM_FS_WAIT: rh->flags |= DBGRMMD_HF_WAIT; break;
             case DBGRMQM_FS_APPFN:
               rh->appfn_resolver = arg;
               rh->appfn_ctx = reinterpret_cast<void *>(value);
               break;
             default: break;
           }
         })
             ? 0
             : 1;
}

void dbgrmqmtr_trace_rec(dbgc *ctx, dbgrmmdrh *rh, const uint8_t *row, const uint8_t *const *cols,
                         const uint16_t *lens, const uint8_t *nulls, int32_t matched) {
  uint32_t f = rh->rowtrace;
  // With this flag set, a row that did not match leaves no output at all, not even the heading.
  if ((f & DBGRMQM_TR_MATCHED) && !matched) return;
  const dbgrmmdrs *rs = rh->shared;
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  std::string out;
  bool group = f & DBGRMQM_TR_HEAD;
  if (group) {
    char line[200];
    out += "HMSRST\n";
    snprintf(line, sizeof line, ": Relation Name = %s\n", rs->name);
    out += line;
    if ((rs->flags & DBGRMMD_SF_STORED) && ss)
      snprintf(line, sizeof line, "Row Sequence # = %u - Rowid = %u.%d\n", ss->examined_cnt, ss->ridblk_scan,
               int(ss->ridsno_scan));
    else
      snprintf(line, sizeof line, "Row Sequence # = %u\n", ss ? ss->examined_cnt : 0u);
    out += line;
  }
  if (matched && (f & DBGRMQM_TR_VALUES)) {
    // A null row counts as zero columns, so every defined field prints as NULL.
    uint32_t cc = row ? row[2] : 0;
    for (int i = 0; i < rs->field_cnt && i < int(DBGRM_MAX_FIELDS); ++i) {
      const dbgrmmdfd *fd = rs->fields[i];
      if (!fd) continue;
      out += "[" + std::string(fd->name) + "] = ";
      // The column count is tested first because trailing NULLs are not stored, and nulls, cols
      // and lens cover only the columns the row holds. Field 10 is bit 2 of byte 1.
      if (uint32_t(i) >= cc || ((nulls[i / 8] >> (i % 8)) & 1) || !cols[i])
        out += " *NULL*\n";
      else
        out += value_line(ctx, fd, cols[i], lens[i]);
    }
  }
  if (group) out += "\n";
  // Passing the text as an argument keeps percent signs in row values from being taken as
  // conversions.
  if (!out.empty()) dbgc_trcprintf(ctx, "%s", out.c_str());
}

}  // extern "C"
