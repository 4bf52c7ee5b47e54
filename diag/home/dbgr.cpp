// The repository context of a diagnostic context: creation, deletion and
// release of its resources, the current-home accessor, the test-action
// flags, the pinned metadata cache and the state dumps.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrfb.h"
#include "diag/home/dbgrfk.h"
#include "diag/home/dbgrfl.h"
#include "diag/home/dbgrfs.h"
#include "diag/home/dbgrint.h"
#include "diag/home/dbgr_up.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

#pragma weak dbgeReInitIncIdCache
#pragma weak dbgtfdFileGetDefault
#pragma weak dbgtfdFileClose
#pragma weak dbgripgcrc_get_cachrel_count
#pragma weak dbgrlAlertInitialize
#pragma weak dbgrlAlertDelete

namespace {

// The cache pointer is read as it is, null before set-up and after destruction, so callers either
// test it or come through checked().
dbgrmdc *cache(dbgc *ctx) { return static_cast<dbgrmdc *>(ctx->hvd_cache); }

// Raises an internal error under the given name with n numeric arguments. Each kgesin leaves by
// raising, so the cases need no break; an n above 3 sends all four values.
[[noreturn]] void ierr(dbgc *ctx, const char *name, int n, uint64_t a = 0, uint64_t b = 0,
                       uint64_t c = 0, uint64_t d = 0) {
  kgefa *fac = dbgc_fac(ctx);
  switch (n) {
    case 0:
      kgesin(ctx->gp, fac, name, 0);
    case 1:
      kgesin(ctx->gp, fac, name, 1, KGE_NUM(a));
    case 2:
      kgesin(ctx->gp, fac, name, 2, KGE_NUM(a), KGE_NUM(b));
    case 3:
      kgesin(ctx->gp, fac, name, 3, KGE_NUM(a), KGE_NUM(b), KGE_NUM(c));
    default:
      kgesin(ctx->gp, fac, name, 4, KGE_NUM(a), KGE_NUM(b), KGE_NUM(c), KGE_NUM(d));
  }
}

// Entry check of the store, find, release and remove calls: a missing cache or a wrong magic
// number raises under the caller's name before any entry is touched.
dbgrmdc *checked(dbgc *ctx, const char *name) {
  dbgrmdc *c = cache(ctx);
  if (!c || c->magic != DBGR_CACHE_MAGIC) ierr(ctx, name, 0);
  return c;
}

// Parsed views (kind 4) are kept per home too: one name, two homes, two views.
bool per_home(uint32_t kind, int ext) { return ext && (kind == 0 || kind == 3 || kind == 4); }

// The home id of a call: a named home by its path (parsed when looking up,
// as given when storing), else the current home's id.
uint32_t call_hvdid(dbgc *ctx, const char *home, bool lookup) {
  if (home) {
    // A stored path is hashed exactly as given, while a lookup hashes the directory that parsing
    // yields. The two ids agree only if the path given when storing is already spelled as the
    // parser would produce it.
    if (!lookup) return kgghash(home, uint32_t(strlen(home)), 0);
    hvdhome h;
    sdbgrfphs_parse_homestr(ctx, &h, home);
    return kgghash(h.homedir, uint32_t(strlen(h.homedir)), 0);
  }
  // Homes of one product and instance under two bases share their id:
  // the cache tells them apart by directory, as it does a named home.
  hvdhome *h = dbgr_cur_home(ctx);
  // Without a ready repository context there is no current home and the id is 0, so such entries
  // match each other.
  return h ? kgghash(h->homedir, uint32_t(strlen(h->homedir)), 0) : 0;
}

// Length 0 marks an empty slot, so a zero-length key matches nothing. The lengths are compared
// first, which keeps memcmp within both buffers.
bool same_key(const dbgrmdce *e, const void *key, int16_t len) {
  return e->keylen != 0 && e->keylen == len && memcmp(e->key, key, size_t(len)) == 0;
}

// Replaces the entry's own copy of the key; length 0 just empties the slot. The old copy is freed
// before the new one is made, so key must not point into the entry itself.
void set_key(dbgc *ctx, dbgrmdce *e, const void *key, int16_t len) {
  if (e->key) kghfrf(ctx->gp, ctx->heap, e->key, "dbgr cache id");
  e->key = nullptr;
  if (len > 0) {
    e->key = static_cast<uint8_t *>(kghalf(ctx->gp, ctx->heap, size_t(len), 0, 0, "dbgr cache id"));
    memcpy(e->key, key, size_t(len));
  }
  e->keylen = len;
}

// Answers the slot index of a key, or -1. The home id counts only for the kinds that are kept per
// home and only with ext set; otherwise the first equal key wins whatever home it was stored for.
int find(dbgc *ctx, uint32_t kind, const void *key, int16_t len, int ext, uint32_t id) {
  dbgrmdc *c = cache(ctx);
  for (uint32_t i = 0; i < c->cap[kind]; ++i) {
    dbgrmdce *e = c->ent[kind][i];
    if (!same_key(e, key, len)) continue;
    if (per_home(kind, ext) && e->hvdid != id) continue;
    return int(i);
  }
  return -1;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Accessors.

hvdhome *DBGR_GET_HVDHOME(dbgc *ctx, int32_t sel) {
  // Without a repository context selectors 0 and 1 both answer null. Another selector raises, with
  // its sign kept by widening through int64_t.
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (sel == 0) return hvd ? &hvd->defhome : nullptr;
  if (sel == 1) return hvd ? hvd->clienthome : nullptr;
  ierr(ctx, "DBGR_GET_HVDHOME", 1, uint64_t(int64_t(sel)));
}

// Null until the ready flag is set, which set-up does as its last step; callers must therefore
// handle null during initialisation and after deletion.
hvdhome *dbgr_cur_home(dbgc *ctx) {
  if (!dbgr_ready(ctx)) return nullptr;
  return DBGR_GET_HVDHOME(ctx, dbgr_hvd(ctx)->cursel);
}

// Only the flag bits are cleared; the countdown in testcount keeps its value. The answer is 1 even
// without a repository context.
int dbgr_clr_test_flag(dbgc *ctx, uint16_t bits) {
  if (dbgrhvdctx *hvd = dbgr_hvd(ctx)) hvd->testflags = uint16_t(hvd->testflags & ~bits);
  return 1;
}

int dbgr_flag(dbgc *ctx, uint32_t bit) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  return h && (h->flags & bit) ? 1 : 0;
}

void dbgr_set_flag(dbgc *ctx, uint32_t bit, int on) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (!h) return;
  if (on)
    h->flags |= bit;
  else
    h->flags &= ~bit;
}

// Uncounted actions fire at each check while their flag is set. Counted ones share the single
// countdown testcount, which drops by one per check and fires on the check that finds it 0: with
// testcount 2 the answers are 0, 0, 1. The counter then wraps to 65535, so the failure does not
// repeat at once.
int dbgr_test_action(dbgc *ctx, uint16_t bit) {
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (!hvd || !(hvd->testflags & bit)) return 0;
  const uint16_t counted = DBGR_TA_RELLOCK | DBGR_TA_INTR | DBGR_TA_STAGE | DBGR_TA_BLKINIT;
  if (!(bit & counted)) return 1;
  uint16_t took = hvd->testcount;
  hvd->testcount = uint16_t(took - 1);
  return took == 0 ? 1 : 0;
}

int dbgrmra_misc_reinit_actions(dbgc *ctx) {
  // The callee is a weak symbol whose address is null when it is not linked in; the answer is then
  // 0.
  return dbgeReInitIncIdCache ? dbgeReInitIncIdCache(ctx, 1) : 0;
}

// ---------------------------------------------------------------------------
// Lifecycle.

int dbgraim_hvd_init_memory(dbgc *ctx, const char *base, int32_t prodtype, const char *prodid,
                            const char *instid, uint32_t baseflag, int mode) {
  // Modes other than 1 and 3 do nothing and answer 0, the same value as success.
  if (mode != 1 && mode != 3) return 0;
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  // Errors raised inside the block end up in the return value: the error code on failure, 0 on
  // success.
  int err = dbgc_protect(ctx, [&] {
    // The context may be left from an earlier life, since deletion does not free it, so the
    // counters, flags and open-file table are reset here by hand.
    hvd->flags = 0;
    hvd->setup_tries = 0;
    hvd->recreates = 0;
    hvd->testflags = 0;
    hvd->testcount = 0;
    hvd->nopen = 0;
    memset(hvd->open, 0, sizeof hvd->open);
    hvd->initdepth = 0;
    if (!dbgrbahi_build_hvd_home_i(ctx, base, prodtype, prodid, instid, baseflag, &hvd->defhome,
                                   0))
      kgerse(ctx->gp);
    // The default home must be built before it is selected; a client home is never carried over
    // from an earlier set-up.
    hvd->cursel = 0;
    hvd->clienthome = nullptr;
    // The I/O context comes from the kgsmpg_ heap, not from the context's own heap as the other
    // blocks here do, and must be freed to that same heap. One that is still present is used
    // again.
    if (!hvd->bfio)
      hvd->bfio = static_cast<sdbgrfb_ioctx *>(
          kghalf(ctx->gp, ctx->gp->kgsmpg_, sizeof(sdbgrfb_ioctx), 1, 0, "sdbgrf: bfioctx"));
    slerc brec;
    if (!sdbgrfbibc_init_blockfile_context(&brec, hvd->bfio, ctx->gp)) dbgr_signal_rec(ctx, &brec);
    // Missing initialisation parameters count as no options, which selects the embedded name
    // table.
    uint32_t opts = ctx->iparams ? ctx->iparams->options : 0;
    if (opts & DBGR_OPT_EXTOPEN) {
      hvd->frag = static_cast<char(*)[DBGR_FRAG_LEN + 1]>(kghalf(
          ctx->gp, ctx->heap, DBGR_OPEN_MAX * (DBGR_FRAG_LEN + 1), 1, 0, "hvd open file name frag"));
      hvd->stack = static_cast<char(*)[DBGR_STACK_LEN + 1]>(kghalf(
          ctx->gp, ctx->heap, DBGR_OPEN_MAX * (DBGR_STACK_LEN + 1), 1, 0, "hvd open file stack"));
      // This flag tells deletion that frag and stack are heap blocks, so it is set only after both
      // allocations have succeeded.
      hvd->flags |= DBGR_F_EXTOPEN;
    } else {
      // The embedded table has DBGR_FRAG_EMBED (5) rows against DBGR_OPEN_MAX (60) in the
      // allocated one, so code that indexes frag must respect which of the two is in use. Stacks
      // are not kept in this case.
      hvd->frag = hvd->fragembed;
      hvd->stack = nullptr;
    }
    if (dbgrlAlertInitialize) dbgrlAlertInitialize(ctx);
    // Set last, so that dbgr_cur_home answers null for as long as set-up is incomplete or if it
    // failed.
    hvd->flags |= DBGR_F_READY;
  });
  return err ? kgegec(ctx->gp, 1) : 0;
}

// Builds the in-memory state in order: repository context, output routines, metadata cache, then
// homes and I/O context, and finally the on-disk set-up unless that is deferred. An existing
// context and cache are kept, so the call can be repeated after a failure or a deletion.
int dbgriap_init_hvd_pga(dbgc *ctx, int mode) {
  if (mode != 1 && mode != 3) return 0;
  if (!ctx->hvdctx)
    ctx->hvdctx = kghalp(ctx->gp, ctx->heap, sizeof(dbgrhvdctx), 1, 0, "hvd context");
  const kgsf *sf = ctx->gp->kgsfpt_;
  ctx->printf_out = sf->trace_printf;
  ctx->typed_out = sf->trace_printf_typed;
  // Unbound catalogue: no relation descriptions are cached.
  uint32_t nrel = dbgripgcrc_get_cachrel_count ? dbgripgcrc_get_cachrel_count() : 0;
  // Capacities by kind. Kinds 0 and 4 get one slot per cached relation; if that count is 0 they
  // have no slots, finds on them miss, and a store raises because no slot can be had.
  const uint16_t caps[DBGR_CACHE_KINDS] = {uint16_t(nrel), 10, 1, 1, uint16_t(nrel)};
  if (dbgric_init_cache(ctx, caps) != 1) ierr(ctx, "dbgrip_init_hvd_pga_1", 0);
  dbgc_iparams *ip = ctx->iparams;
  if (int rc = dbgraim_hvd_init_memory(ctx, ip->hvd_base, int32_t(ip->prod_type), ip->prod_id,
                                       ip->inst_id, ip->baseflag, mode))
    return rc;
  const dbgfpsProdDef *def = dbgfps_get_proddef_by_id(ctx, ip->prod_type);
  // Memory-only products and clients that asked for deferral stop here: the context is marked
  // built and enabled although the disk was not touched, and DBGR_F_DEFERRED records that.
  if ((def->flags & DBGFPS_PROD_MEMONLY) || (ip->options & DBGR_OPT_DEFER)) {
    ctx->hvd_flags |= DBGC_HVD_BUILT | DBGC_HVD_ENABLED;
    dbgr_hvd(ctx)->flags |= DBGR_F_DEFERRED;
    return 0;
  }
  return dbgraid_hvd_init_disk(ctx, mode);
}

// With forced 0, leftover locks and open files are cleaned up or counted, and reported as soft
// errors, after which the work goes on. With forced 1 the lock table is cleaned without a report
// and open files are not counted. Other values raise.
int dbgrdr_delete_resources(dbgc *ctx, int forced) {
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (forced == 0) {
    uint32_t freed = dbgrfclt_cleanup_lck_table(ctx, 0);
    if (freed) kgesoftnmierr(ctx->gp, dbgc_fac(ctx), "dbgrdr_1", 0);
    // The default trace file is the context's own: closed before the
    // count, so that only files somebody left open are reported.
    if (dbgtfdFileGetDefault && dbgtfdFileClose) {
      if (dbgtfFile *f = dbgtfdFileGetDefault(ctx)) {
        // A failure to close the trace file is caught and reset here, so that it cannot keep the
        // open-file count below from running.
        if (dbgc_protect(ctx, [&] { dbgtfdFileClose(ctx, f); })) kgeres_where(ctx->gp, "dbgrdr_delete_resources");
      }
    }
    uint32_t nof = dbgrfnof_num_open_files(ctx, 0);
    if (nof) {
      hvd->flags |= DBGR_F_NOREG;
      kgesoftnmierr(ctx->gp, dbgc_fac(ctx), "dbgrdr_2", 1, KGE_NUM(nof));
    }
  } else if (forced == 1) {
    dbgrfclt_cleanup_lck_table(ctx, 1);
  } else {
    ierr(ctx, "dbgrdr_3", 1, uint64_t(int64_t(forced)));
  }
  return 0;
}

int dbgrad_hvd_delete(dbgc *ctx) {
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  // The ready flag stays set until everything has been released. If a step fails, the context is
  // left both ready and deleting, and a second call can take up the rest.
  if (hvd->flags & (DBGR_F_READY | DBGR_F_DELETING)) hvd->flags |= DBGR_F_DELETING;
  int err = dbgc_protect(ctx, [&] {
    // Pointers are nulled as their blocks go, here and below, so a repeated delete does not free
    // them twice.
    if ((hvd->flags & DBGR_F_CLIENT) && hvd->clienthome) {
      kghfrf(ctx->gp, ctx->heap, hvd->clienthome, "hvd client home");
      hvd->clienthome = nullptr;
    }
    // Kept descriptors go before the I/O context they were opened through.
    dbgrfk_close_all(ctx);
    if (hvd->bfio) {
      sdbgrfb_ioctx *io = hvd->bfio;
      hvd->bfio = nullptr;
      slerc brec;
      int rc = sdbgrfbdbc_delete_blockfile_context(&brec, io);
      // errno is saved at once because the free on the next line may change it; the saved value
      // goes into the error record. The block is freed even when closing failed, and the error is
      // raised only afterwards.
      int e = errno;
      kghfrf(ctx->gp, ctx->gp->kgsmpg_, io, "sdbgrf: bfioctx");
      if (rc != 0) {
        dbgr_rec(&brec, DBGRF_ERR_OSCLOSE, e, 4);
        dbgr_signal_rec(ctx, &brec);
      }
    }
    if (hvd->flags & DBGR_F_EXTOPEN) {
      hvd->flags &= ~uint32_t(DBGR_F_EXTOPEN);
      // The embedded table is part of the context itself and must not be passed to the heap.
      if (hvd->frag && hvd->frag != hvd->fragembed)
        kghfrf(ctx->gp, ctx->heap, hvd->frag, "hvd open file name frag");
      if (hvd->stack) kghfrf(ctx->gp, ctx->heap, hvd->stack, "hvd open file stack");
      hvd->frag = nullptr;
      hvd->stack = nullptr;
    }
    if (dbgrlAlertDelete) dbgrlAlertDelete(ctx);
  });
  if (err) return kgegec(ctx->gp, 1);
  // Reached only on success. Clearing all flags also drops the ready flag, which makes a second
  // dbgrdap_del_hvd_pga return at once.
  hvd->flags = 0;
  hvd->testflags = 0;
  hvd->testcount = 0;
  return 0;
}

// Tears down what dbgriap_init_hvd_pga built, but keeps the context block itself for a later
// initialisation. The cache is destroyed last and even when the delete step failed; that step's
// error code is still the answer.
int dbgrdap_del_hvd_pga(dbgc *ctx) {
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (!hvd || !(hvd->flags & DBGR_F_READY)) return 0;
  // Leak reports are left out when the root context is being deleted or when DBGR_F_NOLEAKCHK asks
  // for that.
  bool forced = (ctx->root && (ctx->root->flags & DBGC_TLS_DELETING)) || (ctx->flags & 0x20) ||
                (hvd->flags & DBGR_F_NOLEAKCHK);
  dbgrf_confined_forget(ctx);
  dbgrdr_delete_resources(ctx, forced ? 1 : 0);
  int rc = dbgrad_hvd_delete(ctx);
  ctx->hvd_flags &= ~uint32_t(DBGC_HVD_BUILT | DBGC_HVD_ENABLED);
  if (dbgrdc_destroy_cache(ctx) != 1) ierr(ctx, "dbgdap_del_hvd_pga", 0);
  return rc;
}

// ---------------------------------------------------------------------------
// Metadata cache.

int dbgric_init_cache(dbgc *ctx, const uint16_t cap[DBGR_CACHE_KINDS]) {
  return dbgr_framed(ctx, [&] {
    // A cache that already exists is kept with its old capacities; the cap argument is then not
    // looked at.
    if (dbgrmdc *c = cache(ctx)) {
      if (c->magic != DBGR_CACHE_MAGIC) ierr(ctx, "dbgric_init_cache", 1, c->magic);
      return 1;
    }
    auto *c = static_cast<dbgrmdc *>(
        kghalf(ctx->gp, ctx->heap, sizeof(dbgrmdc), 1, 0, "dbgr-meta-data cache"));
    c->magic = DBGR_CACHE_MAGIC;
    for (int k = 0; k < DBGR_CACHE_KINDS; ++k) {
      c->cap[k] = cap[k];
      // A kind without slots gets no arrays. The loops over its capacity do not run, so the
      // missing arrays are never read.
      if (!cap[k]) continue;
      c->ent[k] = static_cast<dbgrmdce **>(
          kghalf(ctx->gp, ctx->heap, cap[k] * sizeof(dbgrmdce *), 1, 0, "dbgr cache entries"));
      c->lru[k] = static_cast<uint32_t *>(
          kghalf(ctx->gp, ctx->heap, cap[k] * sizeof(uint32_t), 1, 0, "dbgr lru list"));
      c->relctr[k] = 0;
      for (uint32_t i = 0; i < cap[k]; ++i)
        c->ent[k][i] =
            static_cast<dbgrmdce *>(kghalf(ctx->gp, ctx->heap, sizeof(dbgrmdce), 1, 0, "dbgr entry"));
    }
    // Published only once all slots exist, so the other calls cannot meet a half-built cache.
    ctx->hvd_cache = c;
    return 1;
  });
}

// Stores a value and leaves it pinned with lckcnt 1 and refcnt 0, so the caller owes one release
// with DBGR_REL_LOCK. Whatever value the slot held before comes back through oldvalue, also when
// it belonged to another key that was evicted, so that the caller can dispose of it.
int dbgrce_create_entry1(dbgc *ctx, uint32_t kind, const void *key, int16_t keylen,
                         uintptr_t value, uintptr_t *oldvalue, int ext, const char *home) {
  return dbgr_framed(ctx, [&] {
    dbgrmdc *c = checked(ctx, "dbgric_create_entry_1");
    if (kind >= DBGR_CACHE_KINDS) ierr(ctx, "dbgric_create_entry_1", 1, kind);
    bool ph = per_home(kind, ext);
    // Computed for the kinds that are shared between homes too: the id is recorded in the entry
    // even where it takes no part in matching.
    uint32_t id = call_hvdid(ctx, home, false);
    // An entry of the same key comes first: exact home, then one whose home
    // may be taken over; an empty slot only when the key is not cached.
    int match = -1, takeover = -1, empty = -1;
    for (uint32_t i = 0; i < c->cap[kind]; ++i) {
      dbgrmdce *e = c->ent[kind][i];
      if (e->keylen == 0) {
        if (empty < 0) empty = int(i);
        continue;
      }
      if (!same_key(e, key, keylen)) continue;
      if (!ph || e->hvdid == id) {
        match = int(i);
        break;
      }
      // The scan goes on after noting a candidate, because an exact home wins wherever it sits.
      // With the key in slot 0 for home 7 (unpinned) and in slot 1 for home 9, a store for home 9
      // uses slot 1, and one for home 8 takes over slot 0.
      if (takeover < 0 && e->refcnt == 0 && e->lckcnt == 0) takeover = int(i);
    }
    if (match < 0) match = takeover;
    if (match >= 0) {
      dbgrmdce *e = c->ent[kind][match];
      // A pinned value may still be in use through an earlier find, so it is not replaced: the
      // cache is dumped and the call raises.
      if (e->refcnt || e->lckcnt) {
        dbgrdc_dump_cache(ctx, kind, key, keylen, ext, id);
        ierr(ctx, "dbgrce_create_entry_2", 3, kind, e->refcnt, e->lckcnt);
      }
      if (oldvalue) *oldvalue = e->value;
      e->value = value;
      e->lckcnt = 1;
      e->hvdid = id;
      // The all-ones stamp means in use and keeps the slot out of eviction until a release gives
      // it a real number.
      c->lru[kind][match] = 0xffffffffu;
      return 1;
    }
    int slot = empty;
    if (slot < 0) {
      // The entry released longest ago; a pinned entry is never evicted.
      uint32_t best = 0xffffffffu;
      for (uint32_t i = 0; i < c->cap[kind]; ++i) {
        dbgrmdce *e = c->ent[kind][i];
        uint32_t s = c->lru[kind][i];
        if (s == 0xffffffffu || e->refcnt || e->lckcnt) continue;
        // Smaller stamps were released earlier. With stamps 3, 1, 2 on unpinned slots the scan
        // settles on slot 1; among equal stamps the later slot wins.
        if (slot < 0 || s <= best) {
          best = s;
          slot = int(i);
        }
      }
      if (slot < 0) {
        dbgrdc_dump_cache(ctx, kind, key, keylen, ext, id);
        kgesin(ctx->gp, dbgc_fac(ctx), "dbgric_create_entry_2", 3, KGE_NUM(kind),
               KGE_NUM(keylen), KGE_HEX(key));
      }
    }
    dbgrmdce *e = c->ent[kind][slot];
    // An empty slot has no former value, so 0 is reported for it.
    if (oldvalue) *oldvalue = e->keylen ? e->value : 0;
    set_key(ctx, e, key, keylen);
    e->value = value;
    e->lckcnt = 1;
    e->refcnt = 0;
    e->hvdid = id;
    c->lru[kind][slot] = 0xffffffffu;
    return 1;
  });
}

// A hit raises both counts, so it is to be undone by a release with both DBGR_REL_REF and
// DBGR_REL_LOCK. A miss is no error: the call still answers 1, with found and value set to 0.
int dbgrfe_find_entry1(dbgc *ctx, uint32_t kind, const void *key, int16_t keylen,
                       uintptr_t *value, int ext, const char *home, int *found) {
  return dbgr_framed(ctx, [&] {
    checked(ctx, "dbgric_find_entry_1");
    if (!value || !found || kind >= DBGR_CACHE_KINDS) ierr(ctx, "dbgric_find_entry_1", 0);
    uint32_t id = per_home(kind, ext) ? call_hvdid(ctx, home, true) : 0;
    int i = find(ctx, kind, key, keylen, ext, id);
    *value = 0;
    *found = 0;
    if (i >= 0) {
      dbgrmdce *e = cache(ctx)->ent[kind][i];
      *value = e->value;
      *found = 1;
      // The LRU stamp is left as it was; the counts alone protect a found entry, which is why
      // eviction tests them as well as the stamp.
      e->refcnt++;
      e->lckcnt++;
    }
    return 1;
  });
}

// Drops the counts named in bits. A store gives ref 0, lock 1; a find makes it 1, 2; releasing
// both bits gives 0, 1; the storer's release of the lock gives 0, 0, and the entry may then be
// evicted. Releasing a key that is not cached raises after a dump.
int dbgrfr_find_release(dbgc *ctx, uint32_t kind, const void *key, int16_t keylen, int ext,
                        const char *home, uint32_t bits) {
  return dbgr_framed(ctx, [&] {
    dbgrmdc *c = checked(ctx, "dbgric_find_release_1");
    if (kind >= DBGR_CACHE_KINDS) ierr(ctx, "dbgric_find_release_1", 1, kind);
    uint32_t id = per_home(kind, ext) ? call_hvdid(ctx, home, true) : 0;
    int i = find(ctx, kind, key, keylen, ext, id);
    if (i < 0) {
      dbgrdc_dump_cache(ctx, kind, key, keylen, ext, id);
      ierr(ctx, "dbgrce_find_release_2", 2, kind, bits);
    }
    dbgrmdce *e = c->ent[kind][i];
    // Each count stops at 0, so a surplus release does not wrap it to 65535.
    if ((bits & DBGR_REL_REF) && e->refcnt) e->refcnt--;
    if ((bits & DBGR_REL_LOCK) && e->lckcnt) e->lckcnt--;
    // The entry that becomes free gets the next number of its kind's release counter, which makes
    // it the youngest candidate for eviction.
    if (e->refcnt == 0 && e->lckcnt == 0) c->lru[kind][i] = ++c->relctr[kind];
    return 1;
  });
}

// Removes the entry of the current home; its value and count are not handed back.
int dbgrde_destroy_entry(dbgc *ctx, uint32_t kind, const void *key, int16_t keylen, int ext) {
  return dbgrde_take_entry(ctx, kind, key, keylen, ext, nullptr, nullptr, nullptr);
}

int dbgrde_take_entry(dbgc *ctx, uint32_t kind, const void *key, int16_t keylen, int ext, const char *home,
                      uintptr_t *value, uint16_t *refs) {
  // Cleared before the frame is entered, so the outputs are 0 for a missing entry and also when a
  // check below raises.
  if (value) *value = 0;
  if (refs) *refs = 0;
  return dbgr_framed(ctx, [&] {
    dbgrmdc *c = checked(ctx, "dbgric_destory_entry_1");
    if (kind >= DBGR_CACHE_KINDS) ierr(ctx, "dbgric_destory_entry_1", 1, kind);
    uint32_t id = per_home(kind, ext) ? call_hvdid(ctx, home, true) : 0;
    int i = find(ctx, kind, key, keylen, ext, id);
    if (i >= 0) {
      dbgrmdce *e = c->ent[kind][i];
      if (value) *value = e->value;
      if (refs) *refs = e->lckcnt;
      // Pins do not stop the removal: the entry goes even with counts above 0. A caller that must
      // know about remaining users has to look at refs, which is read above before the counts are
      // cleared.
      set_key(ctx, e, nullptr, 0);
      e->value = 0;
      e->refcnt = 0;
      e->lckcnt = 0;
      c->lru[kind][i] = ++c->relctr[kind];
    }
    return 1;
  });
}

// Frees the keys, entries, arrays and header, but not the cached values, which are plain numbers
// to the cache. No cache at all counts as success.
int dbgrdc_destroy_cache(dbgc *ctx) {
  return dbgr_framed(ctx, [&] {
    dbgrmdc *c = cache(ctx);
    if (!c) return 1;
    if (c->magic != DBGR_CACHE_MAGIC) ierr(ctx, "dbgric_destory_cache_1", 0);
    for (int k = 0; k < DBGR_CACHE_KINDS; ++k) {
      if (!c->cap[k]) continue;
      for (uint32_t i = 0; i < c->cap[k]; ++i) {
        dbgrmdce *e = c->ent[k][i];
        if (e->key) kghfrf(ctx->gp, ctx->heap, e->key, "dbgr cache id");
        kghfrf(ctx->gp, ctx->heap, e, "dbgr entry");
      }
      kghfrf(ctx->gp, ctx->heap, c->ent[k], "dbgr cache entries");
      kghfrf(ctx->gp, ctx->heap, c->lru[k], "dbgr lru list");
    }
    kghfrf(ctx->gp, ctx->heap, c, "dbgr-meta-data cache");
    ctx->hvd_cache = nullptr;
    return 1;
  });
}

// Writes the slots of one kind, their LRU stamps and the key that was asked for to the trace. It
// returns quietly when there is no cache or the kind is out of range, because it runs on the way
// to raising an error.
void dbgrdc_dump_cache(dbgc *ctx, uint32_t kind, const void *key, int16_t keylen, int ext,
                       uint32_t hvdid) {
  dbgrmdc *c = cache(ctx);
  if (!c || kind >= DBGR_CACHE_KINDS) return;
  auto show_key = [&](const void *k, int16_t len) {
    // Only keys of kind 0 are printed as text, bounded by their length since they need not end in
    // a zero byte; for other kinds the address of the key is shown.
    if (kind == 0)
      dbgc_trcprintf(ctx, "name = %.*s\n", int(len), static_cast<const char *>(k));
    else
      dbgc_trcprintf(ctx, "addr = %p\n", k);
  };
  for (uint32_t i = 0; i < c->cap[kind]; ++i) {
    dbgrmdce *e = c->ent[kind][i];
    if (e->keylen == 0) {
      dbgc_trcprintf(ctx, "[%d] *** EMPTY ***\n", int(i));
      continue;
    }
    dbgc_trcprintf(ctx, "[%d] base=%u ref=%d lck=%d ", int(i), e->hvdid, e->refcnt, e->lckcnt);
    show_key(e->key, e->keylen);
  }
  for (uint32_t i = 0; i < c->cap[kind]; ++i) {
    if (c->lru[kind][i] == 0xffffffffu)
      dbgc_trcprintf(ctx, "LRU Position [%d] = Inuse\n", int(i));
    else
      dbgc_trcprintf(ctx, "LRU Position [%d] = %d\n", int(i), int(c->lru[kind][i]));
  }
  dbgc_trcprintf(ctx, "Inputs are:\n================\n");
  show_key(key, keylen);
  dbgc_trcprintf(ctx, "Extended NS = %d Base_id = %u\n", ext, hvdid);
}

// ---------------------------------------------------------------------------
// Call stacks and dumps.

namespace {
// Target buffer of the running call-stack capture, one per thread, so that captures in different
// threads do not mix. It is null outside a capture.
thread_local char *cs_buf;
thread_local size_t cs_size;
int cs_write(void *, const char *fmt, int32_t count, ...) {
  if (!cs_buf) return 0;
  // Appends after the text written so far. Output stops once only the terminator fits: in a buffer
  // of 16, 15 characters in use make the call return 0.
  size_t used = strlen(cs_buf);
  if (used + 1 >= cs_size) return 0;
  va_list ap;
  va_start(ap, count);
  int n = skgovprint(cs_buf + used, cs_size - used, fmt, count, ap);
  va_end(ap);
  return n;
}
void cs_flush(void *) {}
int cs_end(void *) { return 0; }
}  // namespace

void dbgrgcs_get_callstack(dbgc *ctx, char *buf, size_t size, int skip, int) {
  if (!size) return;
  // Zeroing gives cs_write its empty starting string, and leaves the caller an empty text when no
  // call-stack hook is installed.
  memset(buf, 0, size);
  if (!dbgc_hook.callstack) return;
  kgds_out_context out{};
  // Both write entries lead to the same appending routine; flush and end have nothing to do for a
  // memory buffer.
  out.write_ = cs_write;
  out.write2_ = cs_write;
  out.flush_ = cs_flush;
  out.end_ = cs_end;
  out.wctx_ = out.ectx_ = ctx->gp;
  cs_buf = buf;
  cs_size = size;
  dbgc_hook.callstack(ctx->gp, &out, skip + 1);
  // From here on a late write through the callbacks finds no buffer and is dropped.
  cs_buf = nullptr;
}

void dbgrnf_noop_flush(void *) {}
int dbgrnw_noop_wrf(void *, const char *, ...) { return 0; }

void dbgrda_dump_hvdhome(dbgc *ctx, int num, const hvdhome *h) {
  dbgc_trcprintf(ctx, "HVD Home #%d\n", num);
  dbgc_trcprintf(ctx, "  HVD Id: %u\n", h->hvdid);
  dbgc_trcprintf(ctx, "  Create Id: %u\n", h->createid);
  dbgc_trcprintf(ctx, "  Base Flag: 0x%x\n", h->baseflag);
  dbgc_trcprintf(ctx, "  Product Type: %d\n", h->prodtype);
  // The product name is the one pointer among the printed strings and may be null; the others are
  // arrays inside the home.
  dbgc_trcprintf(ctx, "  Product Name: %s\n", h->prodname ? h->prodname : "");
  dbgc_trcprintf(ctx, "  Product Id: %s\n", h->prodid);
  dbgc_trcprintf(ctx, "  Instance Id: %s\n", h->instid);
  dbgc_trcprintf(ctx, "  Base Directory: %s\n", h->basedir);
  dbgc_trcprintf(ctx, "  Home Directory: %s\n", h->homedir);
  dbgc_trcprintf(ctx, "  Relative Path: %s\n", h->relpath);
}

// Usable at any stage: a null context prints nothing, and a context without repository state
// prints a note between the start and end lines.
void dbgrDmpHVDDiagInfo(dbgc *ctx) {
  if (!ctx) return;
  dbgc_trcprintf(ctx, "----- HVD Diagnostic Information Dump -----\n");
  dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (!hvd) {
    dbgc_trcprintf(ctx, "Un-initialized HVD context\n");
  } else {
    dbgc_trcprintf(ctx, "HVD Flags: 0x%x\n", hvd->flags);
    dbgc_trcprintf(ctx, "Retries: %d\n", int(hvd->setup_tries));
    // The homes are numbered as the selector is, 0 for the default and 1 for the client home, so
    // the selector printed below names one of them.
    dbgrda_dump_hvdhome(ctx, 0, &hvd->defhome);
    if (hvd->clienthome) dbgrda_dump_hvdhome(ctx, 1, hvd->clienthome);
    dbgc_trcprintf(ctx, "Home Loc #%d: %d\n", 0, hvd->cursel);
    dbgc_trcprintf(ctx, "Test Action: 0x%x, %d\n", hvd->testflags, hvd->testcount);
    dbgrfdof_dump_open_files(ctx, 0);
  }
  dbgc_trcprintf(ctx, "----- END HVD Diagnostic Information Dump -----\n");
}

}  // extern "C"
