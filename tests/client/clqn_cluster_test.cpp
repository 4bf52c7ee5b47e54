// The cluster synchronization client on a three-member etcd cluster: nodes
// are processes of their own (the clqnnode fixture) that share groups, data
// and locks; members and locks die with their process's lease; the service
// goes on without one store member and stops without quorum.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "etcd_cluster.h"
#include "platform/clqn/clqn.h"
#include "platform/clqn/clqne.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// "0 1:0:12 2:1:15" -> {"1:0", "2:1"} and the revisions.
void events_of(const std::string &line, std::vector<std::string> *ev, std::vector<long> *revs) {
  std::istringstream in(line);
  std::string status, e;
  in >> status;
  while (in >> e) {
    size_t c = e.rfind(':');
    ev->push_back(e.substr(0, c));
    revs->push_back(atol(e.c_str() + c + 1));
  }
}

struct ClqnCluster : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(prefix.up());
    for (int i = 0; i < 3; ++i) {
      nodes.emplace_back(new ct::Node(i));
      ASSERT_EQ(nodes[size_t(i)]->ask("init"), "0") << "node " << i;
    }
  }
  ct::ClusterPrefix prefix{{"-n", "3"}};
  std::vector<std::unique_ptr<ct::Node>> nodes;
  ct::Node &n(int i) { return *nodes[size_t(i)]; }
};

TEST_F(ClqnCluster, NodesShareAGroupAndSeeItsEventsInOneOrder) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(n(i).ask("reg grp " + std::to_string(i)), "0 " + std::to_string(i));
    ASSERT_EQ(n(i).ask("pub pub" + std::to_string(i)), "0");
    ASSERT_EQ(n(i).ask("pri pri" + std::to_string(i)), "0");
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(n(i).ask("getpub grp " + std::to_string(j)), "0 pub" + std::to_string(j));
      EXPECT_EQ(n(i).ask("getpri " + std::to_string(j)), "0 pri" + std::to_string(j));
    }
  EXPECT_EQ(n(0).ask("getpub grp 3"), "12 ");
  EXPECT_EQ(n(0).ask("getpub nogrp 0"), "20 ");
  // Node 2 leaves and comes back; node 1 leaves for good.
  ASSERT_EQ(n(2).ask("dereg"), "0");
  ASSERT_EQ(n(2).ask("reg grp -1"), "0 2");
  ASSERT_EQ(n(1).ask("dereg"), "0");
  std::vector<std::string> e0, e2;
  std::vector<long> r0, r2;
  events_of(n(0).ask("events 5 30000", 40000), &e0, &r0);
  events_of(n(2).ask("events 1 30000", 40000), &e2, &r2);
  EXPECT_EQ(e0, (std::vector<std::string>{"1:1", "1:2", "2:2", "1:2", "2:1"}));
  EXPECT_EQ(e2, (std::vector<std::string>{"2:1"}));
  ASSERT_EQ(r0.size(), 5u);
  for (size_t i = 1; i < r0.size(); ++i) EXPECT_LT(r0[i - 1], r0[i]);
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_EQ(r2[0], r0[4]);
  // Nothing more is pending.
  EXPECT_EQ(n(0).ask("events 1 300"), "0");
}

TEST_F(ClqnCluster, AKilledNodesMemberLeavesWithinItsLeaseTime) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(n(i).ask("reg grp -1").substr(0, 2), "0 ");
  ASSERT_EQ(n(2).ask("pub bye"), "0");
  std::vector<std::string> ev;
  std::vector<long> revs;
  events_of(n(0).ask("events 2 30000", 40000), &ev, &revs);
  ASSERT_EQ(ev.size(), 2u);
  auto t = Clock::now();
  n(2).kill9();
  ev.clear();
  events_of(n(0).ask("events 1 " + std::to_string(ct::kTtl * 1000 + 5000), 20000), &ev, &revs);
  EXPECT_EQ(ev, (std::vector<std::string>{"2:2"}));
  EXPECT_LT(ms_since(t), ct::kTtl * 1000 + 3000);
  EXPECT_EQ(n(1).ask("getpub grp 2"), "12 ");
}

TEST_F(ClqnCluster, AnExclusiveLockHasOneHolderAndAKilledHoldersLockMovesOn) {
  std::string file = prefix.prefix();
  for (char &c : file)
    if (c == '/') c = '_';
  file = ct::cluster().dir() + "/" + file + "held";
  for (int i = 0; i < 3; ++i) n(i).send("contend 7 10 " + file);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(n(i).reply(60000), "0 0") << "node " << i;

  // Shared holders together keep an exclusive one out, and the other way.
  struct Step {
    int node;
    const char *cmd, *answer;
  } steps[] = {{0, "trylock 11 1", "0"}, {1, "trylock 11 1", "0"}, {2, "trylock 11 2", "5"},
               {0, "unlock 11", "0"},    {2, "trylock 11 2", "5"}, {1, "unlock 11", "0"},
               {2, "trylock 11 2", "0"}, {0, "trylock 11 1", "5"}, {2, "unlock 11", "0"}};
  for (const Step &st : steps) EXPECT_EQ(n(st.node).ask(st.cmd), st.answer) << st.node << ": " << st.cmd;

  ASSERT_EQ(n(0).ask("lock 9"), "0");
  EXPECT_EQ(n(2).ask("trylock 9 2"), "5");
  EXPECT_EQ(n(2).ask("trylock 9 1"), "5");
  n(1).send("lock 9");
  EXPECT_EQ(n(1).reply(500), "<none>");
  auto t = Clock::now();
  n(0).kill9();
  EXPECT_EQ(n(1).reply(ct::kTtl * 1000 + 5000), "0");
  EXPECT_LT(ms_since(t), ct::kTtl * 1000 + 3000);
  EXPECT_EQ(n(2).ask("trylock 9 2"), "5");
  EXPECT_EQ(n(1).ask("unlock 9"), "0");
  EXPECT_EQ(n(1).ask("unlock 9"), "1");
  EXPECT_EQ(n(2).ask("trylock 9 2"), "0");
}


// Restarts what a test stopped, also when it fails.
struct Restart {
  ct::EtcdCluster &c;
  ~Restart() {
    for (int i = 0; i < c.size(); ++i) {
      if (!c.running(i)) {
        EXPECT_TRUE(c.start(i)) << "member " << i;
      }
    }
  }
};

// Calls op until it answers want or ms pass; the last answer.
template <class F>
int32_t until(int32_t want, long ms, F op) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  int32_t s;
  while ((s = op()) != want && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return s;
}

TEST(ClqnQuorum, OneStoreMemberDownGoesOnTwoDownIsNotActiveUntilOneReturns) {
  ct::ClusterPrefix prefix({"-n", "2"});
  ASSERT_TRUE(prefix.up());
  ct::EtcdCluster &c = ct::cluster();
  Restart restart{c};
  // A dead store is a status, never a signal.
  struct sigaction dfl {}, old{};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  clqnh *h = nullptr;
  slos rec{};
  ASSERT_EQ(ct::clqn_open(&rec, &h), 0);
  int32_t memno = -1;
  clqnmh *m = nullptr;
  ASSERT_EQ(clqngsreg(&rec, h, &m, "q", &memno, 0, 0, 0, 0, nullptr, 0), 0);
  auto pub = [&] { return clqngsupdatepublic(m, "x", 1, 0); };
  auto qgrp = [&] {
    int32_t out[3];
    return clqngsqgrp(&rec, h, "q", 0, out, 0);
  };

  c.stop(0);
  EXPECT_EQ(until(0, 30000, pub), 0);
  EXPECT_EQ(until(0, 30000, qgrp), 0);
  c.stop(1);
  EXPECT_EQ(until(11, 30000, pub), 11);
  EXPECT_EQ(until(11, 30000, qgrp), 11);
  // The group watch's member has no quorum: no event can come.
  EXPECT_EQ(until(11, 30000, [&] {
              int32_t ev, out[3];
              return clqngsgrpstat(&rec, &ev, m, 0, 0, 0, 0, 0, out);
            }),
            11);
  EXPECT_EQ(rec.category_slos, 11);
  int32_t num = -1;
  EXPECT_EQ(clqnnsqlnum(&rec, h, &num), 11);
  EXPECT_EQ(clqnlsmutexlock(&rec, h, 3), 11);

  ASSERT_TRUE(c.start(1));
  // With quorum back the service answers again. The store may have let the
  // member's lease run out while it had none (the leader that stepped down
  // commits the expiry when it leads again): then the service removed the
  // member, which joins again.
  int32_t p = until(0, 30000, [&] {
    int32_t s = pub();
    return s == 8 ? 0 : s;
  });
  EXPECT_EQ(p, 0);
  if (pub() == 8) {
    EXPECT_EQ(qgrp(), 20);
    EXPECT_EQ(clqngsdereg(&rec, m), 0);
    memno = -1;
    ASSERT_EQ(clqngsreg(&rec, h, &m, "q", &memno, 0, 0, 0, 0, nullptr, 0), 0);
  }
  EXPECT_EQ(until(0, 30000, pub), 0);
  EXPECT_EQ(until(0, 30000, qgrp), 0);
  // The handle goes on either way, on a fresh lease when its own ran out.
  EXPECT_EQ(clqnlsmutexlock(&rec, h, 3), 0);
  EXPECT_EQ(clqnlsunlock(&rec, h, 3), 0);
  EXPECT_EQ(clqngsdereg(&rec, m), 0);
  EXPECT_EQ(clqnsterm(&rec, h), 0);
  sigaction(SIGPIPE, &old, nullptr);
}

// A handle whose lease the store dropped has lost its locks; it takes them
// again on a fresh lease.
TEST(ClqnLease, AHandleWhoseLeaseLapsedTakesLocksAgain) {
  ct::ClusterPrefix prefix({"-n", "2"});
  ASSERT_TRUE(prefix.up());
  clqnh *h = nullptr;
  slos rec{};
  ASSERT_EQ(ct::clqn_open(&rec, &h), 0);
  ASSERT_EQ(clqnlsmutexlock(&rec, h, 5), 0);

  clqne::Config cfg;
  ASSERT_TRUE(clqne::config_from_env(&cfg));
  clqne::Client store(cfg);
  std::vector<clqne::Kv> held;
  ASSERT_EQ(store.range(clqne::keys::lock(cfg.prefix, 5), true, &held), clqne::OK);
  ASSERT_EQ(held.size(), 1u);
  int64_t old = held[0].lease;
  ASSERT_NE(old, 0);
  ASSERT_EQ(store.revoke(old), clqne::OK);

  EXPECT_EQ(clqnlsunlock(&rec, h, 5), 1);  // the lock went with the lease
  EXPECT_EQ(clqnlstrylock(&rec, h, 5, 2), 0);
  ASSERT_EQ(store.range(clqne::keys::lock(cfg.prefix, 5), true, &held), clqne::OK);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_NE(held[0].lease, old);
  EXPECT_EQ(clqnlsunlock(&rec, h, 5), 0);
  EXPECT_EQ(clqnsterm(&rec, h), 0);
}

}  // namespace
