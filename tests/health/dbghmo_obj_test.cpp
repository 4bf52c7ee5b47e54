// Run and recommendation objects over real relation files, the id cache
// and the hash code of a parameter list.
#include <tuple>
#include <vector>

#include "health/hm_env.h"
#include "kernel/kgg.h"

namespace {

class ObjTest : public hmt::HmTest {
 protected:
  // Turns "NAME=value;NAME=value" text into a parameter list. A run or recommendation object
  // initialized with the list takes it over and frees it with its contents; until then the test
  // owns it.
  dbghmo_infolist *params(const std::string &t) {
    dbghmo_infolist *l = nullptr;
    EXPECT_EQ(run_call([&] {
                dbghmo_infolist_construct_object(ctx(), 0, 5, t.data(), uint32_t(t.size()), dbghmo_alloc, &l);
              }),
              "");
    return l;
  }
  // Returns the error text, empty on success; the hash itself goes to *h.
  std::string hash_of(const dbghmo_infolist *l, uint64_t *h) {
    return run_call([&] { dbghmo_get_hash_code(ctx(), l, h); });
  }
};

TEST_F(ObjTest, RunLifecycle) {
  dbghmo_runobj run;
  memset(&run, 0, sizeof run);
  // No run name is given, so one is built from the new id as "HM_RUN_" plus the number, which is
  // checked after the read below.
  ASSERT_EQ(rc(dbghmo_initialize_run_object(ctx(), &run, nullptr, "Dictionary Check", 9, 60, 1, 0, 0,
                                            params("TABLE=t1;MODE=full"))),
            "");
  EXPECT_EQ(run.rec.status, 1u);
  // The start time is not a value yet: a special length marks it as "now", while length 0 means
  // not set.
  EXPECT_EQ(run.rec.start_time.len, DBGHM_LEN_NOW);
  EXPECT_EQ(run.rec.end_time.len, 0u);
  uint64_t id = 0;
  ASSERT_EQ(rc(dbghmo_create_run_object(ctx(), &run, &id)), "");
  // The id was already drawn by the initialize call; creating the run only reports it.
  EXPECT_EQ(id, run.rec.run_id);
  std::string name = "HM_RUN_" + std::to_string(id);

  dbghmo_runobj got;
  memset(&got, 0, sizeof got);
  ASSERT_EQ(rc(dbghmo_read_run_obj_byid(ctx(), id, 0, dbghmo_alloc, &got)), "");
  EXPECT_EQ(hmt::text(got.rec.run_name), name);
  EXPECT_EQ(hmt::text(got.rec.check_name), "Dictionary Check");
  ASSERT_NE(got.ifl, nullptr);
  EXPECT_EQ(got.ifl->num_used, 2u);
  // The list was built with id 0, so storing the run must have put the run id on its parameters.
  EXPECT_EQ(uint64_t(got.ifl->info_id), id);
  // Keeps the stored start time for comparison after the updates, which must not change it.
  uint8_t start[DBGHM_JTIM_SIZE];
  memcpy(start, got.rec.start_time.val, sizeof start);

  // The same name again is refused.
  dbghmo_runobj again;
  memset(&again, 0, sizeof again);
  // Initializing with a name already in use succeeds; the duplicate is found only when the run is
  // created.
  dbghmo_infolist *p2 = params("A=1");
  ASSERT_EQ(rc(dbghmo_initialize_run_object(ctx(), &again, name.c_str(), "Dictionary Check", 9, 60, 1, 0, 0, p2)),
            "");
  uint64_t id2 = 0;
  EXPECT_EQ(rc(dbghmo_create_run_object(ctx(), &again, &id2)), "48600('" + name + "')");

  // Updates: flag 0 moves modified_time only, flag 1 also end_time; the
  // start time survives an object that holds another value.
  run.rec.status = 5;
  memset(run.rec.start_time.val, 0x11, DBGHM_JTIM_SIZE);
  run.rec.start_time.len = DBGHM_JTIM_SIZE;
  ASSERT_EQ(rc(dbghmo_update_run_object(ctx(), &run, 0)), "");
  dbghmm_runrec row;
  ASSERT_EQ(run_call([&] { dbghmm_read_runrec_byid(ctx(), id, &row); }), "");
  EXPECT_EQ(row.status, 5u);
  EXPECT_EQ(memcmp(row.start_time.val, start, sizeof start), 0);
  EXPECT_EQ(row.end_time.len, 0u);
  EXPECT_EQ(row.modified_time.len, DBGHM_JTIM_SIZE);
  ASSERT_EQ(rc(dbghmo_update_run_object(ctx(), &run, DBGHMO_RUN_END)), "");
  ASSERT_EQ(run_call([&] { dbghmm_read_runrec_byid(ctx(), id, &row); }), "");
  EXPECT_EQ(row.end_time.len, DBGHM_JTIM_SIZE);
  EXPECT_EQ(memcmp(row.start_time.val, start, sizeof start), 0);

  // Updating a run that was never stored stores nothing.
  dbghmo_runobj ghost = again;
  ghost.rec.run_id = 987654;
  // The update itself reports success, so only the read that follows shows that no row was added.
  ASSERT_EQ(rc(dbghmo_update_run_object(ctx(), &ghost, 1)), "");
  EXPECT_EQ(run_call([&] { dbghmm_read_runrec_byid(ctx(), 987654, &row); }), "48601(987654)");

  ASSERT_EQ(rc(dbghmo_delete_run_object(ctx(), id)), "");
  EXPECT_EQ(rc(dbghmo_delete_run_object(ctx(), id)), "48601(" + std::to_string(id) + ")");
  dbghmo_infolist *left = nullptr;
  // Deleting the run removes its parameters too. Reading them afterwards gives an empty list and
  // no error, and that list still has to be freed.
  ASSERT_EQ(rc(dbghmo_read_ifl_obj_byid(ctx(), id, 0, 0, 30, dbghmo_alloc, &left)), "");
  EXPECT_EQ(left->num_used, 0u);
  dbghmo_infolist_free_object(ctx(), dbghmo_free, &left);

  for (dbghmo_runobj *o : {&run, &got, &again}) {
    EXPECT_EQ(rc(dbghmo_free_run_object_contents(ctx(), dbghmo_free, o)), "");
    EXPECT_EQ(o->ifl, nullptr);
    EXPECT_EQ(rc(dbghmo_free_run_object_contents(ctx(), dbghmo_free, o)), "");  // twice is harmless
  }
}

TEST_F(ObjTest, NamesThatDoNotFitAreRefusedBeforeAnythingIsStored) {
  dbghmo_runobj run;
  memset(&run, 0, sizeof run);
  dbghmo_infolist *p = params("A=1");
  // One character more than a name can hold; the 31 characters used further down fit exactly.
  std::string n32(32, 'n');
  EXPECT_EQ(rc(dbghmo_initialize_run_object(ctx(), &run, n32.c_str(), "c", 0, 0, 0, 0, 0, p)), "48605('namep')");
  EXPECT_EQ(rc(dbghmo_initialize_run_object(ctx(), &run, "r", n32.c_str(), 0, 0, 0, 0, 0, p)),
            "48605('check_namep')");
  // An id still at 0 shows that the refused calls failed before drawing one.
  EXPECT_EQ(uint64_t(run.rec.run_id), 0u);
  // Unlike the run name, the check name may not be null.
  EXPECT_EQ(rc(dbghmo_initialize_run_object(ctx(), &run, "r", nullptr, 0, 0, 0, 0, 0, p)), "48605('check_namep')");
  EXPECT_EQ(rc(dbghmo_initialize_run_object(ctx(), &run, "r", "c", 0, 0, 0, 0, 0, nullptr)), "48605('run_info')");
  dbghmo_msgobj *m = nullptr;
  ASSERT_EQ(rc(dbghmo_message_allocate_object(ctx(), 1, dbghmo_alloc, &m)), "");
  dbghmo_recoobj reco;
  memset(&reco, 0, sizeof reco);
  EXPECT_EQ(rc(dbghmo_initialize_recommendation_object(ctx(), &reco, 1, 2, 3, n32.c_str(), 0, 0, 0, m, 0, 0, 0,
                                                       nullptr, 0, nullptr)),
            "48605('namep')");
  EXPECT_EQ(uint64_t(reco.rec.recommendation_id), 0u);
  std::string n31(31, 'k');
  // The earlier calls were refused and left p with the test. This one succeeds, so p now belongs
  // to run and is freed with its contents.
  ASSERT_EQ(rc(dbghmo_initialize_run_object(ctx(), &run, n31.c_str(), n31.c_str(), 0, 0, 0, 0, 0, p)), "");
  EXPECT_EQ(hmt::text(run.rec.run_name), n31);
  // The refused recommendation never took the message object, so it is freed directly.
  dbghmo_message_free_object(ctx(), dbghmo_free, &m);
  dbghmo_free_run_object_contents(ctx(), dbghmo_free, &run);
}

TEST_F(ObjTest, RecommendationsWithTheirMessagesAndTheIdCache) {
  dbghmo_scoobj *sco = nullptr;
  ASSERT_EQ(rc(dbghmo_sco_alloc_and_populate_object(ctx(), dbghmo_alloc, 3, &sco)), "");
  // Here next is the first id of the current block. It doesn't move as ids are handed out; a
  // separate count tracks how many are used.
  uint64_t first = sco->next;
  dbghmo_recoobj r1, r2;
  memset(&r1, 0, sizeof r1);
  memset(&r2, 0, sizeof r2);
  // Both recommendations draw from one cache, so their ids come out interleaved with their message
  // group ids.
  r1.sco = r2.sco = sco;
  dbghmo_msgobj *m1 = nullptr, *m2 = nullptr;
  ASSERT_EQ(rc(dbghmo_message_allocate_object(ctx(), 2, dbghmo_alloc, &m1)), "");
  ASSERT_EQ(rc(dbghmo_message_allocate_object(ctx(), 1, dbghmo_alloc, &m2)), "");
  const char *args[5] = {"fix", "it"};
  uint16_t lens[5] = {3, 2};
  ASSERT_EQ(rc(dbghmo_message_add_msg(ctx(), 1001, args, lens, m1)), "");
  // A message without arguments may pass null for both arrays.
  ASSERT_EQ(rc(dbghmo_message_add_msg(ctx(), 1003, nullptr, nullptr, m1)), "");
  ASSERT_EQ(rc(dbghmo_message_add_msg(ctx(), 1003, nullptr, nullptr, m2)), "");
  // Each initialize call takes two ids, one for the recommendation and one for its message group.
  ASSERT_EQ(rc(dbghmo_initialize_recommendation_object(ctx(), &r1, 50, 60, 7, "Repair", 1, 0, 2, m1, 300, 0, 10,
                                                       nullptr, 0, params("OBJ=5"))),
            "");
  ASSERT_EQ(rc(dbghmo_initialize_recommendation_object(ctx(), &r2, 50, 60, 7, "Restore", 0, 0, 1, m2, 0, 0, 0,
                                                       nullptr, 0, nullptr)),
            "");
  EXPECT_EQ(uint64_t(r1.rec.recommendation_id), first);
  EXPECT_EQ(uint64_t(r1.rec.msg_grpid), first + 1);
  EXPECT_EQ(uint64_t(r2.rec.recommendation_id), first + 2);
  // Four ids are needed and the block holds three, so the last one is the first of a second block.
  // That block only has to start above the old one, not directly after it.
  EXPECT_EQ(uint64_t(r2.rec.msg_grpid), sco->next);
  EXPECT_GT(sco->next, first + 2);
  EXPECT_EQ(r1.rec.data_loss_time, 300u);
  EXPECT_EQ(r1.rec.num_msg, 2u);

  uint64_t id = 0;
  ASSERT_EQ(rc(dbghmo_create_recommendation_object(ctx(), &r1, &id)), "");
  EXPECT_EQ(id, first);
  ASSERT_EQ(rc(dbghmo_create_recommendation_object(ctx(), &r2, &id)), "");

  dbghmo_recoobj got;
  memset(&got, 0, sizeof got);
  // The read brings back the record together with its messages and its parameters, each in newly
  // allocated objects that belong to got.
  ASSERT_EQ(rc(dbghmo_read_recommendation_object_by_id(ctx(), first, 0, dbghmo_alloc, &got)), "");
  EXPECT_EQ(hmt::text(got.rec.name), "Repair");
  ASSERT_NE(got.msg, nullptr);
  EXPECT_EQ(got.msg->num_used, 2u);
  // Sequence numbers follow the order in which the messages were added.
  EXPECT_EQ(got.msg->recs[0].seqno, 0u);
  EXPECT_EQ(got.msg->recs[1].seqno, 1u);
  EXPECT_EQ(uint64_t(got.msg->objid), first);
  EXPECT_EQ(hmt::text(got.msg->recs[0].args[0]), "fix");
  ASSERT_NE(got.ifl, nullptr);
  EXPECT_EQ(got.ifl->num_used, 1u);
  EXPECT_EQ(got.ifl->type, 3u);

  ASSERT_EQ(rc(dbghmo_delete_recommendation_object(ctx(), first)), "");
  EXPECT_EQ(rc(dbghmo_delete_recommendation_object(ctx(), first)), "48603(" + std::to_string(first) + ")");
  dbghmo_msgobj *left = nullptr;
  // The group id of the first recommendation was first + 1, and its messages must have gone with
  // the record.
  ASSERT_EQ(rc(dbghmo_read_msgobj_bygrpid(ctx(), first + 1, 5, dbghmo_alloc, &left)), "");
  EXPECT_EQ(left->num_used, 0u);
  dbghmo_message_free_object(ctx(), dbghmo_free, &left);

  for (dbghmo_recoobj *o : {&r1, &r2, &got}) {
    // This also frees m1 and m2, which the objects took over, and clears the pointers so that a
    // second call finds nothing to free. The shared id cache is left alone and is freed once,
    // after the loop.
    EXPECT_EQ(rc(dbghmo_free_recommendation_object_contents(ctx(), dbghmo_free, o)), "");
    EXPECT_EQ(o->msg, nullptr);
    EXPECT_EQ(rc(dbghmo_free_recommendation_object_contents(ctx(), dbghmo_free, o)), "");
  }
  ASSERT_EQ(rc(dbghmo_sco_free_object(ctx(), dbghmo_free, &sco)), "");
  EXPECT_EQ(sco, nullptr);
  EXPECT_EQ(rc(dbghmo_sco_free_object(ctx(), dbghmo_free, &sco)), "");
  // The free function is checked even when there is nothing to free.
  EXPECT_EQ(rc(dbghmo_sco_free_object(ctx(), nullptr, &sco)), "48605('free_funcp')");
}

TEST_F(ObjTest, IdCacheBlocksDefaultToTwenty) {
  dbghmo_scoobj *sco = nullptr;
  // A block size of 0x10000 is not accepted as given, and the default of 20 is used instead.
  ASSERT_EQ(rc(dbghmo_sco_alloc_and_populate_object(ctx(), dbghmo_alloc, 0x10000, &sco)), "");
  EXPECT_EQ(sco->size, 20u);
  uint64_t first = sco->next, id = 0;
  for (uint32_t i = 0; i < 20; ++i) {
    ASSERT_EQ(rc(dbghmo_sco_get_seq_id(ctx(), sco, &id)), "");
    EXPECT_EQ(id, first + i);
  }
  uint64_t other = 0;
  // Takes one id past the cache from the same sequence. The cached block covers first to first +
  // 19, so this gets first + 20 and the refilled cache has to begin at first + 21.
  ASSERT_EQ(rc(dbghmm_alloc_newseq(ctx(), DBGHMM_RID_RUN, nullptr, &other, 1)), "");
  EXPECT_EQ(other, first + 20);
  ASSERT_EQ(rc(dbghmo_sco_get_seq_id(ctx(), sco, &id)), "");
  EXPECT_EQ(id, first + 21);
  // The refill resets the count, and one id of the new block is already handed out.
  EXPECT_EQ(sco->used, 1u);
  dbghmo_sco_free_object(ctx(), dbghmo_free, &sco);
}

TEST_F(ObjTest, HashCodeOfHashedParameters) {
  // Builds a list from name, value and a flag that says whether the parameter counts towards the
  // hash.
  auto list = [&](std::vector<std::tuple<std::string, std::string, int>> items) {
    dbghmo_infolist *l = nullptr;
    EXPECT_EQ(rc(dbghmo_infolist_allocate_object(ctx(), 2, 1, 8, dbghmo_alloc, &l)), "");
    for (auto &[n, v, h] : items)
      EXPECT_EQ(rc(dbghmo_infolist_param_add_text(ctx(), l, n.c_str(), v.data(), uint16_t(v.size()), h)), "");
    return l;
  };
  // Different starting values, so a hash that is never written can't pass the equality checks by
  // chance.
  uint64_t a = 1, b = 2, c = 3, d = 4, e = 5, f = 6;
  dbghmo_infolist *la = list({{"A", "1", 1}, {"B", "2", 1}, {"X", "9", 0}});
  // The same hashed pairs as la in another order, with a different value for the unhashed X. Both
  // must give the same hash, so pairs are taken in name order and X is ignored.
  dbghmo_infolist *lb = list({{"X", "8", 0}, {"B", "2", 1}, {"A", "1", 1}});
  dbghmo_infolist *lc = list({{"A", "1", 1}, {"C", "2", 1}});
  // Nothing here is hashed, which must give 0.
  dbghmo_infolist *ld = list({{"X", "1", 0}});
  // Two entries with one name, reversed in lf. Ordering by name can't tell them apart, so the list
  // order decides and the hashes differ.
  dbghmo_infolist *le = list({{"A", "1", 1}, {"A", "2", 1}});
  dbghmo_infolist *lf = list({{"A", "2", 1}, {"A", "1", 1}});
  ASSERT_EQ(hash_of(la, &a), "");
  ASSERT_EQ(hash_of(lb, &b), "");
  ASSERT_EQ(hash_of(lc, &c), "");
  ASSERT_EQ(hash_of(ld, &d), "");
  ASSERT_EQ(hash_of(le, &e), "");
  ASSERT_EQ(hash_of(lf, &f), "");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(d, 0u);
  EXPECT_NE(e, f);  // equal names hash in list order
  // The chain: name then value, each seeded with the hash so far.
  uint64_t h = kgghash2("A", 1, 0, 0);
  // The 64-bit hash is passed on as two 32-bit seeds, the low half first. For la the chain runs A,
  // 1, B, 2.
  h = kgghash2("1", 1, uint32_t(h), uint32_t(h >> 32));
  h = kgghash2("B", 1, uint32_t(h), uint32_t(h >> 32));
  h = kgghash2("2", 1, uint32_t(h), uint32_t(h >> 32));
  EXPECT_EQ(a, h);
  // Only the loop's copy of each pointer can be cleared by the call, so the lists must not be used
  // after this.
  for (auto *l : {la, lb, lc, ld, le, lf}) dbghmo_infolist_free_object(ctx(), dbghmo_free, &l);
}

}  // namespace
