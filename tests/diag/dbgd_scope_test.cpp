// Event scopes: entering arms the members, leaving disarms them and gives
// the fast-check descriptor back; member lists are rebuilt after changes.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "dbgd_env_test.h"
#include "diag/core/dbgd.h"

using namespace dbgdt;

namespace {

using Masks = std::array<uint64_t, 3>;

// Returns a copy, so a snapshot taken before a scope change can be compared with the masks
// afterwards. Needs a group that has a body, hence a call after apply.
Masks masks(Env &env) {
  uint64_t *m = env.body()->mask_dbgdEventGrpBody;
  return {m[0], m[1], m[2]};
}

// Answers the level of the armed setting, or 0 when none answers; the payload is not asked for.
// This is not a plain read: a check that fires can disarm a setting through its occurrence filter.
uint32_t check(Env &env, uint32_t gid, uint64_t target) {
  return dbgdChkEventInt(env.ctx, env.body(), gid, target, nullptr);
}

TEST(DbgdScope, EnterArmsAndExitDisarmsTheMembers) {
  Env env;
  Spec member(kEvent, 5, 9), other(kPlain, 0, 2);
  member.scope(kScopeA, 1);
  apply(env, {&member, &other});
  Masks before = masks(env);
  EXPECT_FALSE(dbgdFastChk(env.body(), 5));
  EXPECT_EQ(check(env, kEvent, 5), 0u);
  EXPECT_EQ(dbgdEnterScopeInt(env.ctx, kScopeA, 1), 1);
  // The counter reads 2 after the first entry. Entering again or naming an unknown scope must not
  // move it, as the next test shows.
  EXPECT_EQ(env.ctx->evt_scope_ctr, 2u);
  EXPECT_TRUE(dbgdFastChk(env.body(), 5));
  EXPECT_EQ(check(env, kEvent, 5), 9u);
  EXPECT_EQ(dbgdExitScopeInt(env.ctx, kScopeA, 1), 1);
  // All three words must match the snapshot, so leaving also removes every bit that entering had
  // added.
  EXPECT_EQ(masks(env), before);
  EXPECT_EQ(check(env, kEvent, 5), 0u);
  EXPECT_EQ(check(env, kPlain, 0), 2u);
  // Leaving a scope that is not entered changes nothing.
  EXPECT_EQ(dbgdExitScopeInt(env.ctx, kScopeA, 1), 1);
  EXPECT_EQ(masks(env), before);
}

TEST(DbgdScope, EnteringTwiceChangesNothingAndUnknownScopesAnswerZero) {
  Env env;
  Spec member(kEvent, 5, 9);
  member.scope(kScopeA, 1);
  apply(env, {&member});
  EXPECT_EQ(dbgdEnterScopeInt(env.ctx, kScopeA, 1), 1);
  Masks entered = masks(env);
  EXPECT_EQ(dbgdEnterScopeInt(env.ctx, kScopeA, 1), 1);
  EXPECT_EQ(env.ctx->evt_scope_ctr, 2u);
  EXPECT_EQ(masks(env), entered);
  // The member created a scope setting for target 1 of kScopeA only. Another target or another
  // scope event finds none, which gives the answer 0.
  EXPECT_EQ(dbgdEnterScopeInt(env.ctx, kScopeA, 2), 0);
  EXPECT_EQ(dbgdExitScopeInt(env.ctx, kScopeB, 1), 0);
  EXPECT_EQ(env.ctx->evt_scope_ctr, 2u);
}

TEST(DbgdScope, ScopedSettingWinsOverTheUnscopedOneWhileEntered) {
  Env env;
  Spec plain(kEvent, 5, 1), scoped(kEvent, 5, 9);
  scoped.scope(kScopeA, 1);
  // Both settings name event 5 but differ in scope, so the second does not replace the first.
  // Outside the scope the plain one answers 1, inside it the scoped one answers 9.
  apply(env, {&plain, &scoped});
  EXPECT_EQ(check(env, kEvent, 5), 1u);
  dbgdEnterScopeInt(env.ctx, kScopeA, 1);
  EXPECT_EQ(check(env, kEvent, 5), 9u);
  dbgdExitScopeInt(env.ctx, kScopeA, 1);
  EXPECT_EQ(check(env, kEvent, 5), 1u);
}

TEST(DbgdScope, LeavingOutOfOrderRebuildsTheDescriptor) {
  Env env;
  Spec a(kEvent, 3, 3), b(kEvent, 4, 4), plain(kPlain, 0);
  a.scope(kScopeA, 1);
  b.scope(kScopeB, 1);
  apply(env, {&a, &b, &plain});
  Masks before = masks(env);
  dbgdEnterScopeInt(env.ctx, kScopeA, 1);
  dbgdEnterScopeInt(env.ctx, kScopeB, 1);
  // A is left while B, entered later, is still active. The masks from before A lack the bit for
  // event 4, so putting them back would switch B's member off; they have to be worked out from
  // what is still armed.
  dbgdExitScopeInt(env.ctx, kScopeA, 1);
  EXPECT_EQ(check(env, kEvent, 3), 0u);
  EXPECT_EQ(check(env, kEvent, 4), 4u);
  EXPECT_TRUE(dbgdFastChk(env.body(), 4));
  EXPECT_FALSE(dbgdFastChk(env.body(), 3));
  dbgdExitScopeInt(env.ctx, kScopeB, 1);
  EXPECT_EQ(check(env, kEvent, 4), 0u);
  EXPECT_EQ(masks(env), before);
}

TEST(DbgdScope, LeavingInOrderRestoresTheMasksOfEachEntry) {
  Env env;
  Spec a(kEvent, 3, 3), b(kEvent, 4, 4);
  a.scope(kScopeA, 1);
  b.scope(kScopeB, 1);
  apply(env, {&a, &b});
  Masks before = masks(env);
  dbgdEnterScopeInt(env.ctx, kScopeA, 1);
  // Leaving B, the scope entered last, has to lead back to this state, with A's member still
  // armed, and not to the state before both scopes.
  Masks inA = masks(env);
  dbgdEnterScopeInt(env.ctx, kScopeB, 1);
  dbgdExitScopeInt(env.ctx, kScopeB, 1);
  EXPECT_EQ(masks(env), inA);
  EXPECT_EQ(check(env, kEvent, 3), 3u);
  dbgdExitScopeInt(env.ctx, kScopeA, 1);
  EXPECT_EQ(masks(env), before);
}

// A command while a scope is entered rebuilds the member lists; leaving the
// scope afterwards must not switch every setting off.
TEST(DbgdScope, CommandWhileEnteredKeepsTheDescriptorAfterLeaving) {
  Env env;
  Spec member(kEvent, 5, 9), plain(kPlain, 0, 2);
  member.scope(kScopeA, 1);
  apply(env, {&member, &plain});
  dbgdEnterScopeInt(env.ctx, kScopeA, 1);
  Spec later(kEvent, 77, 7);
  apply(env, {&later});
  // Still entered: the member answers.
  EXPECT_EQ(check(env, kEvent, 5), 9u);
  EXPECT_EQ(dbgdExitScopeInt(env.ctx, kScopeA, 1), 1);
  EXPECT_EQ(check(env, kEvent, 5), 0u);
  // An event without a target is looked up in the fast check by its event id, while settings of
  // kEvent are looked up by target, here 77 and 5.
  EXPECT_TRUE(dbgdFastChk(env.body(), kPlain));
  EXPECT_TRUE(dbgdFastChk(env.body(), 77));
  EXPECT_FALSE(dbgdFastChk(env.body(), 5));
  EXPECT_EQ(check(env, kPlain, 0), 2u);
  // The masks are those of the armed settings.
  Masks m = masks(env);
  // A rebuild from the armed settings must give the same masks; a difference would mean that
  // leaving the scope had lost a bit or left a stale one.
  dbgdRebuildFastChk(env.ctx, env.body());
  EXPECT_EQ(masks(env), m);
}

// A member disarmed by a filter keeps sequence 0 at the next entry and
// must not hide the entry of the others.
TEST(DbgdScope, DisarmedMemberStaysOffAndDoesNotHideTheEntry) {
  Env env;
  Spec keep(kEvent, 6, 6), once(kEvent, 5, 5);
  keep.scope(kScopeA, 1);
  once.scope(kScopeA, 1);
  once.filter(DBGD_EV_OCCURENCE, 0x500).filterArg(0, 1, 1u);
  apply(env, {&keep});
  apply(env, {&once});   // the newest member takes slot 0
  dbgdEnterScopeInt(env.ctx, kScopeA, 1);
  EXPECT_EQ(check(env, kEvent, 5), 5u);   // fires once, then disarmed
  EXPECT_EQ(check(env, kEvent, 5), 0u);
  dbgdExitScopeInt(env.ctx, kScopeA, 1);
  dbgdEnterScopeInt(env.ctx, kScopeA, 1);
  EXPECT_EQ(check(env, kEvent, 5), 0u);
  EXPECT_EQ(check(env, kEvent, 6), 6u);
  EXPECT_EQ(dbgdExitScopeInt(env.ctx, kScopeA, 1), 1);
  // The member in slot 0 was off during this second entry. If its sequence alone decided whether
  // the scope is entered, the exit would do nothing and event 6 would still answer 6.
  EXPECT_EQ(check(env, kEvent, 6), 0u);
}

TEST(DbgdScope, SeventeenthMemberIsNeverArmed) {
  Env env;
  // The Specs are held through pointers so that their addresses in ptrs stay valid while this
  // vector grows.
  std::vector<std::unique_ptr<Spec>> specs;
  std::vector<Spec *> ptrs;
  for (uint32_t t = 1; t <= 17; ++t) {
    specs.push_back(std::make_unique<Spec>(kEvent, t, t));
    specs.back()->scope(kScopeA, 1);
    ptrs.push_back(specs.back().get());
  }
  apply(env, ptrs);
  dbgdEnterScopeInt(env.ctx, kScopeA, 1);
  int armed = 0;
  // Level and target are equal for each Spec, so every member that answers its own number adds 1;
  // a member left out answers 0 and adds nothing.
  for (uint32_t t = 1; t <= 17; ++t) armed += check(env, kEvent, t) == t;
  EXPECT_EQ(armed, 16);
  // The oldest setting is the one left out; it still points at this
  // group's scope setting.
  EXPECT_EQ(check(env, kEvent, 1), 0u);
  // The lookup names the scope as part of the key and finds the setting although it is not armed.
  dbgdEventNode *outsider = dbgdLookupEventNode(env.body(), kEvent, 1, kScopeA, 1);
  ASSERT_NE(outsider, nullptr);
  dbgdEventNode *scope = dbgdLookupEventNode(env.body(), kScopeA, 1, 0, 0);
  EXPECT_EQ(outsider->scope_dbgdEventNode, scope);
}

TEST(DbgdScope, DeletingTheLastMemberDropsTheScope) {
  Env env;
  Spec member(kEvent, 5, 9), plain(kPlain, 0);
  member.scope(kScopeA, 1);
  apply(env, {&member, &plain});
  // Two settings were applied, but the scope adds a setting of its own: member, scope and plain
  // make 3. Removing the member takes its scope along and leaves 1.
  EXPECT_EQ(dbgdGetNumEvents(env.grp()), 3u);
  Spec pattern(kEvent, 5);
  pattern.scope(kScopeA, 1);
  remove(env, pattern);
  EXPECT_EQ(dbgdGetNumEvents(env.grp()), 1u);
  EXPECT_EQ(dbgdLookupEventNode(env.body(), kScopeA, 1, 0, 0), nullptr);
  EXPECT_EQ(dbgdEnterScopeInt(env.ctx, kScopeA, 1), 0);
}

TEST(DbgdScope, MemberWhoseScopeIsGone) {
  Env env;
  Spec a(kEvent, 5), b(kEvent, 6);
  a.scope(kScopeA, 1);
  b.scope(kScopeB, 1);
  apply(env, {&a, &b});
  // Turning the scope event itself off leaves a member without its scope.
  Spec scopeOff(kScopeA, 1);
  scopeOff.kind(DBGD_KIND_SCOPE);
  std::string text;
  // Only the scope setting matches this removal, so event 5 still refers to a scope that is gone,
  // and the rebuild of the member lists raises 48001.
  int err = kge_protect(env.gp, [&] { remove(env, scopeOff); }, [&](int) { text = errors(env.gp); });
  EXPECT_EQ(err, 48001);
  // rfind with start position 0 can match only at the beginning, so this compares the prefix and
  // ignores the arguments that follow.
  EXPECT_EQ(text.rfind("48001(dbgdrebuildScope_Scope_Missing", 0), 0u) << text;
  kgeres_where(env.gp, "test");
  // A quiet rebuild drops it instead.
  dbgdRebuildScope(env.ctx, env.gp, env.grp()->body_dbgdEventGrp, 1);
  EXPECT_EQ(dbgdLookupEventNode(env.grp()->body_dbgdEventGrp, kEvent, 5, 0, 0), nullptr);
  EXPECT_NE(dbgdLookupEventNode(env.grp()->body_dbgdEventGrp, kEvent, 6, kScopeB, 1), nullptr);
}

}  // namespace
