// Diagnostic context lifecycle: the per-thread root, library references,
// initialisation parameters, sharing, ownership, release and destruction.
#include "diag/core/dbgc.h"

#include <cstring>

#include "platform/runtime/slrt.h"

extern "C" {

dbgc_pgbl_t dbgc_pgbl = {PTHREAD_MUTEX_INITIALIZER, 0, 0};

}  // extern "C"

// The value under the key, cached where every framework call can read it
// without a library call. Its destructor is what releases the root at
// thread end.
__thread dbgc_tlsmem *dbgc_tls_root __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

inline bool key_created() {
  return __atomic_load_n(&dbgc_pgbl.flags, __ATOMIC_ACQUIRE) & DBGC_PGBL_KEY;
}

// The calling thread's root, or NULL; no key yet gives NULL.
inline dbgc_tlsmem *root_of_thread() { return dbgc_tls_root; }

inline dbgc_lref *lref_of(dbgc *ctx, uint32_t lib) {
  return (ctx && ctx->root) ? &ctx->root->lref[lib] : nullptr;
}

// Reaches the library's active reference for a setter.
int setter_ref(uint32_t lib, dbgc *ctx, dbgc_iparams **ip) {
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  dbgc_lref *ref = lref_of(ctx, lib);
  if (!ref || !ref->active || !ref->iparams) return DBGC_ERR_LREF_STATE;
  *ip = ref->iparams;
  return 0;
}

// Frees the root when its last context is gone.
void maybe_free_root(dbgc_tlsmem *root) {
  for (dbgc *c : root->ctx)
    if (c) return;
  bool deleting = root->flags & DBGC_TLS_DELETING;
  root->magic = 0;
  ssMemFree(root);
  if (dbgc_tls_root == root) dbgc_tls_root = nullptr;
  if (!deleting) pthread_setspecific(dbgc_pgbl.key, nullptr);
}

size_t bounded_len(const char *s, size_t max) {
  size_t n = 0;
  while (n <= max && s[n]) ++n;
  return n;
}

}  // namespace

extern "C" {

int dbgc_tls_ini(dbgc_tlsmem **rootp, sltsctx *thread) {
  sltspin();
  sltsctx th = sltsini();
  if (!key_created()) {
    sltsima(&dbgc_pgbl.mutex);
    if (!key_created()) {
      if (sltskyc(th, &dbgc_pgbl.key, dbgc_tlsmem_del) != 0) {
        sltsimr(&dbgc_pgbl.mutex);
        sltster(th);
        return DBGC_ERR_KEYCREATE;
      }
      __atomic_or_fetch(&dbgc_pgbl.flags, DBGC_PGBL_KEY, __ATOMIC_RELEASE);
    }
    sltsimr(&dbgc_pgbl.mutex);
  }
  void *val = nullptr;
  if (sltskyg(th, &dbgc_pgbl.key, &val) != 0) {
    sltster(th);
    return DBGC_ERR_KEYGET;
  }
  auto *root = static_cast<dbgc_tlsmem *>(val);
  if (!root) {
    root = static_cast<dbgc_tlsmem *>(ssMemMalloc(sizeof(dbgc_tlsmem)));
    if (!root) {
      sltster(th);
      return DBGC_ERR_NOMEM;
    }
    memset(root, 0, sizeof *root);
    if (sltskys(th, &dbgc_pgbl.key, root) != 0) {
      ssMemFree(root);
      sltster(th);
      return DBGC_ERR_KEYSET;
    }
    root->magic = DBGC_TLSMEM_MAGIC;
  }
  dbgc_tls_root = root;
  *rootp = root;
  *thread = th;
  return 0;
}

int dbgc_lref_ini(uint32_t lib, uint8_t utype, dbgc_lref *ref) {
  if (ref->active) return DBGC_ERR_LREF_STATE;
  if (ref->iparams || ref->flags) return DBGC_ERR_LREF_DIRTY;
  auto *ip = static_cast<dbgc_iparams *>(ssMemMalloc(sizeof(dbgc_iparams)));
  if (!ip) return DBGC_ERR_NOMEM;
  memset(ip, 0, sizeof *ip);
  ip->hvd_mode = DBGC_HVD_OFF;
  ip->def_libgrp = 0;
  ip->inmem_trace = 1;
  ip->bucket_size = -1;
  ip->def_bucket = nullptr;
  ref->iparams = ip;
  ref->active = 1;
  ref->libid = lib;
  ref->prec = uint8_t(lib);
  ref->utype = utype;
  return 0;
}

void dbgc_lref_clr(dbgc_lref *ref) {
  if (ref->iparams) ssMemFree(ref->iparams);
  ref->iparams = nullptr;
  ref->active = 0;
  ref->utype = 0;
  ref->flags = 0;
}

int dbgc_init0_diagctx(dbgc_tlsmem *root, uint8_t utype, sltsctx thread, dbgc_lref *ref,
                       dbgc *ctx) {
  if (!ref->iparams) return DBGC_ERR_NO_IPARAMS;
  memset(ctx, 0, sizeof *ctx);
  ctx->status = DBGC_ST_CREATED;
  ctx->iparams = ref->iparams;
  ctx->thread = thread;
  ctx->utype = utype;
  ctx->owner = ref;
  ctx->root = root;
  ctx->serial = root->serial++;
  return 0;
}

int dbgc_find_diagctx(uint32_t lib, uint8_t utype, dbgc **out) {
  dbgc_tlsmem *root;
  sltsctx th;
  int rc = dbgc_tls_ini(&root, &th);
  if (rc) return rc;
  if (root->magic != DBGC_TLSMEM_MAGIC) {
    sltster(th);
    return DBGC_ERR_MAGIC;
  }
  dbgc_lref *ref = &root->lref[lib];
  if (root->ctx[utype]) {
    // The handle stays taken until this library lets the context go.
    if ((rc = dbgc_lref_ini(lib, utype, ref))) {
      sltster(th);
      return rc;
    }
  } else {
    for (const dbgc_lref &r : root->lref) {
      if (r.active && r.utype == utype) {
        sltster(th);
        return DBGC_ERR_LREF_CLAIM;
      }
    }
    bool fresh_root = true;
    for (dbgc *c : root->ctx)
      if (c) fresh_root = false;
    if ((rc = dbgc_lref_ini(lib, utype, ref))) {
      sltster(th);
      return rc;
    }
    auto *ctx = static_cast<dbgc *>(ssMemMalloc(sizeof(dbgc)));
    if (!ctx) rc = DBGC_ERR_NOMEM;
    if (!rc) {
      root->ctx[utype] = ctx;
      if ((rc = dbgc_init0_diagctx(root, utype, th, ref, ctx))) {
        ssMemFree(ctx);
        root->ctx[utype] = nullptr;
      }
    }
    if (rc) {
      dbgc_lref_clr(ref);
      sltster(th);
      // A root made for this call alone does not outlive the failure.
      if (fresh_root) maybe_free_root(root);
      return rc;
    }
  }
  dbgc *ctx = root->ctx[utype];
  ctx->flags |= DBGC_FLG_INTR_OK;
  *out = ctx;
  return 0;
}

int dbgc_new_diagctx(uint32_t lib, dbgc **out) {
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  return dbgc_find_diagctx(lib, dbgc_lib_utype(lib), out);
}

int dbgc_isgax_diagctx(uint32_t lib, dbgc **out) {
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  return dbgc_find_diagctx(lib, DBGC_UTYPE_SGAX, out);
}

int dbgc_get_diagctx(uint32_t lib, dbgc **out) {
  *out = nullptr;
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  dbgc_tlsmem *root = root_of_thread();
  if (!root) return 0;
  if (root->magic != DBGC_TLSMEM_MAGIC) return DBGC_ERR_MAGIC;
  uint8_t utype = dbgc_lib_utype(lib);
  const dbgc_lref &ref = root->lref[lib];
  if (ref.active && ref.utype == utype) *out = root->ctx[utype];
  return 0;
}

int dbgc_iget_diagctx(dbgc **out) {
  dbgc_tlsmem *root = root_of_thread();
  *out = (root && root->magic == DBGC_TLSMEM_MAGIC) ? root->ctx[DBGC_UTYPE_DEFAULT] : nullptr;
  return 0;
}

int dbgc_owner(uint32_t lib, dbgc *ctx, int *flag) {
  *flag = 0;
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  *flag = ctx && ctx->owner && ctx->owner->libid == lib;
  return 0;
}

int dbgc_is_diagctx_destroyed(uint32_t lib, int *flag) {
  *flag = 1;
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  dbgc_tlsmem *root = root_of_thread();
  if (root && root->ctx[dbgc_lib_utype(lib)]) *flag = 0;
  return 0;
}

int dbgc_rm_owning_lref(dbgc *ctx) {
  dbgc_tlsmem *root = ctx->root;
  dbgc_lref *own = ctx->owner;
  uint8_t utype = ctx->utype;
  if (own) dbgc_lref_clr(own);
  ctx->iparams = nullptr;
  for (const dbgc_lref &r : root->lref) {
    if (r.active && r.utype == utype) {
      ctx->status = DBGC_ST_KEPT;
      return 0;
    }
  }
  root->ctx[utype] = nullptr;
  ssMemFree(ctx);
  return 0;
}

int dbgc_free_diagctx(dbgc *ctx) {
  dbgc_tlsmem *root = ctx->root;
  sltsctx th = ctx->thread;
  if (ctx->utype == DBGC_UTYPE_SGAX) {
    if (ctx->owner) dbgc_lref_clr(ctx->owner);
    root->ctx[DBGC_UTYPE_SGAX] = nullptr;
    ssMemFree(ctx);
  } else {
    dbgc_rm_owning_lref(ctx);
  }
  maybe_free_root(root);
  sltster(th);
  return 0;
}

int dbgc_rcycl_diagctx(dbgc *ctx) {
  dbgc_tlsmem *root = ctx->root;
  dbgc_lref *best = nullptr;
  for (dbgc_lref &r : root->lref)
    if (r.active && r.utype == ctx->utype && (!best || r.prec < best->prec)) best = &r;
  if (!best) return DBGC_ERR_RECYCLE;
  int rc = dbgc_init0_diagctx(root, ctx->utype, ctx->thread, best, ctx);
  if (rc) return rc;
  return dbgc_init_all(best->libid, ctx);
}

}  // extern "C"

namespace {

bool root_empty(const dbgc_tlsmem *root) {
  for (dbgc *c : root->ctx)
    if (c) return false;
  return true;
}

// Release of one library's hold on the root given; *root_gone tells the
// caller that the root was freed with the last context.
int rls(dbgc_tlsmem *root, uint32_t lib, dbgc **pctx, bool *root_gone) {
  *root_gone = false;
  dbgc_lref *ref = root ? &root->lref[lib] : nullptr;
  // A library holding no reference has nothing to let go; the context's
  // usage type is the one its reference was activated with.
  uint8_t utype = (ref && ref->active) ? ref->utype : dbgc_lib_utype(lib);
  dbgc *ctx = root ? root->ctx[utype] : nullptr;
  if (!ctx || !ref->active) {
    *pctx = nullptr;
    return 0;
  }
  if (ctx->owner != ref) {
    dbgc_lref_clr(ref);
    sltster(ctx->thread);
    *pctx = nullptr;
    return 0;
  }
  int rc = dbgc_free_all(ctx);
  if (rc) return rc;
  bool stays = false;
  if (utype != DBGC_UTYPE_SGAX) {
    for (const dbgc_lref &r : root->lref)
      if (&r != ref && r.active && r.utype == utype) stays = true;
  }
  bool last = !stays;
  for (dbgc *c : root->ctx)
    if (c && c != ctx) last = false;
  dbgc_free_diagctx(ctx);
  if (last) {
    *root_gone = true;
  } else if (stays) {
    if (ctx->status != DBGC_ST_KEPT) return DBGC_ERR_NOT_KEPT;
    (void)dbgc_rcycl_diagctx(ctx);
  }
  *pctx = nullptr;
  return 0;
}

}  // namespace

extern "C" {

int dbgc_rls_diagctx_i(uint32_t lib, dbgc **pctx) {
  bool gone;
  return rls(root_of_thread(), lib, pctx, &gone);
}

int dbgc_rls_diagctx(uint32_t lib, dbgc **pctx) {
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  return dbgc_rls_diagctx_i(lib, pctx);
}

int dbgc_destroy_diagctx(uint32_t lib, dbgc **pctx) {
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  dbgc_tlsmem *root = root_of_thread();
  uint8_t utype = (root && root->lref[lib].active) ? root->lref[lib].utype : dbgc_lib_utype(lib);
  if (root && root->ctx[utype]) {
    for (int l = DBGC_LIB_COUNT - 1; l >= 0; --l) {
      const dbgc_lref &r = root->lref[l];
      if (!r.active || r.utype != utype) continue;
      dbgc *copy = *pctx;
      bool gone;
      if (int rc = rls(root, uint32_t(l), &copy, &gone)) return rc;
      if (gone || !root->ctx[utype]) break;
    }
  }
  *pctx = nullptr;
  return 0;
}

void dbgc_tlsmem_del(void *p) {
  auto *root = static_cast<dbgc_tlsmem *>(p);
  if (!root || root->magic != DBGC_TLSMEM_MAGIC) return;
  root->flags |= DBGC_TLS_DELETING;
  uint32_t libs[DBGC_LIB_COUNT];
  int n = 0;
  for (int l = DBGC_LIB_COUNT - 1; l >= 0; --l)
    if (root->lref[l].active) libs[n++] = uint32_t(l);
  if (root_empty(root)) {
    // A root left without contexts by a failed creation.
    for (dbgc_lref &r : root->lref) dbgc_lref_clr(&r);
    root->magic = 0;
    ssMemFree(root);
    if (dbgc_tls_root == root) dbgc_tls_root = nullptr;
    return;
  }
  for (int i = 0; i < n; ++i) {
    dbgc *copy = nullptr;
    bool gone = false;
    (void)rls(root, libs[i], &copy, &gone);
    if (gone) return;
  }
}

uint32_t dbgc_set_interrupt_state(dbgc *ctx, int on) {
  if (!ctx) return 0;
  if (on)
    ctx->flags |= DBGC_FLG_INTR_OK;
  else
    ctx->flags &= ~uint32_t(DBGC_FLG_INTR_OK);
  return ctx->flags;
}

int dbgc_is_chk_interrupt_okay(dbgc *ctx) {
  return ctx && (ctx->flags & DBGC_FLG_INTR_OK) ? 1 : 0;
}

void dbgc_setx_def_libgrp(dbgc *ctx, uint32_t group) {
  if (ctx) ctx->def_libgrp = group;
}

int dbgc_is_hvd_enabled(dbgc *ctx) {
  return ctx && (ctx->hvd_flags & DBGC_HVD_ENABLED) ? 1 : 0;
}

int dbgc_is_hvd_enabled_for_lib(uint32_t lib, dbgc *ctx, int *flag) {
  *flag = 0;
  if (lib >= DBGC_LIB_COUNT) return DBGC_ERR_LIBID;
  dbgc_lref *ref = lref_of(ctx, lib);
  *flag = ref && ref->active && ref->iparams && ref->iparams->hvd_mode == DBGC_HVD_ON;
  return 0;
}

int dbgc_iset_options(uint32_t lib, dbgc *ctx, uint32_t options) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  ip->options = options;
  return 0;
}

int dbgc_iset_option_toggle(uint32_t lib, dbgc *ctx, uint32_t mask, int clear) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  if (clear)
    ip->options &= ~mask;
  else
    ip->options |= mask;
  return 0;
}

int dbgc_iset_hvd_par(uint32_t lib, dbgc *ctx, const char *base, uint32_t prodtype,
                      const char *prodid, const char *instid) {
  return dbgc_iset_hvd_par1(lib, ctx, base, prodtype, prodid, instid, 0);
}

int dbgc_iset_hvd_par1(uint32_t lib, dbgc *ctx, const char *base, uint32_t prodtype,
                       const char *prodid, const char *instid, uint32_t baseflag) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  size_t n;
  if (!base || (n = bounded_len(base, DBGC_HVD_BASE_MAX)) > DBGC_HVD_BASE_MAX)
    return DBGC_ERR_HVD_BASE;
  memcpy(ip->hvd_base, base, n);
  ip->hvd_base[n] = '\0';
  if (prodtype == 0) return DBGC_ERR_HVD_PRODTYPE;
  ip->prod_type = prodtype;
  if (!prodid || (n = bounded_len(prodid, DBGC_HVD_ID_MAX)) == 0 || n > DBGC_HVD_ID_MAX)
    return DBGC_ERR_HVD_PRODID;
  memcpy(ip->prod_id, prodid, n);
  ip->prod_id[n] = '\0';
  if (!instid || (n = bounded_len(instid, DBGC_HVD_ID_MAX)) == 0 || n > DBGC_HVD_ID_MAX)
    return DBGC_ERR_HVD_INSTID;
  memcpy(ip->inst_id, instid, n);
  ip->inst_id[n] = '\0';
  ip->baseflag = baseflag;
  ip->flags |= DBGC_IP_HVD_SET;
  return 0;
}

int dbgc_iset_hvd_enable(uint32_t lib, dbgc *ctx, int on, const dbgc_wricb *cbs) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  if (on) {
    ip->hvd_mode = DBGC_HVD_ON;
    ip->wricb = cbs ? *cbs : dbgc_wricb{};
    return 0;
  }
  if (!cbs || !cbs->trc || !cbs->alert) return DBGC_ERR_WRICB;
  ip->hvd_mode = DBGC_HVD_OFF;
  ip->wricb = *cbs;
  return 0;
}

int dbgc_iset_hvd_wricb(uint32_t lib, dbgc *ctx, const dbgc_wricb *cbs) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  if (cbs) ip->wricb = *cbs;
  return 0;
}

int dbgc_isetx_hvd_part_enable(uint32_t lib, dbgc *ctx) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  ip->hvd_mode = DBGC_HVD_PARTIAL;
  return 0;
}

int dbgc_iset_def_libgrp_id(uint32_t lib, dbgc *ctx, uint32_t group) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  ip->def_libgrp = group;
  return 0;
}

int dbgc_isetx_fc_par(uint32_t lib, dbgc *ctx, dbgc_cbf gate, uint32_t size) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  ip->fc_gate = gate;
  ip->fc_ctxsz = size;
  return 0;
}

int dbgc_iset_zrv_in_mem_trace(uint32_t lib, dbgc *ctx, int on, int32_t bucket_size) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  ip->inmem_trace = on;
  ip->bucket_size = bucket_size;
  return 0;
}

int dbgc_iset_zrv_file_attr(uint32_t lib, dbgc *ctx, const char *prefix, const char *pidtext,
                            const char *suffix, dbgc_cbf notify, uint64_t size_limit,
                            dbgc_cbf size_cb) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  size_t i = prefix ? bounded_len(prefix, 64) : 0;
  size_t j = pidtext ? bounded_len(pidtext, 25) : 0;
  size_t k = suffix ? bounded_len(suffix, 64) : 0;
  if (i < 1 || i > 64 || j < 1 || j > 25 || k > 64 || i + j + k > 61) return DBGC_ERR_PARAM;
  dbgc_trcattr &a = ip->trcattr;
  memcpy(a.prefix, prefix, i);
  a.prefix[i] = '\0';
  memcpy(a.pidtext, pidtext, j);
  a.pidtext[j] = '\0';
  if (k) memcpy(a.suffix, suffix, k);
  a.suffix[k] = '\0';
  a.notify = notify;
  a.size_limit = size_limit;
  a.size_cb = size_cb;
  a.flags |= DBGC_TFA_SET;
  return 0;
}

int dbgc_isetx_zrv_no_header(uint32_t lib, dbgc *ctx) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  ip->trcattr.flags |= DBGC_TFA_NOHEADER;
  return 0;
}

int dbgc_isetx_zrv_copy_file_attr(uint32_t lib, dbgc *ctx, uint32_t srclib) {
  dbgc_iparams *ip, *src;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  if (int rc = setter_ref(srclib, ctx, &src)) return rc;
  ip->trcattr = src->trcattr;
  return 0;
}

int dbgc_isetx_incid_cache_cbf(uint32_t lib, dbgc *ctx, dbgc_cbf cb, uint32_t popinit) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  ip->incid_cache_cb = cb;
  ip->incid_cache_popinit = popinit;
  return 0;
}

int dbgc_isetx_debug_out(uint32_t lib, dbgc *ctx, dbgc_cbf cb) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  ip->debug_out = cb;
  ip->flags |= DBGC_IP_DEBUG_OUT;
  return 0;
}

int dbgc_isetx_gxk_alive_cbf(uint32_t lib, dbgc *ctx, dbgc_cbf update, dbgc_cbf start,
                             dbgc_cbf clear) {
  dbgc_iparams *ip;
  if (int rc = setter_ref(lib, ctx, &ip)) return rc;
  ip->gxk_alive_update = update;
  ip->gxk_alive_start = start;
  ip->gxk_alive_clear = clear;
  return 0;
}

int dbgc_chown_diagctx(uint32_t lib, dbgc *ctx, int *reused) {
  *reused = 0;
  dbgc_lref *ref = lref_of(ctx, lib);
  if (!ref || !ref->active || ref->utype != ctx->utype) return DBGC_ERR_CHOWN;
  for (const dbgc_lref &r : ctx->root->lref) {
    if (r.active && r.utype == ctx->utype && r.prec < ref->prec) {
      *reused = 1;
      return 0;
    }
  }
  if (!(ctx->flags & DBGC_FLG_PRIVENV)) return DBGC_ERR_NO_PRIVENV;
  if (int rc = dbgc_free_all(ctx)) return rc;
  return dbgc_init0_diagctx(ctx->root, ctx->utype, ctx->thread, ref, ctx);
}

int dbgc_reuse_diagctx(uint32_t lib, dbgc *ctx, int *reused) {
  *reused = 0;
  if (ctx->utype == DBGC_UTYPE_SGAX) return DBGC_ERR_LREF_STATE;
  if (ctx->owner && ctx->owner->libid == lib && ctx->owner == lref_of(ctx, lib)) {
    return ctx->status == DBGC_ST_CREATED ? 0 : DBGC_ERR_STATUS;
  }
  return dbgc_chown_diagctx(lib, ctx, reused);
}

}  // extern "C"
