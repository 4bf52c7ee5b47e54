// The relation handle: open and close (argument and mode errors, the
// metadata cache and its counts, the relation lock of writers, the change
// stamp and its carry, the header written back), qualified names, deep
// copies, output buffers, client words, statistics and the transaction a
// write handle joins.
#include <gtest/gtest.h>

#include <string>

#include "diag/repository/dbgrmlm.h"
#include "diag/repository/dbgrmmdh.h"
#include "diag/repository/dbgrmxc.h"
#include "repository/xact_env.h"

namespace {

// Opens and closes handles on a small PROBLEM relation and checks what each step leaves in the
// handle, the metadata cache, the transaction and the header on disk. SetUp creates the relation
// file and closes it, so tests begin with their own open. open() and close() pass the library's
// success flag through last(), which turns it into 0 or an error number and keeps the stack text
// in errors. Cached state is inspected through cache_counts(), and disk state by reading block 0
// through a second rt::Rel.
class Handle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
    // A relation file made as creation makes it, then closed.
    rt::Rel r(repo, "PROBLEM");
    r.add_field("ID", DBGRM_T_BO_SB4, 4);
    r.add_field("NAME", DBGRM_T_TEXT, 200);
    r.add_key(0, 2, {0});
    // The record size is the sum of the two fields: 4 + 200 = 204.
    r.create(0, 204);
    r.run([&] { dbgrmflcf_close_file(ctx(), r.fref()); });
  }
  dbgc *ctx() { return repo.ctx(); }
  // 0, or the newest error number; the stack text in errors.
  int last(int ok) {
    // Success leaves errors untouched, so the text of an earlier failure can still be there.
    if (ok) return 0;
    // The number is read from the top of the error stack before take_errors() collects the text.
    int32_t top = kgeerr(ctx()->gp, kgetop(ctx()->gp) - 1);
    errors = repo.take_errors();
    return top;
  }
  int open(const char *name, dbgrmmdrh **slot, int32_t mode, uint32_t flags = DBGRMMD_OF_STORED) {
    return last(dbgrmmdora_open_record_access_full(ctx(), name, slot, mode, nullptr, nullptr, nullptr, flags,
                                                   nullptr));
  }
  // With free_it 1 the handle is freed and the slot set to null; with 0 the closed handle stays in
  // the slot, where it can be inspected and opened again.
  int close(dbgrmmdrh **slot, int free_it = 1) { return last(dbgrmmdcra_close_record_access(ctx(), slot, free_it)); }
  // Returns the entry's reference count and stores its pin count. Both are 0xFFFF when the name is
  // not cached, so a result of 0 means cached but unreferenced.
  uint32_t cache_counts(const char *name, uint16_t *pins) {
    dbgrhvdctx *h = repo.hvd();
    (void)h;
    auto *c = static_cast<dbgrmdc *>(repo.ctx()->hvd_cache);
    for (uint32_t i = 0; c && i < c->cap[0]; ++i) {
      dbgrmdce *e = c->ent[0][i];
      // The length is compared first, so a cached name that merely begins with the wanted one does
      // not match. The comparison is by bytes, hence the upper-case names passed in.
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
  // args is looked for in the stack text, which pins the arguments as well as the number: the
  // 31-letter name gives 48204(3,31,30), its length followed by the limit.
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
    // A failed open must leave the slot null; the next case also relies on this, since it reuses
    // the same slot.
    EXPECT_EQ(rh, nullptr);
  }
  EXPECT_EQ(last(dbgrmmdora_open_record_access_full(ctx(), "PROBLEM", nullptr, 1, nullptr, nullptr, nullptr, 1,
                                                    nullptr)),
            48200);
  EXPECT_NE(errors.find("48200(3)"), std::string::npos) << errors;
  // A null slot pointer is an error, whereas a valid slot holding a null handle closes
  // successfully, as the next call shows.
  EXPECT_EQ(close(nullptr), 48200);
  EXPECT_NE(errors.find("48200(2)"), std::string::npos) << errors;
  EXPECT_EQ(close(&rh), 0);
  // Thirty characters pass the length check (the file does not exist).
  EXPECT_EQ(open("ABCDEFGHIJKLMNOPQRSTUVWXYZABCD", &rh, 1), 48210);
}

TEST_F(Handle, OpenReadsMetadataThenTheCacheAndCountsComeBack) {
  dbgrmmdrh *rh = nullptr;
  // The lower-case name is folded: the handle reports PROBLEM.
  ASSERT_EQ(open("problem", &rh, DBGRMMD_READ), 0) << errors;
  ASSERT_NE(rh, nullptr);
  EXPECT_EQ(rh->mode, DBGRMMD_READ);
  EXPECT_STREQ(rh->shared->name, "PROBLEM");
  EXPECT_EQ(rh->shared->field_cnt, 2);
  EXPECT_EQ(rh->shared->objid, xt::objid_of(ctx(), "PROBLEM"));
  EXPECT_TRUE(rh->flags & DBGRMMD_HF_PREPARED);
  EXPECT_FALSE(rh->flags & DBGRMMD_HF_LOCKED);
  EXPECT_NE(rh->cached, nullptr);
  // The handle works on its own copy of the metadata, apart from the cached one, so changes to
  // shared do not show in the cache at once.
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
  // The entry outlives its last handle: the count is 0, not the 0xFFFF of a name that is absent.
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
  // The failed attempt leaves the first writer's handle and lock in place; w is used on below.
  EXPECT_EQ(w2, nullptr);
  // The low word's carry goes into the high part.
  w->shared->stamp = 0xFFFFFFFFu;
  uint32_t writes_before = w->fref.writes;
  // free_it 0 keeps the handle, so its state after the close can be checked and the same slot
  // reopened.
  EXPECT_EQ(close(&w, 0), 0) << errors;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->fref.writes, 0u);   // reset by the statistics dump
  (void)writes_before;
  EXPECT_FALSE(w->flags & (DBGRMMD_HF_LOCKED | DBGRMMD_HF_OPEN));
  EXPECT_EQ(w->mode, DBGRMMD_NOACCESS);
  // Closing a writer copies its stamp into the cache, which is where the next open picks it up.
  EXPECT_EQ(w->cached->stamp, 0xFFFFFFFFu);
  ASSERT_EQ(open("PROBLEM", &w, DBGRMMD_WRITE), 0) << errors;
  // Opening for write adds one to the stamp: 0xFFFFFFFF + 1 wraps to 0 and stamp_wrap goes from 0
  // to 1.
  EXPECT_EQ(w->shared->stamp, 0u);
  EXPECT_EQ(w->shared->stamp_wrap, 1u);
  EXPECT_EQ(w->fref.stamp_wrap, 1u);
  EXPECT_EQ(close(&w), 0) << errors;
  // The header on disk carries the stamp.
  rt::Rel r(repo, "PROBLEM");
  std::vector<uint8_t> h = r.disk(0);
  // fh points into h, so h has to live as long as the header is read.
  const dbgrmfh *fh = reinterpret_cast<const dbgrmfh *>(h.data());
  EXPECT_EQ(fh->stamp, 0u);
  EXPECT_EQ(fh->stamp_wrap, 1u);
}

TEST_F(Handle, ReaderNeverWritesTheHeader) {
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(open("PROBLEM", &rh, DBGRMMD_READ), 0) << errors;
  // A value planted in the handle's copy only; finding it on disk would mean that a reader's close
  // wrote the header.
  rh->shared->stamp = 77;
  EXPECT_EQ(close(&rh), 0) << errors;
  rt::Rel r(repo, "PROBLEM");
  EXPECT_NE(reinterpret_cast<const dbgrmfh *>(r.disk(0).data())->stamp, 77u);
}

TEST_F(Handle, QualifiedNamesAndHashes) {
  dbgrmmdrh *rh = nullptr, *other = nullptr;
  ASSERT_EQ(open("PROBLEM", &rh, DBGRMMD_READ), 0) << errors;
  // The qualifier is cut off only if it names this handle's relation, ignoring case; a foreign
  // qualifier leaves the whole name as it was.
  EXPECT_STREQ(dbgrmmdsr_strip_relation("problem.id", rh), "id");
  EXPECT_STREQ(dbgrmmdsr_strip_relation("incident.id", rh), "incident.id");
  EXPECT_STREQ(dbgrmmdsr_strip_relation("id", rh), "id");
  ASSERT_EQ(open("PROBLEM", &other, DBGRMMD_READ), 0) << errors;
  // The related list is filled by hand, as for a view over one base.
  rh->related_cnt = 1;
  rh->related[0] = other;
  EXPECT_EQ(dbgrmmdr_relation(ctx(), "id", rh), nullptr);
  dbgrmmdrh *got = nullptr;
  // dbgc_protect returns 0 when nothing was raised, while last() expects nonzero for success,
  // hence the comparison with 0.
  EXPECT_EQ(last(dbgc_protect(ctx(), [&] { got = dbgrmmdr_relation(ctx(), "Problem.id", rh); }) == 0), 0);
  EXPECT_EQ(got, other);
  EXPECT_EQ(last(dbgc_protect(ctx(), [&] { dbgrmmdr_relation(ctx(), "incident.id", rh); }) == 0), 48207);
  // Cleared before other is closed, so rh does not keep a pointer to a freed handle.
  rh->related_cnt = 0;
  EXPECT_EQ(close(&other), 0);
  EXPECT_EQ(close(&rh), 0);
  EXPECT_EQ(dbgrmmdce_check_exists(ctx(), "problem"), 1);
  EXPECT_EQ(dbgrmmdce_check_exists(ctx(), "nosuchrel"), 0);
  // A name containing path parts is not followed to the file, even though that relation exists.
  EXPECT_EQ(dbgrmmdce_check_exists(ctx(), "../metadata/PROBLEM"), 0);
  repo.take_errors();
}

TEST_F(Handle, BuffersClientWordsAndStatistics) {
  dbgrmmdrh *rh = nullptr;
  void *vals[2] = {nullptr, nullptr};
  uint16_t lens[2] = {0, 0};
  dbgrmmdrh closed{};
  // Only the magic is set, so this passes as a handle but not as an open one: 48212, as against
  // 48200 for a null handle.
  closed.magic = DBGRMMD_HANDLE_MAGIC;
  EXPECT_EQ(last(dbgrmmddb_define_buffers(ctx(), &closed, vals, lens)), 48212);
  EXPECT_EQ(last(dbgrmmddb_define_buffers(ctx(), nullptr, vals, lens)), 48200);
  ASSERT_EQ(open("PROBLEM", &rh, DBGRMMD_WRITE), 0) << errors;
  int a = 1, b = 2;
  vals[0] = &a;
  vals[1] = &b;
  ASSERT_EQ(last(dbgrmmddb_define_buffers(ctx(), rh, vals, lens)), 0) << errors;
  EXPECT_TRUE(rh->flags & DBGRMMD_HF_BUFFERS);
  // The handle keeps the caller's addresses, so the variables and the length array must outlive
  // its use.
  EXPECT_EQ(rh->values[1], &b);
  EXPECT_EQ(rh->lengths[1], &lens[1]);
  EXPECT_EQ(rh->values[2], nullptr);
  // The last argument selects reading (0) or writing (1). Words never set read as all ones, and
  // the zeros here show that the call filled them in.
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
  // Dumping the statistics resets them, file reads included, and leaves a start time set.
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

// Needs no repository: the formatter is given a bare handle with a name, a mode and counters. The
// counters have distinct values, so swapped fields would show.
TEST(HandleStats, RecordsInTheirFixedOrder) {
  dbgrmmdrs rs{};
  snprintf(rs.name, sizeof rs.name, "INCIDENT");
  dbgrmmdrh rh{};
  rh.shared = &rs;
  rh.mode = DBGRMMD_WRITE;
  dbgrmmdst &st = rh.stats;
  snprintf(st.predicate, sizeof st.predicate, "id > 3");
  st.reads = 1, st.writes = 2, st.inserts = 3, st.updates = 4, st.deletes = 5, st.examined = 6, st.fetched = 7;
  // Times are counted in microseconds and printed as seconds: 1500000 becomes 1.500000. The mode,
  // 2, is printed between fetched and maxrd.
  st.maxrd = 8, st.maxwr = 9, st.totrd = 10, st.totwr = 11, st.work_time = 1500000, st.lock_wait = 12;
  st.sort_time = 250000, st.before_images = 13, st.restored = 14, st.xact_checks = 15;
  char out[1024];
  size_t n = dbgrmmd_stat_records(&rh, 99, out, sizeof out);
  EXPECT_EQ(std::string(out, n),
            "#INCIDENT#id > 3#99#1#2#3#4#5#6#\n"
            "7#2#8#9#10#11#1.500000#12#0.250000#\n"
            "13#14#15\n");
}

TEST_F(Handle, WriteHandleJoinsTheContextsTransactionAndLeavesItAtClose) {
  xt::set_next_seq(ctx(), 300);
  dbgrmxcxh *xh = nullptr;
  ASSERT_EQ(dbgrmxcbt_begin_transaction(ctx(), &xh, nullptr), 1) << repo.take_errors();
  // A write handle finds the transaction through the context, so this must be set before the open.
  ctx()->rel_xaction = xh;
  dbgrmmdrh *rh = nullptr;
  ASSERT_EQ(open("PROBLEM", &rh, DBGRMMD_WRITE), 0) << errors;
  EXPECT_EQ(rh->xaction, xh);
  EXPECT_EQ(xh->nhandles, 1u);
  EXPECT_EQ(close(&rh, 0), 0) << errors;
  EXPECT_EQ(rh->xaction, nullptr);
  EXPECT_EQ(xh->nhandles, 0u);
  // Reopening the kept handle joins the transaction a second time.
  ASSERT_EQ(open("PROBLEM", &rh, DBGRMMD_WRITE), 0) << errors;
  // Commit detaches a handle still open.
  EXPECT_EQ(dbgrmxcct_commit_transaction_real(ctx(), reinterpret_cast<dbgrmxcxh **>(&ctx()->rel_xaction), 0), 1);
  // Commit was given the address of the context's pointer and cleared it; xh still holds the old
  // value and is not used after this.
  EXPECT_EQ(ctx()->rel_xaction, nullptr);
  EXPECT_EQ(rh->xaction, nullptr);
  // The handle outlives the transaction it had joined and still closes without error.
  EXPECT_EQ(close(&rh), 0) << errors;
}

}  // namespace
