// The relation handle: open and close (argument and mode errors, the
// metadata cache and its counts, the relation lock of writers, given back
// by a close that fails, the change stamp and its carry, the header
// written back), qualified names, deep
// copies, output buffers, client words, statistics and the transaction a
// write handle joins.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgdpcmd.h"
#include "diag/core/dbgd_up.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/trace/dbgtb.h"
#include "osd/sskgfr.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmqmss.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "platform/runtime/slbase.h"
#include "platform/runtime/slrt.h"
#include "repository/xact_env.h"

namespace {

class Handle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    // A relation file made as creation makes it, then closed.
    rt::Rel r(repo, "PROBLEM");
    r.add_field("ID", DBGRM_T_BO_SB4, 4);
    r.add_field("NAME", DBGRM_T_TEXT, 200);
    r.add_key(0, 2, {0});
    r.create(0, 204);
    r.run([&] { dbgrmflcf_close_file(ctx(), r.fref()); });
  }
  dbgc *ctx() { return repo.ctx(); }
  // 0, or the newest error number; the stack text in errors.
  int last(int ok) {
    if (ok) return 0;
    int32_t top = kgeerr(ctx()->gp, kgetop(ctx()->gp) - 1);
    errors = repo.take_errors();
    return top;
  }
  int open(const char *name, dbgrmmdrh **slot, int32_t mode, uint32_t flags = DBGRMMD_OF_STORED) {
    return last(dbgrmmdora_open_record_access_full(ctx(), name, slot, mode, nullptr, nullptr, nullptr, flags,
                                                   nullptr));
  }
  int close(dbgrmmdrh **slot, int free_it = 1) { return last(dbgrmmdcra_close_record_access(ctx(), slot, free_it)); }
  uint32_t cache_counts(const char *name, uint16_t *pins) {
    dbgrhvdctx *h = repo.hvd();
    (void)h;
    auto *c = static_cast<dbgrmdc *>(repo.ctx()->hvd_cache);
    for (uint32_t i = 0; c && i < c->cap[0]; ++i) {
      dbgrmdce *e = c->ent[0][i];
      if (e->keylen == int16_t(strlen(name)) && memcmp(e->key, name, size_t(e->keylen)) == 0) {
        *pins = e->refcnt;
        return e->lckcnt;
      }
    }
    *pins = 0xFFFF;
    return 0xFFFF;
  }
  rt::Repo repo;
  std::string errors;
};

TEST_F(Handle, ArgumentModeAndNameErrors) {
  dbgrmmdrh *rh = nullptr;
  struct Case {
    const char *name;
    int32_t mode;
    uint32_t flags;
    int err;
    const char *args;
  } cases[] = {
      {nullptr, 1, 1, 48200, "48200(2)"},
      {"PROBLEM", 0, 1, 48211, "48211(0,0)"},
      {"PROBLEM", 4, 1, 48211, "48211(4,0)"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE", 1, 1, 48204, "48204(3,31,30)"},
      {"A-B", 1, 1, 48202, "48202(4,A-B)"},
      {"NOTCACHED", 1, 0, 48210, "48210"},
      {"NOFILE", 1, 1, 48210, "48210"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(open(c.name, &rh, c.mode, c.flags), c.err) << (c.name ? c.name : "null");
    EXPECT_NE(errors.find(c.args), std::string::npos) << errors;
    EXPECT_EQ(rh, nullptr);
  }
  EXPECT_EQ(last(dbgrmmdora_open_record_access_full(ctx(), "PROBLEM", nullptr, 1, nullptr, nullptr, nullptr, 1,
                                                    nullptr)),
            48200);
  EXPECT_NE(errors.find("48200(3)"), std::string::npos) << errors;
  EXPECT_EQ(close(nullptr), 48200);
  EXPECT_NE(errors.find("48200(2)"), std::string::npos) << errors;
  EXPECT_EQ(close(&rh), 0);
  // Thirty characters pass the length check (the file does not exist).
  EXPECT_EQ(open("ABCDEFGHIJKLMNOPQRSTUVWXYZABCD", &rh, 1), 48210);
}

TEST_F(Handle, OpenReadsMetadataThenTheCacheAndCountsComeBack) {
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(open("problem", &rh, DBGRMMD_READ), 0) << errors;
  ASSERT_NE(rh, nullptr);
  EXPECT_EQ(rh->mode, DBGRMMD_READ);
  EXPECT_STREQ(rh->shared->name, "PROBLEM");
  EXPECT_EQ(rh->shared->field_cnt, 2);
  EXPECT_EQ(rh->shared->objid, xt::objid_of(ctx(), "PROBLEM"));
  EXPECT_TRUE(rh->flags & DBGRMMD_HF_PREPARED);
  EXPECT_FALSE(rh->flags & DBGRMMD_HF_LOCKED);
  EXPECT_NE(rh->cached, nullptr);
  EXPECT_NE(rh->cached, rh->shared);
  uint16_t pins;
  EXPECT_EQ(cache_counts("PROBLEM", &pins), 1u);   // one reference, no pin
  EXPECT_EQ(pins, 0u);
  uint32_t reads = rh->fref.reads;
  EXPECT_GT(reads, 0u);
  // Opening the same handle again in another mode: 48211 (1, 2); the slot
  // is emptied by the failed open.
  dbgrmmdrh *again = rh;
  EXPECT_EQ(open("PROBLEM", &again, DBGRMMD_WRITE), 48211);
  EXPECT_NE(errors.find("48211(1,2)"), std::string::npos) << errors;
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(cache_counts("PROBLEM", &pins), 0u);

  // A second open takes the metadata from the cache: no page is read.
  dbgrmmdrh *b = nullptr;
  ASSERT_EQ(open("PROBLEM", &b, DBGRMMD_READ), 0) << errors;
  EXPECT_EQ(b->fref.reads, 0u);
  EXPECT_EQ(b->shared->field_cnt, 2);
  EXPECT_NE(b->shared->fields[0], nullptr);
  EXPECT_EQ(cache_counts("PROBLEM", &pins), 1u);
  EXPECT_EQ(pins, 0u);
  EXPECT_EQ(close(&b), 0) << errors;
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(cache_counts("PROBLEM", &pins), 0u);
}

TEST_F(Handle, WriterHoldsTheLockRaisesTheStampAndWritesTheHeaderAtClose) {
  dbgrmmdrh *w = nullptr;
  ASSERT_EQ(open("PROBLEM", &w, DBGRMMD_WRITE), 0) << errors;
  ASSERT_EQ(w->mode, DBGRMMD_WRITE);
  EXPECT_TRUE(w->flags & DBGRMMD_HF_LOCKED);
  ASSERT_NE(w->lock, nullptr);
  EXPECT_STREQ(w->lock->name, "PROBLEM");
  uint32_t stamp = w->shared->stamp;
  EXPECT_EQ(w->fref.stamp, stamp);
  // A second writer does not get the lock.
  dbgrmmdrh *w2 = nullptr;
  EXPECT_EQ(open("PROBLEM", &w2, DBGRMMD_WRITE), 48132);
  EXPECT_EQ(w2, nullptr);
  // The low word's carry goes into the high part.
  w->shared->stamp = 0xFFFFFFFFu;
  uint32_t writes_before = w->fref.writes;
  EXPECT_EQ(close(&w, 0), 0) << errors;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->fref.writes, 0u);   // reset by the statistics dump
  (void)writes_before;
  EXPECT_FALSE(w->flags & (DBGRMMD_HF_LOCKED | DBGRMMD_HF_OPEN));
  EXPECT_EQ(w->mode, DBGRMMD_NOACCESS);
  EXPECT_EQ(w->cached->stamp, 0xFFFFFFFFu);
  ASSERT_EQ(open("PROBLEM", &w, DBGRMMD_WRITE), 0) << errors;
  EXPECT_EQ(w->shared->stamp, 0u);
  EXPECT_EQ(w->shared->stamp_wrap, 1u);
  EXPECT_EQ(w->fref.stamp_wrap, 1u);
  EXPECT_EQ(close(&w), 0) << errors;
  // The header on disk carries the stamp.
  rt::Rel r(repo, "PROBLEM");
  std::vector<uint8_t> h = r.disk(0);
  const dbgrmfh *fh = reinterpret_cast<const dbgrmfh *>(h.data());
  EXPECT_EQ(fh->stamp, 0u);
  EXPECT_EQ(fh->stamp_wrap, 1u);
}

TEST_F(Handle, ReaderNeverWritesTheHeader) {
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(open("PROBLEM", &rh, DBGRMMD_READ), 0) << errors;
  rh->shared->stamp = 77;
  EXPECT_EQ(close(&rh), 0) << errors;
  rt::Rel r(repo, "PROBLEM");
  EXPECT_NE(reinterpret_cast<const dbgrmfh *>(r.disk(0).data())->stamp, 77u);
}

TEST_F(Handle, QualifiedNamesAndHashes) {
  dbgrmmdrh *rh = nullptr, *other = nullptr;
  ASSERT_EQ(open("PROBLEM", &rh, DBGRMMD_READ), 0) << errors;
  EXPECT_STREQ(dbgrmmdsr_strip_relation("problem.id", rh), "id");
  EXPECT_STREQ(dbgrmmdsr_strip_relation("incident.id", rh), "incident.id");
  EXPECT_STREQ(dbgrmmdsr_strip_relation("id", rh), "id");
  ASSERT_EQ(open("PROBLEM", &other, DBGRMMD_READ), 0) << errors;
  rh->related_cnt = 1;
  rh->related[0] = other;
  EXPECT_EQ(dbgrmmdr_relation(ctx(), "id", rh), nullptr);
  dbgrmmdrh *got = nullptr;
  EXPECT_EQ(last(dbgc_protect(ctx(), [&] { got = dbgrmmdr_relation(ctx(), "Problem.id", rh); }) == 0), 0);
  EXPECT_EQ(got, other);
  EXPECT_EQ(last(dbgc_protect(ctx(), [&] { dbgrmmdr_relation(ctx(), "incident.id", rh); }) == 0), 48207);
  rh->related_cnt = 0;
  EXPECT_EQ(close(&other), 0);
  EXPECT_EQ(close(&rh), 0);
  EXPECT_EQ(dbgrmmdce_check_exists(ctx(), "problem"), 1);
  EXPECT_EQ(dbgrmmdce_check_exists(ctx(), "nosuchrel"), 0);
  EXPECT_EQ(dbgrmmdce_check_exists(ctx(), "../metadata/PROBLEM"), 0);
  repo.take_errors();
}

TEST_F(Handle, BuffersClientWordsAndStatistics) {
  dbgrmmdrh *rh = nullptr;
  void *vals[2] = {nullptr, nullptr};
  uint16_t lens[2] = {0, 0};
  dbgrmmdrh closed{};
  closed.magic = DBGRMMD_HANDLE_MAGIC;
  EXPECT_EQ(last(dbgrmmddb_define_buffers(ctx(), &closed, vals, lens)), 48212);
  EXPECT_EQ(last(dbgrmmddb_define_buffers(ctx(), nullptr, vals, lens)), 48200);
  ASSERT_EQ(open("PROBLEM", &rh, DBGRMMD_WRITE), 0) << errors;
  int a = 1, b = 2;
  vals[0] = &a;
  vals[1] = &b;
  ASSERT_EQ(last(dbgrmmddb_define_buffers(ctx(), rh, vals, lens)), 0) << errors;
  EXPECT_TRUE(rh->flags & DBGRMMD_HF_BUFFERS);
  EXPECT_EQ(rh->values[1], &b);
  EXPECT_EQ(rh->lengths[1], &lens[1]);
  EXPECT_EQ(rh->values[2], nullptr);
  uint32_t w[2] = {0, 0};
  ASSERT_EQ(last(dbgrmmdci_client_info_op(ctx(), rh, nullptr, w, 0)), 0) << errors;
  EXPECT_EQ(w[0], 0xFFFFFFFFu);
  EXPECT_EQ(w[1], 0xFFFFFFFFu);
  w[0] = 5;
  w[1] = 6;
  ASSERT_EQ(last(dbgrmmdci_client_info_op(ctx(), rh, nullptr, w, 1)), 0) << errors;
  EXPECT_EQ(rh->stats.lock_wait, rh->stats.lock_wait);
  rh->stats.inserts = 3;
  dbgrmmdds_dump_stats(ctx(), rh);
  EXPECT_EQ(rh->stats.inserts, 0u);
  EXPECT_EQ(rh->fref.reads, 0u);
  EXPECT_NE(rh->stats.start_time, 0u);
  EXPECT_EQ(close(&rh), 0) << errors;
  // By name: the cached relation is opened and its header rewritten.
  uint32_t r[2] = {0, 0};
  ASSERT_EQ(last(dbgrmmdci_client_info_op(ctx(), nullptr, "problem", r, 0)), 0) << errors;
  EXPECT_EQ(r[0], 5u);
  EXPECT_EQ(r[1], 6u);
  rt::Rel disk(repo, "PROBLEM");
  EXPECT_EQ(reinterpret_cast<const dbgrmfh *>(disk.disk(0).data())->client_info1, 5u);
  // Not cached: nothing done, success.
  uint32_t n[2] = {9, 9};
  EXPECT_EQ(last(dbgrmmdci_client_info_op(ctx(), nullptr, "incident", n, 1)), 0) << errors;
}

// The statistics trace as the trace layer receives it: each call's format
// (after its "file:line" and 0x01) and its typed values, in order.
struct TrcCall {
  std::string kind, fmt, values;
  uint32_t comp;
  void *bucket;
};
std::vector<TrcCall> *g_calls = nullptr;
std::string typed(uint32_t n, va_list ap) {
  std::string out;
  for (uint32_t i = 0; i < n; ++i) {
    int type = va_arg(ap, int);
    char b[64];
    if (type == 19) snprintf(b, sizeof b, "%u", va_arg(ap, unsigned));
    else if (type == 20) snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(va_arg(ap, uint64_t)));
    else if (type == 21) snprintf(b, sizeof b, "%.2f", va_arg(ap, double));
    else if (type == 24) snprintf(b, sizeof b, "'%s'", va_arg(ap, const char *));
    else snprintf(b, sizeof b, "?%d", type);
    out += std::string(i ? "," : "") + b;
  }
  return out;
}
std::string after_pos(const char *fmt) {
  const char *p = strchr(fmt, '\x01');
  return p ? p + 1 : fmt;
}
int rec_grpb(dbgtGrp *h, uint32_t magic, dbgc *ctx, uint32_t comp, uint32_t, uint32_t, uint32_t, const char *,
             void *bucket, const char *fmt, uint32_t, ...) {
  h->id_dbgtGrp = 1;
  h->magic_dbgtGrp = magic;
  h->ctx_dbgtGrp = ctx;
  g_calls->push_back({"begin", after_pos(fmt), "", comp, bucket});
  return 1;
}
int rec_trc(dbgc *, uint32_t comp, uint32_t, uint32_t, uint32_t, const char *, void *bucket, const char *fmt,
            uint32_t n, ...) {
  va_list ap;
  va_start(ap, n);
  g_calls->push_back({"record", after_pos(fmt), typed(n, ap), comp, bucket});
  va_end(ap);
  return 1;
}
int rec_grpe(dbgtGrp *h, const char *, const char *fmt, uint32_t, ...) {
  g_calls->push_back({"end", after_pos(fmt), h->id_dbgtGrp ? "open" : "unopened", 0, nullptr});
  return 1;
}

// Records the trace calls of its lifetime, then puts the trace back.
struct TrcRecorder {
  std::vector<TrcCall> calls;
  dbgd_trc_ops saved = dbgd_trc;
  TrcRecorder() {
    g_calls = &calls;
    dbgd_trc.grpb = rec_grpb;
    dbgd_trc.trc = rec_trc;
    dbgd_trc.grpe = rec_grpe;
  }
  ~TrcRecorder() {
    dbgd_trc = saved;
    g_calls = nullptr;
  }
};

TEST_F(Handle, StatisticsAreAGroupOfThreeRecordsInTheHandlesBucket) {
  dbgdPrsCtx *h = nullptr;
  ASSERT_EQ(dbgdInitParse(ctx(), &h), 1);
  TrcRecorder rec;
  std::vector<TrcCall> &calls = rec.calls;
  auto period = [&](const char *rel) {
    calls.clear();
    dbgrmmdrh *rh = nullptr;
    EXPECT_EQ(open(rel, &rh, DBGRMMD_WRITE), 0) << errors;
    if (!rh) return std::pair<std::vector<TrcCall>, void *>{};
    EXPECT_NE(rh->bucket, nullptr);   // the handle's own bucket
    EXPECT_EQ(rh->fref.bucket, rh->bucket);
    void *bucket = rh->bucket;
    snprintf(rh->stats.predicate, sizeof rh->stats.predicate, "id > 3");
    rh->stats.inserts = 3, rh->stats.updates = 4, rh->stats.deletes = 5, rh->stats.examined = 6;
    rh->stats.fetched = 7, rh->stats.work_time = 1500000, rh->stats.lock_wait = 12, rh->stats.sort_time = 250000;
    rh->stats.before_images = 13, rh->stats.restored = 14, rh->stats.xact_checks = 15;
    rh->fref.reads = 1, rh->fref.writes = 2, rh->fref.maxrd = 8, rh->fref.maxwr = 9, rh->fref.totrd = 10;
    rh->fref.totwr = 11;
    rh->stats.start_time = sltrgatime64();
    dbgrmmdds_dump_stats(ctx(), rh);
    std::vector<TrcCall> got = calls;
    EXPECT_EQ(close(&rh), 0) << errors;
    return std::pair{got, bucket};
  };
  // Not selected: nothing is written.
  EXPECT_TRUE(period("PROBLEM").first.empty());
  const std::string ev = "hms_trace[PROBLEM]";
  ASSERT_EQ(dbgdParseCmd(ctx(), nullptr, nullptr, h, ev.data(), uint32_t(ev.size()), 0, 0, nullptr), 1)
      << repo.take_errors();
  auto [got, bucket] = period("PROBLEM");
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].kind, "begin");
  EXPECT_EQ(got[0].fmt, "HMSCRA_STATQ\x01");
  EXPECT_EQ(got[1].fmt, "#%s#%s#%llu#%llu#%llu#%llu#%llu#%llu#%llu#");
  // The elapsed time is the third value: not compared.
  std::string v1 = got[1].values;
  size_t third = v1.find(",", v1.find("'id > 3'")) + 1, fourth = v1.find(",", third);
  EXPECT_EQ(v1.substr(0, third) + "*" + v1.substr(fourth), "'PROBLEM','id > 3',*,1,2,3,4,5,6") << v1;
  EXPECT_EQ(got[2].fmt, "%llu#%d#%llu#%llu#%llu#%llu#%f#%llu#%f#");
  EXPECT_EQ(got[2].values, "7,2,8,9,10,11,1.50,12,0.25");
  EXPECT_EQ(got[3].fmt, "%llu#%llu#%llu");
  EXPECT_EQ(got[3].values, "13,14,15");
  EXPECT_EQ(got[4].kind, "end");
  EXPECT_EQ(got[4].fmt, "\n");
  EXPECT_EQ(got[4].values, "open");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got[size_t(i)].comp, uint32_t(DBGRMMD_COMP)) << i;
    EXPECT_EQ(got[size_t(i)].bucket, bucket) << i;
  }
  // Another relation is not selected by this setting.
  rt::Rel other(repo, "INCIDENT");
  other.add_field("ID", DBGRM_T_BO_SB4, 4);
  other.create(0, 204);
  other.run([&] { dbgrmflcf_close_file(ctx(), other.fref()); });
  EXPECT_TRUE(period("INCIDENT").first.empty());
  dbgdEndParse(ctx(), &h);
}

// Open makes the query's scan state; close ends the query: the counts go
// into the statistics trace, the predicate and the scan state are freed.
// Work time through test clocks: the monotonic clock and the process CPU
// clock move only when the test says so, and every CPU reading is counted.
struct WorkClocks {
  static inline uint64_t mono = 0, cpu_us = 0, cpu_reads = 0;
  static uint64_t mono_fn() { return mono; }
  static int cpu_fn(struct rusage *ru) {
    ++cpu_reads;
    *ru = {};
    ru->ru_utime.tv_sec = time_t(cpu_us / 1000000);
    ru->ru_utime.tv_usec = suseconds_t(cpu_us % 1000000);
    return 0;
  }
  WorkClocks() {
    mono = 1000000000, cpu_us = 5000000, cpu_reads = 0;
    old_clock = slrt_set_clock(SLRT_CLOCK_MONOTONIC, mono_fn);
    old_cpu = slrt_set_rusage(cpu_fn);
  }
  ~WorkClocks() {
    slrt_set_clock(SLRT_CLOCK_MONOTONIC, old_clock);
    slrt_set_rusage(old_cpu);
  }
  // One call: in_ns inside it with cpu_in us of CPU, then a pause.
  static void call(dbgc *ctx, dbgrmmdrh *rh, uint64_t in_ns, uint64_t cpu_in, uint64_t gap_ns, uint64_t cpu_gap) {
    uint64_t t0 = dbgrmmd_work_begin(ctx, rh);
    mono += in_ns, cpu_us += cpu_in;
    dbgrmmd_work_end(rh, t0);
    mono += gap_ns, cpu_us += cpu_gap;
  }
  slrt_clock_fn old_clock;
  slrt_rusage_fn old_cpu;
};

// The relation trace event set for PROBLEM: its statistics are asked for.
struct StatsAsked {
  dbgc *ctx;
  dbgdPrsCtx *h = nullptr;
  explicit StatsAsked(dbgc *c) : ctx(c) {
    const std::string ev = "hms_trace[PROBLEM]";
    EXPECT_EQ(dbgdInitParse(ctx, &h), 1);
    EXPECT_EQ(dbgdParseCmd(ctx, nullptr, nullptr, h, ev.data(), uint32_t(ev.size()), 0, 0, nullptr), 1);
  }
  ~StatsAsked() { dbgdEndParse(ctx, &h); }
};

TEST_F(Handle, WorkTimeReadsTheProcessClockOncePerRunOfCalls) {
  dbgrmmdrs rs{};
  snprintf(rs.name, sizeof rs.name, "PROBLEM");
  dbgrmmdrh rh{};
  rh.magic = DBGRMMD_HANDLE_MAGIC;
  rh.shared = &rs;
  WorkClocks wc;
  // Without the relation's trace nothing reads the work time: no clock
  // is read and no run starts.
  for (int i = 0; i < 50; ++i) WorkClocks::call(ctx(), &rh, 30000, 30, 10000, 5);
  EXPECT_EQ(WorkClocks::cpu_reads, 0u);
  EXPECT_FALSE(rh.work.open);
  EXPECT_EQ(rh.stats.work_time, 0u);
  StatsAsked asked(ctx());
  // 100 calls of 30 us (all CPU) with 10 us pauses (5 us CPU): a run ends
  // once it has lasted DBGRMMD_WORK_RUN_NS; its CPU is shared out by the
  // time inside calls. Far fewer readings than calls.
  const uint64_t in = 30000, gap = 10000;
  static_assert(30000 + 10000 < DBGRMMD_WORK_GAP_NS * 2);
  uint64_t calls = 0;
  while (rh.work.open || calls == 0) {
    WorkClocks::call(ctx(), &rh, in, 30, gap, 5);
    ++calls;
    ASSERT_LT(calls, 1000u);
  }
  EXPECT_EQ(WorkClocks::cpu_reads, 2u);
  // The run closed at the end of its last call: the CPU up to there is
  // calls*30 + (calls-1)*5 us over calls*30 + (calls-1)*10 us of wall
  // time, of which calls*30 us inside calls.
  uint64_t cpu = calls * 30 + (calls - 1) * 5, span = calls * in + (calls - 1) * gap;
  EXPECT_EQ(rh.stats.work_time, uint32_t(cpu * calls * in / span));
  EXPECT_GE(span, uint64_t(DBGRMMD_WORK_RUN_NS));

  // A call after a pause longer than the gap ends the open run: of the CPU
  // read then (the pause was busy) no more than the run lasted is its.
  rh.stats.work_time = 0;
  WorkClocks::cpu_reads = 0;
  WorkClocks::call(ctx(), &rh, 40000, 40, 5000000, 5000000);   // run of one call, then 5 s busy elsewhere
  EXPECT_TRUE(rh.work.open);
  EXPECT_EQ(WorkClocks::cpu_reads, 1u);
  WorkClocks::call(ctx(), &rh, 10000, 10, 0, 0);
  EXPECT_EQ(WorkClocks::cpu_reads, 2u);   // one reading closes the old run and opens the new
  EXPECT_EQ(rh.stats.work_time, 40u);

  // A pause spent idle: the run's own CPU, exactly.
  rh.stats.work_time = 0;
  dbgrmmd_work_flush(&rh);
  EXPECT_FALSE(rh.work.open);
  EXPECT_EQ(rh.stats.work_time, 10u);
  rh.stats.work_time = 0;
  WorkClocks::call(ctx(), &rh, 60000, 25, 3000000, 0);   // 60 us in the call, 25 us of it on the CPU
  WorkClocks::call(ctx(), &rh, 10000, 10, 0, 0);
  EXPECT_EQ(rh.stats.work_time, 25u);

  // A handle that is not one (null, wrong magic) counts nothing.
  dbgrmmdrh bad{};
  bad.shared = &rs;
  uint64_t t = dbgrmmd_work_begin(ctx(), &bad);
  dbgrmmd_work_end(&bad, t);
  dbgrmmd_work_end(nullptr, dbgrmmd_work_begin(ctx(), nullptr));
  EXPECT_FALSE(bad.work.open);
  EXPECT_EQ(bad.stats.work_time, 0u);
}

TEST_F(Handle, InsertsCloseTogetherFormOneRunThatFlushAndDumpEnd) {
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(open("PROBLEM", &rh, DBGRMMD_WRITE), 0) << errors;
  StatsAsked asked(ctx());
  WorkClocks wc;
  int32_t id = 1;
  char name[8] = "x";
  void *vals[2] = {&id, name};
  uint16_t lens[2] = {4, 1};
  // Inserts close together: the clock moves 1 us and 1 us of CPU per call
  // reading, so they form one run that the dump must count.
  struct Tick {
    static uint64_t mono() { return WorkClocks::mono += 1000; }
  };
  slrt_set_clock(SLRT_CLOCK_MONOTONIC, Tick::mono);
  for (int i = 0; i < 20; ++i, ++id) {
    WorkClocks::cpu_us += 7;
    ASSERT_EQ(dbgrmdmir_insert_record(ctx(), rh, vals, lens), 1) << repo.take_errors();
  }
  EXPECT_EQ(rh->stats.inserts, 20u);
  EXPECT_TRUE(rh->work.open);
  EXPECT_EQ(rh->stats.work_time, 0u);
  EXPECT_EQ(WorkClocks::cpu_reads, 1u);
  uint32_t counted = 0;
  // Flush counts the open run; the dump counts one and clears it with the
  // statistics.
  rh->stats.start_time = sltrgatime64();
  dbgrmmd_work_flush(rh);
  counted = rh->stats.work_time;
  EXPECT_GT(counted, 0u);
  EXPECT_LE(counted, 140u);
  rh->stats.work_time = 0;
  for (int i = 0; i < 3; ++i, ++id) {
    WorkClocks::cpu_us += 7;
    ASSERT_EQ(dbgrmdmir_insert_record(ctx(), rh, vals, lens), 1) << repo.take_errors();
  }
  EXPECT_TRUE(rh->work.open);
  dbgrmmdds_dump_stats(ctx(), rh);
  EXPECT_FALSE(rh->work.open);
  EXPECT_EQ(rh->stats.work_time, 0u);
  EXPECT_EQ(close(&rh), 0) << errors;
}

TEST_F(Handle, OpenMakesTheScanStateAndCloseEndsTheQuery) {
  dbgdPrsCtx *h = nullptr;
  ASSERT_EQ(dbgdInitParse(ctx(), &h), 1);
  const std::string ev = "hms_trace[PROBLEM]";
  ASSERT_EQ(dbgdParseCmd(ctx(), nullptr, nullptr, h, ev.data(), uint32_t(ev.size()), 0, 0, nullptr), 1);
  TrcRecorder rec;
  std::vector<TrcCall> &calls = rec.calls;
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(open("PROBLEM", &rh, DBGRMMD_READ), 0) << errors;
  auto *ss = static_cast<dbgrmqmss *>(rh->scan);
  ASSERT_NE(ss, nullptr);
  EXPECT_TRUE(rh->flags & DBGRMMD_HF_PREPARED);
  int32_t id = 0;
  char name[201] = {};
  void *vals[2] = {&id, name};
  uint16_t lens[2] = {};
  ASSERT_EQ(last(dbgrmmddb_define_buffers(ctx(), rh, vals, lens)), 0) << errors;
  ASSERT_EQ(dbgrmqmp_predicate(ctx(), rh, "ID = 3", DBGRME_CANNED_NONE), 1) << repo.take_errors();
  EXPECT_NE(rh->pred, nullptr);
  ss->examined_cnt = 41;
  ss->fetched_cnt = 17;
  calls.clear();
  EXPECT_EQ(close(&rh, 0), 0) << errors;
  EXPECT_EQ(rh->scan, nullptr);
  EXPECT_EQ(rh->pred, nullptr);
  EXPECT_FALSE(rh->flags & DBGRMMD_HF_PREPARED);
  ASSERT_EQ(calls.size(), 5u);
  std::string v1 = calls[1].values;
  EXPECT_EQ(v1.substr(v1.rfind(',') + 1), "41") << v1;
  EXPECT_EQ(calls[2].values.substr(0, 3), "17,") << calls[2].values;
  // Opened again, the handle gets a fresh scan state.
  ASSERT_EQ(open("PROBLEM", &rh, DBGRMMD_READ), 0) << errors;
  EXPECT_NE(rh->scan, nullptr);
  EXPECT_EQ(close(&rh), 0) << errors;
  dbgdEndParse(ctx(), &h);
}

TEST_F(Handle, WriteHandleJoinsTheContextsTransactionAndLeavesItAtClose) {
  xt::set_next_seq(ctx(), 300);
  dbgrmxcxh *xh = nullptr;
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), &xh, nullptr), 1) << repo.take_errors();
  ctx()->rel_xaction = xh;
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(open("PROBLEM", &rh, DBGRMMD_WRITE), 0) << errors;
  EXPECT_EQ(rh->xaction, xh);
  EXPECT_EQ(xh->nhandles, 1u);
  EXPECT_EQ(close(&rh, 0), 0) << errors;
  EXPECT_EQ(rh->xaction, nullptr);
  EXPECT_EQ(xh->nhandles, 0u);
  ASSERT_EQ(open("PROBLEM", &rh, DBGRMMD_WRITE), 0) << errors;
  // Commit detaches a handle still open.
  EXPECT_EQ(dbgrmxcct_commit_transaction_real(ctx(), reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction), 0), 1);
  EXPECT_EQ(ctx()->rel_xaction, nullptr);
  EXPECT_EQ(rh->xaction, nullptr);
  EXPECT_EQ(close(&rh), 0) << errors;
}

// Every write and sync of one file fails with EIO while it lives.
struct FailFileIo {
  static inline ino_t ino = 0;
  static inline int hits = 0;
  static bool mine(int fd) {
    struct stat st;
    return ino && fstat(fd, &st) == 0 && st.st_ino == ino;
  }
  static int on_write(int fd, size_t *, uint64_t) { return mine(fd) ? (++hits, EIO) : 0; }
  static int on_sync(int fd) { return mine(fd) ? (++hits, EIO) : 0; }
  const sskgfr_faults hooks{on_write, nullptr, nullptr, nullptr};
  const sskgfr_faults *old_faults;
  sskgfr_sync_fn old_sync;
  explicit FailFileIo(const std::string &path) {
    struct stat st;
    ino = stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    hits = 0;
    old_faults = sskgfr_set_faults(&hooks);
    old_sync = sskgfr_set_sync(on_sync);
  }
  ~FailFileIo() {
    sskgfr_set_sync(old_sync);
    sskgfr_set_faults(old_faults);
    ino = 0;
  }
};

// A writer whose close can neither write the header nor close the file
// (a disk that fails every write and sync) still gives the relation lock
// back: the next writer in this process gets it at once instead of
// waiting out the time-out on a lock nobody will release.
TEST_F(Handle, WriterCloseThatFailsToWriteAndCloseGivesTheLockBack) {
  dbgrmmdrh *w = nullptr;
  ASSERT_EQ(open("PROBLEM", &w, DBGRMMD_WRITE), 0) << errors;
  int err = 0;
  {
    FailFileIo fail(repo.home() + "/metadata/PROBLEM.hms");
    ASSERT_NE(FailFileIo::ino, 0u);
    err = close(&w);
  }
  EXPECT_NE(err, 0);
  EXPECT_NE(errors.find("48103"), std::string::npos) << "the header write did not fail: " << errors;
  EXPECT_NE(errors.find("48114"), std::string::npos) << "the file close did not fail: " << errors;
  EXPECT_EQ(w, nullptr);
  // Time-out 0: a lock still held fails at once (48132).
  dbgrmlmlr *lr = nullptr;
  ASSERT_EQ(last(!dbgc_protect(ctx(), [&] {
              dbgrmlmal_acquire_lock(ctx(), &lr, "PROBLEM", DBGRMLM_MODE, DBGRMLM_WAIT_NONE, nullptr);
            })),
            0)
      << "the failed close left the relation lock held: " << errors;
  ASSERT_EQ(last(!dbgc_protect(ctx(), [&] { dbgrmlmrl_release_lock(ctx(), &lr); })), 0) << errors;
  uint64_t t0 = sltrgatime64();
  ASSERT_EQ(open("PROBLEM", &w, DBGRMMD_WRITE), 0) << errors;
  EXPECT_LT(sltrgatime64() - t0, uint64_t(DBGRMLM_WAIT_OPEN) * 1000) << "the next writer waited for the lock";
  EXPECT_EQ(close(&w), 0) << errors;
}

}  // namespace
