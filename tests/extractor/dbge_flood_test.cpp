// The same internal error recorded again and again with flood control on:
// incidents with their dump files first, then incidents without one, then
// no incident at all.
#include <gtest/gtest.h>

#include <regex>

#include "extractor/fc_env.h"
#include "incident/incenv.h"

namespace {

TEST(ExtractorFlood, RepeatedErrorLosesItsDumpThenItsIncident) {
  fct::Env env(true, true, 0, 0, true);
  // The environment keeps errors away from the extractor; this test wants them.
  const_cast<kgsf *>(env.gp->kgsfpt_)->error_hook = dbgc_gxk;
  dbgc *ctx = env.ctx;
  std::string seen;
  for (int i = 0; i < 80; ++i) {
    size_t before = inc::incidents(ctx).size();
    kge_protect(env.gp, [&] { kgesin(env.gp, dbgc_fac(ctx), "flooding place", 0); }, [](int) {});
    kgeres_where(env.gp, "test");
    auto incs = inc::incidents(ctx);
    if (incs.size() == before) {
      seen += 'N';
      continue;
    }
    ASSERT_EQ(incs.size(), before + 1);
    uint64_t iid = incs.rbegin()->first;
    bool dump = false;
    for (auto &f : inc::files(ctx)) dump |= f.iid == iid && f.flags == 1;
    seen += dump ? 'D' : 'I';
  }
  EXPECT_TRUE(std::regex_match(seen, std::regex("D+I+N+"))) << seen;
}

}  // namespace
