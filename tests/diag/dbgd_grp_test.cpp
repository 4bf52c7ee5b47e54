// Event groups: lifecycle, the settings table and its growth, the
// fast-check masks, duplicates and delete patterns, copying and freeing.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

#include "dbgd_env_test.h"
#include "diag/core/dbgd.h"
#include "kernel/kgh.h"

using namespace dbgdt;

namespace {

// The one is widened before the shift because the tests need bits above 31: bit(0x2a) is bit 42.
// The argument must stay below 64, as a larger shift is undefined, so keys are reduced with & 63
// first.
uint64_t bit(uint32_t b) { return uint64_t(1) << b; }

TEST(DbgdGroup, ContextStartsWithDefaultGroupWithoutBody) {
  Env env;
  dbgdEventGrp *g = dbgdGetDefaultEventGrp(env.ctx);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(dbgdGetActiveEventGrp(env.ctx), g);
  EXPECT_EQ(g->id_dbgdEventGrp, 1u);
  EXPECT_EQ(g->version_dbgdEventGrp, 1u);
  EXPECT_EQ(g->body_dbgdEventGrp, nullptr);
  EXPECT_EQ(env.ctx->act_body, nullptr);
  EXPECT_EQ(env.ctx->evt_scope_ctr, 1u);
  EXPECT_EQ(dbgdGetNumEvents(g), 0u);
  // A null context is tolerated by both calls, which answer null and 0 instead of signalling an
  // error.
  EXPECT_EQ(dbgdGetDefaultEventGrp(nullptr), nullptr);
  EXPECT_EQ(dbgdSetActiveEventGrp(nullptr, nullptr, nullptr), 0);
}

// The body exists while the group holds a setting. The first apply creates it, and removing the
// last setting takes it away from the group and from the context's own pointer alike. Both changes
// raise the version, from 1 to 2 and from 2 to 3.
TEST(DbgdGroup, BodyIsPublishedAndWithdrawnWithItsSettings) {
  Env env;
  Spec s(DBGD_EV_TRACE, DBGD_COMP_EVENTS);
  apply(env, {&s});
  dbgdEventGrpBody *b = env.grp()->body_dbgdEventGrp;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(env.body(), b);
  EXPECT_EQ(b->grp_dbgdEventGrpBody, env.grp());
  EXPECT_EQ(b->nbkt_dbgdEventGrpBody, 64u);
  EXPECT_EQ(b->step_dbgdEventGrpBody, 0u);
  EXPECT_EQ(b->inflight_dbgdEventGrpBody, nullptr);
  EXPECT_EQ(env.grp()->version_dbgdEventGrp, 2u);
  remove(env, s);
  EXPECT_EQ(env.grp()->body_dbgdEventGrp, nullptr);
  EXPECT_EQ(env.body(), nullptr);
  EXPECT_EQ(env.grp()->version_dbgdEventGrp, 3u);
}

TEST(DbgdGroup, AnotherActiveGroupAndAHostFastCheckWord) {
  Env env;
  dbgdEventGrp *other = nullptr;
  dbgdInitEventGrp(env.ctx, &other, env.gp, env.ctx->heap, 7, 0);
  ASSERT_NE(other, nullptr);
  // Starts as an invalid non-null value, so the null seen after the call proves a write. It must
  // not be dereferenced.
  dbgdEventGrpBody *hostWord = reinterpret_cast<dbgdEventGrpBody *>(0x1);
  EXPECT_EQ(dbgdSetActiveEventGrp(env.ctx, other, &hostWord), 1);
  EXPECT_EQ(hostWord, nullptr);
  // This call is not given the host's word and still fills it: the address passed to
  // dbgdSetActiveEventGrp stays registered, so the word has to stay alive meanwhile.
  dbgdInitEventGrpBody(env.ctx, env.gp, other);
  // A body made for the active group reaches the host's word at once.
  EXPECT_EQ(hostWord, other->body_dbgdEventGrp);
  dbgdEnableIfActiveGrp(env.ctx, other);
  EXPECT_EQ(env.body(), other->body_dbgdEventGrp);
  // Destroying the active group falls back to the default group.
  dbgdDestroyEventGrp(env.ctx, env.gp, &other);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(dbgdGetActiveEventGrp(env.ctx), dbgdGetDefaultEventGrp(env.ctx));
  EXPECT_EQ(env.body(), nullptr);
}

// The request is kept in the flags, but the group lives in the context's own heap and its latch
// pointer stays null. The flag alone therefore does not tell that a latch exists.
TEST(DbgdGroup, SharingAskedInPrivateMemoryGetsNoLatch) {
  Env env;
  dbgdEventGrp *g = nullptr;
  dbgdInitEventGrp(env.ctx, &g, env.gp, env.ctx->heap, 3, DBGD_GRP_SHARED);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->flags_dbgdEventGrp, uint32_t(DBGD_GRP_SHARED));
  EXPECT_EQ(g->latch_dbgdEventGrp, nullptr);
  dbgdDestroyEventGrp(env.ctx, env.gp, &g);
  EXPECT_EQ(g, nullptr);
}

TEST(DbgdGroup, NullSlotOrHeapIsAnInternalError) {
  Env env;
  std::string text;
  int err = kge_protect(env.gp, [&] { dbgdInitEventGrp(env.ctx, nullptr, env.gp, env.ctx->heap, 2, 0); },
                        [&](int) { text = errors(env.gp); });
  EXPECT_EQ(err, 48001);
  EXPECT_EQ(text, "48001(dbgdInitEventGrp_nullEventGrp)");
  kgeres_where(env.gp, "test");
  dbgdEventGrp *none = nullptr;
  // Here the slot is valid and holds null. That is an internal error too, unlike dbgdutlHeapFree,
  // which accepts a cleared pointer.
  err = kge_protect(env.gp, [&] { dbgdDestroyEventGrp(env.ctx, env.gp, &none); }, [&](int) {});
  EXPECT_EQ(err, 48001);
}

// The bits a setting sets in the fast-check masks.
struct MaskCase {
  const char *what;
  uint32_t gid;
  uint64_t target;
  uint32_t kind;
  uint64_t m0, m1, m2;
};

// The key is the target, or the gid when the target is 0. Mask 0 gets bit key & 63, mask 1 gets
// bit (key >> 6) & 63. For the 64-bit target the low word is 0x1fc5: 0x1fc5 & 63 is 5, and 0x1fc5
// >> 6 is 0x7f, which leaves bit 63.
TEST(DbgdGroup, EachSettingTurnsOnItsKeyBits) {
  const MaskCase cases[] = {
      // No target: the key is the gid; "trace" 0x1160001 marks bit 1 and bit 0.
      {"untargeted", DBGD_EV_TRACE, 0, 0, bit(1), bit(0), 0},
      // diag_events 0x1050011 as target: 0x11 and (0x1050011 >> 6) & 63 = 0.
      {"component target", DBGD_EV_TRACE, DBGD_COMP_EVENTS, 2, bit(17), bit(0), 0},
      // Only the low word of a 64-bit target counts.
      {"64-bit target", kEvent, 0x700000000ull | 0x1fc5, 2, bit(0x1fc5 & 63), bit((0x1fc5 >> 6) & 63), 0},
      // A scope setting also marks mask 2 with (key >> 16) & 63.
      {"scope", kScopeA, 0x2a0005, 4, bit(5), bit(0), bit(0x2a)},
  };
  for (const MaskCase &c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    Spec s(c.gid, c.target);
    s.kind(c.kind);
    if (c.kind == 4) {
      // A scope setting lives while it has a member.
      Spec m(kEvent, 9);
      // The scope setting arises from the member's scope, so s is not applied in this branch.
      // Target 9 would show as bit 9 of mask 0 if the member were counted too early.
      m.scope(c.gid, c.target);
      apply(env, {&m});
      uint64_t *mask = env.body()->mask_dbgdEventGrpBody;
      // The member waits for its scope: it sets no bits.
      EXPECT_EQ(mask[0], c.m0);
      EXPECT_EQ(mask[1], c.m1);
      EXPECT_EQ(mask[2], c.m2);
    } else {
      apply(env, {&s});
      uint64_t *mask = env.body()->mask_dbgdEventGrpBody;
      EXPECT_EQ(mask[0], c.m0);
      EXPECT_EQ(mask[1], c.m1);
      EXPECT_EQ(mask[2], c.m2);
      EXPECT_TRUE(dbgdFastChk(env.body(), c.target ? c.target : c.gid));
    }
  }
}

TEST(DbgdGroup, PreTestOfTargetZeroDoesNotOpenForAnUntargetedSetting) {
  Env env;
  // The gid 0x1160001 sets bit 1 of mask 0 and bit 0 of mask 1. A pre-test with 0 needs bit 0 in
  // both, so it fails on mask 0 although mask 1 matches.
  Spec s(DBGD_EV_TRACE, 0, 4);
  apply(env, {&s});
  // A trace point without component tests bit 0 of masks 0 and 1.
  EXPECT_FALSE(dbgdFastChk(env.body(), 0));
  // Asked directly with target 0, the check finds it.
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), DBGD_EV_TRACE, 0, nullptr), 4u);
}

TEST(DbgdGroup, UnarmedSettingsSetNoBitsAndRemovalClearsThem) {
  Env env;
  // Target 3 gives bit 3 of mask 0 and bit 0 of mask 1; target 70 gives 70 & 63 = 6 and 70 >> 6 =
  // 1. They share no bit, so removing one must leave exactly the bits of the other.
  Spec a(kEvent, 3), b(kEvent, 70);
  apply(env, {&a, &b});
  uint64_t *m = env.body()->mask_dbgdEventGrpBody;
  EXPECT_EQ(m[0], bit(3) | bit(70 & 63));
  EXPECT_EQ(m[1], bit(0) | bit(1));
  // The mask pointer stays usable after this because the body remains in place while b is still
  // set.
  remove(env, a);
  EXPECT_EQ(m[0], bit(70 & 63));
  EXPECT_EQ(m[1], bit(1));
  EXPECT_FALSE(dbgdFastChk(env.body(), 3));
}

TEST(DbgdGroup, TableGrowsWhenMoreThanHalfTheBucketsAreUsed) {
  Env env;
  std::vector<std::unique_ptr<Spec>> specs;
  for (uint32_t t = 1; t <= 33; ++t) {
    specs.push_back(std::make_unique<Spec>(kEvent, t, t));
    apply(env, {specs.back().get()});
    dbgdEventGrpBody *b = env.body();
    // 32 of 64 buckets is exactly half and does not grow the table; the 33rd setting does. Targets
    // 1 to 32 fall into different buckets, so the used count equals t.
    if (t <= 32) {
      EXPECT_EQ(b->nbkt_dbgdEventGrpBody, 64u) << t;
      EXPECT_EQ(b->used_dbgdEventGrpBody, t);
    }
  }
  dbgdEventGrpBody *b = env.body();
  EXPECT_EQ(b->nbkt_dbgdEventGrpBody, 128u);
  EXPECT_EQ(b->used_dbgdEventGrpBody, 33u);
  EXPECT_EQ(b->count_dbgdEventGrpBody, 33u);
  EXPECT_EQ(b->newhash_dbgdEventGrpBody, nullptr);
  EXPECT_EQ(b->step_dbgdEventGrpBody, 0u);
  for (uint32_t t = 1; t <= 33; ++t) EXPECT_EQ(dbgdChkEventInt(env.ctx, b, kEvent, t, nullptr), t);
  // Keys that share a bucket in 128 buckets count it once.
  Spec same(kEvent, 1 + 128, 99);
  apply(env, {&same});
  EXPECT_EQ(env.body()->used_dbgdEventGrpBody, 33u);
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 129, nullptr), 99u);
}

TEST(DbgdGroup, SecondUnscopedSettingReplacesTheFirst) {
  Env env;
  Spec a(kEvent, 5, 2), b(kEvent, 5, 8);
  a.text("tevent[5] level=2");
  b.text("tevent[5] level=8");
  std::vector<std::string> dups;
  apply(env, {&a}, &dups);
  // The duplicate callback runs when the same event and target are already set, so the first apply
  // adds nothing to dups and this one adds a single entry, old text first.
  apply(env, {&b}, &dups);
  ASSERT_EQ(dups.size(), 1u);
  EXPECT_EQ(dups[0], "tevent[5] level=2|tevent[5] level=8");
  EXPECT_EQ(dbgdGetNumEvents(env.grp()), 1u);
  EXPECT_EQ(env.body()->used_dbgdEventGrpBody, 1u);
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 5, nullptr), 8u);
  EXPECT_EQ(env.grp()->version_dbgdEventGrp, 3u);
}

TEST(DbgdGroup, ScopedSettingStaysBesideAnUnscopedOneAndReplacesAnEqualScope) {
  Env env;
  Spec plain(kEvent, 5, 1), s1(kEvent, 5, 2), s2(kEvent, 5, 3), other(kEvent, 5, 4);
  s1.scope(kScopeA, 1);
  s2.scope(kScopeA, 1);
  other.scope(kScopeA, 2);
  apply(env, {&plain, &s1});
  EXPECT_EQ(dbgdGetNumEvents(env.grp()), 3u);   // the setting, its scope, the plain one
  // Entered before s2 is applied, so the test can tell whether a replacement inherits the armed
  // state or has to wait for the next entry.
  ASSERT_EQ(dbgdEnterScopeInt(env.ctx, kScopeA, 1), 1);
  uint64_t entered = env.ctx->evt_scope_ctr;
  // s2 takes the place of s1, while other adds two entries, itself and the scope with target 2: 3
  // + 2 = 5.
  apply(env, {&s2, &other});
  // s2 replaced s1 and kept its arming; other is a member of another scope.
  EXPECT_EQ(dbgdGetNumEvents(env.grp()), 5u);
  dbgdEventNode *n = dbgdLookupEventNode(env.body(), kEvent, 5, kScopeA, 1);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->level_dbgdEventNode, 3u);
  EXPECT_EQ(n->seq_dbgdEventNode, entered);
  // Level 3 comes from s2, armed by the open scope. The plain setting would give 1, and other, at
  // level 4, waits for a scope that was not entered.
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 5, nullptr), 3u);
}

TEST(DbgdGroup, DeletePatternForTargetedEventWithoutTargetRemovesAllTargets) {
  Env env;
  Spec a(kEvent, 1), b(kEvent, 2), c(kPlain, 0);
  apply(env, {&a, &b, &c});
  Spec one(kEvent, 2);
  remove(env, one);
  EXPECT_EQ(dbgdGetNumEvents(env.grp()), 2u);
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 1, nullptr), 1u);
  Spec all(kEvent, 0);
  // The flag says that the event takes targets, so target 0 stands for a target left out and
  // matches the remaining setting on target 1. kPlain is a different event and stays.
  all.kind(DBGD_KIND_TARGETED);
  remove(env, all);
  EXPECT_EQ(dbgdGetNumEvents(env.grp()), 1u);
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 1, nullptr), 0u);
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kPlain, 0, nullptr), 1u);
}

TEST(DbgdGroup, LinkTimeFilterThatDisarmsDropsTheSetting) {
  for (int answer : {DBGD_FILT_FIRE, DBGD_FILT_NOFIRE, DBGD_FILT_FIRE_DISARM, DBGD_FILT_DISARM}) {
    SCOPED_TRACE(answer);
    Env env;
    seen().link = {answer};
    Spec s(kEvent, 4, 6);
    s.filter(kLinkFilt, DBGD_KIND_FILTER | DBGD_KIND_LINKFILT);
    // If the filter drops s, this setting keeps the body alive. With an empty group env.body()
    // would be null, and the step check below would read through it.
    Spec keep(kPlain, 0);
    apply(env, {&s, &keep});
    // Disarming decides, not firing: NOFIRE still links the setting, while both DISARM answers
    // drop it.
    bool linked = answer == DBGD_FILT_FIRE || answer == DBGD_FILT_NOFIRE;
    EXPECT_EQ(dbgdGetNumEvents(env.grp()), linked ? 2u : 1u);
    // The link-time filter does not act at check time.
    EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 4, nullptr), linked ? 6u : 0u);
    EXPECT_EQ(env.body()->step_dbgdEventGrpBody, 0u);
  }
}

// A verify callback that points the verify block at the block's first
// value, so a copy that rebuilds it points into its own values.
int pointAtValue(dbgc *, dbgdArgBlock *b) {
  *static_cast<void **>(b->vblk_dbgdArgBlock) = b->val_dbgdArgBlock[0];
  return 1;
}

TEST(DbgdGroup, CopyRebuildsTheVerifyBlockAndOwnsEveryPart) {
  Env env;
  Spec s(kEvent, 3, 2);
  s.arg(0, "hello").verify(sizeof(void *), pointAtValue).action(kActRecord, "x").filter(kFiltA, 0x500, 2);
  s.filterArg(1, 0, 77u);
  apply(env, {&s});
  dbgdEventNode *c = dbgdLookupEventNode(env.body(), kEvent, 3, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c, s.node());
  dbgdArgBlock *p = c->payload_dbgdEventNode;
  ASSERT_NE(p, s.node()->payload_dbgdEventNode);
  EXPECT_EQ(std::string(static_cast<char *>(p->val_dbgdArgBlock[0]), p->len_dbgdArgBlock[0]), "hello");
  EXPECT_NE(p->val_dbgdArgBlock[0], s.node()->payload_dbgdEventNode->val_dbgdArgBlock[0]);
  // A byte-wise copy of the verify block would still hold the builder's address. The match
  // requires that the block was rebuilt against the copied values.
  EXPECT_EQ(*static_cast<void **>(p->vblk_dbgdArgBlock), p->val_dbgdArgBlock[0]);
  EXPECT_STREQ(c->evname_dbgdEventNode, s.node()->evname_dbgdEventNode);
  EXPECT_NE(c->evname_dbgdEventNode, s.node()->evname_dbgdEventNode);
  ASSERT_EQ(c->nfilt_dbgdEventNode, 1u);
  dbgdFilterNode *f = c->filt_dbgdEventNode[0];
  EXPECT_EQ(f->gid_dbgdFilterNode, uint32_t(kFiltA));
  EXPECT_EQ(f->count_dbgdFilterNode, 2u);
  EXPECT_EQ(*static_cast<uint32_t *>(f->blks_dbgdFilterNode[1]->val_dbgdArgBlock[0]), 77u);
  EXPECT_EQ(c->acts_dbgdEventNode->count_dbgdActList, 1u);
  // Freeing the copy leaves the sub-heap as it was before the copy.
  kghds *sub = env.body()->subheap_dbgdEventGrpBody;
  uint64_t inuse = 0, total = 0;
  kgh_heap_sizes(env.gp, sub, &inuse, &total);
  dbgdEventNode *again = nullptr;
  // A bare copy is not linked into the table. The body records the copy step and the node in
  // flight, and the free below clears both.
  dbgdCopyEventNode(env.ctx, &again, c, env.gp, env.body());
  EXPECT_EQ(env.body()->step_dbgdEventGrpBody, uint32_t(DBGD_STEP_COPY));
  EXPECT_EQ(env.body()->inflight_dbgdEventGrpBody, again);
  dbgdFreeEventNode(env.ctx, &again, env.gp, env.body());
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(env.body()->step_dbgdEventGrpBody, 0u);
  uint64_t inuse2 = 0, total2 = 0;
  kgh_heap_sizes(env.gp, sub, &inuse2, &total2);
  EXPECT_EQ(inuse2, inuse);
}

TEST(DbgdGroup, CopyOfActionsRunsThemInWrittenOrder) {
  Env env;
  Spec s(kEvent, 1);
  s.action(kActRecord, "A").action(kActRecord, "B");
  // Copying must keep the list order; putting each copied action at the head would run B first.
  apply(env, {&s});
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 1, nullptr), 1u);
  EXPECT_EQ(seen().calls, (std::vector<std::string>{"record:A", "record:B"}));
}

// Debug actions on the eveppdebug locations run at the steps of a change.
TEST(DbgdGroup, LocationMarkersOfChanges) {
  Env env;
  // ptrs holds raw addresses. Growth of this vector moves the unique_ptr objects but not the Specs
  // they own, so the addresses stay valid.
  std::vector<std::unique_ptr<Spec>> marks;
  std::vector<Spec *> ptrs;
  for (uint32_t n : {2u, 3u, 4u, 6u, 8u}) {
    marks.push_back(std::make_unique<Spec>(DBGD_EV_EVEPPDEBUG, n));
    marks.back()->action(kActRecord, std::to_string(n));
    ptrs.push_back(marks.back().get());
  }
  apply(env, ptrs);
  // The markers are settings themselves and applying them is a change too, so anything they
  // recorded meanwhile is dropped before the change under test.
  seen().calls.clear();
  Spec x(kEvent, 100);
  apply(env, {&x});
  // Each marker records its own location number, so the list gives the order of the steps: an
  // apply passes 6, then 2, and the removal below passes 3, then 4. Location 8 appears in neither.
  EXPECT_EQ(seen().calls, (std::vector<std::string>{"record:6", "record:2"}));
  seen().calls.clear();
  remove(env, x);
  EXPECT_EQ(seen().calls, (std::vector<std::string>{"record:3", "record:4"}));
  seen().calls.clear();
  dbgdDestroyEventGrpBody(env.ctx, env.gp, env.grp());
  // The body is withdrawn first, so the marker finds nothing set.
  EXPECT_TRUE(seen().calls.empty());
}

// dlsym with RTLD_DEFAULT searches the global symbols of the running process. It returns null for
// a name that is not exported or that carries C++ mangling, which an ordinary linked call would
// not reveal.
TEST(DbgdExports, EntryPointsAreBoundByName) {
  for (const char *name : {"dbgdChkEventInt", "dbgdInitEventGrp", "dbgdSetActiveEventGrp", "dbgdLinkEvent",
                           "dbgdEnterScopeInt", "dbgdExitScopeInt", "dbgdChkEventKgErr", "dbgdHelp",
                           "dbgdaExecuteAction", "dbgdOccFilterCbk", "dbgdKalvoErrMarshall"})
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

TEST(DbgdUtil, Str2Ub4) {
  struct {
    const char *text;
    int ok;
    uint32_t value;
  } cases[] = {{"0x1F", 1, 31}, {"0X10", 1, 16}, {"0x", 0, 0},      {"12a", 0, 0},
               {"017", 1, 17},  {"4294967295", 1, 0xffffffffu},      {"4294967296", 0, 0},
               {"", 0, 0},      {" 5", 0, 0},    {"-1", 0, 0}};
  // A leading zero does not mean octal: "017" is 17. 4294967295 is the largest value accepted, and
  // one more is refused, not wrapped to 0. A blank, a sign, a trailing letter or a prefix without
  // digits refuses the whole text.
  for (auto &c : cases) {
    // Starts at 99, so the 0 expected for refused texts proves that a failure also writes the
    // result.
    uint32_t v = 99;
    EXPECT_EQ(dbgdutlStr2Ub4(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(DbgdUtil, SubHeapAllocAndFree) {
  Env env;
  kghds *h = nullptr;
  dbgdutlHeapAlloc(env.ctx, env.ctx->heap, 1, &h);
  ASSERT_NE(h, nullptr);
  void *p = kghalf(env.gp, h, 5000, 1, 0, "test chunk");
  EXPECT_NE(p, nullptr);
  // The chunk is not freed separately; it goes with its heap, so p is invalid from here on.
  dbgdutlHeapFree(env.ctx, env.ctx->heap, &h);
  EXPECT_EQ(h, nullptr);
  dbgdutlHeapFree(env.ctx, env.ctx->heap, &h);   // nothing for a cleared pointer
}

}  // namespace
