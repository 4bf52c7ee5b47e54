// The cluster clients under store faults: members stopped in their tracks
// (SIGSTOP) and resumed, which carry out what they had read once they run
// again, and a proxy of the test's own in front of a member that loses,
// holds, stalls or spoils the answers. No lock gets two holders, no request
// takes effect twice, a call keeps its bound and the group watch leaves a
// member that makes no progress.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "etcd_cluster.h"
#include "support/faultproxy.h"
#include "platform/clqn/clqn.h"
#include "platform/clqn/clqne.h"

namespace {

using Clock = std::chrono::steady_clock;
using qt::FaultProxy;

// QUILL_CLQN_TIMEOUT_MS in these tests. Under the thread sanitizer a
// sound member's answer, on a loaded machine, can take a good part of 900.
#if defined(__SANITIZE_THREAD__)
constexpr long kBound = 2000;
#else
constexpr long kBound = 900;
#endif
constexpr long kHold = kBound + 100;  // an answer held past the bound

long ms_since(Clock::time_point t) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A cluster synchronization handle on the given endpoints, in that order.
struct Handle {
  explicit Handle(const std::string &eps) {
    ct::Env e("QUILL_CLQN_ENDPOINTS", eps.c_str());
    EXPECT_EQ(ct::clqn_open(&rec, &h), 0) << eps;
  }
  ~Handle() {
    if (m) clqngsdereg(nullptr, m);
    if (h) clqnsterm(nullptr, h);
  }
  int32_t reg(const char *group, int32_t want, int32_t size = 0) {
    memno = want;
    int32_t sz = size;
    return clqngsreg(&rec, h, &m, group, &memno, 0, 0, 0, 0, &sz, 0);
  }
  int32_t trylock(uint32_t id) { return clqnlstrylock(&rec, h, id, 2); }
  int32_t unlock(uint32_t id) { return clqnlsunlock(&rec, h, id); }
  clqnh *h = nullptr;
  clqnmh *m = nullptr;
  int32_t memno = -1;
  slos rec{};
};

// Resumes every member the test stopped, also when it fails, and waits
// until the cluster answers again.
struct Resume {
  ct::EtcdCluster &c;
  ~Resume() {
    for (int i = 0; i < c.size(); ++i) c.resume(i);
    EXPECT_TRUE(c.start(0));  // every member runs: only waits for an answer
  }
};

// The store as the test sees it, on every member.
struct Store {
  Store() {
    EXPECT_TRUE(clqne::config_from_env(&cfg));
    client.reset(new clqne::Client(cfg));
  }
  std::vector<clqne::Kv> below(const std::string &dir) {
    std::vector<clqne::Kv> kvs;
    EXPECT_EQ(client->range(cfg.prefix + dir, true, &kvs), clqne::OK);
    return kvs;
  }
  size_t locks(uint32_t id) { return below("lock/" + std::to_string(id) + "/").size(); }
  clqne::Config cfg;
  std::unique_ptr<clqne::Client> client;
};

// Generous limits of the waits for what must come, for a loaded machine.
constexpr long kWaitMs = 30000;

// Waits until member i answers a quorum read by itself.
void answers(ct::EtcdCluster &c, int i) {
  clqne::Config cfg;
  cfg.endpoints = {c.endpoint(i)};
  cfg.timeout_ms = 1000;
  clqne::Client one(cfg);
  auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (one.range("/", false, nullptr) != clqne::OK && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(one.range("/", false, nullptr), clqne::OK) << "member " << i << " never answered with quorum";
}

// Resumes member i, stopped behind px, and waits until it has answered
// every request it took while stopped: those it carries out are carried
// out then.
void resume_behind(ct::EtcdCluster &c, int i, FaultProxy &px) {
  c.resume(i);
  EXPECT_TRUE(px.drained(kWaitMs)) << "member " << i << " never answered what it took while stopped";
}

// Calls op until it answers true or the wait's limit passes.
template <class F>
bool eventually(F op) {
  for (auto end = Clock::now() + std::chrono::milliseconds(kWaitMs); Clock::now() < end;) {
    if (op()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return op();
}

// The endpoints with member first in front.
std::string first(ct::EtcdCluster &c, int member, const std::string &front = "") {
  std::string eps = front.empty() ? c.endpoint(member) : front;
  for (int i = 0; i < c.size(); ++i)
    if (i != member) eps += "," + c.endpoint(i);
  return eps;
}

// A member that does not lead, so that stopping it costs no election.
int follower(ct::EtcdCluster &c, int k) {
  int lead = c.leader();
  return (lead < 0 ? 0 : lead + 1 + k % 2) % c.size();
}

struct ClqnFault : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(prefix.up()); }
  ct::ClusterPrefix prefix{{"-n", "2"}};
  ct::Env bound{"QUILL_CLQN_TIMEOUT_MS", std::to_string(kBound).c_str()};
  ct::EtcdCluster &c = ct::cluster();
  Resume resume{c};
  Store store;
};

// A's release, or its take, goes to a stopped member first (through a
// proxy that waits for the member's answer however long it takes) and is
// carried out elsewhere; the stopped member carries out its copy when
// resumed. The lock has A for its only holder all along, and nothing of
// A's stays once A lets go.
TEST_F(ClqnFault, ALockCheckerOverStopContinueRoundsFindsNoTwoHolders) {
  Handle b(c.endpoints()), checker(c.endpoints());
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int f = follower(c, round);
    FaultProxy px(c.endpoint(f));
    Handle a(first(c, f, px.url()));
    if (round % 2 == 0) {
      // The release goes to the stopped member: A takes the lock again at
      // once, and the late release must not end the new hold.
      ASSERT_EQ(a.trylock(7), 0);
      c.pause(f);
      EXPECT_EQ(a.unlock(7), 0);
      ASSERT_EQ(a.trylock(7), 0);
      resume_behind(c, f, px);
      EXPECT_EQ(b.trylock(7), 5);
      EXPECT_EQ(store.locks(7), 1u);
      EXPECT_EQ(a.unlock(7), 0);
    } else {
      // The take goes to the stopped member: A holds and lets go before the
      // late take runs, which must not make A a holder again.
      c.pause(f);
      ASSERT_EQ(a.trylock(7), 0);
      EXPECT_EQ(b.trylock(7), 5);
      EXPECT_EQ(a.unlock(7), 0);
      resume_behind(c, f, px);
    }
    EXPECT_EQ(store.locks(7), 0u);
    EXPECT_EQ(b.trylock(7), 0);
    EXPECT_EQ(checker.trylock(7), 5);
    EXPECT_EQ(b.unlock(7), 0);
    EXPECT_EQ(b.unlock(7), 1);
  }
}

// The answer of the registration's create goes missing after the member
// carried it out, or comes only after the bound: the retry finds the
// member made, and the group has one member. Every member is behind a
// proxy of one plan, so the fault meets the request whichever member it
// goes to.
TEST_F(ClqnFault, ARegistrationWithALostAnswerLeavesOneMember) {
  qt::FaultProxies px({c.endpoint(0), c.endpoint(1), c.endpoint(2)});
  struct Case {
    FaultProxy::Fault fault;
    int32_t want;
  } cases[] = {{FaultProxy::LOSE, -1}, {FaultProxy::LOSE, 4}, {FaultProxy::HOLD, -1}, {FaultProxy::HOLD, 6}};
  int k = 0;
  for (const Case &cs : cases) {
    std::string group = "lost" + std::to_string(k++);
    SCOPED_TRACE(group);
    Handle a(px.urls());
    int before = px.plan.faulted();
    px.plan.set(cs.fault, "/v3/kv/txn", 1, kHold);
    ASSERT_EQ(a.reg(group.c_str(), cs.want), 0);
    EXPECT_EQ(px.plan.faulted(), before + 1);
    EXPECT_EQ(a.memno, cs.want < 0 ? 0 : cs.want);
    std::string dir = clqne::keys::group(store.cfg.prefix, group).substr(store.cfg.prefix.size()) + "m/";
    EXPECT_EQ(store.below(dir).size(), 1u);
    int32_t out[3] = {};
    EXPECT_EQ(clqngsqgrp(&a.rec, a.h, group.c_str(), 0, out, 0), 0);
    EXPECT_EQ(out[0], 1);
    // The member's data goes through the same faults and is written once.
    px.plan.set(cs.fault, "/v3/kv/txn", 1, kHold);
    EXPECT_EQ(clqngsupdatepublic(a.m, "v1", 2, 0), 0);
    EXPECT_EQ(px.plan.faulted(), before + 2);
    EXPECT_EQ(clqngsupdatepublic(a.m, "v2", 2, 0), 0);
    char buf[8];
    uint32_t len = 0;
    EXPECT_EQ(clqngspubdata(&a.rec, a.h, group.c_str(), a.memno, buf, sizeof buf, &len, 0), 0);
    EXPECT_EQ(std::string(buf, len), "v2");
    px.plan.set(FaultProxy::PASS);
  }
}

// A take and a release whose answers are lost after the member carried
// them out (whichever member they go to): the take holds, the release
// answers released, and the lock is free.
TEST_F(ClqnFault, ATakeAndAReleaseWithLostAnswersAnswerWhatTookEffect) {
  qt::FaultProxies px({c.endpoint(0), c.endpoint(1), c.endpoint(2)});
  Handle other(c.endpoints());
  for (FaultProxy::Fault f : {FaultProxy::LOSE, FaultProxy::HOLD}) {
    SCOPED_TRACE("fault " + std::to_string(int(f)));
    Handle a(px.urls());
    int before = px.plan.faulted();
    px.plan.set(f, "/v3/kv/txn", 1, kHold);  // the take's create
    ASSERT_EQ(a.trylock(8), 0);
    EXPECT_EQ(px.plan.faulted(), before + 1);
    EXPECT_EQ(other.trylock(8), 5);
    px.plan.set(f, "/v3/kv/txn", 1, kHold);  // the release's removal
    EXPECT_EQ(a.unlock(8), 0);
    EXPECT_EQ(px.plan.faulted(), before + 2);
    EXPECT_EQ(store.locks(8), 0u);
    EXPECT_EQ(other.trylock(8), 0);
    EXPECT_EQ(other.unlock(8), 0);
  }
}

// A trylock that found the lock taken answers busy only once its queued
// key is gone, and no late copy of its take makes it a holder afterwards.
TEST_F(ClqnFault, ATrylockThatAnsweredBusyHoldsNothing) {
  FaultProxy px(c.endpoint(0));
  Handle a(c.endpoints()), other(c.endpoints());
  ASSERT_EQ(a.trylock(3), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int f = follower(c, round);
    FaultProxy pxf(c.endpoint(f));
    std::unique_ptr<Handle> b;
    if (round == 0) {
      b.reset(new Handle(first(c, 0, px.url())));
      px.set(FaultProxy::LOSE, "/v3/kv/txn", -1);
    } else {
      b.reset(new Handle(first(c, f, pxf.url())));
      c.pause(f);
    }
    EXPECT_EQ(b->trylock(3), 5);
    px.set(FaultProxy::PASS);
    if (round) resume_behind(c, f, pxf);
    EXPECT_EQ(store.locks(3), 1u);
    EXPECT_EQ(b->unlock(3), 1);
    // With A gone from the lock, another handle takes it: B is no holder.
    ASSERT_EQ(a.unlock(3), 0);
    EXPECT_EQ(other.trylock(3), 0);
    EXPECT_EQ(other.unlock(3), 0);
    ASSERT_EQ(a.trylock(3), 0);
  }
  EXPECT_EQ(a.unlock(3), 0);
}

// With every member stopped, each call answers "not active" within about
// one bound, not one bound per member.
TEST_F(ClqnFault, TheBoundHoldsWithEveryMemberStopped) {
  Handle a(c.endpoints());
  ASSERT_EQ(a.reg("bound", -1), 0);
  for (int i = 0; i < c.size(); ++i) c.pause(i);
  int32_t out[3];
  char buf[8];
  uint32_t len;
  int32_t ev;
  struct Call {
    const char *name;
    std::function<int32_t()> call;
  } calls[] = {
      {"updatepublic", [&] { return clqngsupdatepublic(a.m, "x", 1, 0); }},
      {"qgrp", [&] { return clqngsqgrp(&a.rec, a.h, "bound", 0, out, 0); }},
      {"pubdata", [&] { return clqngspubdata(&a.rec, a.h, "bound", 0, buf, sizeof buf, &len, 0); }},
      {"trylock", [&] { return a.trylock(4); }},
  };
  for (const Call &cl : calls) {
    auto t = Clock::now();
    EXPECT_EQ(cl.call(), 11) << cl.name;
    EXPECT_LT(ms_since(t), 2 * kBound) << cl.name;
  }
  // The group watch has no member with quorum either.
  EXPECT_TRUE(eventually([&] { return clqngsgrpstat(&a.rec, &ev, a.m, 0, 0, 0, 0, 0, out) == 11; }))
      << "the group watch never answered not active";
  // The lock the try did not get is not held.
  EXPECT_EQ(a.unlock(4), 1);
  for (int i = 0; i < c.size(); ++i) c.resume(i);
  for (int i = 0; i < c.size(); ++i) answers(c, i);
  // The take that went unanswered leaves nothing behind, with no further
  // call of the handle.
  EXPECT_TRUE(eventually([&] { return store.locks(4) == 0; })) << "the unanswered take's key stayed";
  EXPECT_EQ(a.trylock(4), 0);
  EXPECT_EQ(a.unlock(4), 0);
  EXPECT_EQ(store.locks(4), 0u);
}

// What a sick member or a proxy answers in its place is no answer: the
// call goes on to the next member and gets the true one; with that member
// alone it is "not active" within the bound.
TEST_F(ClqnFault, SpoiltAnswersAreNoAnswers) {
  FaultProxy px(c.endpoint(0));
  ASSERT_EQ(store.client->put(store.cfg.prefix + "probe", "here"), clqne::OK);
  FaultProxy::Fault faults[] = {FaultProxy::JUNK,  FaultProxy::ERROR500, FaultProxy::ENDLESS,
                                FaultProxy::STALL, FaultProxy::LOSE,     FaultProxy::HOLD};
  for (FaultProxy::Fault f : faults) {
    SCOPED_TRACE("fault " + std::to_string(int(f)));
    px.set(f, "", -1, kHold);
    {
      // The set-up is found through the next member.
      ct::Env e("QUILL_CLQN_ENDPOINTS", first(c, 0, px.url()).c_str());
      clqnh *h = nullptr;
      slos rec{};
      EXPECT_EQ(ct::clqn_open(&rec, &h), 0);
      if (h) {
        EXPECT_EQ(clqnsterm(&rec, h), 0);
      }
    }
    clqne::Config cfg = store.cfg;
    cfg.timeout_ms = kBound;
    cfg.endpoints = {px.url(), c.endpoint(1)};
    std::string v;
    bool found = false;
    EXPECT_EQ(clqne::Client(cfg).get(cfg.prefix + "probe", &v, &found), clqne::OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(v, "here");
    cfg.endpoints = {px.url()};
    auto t = Clock::now();
    EXPECT_EQ(clqne::Client(cfg).get(cfg.prefix + "probe", &v, &found), clqne::DOWN);
    EXPECT_LT(ms_since(t), 2 * kBound);
  }
  px.set(FaultProxy::PASS);
}

// The group watch on a member that stops moving bytes, or that sends one
// endless line, moves to another member and sees the next join.
TEST_F(ClqnFault, TheGroupWatchLeavesAMemberThatMakesNoProgress) {
  FaultProxy px(c.endpoint(0));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string group = "watch" + std::to_string(round);
    if (round == 1) px.set(FaultProxy::ENDLESS, "/v3/watch", -1);
    Handle a(first(c, 0, px.url()));
    ASSERT_EQ(a.reg(group.c_str(), 0), 0);
    if (round == 0) {
      // The stream stands on the proxied member before it freezes.
      ASSERT_TRUE(px.passed("/v3/watch", 1, kWaitMs)) << "no watch stream came through the proxy";
      px.freeze(true);
    }
    Handle b(first(c, 1));
    ASSERT_EQ(b.reg(group.c_str(), 5), 0);
    int32_t ev = 0, out[3] = {};
    EXPECT_TRUE(eventually([&] {
      return clqngsgrpstat(&a.rec, &ev, a.m, 0, 0, 0, 0, 0, out) == 0 && ev == 1 && out[0] == 5;
    })) << "the join never came";
    EXPECT_EQ(ev, 1);
    EXPECT_EQ(out[0], 5);
    px.freeze(false);
    px.set(FaultProxy::PASS);
  }
}

// The member kill reads the caller's bitmap only as far as the group size
// the caller was given, though another member made the group bigger.
TEST_F(ClqnFault, TheMemberKillReadsTheBitmapOnlyToTheCallersGroupSize) {
  Handle a(c.endpoints()), victim(c.endpoints()), big(c.endpoints());
  ASSERT_EQ(a.reg("kill", 0, 2), 0);
  ASSERT_EQ(victim.reg("kill", 1), 0);
  ASSERT_EQ(big.reg("kill", 9, 16), 0);
  uint8_t bits[2] = {0x02, 0x02};  // members 1 and 9; only 0 and 1 are a's
  uint8_t *ref = bits;
  EXPECT_EQ(clqngsmbrkill(a.m, &ref, 0, 0x1000), 0);
  EXPECT_EQ(clqngsmbrstate(victim.m, 0, 0, 0), 8);
  EXPECT_EQ(clqngsmbrstate(big.m, 0, 0, 0), 0);
  EXPECT_EQ(clqngsmbrstate(a.m, 0, 0, 0), 0);
}

}  // namespace
