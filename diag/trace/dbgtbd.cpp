// Bucket dumps: a bucket's records as text lines between banners in the
// active trace file, the "dumpBuckets" action, the memory output object,
// the debugging dump of a bucket, and the bucket assertion with its soft
// road (snapshot copies) and hard road (internal error with incident dump).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgc_up.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgtbd.h"
#include "diag/trace/dbgtint.h"
#include "kernel/kgapi.h"

namespace {

// A macro rather than a constexpr string because the banner formats are built by joining adjacent
// string literals, which works only with literal text.
#define DBGTB_RULE "-------------------------------------------------------------------------------"
constexpr uint32_t kNameAttr = 0x1060005;  // the name attribute "nm"
// Type tag of a string argument that also carries an attribute. Such an argument takes three
// variadic values, the tag, the string and the attribute id, yet counts as one in the argument
// count. The data banner below therefore passes 4 for nine values.
constexpr uint32_t kAttrStr = (DBGA_KIND_ATTR << 4) | DBGA_T_STR;

// A trace point's control word as every trace point computes it: the
// "trace" event and, when flagged, the filters. 0 when it does not fire.
uint64_t pointCtl(dbgc *ctx, uint32_t comp, uint32_t level, uint32_t lo, uint32_t hi, const char *func,
                  const char *file, uint32_t line) {
  uint64_t ctl = dbgtPointCtl(ctx, comp, level, lo, hi);
  // The low half of the control word is passed on as lo and the high half as hi. The filters are
  // evaluated only when the point fires and the high half asks for them, so an unfiltered point
  // skips that cost.
  if (ctl && ((ctl >> 32) & DBGT_CTLH_FILTERS) &&
      !dbgtCtrl_intEvalTraceFilters(ctx, comp, 0, level, uint32_t(ctl), uint32_t(ctl >> 32), nullptr, func, file,
                                    line))
    return 0;
  return ctl;
}

// A record of the tracing service's own component at level 255.
void zrvLine(dbgc *ctx, const char *func, const char *text) {
  if (!ctx) return;
  uint64_t ctl = pointCtl(ctx, DBGT_COMP_ZRV, 255, 0x2004, 0, func, __FILE_NAME__, __LINE__);
  // The text goes through as a %s argument and never as the format, so a percent sign in an error
  // text or a name is printed as it is.
  if (ctl)
    dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, uint32_t(ctl), uint32_t(ctl >> 32), func, nullptr, DBGT_TEXT("%s"), 1,
                DBGA_STR, text);
}

// A name given by the caller wins, and then the bucket is not even resolved. The result is never
// null, so it can be handed straight to a string argument.
const char *bucketName(dbgc *ctx, dbgtbBucket *b, const char *name) {
  if (name) return name;
  b = dbgtbResolve(ctx, b);
  return b && b->name_dbgtbBucket ? b->name_dbgtbBucket : "";
}

}  // namespace

extern "C" {

// Turns dump flags into the write flags of the record output. With dflags 0x90000 (bits 16 and 19)
// the result is 0x1 | 0x20 = 0x21, whatever the bucket holds. With 0 or only the direction bit, a
// bucket with DBGTB_P_TIME and DBGTB_P_SEQ gives 0x3.
void dbgtbBucketDumpWriteFlagsGet(const dbgtbBucket *b, uint32_t dflags, uint32_t *out) {
  // A table is needed because the write flags use another order: the operation is bit 19 but 0x20,
  // and file and line are bit 20 but 0x8. A new prefix field needs a row here, or the dump leaves
  // it out.
  static const struct {
    uint32_t dbit, bflag, wflag;
  } map[] = {
      {1u << 16, DBGTB_P_TIME, 0x1},     {1u << 17, DBGTB_P_SEQ, 0x2},      {1u << 18, DBGTB_P_COMP, 0x4},
      {1u << 19, DBGTB_P_OPER, 0x20},    {1u << 20, DBGTB_P_FILELINE, 0x8}, {1u << 21, DBGTB_P_SECT, 0x40},
      {1u << 22, DBGTB_P_FUNC, 0x10},
  };
  uint32_t w = 0;
  // One bit besides the direction switches off the bucket's own fields altogether; the two sources
  // are never merged. A bit that is not in the table counts too, so dflags 1 gives no prefix
  // fields.
  bool explicitBits = (dflags & ~DBGTB_DUMP_NEWEST) != 0;
  for (const auto &m : map) {
    if (explicitBits) {
      if (dflags & m.dbit) w |= m.wflag;
    } else if (b && (b->flags_dbgtbBucket & m.bflag)) {
      w |= m.wflag;
    }
  }
  *out = w;
}

// Writes the begin banner and opens the dump group in h, which the caller keeps and hands to the
// footer. A non-zero data selects the record banner, with the write key and the dropped-record
// warnings; 0 selects the metadata banner, which has neither.
void dbgtbBucketDumpHeader(dbgc *ctx, dbgtbBucket *b, int data, const char *name, const char *datatext,
                           uint32_t wflags, dbgtGrp *h) {
  char key[200];
  key[0] = 0;
  if (data) dbgtfAutoWriteKeyGet(ctx, wflags, key, sizeof key);
  // Cleared before the first return, because the footer tests the group id: when no banner was
  // written the id stays 0 and no end banner follows.
  std::memset(h, 0, sizeof *h);
  if (!ctx) return;
  const char *nm = bucketName(ctx, b, name);
  const char *func = "dbgtbBucketDumpHeader";
  uint64_t ctl = pointCtl(ctx, 0, 1, DBGT_CTL_DISK, DBGT_CTLH_BDUMP, func, __FILE_NAME__, __LINE__);
  uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
  if (data) {
    if (ctl)
      dbgtGrpB_int(h, DBGT_GRP_DUMP, ctx, 0, 0, lo, hi, func, nullptr,
                   DBGT_GTEXT("trace bucket", DBGTB_RULE "\nTrace Bucket%s Dump Begin: %s\n%s%sDATA\n" DBGTB_RULE "\n"),
                   4, DBGA_STR, "", kAttrStr, nm, kNameAttr, DBGA_STR, key, DBGA_STR, datatext ? datatext : "");
    dbgtbBucket *rb = dbgtbResolve(ctx, b);
    // The two warnings stand outside the test of ctl and use the disk control directly, so they do
    // not depend on the banner's trace point having fired. The counters are 16 bits wide and are
    // widened to match the DBGA_UB4 tag.
    if (rb && rb->drop_dbgtbBucket[0])
      dbgtTrc_int(ctx, 0, 0, DBGT_CTL_DISK, 0, func, nullptr,
                  DBGT_TEXT("*** warning: %u trace records were dropped due to asynch signals ***\n"), 1, DBGA_UB4,
                  uint32_t(rb->drop_dbgtbBucket[0]));
    if (rb && rb->drop_dbgtbBucket[1])
      dbgtTrc_int(ctx, 0, 0, DBGT_CTL_DISK, 0, func, nullptr,
                  DBGT_TEXT("*** warning: %u trace records were dropped due to truncation ***\n"), 1, DBGA_UB4,
                  uint32_t(rb->drop_dbgtbBucket[1]));
  } else if (ctl) {
    dbgtGrpB_int(h, DBGT_GRP_DUMP, ctx, 0, 0, lo, hi, func, nullptr,
                 DBGT_GTEXT("trace bucket", DBGTB_RULE "\nTrace Bucket%s Dump Begin: %s\n" DBGTB_RULE "\n"), 2,
                 DBGA_STR, " Meta-data", kAttrStr, nm, kNameAttr);
  }
}

void dbgtbBucketDumpFooter(dbgc *ctx, dbgtbBucket *b, int data, const char *name, dbgtGrp *h) {
  if (!h || !h->id_dbgtGrp) return;
  const char *kind = data ? "" : " Meta-data";
  // A group marked DBGT_GRP_WRF was started as free text through a generic context, so its end is
  // written the same way and not through the group call.
  if (h->magic_dbgtGrp == DBGT_GRP_WRF) {
    dbgtWrf_int(h->gp_dbgtGrp, DBGTB_RULE "\nTrace Bucket%s Dump End: %s\n", 2, DBGA_STR, kind, DBGA_STR,
                bucketName(ctx, b, name));
    return;
  }
  // The group's own context is preferred for resolving the name, with the ctx argument as the
  // fallback when the group holds none.
  dbgtGrpE_int(h, "dbgtbBucketDumpFooter", DBGT_TEXT(DBGTB_RULE "\nTrace Bucket%s Dump End: %s\n"), 2, DBGA_STR,
               kind, kAttrStr, bucketName(h->ctx_dbgtGrp ? h->ctx_dbgtGrp : ctx, b, name), kNameAttr);
}

// Returns 0 only when the argument resolves to no bucket, otherwise 1; a failure during the dump
// leaves as an error and not as a return value.
int dbgtbBucketDump(dbgc *ctx, dbgtbBucket *bucket, uint32_t dflags) {
  dbgtbBucket *b = dbgtbResolve(ctx, bucket);
  if (!b) return 0;
  uint32_t dir = (dflags & DBGTB_DUMP_NEWEST) ? 1 : 0;
  // The result is kept because the dump goes ahead even when the lock was not obtained. Only a
  // lock taken by this call may be released, or the bucket would be opened under another holder.
  int locked = dbgtbBucketLock(ctx, b);
  kgsmp *gp = ctx->gp;
  kge_protect(
      gp,
      [&] {
        uint32_t wflags = 0;
        dbgtbBucketDumpWriteFlagsGet(b, dflags, &wflags);
        // Records are replayed through the active trace file's record
        // output with the dump's write flags.
        dbgtRecOutCtx oc;
        dbgtfRecUnpFileCtxInit(&oc, wflags);
        // Every library's records are shown.
        dbgtRecDumpArg arg{&oc, nullptr};
        dbgtGrp h;
        // The header fills h before the first record is replayed and the footer closes the same h
        // after the last, so the records lie between the two banners.
        dbgtbBucketDumpHeader(ctx, b, 1, nullptr, nullptr, wflags, &h);
        dbgtbIter it;
        dbgtbBucketIterInit(ctx, &it, b, dir);
        dbgtrRecPos pos;
        while (dbgtbBucketIterNextGet(ctx, &it, &pos)) dbgtrRecDump(ctx, &pos, &arg);
        dbgtbBucketDumpFooter(ctx, b, 1, nullptr, &h);
      },
      [&](int) {
        // The bucket is unlocked before the error goes on.
        if (locked) dbgtbBucketUnlock(ctx, b);
        locked = 0;
        // The error is raised again here, so the unlock after the protected block belongs to the
        // normal way out only.
        kgerse(gp);
      });
  if (locked) dbgtbBucketUnlock(ctx, b);
  return 1;
}

uint32_t dbgtbBucketDumpAction(dbgc *ctx, dbgdArgBlock *) {
  if (!ctx) return 1;
  int own2 = 0, own3 = 0;
  dbgc_owner(2, ctx, &own2);
  dbgc_owner(3, ctx, &own3);
  // With either owner flag set the dump is skipped, and the action still returns 1, as it does
  // after a dump.
  if (own2 || own3) return 1;
  dbgtbBucketDump(ctx, DBGTB_DEFAULT, 0);
  return 1;
}

// ---------------------------------------------------------------------------
// Memory output object.

void dbgtbOutCtxWrite(dbgc *, dbgtbOutCtx *o, const char *data, uint32_t dlen, const char *meta, uint32_t mlen) {
  // Appends what fits and keeps one byte for the terminator; used does not count it. With cap 8,
  // used 5 and len 10, room is 8 - 5 - 1 = 2, so two bytes are copied, used becomes 7 and buf[7]
  // is the terminator. The next call finds 7 + 1 >= 8 and drops its text. The same test stops a
  // capacity of 0 or 1 before the subtraction could wrap.
  auto put = [](char *buf, uint32_t cap, uint32_t *used, const char *src, uint32_t len) {
    if (!buf || !len || *used + 1 >= cap) return;
    uint32_t room = cap - *used - 1;
    uint32_t n = len < room ? len : room;
    std::memcpy(buf + *used, src, n);
    *used += n;
    buf[*used] = 0;
  };
  put(o->dbuf_dbgtbOutCtx, o->dcap_dbgtbOutCtx, &o->dused_dbgtbOutCtx, data, dlen);
  put(o->mbuf_dbgtbOutCtx, o->mcap_dbgtbOutCtx, &o->mused_dbgtbOutCtx, meta, mlen);
}

// Gives the bytes stored so far, without the terminator. For a channel other than 1 and 2, *pos is
// left untouched.
void dbgtbOutCtxTell(dbgc *, dbgtbOutCtx *o, uint32_t channel, uint64_t *pos) {
  if (channel == 1) *pos = o->dused_dbgtbOutCtx;
  if (channel == 2) *pos = o->mused_dbgtbOutCtx;
}

int dbgtbFileAccessCbk(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint32_t op, ...) {
  // The cast holds because the file object is the first member of dbgtbOutCtx. Moving another
  // member in front of it would break each write and tell.
  dbgtbOutCtx *o = reinterpret_cast<dbgtbOutCtx *>(f);
  va_list ap;
  va_start(ap, op);
  dbgtVaEnd end(ap);
  int r = 0;
  if (op == DBGTF_OP_WRITE) {
    // The variadic values must be read in this order and with these types: text, pointer to its
    // length, pointer to the position, which may be null.
    const char *data = va_arg(ap, const char *);
    uint32_t *len = va_arg(ap, uint32_t *);
    uint64_t *pos = va_arg(ap, uint64_t *);
    // The position asked for is where the data starts.
    if (pos && channel == DBGTF_CH_DATA) *pos = o->dused_dbgtbOutCtx;
    if (channel == DBGTF_CH_DATA) dbgtbOutCtxWrite(ctx, o, data, *len, nullptr, 0);
    if (channel == DBGTF_CH_META) dbgtbOutCtxWrite(ctx, o, nullptr, 0, data, *len);
    // The write counts as done even when the buffer was full, and *len is not changed, so the
    // caller does not learn that text was dropped.
    r = 1;
  } else if (op == DBGTF_OP_TELL) {
    uint64_t *pos = va_arg(ap, uint64_t *);
    if (channel == DBGTF_CH_DATA || channel == DBGTF_CH_META) dbgtbOutCtxTell(ctx, o, channel, pos);
    r = 1;
  }
  return r;
}

void dbgtbOutCtxInit(dbgc *ctx, dbgtbOutCtx *o, dbgtbBucket *b, char *dbuf, uint32_t dcap, char *mbuf,
                     uint32_t mcap) {
  // Must come before dbgtfFileInit, whose work on the embedded file object it would otherwise wipe
  // out.
  std::memset(o, 0, sizeof *o);
  dbgtfFileInit(ctx, &o->tf_dbgtbOutCtx, DBGTF_TYPE_MEM, dbgtbFileAccessCbk);
  o->bucket_dbgtbOutCtx = b;
  // Only the pointers are kept, so both buffers belong to the caller and must outlive the object.
  // A null buffer or a capacity of 0 is accepted, and text for that channel is then dropped.
  o->dbuf_dbgtbOutCtx = dbuf;
  o->dcap_dbgtbOutCtx = dcap;
  o->mbuf_dbgtbOutCtx = mbuf;
  o->mcap_dbgtbOutCtx = mcap;
  if (dbuf && dcap) dbuf[0] = 0;
  if (mbuf && mcap) mbuf[0] = 0;
}

// ---------------------------------------------------------------------------
// Debugging dump of a bucket.

void dbgtbDebugBucketDumpPS(dbgc *ctx, dbgtbDumpPS *ps, uint32_t indent, dbgtbBucket *bucket, int bufdump) {
  dbgtbBucket *b = dbgtbResolve(ctx, bucket);
  if (!b) return;
  int ind = int(indent * 2);
  char text[256];
  std::snprintf(text, sizeof text, "%*s------------------------------------\n%*s(dbgtbBucket) addr: %p flags: 0x%x\n",
                ind, "", ind, "", static_cast<void *>(b), b->flags_dbgtbBucket);
  dbgtGrp h;
  std::memset(&h, 0, sizeof h);
  uint32_t lo = ps->ctllo_dbgtbDumpPS, hi = ps->ctlhi_dbgtbDumpPS;
  const char *func = "dbgtbDebugBucketDumpPS";
  bool write = false;
  // The heading goes out as a trace group when there is a context and as free text when there is
  // only a generic context. If neither applies, the heading is left out but the buffers below are
  // still walked.
  if (ps->ctx_dbgtbDumpPS && (lo & (DBGT_CTL_MEM | DBGT_CTL_DISK))) {
    dbgc *c = ps->ctx_dbgtbDumpPS;
    // A control with only the memory bit counts for nothing while the context's in-memory tracing
    // is off; the disk bit is enough by itself.
    bool on = c->inmem_trace || (lo & DBGT_CTL_DISK);
    if (on && (!(hi & DBGT_CTLH_FILTERS) ||
               dbgtCtrl_intEvalTraceFilters(c, ps->comp_dbgtbDumpPS, ps->oper_dbgtbDumpPS, ps->level_dbgtbDumpPS, lo,
                                            hi, ps->bucket_dbgtbDumpPS, func, __FILE_NAME__, __LINE__))) {
      dbgtGrpB_int(&h, DBGT_GRP_DUMP, c, ps->comp_dbgtbDumpPS, ps->oper_dbgtbDumpPS, lo, hi, func,
                   ps->bucket_dbgtbDumpPS, DBGT_GTEXT("dbgtbBucket", "%s"), 1, DBGA_STR, text);
      write = true;
    }
  } else if (!ps->ctx_dbgtbDumpPS && ps->gp_dbgtbDumpPS && (lo & DBGT_CTL_DISK)) {
    dbgtWrf_int(ps->gp_dbgtbDumpPS, "%s", 1, DBGA_STR, text);
    // The group is marked by hand so the code below sees that free text was used: the next line
    // goes the same way and the closing group call is skipped.
    h.id_dbgtGrp = 1;
    h.magic_dbgtGrp = DBGT_GRP_WRF;
    h.gp_dbgtGrp = ps->gp_dbgtbDumpPS;
    write = true;
  }
  if (write) {
    std::snprintf(text, sizeof text, "%*scur_buf addr: %p\n", ind, "", static_cast<void *>(b->cur_dbgtbBucket));
    if (h.magic_dbgtGrp == DBGT_GRP_WRF)
      dbgtWrf_int(ps->gp_dbgtbDumpPS, "%s", 1, DBGA_STR, text);
    else
      dbgtTrc_int(ps->ctx_dbgtbDumpPS, ps->comp_dbgtbDumpPS, ps->oper_dbgtbDumpPS, lo, hi, func,
                  ps->bucket_dbgtbDumpPS, DBGT_TEXT("%s"), 1, DBGA_STR, text);
  }
  dbgc *c = ps->ctx_dbgtbDumpPS;
  dbgtrBuf *first = dbgtbBucketBufFirstGet(c, b);
  for (dbgtrBuf *x = first; x;) {
    dbgtrDebugBufDump(c, indent + 1, x, nullptr, uint32_t(bufdump));
    x = dbgtbBucketBufNextGet(c, b, x);
    // A chain may end with null or lead back to its first buffer; this test ends the walk in the
    // second case, which would otherwise never stop.
    if (x == first) break;
  }
  if (h.id_dbgtGrp && h.magic_dbgtGrp != DBGT_GRP_WRF) dbgtGrpE_int(&h, func, DBGT_TEXT(""), 0);
}

void dbgtbDebugBucketDump(dbgc *ctx, uint32_t indent, dbgtbBucket *bucket, int bufdump) {
  dbgtbDumpPS ps{};
  ps.ctx_dbgtbDumpPS = ctx;
  ps.comp_dbgtbDumpPS = DBGT_COMP_ZRV;
  ps.level_dbgtbDumpPS = 255;
  uint64_t ctl = ctx ? dbgtPointCtl(ctx, DBGT_COMP_ZRV, 255, 0x2004, 0) : 0x2004;
  ps.ctllo_dbgtbDumpPS = uint32_t(ctl);
  ps.ctlhi_dbgtbDumpPS = uint32_t(ctl >> 32);
  dbgtbDebugBucketDumpPS(ctx, &ps, indent, bucket, bufdump);
}

// ---------------------------------------------------------------------------
// Assertions.

void dbgtbAssertDump(dbgc *ctx, uint32_t flags, dbgtbBucket *b, dbgtrBuf *buf, dbgtrRec *rec) {
  const char *func = "dbgtbAssertDump";
  if (rec) {
    zrvLine(ctx, func, "--- Record being operated on at error time ---\n");
    // A record position needs both the record and its buffer, so without the buffer only the
    // record's address is written.
    if (buf) {
      dbgtrRecPos pos{rec, buf};
      dbgtrDebugRecDump(ctx, 0, &pos, "error_record", 0);
    } else if (ctx) {
      char text[128];
      std::snprintf(text, sizeof text, "error_record: %p (dump skipped, record buffer is null)\n",
                    static_cast<void *>(rec));
      zrvLine(ctx, func, text);
    }
    zrvLine(ctx, func, " \n");
  }
  if (buf) {
    zrvLine(ctx, func, "--- Buffer being operated on at error time ---\n");
    dbgtrDebugBufDump(ctx, 0, buf, nullptr, flags & 2);
    zrvLine(ctx, func, " \n");
  }
  zrvLine(ctx, func, "--- Bucket being operated on at error time ---\n");
  dbgtbDebugBucketDump(ctx, 0, b, int(flags & 2));
}

void dbgtbAssert(dbgc *ctx, int cond, const char *name, uint32_t flags, dbgtbBucket *b, dbgtrBuf *buf,
                 dbgtrRec *rec, int32_t count, ...) {
  // Leaves before ctx is read, so a check that holds touches neither the context nor the variadic
  // arguments.
  if (cond) return;
  kgsmp *gp = ctx->gp;
  kgefa *fac = dbgc_fac(ctx);
  va_list ap;
  va_start(ap, count);
  // The soft road needs all three: the caller's flag, a bucket, and the snapshot bit in it. A
  // failure on a live bucket takes the hard road even when the flag is set.
  if ((flags & 1) && b && (b->flags_dbgtbBucket & DBGTB_SNAPSHOT)) {
    // The error is recorded before anything is written, because its text is read back from the top
    // of the error stack just below. It is raised only after the dump, by kgerse.
    kgerev(gp, fac, DBGTB_ERR_SNAPSHOT, count, ap);
    va_end(ap);
    char err[320];
    err[0] = 0;
    kgebse(gp, kgetop(gp) - 1, err, sizeof err);
    zrvLine(ctx, "dbgtbAssert", err);
    char loc[200];
    std::snprintf(loc, sizeof loc, "Snapshot Error Location: PXLOCM(\"%s\")\n \n", name);
    zrvLine(ctx, "dbgtbAssert", loc);
    dbgtbAssertDump(ctx, flags, b, buf, rec);
    zrvLine(ctx, "dbgtbAssert", " \n");
    dbgtc *t = dbgt_tctx(ctx);
    if (t && (t->flags_dbgtc & DBGTC_SOFTASSERT)) {
      zrvLine(ctx, "dbgtbAssert",
              "\nDEBUGINFO: the following soft-assert is used to track bad ZRV bucket snapshots\n\n");
      kgesoftnmierr(gp, fac, name, 0);
    }
    kgerse(gp);
  }
  kge_custom_dump(
      ctx,
      [&] {
        // The variadic list is consumed and ended inside this step, so the dump step must not use
        // ap.
        kgerinv(gp, fac, name, count, ap);
        va_end(ap);
      },
      [&] { dbgtbAssertDump(ctx, flags, b, buf, rec); });
  kgerse(gp);
}

}  // extern "C"
