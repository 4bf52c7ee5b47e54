// Insert drivers: records pushed one after another through one open
// iterator context, and the insert-if-absent batch that asks the engine in
// one scan which keys exist and inserts the others.
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripiti.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"

namespace {

using dbgcfr::gp;

bool needs_start(const dbgripitcx *itcx) {
  return !(itcx->flags & DBGRIPIT_STARTED) || (itcx->flags & (DBGRIPIT_RESTART | DBGRIPIT_REWIND));
}

void check_inx(dbgc *ctx, const dbgripinx *inx) {
  if (!inx || inx->magic != DBGRIPINX_MAGIC)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripinx: forgot inxi_init", 1, KGE_NUM(inx ? inx->magic : 0));
}

template <class F>
int guarded(dbgc *ctx, dbgripitcx *itcx, F &&body) {
  if (dbgc_protect(ctx, body) == 0) return 1;
  if (itcx) dbgripicl_iter_cleanup(ctx, itcx);
  return 0;
}

}  // namespace

namespace dbgrip {

void batch_action(dbgc *ctx, dbgripitcx *itcx, dbgripinx **ref) {
  dbgripinx *inx = ref ? *ref : nullptr;
  check_inx(ctx, inx);
  // Equal keys in one batch: the first is inserted, the others count as
  // present (the engine marks only the first of equal elements).
  std::unordered_set<std::string_view> seen;
  for (uint32_t i = 0; i < inx->count; ++i) {
    const dbgripinxel &el = inx->elems[i];
    std::string_view key(static_cast<const char *>(el.key), el.klen);
    if (!seen.insert(key).second || (el.mark & 1)) continue;
    if (!dbgripxdml_exec_dmlact(ctx, itcx, DBGRIP_ACT_INSNX, inx->recs + size_t(i) * inx->recsz)) kgerse(gp(ctx));
  }
}

}  // namespace dbgrip

extern "C" {

int dbgripinsd2_insdrv_2(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, void *buf, uint32_t stop, dbgrippred *pred) {
  return guarded(ctx, itcx, [&] {
    if (!itcx || itcx->magic != DBGRIPITCX_MAGIC)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripitcx: forgot clr_itcx", 1, KGE_NUM(itcx ? itcx->magic : 0));
    if (needs_start(itcx) && !dbgrip_start_iterator(ctx, itcx, rid, nullptr, buf, DBGRIP_MODE_UPDATE, pred))
      kgerse(gp(ctx));
    // Another buffer than the started one would insert stale values.
    void *want = buf ? buf : itcx->rwbuf;
    if (want != itcx->buf)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripriter_1: stp changed", 2, KGE_HEX(uintptr_t(itcx->buf)),
             KGE_HEX(uintptr_t(buf)));
    if (!dbgrip_define_buffers(ctx, itcx)) kgerse(gp(ctx));
    if (!dbgrmdmir_insert_record(ctx, itcx->rh, itcx->vals, itcx->lens)) kgerse(gp(ctx));
    if (stop && !dbgripsit_stop_iterator_p(ctx, itcx)) kgerse(gp(ctx));
  });
}

int dbgrip_insdrv(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, void *buf, uint32_t stop) {
  return dbgripinsd2_insdrv_2(ctx, itcx, rid, buf, stop, nullptr);
}

int dbgrip_insdrv_clntmem(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, void **vals, uint16_t *lens, uint32_t stop) {
  return guarded(ctx, itcx, [&] {
    if (!itcx || itcx->magic != DBGRIPITCX_MAGIC)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripitcx: forgot clr_itcx", 1, KGE_NUM(itcx ? itcx->magic : 0));
    if (!(itcx->flags & DBGRIPIT_STARTED) &&
        !dbgrip_start_iterator(ctx, itcx, rid, nullptr, nullptr, DBGRIP_MODE_UPDATE, nullptr))
      kgerse(gp(ctx));
    if (!dbgrmdmir_insert_record(ctx, itcx->rh, vals, lens)) kgerse(gp(ctx));
    if (stop && !dbgripsit_stop_iterator_p(ctx, itcx)) kgerse(gp(ctx));
  });
}

int dbgripinxi_init(dbgc *ctx, dbgripinx *inx, uint32_t rid, uint16_t keyfid, uint32_t keytype, uint16_t recsz,
                    uint32_t cap) {
  return dbgc_protect(ctx, [&] {
           if (!inx) kgesin(gp(ctx), dbgc_fac(ctx), "dbgripinxi_1: invalid INXP", 0);
           uint16_t koff = 0;
           if (keyfid != DBGRIP_NOFIELD) {
             const dbgripri *ri = dbgrip_rinfo_rid(ctx, rid);
             const dbgripfi *kf = nullptr;
             for (const dbgripfi *f = ri ? ri->fifp : nullptr; f && f->fid != DBGRIP_ID_END; ++f)
               if (f->fid == keyfid) kf = f;
             // A key outside the relation, or outside the batch's records,
             // would be read past the record.
             if (!kf || uint32_t(kf->foff) + kf->size > recsz)
               kgesin(gp(ctx), dbgc_fac(ctx), "dbgripinxi_2: invalid key field", 3, KGE_NUM(rid), KGE_NUM(keyfid),
                      KGE_NUM(recsz));
             koff = kf->foff;
           }
           memset(inx, 0, sizeof *inx);
           inx->magic = DBGRIPINX_MAGIC;
           size_t n = cap ? cap : 1;
           inx->recs = static_cast<uint8_t *>(kghalf(gp(ctx), ctx->heap, n * (recsz ? recsz : 1), 1, 0, "dbgripinx_recb"));
           inx->elems = static_cast<dbgripinxel *>(kghalf(gp(ctx), ctx->heap, n * sizeof(dbgripinxel), 1, 0, "dbgripinx_elmb"));
           inx->cap = cap;
           inx->recsz = recsz;
           inx->koff = koff;
           inx->keytype = keytype;
           dbgripinxrs_reset(inx);
         }) == 0;
}

void dbgripinxrs_reset(dbgripinx *inx) {
  for (uint32_t i = 0; i < inx->cap; ++i) inx->elems[i].mark = 0;
  inx->count = 0;
  inx->reserved = 0;
  inx->vflags = 0;
  inx->reserved2 = 0;
  inx->ktype = inx->keytype;
  inx->cursor = inx->elems;
}

void *dbgripinxgnr_get_newrecb(dbgc *ctx, dbgripinx *inx) {
  check_inx(ctx, inx);
  // The in-list counts in 16 bits.
  if (inx->count >= inx->cap || inx->count == 0xFFFF)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripinxar_1: max exceeded", 2, KGE_NUM(inx->count), KGE_NUM(inx->cap));
  return inx->recs + size_t(inx->count) * inx->recsz;
}

uint32_t dbgripinxar_add_record(dbgc *ctx, dbgripinx *inx, uint32_t klen) {
  check_inx(ctx, inx);
  if (inx->count >= inx->cap || inx->count == 0xFFFF)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripinxar_1: max exceeded", 2, KGE_NUM(inx->count), KGE_NUM(inx->cap));
  if (uint32_t(inx->koff) + klen > inx->recsz)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripinxar_2: key length", 2, KGE_NUM(klen), KGE_NUM(inx->recsz));
  dbgripinxel &el = inx->elems[inx->count];
  el.klen = klen;
  el.key = inx->recs + size_t(inx->count) * inx->recsz + inx->koff;
  el.mark = 0;
  return ++inx->count;
}

int dbgripinxdt_destroy(dbgc *ctx, dbgripinx *inx) {
  return dbgc_protect(ctx, [&] {
           check_inx(ctx, inx);
           if (inx->recs) kghfrf(gp(ctx), ctx->heap, inx->recs, "dbgripinx_recb");
           if (inx->elems) kghfrf(gp(ctx), ctx->heap, inx->elems, "dbgripinx_elmb");
           inx->recs = nullptr;
           inx->elems = inx->cursor = nullptr;
           inx->magic = 0;
         }) == 0;
}

int dbgripinxd_insnx_drv(dbgc *ctx, uint32_t rid, dbgrippred *pred, dbgripinx **inxref) {
  dbgripitcx x;
  dbgripclr_clear_itcx(&x);
  x.flags |= DBGRIPIT_KEEPOPEN | DBGRIPIT_CBKEEP;
  return guarded(ctx, &x, [&] {
    check_inx(ctx, inxref ? *inxref : nullptr);
    if (!dbgripricm_rltniter_wcbf_mt(ctx, &x, rid, nullptr, DBGRIP_ACT_READ, DBGRIP_MODE_UPDATE, nullptr, pred,
                                     nullptr, nullptr))
      kgerse(gp(ctx));
    x.flags &= ~DBGRIPIT_EOD;
    x.flags |= DBGRIPIT_REWIND;
    x.fstatus = 0;
    if (!dbgripdrm_dmldrv_mt(ctx, &x, DBGRIP_ACT_INSNX, rid, nullptr, pred, nullptr, inxref)) kgerse(gp(ctx));
    if (!dbgripsit_stop_iterator_p(ctx, &x)) kgerse(gp(ctx));
  });
}

}  // extern "C"
