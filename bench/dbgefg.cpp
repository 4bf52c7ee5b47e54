// Flood-control counting: one count on a rule without sub-keys, one with a
// problem key as sub-key, and one whole error decision (six counts),
// against what a user would write: a hash map of fixed records in shared
// memory under a process-shared mutex, counting key and sub-key together.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "diag/core/dbgc.h"
#include "diag/extractor/dbgef.h"
#include "diag/extractor/dbgefcs.h"
#include "diag/extractor/dbgefg.h"
#include "kernel/kgg.h"

namespace {

// The host gate: a process-shared mutex made on first use.
struct Gate {
  uint32_t state;
  pthread_mutex_t m;
};
int gate_fn(kgsmp *, void *obj, int op) {
  auto *g = static_cast<Gate *>(obj);
  if (op == 1) return pthread_mutex_unlock(&g->m) == 0;
  if (g->state != 2) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(&g->m, &a);
    pthread_mutexattr_destroy(&a);
    g->state = 2;
  }
  return pthread_mutex_lock(&g->m) == 0;
}

struct Fc {
  dbgc *ctx = nullptr;
  char dir[32] = "/tmp/fcbenchXXXXXX";
  Fc() {
    if (!mkdtemp(dir)) abort();
    dbgc_new_diagctx(5, &ctx);
    dbgc_iset_hvd_par(5, ctx, dir, 1, "prod", "inst");
    dbgc_init_all(5, ctx);
    dbgc_isetx_fc_par(5, ctx, reinterpret_cast<dbgc_cbf>(gate_fn), sizeof(Gate));
    // The bench process owns the area.
    uint32_t f = ctx->flags;
    ctx->flags &= ~uint32_t(DBGC_FLG_PRIVENV);
    dbgefcsInit(ctx, 1, 0, 0);
    ctx->flags = f;
  }
  ~Fc() {
    dbgc_rls_diagctx(5, &ctx);
    rmdir(dir);
  }
};

// The peer: open addressing over fixed records in a shared mapping.
struct PeerRec {
  uint16_t len;
  uint16_t count;
  uint32_t used;
  char key[256];
};
constexpr size_t kPeerSlots = 1024;
struct Peer {
  pthread_mutex_t m;
  PeerRec recs[kPeerSlots];
};
Peer *make_peer() {
  void *p = mmap(nullptr, sizeof(Peer), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) abort();
  auto *peer = static_cast<Peer *>(p);
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(&peer->m, &a);
  pthread_mutexattr_destroy(&a);
  return peer;
}
uint16_t peer_count(Peer *p, const std::string &k) {
  pthread_mutex_lock(&p->m);
  uint32_t i = kgghash(k.data(), uint32_t(k.size()), 0) % kPeerSlots;
  uint16_t c = 0;
  for (size_t n = 0; n < kPeerSlots; ++n, i = (i + 1) % kPeerSlots) {
    PeerRec &r = p->recs[i];
    if (!r.used) {
      r.used = 1;
      r.len = uint16_t(k.size());
      memcpy(r.key, k.data(), k.size());
    } else if (r.len != k.size() || memcmp(r.key, k.data(), k.size()) != 0) {
      continue;
    }
    if (r.count != 0xffff) ++r.count;
    c = r.count;
    break;
  }
  pthread_mutex_unlock(&p->m);
  return c;
}

const char kKey[] = "ORA 7445 [kghalf] [SIGSEGV] [ADDR:0x0]";

void BM_CountNoSubKey(benchmark::State &state) {
  Fc fc;
  dbgefcs_block *b = dbgefcsBlock(fc.ctx);
  const char *rule = "TVK 4032 [dummy]";
  for (auto _ : state)
    benchmark::DoNotOptimize(dbgefgHtIncCount(fc.ctx, &b->error, rule, uint16_t(strlen(rule)), nullptr, 0));
}
BENCHMARK(BM_CountNoSubKey);

void BM_CountSubKey(benchmark::State &state) {
  Fc fc;
  dbgefcs_block *b = dbgefcsBlock(fc.ctx);
  for (auto _ : state)
    benchmark::DoNotOptimize(dbgefgHtIncCount(fc.ctx, &b->error, DBGEF_IMPL_RULE, uint16_t(strlen(DBGEF_IMPL_RULE)),
                                              kKey, uint16_t(strlen(kKey))));
}
BENCHMARK(BM_CountSubKey);

void BM_ErrorDecision(benchmark::State &state) {
  Fc fc;
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, kKey);
  for (auto _ : state) {
    uint8_t fl = 0;
    uint32_t nf = 0;
    benchmark::DoNotOptimize(dbgefFloodControlError(fc.ctx, &pk, &fl, &nf));
  }
}
BENCHMARK(BM_ErrorDecision);

void BM_PeerCountNoSubKey(benchmark::State &state) {
  Peer *p = make_peer();
  std::string k = "TVK 4032 [dummy]";
  for (auto _ : state) benchmark::DoNotOptimize(peer_count(p, k));
  munmap(p, sizeof *p);
}
BENCHMARK(BM_PeerCountNoSubKey);

void BM_PeerCountSubKey(benchmark::State &state) {
  Peer *p = make_peer();
  for (auto _ : state) {
    std::string k = std::string(DBGEF_IMPL_RULE) + '\0' + kKey;
    benchmark::DoNotOptimize(peer_count(p, k));
  }
  munmap(p, sizeof *p);
}
BENCHMARK(BM_PeerCountSubKey);

// The same six counts a decision makes, in the peer.
void BM_PeerErrorDecision(benchmark::State &state) {
  Peer *p = make_peer();
  const char *rules[] = {DBGEF_CMACRO_RULE, DBGEF_MACRO_RULE, DBGEF_CIMPL_RULE, "", DBGEF_IMPL_RULE,
                         DBGEF_NOTIFY_RULE};
  for (auto _ : state) {
    for (const char *r : rules) {
      std::string k = std::string(r) + '\0' + kKey;
      benchmark::DoNotOptimize(peer_count(p, k));
    }
  }
  munmap(p, sizeof *p);
}
BENCHMARK(BM_PeerErrorDecision);

}  // namespace

BENCHMARK_MAIN();
