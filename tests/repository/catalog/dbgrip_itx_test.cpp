// The DML driver: its action table case by case, transaction mode 1 with
// nested calls and a child killed in the middle of an update, and a
// randomised series of actions checked against a map.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "diag/repository/engine/dbgrmxc.h"
#include "repository/dbgrip_it_env.h"
#include "repository/xact_env.h"

namespace {

using itt::Inc;
using itt::Row;
using Rows = std::map<uint64_t, Row>;
// The test that uses this relation creates it itself, next to the INCIDENT relation that the other
// calls write.
constexpr uint32_t kProblem = 3;

class Dml : public itt::IncTest {
 protected:
  void SetUp() override {
    itt::IncTest::SetUp();
    // Sequence numbers begin at 500 here, while the children of the kill test start at 1001 and
    // up, so the two ranges begin well apart.
    xt::set_next_seq(ctx(), 500);
  }
  // gtest runs this after a failed assertion too, so mode 1 set by a test is put back to 0 in
  // either case.
  void TearDown() override { *dbgrip_xact_mode(ctx()) = 0; }
};

// A prepare callback that answers from a script and records what it was
// asked; on an insert it fills the record from the next id.
struct Script {
  // One answer per call, in order. As the cases below show, 2 performs the action and goes on, 3
  // performs it and ends, and 1 ends without performing it.
  std::vector<uint32_t> answers;
  // The action codes as the callback received them. An upsert shows up here as the insert (2) or
  // the update (3) it turned into.
  std::vector<uint32_t> actions;
  uint64_t next_id = 100;
  // Runs after the id has been filled in, so it may overwrite any part of the record, the id
  // included.
  std::function<void(dbgc *, dbgripitcx *)> also;
};
uint32_t scripted(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  auto *s = static_cast<Script *>(cbctx);
  // Taken before the push, so the first call has n = 0 and reads answers[0].
  size_t n = s->actions.size();
  s->actions.push_back(action);
  // Only an insert takes a new id. On an update the buffer holds the matched row, whose id has to
  // stay.
  if (action == DBGRIP_ACT_INSERT) {
    auto *b = static_cast<uint8_t *>(itcx->buf);
    uint64_t id = s->next_id++;
    memcpy(b + itt::kId, &id, 8);
  }
  if (s->also) s->also(ctx, itcx);
  // A call beyond the script ends the series instead of repeating it, and the extra entry in
  // actions then fails the comparison.
  return n < s->answers.size() ? s->answers[n] : DBGRIP_CB_STOP;
}

// A condition with one bound value. The predicate keeps the address of u8 or u4 inside this
// object, so a Bind must not be copied or moved and has to outlive the driver call that uses it.
struct Bind {
  dbgrippred p;
  uint64_t u8 = 0;
  uint32_t u4 = 0;
  Bind(dbgc *ctx, const char *text, uint64_t id) {
    dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, text);
    u8 = id;
    dbgrippred_add_bind(ctx, &p, &u8, 8, DBGRM_T_SEQ, 1);
  }
  // The type of the argument picks the constructor and with it the bind type. A plain int literal
  // would be ambiguous between the two, hence the uint32_t(2) and uint64_t(50) at the calls.
  Bind(dbgc *ctx, const char *text, uint32_t v) {
    dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, text);
    u4 = v;
    dbgrippred_add_bind(ctx, &p, &u4, 4, DBGRM_T_UB4, 1);
  }
};

TEST_F(Dml, ActionTable) {
  struct Case {
    const char *what;
    std::function<int(dbgc *, Script &)> run;
    std::vector<uint32_t> asked;     // actions the prepare callback saw
    Rows after;
    const char *error;               // named error, or null for success
  };
  // Rows 2 and 3 share status 2, so a single condition can match two rows while row 1 shows that
  // others are left alone.
  const Rows base = {{1, {1, "a"}}, {2, {2, "b"}}, {3, {2, "c"}}};
  // The "zz" must not turn up in any result: the update that reads this source marks the status
  // only.
  Inc src(0, 77, "zz");
  std::vector<Case> cases = {
      {"insert without callback",
       [&](dbgc *c, Script &) {
         Inc r(9, 9, "new");
         return dbgrip_dmldrv(c, DBGRIP_ACT_INSERT, itt::kInc, r.b, nullptr, nullptr, nullptr);
       },
       {},
       {{1, {1, "a"}}, {2, {2, "b"}}, {3, {2, "c"}}, {9, {9, "new"}}},
       nullptr},
      {"insert answered 2, 2, 3",
       [&](dbgc *c, Script &s) {
         // Three calls give three rows. Only the id changes between them (100, 101, 102), and
         // status 5 and "cb" stay in the record from one insert to the next.
         s.answers = {2, 2, 3};
         Inc r(0, 5, "cb");
         return dbgrip_dmldrv(c, DBGRIP_ACT_INSERT, itt::kInc, r.b, nullptr, &scripted, &s);
       },
       {2, 2, 2},
       {{1, {1, "a"}}, {2, {2, "b"}}, {3, {2, "c"}}, {100, {5, "cb"}}, {101, {5, "cb"}}, {102, {5, "cb"}}},
       nullptr},
      {"update without callback, every match",
       [&](dbgc *c, Script &) {
         Bind b(c, "status = :1", uint32_t(2));
         Inc r;
         // Only the marked field comes from the source.
         b.p.updsrc = src.b;
         // updset is a bitmap over field positions: the byte is position / 8 and the bit position
         // % 8, so a position of 10 would be bit 2 of byte 1.
         b.p.updset[itt::kStatusPos / 8] |= uint8_t(1u << (itt::kStatusPos % 8));
         return dbgrip_dmldrv(c, DBGRIP_ACT_UPDATE, itt::kInc, r.b, &b.p, nullptr, nullptr);
       },
       {},
       {{1, {1, "a"}}, {2, {77, "b"}}, {3, {77, "c"}}},
       nullptr},
      {"upsert with no match inserts once",
       [&](dbgc *c, Script &s) {
         // The answer 2 would let a plain insert go on, but the insert of an upsert happens once,
         // so the callback is asked a single time.
         s.answers = {2};
         s.next_id = 50;
         // The scan passed over other rows: the callback fills the record.
         s.also = [](dbgc *, dbgripitcx *it) {
           Inc want(50, 8, "up");
           memcpy(it->buf, want.b, sizeof want.b);
         };
         Bind b(c, "incident_id = :1", uint64_t(50));
         Inc r(0, 8, "up");
         return dbgrip_dmldrv(c, DBGRIP_ACT_UPSERT, itt::kInc, r.b, &b.p, &scripted, &s);
       },
       {2},
       {{1, {1, "a"}}, {2, {2, "b"}}, {3, {2, "c"}}, {50, {8, "up"}}},
       nullptr},
      {"upsert with two matches updates both",
       [&](dbgc *c, Script &s) {
         s.answers = {2, 2};
         // The buffer already holds the matched row. Writing just the status keeps "b" and "c" in
         // place.
         s.also = [](dbgc *, dbgripitcx *it) {
           uint32_t v = 40;
           memcpy(static_cast<uint8_t *>(it->buf) + itt::kStatus, &v, 4);
         };
         Bind b(c, "status = :1", uint32_t(2));
         Inc r;
         return dbgrip_dmldrv(c, DBGRIP_ACT_UPSERT, itt::kInc, r.b, &b.p, &scripted, &s);
       },
       {3, 3},
       {{1, {1, "a"}}, {2, {40, "b"}}, {3, {40, "c"}}},
       nullptr},
      {"delete stopped at once",
       [&](dbgc *c, Script &s) {
         // With no predicate all three rows are candidates, so finding them all afterwards shows
         // that the answer 1 took effect before the first delete.
         s.answers = {1};
         Inc r;
         return dbgrip_dmldrv(c, DBGRIP_ACT_DELETE, itt::kInc, r.b, nullptr, &scripted, &s);
       },
       {5},
       base,
       nullptr},
      {"delete of one match",
       [&](dbgc *c, Script &) {
         Bind b(c, "incident_id = :1", uint64_t(2));
         Inc r;
         return dbgrip_dmldrv(c, DBGRIP_ACT_DELETE, itt::kInc, r.b, &b.p, nullptr, nullptr);
       },
       {},
       {{1, {1, "a"}}, {3, {2, "c"}}},
       nullptr},
      {"action 7",
       [&](dbgc *c, Script &) {
         Inc r;
         return dbgrip_dmldrv(c, 7, itt::kInc, r.b, nullptr, nullptr, nullptr);
       },
       {},
       base,
       "dbgrip_dml_drv_1: unsupported DML action."},
      {"upsert without callback",
       [&](dbgc *c, Script &) {
         Inc r;
         return dbgrip_dmldrv(c, DBGRIP_ACT_UPSERT, itt::kInc, r.b, nullptr, nullptr, nullptr);
       },
       {},
       base,
       "dbgrip_upsert_cbf_1: CBF must tbe provided"},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.what);
    // The cases change the rows, so the relation is dropped, created and filled again for each; no
    // case depends on the order of the table.
    ASSERT_EQ(dbgrmmddr_destroy_relation_full(ctx(), "INCIDENT", 1, nullptr), 1) << itt::top_text(ctx());
    ASSERT_EQ(itt::create_cat(ctx(), itt::kInc), "");
    for (auto &[id, r] : base) ASSERT_EQ(itt::insert(ctx(), Inc(id, r.status, r.fac)), "");
    Script s;
    int rc = cs.run(ctx(), s);
    if (cs.error) {
      EXPECT_EQ(rc, 0);
      std::string err = itt::top_text(ctx());
      EXPECT_NE(err.find(cs.error), std::string::npos) << err;
    } else {
      EXPECT_EQ(rc, 1) << itt::top_text(ctx());
    }
    EXPECT_EQ(s.actions, cs.asked);
    Rows got = itt::rows(ctx());
    // Equal sizes, together with finding each expected id below, rule out extra rows as well as
    // missing ones.
    EXPECT_EQ(got.size(), cs.after.size());
    for (auto &[id, r] : cs.after) {
      EXPECT_TRUE(got.count(id)) << id;
      // operator[] would add an empty row for a missing id, so the lookup is guarded.
      if (got.count(id)) {
        EXPECT_EQ(got[id].status, r.status) << id;
        EXPECT_EQ(got[id].fac, r.fac) << id;
      }
    }
  }
}

// Mode 1: an insert whose prepare callback inserts through the driver
// again runs in one transaction, committed when the outer call ends; a
// failure ends it keeping the before image and the depth comes back.
TEST_F(Dml, TransactionModeOneCommitsOnceAcrossNestedCalls) {
  *dbgrip_xact_mode(ctx()) = DBGRIP_XM_AUTO;
  // Read before PROBLEM is created, so the difference of 1 expected at the end covers that step as
  // well as both inserts.
  uint64_t seq0 = xt::next_seq(ctx());
  Script s;
  // Perform and end: the callback is asked once, and so the nested insert runs once.
  s.answers = {2 | 1};
  bool inner_saw_xact = false;
  // The inner call writes another relation: the outer one holds its lock.
  ASSERT_EQ(itt::create_cat(ctx(), kProblem), "");
  s.also = [&](dbgc *c, dbgripitcx *) {
    // The prepare callback runs inside the outer call, which has already raised the depth to 1.
    EXPECT_EQ(*dbgrip_xact_depth(c), 1);
    uint8_t prob[780] = {};
    uint64_t pid = 7;
    memcpy(prob, &pid, 8);
    EXPECT_EQ(dbgrip_dmldrv(c, DBGRIP_ACT_INSERT, kProblem, prob, nullptr, nullptr, nullptr), 1) << itt::top_text(c);
    // Checked after the inner call has returned. Had it committed by itself, rel_xaction would be
    // null, and a wrong depth count would not read 1.
    inner_saw_xact = c->rel_xaction != nullptr && *dbgrip_xact_depth(c) == 1;
  };
  Inc r(0, 1, "outer");
  ASSERT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_INSERT, itt::kInc, r.b, nullptr, &scripted, &s), 1)
      << itt::top_text(ctx());
  EXPECT_TRUE(inner_saw_xact);
  EXPECT_EQ(ctx()->rel_xaction, nullptr);
  EXPECT_EQ(*dbgrip_xact_depth(ctx()), 0);
  // Both inserts share one sequence number; two separate commits would have used two.
  EXPECT_EQ(xt::next_seq(ctx()) - seq0, 1u);
  Rows got = itt::rows(ctx());
  EXPECT_EQ(got.size(), 1u);
  // Id 100 is the script's first next_id, which replaced the 0 the outer record came with.
  EXPECT_TRUE(got.count(100));
  uint32_t n = 0;
  ASSERT_EQ(dbgripgrc_get_rcount(ctx(), kProblem, nullptr, &n), 1) << itt::top_text(ctx());
  EXPECT_EQ(n, 1u);

  // A failing call: depth restored, transaction ended.
  Inc bad;
  // Mode 1 is still on, so this refused action goes through the transaction handling as well.
  EXPECT_EQ(dbgrip_dmldrv(ctx(), 7, itt::kInc, bad.b, nullptr, nullptr, nullptr), 0);
  itt::top_text(ctx());
  EXPECT_EQ(*dbgrip_xact_depth(ctx()), 0);
  EXPECT_EQ(ctx()->rel_xaction, nullptr);
}

// A child updates every row in mode 1 and is killed at each of its writes
// in turn; after recovery the rows are the committed ones, never a mix.
TEST_F(Dml, ChildKilledMidUpdateLeavesTheEarlierRowsAfterRollback) {
  Rows before;
  // The text differs between neighbouring ids: id 1 has ten times 'b', id 26 ten times 'a', id 27
  // 'b' again. Rows restored in the wrong place would show.
  for (uint64_t id = 1; id <= 40; ++id) before[id] = Row{1, std::string(10, char('a' + id % 26))};
  int kills = 0;
  // The number of the write at which the child dies. The loop normally leaves through the break
  // below, once a child finishes before reaching that write; 200 is only an upper bound.
  for (int at = 1; at < 200; ++at) {
    ASSERT_EQ(dbgrmmddr_destroy_relation_full(ctx(), "INCIDENT", 1, nullptr), 1) << itt::top_text(ctx());
    ASSERT_EQ(itt::create_cat(ctx(), itt::kInc), "");
    for (auto &[id, r] : before) ASSERT_EQ(itt::insert(ctx(), Inc(id, r.status, r.fac)), "");
    // A number of its own for each child: 1001 in the first round, 1002 in the second.
    uint64_t seq = 1000 + uint64_t(at);
    int st = xt::killed_child(repo.base(), at, [&](rt::Repo &child) {
      xt::set_next_seq(child.ctx(), seq);
      *dbgrip_xact_mode(child.ctx()) = DBGRIP_XM_AUTO;
      Inc src(0, 2, "");
      dbgrippred p;
      dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
      p.updsrc = src.b;
      p.updset[itt::kStatusPos / 8] |= uint8_t(1u << (itt::kStatusPos % 8));
      Inc r;
      // The driver returns nonzero for success, which is turned into exit status 0. Status 3 marks
      // a refused update, so it can't pass for a finished one.
      return dbgrip_dmldrv(child.ctx(), DBGRIP_ACT_UPDATE, itt::kInc, r.b, &p, nullptr, nullptr) ? 0 : 3;
    });
    ASSERT_NE(st, -1);
    Rows after_all = before;
    for (auto &[id, r] : after_all) r.status = 2;
    // The update needed fewer writes than this round's number, so it ran to its end and all rows
    // must carry the new status.
    if (WIFEXITED(st)) {
      ASSERT_EQ(WEXITSTATUS(st), 0) << at;
      EXPECT_EQ(itt::rows(ctx()).size(), after_all.size());
      for (auto &[id, r] : itt::rows(ctx())) EXPECT_EQ(r.status, 2u) << id;
      break;
    }
    // Any other signal would be a crash of the child's own and not the planned kill.
    ASSERT_EQ(WTERMSIG(st), SIGKILL) << at;
    ++kills;
    // This has to come before the rows are read, since the child may have left some of them
    // updated. It must return 1 wherever the kill fell.
    ASSERT_EQ(dbgrmxcr_rollback(ctx(), 0), 1) << itt::top_text(ctx()) << at;
    Rows got = itt::rows(ctx());
    ASSERT_EQ(got.size(), before.size()) << at;
    for (auto &[id, r] : got) {
      EXPECT_EQ(r.status, 1u) << "kill " << at << " id " << id;
      EXPECT_EQ(r.fac, before[id].fac) << at;
    }
  }
  // Without this the test would pass if the first child simply finished and nothing was ever
  // recovered.
  EXPECT_GE(kills, 3);
}

// Random inserts, updates, upserts and deletes by id, the model a map.
TEST_F(Dml, RandomisedSeriesMatchesAMap) {
  // A fixed seed makes the series the same on each run, so a failing step can be repeated.
  std::mt19937 rng(4811);
  Rows model;
  for (int step = 0; step < 300; ++step) {
    // Only 40 ids for 300 steps, so the actions often meet a row that exists, and often one that
    // does not.
    uint64_t id = 1 + rng() % 40;
    uint32_t v = rng() % 1000;
    int op = int(rng() % 4);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " id " + std::to_string(id));
    Bind b(ctx(), "incident_id = :1", id);
    Inc r(id, v, "f" + std::to_string(v % 7));
    if (op == 0) {
      if (model.count(id)) continue;   // ids stay unique
      ASSERT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_INSERT, itt::kInc, r.b, nullptr, nullptr, nullptr), 1)
          << itt::top_text(ctx());
      model[id] = Row{v, r.fac()};
    } else if (op == 1) {
      Inc src(0, v, r.fac());
      b.p.updsrc = src.b;
      b.p.updset[itt::kStatusPos / 8] |= uint8_t(1u << (itt::kStatusPos % 8));
      b.p.updset[itt::kFacPos / 8] |= uint8_t(1u << (itt::kFacPos % 8));
      Inc cur;
      ASSERT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_UPDATE, itt::kInc, cur.b, &b.p, nullptr, nullptr), 1)
          << itt::top_text(ctx());
      // An update without a match still returns 1 and adds nothing, so the model changes only for
      // an id it already has.
      if (model.count(id)) model[id] = Row{v, src.fac()};
    } else if (op == 2) {
      struct Up {
        Inc want;
      } up{r};
      // The lambda captures nothing, as it must to become a plain function pointer; the wanted row
      // reaches it through the context argument.
      auto cb = [](dbgc *, dbgripitcx *it, void *cx, uint32_t) -> uint32_t {
        auto *u = static_cast<Up *>(cx);
        auto *buf = static_cast<uint8_t *>(it->buf);
        // Both an update and an insert write the wanted row.
        memcpy(buf + itt::kId, u->want.b + itt::kId, 8);
        memcpy(buf + itt::kStatus, u->want.b + itt::kStatus, 4);
        memcpy(buf + itt::kFac, u->want.b + itt::kFac, 11);
        memcpy(buf + itt::kFacLen, u->want.b + itt::kFacLen, 2);
        return DBGRIP_CB_PERFORM;
      };
      Inc cur;
      ASSERT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_UPSERT, itt::kInc, cur.b, &b.p, cb, &up), 1) << itt::top_text(ctx());
      // The row exists afterwards whether it was updated or inserted, so the model needs no case
      // distinction.
      model[id] = Row{v, r.fac()};
    } else {
      Inc cur;
      ASSERT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_DELETE, itt::kInc, cur.b, &b.p, nullptr, nullptr), 1)
          << itt::top_text(ctx());
      model.erase(id);
    }
    // The whole relation is compared at steps 24, 49 and so on up to 299, not after each action.
    if (step % 25 == 24) {
      Rows got = itt::rows(ctx());
      ASSERT_EQ(got.size(), model.size());
      for (auto &[k, m] : model) {
        ASSERT_TRUE(got.count(k)) << k;
        EXPECT_EQ(got[k].status, m.status) << k;
        EXPECT_EQ(got[k].fac, m.fac) << k;
      }
      uint32_t n = 0;
      ASSERT_EQ(dbgripgrc_get_rcount(ctx(), itt::kInc, nullptr, &n), 1);
      EXPECT_EQ(n, model.size());
    }
  }
}

}  // namespace
