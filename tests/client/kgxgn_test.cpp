// Group-membership client on an etcd cluster; error statuses come from real
// faults: set-up limits, keys removed, members killed, a store stopped.
#include <chrono>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "client/kgxgn.h"
#include "etcd_cluster.h"
#include "platform/clsd/clsd.h"
#include "support/kge_host.h"
#include "support/printcap.h"

namespace {

// The host behind the OS callback table: records printed text and every
// wait record with the hook that saw it.
struct WaitSeen {
  bool begin;
  // A copy of the whole record, taken while the hook runs, so that tests can look at it after the
  // call has returned.
  std::vector<uint8_t> bytes;
  // Copied as text, since the record itself holds only a pointer; empty when that pointer is null.
  std::string where;
};

struct Host {
  std::string out;
  std::vector<WaitSeen> waits;
  const char *param = nullptr;  // _cluster_library value, null: absent
  int64_t param_len = 0;
};

// Undoes the cast made when the fixture passes its Host as the opaque callback context.
Host *host_of(skgcbctx *c) { return reinterpret_cast<Host *>(c); }

// Appends and never clears, so a test that compares host.out exactly must empty it before the call
// in question.
int print_cb(skgcbctx *c, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = qt::vappend(host_of(c)->out, fmt, ap);
  va_end(ap);
  return n;
}

// Returns 1 with value and length set, or 0 when the name is another one or the test has set no
// value. The client gets the test's own string, not a copy, so it must stay alive during the call.
int param_cb(skgcbctx *c, const char *name, int32_t *, int64_t *len, char **val, char *, size_t) {
  Host *h = host_of(c);
  if (strcmp(name, "_cluster_library") != 0 || !h->param) return 0;
  *len = h->param_len;
  *val = const_cast<char *>(h->param);
  return 1;
}

Host *g_host;  // the wait hooks get the generic context, not the host

// Relies on the wait context being the start of a complete kgxgnwrec, since it copies that many
// bytes from it. g_host must be set whenever a hook can fire.
void record_wait(bool begin, skgslwtctx *w) {
  auto *r = reinterpret_cast<kgxgnwrec *>(w);
  auto *p = reinterpret_cast<uint8_t *>(w);
  g_host->waits.push_back({begin, std::vector<uint8_t>(p, p + sizeof(kgxgnwrec)), r->where ? r->where : ""});
}
void begin_cb(skgcbctx *, skgslwtctx *w) { record_wait(true, w); }
void end_cb(skgcbctx *, skgslwtctx *w) { record_wait(false, w); }

// Each test starts with a fresh host record and without a cluster or context; open() makes those.
// Members die in reverse order, so the cluster prefix goes before the private store it may live
// on.
class Kgxgn : public ::testing::Test {
 protected:
  void SetUp() override {
    g_host = &host;
    cb.trace_skgcb = print_cb;
    cb.getparam_skgcb = param_cb;
    cb.wtbctx_skgcb = begin_cb;
    cb.wtectx_skgcb = end_cb;
    kgsms *s = kge.ctx()->kgsmsp_;
    // Each wait event gets a number of its own, so the event in a recorded wait shows which slot
    // it was taken from: 102 for a registration, 109 for a debug call.
    s->kgxgnWFinit_ = 101;
    s->kgxgnWFreg_ = 102;
    s->kgxgnWFgqry_ = 103;
    s->kgxgnWFdataqry_ = 104;
    s->kgxgnWFdataupd_ = 105;
    s->kgxgnWFxgrp_ = 106;
    s->kgxgnWFqry_ = 107;
    s->kgxgnWFact_ = 108;
    s->kgxgnWFdbg_ = 109;
    s->kgxgnWFxipcdmp_ = 110;
  }
  void TearDown() override {
    // Ending a context fires wait hooks, so g_host is cleared only afterwards. Success is expected
    // even in tests that have stopped their store by then.
    if (ctx) {
      EXPECT_EQ(kgxgncdel(ctx), KGXGN_SUCCESS);
    }
    g_host = nullptr;
  }
  // Sets the cluster up on the first call only; later calls in the same test keep it and ignore
  // both arguments. The result of the creation goes back unchecked, and a failed set-up is noted
  // without leaving, because a fatal assertion needs a void function.
  int32_t open(std::vector<std::string> args = {}, ct::EtcdCluster *store = nullptr) {
    if (!cluster) {
      cluster.reset(new ct::ClusterPrefix(args, store));
      EXPECT_TRUE(cluster->up());
    }
    return kgxgncin(&ctx, kge.ctx(), &cb, reinterpret_cast<skgcbctx *>(&host), nullptr);
  }
  // The first bracket parameters of the waits, in order, begin hooks only.
  std::vector<int64_t> codes() {
    std::vector<int64_t> v;
    // End hooks are skipped because they repeat the record of their begin hook, which would list
    // each code twice.
    for (auto &w : host.waits)
      if (w.begin) v.push_back(reinterpret_cast<const kgxgnwrec *>(w.bytes.data())->p1);
    return v;
  }

  KgeHost kge;
  Host host;
  skgcb cb{};
  // Declared before cluster, so that it outlives the prefix set up on it.
  std::unique_ptr<ct::EtcdCluster> solo;  // a store a test stops
  std::unique_ptr<ct::ClusterPrefix> cluster;
  // A test that ends this context itself must set it to null, or TearDown would end it a second
  // time.
  kgxgnctx *ctx = nullptr;
  // A second context, which TearDown does not touch; the test that opens it ends it.
  kgxgnctx *c2_ = nullptr;
};

TEST_F(Kgxgn, ContextLifecycleAndRegistrationsEndInReverse) {
  ASSERT_EQ(open(), KGXGN_SUCCESS);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->tag, KGXGN_CTX_TAG);
  // Wait brackets need the shared context as well as the callback table; given both, creation sets
  // the second flag.
  EXPECT_EQ(ctx->flags, uint32_t(KGXGN_INIT | KGXGN_WAITS));
  clqnh *h = nullptr;
  EXPECT_EQ(kgxgnGetZKVX(ctx, &h), KGXGN_SUCCESS);
  EXPECT_EQ(h, ctx->client);

  int32_t memno = -1;
  kgxgnmbr *m1 = nullptr, *m3 = nullptr, *m2 = nullptr;
  // The handles are made in the order of kinds 1, 3, 2. Undoing them backwards gives 2, 3, 1,
  // which neither a sort by kind nor the order of creation would produce.
  ASSERT_EQ(kgxgnreg(ctx, "grp", &memno, 0, 0, 0, 0, &m1, 0, 0), KGXGN_SUCCESS);
  ASSERT_EQ(kgxgnxmr(ctx, m1, "grp", memno, &m3, 0), KGXGN_SUCCESS);
  ASSERT_EQ(kgxgnsrg(ctx, "grp", memno, &m2, 0), KGXGN_SUCCESS);
  EXPECT_EQ(ctx->count, 3);
  EXPECT_EQ(m1->kind, 1);
  EXPECT_EQ(m3->kind, 3);
  EXPECT_EQ(m2->kind, 2);
  // Drops the waits of the creation and the registrations, so that only those of the ending are
  // compared.
  host.waits.clear();
  ASSERT_EQ(kgxgncdel(ctx), KGXGN_SUCCESS);
  // Keeps TearDown from ending the context again.
  ctx = nullptr;
  // kgxgnsdr (66), kgxgnxmd (24), kgxgndrg (61), then the termination (67).
  EXPECT_EQ(codes(), (std::vector<int64_t>{66, 24, 61, 67}));
  EXPECT_EQ(kgxgncdel(nullptr), KGXGN_BADARG);
}

TEST_F(Kgxgn, MemberMinusOneGetsTheGrantedNumber) {
  ASSERT_EQ(open(), KGXGN_SUCCESS);
  // Member 0 is taken first, so the request with -1 is granted 1. The number comes back both in
  // the caller's variable and in the handle.
  int32_t a = 0, b = -1;
  kgxgnmbr *ma, *mb;
  ASSERT_EQ(kgxgnreg(ctx, "g1", &a, 0, 0, 0, 0, &ma, 0, 0), KGXGN_SUCCESS);
  ASSERT_EQ(kgxgnreg(ctx, "g1", &b, 0, 0, 0, 0, &mb, 0, 0), KGXGN_SUCCESS);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(mb->memno, 1);
  int32_t again = 1;
  kgxgnmbr *mc = nullptr;
  // An explicit number is never swapped for a free one. The refusal leaves the handle null and the
  // count at 2.
  EXPECT_EQ(kgxgnreg(ctx, "g1", &again, 0, 0, 0, 0, &mc, 0, 0), KGXGN_INUSE);
  EXPECT_EQ(mc, nullptr);
  EXPECT_NE(host.out.find("kgxgnreg: error: member number 1 is already in use\n"), std::string::npos);
  EXPECT_EQ(ctx->count, 2);
}

TEST_F(Kgxgn, RegistrationStatusesMapToResults) {
  ASSERT_EQ(open(), KGXGN_SUCCESS);
  // Member 7 of "grp" is taken on another node.
  {
    // This context needs no shared context, callbacks or host. It holds number 7 during the loop,
    // so that the last case can meet a taken number.
    kgxgnctx *c2 = nullptr;
    ASSERT_EQ(kgxgncin(&c2, nullptr, nullptr, nullptr, nullptr), KGXGN_SUCCESS);
    int32_t seven = 7;
    kgxgnmbr *m7 = nullptr;
    ASSERT_EQ(kgxgnreg(c2, "grp", &seven, 0, 0, 0, 0, &m7, 0, 0), KGXGN_SUCCESS);
    c2_ = c2;
  }
  // All cases ask for member 7 of a group of 9 named grp, and the set-up lowers one limit at a
  // time: a name of 3 bytes against 2, number 7 against 5, size 9 against 7. The last case sets no
  // limit, so the request gets as far as the taken number.
  struct Case {
    std::vector<std::string> setup;
    int32_t status, result;
    const char *msg;
  } cases[] = {
      {{"-a", "4=2"}, 5, KGXGN_TOOLONG, "kgxgnreg: error: group name is too big grp (max 2)\n"},
      {{"-a", "9=5"}, 6, KGXGN_MEMNO, "kgxgnreg: error: member number is too big 7 (max 5)\n"},
      {{"-a", "9=7"}, 7, KGXGN_GRPSZ, "kgxgnreg: error: group size is too big (memno 0x7) (grpsz 9 7)\n"},
      {{}, 14, KGXGN_INUSE, "kgxgnreg: error: member number 7 is already in use\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    // The text is emptied for each case, so a message left by the one before cannot satisfy the
    // search.
    host.out.clear();
    ASSERT_EQ(ct::run_setup(c.setup), 0);
    int32_t memno = 7;
    kgxgnmbr *m = nullptr;
    EXPECT_EQ(kgxgnreg(ctx, "grp", &memno, 0, 0, 0, 0, &m, 9, 0x2), c.result);
    // A refused registration changes nothing for the caller: the handle stays null and the number
    // stays 7.
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(memno, 7);
    EXPECT_NE(host.out.find("kgxgnreg: error: status " + std::to_string(c.status) + "\n"), std::string::npos)
        << host.out;
    EXPECT_NE(host.out.find(c.msg), std::string::npos) << host.out;
  }
  // The count belongs to one context, so the member held by the second one does not show here.
  EXPECT_EQ(ctx->count, 0);
  EXPECT_EQ(kgxgncdel(c2_), KGXGN_SUCCESS);
}

TEST_F(Kgxgn, RegistrationBracketRecordBytes) {
  ASSERT_EQ(open(), KGXGN_SUCCESS);
  // The creation has its own waits; dropping them leaves exactly one begin and one end for the
  // registration.
  host.waits.clear();
  int32_t memno = 5;
  kgxgnmbr *m;
  ASSERT_EQ(kgxgnreg(ctx, "ABCDEFGH", &memno, 0, 0, 0, 0, &m, 0, 0), KGXGN_SUCCESS);
  ASSERT_EQ(host.waits.size(), 2u);
  EXPECT_TRUE(host.waits[0].begin);
  EXPECT_FALSE(host.waits[1].begin);
  const std::vector<uint8_t> &b = host.waits[0].bytes;
  // Reading through memcpy works at any offset, whatever the alignment of the copied bytes.
  auto u16 = [&](size_t o) { uint16_t v; memcpy(&v, &b[o], 2); return v; };
  auto i32 = [&](size_t o) { int32_t v; memcpy(&v, &b[o], 4); return v; };
  auto i64 = [&](size_t o) { int64_t v; memcpy(&v, &b[o], 8); return v; };
  EXPECT_EQ(u16(0), 31321);
  EXPECT_EQ(i32(84), 0);
  EXPECT_EQ(i32(88), 1);
  // From the event number on, offsets grow by the size of one pointer. With 8-byte pointers the
  // event lies at 100 and the record is 272 bytes long.
  const size_t ptr = sizeof(void *);
  EXPECT_EQ(i32(92 + ptr), 102);                 // kgxgnWFreg_
  EXPECT_EQ(i32(96 + ptr), 0);
  EXPECT_EQ(i32(100 + ptr), 0x7FFFFFFF);
  // The group name travels in two words of four bytes, first character highest: ABCD gives
  // 0x41424344 and EFGH gives 0x45464748. The member number follows as the third parameter.
  EXPECT_EQ(i64(104 + ptr), 0x41424344);
  EXPECT_EQ(i64(112 + ptr), 0x45464748);
  EXPECT_EQ(i64(120 + ptr), 5);
  EXPECT_EQ(i32(128 + ptr), 0);
  EXPECT_EQ(i32(260 + ptr), 0);
  EXPECT_EQ(b.size(), 264 + ptr);
  EXPECT_EQ(host.waits[0].where, "FILE:kgxgn LINE:1876 FUNCTION:kgxgnreg()");
  // The end hook must see the record byte for byte as the begin hook did, so nothing may alter it
  // in between.
  EXPECT_EQ(host.waits[1].bytes, host.waits[0].bytes);

  // A name whose bytes are above 0x7F reads as a negative word.
  host.waits.clear();
  int32_t other = -1;
  ASSERT_EQ(kgxgnreg(ctx, "\xF0Z", &other, 0, 0, 0, 0, &m, 0, 0), KGXGN_SUCCESS);
  const kgxgnwrec *r = reinterpret_cast<const kgxgnwrec *>(host.waits[0].bytes.data());
  // The bytes F0 5A, filled up with zeros, make 0xF05A0000. As a signed 32-bit value that is
  // -262537216, and it is widened with its sign. The name ends before the second word, which stays
  // 0.
  EXPECT_EQ(r->p1, int64_t(int32_t(0xF05A0000u)));
  EXPECT_EQ(r->p2, 0);
  // The record is filled before the service answers, so it shows the requested -1 and not the
  // granted number.
  EXPECT_EQ(r->p3, -1);
}

TEST_F(Kgxgn, NoBracketWithoutSharedContext) {
  // The cluster is made by hand because open() would pass the shared context, whose absence is the
  // point here.
  cluster.reset(new ct::ClusterPrefix());
  ASSERT_TRUE(cluster->up());
  ASSERT_EQ(kgxgncin(&ctx, nullptr, &cb, reinterpret_cast<skgcbctx *>(&host), nullptr), KGXGN_SUCCESS);
  EXPECT_EQ(ctx->flags, uint32_t(KGXGN_INIT));
  int32_t n;
  // This query runs with the hooks in place, yet none fires: the callback table alone does not
  // turn brackets on.
  EXPECT_EQ(kgxgnqcnum(ctx, &n), KGXGN_SUCCESS);
  EXPECT_TRUE(host.waits.empty());
}

TEST_F(Kgxgn, InitFailuresGiveTheirResults) {
  // No store answers, none is named, the prefix holds no cluster, or this
  // node is none of the cluster's: the service is not active.
  std::string eps = ct::cluster().endpoints();
  ASSERT_TRUE(ct::cluster().up());
  struct Case {
    const char *what;
    std::string endpoints, prefix, node;
  } cases[] = {{"no store", ct::dead_endpoint(), "/p/", ""},
               {"no endpoints", "", "/p/", ""},
               {"not set up", eps, "/never-set-up/", ""},
               {"not a node", eps, "", "5"}};
  // A proper cluster of three nodes, so that in the last case node 5 is the only thing wrong.
  ct::ClusterPrefix set_up({"-n", "3"});
  ASSERT_TRUE(set_up.up());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host.out.clear();
    ct::Env e("QUILL_CLQN_ENDPOINTS", c.endpoints.c_str());
    // An empty prefix in the table means the prefix of the good cluster, and an empty node means
    // no node named. Empty endpoints are passed on as they are. The guards last for one pass of
    // the loop.
    ct::Env p("QUILL_CLQN_PREFIX", c.prefix.empty() ? set_up.prefix().c_str() : c.prefix.c_str());
    ct::Env n("QUILL_CLQN_NODE", c.node.empty() ? nullptr : c.node.c_str());
    EXPECT_EQ(kgxgncin(&ctx, kge.ctx(), &cb, reinterpret_cast<skgcbctx *>(&host), nullptr), KGXGN_NOTAVAIL);
    EXPECT_EQ(ctx, nullptr);
    // All four causes end in the same status and the same two lines, so a caller cannot tell them
    // apart by the result. The context pointer stays null.
    EXPECT_EQ(host.out, "kgxgncin: CLQN init failed with status 11\nkgxgncin: CLQN is not active\n");
  }
  // Node 2 is one of them.
  ct::Env n("QUILL_CLQN_NODE", "2");
  ASSERT_EQ(kgxgncin(&ctx, kge.ctx(), &cb, reinterpret_cast<skgcbctx *>(&host), nullptr), KGXGN_SUCCESS);
  uint32_t w = 0;
  // The number named in the environment is what the client then reports as its own node.
  EXPECT_EQ(kgxgnqlnid(ctx, &w, 0), KGXGN_SUCCESS);
  EXPECT_EQ(w, 2u);
}

TEST_F(Kgxgn, ClusterLibraryParameterChoosesTheMode) {
  cluster.reset(new ct::ClusterPrefix());
  ASSERT_TRUE(cluster->up());
  // A value counts by how it begins: clqnx passes without a message and dwylt2 selects the node
  // monitor. An unknown value is no failure: it is reported once, and the context is created in
  // the usual mode.
  struct Case {
    const char *value;
    int64_t len;
    bool nodemon;
    const char *msg;
  } cases[] = {
      {"clqnx", 5, false, nullptr},
      {"abc", 3, false, "kgxgncin: invalid param value abc from _cluster_library\n"},
      // The value comes with its length and need not be terminated there.
      {"xyzTAIL", 3, false, "kgxgncin: invalid param value xyz from _cluster_library\n"},
      {"dwylt2", 6, true, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    host.out.clear();
    host.param = c.value;
    host.param_len = c.len;
    ASSERT_EQ(kgxgncin(&ctx, kge.ctx(), &cb, reinterpret_cast<skgcbctx *>(&host), nullptr), KGXGN_SUCCESS);
    EXPECT_EQ((ctx->flags & KGXGN_NODEMON) != 0, c.nodemon);
    EXPECT_EQ(host.out, c.msg ? c.msg : "");
    // Each pass needs its own context, since the parameter is read at creation.
    EXPECT_EQ(kgxgncdel(ctx), KGXGN_SUCCESS);
    ctx = nullptr;
  }
}

TEST_F(Kgxgn, NodeMonitorModeRefusesWhatItDoesNotOffer) {
  host.param = "dwylt";
  host.param_len = 5;
  ASSERT_EQ(open(), KGXGN_SUCCESS);
  ASSERT_TRUE(ctx->flags & KGXGN_NODEMON);
  // At this level calls also print why they refuse an argument.
  ctx->trclevel = 2;
  int32_t memno = 0;
  kgxgnmbr *m = nullptr;
  // Flag 0x4 is refused in this mode and registers nothing, while the same call with 0x1 goes
  // through.
  EXPECT_EQ(kgxgnreg(ctx, "g", &memno, 0, 0, 0, 0, &m, 0, 0x4), KGXGN_BADARG);
  EXPECT_NE(host.out.find("kgxgnreg: error: invalid flags (0x4)\n"), std::string::npos);
  EXPECT_EQ(ctx->count, 0);
  ASSERT_EQ(kgxgnreg(ctx, "g", &memno, 0, 0, 0, 0, &m, 0, 0x1), KGXGN_SUCCESS);
  // All four updates answer that the service is not available, and so do the two group data reads
  // further down. The arguments are good ones, so the refusal comes from the mode.
  EXPECT_EQ(kgxgnupdpubdata(m, "x", 1, 0), KGXGN_NOTAVAIL);
  EXPECT_EQ(kgxgnupdpridata(m, "x", 1), KGXGN_NOTAVAIL);
  EXPECT_EQ(kgxgnupdgrppubdata(m, "x", 1, 0), KGXGN_NOTAVAIL);
  EXPECT_EQ(kgxgnupdgrppridata(m, "x", 1), KGXGN_NOTAVAIL);
  char buf[16];
  uint32_t len = 0;
  EXPECT_EQ(kgxgngrppubdata(ctx, "g", buf, sizeof buf, &len, 0), KGXGN_NOTAVAIL);
  EXPECT_EQ(kgxgngrppridata(m, buf, sizeof buf, &len), KGXGN_NOTAVAIL);
  // The member reads still reach the service.
  EXPECT_EQ(kgxgnprdata(m, 0, buf, sizeof buf, &len), KGXGN_SUCCESS);
  EXPECT_EQ(kgxgnpbdata(ctx, "g", 0, buf, sizeof buf, &len, 0), KGXGN_SUCCESS);
  // Lock calls answer with a bad argument instead. In the usual mode the same lock modes, 1 and 2,
  // are accepted.
  EXPECT_EQ(kgxgnlock(ctx, 9, 2), KGXGN_BADARG);
  EXPECT_EQ(kgxgntrylock(ctx, 9, 1), KGXGN_BADARG);
  EXPECT_EQ(kgxgnunlock(ctx, 9), KGXGN_BADARG);
}

TEST_F(Kgxgn, DataRoundTripAndUpdateStatuses) {
  // The test stops its store near the end, which would pull a shared one away from other tests.
  solo.reset(new ct::EtcdCluster(1));
  ASSERT_EQ(open({}, solo.get()), KGXGN_SUCCESS);
  int32_t memno = 3;
  kgxgnmbr *m;
  ASSERT_EQ(kgxgnreg(ctx, "data", &memno, 0, 0, 0, 0, &m, 0, 0), KGXGN_SUCCESS);
  ASSERT_EQ(kgxgnupdpubdata(m, "pub3", 4, 0), KGXGN_SUCCESS);
  ASSERT_EQ(kgxgnupdpridata(m, "pri3", 4), KGXGN_SUCCESS);
  ASSERT_EQ(kgxgnupdgrppubdata(m, "gpub", 4, 0x2), KGXGN_SUCCESS);
  ASSERT_EQ(kgxgnupdgrppridata(m, "gpri!", 5), KGXGN_SUCCESS);
  char buf[32];
  uint32_t len = 0;
  // Public data is read by context and group name, private data through a member's handle, so the
  // private reads need a registration.
  ASSERT_EQ(kgxgnpbdata(ctx, "data", 3, buf, sizeof buf, &len, 0), KGXGN_SUCCESS);
  EXPECT_EQ(std::string(buf, len), "pub3");
  ASSERT_EQ(kgxgnprdata(m, 3, buf, sizeof buf, &len), KGXGN_SUCCESS);
  EXPECT_EQ(std::string(buf, len), "pri3");
  ASSERT_EQ(kgxgngrppubdata(ctx, "data", buf, sizeof buf, &len, 0), KGXGN_SUCCESS);
  EXPECT_EQ(std::string(buf, len), "gpub");
  ASSERT_EQ(kgxgngrppridata(m, buf, sizeof buf, &len), KGXGN_SUCCESS);
  EXPECT_EQ(std::string(buf, len), "gpri!");
  // Five bytes do not fit into three, and the call says so instead of cutting the data.
  EXPECT_EQ(kgxgngrppridata(m, buf, 3, &len), KGXGN_SMALL);
  // A member that is not there gives not found, but a group that is not there gives a plain
  // failure.
  EXPECT_EQ(kgxgnprdata(m, 4, buf, sizeof buf, &len), KGXGN_NOTFOUND);
  EXPECT_EQ(kgxgnpbdata(ctx, "nogroup", 0, buf, sizeof buf, &len, 0), KGXGN_FAILED);
  EXPECT_EQ(kgxgnpbdata(ctx, "data", 9, buf, sizeof buf, &len, 0), KGXGN_NOTFOUND);
  // Member 3 is alone in the group: slot 0 then reads 1 and slot 2 reads 3. The middle slot is not
  // checked.
  int32_t q[3] = {-1, -1, -1};
  ASSERT_EQ(kgxgnqgrp(ctx, "data", 0, q, 0), KGXGN_SUCCESS);
  EXPECT_EQ(q[0], 1);
  EXPECT_EQ(q[2], 3);
  EXPECT_EQ(kgxgnqgrp(ctx, "nogroup", 0, q, 0), KGXGN_FAILED);

  // The last line an update prints while tracing is on. The blank before the newline is part of
  // the text.
  auto closing = [](int32_t r) { return "kgxgnupdpubdata: Return value " + std::to_string(r) + " \n"; };
  // Data missing for its length.
  ctx->trclevel = 2;
  host.out.clear();
  EXPECT_EQ(kgxgnupdpubdata(m, nullptr, 1, 0), KGXGN_BADARG);
  EXPECT_EQ(host.out, "kgxgnupdpubdata: One or more arguments are bad\n" + closing(KGXGN_BADARG));
  // Level 1: only the closing line; level 0: nothing.
  ctx->trclevel = 1;
  host.out.clear();
  EXPECT_EQ(kgxgnupdpubdata(m, nullptr, 1, 0), KGXGN_BADARG);
  EXPECT_EQ(host.out, closing(KGXGN_BADARG));
  ctx->trclevel = 0;
  host.out.clear();
  EXPECT_EQ(kgxgnupdpridata(m, "y", 1), KGXGN_SUCCESS);
  EXPECT_EQ(host.out, "");
  // The group public update takes a handle with a wrong tag while its
  // context is good; the others refuse it.
  m->tag = 0;
  EXPECT_EQ(kgxgnupdgrppubdata(m, "z", 1, 0), KGXGN_SUCCESS);
  EXPECT_EQ(kgxgnupdpubdata(m, "z", 1, 0), KGXGN_BADARG);
  // The tag is put back at once, since the calls below need m to pass as a good handle again.
  m->tag = KGXGN_MBR_TAG;

  // Another member kills this one: the service has aborted it.
  ctx->trclevel = 2;
  int32_t other = -1;
  kgxgnmbr *killer;
  ASSERT_EQ(kgxgnreg(ctx, "data", &other, 0, 0, 0, 0, &killer, 8, 0x2), KGXGN_SUCCESS);
  // Bit n stands for member n, so member 3 is 1 << 3, or 0x08, in the first byte. The call takes
  // the address of a pointer to the bitmap, hence the extra variable.
  uint8_t bits[1] = {1u << 3};
  uint8_t *ref = bits;
  ASSERT_EQ(kgxgnmkill(killer, &ref, 0, 0), KGXGN_SUCCESS);
  host.out.clear();
  EXPECT_EQ(kgxgnupdpubdata(m, "x", 1, 0), KGXGN_ABORT);
  EXPECT_EQ(host.out, "kgxgnupdpubdata: CLQN service abort requested \n" + closing(KGXGN_ABORT));
  EXPECT_EQ(kgxgnpbdata(ctx, "data", 3, buf, sizeof buf, &len, 0), KGXGN_NOTFOUND);
  // Its data went with it; the group's stays.
  ASSERT_EQ(kgxgngrppubdata(ctx, "data", buf, sizeof buf, &len, 0), KGXGN_SUCCESS);
  // The value z was written through the handle with the wrong tag, so this read also proves that
  // the update really took effect.
  EXPECT_EQ(std::string(buf, len), "z");
  // The store stopped: the service is not available.
  solo->stop(0);
  host.out.clear();
  // The surviving member makes this call, because the killed one would answer with the abort
  // whether or not the store runs.
  EXPECT_EQ(kgxgnupdpubdata(killer, "x", 1, 0), KGXGN_NOTAVAIL);
  EXPECT_EQ(host.out, "kgxgnupdpubdata: Service not available \n" + closing(KGXGN_NOTAVAIL));
}

// The next group event, waiting for the watch: the result and the event.
int32_t next_event(kgxgnmbr *m, int32_t *ev, int32_t out[3]) {
  // A generous limit: the watch may be slow on a loaded machine.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;) {
    int32_t r = kgxgnpstat(m, ev, 0, 0, out);
    // Result 1 with event 0 means that nothing has happened yet. Anything else, an event or an
    // error, goes to the caller at once.
    if (r != 1 || *ev != 0) return r;
    usleep(20000);
  }
  // Running out of time is a failure here, and the -1 makes the caller's check for 1 stop the test
  // as well.
  ADD_FAILURE() << "no group event came";
  return -1;
}

TEST_F(Kgxgn, GroupStatusReportsJoinsLeavesAndFaults) {
  // A private store, since the end of the test stops it.
  solo.reset(new ct::EtcdCluster(1));
  ASSERT_EQ(open({}, solo.get()), KGXGN_SUCCESS);
  int32_t memno = 0, other = -1, third = -1;
  kgxgnmbr *m, *o, *t;
  ASSERT_EQ(kgxgnreg(ctx, "st", &memno, 0, 0, 0, 0, &m, 4, 0x2), KGXGN_SUCCESS);
  int32_t ev = -1, out[3] = {-1, -1, -1};
  EXPECT_EQ(kgxgnpstat(m, &ev, 0, 0, out), 1);
  EXPECT_EQ(ev, 0);
  // A join, a leave and a join again, all before m polls: the events must queue up and come out
  // one by one in order.
  ASSERT_EQ(kgxgnreg(ctx, "st", &other, 0, 0, 0, 0, &o, 0, 0), KGXGN_SUCCESS);
  ASSERT_EQ(kgxgndrg(o), KGXGN_SUCCESS);
  ASSERT_EQ(kgxgnreg(ctx, "st", &third, 0, 0, 0, 0, &t, 0, 0), KGXGN_SUCCESS);
  // Event 1 is a join and 2 a leave. The freed number 1 is granted again, so all three name member
  // 1; a leave carries -1 as its node. The list starts with the other member's join, so m is never
  // told of its own.
  struct Want {
    int32_t event, memno, node;
  } wants[] = {{1, 1, 0}, {2, 1, -1}, {1, 1, 0}};
  int32_t rev = 0;
  for (const Want &w : wants) {
    ASSERT_EQ(next_event(m, &ev, out), 1);
    EXPECT_EQ(ev, w.event);
    EXPECT_EQ(out[0], w.memno);
    EXPECT_EQ(out[1], w.node);
    // The third value must grow with every event, which shows that none is repeated or reordered.
    EXPECT_GT(out[2], rev);
    rev = out[2];
  }
  // The third member kills the first: the first sees its own leave, then
  // the abort.
  uint8_t bits[1] = {1};
  uint8_t *ref = bits;
  ASSERT_EQ(kgxgnmkill(t, &ref, 0, 0), KGXGN_SUCCESS);
  ASSERT_EQ(next_event(m, &ev, out), 1);
  EXPECT_EQ(ev, 2);
  EXPECT_EQ(out[0], 0);
  host.out.clear();
  EXPECT_EQ(kgxgnpstat(m, &ev, 0, 0, out), KGXGN_ABORT);
  EXPECT_EQ(host.out, "kgxgnpstat: received ABORT event from CLQN\n");
  // The surviving member sees the same leave. It joined last, so none of the earlier events come
  // up for it.
  ASSERT_EQ(next_event(t, &ev, out), 1);
  EXPECT_EQ(ev, 2);
  // The store stopped: its watch breaks and the service is not available.
  solo->stop(0);
  host.out.clear();
  // Result 1 keeps the loop going until the broken watch is noticed. The exact text compared
  // afterwards also shows that the earlier polls printed nothing.
  int32_t r = 1;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       r == 1 && std::chrono::steady_clock::now() < end; usleep(20000))
    r = kgxgnpstat(t, &ev, 0, 0, out);
  EXPECT_EQ(r, KGXGN_NOTAVAIL) << "the stopped store's watch was never seen down";
  EXPECT_EQ(host.out, "kgxgnpstat: error: CLQN service is not available\n");
}

TEST_F(Kgxgn, NodeVectorCapacity) {
  solo.reset(new ct::EtcdCluster(1));
  // The nodes are named out of order; the query must return them ascending, as 1, 4, 6.
  ASSERT_EQ(open({"-N", "6,1,4"}, solo.get()), KGXGN_SUCCESS);
  int32_t nodes[3] = {-1, -1, -1};
  uint32_t count = 77;
  // Room for two of three nodes is too little, and the count keeps its 77, so callers must not
  // read it after this result.
  EXPECT_EQ(kgxgnqvnds(ctx, nodes, 2, &count), KGXGN_SMALL);
  EXPECT_EQ(count, 77u);
  ASSERT_EQ(kgxgnqvnds(ctx, nodes, 3, &count), KGXGN_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(nodes[0], 1);
  EXPECT_EQ(nodes[1], 4);
  EXPECT_EQ(nodes[2], 6);
  // The vector, once made, survives a failed query: the store stopped and
  // started again.
  uint8_t *vec = ctx->nodevec;
  solo->stop(0);
  host.out.clear();
  EXPECT_EQ(kgxgnqvnds(ctx, nodes, 3, &count), KGXGN_OTHER);
  EXPECT_EQ(host.out, "kgxgnqvnds: error: return status 11 (11 clqnnsqvnode)\n");
  EXPECT_EQ(ctx->nodevec, vec);
  ASSERT_TRUE(solo->start(0));
  EXPECT_EQ(kgxgnqvnds(ctx, nodes, 3, &count), KGXGN_SUCCESS);
}

TEST_F(Kgxgn, RequestRecords) {
  // Makes this process node 2 of four; that number has to appear inside the records.
  ASSERT_EQ(open({"-n", "4", "-l", "2"}), KGXGN_SUCCESS);
  uint8_t buf[32];
  // The fill pattern shows both that a refused call writes nothing and that a successful one stops
  // at its length.
  memset(buf, 0xEE, sizeof buf);
  uint32_t len = 0;
  // The record needs 9 bytes: one for the kind, four for the node, three for the name and one for
  // its terminator. Eight is just too few.
  EXPECT_EQ(kgxgnfdbgrp(ctx, "abc", buf, 8, &len), KGXGN_SMALL);
  EXPECT_EQ(buf[0], 0xEE);
  ASSERT_EQ(kgxgnfdbgrp(ctx, "abc", buf, 9, &len), KGXGN_SUCCESS);
  EXPECT_EQ(len, 9u);
  int32_t node = 2;
  uint8_t want[9] = {3, 0, 0, 0, 0, 'a', 'b', 'c', 0};
  // The node number starts at offset 1 in the machine's own byte order, hence memcpy rather than
  // an integer store.
  memcpy(want + 1, &node, 4);
  EXPECT_EQ(memcmp(buf, want, 9), 0);
  EXPECT_EQ(buf[9], 0xEE);

  ASSERT_EQ(kgxgnfalldb(ctx, 0x01020304, "xy", buf, sizeof buf, &len), KGXGN_SUCCESS);
  // Here four bytes of value come between node and name: 1 + 4 + 4 + 2 + 1 = 12.
  EXPECT_EQ(len, 12u);
  uint32_t v = 0x01020304;
  uint8_t want4[12] = {4, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 0};
  memcpy(want4 + 1, &node, 4);
  memcpy(want4 + 5, &v, 4);
  EXPECT_EQ(memcmp(buf, want4, 12), 0);
  // This node taken out of the cluster's node set.
  ASSERT_TRUE(ct::remove_key("cfg/node/2"));
  EXPECT_EQ(kgxgnfalldb(ctx, 1, "xy", buf, sizeof buf, &len), KGXGN_OTHER);
  EXPECT_NE(host.out.find("kgxgnfdbgrp: error: cannot query my node number 12\n"), std::string::npos) << host.out;
}

TEST_F(Kgxgn, QueriesAndAttributes) {
  // Set-up and query number the attributes differently: 7=42 comes back as type 4, and 11=5 as
  // type 6.
  ASSERT_EQ(open({"-n", "3", "-a", "7=42", "-a", "11=5", "-g", "00112233445566778899aabbccddeeff"}), KGXGN_SUCCESS);
  struct Case {
    int32_t type, value;
  } cases[] = {{1, 1}, {2, 255}, {3, 16}, {4, 42}, {5, 0}, {6, 5}};
  for (const Case &c : cases) {
    int32_t v = -1;
    EXPECT_EQ(kgxgnqat(ctx, c.type, &v), KGXGN_SUCCESS);
    EXPECT_EQ(v, c.value) << c.type;
  }
  int32_t v;
  ctx->trclevel = 2;
  EXPECT_EQ(kgxgnqat(ctx, 7, &v), KGXGN_BADARG);
  EXPECT_NE(host.out.find("kgxgnqat: unknown attribute type 7\n"), std::string::npos);
  int32_t num = -1;
  EXPECT_EQ(kgxgnqanum(ctx, "node2", &num), KGXGN_SUCCESS);
  EXPECT_EQ(num, 2);
  EXPECT_EQ(kgxgnqanum(ctx, "node9", &num), KGXGN_NOTFOUND);
  char name[16];
  uint32_t len;
  EXPECT_EQ(kgxgnqname(ctx, 1, name, sizeof name, &len), KGXGN_SUCCESS);
  EXPECT_STREQ(name, "node1");
  // The name node1 needs six bytes with its terminator, so a buffer of five is refused.
  EXPECT_EQ(kgxgnqname(ctx, 1, name, 5, &len), KGXGN_SMALL);
  uint32_t w;
  EXPECT_EQ(kgxgnqlnid(ctx, &w, 1), KGXGN_BADARG);
  EXPECT_EQ(kgxgnqlnid(ctx, &w, 0), KGXGN_SUCCESS);
  EXPECT_EQ(kgxgnqrt(ctx, &w, 0), KGXGN_SUCCESS);
  EXPECT_EQ(kgxgnqicin(ctx, &w, 0), KGXGN_SUCCESS);
  char guid[8];
  // The length is the buffer's size on the way in and the text's length on the way out, so it must
  // be set again before each call.
  len = sizeof guid;
  EXPECT_EQ(kgxgnqcguid(ctx, guid, &len), KGXGN_SMALL);
  EXPECT_NE(host.out.find("kgxgnqcguid: buffer too small: in 8, out 32\n"), std::string::npos);
  char whole[64];
  len = sizeof whole;
  ASSERT_EQ(kgxgnqcguid(ctx, whole, &len), KGXGN_SUCCESS);
  EXPECT_EQ(std::string(whole, len), "00112233445566778899aabbccddeeff");
  // The GUID's key removed: the command fails.
  ASSERT_TRUE(ct::remove_key("cfg/guid"));
  len = sizeof whole;
  EXPECT_EQ(kgxgnqcguid(ctx, whole, &len), KGXGN_FAILED);
  EXPECT_NE(host.out.find("kgxgnqguid: failure executing the command\n"), std::string::npos);
  EXPECT_EQ(kgxgntrace(ctx, 3, 0x10), KGXGN_SUCCESS);
  EXPECT_EQ(kgxgntrace(ctx, 9, 0x20), KGXGN_BADARG);
  // Level and flags are kept even when the service refuses them.
  EXPECT_EQ(ctx->trclevel, 9u);
  EXPECT_EQ(ctx->trcflags, 0x20u);
  // Only the debug call's own pair of waits should remain for the comparison.
  host.waits.clear();
  EXPECT_EQ(kgxgndebug(ctx, 0x1C), KGXGN_SUCCESS);
  ASSERT_EQ(host.waits.size(), 2u);
  auto *r = reinterpret_cast<const kgxgnwrec *>(host.waits[0].bytes.data());
  // The first parameter is the bracket's code and the second carries the caller's flags; 109 is
  // the number that SetUp gave the debug event.
  EXPECT_EQ(r->p1, 90);
  EXPECT_EQ(r->p2, 0x1C);
  EXPECT_EQ(r->event, 109);
}

TEST_F(Kgxgn, SharedAndCrossGroupRegistrations) {
  // Sets the name limit to 64, so that the group name of forty characters below is accepted.
  ASSERT_EQ(open({"-a", "4=64"}), KGXGN_SUCCESS);
  int32_t memno = 0;
  kgxgnmbr *m, *other, *x = nullptr;
  ASSERT_EQ(kgxgnreg(ctx, "owner", &memno, 0, 0, 0, 0, &m, 0, 0), KGXGN_SUCCESS);
  const char *forty = "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ";
  ASSERT_EQ(kgxgnreg(ctx, forty, &memno, 0, 0, 0, 0, &other, 0, 0), KGXGN_SUCCESS);
  ASSERT_EQ(kgxgnxgr(ctx, m, forty, 0, &x, 0), KGXGN_SUCCESS);
  // The handle keeps only the first 30 characters of the name, although the group was found under
  // all 40.
  EXPECT_STREQ(x->xname, std::string(forty, 30).c_str());
  EXPECT_EQ(x->kind, 4);
  kgxgnmbr *s = nullptr;
  EXPECT_EQ(kgxgnsrg(ctx, "nogroup", 0, &s, 0), KGXGN_NOTFOUND);
  EXPECT_NE(host.out.find("kgxgnsrg: error: group not found nogroup\n"), std::string::npos);
  EXPECT_EQ(kgxgnxmr(ctx, m, "owner", 4, &s, 0), KGXGN_NOTFOUND);
  EXPECT_NE(host.out.find("kgxgnxmr: error: member 4 does not exist\n"), std::string::npos);
  EXPECT_EQ(s, nullptr);
  // The two failed registrations left no trace: the count covers m, other and x.
  EXPECT_EQ(ctx->count, 3);
  EXPECT_EQ(kgxgnxgd(x), KGXGN_SUCCESS);
  EXPECT_EQ(ctx->count, 2);
  // Fencing answers 2 on a handle that is no member, the other member calls 7.
  kgxgnmbr shared{};
  shared.kind = 2;
  shared.ctx = ctx;
  EXPECT_EQ(kgxgnsft(&shared, 1, 0, 0), KGXGN_FAILED);
  EXPECT_EQ(kgxgnmstat(&shared, 1, 0, 0), KGXGN_BADARG);
  EXPECT_EQ(kgxgnqcmid(&shared, 0, 0), KGXGN_BADARG);
  EXPECT_EQ(kgxgnsft(m, 1, 0, 0), KGXGN_SUCCESS);
  // The same handle passes with 1 and fails with 3, so the value decides here and not the kind of
  // handle.
  EXPECT_EQ(kgxgnsft(m, 3, 0, 0), KGXGN_FAILED);
  EXPECT_EQ(kgxgnggunq(m, 0, 0), KGXGN_SUCCESS);
  EXPECT_EQ(kgxgnqcmid(m, 0, 0), KGXGN_SUCCESS);
  EXPECT_EQ(kgxgnmstat(m, 9, 0, 0), KGXGN_SUCCESS);
  // Killed by another member of its group: the service has aborted it.
  int32_t peer_no = -1;
  kgxgnmbr *peer;
  ASSERT_EQ(kgxgnreg(ctx, "owner", &peer_no, 0, 0, 0, 0, &peer, 0, 0), KGXGN_SUCCESS);
  // Member 0 is m, the first to register in this group. Its later status is the abort, while the
  // peer that asked for the kill stays well.
  uint8_t bits[1] = {1};
  uint8_t *ref = bits;
  ASSERT_EQ(kgxgnmkill(peer, &ref, 0, 0), KGXGN_SUCCESS);
  EXPECT_EQ(kgxgnmstat(m, 1, 0, 0), KGXGN_ABORT);
  EXPECT_EQ(kgxgnmstat(peer, 1, 0, 0), KGXGN_SUCCESS);
}

TEST_F(Kgxgn, MemberKillPrintsTheBitmap) {
  ASSERT_EQ(open(), KGXGN_SUCCESS);
  int32_t memno = 0;
  kgxgnmbr *m;
  ASSERT_EQ(kgxgnreg(ctx, "kill", &memno, 0, 0, 0, 0, &m, 12, 0x2), KGXGN_SUCCESS);
  EXPECT_EQ(m->grpsize, 12);
  // Byte 0 holds members 0 to 7 and byte 1 members 8 to 15. 0x09 has bits 0 and 3 set, which gives
  // 8 + 0 and 8 + 3.
  uint8_t bits[2] = {0x05, 0x09};  // members 0, 2, 8, 11
  uint8_t *ref = bits;
  host.out.clear();
  EXPECT_EQ(kgxgnmkill(m, &ref, 0, 0x1), KGXGN_SUCCESS);
  EXPECT_EQ(host.out, "kgxgnmkill: Memberkill called - group: kill, bitmap: 0 2 8 11 \n");
  EXPECT_EQ(kgxgnmkill(m, nullptr, 0, 0x1), KGXGN_BADARG);
}

TEST_F(Kgxgn, LockStatuses) {
  solo.reset(new ct::EtcdCluster(1));
  ASSERT_EQ(open({}, solo.get()), KGXGN_SUCCESS);
  // Lock 0 and mode 3 are both refused as arguments; modes 1 and 2 are the accepted ones.
  EXPECT_EQ(kgxgnlock(ctx, 0, 1), KGXGN_BADARG);
  EXPECT_EQ(kgxgnlock(ctx, 5, 3), KGXGN_BADARG);
  EXPECT_EQ(kgxgnlock(ctx, 5, 2), KGXGN_SUCCESS);
  EXPECT_EQ(kgxgnunlock(ctx, 5), KGXGN_SUCCESS);
  EXPECT_EQ(kgxgnunlock(ctx, 5), KGXGN_FAILED);
  // The lock is taken again so that the unlock below can fail only because of the stopped store,
  // not because nothing is held.
  EXPECT_EQ(kgxgnlock(ctx, 5, 1), KGXGN_SUCCESS);
  // The store stopped: neither call hangs, both report the status.
  solo->stop(0);
  EXPECT_EQ(kgxgnunlock(ctx, 5), KGXGN_OTHER);
  EXPECT_NE(host.out.find("kgxgnunlock: CLQN unlock request error 11\n"), std::string::npos) << host.out;
  EXPECT_EQ(kgxgnlock(ctx, 6, 1), KGXGN_OTHER);
}

TEST_F(Kgxgn, ExclusiveLockOfAnotherProcessBlocksTheTrylock) {
  ASSERT_EQ(open(), KGXGN_SUCCESS);
  // The rival is a separate process, so that it can be killed without giving its lock back.
  ct::Node other(0);
  ASSERT_EQ(other.ask("init"), "0");
  ASSERT_EQ(other.ask("lock 77"), "0");
  // Neither mode gets past the other's lock, and both calls return at once instead of waiting.
  EXPECT_EQ(kgxgntrylock(ctx, 77, 2), KGXGN_BUSY);
  EXPECT_EQ(kgxgntrylock(ctx, 77, 1), KGXGN_BUSY);
  // The holder dies; its lock goes with its lease, and the blocking form
  // has it then.
  other.kill9();
  EXPECT_EQ(kgxgnlock(ctx, 77, 2), KGXGN_SUCCESS);
  // This context already holds the lock, and asking once more succeeds instead of reporting it
  // busy.
  EXPECT_EQ(kgxgntrylock(ctx, 77, 2), KGXGN_SUCCESS);
  EXPECT_EQ(kgxgnunlock(ctx, 77), KGXGN_SUCCESS);
}

TEST_F(Kgxgn, WithoutCallbackTableClusterLoggingIsOffWhileTheContextLives) {
  cluster.reset(new ct::ClusterPrefix());
  ASSERT_TRUE(cluster->up());
  // Logging has to be on at the start, or the change to 0 below would prove nothing.
  ASSERT_EQ(clsdlog_on(0), 1);
  kgxgnctx *c = nullptr;
  ASSERT_EQ(kgxgncin(&c, kge.ctx(), nullptr, nullptr, nullptr), KGXGN_SUCCESS);
  EXPECT_EQ(clsdlog_on(0), 0);
  EXPECT_EQ(kgxgncdel(c), KGXGN_SUCCESS);
  // Ending the context brings back the state from before its creation.
  EXPECT_EQ(clsdlog_on(0), 1);
  // A failed creation keeps nothing, logging switch included.
  std::string dead = ct::dead_endpoint();
  ct::Env gone("QUILL_CLQN_ENDPOINTS", dead.c_str());
  EXPECT_EQ(kgxgncin(&c, kge.ctx(), nullptr, nullptr, nullptr), KGXGN_NOTAVAIL);
  EXPECT_EQ(clsdlog_on(0), 1);
}

TEST_F(Kgxgn, DumpRequestWritesTheGridDump) {
  std::string dir = ct::tmpdir();
  std::string log = dir + "/xipc.log";
  ct::Env env("QUILL_XIPC_DUMP_LOG", log.c_str());
  // The log line joins the first two numbers into one, the second as the upper 32 bits: 0x2 and
  // 0x10 give 0x200000010. Of 0x4001 only 0x1 shows.
  kgxgnXipcDump(kge.ctx(), 0x10, 0x2, 0x4001);
  FILE *f = fopen(log.c_str(), "r");
  ASSERT_TRUE(f);
  char line[128] = "";
  ASSERT_TRUE(fgets(line, sizeof line, f));
  fclose(f);
  EXPECT_STREQ(line, "xipc dump kgxgnXipcDump kgxgn 4135 0x200000010 0x1\n");
  // The log goes first, because rmdir removes only an empty directory.
  unlink(log.c_str());
  rmdir(dir.c_str());
}

}  // namespace
