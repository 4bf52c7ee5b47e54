// Threads of one process, each with its own diagnostic context mapped onto
// the same shared area, counting under the host gate.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fc_env.h"

using namespace fct;

namespace {

TEST(DbgefgThreads, ContextsOfThreadsCountTogether) {
  Env env;
  dbgefg_countctl c = ctl(1, 0, 1, 0, 60);
  ASSERT_EQ(dbgefgHtAddSK(env.ctx, env.err(), "shared", 6, &c, 8, 16), 1);
  constexpr int kThreads = 4, kCounts = 400;
  std::vector<std::thread> ts;
  std::vector<int> bad(kThreads, 0);
  for (int k = 0; k < kThreads; ++k) {
    ts.emplace_back([&, k] {
      dbgc *ctx = nullptr;
      if (dbgc_new_diagctx(kLib, &ctx) != 0 || !ctx) {
        bad[k] = 1;
        return;
      }
      dbgc_iset_hvd_par(kLib, ctx, env.ctx->iparams->hvd_base, 1, "prod", "inst");
      if (dbgc_init_all(kLib, ctx) != 0 ||
          dbgc_isetx_fc_par(kLib, ctx, reinterpret_cast<dbgc_cbf>(gate_fn), sizeof(Gate)) != 0) {
        bad[k] = 2;
        return;
      }
      dbgc_fsga *own = ctx->fsga;
      dbgc_mapx_sga(kLib, ctx, env.fsga);
      dbgef_pkey pk;
      dbgefSetProbKey(&pk, "thread key");
      for (int i = 0; i < kCounts; ++i) {
        std::string sk = "t" + std::to_string(i % 2);
        if (dbgefgHtIncCount(ctx, env.err(), "shared", 6, sk.data(), uint16_t(sk.size())) != DBGEFG_PASS) bad[k] = 3;
        dbgefFloodControlError(ctx, &pk, nullptr, nullptr);
      }
      ctx->fsga = own;
      dbgc_rls_diagctx(kLib, &ctx);
    });
  }
  for (auto &t : ts) t.join();
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(bad[k], 0) << k;
  for (const char *sk : {"t0", "t1"})
    EXPECT_EQ(dbgefgHtGetCount(env.ctx, env.err(), "shared", 6, sk, 2, nullptr), kThreads * kCounts / 2);
  dbgef_pkey pk;
  dbgefSetProbKey(&pk, "thread key");
  EXPECT_EQ(dbgefGetEFCCount(env.ctx, &pk), kThreads * kCounts);
}

}  // namespace
