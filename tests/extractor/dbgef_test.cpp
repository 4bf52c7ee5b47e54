// The flood-control block, its rules, and the error and action decisions
// made from them.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgfcs.h"
#include "diag/trace/dbgt.h"
#include "fc_env.h"
#include "kernel/kghchk.h"
#include "repository/repo_env.h"

using namespace fct;

namespace {

// Library number under which these tests register rows of their own; the rows loaded without a
// registration here belong to library 1, as in act(1, 9).
constexpr uint32_t kTestLib = 13;
// Builds the 32-bit id of an action from library and index. The action table is keyed by the four
// raw bytes of this value, so lookups pass the address of a uint32_t and the length 4.
constexpr uint32_t act(uint32_t lib, uint32_t i) { return dbgfGid(lib, DBGF_KIND_ACTION, i); }

// Has to live at file scope because its address is a template argument of capture_into. Printf
// clears it on construction, so text from an earlier use does not reach the next comparison.
std::string g_out;
constexpr auto out_printf = rt::capture_into<&g_out>;

// The host's trace printf replaced for the life of the object.
struct Printf {
  kgsmp *gp;
  const kgsf *saved;
  // A private copy of the callback table: kgsfpt_ points at it while the object lives, so the
  // original table is not written and the destructor has a single pointer to put back.
  kgsf sf;
  explicit Printf(kgsmp *g, bool has = true) : gp(g), saved(g->kgsfpt_), sf(*g->kgsfpt_) {
    // has = false leaves a null trace_printf, the case of a host without one; the other callbacks
    // stay as copied.
    sf.trace_printf = has ? out_printf : nullptr;
    gp->kgsfpt_ = &sf;
    g_out.clear();
  }
  ~Printf() { gp->kgsfpt_ = saved; }
};

dbgefg_htel *entry(Env &env, const char *key) { return dbgefgHtFindEntry(env.ctx, env.err(), key, len(key)); }

TEST(DbgefcsBlock, RulesOfLibraryOneAreLoaded) {
  // The 30 shows up as the window, in minutes, of the two implicit rules, where a plain Env gives
  // 60; the macro rules keep 1440, a full day.
  Env env(true, true, 30, 0);
  ASSERT_TRUE(dbgefcsOn(env.ctx));
  EXPECT_EQ(env.blk()->heap, env.heap);
  struct Want {
    const char *key;
    // The columns are the count controls and the number of slots. The complete rules allow ten
    // times as much as their plain partners: 50 against 5 and 250 against 25. Zero slots means
    // that the rule counts on the entry itself, 512 that it counts per problem key.
    uint16_t n, l, r, m, t, nslots;
  } want[] = {
      {DBGEF_IMPL_RULE, 1, 5, 1, 0, 30, 512},     {DBGEF_CIMPL_RULE, 1, 50, 1, 0, 30, 512},
      {DBGEF_MACRO_RULE, 1, 25, 1, 0, 1440, 512}, {DBGEF_CMACRO_RULE, 1, 250, 1, 0, 1440, 512},
      {"TVK 600 [9988] [x]", 3, 3, 2, 0, 2, 0},   {"TVK 4032 [dummy]", 1, 1, 1, 0, 30, 0},
      {DBGEF_NOTIFY_RULE, 1, 1, 1, 1, 10, 512},
  };
  for (const auto &w : want) {
    dbgefg_htel *e = entry(env, w.key);
    ASSERT_NE(e, nullptr) << w.key;
    EXPECT_EQ(e->ctl.n, w.n) << w.key;
    EXPECT_EQ(e->ctl.l, w.l) << w.key;
    EXPECT_EQ(e->ctl.r, w.r) << w.key;
    EXPECT_EQ(e->ctl.m, w.m) << w.key;
    EXPECT_EQ(e->ctl.t, w.t) << w.key;
    EXPECT_EQ(e->nslots, w.nslots) << w.key;
    // 128 is also the length at which dbgefSetProbKey cuts a key, so a problem key fits a slot
    // whole.
    if (w.nslots) {
      EXPECT_EQ(e->slotsz, 128) << w.key;
    }
  }
  struct WantAct {
    uint32_t gid;
    // Of these three just action 11 has slots and is counted per problem key; the other two count
    // on the entry.
    uint16_t l, t, nslots;
  } acts[] = {{act(1, 9), 1, 30, 0}, {act(1, 10), 2, 60, 0}, {act(1, 11), 1, 120, 100}};
  for (const auto &w : acts) {
    dbgefg_htel *e = dbgefgHtFindEntry(env.ctx, env.act(), &w.gid, 4);
    ASSERT_NE(e, nullptr) << w.gid;
    EXPECT_EQ(e->ctl.l, w.l);
    EXPECT_EQ(e->ctl.t, w.t);
    EXPECT_EQ(e->nslots, w.nslots);
  }
  dbgefg_htit it;
  // The lookups above prove that the seven rules are there; the walk proves that the table holds
  // nothing besides them.
  int n = 0;
  for (dbgefg_htel *e = dbgefgHtStartIt(env.ctx, env.err(), &it); e; e = dbgefgHtNextIt(env.ctx, &it)) ++n;
  EXPECT_EQ(n, 7);
}

TEST(DbgefcsBlock, InitialisingTwiceKeepsTheFirstBlock) {
  Env env;
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, "some key");
  // Three occurrences are counted first, so that a second set-up that rebuilt the tables would
  // show up as a lost count.
  for (int i = 0; i < 3; ++i) dbgefFloodControlError(env.ctx, &pk, nullptr, nullptr);
  dbgefcs_block before = *env.blk();
  // Asks for flood control off and windows of 30, the opposite of what is in force, so that taking
  // these values would change fc_enabled or the 60 checked below.
  env.init_block(0, 30, 30);
  EXPECT_EQ(memcmp(&before, env.blk(), sizeof before), 0);
  EXPECT_EQ(env.fsga->fc_enabled, 1u);
  EXPECT_EQ(entry(env, DBGEF_IMPL_RULE)->ctl.t, 60);
  EXPECT_EQ(dbgefGetEFCCount(env.ctx, &pk), 3);
}

TEST(DbgefcsBlock, PrivateEnvironmentMayNotInitialise) {
  Env env(true, false);
  std::string errs;
  // dbgefcsInit is called directly here, not through init_block. It has to raise before it marks
  // the area as initialised, or a later set-up would be taken for a second one and change nothing.
  EXPECT_NE(caught(env.gp, [&] { dbgefcsInit(env.ctx, 1, 0, 0); }, &errs), 0);
  EXPECT_NE(errs.find("dbgefcsInit:internal_gp"), std::string::npos) << errs;
  EXPECT_EQ(env.fsga->fc_initialised, 0u);
}

TEST(DbgefcsBlock, OtherLibrariesRowsComeAfterLibraryOne) {
  // Claims the key of the macro rule with 99 in place of 25. The first rule under a key wins, so
  // the 99 must not reach the table. 0xffff in a row keeps the default of that control.
  static const FCRuleDef mine1 = {1, "t_macro", "EFC Macro Rule", 0, 1, 99, 0xffff, 0xffff, 99};
  static const FCRuleDef mine2 = {1, "t_impl", "EFC Implicit Rule and more", 0, 1, 77, 0xffff, 0xffff, 77};
  static const FCRuleDef mine3 = {1, "t_own", "LIB13 KEY", 0, 2, 0, 0xffff, 0xffff, 5};
  static const FCRuleDef mine4 = {4, "t_act", nullptr, act(kTestLib, 1), 1, 1, 1, 0, 5};
  // Position 0 of a registered table is empty and is still counted: the four rows are registered
  // with the number 5.
  static const void *const tab[] = {nullptr, &mine1, &mine2, &mine3, &mine4};
  Env env(true, false);
  // Has to come before init_block, because the set-up is what loads the registered rows into the
  // hash tables.
  dbgfcsIlcsRegister(env.ctx, kTestLib, DBGF_KIND_FCRULE, 1, sizeof(FCRuleDef), 5, tab);
  env.init_block(1, 0, 0);
  EXPECT_EQ(entry(env, DBGEF_MACRO_RULE)->ctl.l, 25);
  EXPECT_EQ(entry(env, DBGEF_IMPL_RULE)->ctl.l, 5);
  // Taken for the implicit rule, so not a key of its own.
  EXPECT_EQ(entry(env, "EFC Implicit Rule and more"), nullptr);
  ASSERT_NE(entry(env, "LIB13 KEY"), nullptr);
  EXPECT_EQ(entry(env, "LIB13 KEY")->ctl.n, 2);
  uint32_t g = act(kTestLib, 1);
  EXPECT_NE(dbgefgHtFindEntry(env.ctx, env.act(), &g, 4), nullptr);
  // The walkers see library 1 first, rows in order.
  std::vector<std::string> names;
  uint32_t cur = 0;
  const char *name;
  const void *key;
  // The walk goes over the registered rows, not the hash tables: t_macro and t_impl are returned
  // although the tables did not take them. The 1 here and the 4 below pick rows by their first
  // field.
  while (dbgefcsGetNext(env.ctx, 1, &cur, &key, nullptr, nullptr, nullptr, nullptr, nullptr, &name))
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"diag_impl_efc", "diag_macro_efc", "test1", "test2", "t_macro",
                                             "t_impl", "t_own"}));
  names.clear();
  // cur holds the position between calls, so a second walk has to start from 0 again.
  cur = 0;
  uint16_t n, l, r, m, t;
  while (dbgefcsGetNext(env.ctx, 4, &cur, &key, &n, &l, &r, &m, &t, &name)) {
    names.push_back(name);
    if (names.size() == 1) {
      // For an action row the key points to the 32-bit id instead of text. The first row found is
      // test5, with id act(1, 11) and a window of 120 minutes.
      EXPECT_EQ(*static_cast<const uint32_t *>(key), act(1, 11));
      EXPECT_EQ(t, 120);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"test5", "t_act"}));
  dbgfcsIlcsUnRegister(env.ctx, kTestLib, DBGF_KIND_FCRULE, tab);
}

TEST(DbgefcsCts, DefaultsAndRefusedValues) {
  Env env(true, false);
  dbgefg_countctl c;
  // 0xffff in a position keeps the default of that control, so this call yields 1, 1, 1, 0 and 60.
  dbgefSetCtrlFromCTS(env.gp, &c, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff);
  EXPECT_EQ(c.n, 1);
  EXPECT_EQ(c.l, 1);
  EXPECT_EQ(c.r, 1);
  EXPECT_EQ(c.m, 0);
  EXPECT_EQ(c.t, 60);
  // 0 is a value of its own and not a request for the default, and 0x7fff is still taken; 0x8000,
  // one higher, is refused below.
  dbgefSetCtrlFromCTS(env.gp, &c, 2, 0, 0x7fff, 4, 5);
  EXPECT_EQ(c.n, 2);
  EXPECT_EQ(c.l, 0);
  EXPECT_EQ(c.r, 0x7fff);
  EXPECT_EQ(c.m, 4);
  EXPECT_EQ(c.t, 5);
  const char *letters = "nlrmt";
  for (int i = 0; i < 5; ++i) {
    uint16_t v[5] = {0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
    // One bad value at a time with defaults elsewhere, so the letter in the error must name this
    // position: i = 2 has to give "dbgefSetCtrlFromCTS:r".
    v[i] = 0x8000;
    std::string errs;
    EXPECT_NE(caught(env.gp, [&] { dbgefSetCtrlFromCTS(env.gp, &c, v[0], v[1], v[2], v[3], v[4]); }, &errs), 0);
    std::string want = std::string("dbgefSetCtrlFromCTS:") + letters[i];
    EXPECT_NE(errs.find(want), std::string::npos) << errs;
  }
}

// A rule row with a value that is neither a count nor "keep the default"
// stops the loading with the error for its letter; flood control stays off.
TEST(DbgefcsCts, RefusedValueInARegisteredRow) {
  // The controls follow the 0 in the order n, l, r, m, t. n is 1 and l is 0x8000, hence the ":l"
  // in the expected error.
  static const FCRuleDef bad = {1, "t_bad", "BAD KEY", 0, 1, 0x8000, 0xffff, 0xffff, 5};
  static const void *const tab[] = {nullptr, &bad};
  Env env(true, false);
  dbgfcsIlcsRegister(env.ctx, kTestLib, DBGF_KIND_FCRULE, 1, sizeof(FCRuleDef), 2, tab);
  std::string errs;
  EXPECT_NE(caught(env.gp, [&] { env.init_block(1, 0, 0); }, &errs), 0);
  EXPECT_NE(errs.find("dbgefSetCtrlFromCTS:l"), std::string::npos) << errs;
  EXPECT_FALSE(dbgefcsOn(env.ctx));
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, "BAD KEY");
  // Even the key named by the row is let through, because a block whose loading failed counts as
  // switched off.
  EXPECT_EQ(dbgefFloodControlError(env.ctx, &pk, nullptr, nullptr), 0);
  dbgfcsIlcsUnRegister(env.ctx, kTestLib, DBGF_KIND_FCRULE, tab);
}

TEST(DbgefcsDump, RowsAsTheRegistryPrintsThem) {
  Env env(true, false);
  // The registry's dump callback and the lifecycle slot are this layer's.
  EXPECT_EQ(dbgfcsIlcsDefTab[DBGF_KIND_FCRULE].dump, &dbgefcsDumpDef);
  EXPECT_EQ(dbgc_hook_default.floodctl_notify, &dbgefNfy);
  const FCRuleDef err = {1, "diag_impl_efc", "EFC Implicit Rule", 0, 1, 5, 0xffff, 0xffff, 60};
  const FCRuleDef actrow = {2, "test3", nullptr, act(1, 9), 1, 1, 1, 0, 30};
  {
    Printf p(env.gp);
    dbgefcsDumpDef(env.ctx, &err);
    dbgefcsDumpDef(env.ctx, &actrow);
    dbgefcsDumpDef(env.ctx, nullptr);
    // Controls are printed as signed 16-bit numbers, which is why the 0xffff of r and m appears as
    // -1. The first field picks the form: 1 prints the key text, 2 prints the kind and the numeric
    // id. A null row gets a line of its own instead of being read.
    EXPECT_EQ(g_out, "EFCRule 'diag_impl_efc': [EFC Implicit Rule] { 1, 5, -1, -1, 60 }\n"
                     "AFCRule 'test3'(2): [" + std::to_string(act(1, 9)) + "] { 1, 1, 1, 0, 30 }\n"
                     "FCRule (NULL)\n");
  }
  {
    // A missing trace printf is no error for the dump: it returns 0 and writes nothing.
    Printf p(env.gp, false);
    EXPECT_EQ(dbgefcsDumpDef(env.ctx, &err), 0);
    EXPECT_EQ(g_out, "");
  }
}

TEST(DbgefcsLifecycle, SharedPartReleaseFreesTheBlock) {
  Env env;
  // Releasing the private part has to leave the block alone, since the block lives in the shared
  // area.
  dbgefNfy(DBGCN_PGA_FREE, env.ctx);
  EXPECT_EQ(env.fsga->fc_initialised, 1u);
  dbgefNfy(DBGCN_SGA_FREE, env.ctx);
  // With this mark cleared, later decisions let everything through, and the init_block further
  // down takes effect instead of being treated as a repeat.
  EXPECT_EQ(env.fsga->fc_initialised, 0u);
  EXPECT_EQ(env.err()->buckets, nullptr);
  EXPECT_EQ(env.act()->buckets, nullptr);
  EXPECT_EQ(env.act()->gate, nullptr);
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, "k");
  EXPECT_EQ(dbgefFloodControlError(env.ctx, &pk, nullptr, nullptr), 0);
  EXPECT_EQ(dbgefGetEFCCount(env.ctx, &pk), 0);
  // Nothing of the tables is left in the heap; the area can be set up again.
  std::string errs;
  EXPECT_EQ(caught(env.gp, [&] { kghchk_new(env.gp, env.heap); }, &errs), 0) << errs;
  env.init_block(1, 0, 0);
  EXPECT_EQ(dbgefFloodControlError(env.ctx, &pk, nullptr, nullptr), 0);
  // The occurrence tried while the block was gone was not counted, so the fresh tables show 1 and
  // not 2.
  EXPECT_EQ(dbgefGetEFCCount(env.ctx, &pk), 1);
}

// Results and flags ("rf") of occurrences 1.. of a key without its own rule.
std::string decisions(Env &env, const char *key, int from, int to, std::vector<uint32_t> *notes = nullptr) {
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, key);
  std::string out;
  // from and to set just the number of calls; the occurrence number that decides comes from the
  // tables. Result 1 with flags 2 is written as "12 ".
  for (int i = from; i <= to; ++i) {
    uint8_t fl = 0;
    // 7 is a mark: a note that still holds 7 shows that the call did not write the notification
    // flag.
    uint32_t nf = 7;
    int r = dbgefFloodControlError(env.ctx, &pk, &fl, &nf);
    out += std::to_string(r) + std::to_string(fl) + " ";
    if (notes) notes->push_back(nf);
  }
  return out;
}

std::string repeat(const char *s, int n) {
  std::string o;
  for (int i = 0; i < n; ++i) o += s;
  return o;
}

TEST(DbgefError, KeyWithoutRuleOfItsOwn) {
  Env env;
  std::vector<uint32_t> notes;
  std::string got = decisions(env, "ORA 7445 [abc]", 1, 60, &notes);
  // Occurrences 1 to 5 pass. From 6 on the implicit limit of 5 is exceeded, giving result 1 and
  // flag 2. From 26 on the macro limit of 25 adds flag 4. From 51 on the complete implicit limit
  // of 50 raises the result to 2.
  EXPECT_EQ(got, repeat("00 ", 5) + repeat("12 ", 20) + repeat("16 ", 25) + repeat("26 ", 10));
  // The notification flag is set only under complete flood control, once.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(notes[i], 7u) << i + 1;
  // The notify rule (1, 1, 1, 1, 10) lets one announcement through in ten minutes, which gives 1
  // at the 51st occurrence and 0 after it.
  EXPECT_EQ(notes[50], 1u);
  for (int i = 51; i < 60; ++i) EXPECT_EQ(notes[i], 0u) << i + 1;
  // Ten minutes on: announced once more.
  advance_min(10);
  notes.clear();
  EXPECT_EQ(decisions(env, "ORA 7445 [abc]", 61, 63, &notes), "26 26 26 ");
  EXPECT_EQ(notes, (std::vector<uint32_t>{1, 0, 0}));
  // The implicit windows end after an hour; the macro rules go on all day.
  advance_min(55);
  // 65 minutes have passed in all, so the implicit windows restarted and flag 2 is gone. This is
  // occurrence 64 of the day, above 25 but below 250, which leaves flag 4 and result 1.
  EXPECT_EQ(decisions(env, "ORA 7445 [abc]", 1, 1), "14 ");
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, "ORA 7445 [abc]");
  // 60 + 3 + 1 = 64: the count read here runs over the day and did not restart with the implicit
  // windows.
  EXPECT_EQ(dbgefGetEFCCount(env.ctx, &pk), 64);
  // Another key counts apart.
  EXPECT_EQ(decisions(env, "ORA 7445 [abd]", 1, 1), "00 ");
}

TEST(DbgefError, CompleteMacroRuleAloneAfterTwoHundredFifty) {
  Env env;
  std::string got;
  for (int hour = 0; hour < 6; ++hour) {
    // Fifty calls fill the complete implicit limit without passing it, and 61 minutes end that
    // window before the next round. Six rounds take 366 minutes, inside the 1440 of the macro
    // rules, which therefore see all 300.
    got = decisions(env, "K", hour * 50 + 1, hour * 50 + 50);
    advance_min(61);
  }
  // 250 counted within the day: from the 251st the complete macro rule
  // alone makes the result 2.
  EXPECT_EQ(got.substr(0, 3), "24 ");
  EXPECT_EQ(decisions(env, "K", 301, 301), "24 ");
  EXPECT_EQ(decisions(env, "K", 1, 1).substr(0, 1), "2");
}

TEST(DbgefError, KeyWithItsOwnRule) {
  Env env;
  // test1: (3, 3, 2, 0, 2).
  EXPECT_EQ(decisions(env, "TVK 600 [9988] [x]", 1, 11), "11 11 00 00 00 11 11 00 00 00 11 ");
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, "TVK 600 [9988] [x]");
  int found = 1;
  // found starts at 1 so that the 0 proves a write. The key's own rule takes the place of the
  // implicit one, which has no slot for this key, while the complete implicit rule still counted
  // all eleven.
  EXPECT_EQ(dbgefgHtGetCount(env.ctx, env.err(), DBGEF_IMPL_RULE, len(DBGEF_IMPL_RULE), pk.text, pk.len, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(dbgefgHtGetCount(env.ctx, env.err(), DBGEF_CIMPL_RULE, len(DBGEF_CIMPL_RULE), pk.text, pk.len, &found),
            11);
  // A key that begins like it is another problem.
  EXPECT_EQ(decisions(env, "TVK 600 [9988]", 1, 1), "00 ");
}

TEST(DbgefError, LongKeysAreTheirFirst128Characters) {
  Env env;
  std::string a(200, 'x'), b(200, 'x');
  // The keys differ at index 150, past the 128 characters kept, so both fall on one count: 3 + 2 =
  // 5.
  b[150] = 'y';
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, a.c_str());
  EXPECT_EQ(pk.len, 128);
  EXPECT_EQ(std::string(pk.text, 128), a.substr(0, 128));
  // pk still holds 128 characters from the call above; the terminator at index 5 has to cut them
  // off.
  dbgefSetProbKey(&pk, "short");
  EXPECT_EQ(pk.len, 5);
  EXPECT_EQ(pk.text[5], '\0');
  dbgefSetProbKey(nullptr, "x");
  decisions(env, a.c_str(), 1, 3);
  decisions(env, b.c_str(), 1, 2);
  dbgefSetProbKey(&pk, a.c_str());
  EXPECT_EQ(dbgefGetEFCCount(env.ctx, &pk), 5);
}

TEST(DbgefError, OffMeansNothingIsFloodControlled) {
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    // Not initialised; initialised disabled; switched off later.
    Env env(true, mode == 2);
    if (mode == 1) env.init_block(0, 0, 0);
    if (mode == 2) dbgefEnable(env.ctx, 0);
    dbgef_pkey pk;
    dbgefSetProbKey(&pk, "TVK 4032 [dummy]");
    for (int i = 0; i < 3; ++i) {
      // 0xa0 and 9 are marks: a decision made while flood control is off has to leave both outputs
      // as the caller set them.
      uint8_t fl = 0xa0;
      uint32_t nf = 9;
      EXPECT_EQ(dbgefFloodControlError(env.ctx, &pk, &fl, &nf), 0);
      EXPECT_EQ(fl, 0xa0);
      EXPECT_EQ(nf, 9u);
      EXPECT_EQ(dbgefFloodControlAction(env.ctx, act(1, 9), &pk), 0);
    }
    EXPECT_EQ(dbgefGetEFCCount(env.ctx, &pk), 0);
    EXPECT_EQ(dbgefGetAFCCount(env.ctx, act(1, 9)), 0);
    if (mode == 2) {
      // Switched on again: the counts were kept, nothing was counted.
      dbgefEnable(env.ctx, 1);
      // The rule of this key lets one through. Had the three calls made while off been counted,
      // the first item would already be "11 ".
      EXPECT_EQ(decisions(env, "TVK 4032 [dummy]", 1, 2), "00 11 ");
    }
  }
  // No shared area at all.
  Env env(true, false);
  dbgc_fsga *f = env.ctx->fsga;
  // Without a shared area the decision answers 0 and dbgefEnable returns quietly. The pointer is
  // put back below before env is destroyed.
  env.ctx->fsga = nullptr;
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, "k");
  EXPECT_EQ(dbgefFloodControlError(env.ctx, &pk, nullptr, nullptr), 0);
  dbgefEnable(env.ctx, 1);
  env.ctx->fsga = f;
}

// Trace records of the decisions, as text of the trace point.
std::vector<std::string> g_recs;
// Stores "function|component|text", with the text as the unexpanded format: the va_list is not
// read, which is why the test below looks for a literal %s.
void rec_seam(dbgc *, const dbgtDiskRec *r, int, va_list *) {
  g_recs.push_back(std::string(r->func_dbgtDiskRec) + "|" + std::to_string(r->comp_dbgtDiskRec) + "|" +
                   r->text_dbgtDiskRec);
}

TEST(DbgefError, CountingErrorIsTracedAndLeftOnTheStack) {
  Env env;
  dbgtDiskSeam saved = dbgt_disk_seam;
  dbgt_disk_seam.rec = rec_seam;
  g_recs.clear();
  dbgefg_htel *e = entry(env, DBGEF_MACRO_RULE);
  // Flipping one bit of magic makes the check of the macro entry fail; flipping it again further
  // down makes the entry sound.
  e->magic ^= 1;
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, "K");
  uint8_t fl = 0;
  uint32_t nf = 5;
  // The complete macro rule was counted before the damage was met.
  EXPECT_EQ(dbgefFloodControlError(env.ctx, &pk, &fl, &nf), 0);
  // A failure while counting does not hold the problem back: the result is 0 and nf keeps its 5.
  EXPECT_EQ(nf, 5u);
  EXPECT_GT(kgetop(env.gp), 0);
  EXPECT_NE(kge_stack_text(env.gp).find("dbgefgHtElValidate:badMagic"), std::string::npos);
  // The decision leaves its error on the stack, so the test has to take it off itself before it
  // goes on counting.
  kgeres_where(env.gp, "test");
  ASSERT_EQ(g_recs.size(), 1u);
  EXPECT_EQ(g_recs[0].rfind("dbgefFloodControlError|" + std::to_string(dbgfGid(1, 5, 5)) + "|", 0), 0u);
  EXPECT_NE(g_recs[0].find("GXK Error FC encountered the following error:\n%s\n"), std::string::npos);
  e->magic ^= 1;
  EXPECT_EQ(dbgefGetEFCCount(env.ctx, &pk), 1);
  // The gate was given back.
  EXPECT_EQ(dbgefFloodControlError(env.ctx, &pk, &fl, &nf), 0);
  // The same for an action.
  uint32_t g = act(1, 9);
  dbgefg_htel *a = dbgefgHtFindEntry(env.ctx, env.act(), &g, 4);
  // n = 0 is not a valid control, so here the entry fails on its controls instead of its magic. An
  // action ends the same way: result 0 and one trace record.
  a->ctl.n = 0;
  g_recs.clear();
  EXPECT_EQ(dbgefFloodControlAction(env.ctx, g, nullptr), 0);
  ASSERT_EQ(g_recs.size(), 1u);
  EXPECT_NE(g_recs[0].find("GXK Action FC encountered the following error:"), std::string::npos);
  kgeres_where(env.gp, "test");
  a->ctl.n = 1;
  dbgt_disk_seam = saved;
}

TEST(DbgefAction, RulesPerActionAndPerProblemKey) {
  Env env;
  dbgc *ctx = env.ctx;
  dbgef_pkey a, b;
  dbgefSetProbKey(&a, "KEY A");
  dbgefSetProbKey(&b, "KEY B");
  // test3: one per 30 minutes, whatever the key.
  EXPECT_EQ(dbgefFloodControlAction(ctx, act(1, 9), &a), 0);
  EXPECT_EQ(dbgefFloodControlAction(ctx, act(1, 9), &b), 1);
  EXPECT_EQ(dbgefFloodControlAction(ctx, act(1, 9), nullptr), 1);
  // Occurrences held back are counted too: one let through and two held back make 3.
  EXPECT_EQ(dbgefGetAFCCount(ctx, act(1, 9)), 3);
  // test4: (1, 2, 0): two of every two, unlimited periods.
  std::string s;
  for (int i = 0; i < 4; ++i) s += char('0' + dbgefFloodControlAction(ctx, act(1, 10), &a));
  EXPECT_EQ(s, "0000");
  // test5: per problem key.
  EXPECT_EQ(dbgefFloodControlAction(ctx, act(1, 11), &a), 0);
  EXPECT_EQ(dbgefFloodControlAction(ctx, act(1, 11), &a), 1);
  EXPECT_EQ(dbgefFloodControlAction(ctx, act(1, 11), &b), 0);
  EXPECT_EQ(dbgefGetAFCCount(ctx, act(1, 11)), 0);   // no action counted without a key
  // A null key counts under the empty key, which is the count dbgefGetAFCCount reads; KEY A and
  // KEY B have slots of their own and do not show in it.
  EXPECT_EQ(dbgefFloodControlAction(ctx, act(1, 11), nullptr), 0);
  EXPECT_EQ(dbgefGetAFCCount(ctx, act(1, 11)), 1);
  // Without a rule: never flood controlled.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dbgefFloodControlAction(ctx, act(1, 3), &a), 0);
  EXPECT_EQ(dbgefGetAFCCount(ctx, act(1, 3)), 0);
  advance_min(30);
  // The window of test3 is 30 minutes, and one that is exactly 30 minutes old has ended.
  EXPECT_EQ(dbgefFloodControlAction(ctx, act(1, 9), &a), 0);
}

int g_qual_calls = 0;
// 0 means that the activation applies: dbgefCheckProbKeyActivation answers 1 for it, and 0 when
// the callback returns 1.
int qual_allow(dbgc *, const void *errdesc) {
  ++g_qual_calls;
  return errdesc == nullptr ? 0 : 1;
}

TEST(DbgefQualifier, ActivationsMatchByTheRecordsLength) {
  static const FCActvDef q1 = {"q1", "ORA 600 [kcb]", act(1, 9), qual_allow};
  static const FCActvDef q2 = {"q2", "ORA 700", act(1, 10), nullptr};
  static const void *const tab[] = {nullptr, &q1, &q2};
  Env env;
  dbgc *ctx = env.ctx;
  dbgfcsIlcsRegister(ctx, kTestLib, DBGF_KIND_FCACTV, 1, sizeof(FCActvDef), 3, tab);
  uint32_t cur = 0;
  const char *pk, *name;
  uint32_t gid;
  dbgefQualifyCbf cb;
  ASSERT_EQ(dbgefcsActvGetNext(ctx, &cur, &pk, &gid, &cb, &name), 1);
  EXPECT_STREQ(name, "q1");
  EXPECT_EQ(cb, &qual_allow);
  ASSERT_EQ(dbgefcsActvGetNext(ctx, &cur, &pk, &gid, &cb, &name), 1);
  EXPECT_STREQ(pk, "ORA 700");
  EXPECT_EQ(dbgefcsActvGetNext(ctx, &cur, &pk, &gid, &cb, &name), 0);
  struct Case {
    const char *key;
    int has;
  } cases[] = {{"ORA 600", 1}, {"ORA 600 [kcb]", 1}, {"ORA 600 [kcb] [1]", 0}, {"ORA 6", 1}, {"XYZ", 0}};
  // The comparison runs over the length of the key asked about: the 7 characters of "ORA 600"
  // agree with "ORA 600 [kcb]", and so does "ORA 6", but "ORA 600 [kcb] [1]" is longer than the
  // activation and finds nothing.
  for (const auto &c : cases) {
    dbgef_pkey p;
    dbgefSetProbKey(&p, c.key);
    EXPECT_EQ(dbgefPKeyHasActivation(ctx, &p), c.has) << c.key;
  }
  dbgef_pkey p;
  dbgefSetProbKey(&p, "ORA 600");
  int found = 7;
  EXPECT_EQ(dbgefCheckProbKeyActivation(ctx, &p, act(1, 9), nullptr, &found), 1);
  EXPECT_EQ(found, 1);
  int dummy = 0;
  EXPECT_EQ(dbgefCheckProbKeyActivation(ctx, &p, act(1, 9), &dummy, &found), 0);
  // found tells whether the key and action have an activation, the return value whether the
  // callback let it apply; here the first is 1 and the second 0.
  EXPECT_EQ(found, 1);
  EXPECT_EQ(dbgefCheckProbKeyActivation(ctx, &p, act(1, 11), nullptr, &found), 0);
  EXPECT_EQ(found, 0);
  // Action 11 has no activation for this key, so of the three checks just two reached the
  // callback.
  EXPECT_EQ(g_qual_calls, 2);
  EXPECT_EQ(dbgefCheckProbKeyActivation(ctx, &p, 0, nullptr, &found), 0);
  EXPECT_EQ(dbgefCheckProbKeyActivation(ctx, nullptr, act(1, 9), nullptr, &found), 0);
  dbgefSetProbKey(&p, "ORA 700");
  std::string errs;
  // q2 has no callback. The walker returns such a row like the others, but checking it raises an
  // error.
  EXPECT_NE(caught(env.gp, [&] { dbgefCheckProbKeyActivation(ctx, &p, act(1, 10), nullptr, &found); }, &errs), 0);
  EXPECT_NE(errs.find("1:dbgefCheckProbKeyActivation"), std::string::npos) << errs;
  dbgefEnable(ctx, 0);
  dbgefSetProbKey(&p, "ORA 600");
  // Switching flood control off hides the activations as well, although their rows are still
  // registered.
  EXPECT_EQ(dbgefPKeyHasActivation(ctx, &p), 0);
  EXPECT_EQ(dbgefCheckProbKeyActivation(ctx, &p, act(1, 9), nullptr, &found), 0);
  dbgfcsIlcsUnRegister(ctx, kTestLib, DBGF_KIND_FCACTV, tab);
}

}  // namespace
