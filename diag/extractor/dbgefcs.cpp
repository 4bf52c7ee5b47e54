// The flood-control block and the loading of its rules.
#include "diag/extractor/dbgefcs.h"

#include <cstring>
#include <initializer_list>

#include "diag/core/dbgcapi.h"
#include "kernel/kgapi.h"

static_assert(sizeof(dbgefcs_block) <= sizeof(dbgc_fsga::fcblock),
              "the flood-control block must fit the space the shared area keeps for it");
static_assert(offsetof(dbgc_fsga, fcblock) % alignof(dbgefcs_block) == 0,
              "the flood-control block must be aligned in the shared area");

namespace {

// The area's words are read by every process while the owner may change
// them; plain loads and stores of a word, made visible in order.
inline uint32_t load(const uint32_t *w) { return __atomic_load_n(w, __ATOMIC_ACQUIRE); }
inline void store(uint32_t *w, uint32_t v) { __atomic_store_n(w, v, __ATOMIC_RELEASE); }

void add_rule(dbgc *ctx, dbgefg_ht *ht, const char *key, const dbgefg_countctl &ctl, uint16_t nslots) {
  dbgefgHtAddSK(ctx, ht, key, uint16_t(strlen(key)), &ctl, nslots, nslots ? DBGEFCS_SLOT_SIZE : 0);
}

bool starts_with(const char *text, const char *key) {
  return text && strncmp(text, key, strlen(key)) == 0;
}

}  // namespace

extern "C" {

dbgefcs_block *dbgefcsBlock(dbgc *ctx) {
  if (!ctx || !ctx->fsga) return nullptr;
  return reinterpret_cast<dbgefcs_block *>(ctx->fsga->fcblock);
}

int dbgefcsOn(dbgc *ctx) {
  if (!ctx || !ctx->fsga) return 0;
  return load(&ctx->fsga->fc_initialised) && load(&ctx->fsga->fc_enabled);
}

void dbgefSetCtrlFromCTS(kgsmp *gp, dbgefg_countctl *out, uint16_t n, uint16_t l, uint16_t r,
                         uint16_t m, uint16_t t) {
  dbgefgResetCountControl(out);
  struct {
    uint16_t v;
    uint16_t *dst;
    const char *err;
  } f[] = {{n, &out->n, "dbgefSetCtrlFromCTS:n"},
           {l, &out->l, "dbgefSetCtrlFromCTS:l"},
           {r, &out->r, "dbgefSetCtrlFromCTS:r"},
           {m, &out->m, "dbgefSetCtrlFromCTS:m"},
           {t, &out->t, "dbgefSetCtrlFromCTS:t"}};
  for (auto &x : f) {
    if (x.v == DBGEFCS_CTS_DEFAULT) continue;
    if (x.v & 0x8000) kgesin(gp, gp->kgefac_, x.err, 0);
    *x.dst = x.v;
  }
}

int dbgefcsGetNext(dbgc *ctx, uint16_t type, uint32_t *cursor, const void **key, uint16_t *n,
                   uint16_t *l, uint16_t *r, uint16_t *m, uint16_t *t, const char **name) {
  for (;;) {
    auto *row = static_cast<const FCRuleDef *>(
        dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_FCRULE, DBGF_ALL_LIBS, cursor));
    if (!row) return 0;
    if (row->type != type) continue;
    if (key) *key = type == DBGEFCS_RULE_ERROR ? static_cast<const void *>(row->probkey) : &row->actgid;
    if (n) *n = row->n;
    if (l) *l = row->l;
    if (r) *r = row->r;
    if (m) *m = row->m;
    if (t) *t = row->t;
    if (name) *name = row->name;
    return 1;
  }
}

int dbgefcsActvGetNext(dbgc *ctx, uint32_t *cursor, const char **probkey, uint32_t *actgid,
                       dbgefQualifyCbf *cb, const char **name) {
  auto *row = static_cast<const FCActvDef *>(
      dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_FCACTV, DBGF_ALL_LIBS, cursor));
  if (!row) return 0;
  if (probkey) *probkey = row->probkey;
  if (actgid) *actgid = row->actgid;
  if (cb) *cb = row->qualify;
  if (name) *name = row->name;
  return 1;
}

void dbgefLoadFCRules(dbgc *ctx, uint16_t implwin, uint16_t macrowin) {
  dbgefcs_block *blk = dbgefcsBlock(ctx);
  if (!blk) return;
  uint32_t cur = 0;
  const void *key;
  uint16_t n, l, r, m, t;
  dbgefg_countctl ctl;
  while (dbgefcsGetNext(ctx, DBGEFCS_RULE_ERROR, &cur, &key, &n, &l, &r, &m, &t, nullptr)) {
    auto *pk = static_cast<const char *>(key);
    if (!pk) continue;
    dbgefSetCtrlFromCTS(ctx->gp, &ctl, n, l, r, m, t);
    if (starts_with(pk, DBGEF_IMPL_RULE) || starts_with(pk, DBGEF_MACRO_RULE)) {
      bool impl = starts_with(pk, DBGEF_IMPL_RULE);
      uint16_t win = impl ? implwin : macrowin;
      if (win > 0) ctl.t = win;
      add_rule(ctx, &blk->error, impl ? DBGEF_IMPL_RULE : DBGEF_MACRO_RULE, ctl, DBGEFCS_ERR_SLOTS);
      ctl.l = uint16_t(ctl.l * 10);
      add_rule(ctx, &blk->error, impl ? DBGEF_CIMPL_RULE : DBGEF_CMACRO_RULE, ctl, DBGEFCS_ERR_SLOTS);
    } else {
      size_t len = strlen(pk);
      if (len == 0 || len > 0xffff) continue;
      dbgefgHtAddSK(ctx, &blk->error, pk, uint16_t(len), &ctl, 0, 0);
    }
  }
  dbgefgResetCountControl(&ctl);
  ctl.n = 1;
  ctl.l = 1;
  ctl.r = 1;
  ctl.m = 1;
  ctl.t = 10;
  add_rule(ctx, &blk->error, DBGEF_NOTIFY_RULE, ctl, DBGEFCS_ERR_SLOTS);
  for (uint16_t type : {DBGEFCS_RULE_ACTION, DBGEFCS_RULE_ACTION_PK}) {
    cur = 0;
    while (dbgefcsGetNext(ctx, type, &cur, &key, &n, &l, &r, &m, &t, nullptr)) {
      dbgefSetCtrlFromCTS(ctx->gp, &ctl, n, l, r, m, t);
      bool pk = type == DBGEFCS_RULE_ACTION_PK;
      dbgefgHtAddSK(ctx, &blk->action, key, sizeof(uint32_t), &ctl, pk ? DBGEFCS_ACT_SLOTS : 0,
                    pk ? DBGEFCS_SLOT_SIZE : 0);
    }
  }
}

void dbgefcsInit(dbgc *ctx, uint32_t enabled, uint16_t implwin, uint16_t macrowin) {
  dbgefcs_block *blk = dbgefcsBlock(ctx);
  if (!blk || load(&ctx->fsga->fc_initialised)) return;
  if (ctx->flags & DBGC_FLG_PRIVENV) dbgc_ierr(ctx, "dbgefcsInit:internal_gp", 0);
  memset(blk, 0, sizeof *blk);
  blk->heap = ctx->fsga->heap;
  store(&ctx->fsga->fc_enabled, enabled);
  dbgefgHtInit(ctx, &blk->error, DBGEFCS_BUCKETS, blk->heap, 1);
  dbgefgHtInit(ctx, &blk->action, DBGEFCS_BUCKETS, blk->heap, 1);
  dbgefLoadFCRules(ctx, implwin, macrowin);
  // Other processes look at the block only once it is complete.
  store(&ctx->fsga->fc_initialised, 1);
}

void dbgefEnable(dbgc *ctx, uint32_t value) {
  if (ctx && ctx->fsga) store(&ctx->fsga->fc_enabled, value);
}

void dbgefcsFree(dbgc *ctx) {
  dbgefcs_block *blk = dbgefcsBlock(ctx);
  if (!blk || !load(&ctx->fsga->fc_initialised)) return;
  // Decisions stop before the tables go.
  store(&ctx->fsga->fc_initialised, 0);
  dbgefgHtFree(ctx, &blk->action);
  dbgefgHtFree(ctx, &blk->error);
}

void dbgefNfy(uint32_t kind, dbgc *ctx) {
  if (kind == DBGCN_SGA_FREE) dbgefcsFree(ctx);
}

int dbgefcsDumpDef(dbgc *ctx, const void *def) {
  auto *row = static_cast<const FCRuleDef *>(def);
  if (!row) {
    dbgc_trcprintf(ctx, "FCRule (NULL)\n");
    return 0;
  }
  // Kept defaults (0xffff) show as -1.
  int n = int16_t(row->n), l = int16_t(row->l), r = int16_t(row->r), m = int16_t(row->m),
      t = int16_t(row->t);
  if (row->type == DBGEFCS_RULE_ERROR)
    dbgc_trcprintf(ctx, "EFCRule '%s': [%s] { %d, %d, %d, %d, %d }\n", row->name ? row->name : "",
                   row->probkey ? row->probkey : "", n, l, r, m, t);
  else
    dbgc_trcprintf(ctx, "AFCRule '%s'(%d): [%lu] { %d, %d, %d, %d, %d }\n", row->name ? row->name : "",
                   int(row->type), static_cast<unsigned long>(row->actgid), n, l, r, m, t);
  return 0;
}

}  // extern "C"
