// Insert drivers and insert-if-absent batches: many records through one
// context, a pending restart, client arrays, and batches of present,
// absent and repeated keys.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "diag/repository/engine/dbgrme.h"
#include "repository/dbgrip_it_env.h"

namespace {

using itt::Inc;

// Fixture for the insert tests. It adds nothing to the base; the tests write through insert
// drivers or batches and mostly check the outcome by reading the relation back.
class Ins : public itt::IncTest {};

// The engine reads the head of a batch as its type-25 in-list.
static_assert(offsetof(dbgripinx, count) == offsetof(dbgrmevec, count));
static_assert(offsetof(dbgripinx, ktype) == offsetof(dbgrmevec, type));
static_assert(offsetof(dbgripinx, reserved) == offsetof(dbgrmevec, hit));
static_assert(offsetof(dbgripinx, vflags) == offsetof(dbgrmevec, flags));
static_assert(offsetof(dbgripinx, cursor) == offsetof(dbgrmevec, elems));
static_assert(offsetof(dbgripinxel, key) == offsetof(dbgrmevent, value));
static_assert(offsetof(dbgripinxel, mark) == offsetof(dbgrmevent, hit));
// Equal sizes matter as much as equal offsets: stepping through the elements as the other type
// must land on the start of each one.
static_assert(sizeof(dbgripinxel) == sizeof(dbgrmevent));

TEST_F(Ins, ManyRecordsThroughOneContextOpenItOnce) {
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  Inc r;
  dbgrmmdrh *first = nullptr;
  for (uint64_t id = 1; id <= 3; ++id) {
    r.set(id, uint32_t(id), "x");
    // The last argument marks the final record. Until then the context stays open for the next
    // insert.
    ASSERT_EQ(dbgrip_insdrv(ctx(), &it, itt::kInc, r.b, id == 3), 1) << itt::top_text(ctx());
    if (id == 1) first = it.rh;
    if (id < 3) {
      // The same handle after the second record shows that the relation was not opened again.
      EXPECT_EQ(it.rh, first);
    }
  }
  EXPECT_EQ(it.rh, nullptr);
  EXPECT_EQ(itt::rows(ctx()).size(), 3u);

  // A started context with a restart pending is started again first.
  dbgripclr_clear_itcx(&it);
  r.set(4, 4);
  ASSERT_EQ(dbgrip_insdrv(ctx(), &it, itt::kInc, r.b, 0), 1) << itt::top_text(ctx());
  // The insert that follows must deal with the restart itself and clear the flag, and the record
  // it carries must still be stored: five rows in all.
  it.flags |= DBGRIPIT_RESTART;
  r.set(5, 5);
  ASSERT_EQ(dbgrip_insdrv(ctx(), &it, itt::kInc, r.b, 1), 1) << itt::top_text(ctx());
  EXPECT_FALSE(it.flags & DBGRIPIT_RESTART);
  EXPECT_EQ(itt::rows(ctx()).size(), 5u);

  // Client arrays, indexed by the engine's field index.
  dbgripclr_clear_itcx(&it);
  uint64_t id = 6;
  uint32_t status = 66;
  // Zeroed first, so fields this test does not set have a null value and length 0.
  void *vals[DBGRIP_MAX_FIELDS] = {};
  uint16_t lens[DBGRIP_MAX_FIELDS] = {};
  // The start has to come before the arrays are filled, because the index map used to place the
  // values is read from the started context.
  ASSERT_EQ(dbgrip_start_iterator(ctx(), &it, itt::kInc, nullptr, nullptr, 2, nullptr), 1) << itt::top_text(ctx());
  vals[it.fidx[0]] = &id;
  lens[it.fidx[0]] = 8;
  vals[it.fidx[itt::kStatusPos]] = &status;
  lens[it.fidx[itt::kStatusPos]] = 4;
  ASSERT_EQ(dbgrip_insdrv_clntmem(ctx(), &it, itt::kInc, vals, lens, 1), 1) << itt::top_text(ctx());
  auto got = itt::rows(ctx());
  // Checked before the lookup below, which would otherwise create a missing entry.
  ASSERT_TRUE(got.count(6));
  EXPECT_EQ(got[6].status, 66u);
}

// A batch keyed by incident_id over stored ids 1..4.
struct Batch {
  dbgc *ctx;
  dbgripinx inx;
  dbgrippred pred;
  // The driver takes the address of a batch pointer, so that pointer needs a place to live. It
  // refers to this very object, as does the bind, so a Batch must not be copied or moved.
  dbgripinx *ref = &inx;
  explicit Batch(dbgc *c, uint32_t cap = 8) : ctx(c) {
    EXPECT_EQ(dbgripinxi_init(ctx, &inx, itt::kInc, 0, DBGRM_T_SEQ, itt::kIncSize, cap), 1) << itt::top_text(ctx);
    // The predicate matches the key field against the whole batch: the bind carries the address of
    // the batch itself, with its own bind type and a size of 0.
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "match(incident_id, :1)=TRUE");
    dbgrippred_add_bind(ctx, &pred, &inx, 0, DBGRIP_BT_INX, 1);
  }
  // The batch is released through the context, which therefore has to outlive this object.
  ~Batch() { EXPECT_EQ(dbgripinxdt_destroy(ctx, &inx), 1); }
  void add(uint64_t id, uint32_t status) {
    // The order is fixed: get the next free record, fill it in place, then add it. The add takes
    // no record pointer, so the data must already be there.
    void *rec = dbgripinxgnr_get_newrecb(ctx, &inx);
    Inc r(id, status, "b");
    memcpy(rec, r.b, sizeof r.b);
    dbgripinxar_add_record(ctx, &inx, 8);
  }
  int run() { return dbgripinxd_insnx_drv(ctx, itt::kInc, &pred, &ref); }
};

TEST_F(Ins, BatchesInsertOnlyAbsentKeysOnce) {
  for (uint64_t id = 1; id <= 4; ++id) ASSERT_EQ(itt::insert(ctx(), Inc(id, 1)), "");
  struct Case {
    const char *what;
    std::vector<uint64_t> ids;
    std::map<uint64_t, uint32_t> added;   // id -> status of the inserted row
  };
  // The status is the position in the batch, so the first of equal keys shows.
  std::vector<Case> cases = {
      {"all present", {1, 2, 3, 4}, {}},
      {"empty", {}, {}},
      {"absent and present", {2, 10, 3, 11}, {{10, 101}, {11, 103}}},
      {"repeated absent", {20, 20, 21, 20}, {{20, 100}, {21, 102}}},
      {"repeated present", {1, 1, 30}, {{30, 102}}},
  };
  // Grows from case to case, since all cases work on the same relation. Each check therefore also
  // shows that earlier rows were neither lost nor changed.
  std::map<uint64_t, uint32_t> expect = {{1, 1}, {2, 1}, {3, 1}, {4, 1}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.what);
    Batch b(ctx());
    // Statuses run from 100 upwards. For 20, 20, 21, 20 they are 100 to 103, so id 20 must end up
    // with 100 and id 21 with 102.
    for (size_t i = 0; i < cs.ids.size(); ++i) b.add(cs.ids[i], uint32_t(100 + i));
    ASSERT_EQ(b.run(), 1) << itt::top_text(ctx());
    for (auto &[id, st] : cs.added) expect[id] = st;
    auto got = itt::rows(ctx());
    ASSERT_EQ(got.size(), expect.size());
    for (auto &[id, st] : expect) EXPECT_EQ(got[id].status, st) << id;
    // The marks tell which keys were stored.
    for (size_t i = 0; i < cs.ids.size(); ++i)
      if (cs.ids[i] <= 4 && (i == 0 || cs.ids[i] != cs.ids[i - 1])) {
        // Only stored keys that do not repeat their predecessor are checked. In 1, 1, 30 that is
        // the first element alone: the second repeats it and 30 was absent.
        EXPECT_EQ(b.inx.elems[i].mark & 1, 1u) << i;
      }
  }
  // Reset empties the batch for the next use.
  Batch b(ctx(), 2);
  // These two records fill the capacity of 2, so the later add of 42 fits only because the reset
  // gave the places back.
  b.add(40, 1);
  b.add(41, 1);
  dbgripinxrs_reset(&b.inx);
  EXPECT_EQ(b.inx.count, 0);
  EXPECT_EQ(b.inx.cursor, b.inx.elems);
  b.add(42, 1);
  ASSERT_EQ(b.run(), 1) << itt::top_text(ctx());
  auto got = itt::rows(ctx());
  EXPECT_TRUE(got.count(42));
  EXPECT_FALSE(got.count(40));
}

TEST_F(Ins, BatchRefusals) {
  struct Case {
    const char *what;
    std::function<std::string(dbgc *)> run;   // the error text left
    const char *expect;
  };
  // Zeroed and never initialised; the three cases at the end of the list share it.
  dbgripinx never;
  memset(&never, 0, sizeof never);
  // Getting and adding a record raise their errors, so they run under protection, and the text is
  // read from the context afterwards.
  auto raised = [](dbgc *c, auto &&body) {
    EXPECT_NE(dbgc_protect(c, body), 0);
    return itt::top_text(c);
  };
  std::vector<Case> cases = {
      {"null batch",
       [](dbgc *c) {
         EXPECT_EQ(dbgripinxi_init(c, nullptr, itt::kInc, 0, 5, 8, 1), 0);
         return itt::top_text(c);
       },
       "dbgripinxi_1: invalid INXP"},
      {"key field outside the relation",
       [](dbgc *c) {
         // The relation has 27 fields, at positions 0 to 26, so 27 is the first one outside.
         dbgripinx x;
         EXPECT_EQ(dbgripinxi_init(c, &x, itt::kInc, 27, 5, itt::kIncSize, 1), 0);
         return itt::top_text(c);
       },
       "dbgripinxi_2: invalid key field"},
      {"past the capacity",
       [&](dbgc *c) {
         dbgripinx x;
         EXPECT_EQ(dbgripinxi_init(c, &x, itt::kInc, 0, 5, itt::kIncSize, 1), 1);
         std::string err = raised(c, [&] {
           dbgripinxgnr_get_newrecb(c, &x);
           dbgripinxar_add_record(c, &x, 8);
           // The capacity is 1 and already used, so asking for a second record is what raises,
           // before anything is added.
           dbgripinxgnr_get_newrecb(c, &x);
         });
         // Outside the protected body, so it runs after the raise too; the text was saved
         // beforehand and does not depend on this call.
         EXPECT_EQ(dbgripinxdt_destroy(c, &x), 1);
         return err;
       },
       "dbgripinxar_1: max exceeded"},
      {"get on an uninitialised batch", [&](dbgc *c) { return raised(c, [&] { dbgripinxgnr_get_newrecb(c, &never); }); },
       "dbgripinx: forgot inxi_init"},
      {"add on an uninitialised batch", [&](dbgc *c) { return raised(c, [&] { dbgripinxar_add_record(c, &never, 8); }); },
       "dbgripinx: forgot inxi_init"},
      {"destroy of an uninitialised batch",
       [&](dbgc *c) {
         // Unlike get and add, destroy reports the refusal by returning 0, so it needs no
         // protection.
         EXPECT_EQ(dbgripinxdt_destroy(c, &never), 0);
         return itt::top_text(c);
       },
       "dbgripinx: forgot inxi_init"},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.what);
    std::string err = cs.run(ctx());
    EXPECT_NE(err.find(cs.expect), std::string::npos) << err;
  }
}

}  // namespace
