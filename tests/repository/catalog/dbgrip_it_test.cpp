// The relation iterator and the predicate object: end of data and stop,
// refusals with their named errors, the packed layout of a relation the
// catalogue does not describe, restart with new binds and rewind.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

#include <algorithm>
#include <functional>

#include "repository/dbgrip_it_env.h"

namespace {

using itt::Inc;

// Fixture for the iterator and predicate tests. It adds nothing to the base, which supplies the
// context and the repository; the iterator contexts, buffers and predicates are built inside each
// test.
class It : public itt::IncTest {};

TEST_F(It, EmptyRelationEndsAtOnceAndStopsUnlessKeptOpen) {
  // Run once with the default flags and once with keep-open, because reaching the end differs only
  // in whether the iterator closes itself.
  for (uint32_t keep : {0u, uint32_t(DBGRIPIT_KEEPOPEN)}) {
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    it.flags |= keep;
    Inc r;
    ASSERT_EQ(dbgrip_relation_iterator(ctx(), &it, itt::kInc, nullptr, 1, r.b, nullptr), 1) << itt::top_text(ctx());
    EXPECT_TRUE(it.flags & DBGRIPIT_EOD);
    EXPECT_EQ(it.rcount, 0u);
    if (keep) {
      EXPECT_NE(it.rh, nullptr);
      EXPECT_TRUE(it.flags & DBGRIPIT_OPEN);
    } else {
      // Without keep-open the call that finds the end also stops the iterator, so the handle and
      // the subheap are already gone before any explicit stop.
      EXPECT_EQ(it.rh, nullptr);
      EXPECT_EQ(it.subheap, nullptr);
    }
    // A further call fetches nothing and changes nothing.
    uint32_t flags = it.flags;
    ASSERT_EQ(dbgrip_relation_iterator(ctx(), &it, itt::kInc, nullptr, 1, r.b, nullptr), 1);
    EXPECT_EQ(it.flags, flags);
    EXPECT_EQ(it.rcount, 0u);
    // In the default pass this stops an iterator that has already stopped itself, so a repeated
    // stop must still return 1.
    ASSERT_EQ(dbgripsit_stop_iterator_p(ctx(), &it), 1);
    EXPECT_EQ(it.rh, nullptr);
    EXPECT_EQ(it.subheap, nullptr);
  }
}

TEST_F(It, RowsLandAtTheCatalogueOffsetsAndTheCountGrows) {
  for (uint64_t id = 1; id <= 3; ++id) ASSERT_EQ(itt::insert(ctx(), Inc(id, uint32_t(10 * id), "fac" + std::to_string(id))), "");
  auto got = itt::rows(ctx());
  ASSERT_EQ(got.size(), 3u);
  for (uint64_t id = 1; id <= 3; ++id) EXPECT_EQ(got[id], (itt::Row{uint32_t(10 * id), "fac" + std::to_string(id)}));
  // Starts at a value that is not the answer, so the check on 3 passes only if the call really
  // wrote the count.
  uint32_t n = 99;
  ASSERT_EQ(dbgripgrc_get_rcount(ctx(), itt::kInc, nullptr, &n), 1) << itt::top_text(ctx());
  EXPECT_EQ(n, 3u);
}

// Refusals: each names its error and leaves the context stopped.
TEST_F(It, RefusalsRaiseTheirNamedErrors) {
  // A refusal is a run that returns 0 and leaves its text on the context. A null expect marks a
  // step that only prepares data for later cases, so the order of the list matters.
  struct Case {
    const char *what;
    std::function<int(dbgc *)> run;
    const char *expect;
  };
  Inc r1, r2;
  std::vector<Case> cases = {
      {"no magic",
       [&](dbgc *c) {
         dbgripitcx it;
         memset(&it, 0, sizeof it);
         return dbgrip_relation_iterator(c, &it, itt::kInc, nullptr, 1, r1.b, nullptr);
       },
       "dbgripitcx: forgot clr_itcx"},
      {"rows for the next case",
       [&](dbgc *c) {
         // The next case needs a stored row: on an empty relation its first call would reach the
         // end, and the second would then return 1 without looking further.
         EXPECT_EQ(itt::insert(c, Inc(1, 1)), "");
         EXPECT_EQ(itt::insert(c, Inc(2, 1)), "");
         return 0;
       },
       nullptr},
      {"buffer changed",
       [&](dbgc *c) {
         dbgripitcx it;
         dbgripclr_clear_itcx(&it);
         // If the first fetch itself fails, the 0 returned here still makes the case fail, because
         // the error text will not be the expected one.
         if (!dbgrip_relation_iterator(c, &it, itt::kInc, nullptr, 1, r1.b, nullptr)) return 0;
         int rc = dbgrip_relation_iterator(c, &it, itt::kInc, nullptr, 1, r2.b, nullptr);
         // Stopped on the error.
         EXPECT_EQ(it.rh, nullptr);
         return rc;
       },
       "dbgripriter_1: stp changed"},
      {"relation id 150",
       [&](dbgc *c) {
         dbgripitcx it;
         dbgripclr_clear_itcx(&it);
         return dbgrip_relation_iterator(c, &it, 150, nullptr, 1, nullptr, nullptr);
       },
       "dbgrip_rinfo_rid"},
      {"relation id 0xFFFE",
       [&](dbgc *c) { return dbgrip_dmldrv(c, DBGRIP_ACT_INSERT, 0xFFFE, r1.b, nullptr, nullptr, nullptr); },
       "dbgrip_rinfo_rid"},
      {"101st bind",
       [&](dbgc *c) {
         dbgrippred p;
         dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
         uint64_t v = 0;
         // Adding a bind raises its error instead of returning a status, so the call runs under
         // protection. A raise gives a nonzero result, and the comparison turns that into the 0
         // the loop expects; with no raise the case returns 1 and fails.
         return dbgc_protect(c, [&] {
                  for (int i = 0; i < 100; ++i) EXPECT_EQ(dbgrippred_add_bind(c, &p, &v, 8, 5, 1), i + 1);
                  dbgrippred_add_bind(c, &p, &v, 8, 5, 1);
                }) == 0;
       },
       "dbgrippred_add_bind_1"},
      {"81st projection",
       [&](dbgc *c) {
         dbgrippred p;
         dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
         // The same name fills all 80 places, so repeated names are not merged and each one counts
         // towards the limit. The 81st add returns 0 rather than raising.
         for (int i = 0; i < 80; ++i) EXPECT_EQ(dbgripafp_add_fldprj(c, &p, "status"), 1);
         return dbgripafp_add_fldprj(c, &p, "status");
       },
       "dbgripafnm_1: max count exceeded"},
      {"11th push-down",
       [&](dbgc *c) {
         dbgrippred p;
         dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
         static dbgrippdpred pd[11];
         // Ten push-downs are accepted, each with status 1; the eleventh, made from the last
         // element, must return 0.
         for (int i = 0; i < 10; ++i) EXPECT_EQ(dbgripapdp_add_pdpred(c, &p, &pd[i], 60, 2, 0, nullptr), 1);
         return dbgripapdp_add_pdpred(c, &p, &pd[10], 60, 2, 0, nullptr);
       },
       "dbgripapdp_1: max pdpred exceeded"},
      {"unknown projected field",
       [&](dbgc *c) {
         dbgrippred p;
         dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
         // The result of the add is ignored: the refusal is expected from the iterator call below,
         // where the name is matched against the fields of the relation.
         dbgripafp_add_fldprj(c, &p, "no_such_field");
         dbgripitcx it;
         dbgripclr_clear_itcx(&it);
         return dbgrip_relation_iterator(c, &it, itt::kInc, nullptr, 1, r1.b, &p);
       },
       "48311"},
      {"fields and projected pseudo-fields past 80",
       [&](dbgc *c) {
         dbgrippred p;
         dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
         // 27 fields of INCIDENT and 54 pseudo-fields: one slot too many.
         for (int i = 0; i < 54; ++i) EXPECT_EQ(dbgripafp2_add_fldprj2(c, &p, "ROWNUM", DBGRIP_PRJ_PSEUDO), 1);
         dbgripitcx it;
         dbgripclr_clear_itcx(&it);
         // Each add above succeeds, since 54 is below the limit of 80. Only here do the relation's
         // own fields join them, and 27 + 54 = 81 overflows.
         return dbgrip_relation_iterator(c, &it, itt::kInc, nullptr, 1, r1.b, &p);
       },
       "dbgripprj_1: max fields exceeded"},
      {"repository not set up",
       [&](dbgc *c) {
         auto *h = static_cast<dbgrhvdctx *>(c->hvdctx);
         // The flag lives on the shared context, not on the iterator, so it is cleared just for
         // this one call and set again before returning. Otherwise whatever uses the same context
         // afterwards would be refused too.
         h->flags &= ~uint32_t(DBGR_F_READY);
         dbgripitcx it;
         dbgripclr_clear_itcx(&it);
         int rc = dbgrip_relation_iterator(c, &it, itt::kInc, nullptr, 1, nullptr, nullptr);
         h->flags |= DBGR_F_READY;
         return rc;
       },
       "48315"},
  };
  for (const Case &cs : cases) {
    int rc = cs.run(ctx());
    // Preparation steps have no error to look for, and their return value is not checked.
    if (!cs.expect) continue;
    EXPECT_EQ(rc, 0) << cs.what;
    std::string err = itt::top_text(ctx());
    // The expected text is searched for as a part of the message, so surrounding wording does not
    // matter.
    EXPECT_NE(err.find(cs.expect), std::string::npos) << cs.what << ": " << err;
  }
}

// A relation the catalogue does not know: u16 slots at 2i, values from the
// first multiple of 4 after them, each 4-aligned.
TEST_F(It, RelationWithoutCatalogueLayoutIsPacked) {
  rt::Made m(repo);
  // The widths 4, 10 and 8 give the offsets checked below. Three slots take bytes 0 to 5, so A
  // starts at 8 and ends at 12; B takes 12 to 21, and the next multiple of 4 puts C at 24.
  ASSERT_EQ(m.fields({{"A", DBGRM_T_UB4, 4}, {"B", DBGRM_T_TEXT, 10}, {"C", DBGRM_T_UB8, 8}}), "");
  ASSERT_EQ(m.create("T3"), "");
  m.close();
  dbgripitcx w;
  dbgripclr_clear_itcx(&w);
  uint8_t rec[64] = {};
  for (uint32_t i = 1; i <= 2; ++i) {
    // Layout known once started: describe first.
    if (i == 1) {
      // The relation is found by name here, with the end marker in place of an id. The inserts
      // below continue with this started context and pass no name.
      ASSERT_EQ(dbgrip_start_iterator(ctx(), &w, DBGRIP_RID_END, "T3", rec, 2, nullptr), 1) << itt::top_text(ctx());
      ASSERT_EQ(w.fcnt, 3);
      EXPECT_EQ(w.fip[0].foff, 8);
      EXPECT_EQ(w.fip[1].foff, 12);
      EXPECT_EQ(w.fip[2].foff, 24);
      for (uint16_t f = 0; f < 3; ++f) EXPECT_EQ(w.fip[f].loff, 2 * f);
    }
    uint64_t c = 1000 + i;
    // Every packed field has a slot, fixed-width ones too.
    uint16_t alen = 4, blen = 3, clen = 8;
    // The slots at 0, 2 and 4 hold the actual lengths. B is declared 10 wide but carries 3 bytes,
    // so its slot is what tells a reader where the text ends.
    memcpy(rec + 0, &alen, 2);
    memcpy(rec + 4, &clen, 2);
    memcpy(rec + 8, &i, 4);
    memcpy(rec + 12, "xyz", 3);
    memcpy(rec + 2, &blen, 2);
    memcpy(rec + 24, &c, 8);
    // The last argument is true only for the second record, which ends the use of this context;
    // after the first one it stays open.
    ASSERT_EQ(dbgrip_insdrv(ctx(), &w, DBGRIP_RID_END, rec, i == 2), 1) << itt::top_text(ctx());
  }
  // Read back by name, through the own row buffer and the projection.
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  std::vector<std::pair<uint32_t, uint64_t>> got;
  for (;;) {
    // No buffer is passed, so each row is read from the iterator's own one through it.buf. The
    // lower-case name must find the relation created as T3.
    ASSERT_EQ(dbgrip_relation_iterator(ctx(), &it, DBGRIP_RID_END, "t3", 1, nullptr, nullptr), 1) << itt::top_text(ctx());
    if (it.flags & DBGRIPIT_EOD) break;
    auto *b = static_cast<uint8_t *>(it.buf);
    uint32_t a;
    uint64_t cv;
    uint16_t bl;
    memcpy(&a, b + 8, 4);
    memcpy(&cv, b + 24, 8);
    memcpy(&bl, b + 2, 2);
    // The text is cut by its length slot, not by a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b + 12), bl), "xyz");
    ASSERT_EQ(it.pcnt, 3);
    // Three maps are chained: projection place to field position, field position to the engine's
    // index, and that index to the address of the value. For C the chain must end at the same byte
    // as the offset of 24.
    EXPECT_EQ(it.vals[it.fidx[it.pmap[2]]], b + 24);
    got.emplace_back(a, cv);
  }
  // Sorted first, so the test does not depend on the order in which rows come back.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint64_t>>{{1, 1001}, {2, 1002}}));
}

TEST_F(It, RestartTakesTheNewBindAndRewindRepeatsTheRows) {
  // The remainder spreads the statuses evenly: ids 1 and 4 get 1, ids 2 and 5 get 2, ids 3 and 6
  // get 0.
  for (uint64_t id = 1; id <= 6; ++id) ASSERT_EQ(itt::insert(ctx(), Inc(id, uint32_t(id % 3))), "");
  dbgrippred p;
  dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, "status = :1");
  uint32_t want = 1;
  // The bind is given by address. Changing the variable later and restarting is enough to search
  // for another value, so the variable must outlive the scans.
  dbgrippred_add_bind(ctx(), &p, &want, 4, DBGRM_T_UB4, 1);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  // Needed because each scan runs to the end, where the iterator would otherwise close and leave
  // nothing to restart or rewind.
  it.flags |= DBGRIPIT_KEEPOPEN;
  Inc r;
  auto scan = [&] {
    std::vector<uint64_t> ids;
    for (;;) {
      if (!dbgrip_relation_iterator(ctx(), &it, itt::kInc, nullptr, 1, r.b, &p)) {
        // A fatal assertion cannot be used in a lambda that returns a value, so the failure is
        // recorded and the loop left by hand; staying in it could repeat the failing call forever.
        ADD_FAILURE() << itt::top_text(ctx());
        break;
      }
      if (it.flags & DBGRIPIT_EOD) break;
      ids.push_back(r.id());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(scan(), (std::vector<uint64_t>{1, 4}));
  want = 2;
  // The end flag has to be cleared as well, since a call that sees it fetches nothing.
  it.flags = (it.flags & ~DBGRIPIT_EOD) | DBGRIPIT_RESTART;
  EXPECT_EQ(scan(), (std::vector<uint64_t>{2, 5}));
  // The count begins again with the restart: 2 rows for the new bind, not 4 over both scans.
  EXPECT_EQ(it.rcount, 2u);
  // The bind is left alone here, so the rewound scan must give the same two ids.
  it.flags = (it.flags & ~DBGRIPIT_EOD) | DBGRIPIT_REWIND;
  EXPECT_EQ(scan(), (std::vector<uint64_t>{2, 5}));
  ASSERT_EQ(dbgripsit_stop_iterator_p(ctx(), &it), 1);
}

TEST_F(It, DescribeGivesFieldsAndProjectionWithoutFetching) {
  ASSERT_EQ(itt::insert(ctx(), Inc(7, 1)), "");
  dbgrippred p;
  dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, nullptr);
  // Field names match in either case, and asking for one twice yields two projection places that
  // point to the same field, as the map below shows.
  ASSERT_EQ(dbgripafp_add_fldprj(ctx(), &p, "STATUS"), 1);
  ASSERT_EQ(dbgripafp_add_fldprj(ctx(), &p, "status"), 1);
  ASSERT_EQ(dbgripafp_add_fldprj(ctx(), &p, "incident_id"), 1);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  ASSERT_EQ(dbgrip_describe_relation(ctx(), &it, itt::kInc, nullptr, nullptr, 1, &p), 1) << itt::top_text(ctx());
  EXPECT_EQ(it.fcnt, 27);
  // A row is stored, yet the count stays 0 because describing does not fetch.
  EXPECT_EQ(it.rcount, 0u);
  ASSERT_EQ(it.pcnt, 3);
  EXPECT_EQ(it.pmap[0], itt::kStatusPos);
  EXPECT_EQ(it.pmap[1], itt::kStatusPos);
  EXPECT_EQ(it.pmap[2], 0);
  EXPECT_EQ(it.rwbufsz, itt::kIncSize);
  // Goes there and back: the field position is turned into the engine's index, and the lookup must
  // return the position it came from.
  EXPECT_EQ(dbgripffid_find_field_id(&it, it.fidx[itt::kFacPos]), itt::kFacPos);
  ASSERT_EQ(dbgripsit_stop_iterator_p(ctx(), &it), 1);
  EXPECT_EQ(it.rwbuf, nullptr);
}

}  // namespace

namespace {

TEST_F(It, DumpShowsTheContextRelationAndPredicate) {
  dbgrippred p;
  dbgrippredi_init_pred_2(&p, 0, "status = :1");
  uint32_t v = 1;
  dbgrippred_add_bind(ctx(), &p, &v, 4, DBGRM_T_UB4, 1);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  ASSERT_EQ(dbgrip_start_iterator(ctx(), &it, itt::kInc, nullptr, nullptr, 1, &p), 1) << itt::top_text(ctx());
  auto saved = ctx()->printf_out;
  // The context's print function is swapped for one that collects text, and put back straight
  // after the dump so later output goes its usual way.
  ctx()->printf_out = &rt::print_capture;
  std::string &g_dump = rt::printed();
  // The capture buffer is shared, so earlier text must go or the heading would not be found at
  // position 0.
  g_dump.clear();
  dbgripditcx_dump_itcx(ctx(), &it);
  ctx()->printf_out = saved;
  char head[64];
  snprintf(head, sizeof head, "dbgripitcx: dumping itcx (0x%llx)\n", (unsigned long long)uintptr_t(&it));
  EXPECT_EQ(g_dump.find(head), 0u) << g_dump;
  // Only stable pieces are compared; the full flag word and the versions are left out. Mode 1 is
  // the argument of the start call, bcnt=1 is the single bind, and rcnt=0 holds because nothing
  // was fetched.
  for (const char *want : {"  mgc=0x1357, flg=0x", ", mode=1, rcnt=0", "  rid=2, rname=[INCIDENT], flg=0x800a, curver=",
                           "  lowver=", ", fcount=27 \n", "  predstr=[status = :1], prid=0x0, bcnt=1, pflg=0\n"})
    EXPECT_NE(g_dump.find(want), std::string::npos) << want << "\n" << g_dump;
  ASSERT_EQ(dbgripsit_stop_iterator_p(ctx(), &it), 1);
}

}  // namespace
