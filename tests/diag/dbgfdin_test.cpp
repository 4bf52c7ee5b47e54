// The language handles of a context: made once in the context heap, however
// often the layers that need them ask.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dbgc_testenv.h"
#include "kernel/kgh.h"

namespace {

struct HeapUse {
  size_t used = 0;                       // bytes of chunks not free
  std::map<std::string, int> by_comment;  // chunks not free, by comment
};
void Count(kgsmp *, kghds *, void *arg, void *, size_t size, const char *type, const char *cmt, uint32_t,
           kghds *) {
  std::string t = type;
  if (t == "free" || t == "R-free") return;
  auto *u = static_cast<HeapUse *>(arg);
  u->used += size;
  u->by_comment[cmt]++;
}
HeapUse use_of(dbgc *ctx) {
  HeapUse u;
  kghscn(ctx->gp, ctx->heap, Count, &u);
  return u;
}

TEST(ContextLanguage, HandlesAreMadeOncePerContext) {
  dt::Capture cap;
  dbgc *ctx = dt::make_ctx(5);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(dbgfdin_diagctx_init_nls(ctx), 0);
  void *glo = ctx->nls.glo, *hnd = ctx->nls.lxhnd;
  ASSERT_NE(glo, nullptr);
  ASSERT_NE(hnd, nullptr);
  const HeapUse first = use_of(ctx);
  EXPECT_EQ(first.by_comment.at("dbgf-glo"), 1);
  EXPECT_EQ(first.by_comment.at("dbgf-lxhnd"), 1);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(dbgfdin_diagctx_init_nls(ctx), 0);
  const HeapUse after = use_of(ctx);
  EXPECT_EQ(after.used, first.used);
  EXPECT_EQ(after.by_comment, first.by_comment);
  EXPECT_EQ(ctx->nls.glo, glo);
  EXPECT_EQ(ctx->nls.lxhnd, hnd);
  // A caller that finds only one missing gets only that one.
  ctx->nls.lxhnd = nullptr;
  ASSERT_EQ(dbgfdin_diagctx_init_nls(ctx), 0);
  EXPECT_EQ(ctx->nls.glo, glo);
  ASSERT_NE(ctx->nls.lxhnd, nullptr);
  EXPECT_EQ(use_of(ctx).by_comment.at("dbgf-glo"), 1);
  EXPECT_EQ(use_of(ctx).by_comment.at("dbgf-lxhnd"), 2);
  EXPECT_EQ(dbgc_rls_diagctx(5, &ctx), 0);
}

}  // namespace
