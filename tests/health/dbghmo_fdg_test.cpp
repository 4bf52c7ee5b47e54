// Findings over real relation files: duplicates, parents and their child
// counts, closing, reading, deleting, and finding sets.
#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "health/hm_env.h"

namespace {

// Fixture that builds findings and owns them. Objects from make() are kept in objs, and TearDown
// releases their contents and then the objects, so the tests can share messages, lists and parents
// without freeing them.
class FdgTest : public hmt::HmTest {
 protected:
  // A finding object with its parameters "t" (hashed), one message and
  // optionally a parent.
  dbghmo_fdgobj *make(const std::string &t, uint32_t name_id = 100, uint32_t priority = 2,
                      dbghmo_fdgobj *parent = nullptr, uint32_t version = 1) {
    auto *o = new dbghmo_fdgobj;
    memset(o, 0, sizeof *o);
    dbghmo_infolist *l = nullptr;
    // The text constructor refuses an empty text, so a finding without parameters gets an
    // allocated list with room for one and nothing in it.
    if (t.empty()) {
      EXPECT_EQ(rc(dbghmo_infolist_allocate_object(ctx(), 2, name_id, 1, dbghmo_alloc, &l)), "");
    } else {
      // Parameters constructed from text are all marked as hashed, so the whole of t takes part in
      // the search for duplicates.
      EXPECT_EQ(run_call([&] {
                  dbghmo_infolist_construct_object(ctx(), 2, name_id, t.data(), uint32_t(t.size()), dbghmo_alloc, &l);
                }),
                "");
    }
    dbghmo_msgobj *m = nullptr;
    EXPECT_EQ(rc(dbghmo_message_allocate_object(ctx(), 1, dbghmo_alloc, &m)), "");
    EXPECT_EQ(rc(dbghmo_message_add_msg(ctx(), 1003, nullptr, nullptr, m)), "");
    // The null after m means no damage message; a finding read back then has a null dmsg.
    EXPECT_EQ(rc(dbghmo_initialize_fdg_object(ctx(), o, 1, name_id, "Block Corrupt", 7, "PERSISTENT_DATA", 1,
                                              priority, 0, version, m, nullptr, l, parent)),
              "");
    objs.push_back(o);
    return o;
  }
  // Returns the id of the newly stored row. For a duplicate this is not the id of the finding it
  // repeats, which is in o->fdg_id.
  uint64_t create(dbghmo_fdgobj *o) {
    uint64_t id = 0;
    EXPECT_EQ(rc(dbghmo_create_fdg_object(ctx(), o, &id)), "");
    return id;
  }
  // A missing row is reported as a test failure, but the test goes on with the zeroed record.
  dbghmm_fdgrec row(uint64_t id) {
    dbghmm_fdgrec r;
    memset(&r, 0, sizeof r);
    EXPECT_EQ(run_call([&] { dbghmm_read_fdgrec_byid(ctx(), id, &r); }), "");
    return r;
  }
  void TearDown() override {
    // The library frees what hangs off the object, while the object itself came from new and is
    // deleted here.
    for (auto *o : objs) {
      EXPECT_EQ(rc(dbghmo_free_fdg_object_contents(ctx(), dbghmo_free, o)), "");
      delete o;
    }
  }
  std::vector<dbghmo_fdgobj *> objs;
};

// Each report gets its own row. In a duplicate, rec.fdg_id is the id of that row, and fdg_id is
// the id of the first finding.
TEST_F(FdgTest, SecondReportIsStoredAsADuplicateOfTheFirst) {
  dbghmo_fdgobj *a = make("FILE=7;BLOCK=9");
  uint64_t ida = create(a);
  EXPECT_EQ(a->flags & DBGHMO_FDG_DUP, 0u);
  // The same pairs in another order must still match.
  dbghmo_fdgobj *b = make("BLOCK=9;FILE=7");
  uint64_t idb = create(b);
  EXPECT_NE(idb, ida);
  EXPECT_EQ(idb, b->rec.fdg_id);
  EXPECT_TRUE(b->flags & DBGHMO_FDG_DUP);
  EXPECT_EQ(uint64_t(b->fdg_id), ida);
  EXPECT_EQ(row(idb).flags & DBGHMO_FDGREC_DUP, DBGHMO_FDGREC_DUP);
  EXPECT_EQ(row(ida).flags & DBGHMO_FDGREC_DUP, 0u);
  // Another block, another version, another name id: no duplicate.
  for (dbghmo_fdgobj *o : {make("FILE=7;BLOCK=8"), make("FILE=7;BLOCK=9", 100, 2, nullptr, 2),
                           make("FILE=7;BLOCK=9", 101)}) {
    create(o);
    EXPECT_EQ(o->flags & DBGHMO_FDG_DUP, 0u);
  }
  // Without hashed parameters any open finding of the name id matches.
  dbghmo_fdgobj *z1 = make("", 300);
  create(z1);
  dbghmo_fdgobj *z2 = make("", 300);
  create(z2);
  EXPECT_EQ(uint64_t(z2->fdg_id), z1->rec.fdg_id);
  // A closed finding is not reused, however its rows come in the scan.
  ASSERT_EQ(rc(dbghmo_close_finding(ctx(), ida, 1)), "");
  dbghmo_fdgobj *c = make("FILE=7;BLOCK=9");
  create(c);
  EXPECT_EQ(c->flags & DBGHMO_FDG_DUP, 0u);
  // A finding that is no duplicate has the same value in both ids.
  EXPECT_EQ(uint64_t(c->fdg_id), c->rec.fdg_id);
}

// Two stored findings share the hash of their hashed parameters: an open
// one whose list differs (an extra unhashed parameter) and, after it, a
// closed one equal to the new report. Each row is tested for its status by
// itself, so the closed one is not reused.
TEST_F(FdgTest, ClosedRowAfterAnOpenOneOfTheSameHashIsNotReused) {
  // Built by hand, because make() would mark each parameter as hashed and this list needs one that
  // is not.
  dbghmo_fdgobj *open = new dbghmo_fdgobj;
  memset(open, 0, sizeof *open);
  // Registered while still zeroed, so that TearDown releases it even if an ASSERT below ends the
  // test early.
  objs.push_back(open);
  dbghmo_infolist *l = nullptr;
  ASSERT_EQ(rc(dbghmo_infolist_allocate_object(ctx(), 2, 900, 2, dbghmo_alloc, &l)), "");
  ASSERT_EQ(rc(dbghmo_infolist_param_add_text(ctx(), l, "A", "1", 1, 1)), "");
  // The last argument 0 keeps X out of the hash. A=1 alone then gives the same hash as the
  // one-parameter list made below.
  ASSERT_EQ(rc(dbghmo_infolist_param_add_text(ctx(), l, "X", "9", 1, 0)), "");
  dbghmo_msgobj *m = nullptr;
  ASSERT_EQ(rc(dbghmo_message_allocate_object(ctx(), 1, dbghmo_alloc, &m)), "");
  ASSERT_EQ(rc(dbghmo_initialize_fdg_object(ctx(), open, 1, 900, "n", 7, "c", 1, 2, 0, 1, m, nullptr, l, nullptr)), "");
  uint64_t oid = create(open);
  dbghmo_fdgobj *closed = make("A=1", 900);
  uint64_t cid = create(closed);
  EXPECT_EQ(closed->flags & DBGHMO_FDG_DUP, 0u);  // the lists differ
  EXPECT_EQ(uint64_t(open->rec.hash_code), closed->rec.hash_code);
  ASSERT_EQ(rc(dbghmo_close_finding(ctx(), cid, 1)), "");
  // Closing goes by finding, not by hash: the other row with the same hash stays open.
  EXPECT_EQ(row(oid).status, DBGHMO_FDG_OPEN);
  // The scan meets the open row, which passes the status test but differs,
  // then the closed row, which equals the report but is closed.
  dbghmo_fdgobj *again = make("A=1", 900);
  uint64_t aid = create(again);
  EXPECT_EQ(again->flags & DBGHMO_FDG_DUP, 0u);
  // Taking either stored row would have put its id here; the report must stand as a finding of its
  // own.
  EXPECT_EQ(uint64_t(again->fdg_id), aid);
  EXPECT_NE(aid, cid);
}

// A parent's status follows its number of open children: closed at 0, open from 1 on.
TEST_F(FdgTest, ParentOpensWithItsFirstChildAndClosesWithItsLast) {
  dbghmo_fdgobj *p = make("AREA=dict", 500, 2);
  uint64_t pid = 0;
  // Looks the parent up and stores it if there is none. A new parent starts closed, since it has
  // no child yet.
  ASSERT_EQ(rc(dbghmo_get_parent_fdg_object(ctx(), p, 0, &pid)), "");
  dbghmm_fdgrec pr = row(pid);
  EXPECT_EQ(pr.status, DBGHMO_FDG_CLOSED);
  EXPECT_EQ(pr.child_count, 0u);
  dbghmo_fdgobj *c1 = make("OBJ=1", 501, 0, p);
  uint64_t c1id = create(c1);
  pr = row(pid);
  EXPECT_EQ(pr.status, DBGHMO_FDG_OPEN);
  EXPECT_EQ(pr.child_count, 1u);
  // The parent was made with priority 2 and now has the 0 of its child.
  EXPECT_EQ(pr.priority, 0u);
  EXPECT_EQ(row(c1id).pfdg_id, pid);
  // The same parent is found again, closed or open.
  dbghmo_fdgobj *p2 = make("AREA=dict", 500, 2);
  uint64_t pid2 = 0;
  ASSERT_EQ(rc(dbghmo_get_parent_fdg_object(ctx(), p2, 0, &pid2)), "");
  EXPECT_EQ(pid2, pid);
  // A duplicate child does not count.
  dbghmo_fdgobj *c1again = make("OBJ=1", 501, 1, p2);
  create(c1again);
  EXPECT_TRUE(c1again->flags & DBGHMO_FDG_DUP);
  // The count stays at 1 because the repeated report adds a row but no new open finding.
  EXPECT_EQ(row(pid).child_count, 1u);
  // Closing by the duplicate's own id closes both rows, and the parent.
  ASSERT_EQ(rc(dbghmo_close_finding(ctx(), c1again->rec.fdg_id, 4)), "");
  EXPECT_EQ(row(c1id).status, DBGHMO_FDG_CLOSED);
  EXPECT_EQ(row(c1id).close_reason, 4u);
  EXPECT_EQ(row(c1again->rec.fdg_id).status, DBGHMO_FDG_CLOSED);
  pr = row(pid);
  EXPECT_EQ(pr.child_count, 0u);
  EXPECT_EQ(pr.status, DBGHMO_FDG_CLOSED);
  // The children carry the reason 4 passed in, while the parent gets the reason for having lost
  // its last child.
  EXPECT_EQ(pr.close_reason, DBGHMO_CLOSE_LAST_CHILD);
}

TEST_F(FdgTest, ReadDeleteAndUpdate) {
  dbghmo_fdgobj *a = make("X=1");
  uint64_t id = create(a);
  // The structure belongs to the test, but its lists and messages come from dbghmo_alloc. It is
  // not in objs and so has to be freed below.
  dbghmo_fdgobj got;
  memset(&got, 0, sizeof got);
  ASSERT_EQ(rc(dbghmo_read_fdg_object_by_id(ctx(), id, 0, dbghmo_alloc, &got)), "");
  EXPECT_EQ(hmt::text(got.rec.name), "Block Corrupt");
  ASSERT_NE(got.msg, nullptr);
  EXPECT_EQ(got.msg->num_used, 1u);
  EXPECT_EQ(got.dmsg, nullptr);
  ASSERT_NE(got.ifl, nullptr);
  EXPECT_EQ(got.ifl->num_used, 1u);
  a->rec.priority = 0;
  a->rec.type = 0;
  ASSERT_EQ(rc(dbghmo_update_fdg_object(ctx(), a, 0)), "");
  EXPECT_EQ(row(id).priority, 0u);
  EXPECT_EQ(row(id).type, 0u);
  ASSERT_EQ(rc(dbghmo_delete_fdg_object(ctx(), id)), "");
  // At this level a missing finding is an error, unlike dbghmm_delete_fdg_record, which accepts an
  // absent id.
  EXPECT_EQ(rc(dbghmo_delete_fdg_object(ctx(), id)), "48602(" + std::to_string(id) + ")");
  dbghmo_msgobj *m = nullptr;
  // The finding's messages went with it. A group without rows is not an error but an empty object,
  // which still has to be freed.
  ASSERT_EQ(rc(dbghmo_read_msgobj_bygrpid(ctx(), a->rec.msg_grpid, 3, dbghmo_alloc, &m)), "");
  EXPECT_EQ(m->num_used, 0u);
  dbghmo_message_free_object(ctx(), dbghmo_free, &m);
  EXPECT_EQ(rc(dbghmo_free_fdg_object_contents(ctx(), dbghmo_free, &got)), "");
  // A second free of the same contents must also succeed.
  EXPECT_EQ(rc(dbghmo_free_fdg_object_contents(ctx(), dbghmo_free, &got)), "");
  // With 32 characters the class name is one too long, and the call names that argument.
  std::string n32(32, 'n');
  dbghmo_fdgobj bad;
  memset(&bad, 0, sizeof bad);
  // The message and list are only borrowed from a. As bad is never registered or freed, they are
  // released once, with a.
  EXPECT_EQ(rc(dbghmo_initialize_fdg_object(ctx(), &bad, 1, 1, "n", 1, n32.c_str(), 0, 0, 0, 1, a->msg, nullptr,
                                            a->ifl, nullptr)),
            "48605('clsnamep')");
  EXPECT_EQ(uint64_t(bad.rec.fdg_id), 0u);
}

TEST_F(FdgTest, FindingSetsGrowWhenRead) {
  dbghmo_fdgsetobj *s = nullptr;
  ASSERT_EQ(rc(dbghmo_fdgset_allocate_object(ctx(), 25, dbghmo_alloc, &s)), "");
  for (uint64_t i = 1; i <= 25; ++i) ASSERT_EQ(rc(dbghmo_add_fdg_to_fdgset_object(ctx(), 1000 + i, s)), "");
  // The set has room for 25 ids and is full; adding does not enlarge it.
  EXPECT_EQ(rc(dbghmo_add_fdg_to_fdgset_object(ctx(), 1, s)), "48613()");
  uint64_t sid = 0;
  ASSERT_EQ(rc(dbghmo_create_fdgset_object(ctx(), s, &sid)), "");
  EXPECT_EQ(s->set_id, sid);
  dbghmo_fdgsetobj *r = nullptr;
  ASSERT_EQ(rc(dbghmo_read_fdgset_object_by_id(ctx(), sid, dbghmo_alloc, &r)), "");
  EXPECT_EQ(r->num_used, 25u);
  // Reading does enlarge a set: 25 members come back in an object with room for 30.
  EXPECT_EQ(r->num_alloc, 30u);
  // Sorted copy, so the order of the rows does not matter. The ids are 1001 to 1025.
  std::vector<uint64_t> ids(r->ids, r->ids + r->num_used);
  std::sort(ids.begin(), ids.end());
  for (uint64_t i = 0; i < 25; ++i) EXPECT_EQ(ids[i], 1001 + i);
  // A set of 20 also reads back with a capacity of 30, so the capacity is not simply the stored
  // count rounded up to the next ten.
  dbghmo_fdgsetobj *t = nullptr;
  ASSERT_EQ(rc(dbghmo_fdgset_allocate_object(ctx(), 20, dbghmo_alloc, &t)), "");
  for (uint64_t i = 1; i <= 20; ++i) ASSERT_EQ(rc(dbghmo_add_fdg_to_fdgset_object(ctx(), i, t)), "");
  EXPECT_EQ(rc(dbghmo_add_fdg_to_fdgset_object(ctx(), 21, t)), "48613()");
  uint64_t tid = 0;
  ASSERT_EQ(rc(dbghmo_create_fdgset_object(ctx(), t, &tid)), "");
  dbghmo_fdgsetobj *tr = nullptr;
  ASSERT_EQ(rc(dbghmo_read_fdgset_object_by_id(ctx(), tid, dbghmo_alloc, &tr)), "");
  EXPECT_EQ(tr->num_used, 20u);
  EXPECT_EQ(tr->num_alloc, 30u);
  dbghmo_fdgsetobj *z = nullptr;
  EXPECT_EQ(rc(dbghmo_fdgset_allocate_object(ctx(), 0, dbghmo_alloc, &z)), "48606('num_fdgs')");
  // Sets are not tracked by the fixture. The free function takes the address of the pointer and
  // sets it to null.
  for (auto *p : {&s, &r, &t, &tr}) {
    EXPECT_EQ(rc(dbghmo_fdgset_free_object(ctx(), dbghmo_free, p)), "");
    EXPECT_EQ(*p, nullptr);
  }
}

// Random creates and closes of children under parents, against a model of
// open children per parent.
TEST_F(FdgTest, RandomCreatesAndClosesKeepParentCounts) {
  // The fixed seed gives the same sequence on each run, so a failing step number can be reached
  // again.
  std::mt19937 rnd(1216);
  const int kParents = 3, kKinds = 4;
  dbghmo_fdgobj *parents[kParents];
  uint64_t pids[kParents];
  for (int p = 0; p < kParents; ++p) {
    parents[p] = make("P=" + std::to_string(p), 700, 2);
    ASSERT_EQ(rc(dbghmo_get_parent_fdg_object(ctx(), parents[p], 0, &pids[p])), "");
  }
  // Per (parent, kind): the first open row's id, or 0.
  std::map<std::pair<int, int>, uint64_t> open;
  for (int step = 0; step < 40; ++step) {
    int p = int(rnd() % kParents), k = int(rnd() % kKinds);
    auto key = std::make_pair(p, k);
    // About two steps in three create a child; the others close one, if that kind is open.
    if (rnd() % 3 != 0) {
      // The parent's number is part of the text, so kind 2 under parent 0 and under parent 1 are
      // different findings.
      dbghmo_fdgobj *c = make("P=" + std::to_string(p) + ";K=" + std::to_string(k), 701, 1, parents[p]);
      create(c);
      bool dup = (c->flags & DBGHMO_FDG_DUP) != 0;
      EXPECT_EQ(dup, open.count(key) > 0) << step;
      // Duplicates are left out of the model, as they must not change the parent's count.
      if (!dup) open[key] = c->rec.fdg_id;
    } else if (open.count(key)) {
      // Closing the first row closes its duplicates as well, so the next report of this kind has
      // to count as new.
      ASSERT_EQ(rc(dbghmo_close_finding(ctx(), open[key], 2)), "");
      open.erase(key);
    }
    // All parents are checked after each step, which also catches a change made to the wrong one.
    for (int q = 0; q < kParents; ++q) {
      uint32_t n = 0;
      for (auto &[kk, id] : open) n += kk.first == q;
      dbghmm_fdgrec pr = row(pids[q]);
      EXPECT_EQ(pr.child_count, n) << "parent " << q << " step " << step;
      EXPECT_EQ(pr.status, n ? DBGHMO_FDG_OPEN : DBGHMO_FDG_CLOSED) << "parent " << q << " step " << step;
    }
  }
}

}  // namespace
