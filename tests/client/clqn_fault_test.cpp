// The cluster clients under store faults: members stopped in their tracks
// (SIGSTOP) and resumed, which carry out what they had read once they run
// again, and a proxy of the test's own in front of a member that loses,
// holds, stalls, silences or spoils the answers, and holders stopped past
// their lease. No lock gets two holders, no call answers held or released
// for a hold it does not have, no request takes effect twice, a call keeps
// its bound and the group watch leaves a member that makes no progress.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "etcd_cluster.h"
#include "support/faultproxy.h"
#include "platform/clqn/clqn.h"
#include "platform/clqn/clqne.h"
#include "platform/clqn/clszpln.h"

namespace {

using Clock = std::chrono::steady_clock;
using qt::FaultProxy;

// QUILL_CLQN_TIMEOUT_MS in these tests: one bound for a whole call, of
// which a stopped member takes its share. Under the sanitizers a sound
// member's answer, on a loaded machine, can take a good part of a second.
#if defined(__SANITIZE_THREAD__)
constexpr long kBound = 2000;
#else
constexpr long kBound = 1500;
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
  clqne::Result r;
  while ((r = one.range("/", false, nullptr)) != clqne::OK && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(r, clqne::OK) << "member " << i << " never answered with quorum";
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

// A holder stopped in its tracks (SIGSTOP) past its lease, while another
// process takes the lock, learns from the store once it runs on: its
// release answers not held, also when the first copy of the removal loses
// its answer; its try answers busy; its lock waits for the other's release.
TEST_F(ClqnFault, AHolderStoppedPastItsLeaseAnswersFromTheStore) {
  qt::FaultProxies px({c.endpoint(0), c.endpoint(1), c.endpoint(2)});
  enum Act { UNLOCK, TRYLOCK, LOCK };
  const uint32_t id = 21;
  for (Act act : {UNLOCK, TRYLOCK, LOCK}) {
    SCOPED_TRACE("act " + std::to_string(int(act)));
    std::unique_ptr<ct::Node> holder;
    {
      ct::Env e("QUILL_CLQN_ENDPOINTS", px.urls().c_str());
      holder.reset(new ct::Node(0));
    }
    ASSERT_EQ(holder->ask("init", kWaitMs), "0");
    ASSERT_EQ(holder->ask("trylock 21 2", kWaitMs), "0");
    Handle other(c.endpoints());
    EXPECT_EQ(other.trylock(id), 5);
    holder->pause();
    EXPECT_TRUE(eventually([&] { return other.trylock(id) == 0; })) << "the stopped holder's lease never lapsed";
    int lost = px.plan.faulted("/v3/kv/txn");
    if (act == UNLOCK) {
      // The release, not the keep-alive thread, meets the lapsed lease;
      // the first copy of its removal is carried out and its answer lost.
      px.plan.set(FaultProxy::STALL, "/v3/lease/keepalive");
      px.plan.add(FaultProxy::LOSE, "/v3/kv/txn", 1);
    }
    holder->resume();
    if (act == UNLOCK) {
      EXPECT_EQ(holder->ask("unlock 21", kWaitMs), "1");
      EXPECT_EQ(px.plan.faulted("/v3/kv/txn"), lost + 1);
      px.plan.set(FaultProxy::PASS);
      EXPECT_EQ(holder->ask("unlock 21", kWaitMs), "1");
    } else if (act == TRYLOCK) {
      EXPECT_EQ(holder->ask("trylock 21 2", kWaitMs), "5");
      EXPECT_EQ(holder->ask("unlock 21", kWaitMs), "1");
    } else {
      holder->send("lock 21");
      EXPECT_EQ(holder->reply(1000), "<none>");
      EXPECT_EQ(other.trylock(id), 0);  // the store says the other still holds
      EXPECT_EQ(other.unlock(id), 0);
      EXPECT_EQ(holder->reply(kWaitMs), "0");
      EXPECT_EQ(other.trylock(id), 5);
      EXPECT_EQ(holder->ask("unlock 21", kWaitMs), "0");
      EXPECT_EQ(other.trylock(id), 0);
    }
    EXPECT_EQ(store.locks(id), 1u);  // the other's alone
    EXPECT_EQ(other.unlock(id), 0);
    EXPECT_EQ(store.locks(id), 0u);
  }
}

// A watch stream that sends its first line and then nothing, while its
// member answers every read, is left for another member within a few
// seconds: the next join is seen.
TEST_F(ClqnFault, TheGroupWatchLeavesASilentStream) {
  FaultProxy px(c.endpoint(0));
  px.set(FaultProxy::SILENT, "/v3/watch");
  Handle a(first(c, 0, px.url()));
  ASSERT_EQ(a.reg("silent", 0), 0);
  ASSERT_TRUE(px.passed("/v3/watch", 1, kWaitMs)) << "no watch stream came through the proxy";
  Handle b(first(c, 1));
  auto t = Clock::now();
  ASSERT_EQ(b.reg("silent", 5), 0);
  int32_t ev = 0, out[3] = {};
  EXPECT_TRUE(eventually([&] {
    return clqngsgrpstat(&a.rec, &ev, a.m, 0, 0, 0, 0, 0, out) == 0 && ev == 1 && out[0] == 5;
  })) << "the join never came";
  EXPECT_LT(ms_since(t), 6000);
  px.set(FaultProxy::PASS);
}

// With two of three members stopped, each call answers not active within
// its bound and a quarter, however many requests it makes (a take that
// first finishes an unanswered one, a registration, a start) and though
// its endpoints start with the stopped members.
TEST_F(ClqnFault, ACallKeepsItsBoundWithTwoMembersStopped) {
  Handle a(c.endpoints());
  ASSERT_EQ(a.reg("deadline", -1), 0);
  c.pause(0);
  c.pause(1);
  clqnmh *m2 = nullptr;
  clqnh *h2 = nullptr;
  int32_t type = 0, memno = -1, size = 0;
  struct Call {
    const char *name;
    int32_t want;
    std::function<int32_t()> call;
  } calls[] = {
      {"trylock", 11, [&] { return a.trylock(4); }},  // leaves its take to finish
      {"lock after an unanswered take", 11, [&] { return clqnlsmutexlock(&a.rec, a.h, 4); }},
      {"trylock after an unanswered take", 11, [&] { return a.trylock(4); }},
      {"unlock", 1, [&] { return a.unlock(4); }},
      {"updatepublic", 11, [&] { return clqngsupdatepublic(a.m, "x", 1, 0); }},
      {"reg", 11, [&] { return clqngsreg(&a.rec, a.h, &m2, "deadline2", &memno, 0, 0, 0, 0, &size, 0); }},
      {"init", 11, [&] { return ct::clqn_open(&a.rec, &h2); }},
      {"getconf", 3, [&] { return clsugetconf(nullptr, 0, &type); }},
  };
  for (const Call &cl : calls) {
    auto t = Clock::now();
    EXPECT_EQ(cl.call(), cl.want) << cl.name;
    EXPECT_LE(ms_since(t), kBound * 5 / 4) << cl.name;
  }
  for (int i = 0; i < c.size(); ++i) c.resume(i);
  for (int i = 0; i < c.size(); ++i) answers(c, i);
  // The take that went unanswered is finished, and the lock is free.
  EXPECT_TRUE(eventually([&] { return store.locks(4) == 0; })) << "the unanswered take's key stayed";
  EXPECT_EQ(a.trylock(4), 0);
  EXPECT_EQ(a.unlock(4), 0);
}

// A client that met a stopped member tells the other clients of the
// process: the next one goes to the members that answer first.
TEST_F(ClqnFault, ClientsOfAProcessShareWhatTheyLearnedOfAStoppedMember) {
  ASSERT_EQ(store.client->put(store.cfg.prefix + "probe", "here"), clqne::OK);
  int f = follower(c, 0);
  FaultProxy px(c.endpoint(f));
  clqne::Config cfg = store.cfg;
  cfg.timeout_ms = kBound;
  cfg.endpoints = {px.url()};
  for (int i = 0; i < c.size(); ++i)
    if (i != f) cfg.endpoints.push_back(c.endpoint(i));
  c.pause(f);
  std::string v;
  bool found = false;
  EXPECT_EQ(clqne::Client(cfg).get(cfg.prefix + "probe", &v, &found), clqne::OK);
  int met = px.requests();
  EXPECT_GE(met, 1);
  EXPECT_EQ(clqne::Client(cfg).get(cfg.prefix + "probe", &v, &found), clqne::OK);
  EXPECT_EQ(v, "here");
  EXPECT_EQ(px.requests(), met) << "the second client went to the stopped member again";
  resume_behind(c, f, px);
}

// A lock checker over a randomized run: three processes try and release
// one exclusive lock through proxies that now and then lose an answer, and
// a holder is now and then stopped past its lease while another takes the
// lock. Every answer is checked against the store: "held" only with the
// process's own key first in the lock's queue, "released" only when its
// key was there and went. QUILL_LOCK_CHECK_STEPS and QUILL_LOCK_CHECK_SEED
// make a longer run by hand.
TEST_F(ClqnFault, ALockCheckerOverARandomizedRunWithPausesPastTheLease) {
  const char *e = getenv("QUILL_LOCK_CHECK_STEPS");
  long steps = e && atol(e) > 0 ? atol(e) : 40;
  e = getenv("QUILL_LOCK_CHECK_SEED");
  unsigned seed = e ? unsigned(atol(e)) : 165u;
  std::mt19937 rng(seed);
  qt::FaultProxies px({c.endpoint(0), c.endpoint(1), c.endpoint(2)});
  std::vector<std::unique_ptr<ct::Node>> nodes;
  {
    ct::Env env("QUILL_CLQN_ENDPOINTS", px.urls().c_str());
    for (int i = 0; i < 3; ++i) nodes.emplace_back(new ct::Node(0));
  }
  for (auto &n : nodes) ASSERT_EQ(n->ask("init", kWaitMs), "0");
  const std::string dir = "lock/40/";
  // The lock's queue: keys by create revision.
  auto queue = [&] {
    std::vector<clqne::Kv> kvs = store.below(dir);
    std::sort(kvs.begin(), kvs.end(), [](const clqne::Kv &x, const clqne::Kv &y) { return x.create_rev < y.create_rev; });
    std::vector<std::string> keys;
    for (const clqne::Kv &kv : kvs) keys.push_back(kv.key);
    return keys;
  };
  auto has = [](const std::vector<std::string> &q, const std::string &k) {
    return !k.empty() && std::find(q.begin(), q.end(), k) != q.end();
  };
  std::vector<std::string> key(3);    // each process's hold as the store showed it
  std::vector<bool> believes(3);      // the process was told it holds
  std::vector<bool> stopped(3);       // stopped past its lease since its last hold
  long holds = 0, releases = 0, busy = 0, not_held = 0, lost = 0, pauses = 0, wrong = 0, other = 0;
  // Holds while another believed it held: a stopped one; a running one whose
  // key the store still had (two holders); a running one whose lease had
  // lapsed, its keep-alives starved on a loaded machine, which its next call
  // learns from the store.
  long stale = 0, live = 0, lapsed = 0;
  // Process n was told it holds: its key (the one its call made, or the
  // one it held) must be first in the queue.
  auto held = [&](int n, const std::vector<std::string> &before, const std::vector<std::string> &after) {
    ++holds;
    std::string mine = key[size_t(n)];
    for (const std::string &q : after)
      if (!has(before, q)) mine = q;
    if (after.empty() || after[0] != mine) ++wrong, ADD_FAILURE() << "held without its key first";
    for (int o = 0; o < 3; ++o)
      if (o != n && believes[size_t(o)]) ++(stopped[size_t(o)] ? stale : has(before, key[size_t(o)]) ? live : lapsed);
    key[size_t(n)] = mine;
    believes[size_t(n)] = true;
    stopped[size_t(n)] = false;
  };
  int next = -1;
  for (long step = 0; step < steps; ++step) {
    int n = next >= 0 ? next : int(rng() % 3);
    next = -1;
    SCOPED_TRACE("step " + std::to_string(step) + " process " + std::to_string(n));
    if (believes[n] && !stopped[n] && rng() % 100 < 15 && pauses < 1 + steps / 15) {
      // Stopped past its lease; another takes the lock meanwhile.
      nodes[size_t(n)]->pause();
      ++pauses;
      EXPECT_TRUE(eventually([&] { return !has(queue(), key[size_t(n)]); })) << "the stopped holder's key stayed";
      stopped[size_t(n)] = true;
      // Another's try goes first, then the stopped one runs on.
      int o = (n + 1 + int(rng() % 2)) % 3;
      px.plan.set(FaultProxy::PASS);
      std::vector<std::string> before = queue();
      std::string ans = nodes[size_t(o)]->ask("trylock 40 2", kWaitMs);
      std::vector<std::string> after = queue();
      if (ans == "0") held(o, before, after);
      else if (ans == "5") ++busy;
      else ++other, ADD_FAILURE() << "trylock answered " << ans;
      nodes[size_t(n)]->resume();
      next = n;
      continue;
    }
    bool lose = rng() % 100 < 25;
    if (lose) px.plan.set(FaultProxy::LOSE, "/v3/kv/txn", 1);
    else px.plan.set(FaultProxy::PASS);
    int faulted = px.plan.faulted();
    bool take = rng() % 2 == 0;
    std::vector<std::string> before = queue();
    std::string ans = nodes[size_t(n)]->ask(take ? "trylock 40 2" : "unlock 40", kWaitMs);
    std::vector<std::string> after = queue();
    lost += px.plan.faulted() - faulted;
    const std::string &k = key[size_t(n)];
    if (take && ans == "0") {
      held(n, before, after);
    } else if (take && ans == "5") {
      ++busy;
      if (has(after, k) && after[0] == k) ++wrong, ADD_FAILURE() << "busy while holding";
      believes[size_t(n)] = false;
      key[size_t(n)].clear();
    } else if (!take && ans == "0") {
      ++releases;
      if (!has(before, k) || has(after, k)) ++wrong, ADD_FAILURE() << "released a hold it did not have";
      believes[size_t(n)] = false;
      key[size_t(n)].clear();
    } else if (!take && ans == "1") {
      ++not_held;
      if (has(before, k) && has(after, k)) ++wrong, ADD_FAILURE() << "not held while holding";
      believes[size_t(n)] = false;
      key[size_t(n)].clear();
    } else {
      ++other;
      ADD_FAILURE() << (take ? "trylock" : "unlock") << " answered " << ans;
    }
    stopped[size_t(n)] = false;
  }
  px.plan.set(FaultProxy::PASS);
  for (auto &n : nodes) n->ask("unlock 40", kWaitMs);
  EXPECT_TRUE(eventually([&] { return queue().empty(); })) << "keys stayed in the lock's queue";
  std::cout << "lock checker: seed " << seed << ", " << steps << " steps: " << holds << " holds, " << releases
            << " releases, " << busy << " busy, " << not_held << " not held, " << lost << " lost answers, " << pauses
            << " stops past the lease; holds while another believed it held: " << stale << " of a stopped holder, "
            << live << " of a running one, " << lapsed << " of a running one whose lease had lapsed; " << wrong << " wrong answers, " << other << " other answers\n";
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(live, 0);
}

}  // namespace
