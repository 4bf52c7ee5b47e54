// The trace navigator over a hostile trace file: a full scan with its
// section stack, made-up and put-aside end records and bucket-dump scans,
// an optional path predicate, a skip and a subtree scan. Input: a mode
// byte, the data channel, a 0x1e byte, the metadata channel (the parser
// harness's layout). Mode bits: 0x1 the path "/*/dump/*", 0x2 type filter
// 0x5, 0x4 skip bucket dumps, 0x8 skip the innermost entry every 7th
// record, 0x10 a subtree scan at each of the first begin records.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtf.h"
#include "diag/viewer/dbgtn.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzztrc.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"

namespace {

void check(const dbgtn_scanctx *s, const dbgte_rec *r) {
  if (r->type_dbgte_rec < DBGTE_TR || r->type_dbgte_rec > DBGTE_BDUMP_END) std::abort();
  // No record lies deeper than the open entries around it (plus its own).
  uint32_t depth = s->stack_dbgtn_scanctx.count_dbgtn_stack;
  if (s->bd_dbgtn_scanctx) depth += s->bd_dbgtn_scanctx->stack_dbgtn_scanctx.count_dbgtn_stack;
  if (r->level_dbgte_rec > depth + 1 && r->type_dbgte_rec < DBGTE_SECT_END) std::abort();
  if (r->paylen_dbgte_rec > r->textlen_dbgte_rec && r->type_dbgte_rec != DBGTE_FREE) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fz::RepoCtx env;
  dbgc *ctx = env.ctx;
  if (size < 1 || size > (1u << 20)) return 0;
  uint8_t mode = data[0];
  fz::Mem m;
  m.split(data, size);
  kgsmp *gp = ctx->gp;
  m.init(ctx);

  dbgtn_ctx nav;
  if (!dbgtnCtxInit(ctx, &nav, ctx->heap) || !dbgtnAddFile(ctx, &nav, &m.f)) std::abort();
  dbgtn_scanctx s;
  std::vector<dbgte_pos> begins;
  if (dbgtnScanCtxInit(ctx, &nav, &s, nullptr, 1)) {
    if ((mode & 0x1) && !dbgtnAddPredicate(ctx, &s, "/*/dump/*")) std::abort();
    if (mode & 0x2) dbgtnAddTypeFilter(ctx, &s, 0x5);
    if (mode & 0x4) s.flags_dbgtn_scanctx |= DBGTN_F_SKIPBD;
    dbgte_rec *r = nullptr;
    for (int i = 0; i < 20000 && dbgtnGetNext(ctx, &s, &r) == 1; i++) {
      check(&s, r);
      if (r->type_dbgte_rec >= DBGTE_SECT && r->type_dbgte_rec <= DBGTE_DUMP && begins.size() < 4 &&
          !(s.flags_dbgtn_scanctx & DBGTN_F_BDOPEN))
        begins.push_back(r->pos_dbgte_rec);
      if ((mode & 0x8) && i % 7 == 6) {
        // A failed skip leaves the scan back at the entry's begin record:
        // scanning on would read the same records again and again.
        const int skipped = dbgtnSkipByLevel(ctx, &s, 1);
        kgeres_where(gp, "fuzz");
        if (!skipped) break;
      }
    }
    kgeres_where(gp, "fuzz");
    dbgtnScanCtxTerm(ctx, &nav, &s);
  }
  kgeres_where(gp, "fuzz");
  if (mode & 0x10) {
    for (dbgte_pos p : begins) {
      p.file_dbgte_pos = &m.f;
      dbgtn_scanctx t;
      if (dbgtnScanCtxInit(ctx, &nav, &t, &p, 0)) {
        dbgte_rec *r = nullptr;
        for (int i = 0; i < 5000 && dbgtnGetNext(ctx, &t, &r) == 1; i++) check(&t, r);
        dbgtnScanCtxTerm(ctx, &nav, &t);
      }
      kgeres_where(gp, "fuzz");
    }
  }
  dbgtnCtxTerm(ctx, &nav);
  kgeres_where(gp, "fuzz");
  return 0;
}
