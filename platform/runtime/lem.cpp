// Runtime library: message and error-frame library of the support libraries
// (lem.h); failures raised under a facility unwind to the frame of lemptfs.
#include "platform/runtime/lem.h"

#include <cstring>
#include <vector>

#include "platform/runtime/slrt.h"

namespace {
struct lempend {
  lemfac *fac;
  int errnum;
};
}  // namespace

struct lemctx {
  lemfac *facs = nullptr;
  lemfr *frames = nullptr;
  std::vector<lempend> pending;
};

extern "C" lemctx *lemini(void) { return new lemctx; }

extern "C" void lemtrm(lemctx *ctx) {
  if (!ctx) return;
  for (lemfac *f = ctx->facs; f;) {
    lemfac *n = f->next_lemfac;
    delete f;
    f = n;
  }
  delete ctx;
}

extern "C" lemfac *lemfaa(lemctx *ctx, int, const char *prod, const char *fac, int num1, int num2) {
  if (!ctx || !prod || !fac) return nullptr;
  if (std::strlen(prod) >= sizeof(lemfac::prod_lemfac) || std::strlen(fac) >= sizeof(lemfac::fac_lemfac))
    return nullptr;
  for (lemfac *f = ctx->facs; f; f = f->next_lemfac)
    if (!std::strcmp(f->prod_lemfac, prod) && !std::strcmp(f->fac_lemfac, fac)) return f;
  lemfac *f = new lemfac{};
  std::strcpy(f->prod_lemfac, prod);
  std::strcpy(f->fac_lemfac, fac);
  f->num1_lemfac = num1;
  f->num2_lemfac = num2;
  f->next_lemfac = ctx->facs;
  ctx->facs = f;
  return f;
}

extern "C" void lemptfs(lemctx *ctx, lemfr *fr) {
  fr->prev_lemfr = ctx->frames;
  fr->depth_lemfr = unsigned(ctx->pending.size());
  ctx->frames = fr;
}

extern "C" void lemptfr(lemctx *ctx, lemfr *fr) {
  for (lemfr **pp = &ctx->frames; *pp; pp = &(*pp)->prev_lemfr) {
    if (*pp == fr) {
      *pp = fr->prev_lemfr;
      return;
    }
  }
}

extern "C" void lemsig(lemctx *ctx, lemfac *fac, int errnum) {
  ctx->pending.push_back({fac, errnum});
  throw lemexc{errnum};
}

extern "C" void lempbas(lemctx *) {}

static const lempend *lemlevel(lemctx *ctx, int level) {
  if (!ctx || level < 1 || size_t(level) > ctx->pending.size()) return nullptr;
  return &ctx->pending[ctx->pending.size() - size_t(level)];
}

static size_t lemcopy(const char *text, char *buf, size_t size) {
  size_t n = std::strlen(text);
  if (!buf || n >= size) return 0;
  std::memcpy(buf, text, n + 1);
  return n;
}

extern "C" size_t lemgpd(lemctx *ctx, int level, char *buf, size_t size) {
  const lempend *p = lemlevel(ctx, level);
  return p && p->fac ? lemcopy(p->fac->prod_lemfac, buf, size) : 0;
}

extern "C" size_t lemgef(lemctx *ctx, int level, char *buf, size_t size) {
  const lempend *p = lemlevel(ctx, level);
  return p && p->fac ? lemcopy(p->fac->fac_lemfac, buf, size) : 0;
}

extern "C" void lemdec(lemctx *ctx, int levels) {
  while (levels-- > 0 && !ctx->pending.empty()) ctx->pending.pop_back();
}

extern "C" void lempbar(lemctx *) {}

extern "C" void lemprse(lemctx *ctx) {
  int errnum = ctx->pending.empty() ? 0 : ctx->pending.back().errnum;
  throw lemexc{errnum};
}
