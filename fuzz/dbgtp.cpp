// The trace parser over both channels of a trace file, new and old format:
// fetch to the end, copy and clean each record, then seek to positions
// after records and read on. Input: a mode byte, the data channel, a 0x1e
// byte, the metadata channel. Mode bits: 0x1 skip plain records, 0x2 a
// time window, 0x4 join continued records, 0x8 a 64 KiB run of filler before
// the data channel, 0x10 one before the metadata channel, 0x20 the check
// flag.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtf.h"
#include "diag/viewer/dbgte.h"
#include "diag/viewer/dbgtp.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzztrc.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"

namespace {

volatile uint32_t sink;

void check(const dbgte_rec *r) {
  if (r->paylen_dbgte_rec > r->textlen_dbgte_rec) std::abort();
  if (r->textlen_dbgte_rec > r->rawlen_dbgte_rec && r->type_dbgte_rec != DBGTE_FREE) std::abort();
  if (r->nattr_dbgte_rec > DBGTE_NATTR) std::abort();
  if (r->type_dbgte_rec < DBGTE_TR || r->type_dbgte_rec > DBGTE_BDUMP_END) std::abort();
  // Every byte of text and payload is readable.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < r->textlen_dbgte_rec; i++) sum += uint8_t(r->text_dbgte_rec[i]);
  for (uint32_t i = 0; i < r->paylen_dbgte_rec; i++) sum += uint8_t(r->payload_dbgte_rec[i]);
  for (uint32_t i = 0; i < r->nattr_dbgte_rec; i++) {
    const dbgaParsedAttr &a = r->attr_dbgte_rec[i];
    for (uint32_t k = 0; a.byref && a.valp && k < a.vlen; k++) sum += uint8_t(a.valp[k]);
  }
  sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fz::RepoCtx env;
  dbgc *ctx = env.ctx;
  if (size < 1 || size > (1u << 20)) return 0;
  uint8_t mode = data[0];
  fz::Mem m;
  m.split(data, size);
  if (mode & 0x8) m.base[1] = DBGTP_BUFSZ - 3;
  if (mode & 0x10) m.base[2] = DBGTP_BUFSZ - 5;
  kgsmp *gp = ctx->gp;
  m.init(ctx);
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (h && (mode & 0x20)) h->flags |= 0x10;

  static dbgtp_ctx p;
  if (!dbgtpCtxInit(ctx, &p, ctx->heap)) std::abort();
  dbgtpAddFile(ctx, &p, &m.f);
  if (mode & 0x1) p.flags_dbgtp_ctx |= DBGTP_F_SKIPPLAIN;
  if (mode & 0x2) {
    p.flags_dbgtp_ctx |= DBGTP_F_WINDOW;
    p.wbeg_dbgtp_ctx = 5;
    p.wend_dbgtp_ctx = 1000;
  }
  if (mode & 0x4) p.flags_dbgtp_ctx |= DBGTP_F_JOIN;
  std::vector<dbgte_pos> after;
  dbgte_rec *r = nullptr;
  static dbgte_rec copy;
  for (int i = 0; i < 20000 && dbgtpFetchIter(ctx, &p, &r) == 1; i++) {
    check(r);
    if (dbgteRecCopy(ctx, r, &copy, ctx->heap) != 1) std::abort();
    if (copy.textlen_dbgte_rec != r->textlen_dbgte_rec ||
        (r->textlen_dbgte_rec && std::memcmp(copy.text_dbgte_rec, r->text_dbgte_rec, r->textlen_dbgte_rec)))
      std::abort();
    check(&copy);
    if (dbgteRecCln(ctx, &copy, ctx->heap) != 1) std::abort();
    dbgte_pos a;
    if (after.size() < 16 && dbgtePosAfterRec(ctx, r, &a) == 1) after.push_back(a);
  }
  kgeres_where(gp, "fuzz");
  // Positions after records, also in a context that read nothing yet.
  for (const dbgte_pos &a : after) {
    if (dbgtpSeekToPos(ctx, &p, &a, 1) == 1)
      for (int i = 0; i < 3 && dbgtpFetchIter(ctx, &p, &r) == 1; i++) check(r);
    kgeres_where(gp, "fuzz");
  }
  // The caches live as long as the heap; this heap outlives every input.
  for (dbgtp_cache *c : {&p.rcache_dbgtp_ctx, &p.mcache_dbgtp_ctx, &p.jcache_dbgtp_ctx})
    if (c->p_dbgtp_cache) kghfrf(gp, ctx->heap, c->p_dbgtp_cache, "fuzz");
  dbgtpCtxTerm(ctx, &p);
  if (h) h->flags &= ~0x10u;
  return 0;
}
