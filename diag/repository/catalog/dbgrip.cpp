// Catalogue lookups: by relation id, name or object id, field names of a
// relation, the checked accessor by id, and relmd_ext, the external
// relation that lists the catalogue one entry per row.
#include "diag/repository/catalog/dbgrip.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgr_up.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slrt.h"

namespace {

// relmd_ext's fields.
enum : uint16_t {
  RMDX_RID = 0, RMDX_NAME = 1, RMDX_FLAG = 2, RMDX_VER = 3, RMDX_LOWVER = 4, RMDX_FCNT = 5,
  RMDX_EST = 6, RMDX_OBJID = 7,
};

// The cursor lives in the state block of the stated size.
struct rmdx_cursor {
  uint32_t pos;                    // next catalogue entry
};
static_assert(sizeof(rmdx_cursor) <= DBGRIP_RMDX_STATE_SIZE, "relmd_ext state");

[[noreturn]] void rmdx_fail(dbgc *ctx, uint16_t op) {
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgriprmdx_1", 1, KGE_NUM(op));
}

rmdx_cursor *rmdx_state(dbgc *ctx, void **state, uint16_t op) {
  if (!*state) rmdx_fail(ctx, op);
  return static_cast<rmdx_cursor *>(*state);
}

// One value into the row: its length into the field's slot, its bytes into
// the field's buffer.
void dbgriprmdxcv_copy_val(void **vals, uint16_t **lens, uint16_t fid, const void *src,
                           uint16_t len, size_t nbytes) {
  *lens[fid] = len;
  memcpy(vals[fid], src, nbytes);
}

void put_u32(void **vals, uint16_t **lens, uint16_t fid, uint32_t v) {
  dbgriprmdxcv_copy_val(vals, lens, fid, &v, sizeof v, sizeof v);
}

void dbgriprmdxmr_marshall_rec(const dbgripri *ri, void **vals, uint16_t **lens) {
  put_u32(vals, lens, RMDX_RID, ri->rid);
  size_t n = strlen(ri->rname);
  dbgriprmdxcv_copy_val(vals, lens, RMDX_NAME, ri->rname, uint16_t(n), n + 1);
  put_u32(vals, lens, RMDX_FLAG, ri->flag);
  put_u32(vals, lens, RMDX_VER, ri->ver);
  put_u32(vals, lens, RMDX_LOWVER, ri->cmpv);
  put_u32(vals, lens, RMDX_FCNT, ri->fcnt);
  put_u32(vals, lens, RMDX_EST, ri->est);
  put_u32(vals, lens, RMDX_OBJID, ri->objid);
}

}  // namespace

extern "C" {

// Whole names, without case; nothing is copied, so a caller's name of any
// length compares safely.
int dbgrip_caseinc_namecmp(const char *a, const char *b) {
  if (!a || !b) return 0;
  return lstclo(a, b) == 0 ? 1 : 0;
}

uint32_t dbgripgcrc_get_cachrel_count(void) { return DBGRIP_RID_COUNT; }

const dbgripri *dbgrip_get_rinfo_full(dbgc *, uint32_t mode, uint32_t rid, const char *name,
                                      uint32_t objid) {
  if (mode > 2 || (mode == 1 && !name)) return nullptr;
  // The end entry is never compared: its object id is the -1 of callers
  // that pass no object id.
  for (const dbgripri *ri = dbgriprit; ri->rid != DBGRIP_RID_END; ++ri) {
    if ((mode == 0 && ri->rid == rid) || (mode == 1 && dbgrip_caseinc_namecmp(ri->rname, name)) ||
        (mode == 2 && ri->objid == objid))
      return ri;
  }
  return nullptr;
}

uint32_t dbgripgri_get_rid(dbgc *ctx, const char *name) {
  if (!name) return DBGRIP_RID_END;
  const dbgripri *ri = dbgrip_get_rinfo_full(ctx, 1, DBGRIP_RID_END, name, DBGRIP_OBJID_END);
  return ri ? ri->rid : DBGRIP_RID_END;
}

const dbgripri *dbgrip_rinfo_rid(dbgc *ctx, uint32_t rid) {
  if (rid < DBGRIP_RID_COUNT) return &dbgriprit[rid];
  if (rid == DBGRIP_RID_END) return nullptr;
  kgesin(ctx->gp, dbgc_fac(ctx), "dbgrip_rinfo_rid", 1, KGE_NUM(rid));
}

// Walks exactly fcnt entries; an id outside the catalogue has no fields.
uint16_t dbgripmfn_map_fname2fid(dbgc *, uint32_t rid, const char *fname) {
  if (rid >= DBGRIP_RID_COUNT || !fname) return DBGRIP_ID_END;
  const dbgripri *ri = &dbgriprit[rid];
  for (uint16_t i = 0; i < ri->fcnt; ++i)
    if (dbgrip_caseinc_namecmp(ri->fifp[i].fname, fname)) return i;
  return DBGRIP_ID_END;
}

void dbgriprmdx_relmd_ext_cb(dbgc *ctx, void **state, void *, void *vals, uint16_t **lens,
                             uint32_t *eod, uint16_t op, int32_t, void **, uint16_t *, void **,
                             uint16_t *) {
  switch (op) {
    case 1:
      if (!*state)
        *state = kghalf(ctx->gp, ctx->heap, DBGRIP_RMDX_STATE_SIZE, 1, 0, "dbgripriext");
      static_cast<rmdx_cursor *>(*state)->pos = 0;
      return;
    case 2:
    case 16:
    case 32:
      rmdx_state(ctx, state, op)->pos = 0;
      return;
    case 4:
      if (*state) kghfrf(ctx->gp, ctx->heap, *state, "dbgripriext");
      *state = nullptr;
      return;
    case 8: {
      rmdx_cursor *cur = rmdx_state(ctx, state, op);
      const dbgripri *ri = &dbgriprit[cur->pos < DBGRIP_RID_COUNT ? cur->pos : DBGRIP_RID_COUNT];
      if (ri->rid == DBGRIP_RID_END) {
        *eod = 1;
        return;
      }
      dbgriprmdxmr_marshall_rec(ri, static_cast<void **>(vals), lens);
      ++cur->pos;
      return;
    }
    default:
      rmdx_fail(ctx, op);
  }
}

}  // extern "C"

// What the engine asks of the catalogue (dbgrmxc_catalog).
namespace {

uint32_t engine_objid(dbgc *ctx, const char *name) {
  const dbgripri *ri = dbgrip_get_rinfo_full(ctx, 1, DBGRIP_RID_END, name, DBGRIP_OBJID_END);
  return ri ? ri->objid : DBGRMMD_OBJID_NONE;
}

const char *engine_name(dbgc *ctx, uint32_t objid) {
  const dbgripri *ri = dbgrip_get_rinfo_full(ctx, 2, DBGRIP_RID_END, nullptr, objid);
  return ri ? ri->rname : nullptr;
}

int engine_xact_seq(dbgc *ctx, const char *althome, uint64_t *out, uint32_t count) {
  return dbgripasq2_alloc_newseq_2(ctx, DBGRMXC_RID_XACTION, althome, nullptr, out, count);
}

struct DirFiles {
  uint32_t (*file_cb)(dbgc *, const char *, void *);
  void *arg;
  uint8_t *row;
  uint16_t name_off, len_off, name_size;
};

uint32_t dir_row(dbgc *ctx, dbgripitcx *, void *arg) {
  auto *df = static_cast<DirFiles *>(arg);
  uint16_t len;
  memcpy(&len, df->row + df->len_off, 2);
  // The last call, after the end of the rows, finds the slot emptied.
  if (len == 0) return 0;
  char name[DBGRMXC_FNAME + 8] = {};
  if (len > df->name_size || len >= sizeof name) len = 0;
  memcpy(name, df->row + df->name_off, len);
  memset(df->row + df->len_off, 0, 2);
  return df->file_cb(ctx, name, df->arg);
}

int engine_dir_files(dbgc *ctx, uint32_t (*file_cb)(dbgc *, const char *, void *), void *arg) {
  kgsmp *gp = ctx->gp;
  void *row = nullptr;
  int err = dbgc_protect(ctx, [&] {
    const dbgripri *ri = dbgrip_rinfo_rid(ctx, DBGRMXC_RID_DIR_EXT);
    DirFiles df{file_cb, arg, nullptr, 0, 0, 0};
    bool found = false;
    uint16_t recsz = 0;
    for (const dbgripfi *f = ri ? ri->fifp : nullptr; f && f->fid != DBGRIP_ID_END; ++f) {
      recsz = f->recsz;
      if (dbgrip_caseinc_namecmp(f->fname, "logical_filename") == 1 && f->loff != DBGRIP_NOSLOT) {
        df.name_off = f->foff;
        df.len_off = f->loff;
        df.name_size = f->size;
        found = true;
      }
    }
    if (!found) kgesin(gp, dbgc_fac(ctx), "dbgrmxcr_rollback:nofield", 0);
    row = kghalf(gp, ctx->heap, recsz, 1, 0, "dbgrmxcr row");
    df.row = static_cast<uint8_t *>(row);
    if (!dbgripritc_rltniter_wcbf(ctx, DBGRMXC_RID_DIR_EXT, nullptr, 1, 1, row, nullptr, &dir_row, &df))
      kgerse(gp);
  });
  if (row) kghfrf(gp, ctx->heap, row, "dbgrmxcr row");
  return err ? 0 : 1;
}

// Bound at load: the engine is always linked below the catalogue.
[[gnu::constructor]] void bind_engine_slots() {
  dbgrmxc_cat = {&engine_objid, &engine_name, &engine_xact_seq, &engine_dir_files};
}

}  // namespace
