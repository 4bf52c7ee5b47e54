// Output buffers, client information words, the per-handle statistics with
// their trace records, and the line printer of dumps.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slbase.h"
#include "platform/runtime/slrt.h"

namespace {

enum { kCacheKind = 0, kPrintBuf = 512 };
constexpr uint64_t kAllRelations = ~uint64_t(0);

// Process CPU time in clock ticks (microseconds), as clock() counts it.
uint64_t cpu_ticks() {
  struct rusage ru {};
  if (slrt_getrusage(&ru) != 0) return 0;
  return uint64_t(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000u + uint64_t(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

uint64_t mono_ns() {
  uint64_t t = slrt_clock_ns(SLRT_CLOCK_MONOTONIC);
  return t == SLRT_CLOCK_FAILED ? 0 : t;
}

// Counts the run ending at end: its CPU shared out by the part of its wall
// time spent inside calls. Read after a pause, the CPU also holds the
// pause's, of which no more than the run lasted is taken for the run.
void close_run(dbgrmmdrh *rh, uint64_t cpu_now, uint64_t end, bool after_pause) {
  dbgrmmdwk &w = rh->work;
  w.open = 0;
  uint64_t cpu = cpu_now > w.cpu0 ? cpu_now - w.cpu0 : 0;
  uint64_t span = end > w.mono0 ? end - w.mono0 : 0;
  if (after_pause && cpu > span / 1000) cpu = span / 1000;
  uint64_t in = w.in_call < span ? w.in_call : span;
  unsigned __int128 add = span ? (unsigned __int128)cpu * in / span : cpu;
  rh->stats.work_time += uint32_t(uint64_t(add));
}

bool live(const dbgrmmdrh *rh) { return rh && rh->magic == DBGRMMD_HANDLE_MAGIC; }

uint64_t elapsed(uint64_t t0, uint64_t t1) {
  double d = double(uint32_t(t1)) - double(uint32_t(t0));
  return uint64_t(d);
}

// The relation trace event selects this relation, or every relation.
bool selected(dbgc *ctx, uint64_t hash) {
  auto *body = static_cast<dbgdEventGrpBody *>(ctx->act_body);
  if (!body) return false;
  for (uint64_t target : {hash, kAllRelations}) {
    if (!dbgdFastChk(body, target)) continue;
    dbgdArgBlock *payload = nullptr;
    if (dbgdChkEventInt(ctx, body, DBGRMMD_EVT_TRACE, target, &payload)) return true;
  }
  return false;
}

// The three statistics records as the group "HMSCRA_STATQ" of the store's
// component, in the handle's bucket and wherever the component's trace
// settings send them (the trace file by default). Without the trace layer
// nothing is written.
void trace_group(dbgc *ctx, const dbgrmmdrh *rh, uint64_t el) {
  if (!dbgd_trc.grpb || !dbgd_trc.trc || !dbgd_trc.grpe) return;
  constexpr const char *kFunc = "dbgrmmdds_dump_stats";
  constexpr uint32_t kU32 = 19, kU64 = 20, kDouble = 21, kText = 24;
  void *bucket = dbgrmmd_bucket(rh);
  uint64_t f = dbgrmmdtc_trace_ctl(ctx, 1, DBGRMMD_TRC_MEM | DBGRMMD_TRC_DISK, bucket, kFunc, __FILE_NAME__, __LINE__);
  if (!f) return;
  uint32_t lo = uint32_t(f), hi = uint32_t(f >> 32);
  const dbgrmmdst &st = rh->stats;
  char pred[sizeof st.predicate + 1];
  memcpy(pred, st.predicate, sizeof st.predicate);
  pred[sizeof st.predicate] = 0;
  const char *name = rh->shared ? rh->shared->name : "";
  using u64 = uint64_t;
  dbgtGrp g;
  memset(&g, 0, sizeof g);
  dbgd_trc.grpb(&g, 0x307aebeb, ctx, DBGRMMD_COMP, 0, lo, hi, kFunc, bucket, DBGRMMD_AT("HMSCRA_STATQ\x01"), 0);
  dbgd_trc.trc(ctx, DBGRMMD_COMP, 0, lo, hi, kFunc, bucket, DBGRMMD_AT("#%s#%s#%llu#%llu#%llu#%llu#%llu#%llu#%llu#"),
               9, kText, name, kText, pred, kU64, u64(el), kU64, u64(st.reads), kU64, u64(st.writes), kU64,
               u64(st.inserts), kU64, u64(st.updates), kU64, u64(st.deletes), kU64, u64(st.examined));
  dbgd_trc.trc(ctx, DBGRMMD_COMP, 0, lo, hi, kFunc, bucket, DBGRMMD_AT("%llu#%d#%llu#%llu#%llu#%llu#%f#%llu#%f#"), 9,
               kU64, u64(st.fetched), kU32, uint32_t(rh->mode), kU64, u64(st.maxrd), kU64, u64(st.maxwr), kU64,
               u64(st.totrd), kU64, u64(st.totwr), kDouble, double(st.work_time) / 1000000.0, kU64,
               u64(st.lock_wait), kDouble, double(st.sort_time) / 1000000.0);
  dbgd_trc.trc(ctx, DBGRMMD_COMP, 0, lo, hi, kFunc, bucket, DBGRMMD_AT("%llu#%llu#%llu"), 3, kU64,
               u64(st.before_images), kU64, u64(st.restored), kU64, u64(st.xact_checks));
  dbgd_trc.grpe(&g, kFunc, DBGRMMD_AT("\n"), 0);
}

}  // namespace

extern "C" {

uint64_t dbgrmmdtc_trace_ctl(dbgc *ctx, uint32_t level, uint32_t deflo, void *bucket, const char *func,
                             const char *file, uint32_t line) {
  if (!dbgd_trc.trc) return 0;
  uint64_t f = deflo;
  auto *body = static_cast<dbgdEventGrpBody *>(ctx->act_body);
  if (body && dbgd_trc.eval_ctrl_event && dbgdFastChk(body, DBGRMMD_COMP)) {
    dbgdArgBlock *payload = nullptr;
    if (dbgdChkEventInt(ctx, body, DBGRMMD_EVT_POINT, DBGRMMD_COMP, &payload))
      f = dbgd_trc.eval_ctrl_event(ctx, DBGRMMD_COMP, level, deflo, 0, payload);
  }
  uint32_t lo = uint32_t(f), hi = uint32_t(f >> 32);
  if (!(lo & (DBGRMMD_TRC_MEM | DBGRMMD_TRC_DISK))) return 0;
  if ((hi & 0x40000000u) &&
      (!dbgd_trc.eval_filters || !dbgd_trc.eval_filters(ctx, DBGRMMD_COMP, 0, level, lo, hi, bucket, func, file, line)))
    return 0;
  return f;
}

int dbgrmmddb_define_buffers(dbgc *ctx, dbgrmmdrh *rh, void **values, uint16_t *lengths) {
  kgsmp *gp = ctx->gp;
  uint64_t id = 0;
  bool pushed = false;
  int err = dbgc_protect(ctx, [&] {
    if (!rh) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    if (!values) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(3));
    if (!lengths) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(4));
    dbgrmmd_check_handle(ctx, rh);
    id = dbgrmmd_push(ctx, rh, "dbgrmmddb_define_buffers");
    pushed = true;
    if (!(rh->flags & DBGRMMD_HF_PREPARED)) kgesec0(gp, dbgc_fac(ctx), DBGRMMD_ERR_NOTPREPARED);
    int n = rh->shared ? rh->shared->field_cnt : 0;
    for (int i = 0; i < n && i < int(DBGRM_MAX_FIELDS); ++i) {
      rh->values[i] = values[i];
      rh->lengths[i] = &lengths[i];
    }
    rh->flags |= DBGRMMD_HF_BUFFERS;
  });
  if (pushed) dbgrmmd_pop(ctx, id);
  return err ? 0 : 1;
}

int dbgrmmdci_client_info_op(dbgc *ctx, dbgrmmdrh *rh, const char *name, uint32_t *words, int32_t set) {
  kgsmp *gp = ctx->gp;
  dbgrmmdrh *own = nullptr;
  int err = dbgc_protect(ctx, [&] {
    if (!rh && !name) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
    if (set && (words[0] == DBGRMMD_CI_UNSET || words[1] == DBGRMMD_CI_UNSET))
      kgesin(gp, dbgc_fac(ctx), "dbgrmmdcsi_set_client_info", 2, KGE_NUM(words[0]), KGE_NUM(words[1]));
    bool rewrite = false;
    if (rh) {
      dbgrmmd_check_handle(ctx, rh);
      if (set && rh->mode != DBGRMMD_WRITE)
        kgesec2(gp, dbgc_fac(ctx), DBGRMMD_ERR_MODE, KGE_NUM(2), KGE_NUM(uint32_t(rh->mode)));
      rewrite = rh->shared && (rh->shared->flags & (DBGRMMD_SF_STORED | DBGRMMD_SF_AUTHORITATIVE)) ==
                                  (DBGRMMD_SF_STORED | DBGRMMD_SF_AUTHORITATIVE);
    } else {
      dbgrmlm_check_name(ctx, name, 3);
      char up[DBGRM_NAME_LEN + 2];
      dbgrmmduc_up_case(name, up);
      int16_t len = int16_t(strlen(up));
      uintptr_t v = 0;
      int found = 0;
      if (!dbgrfe_find_entry1(ctx, kCacheKind, up, len, &v, 1, nullptr, &found)) kgerse(gp);
      if (!found) return;
      auto *cs = reinterpret_cast<dbgrmmdrs *>(v);
      uint32_t cflags = cs->flags;
      if (!dbgrfr_find_release(ctx, kCacheKind, up, len, 1, nullptr, DBGR_REL_REF | DBGR_REL_LOCK)) kgerse(gp);
      if (!(cflags & DBGRMMD_SF_STORED) || (cflags & DBGRMMD_SF_NOFILE)) return;
      rewrite = (cflags & (DBGRMMD_SF_STORED | DBGRMMD_SF_AUTHORITATIVE)) ==
                (DBGRMMD_SF_STORED | DBGRMMD_SF_AUTHORITATIVE);
      if (!dbgrmmdora_open_record_access_full(ctx, up, &own, set ? DBGRMMD_WRITE : DBGRMMD_READ, nullptr, nullptr,
                                              nullptr, DBGRMMD_OF_STORED, nullptr))
        kgerse(gp);
      rh = own;
    }
    dbgrmmdrs *rs = rh->shared;
    if (!set) {
      words[0] = rs->client_info1;
      words[1] = rs->client_info2;
    } else {
      rs->client_info1 = words[0];
      rs->client_info2 = words[1];
      if (rh->cached) {
        rh->cached->client_info1 = words[0];
        rh->cached->client_info2 = words[1];
      }
      if (rewrite) dbgrmmdwrmd_write_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_HEADER);
    }
  });
  if (own && !dbgrmmdcra_close_record_access(ctx, &own, 1) && !err) return 0;
  return err ? 0 : 1;
}

uint64_t dbgrmmd_work_begin(dbgc *ctx, dbgrmmdrh *rh) {
  if (!live(rh)) return 0;
  dbgrmmdwk &w = rh->work;
  // The work time reaches nothing but the statistics trace: no clock is
  // read for it while the relation's trace is not asked for.
  if (!w.open && !selected(ctx, dbgrmlm_hash(rh->shared ? rh->shared->name : ""))) return 0;
  uint64_t now = mono_ns();
  if (w.open && (now < w.last_end || now - w.last_end > DBGRMMD_WORK_GAP_NS)) {
    uint64_t cpu = cpu_ticks();
    close_run(rh, cpu, w.last_end, true);
    w = dbgrmmdwk{cpu, now, now, 0, 1};
  } else if (!w.open) {
    w = dbgrmmdwk{cpu_ticks(), now, now, 0, 1};
  }
  return now;
}

void dbgrmmd_work_end(dbgrmmdrh *rh, uint64_t start) {
  if (!live(rh) || !rh->work.open) return;
  dbgrmmdwk &w = rh->work;
  uint64_t now = mono_ns();
  if (now > start) w.in_call += now - start;
  if (now > w.last_end) w.last_end = now;
  if (now < w.mono0 || now - w.mono0 >= DBGRMMD_WORK_RUN_NS) close_run(rh, cpu_ticks(), now, false);
}

void dbgrmmd_work_flush(dbgrmmdrh *rh) {
  if (live(rh) && rh->work.open) close_run(rh, cpu_ticks(), rh->work.last_end, true);
}

void dbgrmmdds_dump_stats(dbgc *ctx, dbgrmmdrh *rh) {
  dbgrmmdst &st = rh->stats;
  dbgrmmd_work_flush(rh);
  dbgrmflfr &f = rh->fref;
  if (f.flags & DBGRMFL_MADE) {
    st.reads = f.reads;
    st.writes = f.writes;
    st.maxrd = f.maxrd;
    st.maxwr = f.maxwr;
    st.totrd = f.totrd;
    st.totwr = f.totwr;
  }
  st.end_time = sltrgatime64();
  uint64_t el = elapsed(st.start_time, st.end_time);
  const char *name = rh->shared ? rh->shared->name : "";
  if (selected(ctx, dbgrmlm_hash(name))) trace_group(ctx, rh, el);
  memset(&st, 0, sizeof st);
  rh->work = dbgrmmdwk{};
  st.start_time = sltrgatime64();
  f.reads = f.writes = 0;
  f.maxrd = f.maxwr = f.totrd = f.totwr = 0;
}

int dbgrmmdpf(void *, const char *fmt, ...) {
  dbgc *ctx = nullptr;
  if (dbgc_iget_diagctx(&ctx) != 0 || !ctx) return 0;
  char buf[kPrintBuf];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return 0;
  if (ctx->printf_out) ctx->printf_out(ctx->gp, "%s\n", buf);
  return int(strlen(buf));
}

}  // extern "C"
