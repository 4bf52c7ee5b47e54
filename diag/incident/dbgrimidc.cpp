// Incident-id cache. Only one incident in eight costs a sequence
// allocation; an id is never handed out twice, also when an allocation
// fails half way through a refill.
#include "diag/incident/dbgrimidc.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "kernel/kgapi.h"

namespace {

using dbgcfr::framed;

uint64_t alloc(dbgc *ctx, uint32_t count) {
  uint64_t first = 0;
  if (!dbgripasq_alloc_newseq(ctx, DBGRIM_RID_INCIDENT, nullptr, &first, count)) kgerse(ctx->gp);
  return first;
}

void populate(dbgc *ctx, dbgrimidcache *c) {
  if (!c) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrimpc_populate_cache_1", 0);
  if (c->magic != DBGRIMIDC_MAGIC)
    kgesin(ctx->gp, dbgc_fac(ctx), "dbgrimpc_populate_cache_2", 3, KGE_NUM(c->magic), KGE_NUM(DBGRIMIDC_MAGIC),
           KGE_NUM(uintptr_t(c)));
  if (c->flags & DBGRIMIDC_F_FRESH) return;
  if (c->flags & DBGRIMIDC_F_REFILL) {
    uint64_t first = alloc(ctx, DBGRIMIDC_SIZE);
    for (uint32_t k = 0; k < DBGRIMIDC_SIZE; ++k) c->ids[k] = first + k;
    c->flags &= uint16_t(~DBGRIMIDC_F_REFILL);
  } else if (c->used) {
    // Allocate before moving anything: a failure leaves the cache as it was.
    uint32_t used = c->used > DBGRIMIDC_SIZE ? uint32_t(DBGRIMIDC_SIZE) : uint32_t(c->used);
    uint64_t first = alloc(ctx, used);
    uint32_t left = DBGRIMIDC_SIZE - used;
    std::memmove(c->ids, c->ids + used, left * sizeof c->ids[0]);
    for (uint32_t k = 0; k < used; ++k) c->ids[left + k] = first + k;
    c->used = 0;
  }
  c->flags |= DBGRIMIDC_F_FRESH;
}

}  // namespace

extern "C" {

int dbgrimic_init_cache(dbgc *ctx, dbgrimidcache *c) {
  return framed(ctx, [&] {
    if (!c) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrimic_init_cache_1", 0);
    c->magic = DBGRIMIDC_MAGIC;
    c->used = 0;
    c->flags = DBGRIMIDC_F_REFILL;
  });
}

int dbgrimpc_populate_cache(dbgc *ctx, dbgrimidcache *c) {
  return framed(ctx, [&] { populate(ctx, c); });
}

int dbgrimgci_get_cache_id(dbgc *ctx, dbgrimidcache *c, uint64_t *id) {
  return framed(ctx, [&] {
    if (!id) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrimgci_get_cache_id_1", 0);
    if (!c || c->magic != DBGRIMIDC_MAGIC) {
      *id = alloc(ctx, 1);
      return;
    }
    c->flags &= uint16_t(~DBGRIMIDC_F_FRESH);
    if ((c->flags & DBGRIMIDC_F_REFILL) || c->used >= DBGRIMIDC_SIZE) {
      // The refill allocates first; on failure the cache is left empty and
      // refills on the next get, so no id comes out twice.
      c->used = 0;
      c->flags = DBGRIMIDC_F_REFILL;
      populate(ctx, c);
    }
    *id = c->ids[c->used++];
  });
}

int dbgrimdc_dump_cache(dbgc *ctx, dbgrimidcache *c, dbgrimidc_printf printer) {
  return framed(ctx, [&] {
    kgsmp *gp = ctx->gp;
    if (!c) kgesin(gp, dbgc_fac(ctx), "dbgrimdc_dump_cache_1", 0);
    if (c->magic != DBGRIMIDC_MAGIC)
      kgesin(gp, dbgc_fac(ctx), "dbgrimdc_dump_cache_2", 2, KGE_NUM(c->magic), KGE_NUM(DBGRIMIDC_MAGIC));
    if (printer) {
      printer("Cache Size = %d\n", int(DBGRIMIDC_SIZE));
      printer("Used       = %d\n", int(c->used));
      printer("Flags      = 0x%04x\n", unsigned(c->flags));
      for (int k = 0; k < int(DBGRIMIDC_SIZE); ++k) printer("IID[%d] = %lld\n", k, (long long)c->ids[k]);
      return;
    }
    // Without a printer the typed output of the context; without either
    // there is nowhere to print.
    dbgc_typed_fn out = dbgc_typed_out(ctx);
    if (!out) return;
    out(gp, "Cache Size = %d\n", 1, 4, uint32_t(DBGRIMIDC_SIZE));
    out(gp, "Used       = %d\n", 1, 2, uint32_t(c->used));
    out(gp, "Flags      = 0x%04x\n", 1, 2, uint32_t(c->flags));
    for (uint32_t k = 0; k < DBGRIMIDC_SIZE; ++k) out(gp, "IID[%d] = %lld\n", 2, 2, k, 8, c->ids[k]);
  });
}

int dbgrimipmc_init_and_populate_multiple_caches(dbgc *ctx, dbgrimidcache *caches, uint32_t n) {
  return framed(ctx, [&] {
    if (!caches || !n) kgesin(ctx->gp, dbgc_fac(ctx), "dbgrimipmc_1", 1, KGE_NUM(n));
    uint64_t first = alloc(ctx, DBGRIMIDC_SIZE * n);
    for (uint32_t i = 0; i < n; ++i) {
      dbgrimidcache *c = &caches[i];
      c->magic = DBGRIMIDC_MAGIC;
      c->used = 0;
      for (uint32_t k = 0; k < DBGRIMIDC_SIZE; ++k) c->ids[k] = first + uint64_t(DBGRIMIDC_SIZE) * i + k;
      c->flags = DBGRIMIDC_F_FRESH;
    }
  });
}

}  // extern "C"
