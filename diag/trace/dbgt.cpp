// The trace API: formatted, group, data and free-text records, hex dumps,
// sequence numbers, group ids and time stamps.
#include "diag/trace/dbgt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diag/trace/dbga.h"
#include "diag/trace/dbgtapi.h"
#include "diag/trace/dbgtint.h"
#include "diag/trace/dbgtrec.h"
#include "diag/trace/dbgtin.h"
#include "diag/trace/dbgtrin.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

extern "C" {
uint32_t dbgt_proc_seq = 0;

}

__thread int dbgt_va_open = 0;
uint64_t dbgt_last_ts = 0;
int dbgt_one_pass = 1;
int dbgt_disk_plain = 1;

namespace {

using u8p = uint8_t *;

uint32_t nextSeq(dbgc *ctx) {
  dbgtc *t = dbgt_tctx(ctx);
  uint32_t *p = t && t->seq_ptr_dbgtc ? t->seq_ptr_dbgtc : &dbgt_proc_seq;
  uint32_t old = __atomic_load_n(p, __ATOMIC_RELAXED), nv;
  do {
    nv = ((old + 1) & 0x7fffffffu) | (old & 0x80000000u);
    if (nv == 0) nv = 1;
  } while (!__atomic_compare_exchange_n(p, &old, nv, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
  return nv;
}

inline uint64_t takeTs(int fresh, int *wasfresh) {
  *wasfresh = 0;
  if (fresh) {
    uint64_t ts = skgstmGetEpochTs();
    __atomic_store_n(&dbgt_last_ts, ts, __ATOMIC_RELAXED);
    *wasfresh = ts != 0;
    return ts;
  }
  return __atomic_load_n(&dbgt_last_ts, __ATOMIC_RELAXED);
}

// A record's time stamp: on the disk road the trace file layer's source
// when it is linked (it bounds how often a stamp is reused); a record for
// memory only reads the clock only when its control asks for a fresh one.
inline uint64_t recTs(dbgc *ctx, uint32_t lo, int *fresh) {
  int want = (lo & DBGT_CTL_FRESHTS) != 0;
  if ((lo & DBGT_CTL_DISK) && dbgt_disk_seam.ts) return dbgt_disk_seam.ts(ctx, want, fresh);
  return takeTs(want, fresh);
}

template <class T>
inline u8p put(u8p w, T v) {
  std::memcpy(w, &v, sizeof v);
  return w + sizeof v;
}

// The write flags of a control word (dbgtSetWriteFlags).
// The prefix bits lie in the control word in three runs, moved by shifts.
static_assert(DBGT_CTL_P_TIME >> 5 == 0x01 && DBGT_CTL_P_SEQ >> 5 == 0x02 && DBGT_CTL_P_COMP >> 5 == 0x04 &&
                  DBGT_CTL_P_FILELINE >> 6 == 0x08 && DBGT_CTL_P_FUNC >> 6 == 0x10 && DBGT_CTL_P_OPER >> 3 == 0x20 &&
                  DBGT_CTL_P_SECT >> 5 == 0x40,
              "the write flags' bits");
inline uint8_t writeFlags(uint32_t lo, uint32_t hi) {
  uint32_t f = ((lo >> 5) & 0x07) | ((lo >> 6) & 0x18) | ((lo >> 3) & 0x20) | ((lo >> 5) & 0x40);
  if (hi & DBGT_CTLH_DEFFILE) f |= 0x80;
  return uint8_t(f);
}

using dbgtin::VaHead;
using dbgtin::kOnePassArgs;
using dbgtin::onePassRec;
using dbgtin::putVaHead;

// The sequence number and the time stamp the control asks for.
inline void takeSeqTs(dbgc *ctx, uint32_t lo, VaHead &h) {
  h.seq = (lo & DBGT_CTL_SEQ) ? nextSeq(ctx) : 0;
  int fresh = 0;
  h.ts = recTs(ctx, lo, &fresh);
  if (fresh) h.kind |= DBGT_KIND_FRESHTS;
}

// The general road's first part: the fixed fields with room for n type
// bytes, then copies of the strings when the control asks for them. Gives
// the kind byte (the packed count and the type bytes follow it), or null
// when nothing was reserved; *valuesOk says whether the values may follow.
u8p reserveVaHead(dbgc *ctx, dbgtbBucket *bucket, uint32_t lo, const VaHead &h, int n, dbgtrResCtx *rc,
                  bool *valuesOk) {
  uint32_t size = dbgtVaReserve(uint32_t(n));
  if (!dbgtrReserveSpace(ctx, rc, bucket, size, size, 1, DBGTR_TYPE_VA)) return nullptr;
  u8p rec = rc->wpos_dbgtrResCtx;
  u8p w = putVaHead(rec, h);
  w[0] = h.kind;
  w[1] = 0;
  w[2] = uint8_t(n);
  std::memset(w + 3, 0, n ? size_t(n) : 1);
  *valuesOk = true;
  if (lo & DBGT_CTL_COPYSTR) {
    int failed = 0;
    *valuesOk = dbgtRecVAPackStrsMand(ctx, rec, rc, &failed) != 0;
  }
  return w;
}

// The general memory road: the fixed part, then each argument packed by
// packOne(rc, i, &type byte). Returns 1 when a bucket record was completed.
template <class PackOne>
int memGeneral(dbgc *ctx, dbgtbBucket *bucket, uint32_t lo, const VaHead &h, int n, PackOne &&packOne) {
  dbgtrResCtx rc;
  bool valuesOk;
  u8p w = reserveVaHead(ctx, bucket, lo, h, n, &rc, &valuesOk);
  if (!w) return 0;
  int packed = 0;
  if (valuesOk) {
    packed = n;
    for (int i = 0; i < n; i++) {
      uint8_t tb = 0;
      if (!packOne(&rc, i, &tb)) {
        packed -= n - i;
        break;
      }
      w[3 + i] = tb;
    }
  }
  w[1] = uint8_t(packed);
  dbgtrRecEndSegment(ctx, &rc, 1);
  return 1;
}

// The general road for arguments read as fixed-size values.
[[gnu::noinline]] int memScalarsGeneral(dbgc *ctx, dbgtbBucket *bucket, uint32_t lo, const VaHead &h, int n,
                                        const dbgaScalar *sc) {
  return memGeneral(ctx, bucket, lo, h, n, [&](dbgtrResCtx *rc, int i, uint8_t *tb) {
    *tb = sc[i].type;
    return dbgaScalarToPacked(ctx, rc, &sc[i]) != 0;
  });
}

// The same, in one pass when it can.
[[gnu::always_inline]] inline int memScalars(dbgc *ctx, dbgtbBucket *bucket, uint32_t lo, const VaHead &h, int n,
                                             const dbgaScalar *sc) {
  if (!(lo & DBGT_CTL_COPYSTR)) {
    int r = onePassRec(bucket, h, n, sc);
    if (r >= 0) return r;
  }
  return memScalarsGeneral(ctx, bucket, lo, h, n, sc);
}

// The general road for arguments read from the list.
int memValist(dbgc *ctx, dbgtbBucket *bucket, uint32_t lo, const VaHead &h, int n, va_list ap) {
  va_list cp;
  va_copy(cp, ap);
  dbgtVaEnd end(cp);
  return memGeneral(ctx, bucket, lo, h, n, [&](dbgtrResCtx *rc, int, uint8_t *tb) {
    return dbgaAttrValistToPacked(ctx, rc, &cp, tb) != 0;
  });
}

// A record's typed arguments read once, in the entry point's frame, when
// the record goes to memory only and every argument is a fixed-size value
// (then nothing is left to read). Else the entry starts its list again for
// the general road.
struct Args {
  dbgaScalar sc[kOnePassArgs];
  bool tried;
};
[[gnu::always_inline]] inline bool readScalars(uint32_t lo, uint32_t n, va_list ap, Args &a) {
  a.tried = dbgt_one_pass && (lo & (DBGT_CTL_MEM | DBGT_CTL_DISK)) == DBGT_CTL_MEM && n <= kOnePassArgs;
  return a.tried && dbga::scalarsFromValist(ap, n, a.sc);
}

// Bytes of a fixed-size value by the low half of its type word; 0 for the
// types that go in segments.
constexpr uint8_t kValLen[16] = {0, 1, 2, 4, 8, 8, uint8_t(sizeof(void *)), 0, 0, 0, 0, 0, 0, 0, 0, 0};
static_assert(DBGA_T_UB1 == 1 && DBGA_T_UB2 == 2 && DBGA_T_UB4 == 3 && DBGA_T_UB8 == 4 && DBGA_T_DBL == 5 &&
                  DBGA_T_PTR == 6,
              "the value types' numbers");

// Whether a record takes slotsOnePass: memory only, without a sequence
// number, a fresh stamp or copied strings, and few enough values.
inline bool listRoad(uint32_t lo, uint32_t n) {
  constexpr uint32_t kRoad = DBGT_CTL_MEM | DBGT_CTL_DISK | DBGT_CTL_SEQ | DBGT_CTL_FRESHTS | DBGT_CTL_COPYSTR;
  return dbgt_one_pass && (lo & kRoad) == DBGT_CTL_MEM && n <= kOnePassArgs;
}

#if defined(__x86_64__) && !defined(_WIN64)
// The System V list of x86-64: once the six integer registers are taken,
// every integer argument that follows is one 8-byte slot of the overflow
// area, in order (an int's upper half unspecified); doubles are elsewhere.
struct SysvList {
  unsigned gp, fp;
  const uint64_t *over;
  const void *regs;
};
static_assert(sizeof(va_list) == sizeof(SysvList), "the x86-64 list");
inline const uint64_t *listSlots(va_list ap) {
  SysvList l;
  std::memcpy(&l, ap, sizeof l);
  return l.gp >= 48 ? l.over : nullptr;
}
#else
inline const uint64_t *listSlots(va_list) { return nullptr; }
#endif

// A record that listRoad takes, read in place from the slots of its list:
// laid out from the type words, then reserved and packed from the slots
// when it fits the current buffer, with the bytes and bucket state of
// onePassRec. 0 without a bucket; -1, having written nothing, when a value
// is not a fixed-size integer or the record does not fit.
[[gnu::always_inline]] inline int slotsOnePass(dbgc *ctx, void *bucketArg, const VaHead &h, uint32_t n,
                                               const uint64_t *s) {
  dbgtbBucket *bk = dbgt_bucket(ctx, static_cast<dbgtbBucket *>(bucketArg));
  if (!bk) return 0;
  dbgtrBuf *B = dbgtbCurGet(bk);
  if (!B || (dbgtbFlagsGet(bk) & DBGTB_BUSY)) return -1;
  uintptr_t from = uintptr_t(B->newest_end_dbgtrBuf);
  uintptr_t start = ((from + 3) & ~uintptr_t(3)) + sizeof(dbgtrRec);
  const uintptr_t first = start + dbgtVaReserve(n);
  uintptr_t cur = first, reach = first;
  const uint64_t *p = s;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t word = uint32_t(*p), kind = (word >> 4) & 0xf, t = word & 0xf;
    uintptr_t l = kValLen[t];
    if ((kind != DBGA_KIND_PLAIN && kind != DBGA_KIND_ATTR) || !l || t == DBGA_T_DBL) return -1;
    p += 2;
    // As the general road reserves: each value with room for its worst
    // padding, a name's id after it.
    reach = std::max(reach, cur + 2 * l - 1);
    cur = ((cur + l - 1) & ~(l - 1)) + l;
    if (kind == DBGA_KIND_ATTR) {
      p++;
      reach = std::max(reach, cur + 4 + 3);
      cur = ((cur + 3) & ~uintptr_t(3)) + 4;
    }
  }
  if (reach > uintptr_t(B->end_dbgtrBuf)) return -1;
  dbgtrRec *rec;
  u8p types = dbgtin::openVaRec(bk, B, from, start, reach, h, n, &rec);
  uintptr_t c = first;
  for (uint32_t i = 0; i < n; i++, s += 2) {
    uint32_t word = uint32_t(s[0]);
    uint64_t v = s[1];
    uintptr_t l = kValLen[word & 0xf];
    types[i] = uint8_t(word);
    c = (c + l - 1) & ~(l - 1);
    dbgtin::putVal(reinterpret_cast<void *>(c), v, uint32_t(l));
    c += l;
    if (((word >> 4) & 0xf) == DBGA_KIND_ATTR) {
      c = (c + 3) & ~uintptr_t(3);
      uint32_t gid = uint32_t(s[2]);
      s++;
      std::memcpy(reinterpret_cast<void *>(c), &gid, 4);
      c += 4;
    }
  }
  dbgtrin::endSegment(bk, B, rec, u8p(cur), true);
  return 1;
}

// A memory-only record whose arguments were read by readScalars.
[[gnu::always_inline]] inline int trcScalars(dbgc *ctx, uint32_t lo, void *bucketArg, VaHead &h, uint32_t n,
                                             const Args &a) {
  dbgtbBucket *bucket = dbgt_bucket(ctx, static_cast<dbgtbBucket *>(bucketArg));
  takeSeqTs(ctx, lo, h);
  if (!bucket) return 0;
  return memScalars(ctx, bucket, lo, h, int(n), a.sc);
}

// The shared body of formatted records. Returns 1 when a bucket record was
// completed. tryScalars: the arguments were not read as values yet.
[[gnu::noinline]] int trcCore(dbgc *ctx, uint32_t lo, uint32_t hi, void *bucketArg, VaHead &h, uint32_t un,
                              va_list ap,
            bool tryScalars) {
  dbgtbBucket *bucket = dbgt_bucket(ctx, static_cast<dbgtbBucket *>(bucketArg));
  int n = int(un > 255 ? 255 : un);
  takeSeqTs(ctx, lo, h);
  if (lo & DBGT_CTL_DISK) {
    if (dbgt_disk_seam.rec) {
      uint8_t wf = writeFlags(lo, hi);
      dbgtDiskRec r{h.comp, h.oper, lo, hi, h.func, h.text, h.grptext, h.seq, h.grpid, h.ts, h.kind, wf};
      int done = -1;
      if (!hi && !(h.kind & 0xf) && dbgt_disk_plain && dbgt_disk_seam.plain) {
        va_list cp;
        va_copy(cp, ap);
        dbgtVaEnd end(cp);
        done = dbgt_disk_seam.plain(ctx, &r, n, &cp);
      }
      if (done < 0) {
        va_list cp;
        va_copy(cp, ap);
        dbgtVaEnd end(cp);
        dbgt_disk_seam.rec(ctx, &r, n, &cp);
      }
    }
  }
  if (!(lo & DBGT_CTL_MEM) || !bucket) return 0;
  if (tryScalars && dbgt_one_pass && uint32_t(n) <= kOnePassArgs) {
    // Nothing between the copy and its end can raise: no guard needed.
    va_list cp;
    va_copy(cp, ap);
    dbgaScalar sc[kOnePassArgs];
    int scalars = dbga::scalarsFromValist(cp, uint32_t(n), sc);
    va_end(cp);
    if (scalars) return memScalars(ctx, bucket, lo, h, n, sc);
  }
  return memValist(ctx, bucket, lo, h, n, ap);
}

// dbgtTrc_int's records but those slotsOnePass writes, from copies of
// its list, which it leaves as it found it.
[[gnu::noinline]] int trcList(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t lo, uint32_t hi, const char *func,
                              void *bucket, const char *text, uint32_t n, va_list ap) {
  VaHead h{comp, oper, text, nullptr, func, 0, 0, 0, DBGT_KIND_PLAIN};
  Args a;
  a.tried = false;
  if (lo & DBGT_CTL_MEM) {
    va_list cp;
    va_copy(cp, ap);
    bool vals = readScalars(lo, n, cp, a);
    va_end(cp);
    if (vals) return trcScalars(ctx, lo, bucket, h, n, a);
  }
  return trcCore(ctx, lo, hi, bucket, h, n, ap, !a.tried);
}

}  // namespace

template <uint32_t... W>
int dbgtTrcWords(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t lo, const char *func, void *bucket,
                 const char *text, dbgtWordVal<W>... v) {
  const dbgaScalar sc[] = {dbgtin::val(W, v)...};
  return dbgtin::trcVals(ctx, comp, oper, lo, func, bucket, text, sc);
}
template int dbgtTrcWords<DBGA_UB4, DBGA_UB2, DBGA_UB4>(dbgc *, uint32_t, uint32_t, uint32_t, const char *, void *,
                                                        const char *, uint64_t, uint64_t, uint64_t);

extern "C" {

// Each entry reads its arguments once for a memory-only record of values;
// nothing can raise while that list is open. Any other record starts the
// list again, under a guard that ends it when an error unwinds.
int dbgtTrc_int(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t lo, uint32_t hi, const char *func,
                void *bucket, const char *text, uint32_t n, ...) {
  va_list ap;
  va_start(ap, n);
  if (listRoad(lo, n)) {
    if (const uint64_t *slots = listSlots(ap)) {
      const VaHead h{comp, oper, text, nullptr, func, 0, 0, __atomic_load_n(&dbgt_last_ts, __ATOMIC_RELAXED),
                     DBGT_KIND_PLAIN};
      int r = slotsOnePass(ctx, bucket, h, n, slots);
      if (r >= 0) {
        va_end(ap);
        return r;
      }
    }
  }
  dbgtVaEnd end(ap);
  if (lo & DBGT_CTL_DISK) {
    // Never read as values: straight to the shared body.
    VaHead h{comp, oper, text, nullptr, func, 0, 0, 0, DBGT_KIND_PLAIN};
    return trcCore(ctx, lo, hi, bucket, h, n, ap, true);
  }
  return trcList(ctx, comp, oper, lo, hi, func, bucket, text, n, ap);
}

int dbgtGrpB_int(dbgtGrp *h, uint32_t magic, dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t lo, uint32_t hi,
                 const char *func, void *bucket, const char *text, uint32_t n, ...) {
  dbgtc *t = dbgt_tctx(ctx);
  uint32_t id = 1;
  if (t) {
    id = t->gid_dbgtc++;
    if (id == 0) id = t->gid_dbgtc++;
  }
  h->id_dbgtGrp = id;
  h->ctx_dbgtGrp = ctx;
  h->comp_dbgtGrp = comp;
  h->oper_dbgtGrp = oper;
  h->ctllo_dbgtGrp = lo;
  h->ctlhi_dbgtGrp = hi;
  h->magic_dbgtGrp = magic;
  h->text_dbgtGrp = text;
  h->bucket_dbgtGrp = bucket;
  h->gp_dbgtGrp = nullptr;
  uint8_t kind = (hi & DBGT_CTLH_BDUMP) ? DBGT_KIND_BDUMP_B : magic == DBGT_GRP_SECT ? DBGT_KIND_SECT_B
                                                                                   : DBGT_KIND_DUMP_B;
  VaHead vh{comp, oper, text, nullptr, func, 0, id, 0, kind};
  Args a;
  va_list ap;
  va_start(ap, n);
  bool vals = readScalars(lo, n, ap, a);
  va_end(ap);
  if (vals) return trcScalars(ctx, lo, bucket, vh, n, a);
  va_start(ap, n);
  dbgtVaEnd end(ap);
  return trcCore(ctx, lo, hi, bucket, vh, n, ap, !a.tried);
}

int dbgtGrpE_int(dbgtGrp *h, const char *func, const char *text, uint32_t n, ...) {
  if (!h || (h->magic_dbgtGrp != DBGT_GRP_SECT && h->magic_dbgtGrp != DBGT_GRP_DUMP)) return 0;
  uint8_t kind = h->magic_dbgtGrp == DBGT_GRP_SECT ? DBGT_KIND_SECT_E
                 : (h->ctlhi_dbgtGrp & DBGT_CTLH_BDUMP) ? DBGT_KIND_BDUMP_E
                                                        : DBGT_KIND_DUMP_E;
  VaHead vh{h->comp_dbgtGrp, h->oper_dbgtGrp, text, h->text_dbgtGrp, func, 0, h->id_dbgtGrp, 0, kind};
  uint32_t lo = h->ctllo_dbgtGrp;
  Args a;
  va_list ap;
  va_start(ap, n);
  bool vals = readScalars(lo, n, ap, a);
  va_end(ap);
  if (vals) return trcScalars(h->ctx_dbgtGrp, lo, h->bucket_dbgtGrp, vh, n, a);
  va_start(ap, n);
  dbgtVaEnd end(ap);
  return trcCore(h->ctx_dbgtGrp, lo, h->ctlhi_dbgtGrp, h->bucket_dbgtGrp, vh, n, ap, !a.tried);
}

int dbgtTrcData_int(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t lo, uint32_t hi, const char *func,
                    void *bucketArg, const char *text, uint16_t cbid, const void *data, uint32_t len) {
  if (len > DBGT_DATA_MAX) dbgt_ierr(ctx, "dbgt:data_too_large", 2, len, DBGT_DATA_MAX + 1);
  dbgtbBucket *bucket = dbgtbResolve(ctx, static_cast<dbgtbBucket *>(bucketArg));
  uint32_t seq = (lo & DBGT_CTL_SEQ) ? nextSeq(ctx) : 0;
  int fresh = 0;
  uint8_t kind = 0;
  uint64_t ts = recTs(ctx, lo, &fresh);
  if (fresh) kind |= DBGT_KIND_FRESHTS;
  if (lo & DBGT_CTL_DISK) {
    if (dbgt_disk_seam.data) {
      // Record-format callbacks read the data as 64-bit words.
      alignas(8) uint8_t copy[DBGT_DATA_MAX + 1];
      if (len) std::memcpy(copy, data, len);
      dbgtDiskRec r{comp, oper, lo, hi, func, text, nullptr, seq, 0, ts, kind, writeFlags(lo, hi)};
      dbgt_disk_seam.data(ctx, &r, cbid, copy, uint16_t(len));
    }
  }
  if (!(lo & DBGT_CTL_MEM) || !bucket) return 0;
  uint32_t size = len + DBGT_DATA_FIXED;
  dbgtrResCtx rc;
  if (!dbgtrReserveSpace(ctx, &rc, bucket, size, size, 1, DBGTR_TYPE_DATA)) return 0;
  u8p w = rc.wpos_dbgtrResCtx;
  u8p rec = w;
  w = put(w, comp);
  w = put(w, oper);
  w = put(w, text);
  w = put(w, func);
  w = put(w, ts);
  w = put(w, seq);
  w = put(w, cbid);
  w = put(w, uint16_t(len));
  *w++ = kind;
  if (len) std::memcpy(w, data, len);
  if (lo & DBGT_CTL_COPYSTR) {
    int failed = 0;
    dbgtRecDataPackStrsMand(ctx, rec, &rc, &failed);
  }
  dbgtrRecEndSegment(ctx, &rc, 1);
  return 1;
}

int dbgtWrf_int(kgsmp *gp, const char *fmt, uint32_t n, ...) {
  if (!gp || !gp->kgsfpt_ || !gp->kgsfpt_->trace_printf) return 0;
  char buf[2048];
  dbgaAttrOutCtx oc;
  dbgaAttrOutCtxInit(&oc, buf, 0, sizeof buf, nullptr, 0, 0, nullptr, 0, 0);
  va_list ap;
  va_start(ap, n);
  dbgaFmtValistGP(gp, &oc, fmt, &ap, n);
  va_end(ap);
  return gp->kgsfpt_->trace_printf(gp, "%s", buf);
}

void dbgtSetWriteFlags(uint8_t *out, uint32_t lo, uint32_t hi) { *out = writeFlags(lo, hi); }

int dbgtSplitCstString(dbgc *ctx, const char *text, const char **file, uint16_t *filelen, uint32_t *line,
                       const char **name, uint16_t *namelen, const char **fmt) {
  bool qa = ctx && ctx->iparams && (ctx->iparams->options & 1);
  auto bad = [&](int which, const char *rest, const char *nm, size_t nmlen) -> int {
    static const char *const msgs[] = {
        " \nSkipping bad data record (dbgtSplitCstString:no_separator1)\n \n",
        " \nSkipping bad data record (dbgtSplitCstString:no_separator2)\n \n",
        " \nSkipping bad data record (dbgtSplitCstString::no_separator3)\n \n"};
    static const char *const names[] = {"dbgtSplitCstString:no_separator1", "dbgtSplitCstString:no_separator2",
                                        "dbgtSplitCstString:no_separator3"};
    if (qa) {
      kgsmp *gp = ctx->gp;
      kgefa *fac = dbgc_fac(ctx);
      if (which == 0) kgesin(gp, fac, names[0], 1, KGE_STR(text));
      if (which == 1) kgesin(gp, fac, names[1], 2, KGE_STR(text), KGE_STR(rest));
      kgesin(gp, fac, names[2], 3, KGE_STR(text), KGE_STR(rest), KGE_TXT(nm, nmlen));
    }
    if (ctx && ctx->gp && ctx->gp->kgsfpt_ && ctx->gp->kgsfpt_->trace_printf)
      ctx->gp->kgsfpt_->trace_printf(ctx->gp, "%s", msgs[which]);
    return 0;
  };
  const char *colon = std::strchr(text, ':');
  if (!colon) return bad(0, "", "", 0);
  *file = text;
  *filelen = uint16_t(colon - text);
  const char *sep = std::strchr(colon + 1, '\x01');
  if (!sep) return bad(1, colon + 1, "", 0);
  uint32_t ln = 0;
  for (const char *p = colon + 1; p < sep && *p >= '0' && *p <= '9'; p++) ln = ln * 10 + uint32_t(*p - '0');
  *line = ln;
  const char *f = sep + 1;
  if (name) {
    const char *sep2 = std::strchr(f, '\x01');
    if (!sep2) return bad(2, f, f, std::strlen(f));
    *name = f;
    *namelen = uint16_t(sep2 - f);
    f = sep2 + 1;
  }
  *fmt = f;
  return 1;
}

int dbgtDumpMemHdr(char *buf, const char *name, const void *addr, size_t len) {
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  int n = std::snprintf(buf, 256, "Dumping '%s' addr=%p size=%u bytes\nDump of memory from %p to %p\n",
                        name ? name : "", addr, unsigned(len), reinterpret_cast<void *>(a & ~uintptr_t(3)),
                        reinterpret_cast<void *>((a + len + 3) & ~uintptr_t(3)));
  return n < 0 ? 0 : (n > 255 ? 255 : n);
}

}  // extern "C"

namespace {

// Lays a hex dump out in rows of four words and hands each line on.
template <class Out>
void hexRows(size_t pagesz, const void *addr, size_t len, uint32_t flags, Out &&out) {
  if (!len) return;
  if (!pagesz) pagesz = 4096;
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  uintptr_t end = (a + len + 3) & ~uintptr_t(3);
  uintptr_t rowStart = a & ~uintptr_t(15);
  const int words = 4;  // 76 / (8 + 5), down to a multiple of 4
  char endDigits[32];
  int adw = std::snprintf(endDigits, sizeof endDigits, "%lX", static_cast<unsigned long>(end));
  if (adw > 24) adw = 24;
  uintptr_t probedPage = ~uintptr_t(0);
  bool pageOk = false;
  auto readable = [&](uintptr_t w) {
    uintptr_t pg = w & ~uintptr_t(pagesz - 1);
    if (pg != probedPage) {
      probedPage = pg;
      pageOk = slrac(reinterpret_cast<const void *>(w), pg + pagesz - w) == 0;
    }
    return pageOk;
  };
  char prevWords[words * 9 + 1] = {};
  bool havePrev = false;
  int repeat = 0;
  char lastAddr[32] = {};
  for (uintptr_t r = rowStart; r < end; r += uintptr_t(words) * 4) {
    char full[32], adr[32];
    int fl = std::snprintf(full, sizeof full, "%08lX", static_cast<unsigned long>(r));
    int cut = fl > adw ? fl - adw : 0;
    std::snprintf(adr, sizeof adr, "%s", full + cut);
    char wcol[words * 9 + 1];
    char ccol[words * 4 + 3];
    size_t wo = 0, co = 0;
    bool opened = false, closed = false;
    for (int i = 0; i < words; i++) {
      uintptr_t w = r + uintptr_t(i) * 4;
      bool in = w + 4 > a && w < end;
      if (!in) {
        if (opened && !closed) {
          ccol[co++] = ']';
          closed = true;
        }
        std::memcpy(wcol + wo, "         ", 9);
        std::memcpy(ccol + co, "    ", 4);
      } else {
        if (!opened) {
          ccol[co++] = '[';
          opened = true;
        }
        if (readable(w)) {
          uint32_t v;
          std::memcpy(&v, reinterpret_cast<const void *>(w), 4);
          std::snprintf(wcol + wo, 10, " %08X", v);
          for (int k = 0; k < 4; k++) {
            unsigned char c = reinterpret_cast<const unsigned char *>(w)[k];
            ccol[co + size_t(k)] = (c >= 0x20 && c < 0x7f) ? char(c) : '.';
          }
        } else {
          std::memcpy(wcol + wo, " ********", 9);
          std::memcpy(ccol + co, "****", 4);
        }
      }
      wo += 9;
      co += 4;
    }
    if (opened && !closed) ccol[co++] = ']';
    wcol[wo] = 0;
    ccol[co] = 0;
    if (!(flags & 1) && havePrev && std::strcmp(wcol, prevWords) == 0) {
      repeat++;
      std::snprintf(lastAddr, sizeof lastAddr, "%s", adr);
      continue;
    }
    char line[160];
    if (repeat) {
      std::snprintf(line, sizeof line, "        Repeat %d times\n", repeat);
      out(line);
      repeat = 0;
    }
    std::snprintf(line, sizeof line, "%s%s%s%s\n", adr, wcol, "  ", ccol);
    out(line);
    std::memcpy(prevWords, wcol, sizeof prevWords);
    havePrev = true;
  }
  if (repeat) {
    char line[160];
    std::snprintf(line, sizeof line, "%.*s Repeat %d times\n", int(std::strlen(lastAddr)), lastAddr, repeat);
    out(line);
  }
}

}  // namespace

extern "C" {

void dbgtDumpMem_int(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t lo, uint32_t hi, const char *func,
                     void *bucket, const char *btext, const char *rtext, const char *name,
                     const void *addr, size_t len, uint32_t flags) {
  char hdr[256];
  dbgtDumpMemHdr(hdr, name, addr, len);
  dbgtGrp h;
  std::memset(&h, 0, sizeof h);
  dbgtGrpB_int(&h, DBGT_GRP_DUMP, ctx, comp, oper, lo, hi, func, bucket, btext, 1, DBGA_STR, hdr);
  dbgtc *t = dbgt_tctx(ctx);
  hexRows(t ? t->pagesz_dbgtc : 0, addr, len, flags, [&](const char *line) {
    dbgtTrc_int(ctx, comp, oper, lo, hi, func, bucket, rtext, 1, DBGA_STR, line);
  });
  dbgtGrpE_int(&h, func, rtext, 1, DBGA_STR, "");
}

void dbgtDumpMemWrf_int(kgsmp *gp, const char *name, const void *addr, size_t len, uint32_t flags) {
  if (!gp || !gp->kgsfpt_ || !gp->kgsfpt_->trace_printf) return;
  char hdr[256];
  dbgtDumpMemHdr(hdr, name, addr, len);
  gp->kgsfpt_->trace_printf(gp, "%s", hdr);
  hexRows(0, addr, len, flags, [&](const char *line) { gp->kgsfpt_->trace_printf(gp, "%s", line); });
}

}  // extern "C"
