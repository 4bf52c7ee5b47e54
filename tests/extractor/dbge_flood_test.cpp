// The same internal error recorded again and again with flood control on:
// incidents with their dump files first, then incidents without one, then
// no incident at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <regex>

#include "diag/extractor/dbge.h"
#include "extractor/fc_env.h"
#include "incident/incenv.h"
#include "support/printcap.h"

namespace {

std::string g_lines;
constexpr auto capture = qt::print_into<&g_lines, int, kgsmp>;

TEST(ExtractorFlood, RepeatedErrorLosesItsDumpThenItsIncident) {
  fct::Env env(true, true, 0, 0, true);
  // The environment keeps errors away from the extractor; this test wants them.
  const_cast<kgsf *>(env.gp->kgsfpt_)->error_hook = dbgc_gxk;
  dbgc *ctx = env.ctx;
  ctx->printf_out = capture;
  std::string seen;
  for (int i = 0; i < 80; ++i) {
    size_t before = inc::incidents(ctx).size();
    g_lines.clear();
    kge_protect(env.gp, [&] { kgesin(env.gp, dbgc_fac(ctx), "flooding place", 0); }, [](int) {});
    kgeres_where(env.gp, "test");
    auto incs = inc::incidents(ctx);
    // A flood-controlled error says so and writes its error text after;
    // a completely flood-controlled one writes neither.
    size_t at = g_lines.find("was flood controlled (0x");
    bool said = at != std::string::npos;
    size_t next = said ? g_lines.find('\n', at) : std::string::npos;
    bool text = next != std::string::npos &&
                g_lines.find("flooding place", next) < g_lines.find('\n', next + 1);
    if (incs.size() == before) {
      EXPECT_EQ(g_lines.find("flooding place"), std::string::npos) << i << ": " << g_lines;
      seen += 'N';
      continue;
    }
    ASSERT_EQ(incs.size(), before + 1);
    uint64_t iid = incs.rbegin()->first;
    bool dump = false;
    for (auto &f : inc::files(ctx)) dump |= f.iid == iid && f.flags == 1;
    if (!dump) {
      EXPECT_TRUE(said && text) << i << ": " << g_lines;
    }
    seen += dump ? 'D' : 'I';
  }
  ctx->printf_out = nullptr;
  EXPECT_TRUE(std::regex_match(seen, std::regex("D+I+N+"))) << seen;
}

// Every end of an invocation leaves its context as a reset one, whatever
// the error went through: an incident with its dump, an incident alone, or
// complete flood control, in that order and back again after an incident.
bool zero(const void *p, size_t n) {
  auto *b = static_cast<const unsigned char *>(p);
  return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

TEST(ExtractorFlood, EveryEndLeavesTheInvocationContextReset) {
  fct::Env env(true, true, 0, 0, true);
  const_cast<kgsf *>(env.gp->kgsfpt_)->error_hook = dbgc_gxk;
  dbgc *ctx = env.ctx;
  auto *ic = static_cast<dbgeInvCtx *>(ctx->gxk_pctx[0]);
  ASSERT_NE(ic, nullptr);
  ASSERT_NE(ic->ih, nullptr);
  auto post = [&](const char *text) {
    kge_protect(env.gp, [&] { kgesin(env.gp, dbgc_fac(ctx), text, 0); }, [](int) {});
    kgeres_where(env.gp, "test");
  };
  std::string seen;
  for (int i = 0; i < 82; ++i) {
    size_t before = inc::incidents(ctx).size();
    // The last two are new problems after the flood: an incident again,
    // then its first repeat.
    post(i < 80 ? "flooding place" : "another place");
    auto incs = inc::incidents(ctx);
    char kind = 'N';
    if (incs.size() != before) {
      kind = 'I';
      for (auto &f : inc::files(ctx)) kind = f.iid == incs.rbegin()->first && f.flags == 1 ? 'D' : kind;
    }
    seen += kind;
    EXPECT_EQ(ctx->gxk_depth, 0u) << i;
    EXPECT_TRUE(zero(&ic->dumpfile, sizeof ic->dumpfile)) << i << " " << kind;
    EXPECT_TRUE(zero(&ic->ih->hdr, sizeof ic->ih->hdr)) << i << " " << kind;
    EXPECT_TRUE(zero(&ic->ed, sizeof ic->ed)) << i << " " << kind;
    EXPECT_EQ(ic->desc, nullptr);
    EXPECT_EQ(ic->incctx, nullptr);
    EXPECT_EQ(ic->pk_argc, 0u);
    EXPECT_EQ(ic->state, 0u);
    EXPECT_EQ(ic->flags, 0u);
    EXPECT_EQ(ic->iid, 0u);
    EXPECT_EQ(ic->nact, 0u);
    EXPECT_EQ(ic->imda.iid, 0u);
    EXPECT_EQ(ic->imda.count, 0u);
    EXPECT_EQ(ic->sect_inc, 0u);
    EXPECT_EQ(ic->sect_cust, 0u);
  }
  EXPECT_TRUE(std::regex_match(seen, std::regex("D+I+N+DD"))) << seen;
}

}  // namespace
