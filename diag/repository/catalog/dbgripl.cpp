// The parsed-view cache: one sub-heap per cached view over kind 4 of the
// repository metadata cache, so that a purge or an eviction frees a whole
// definition in one call.
//
// Pins and holds: the store leaves its slot held (hold 1, pin 0) and the
// handle counts that as one reference; every find pins and holds once more.
// A reference taken by a find is released with both (mode 3), the store's
// own reference with the hold only (mode 2), so that once every reference
// is gone both counts are 0 and the slot may be evicted.
#include <cctype>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgripv.h"
#include "kernel/kgapi.h"

namespace {

using dbgcfr::gp;

constexpr int kPerHome = 1;

void destroy_subheap(dbgc *ctx, kghds *h) {
  kghfrh(gp(ctx), h);
  kghfrf(gp(ctx), ctx->heap, h, "dbgripl_cache_hdl_subheap");
}

// Releases one reference of a stored handle in the metadata cache.
void release_one(dbgc *ctx, dbgriplhdl *h) {
  if (!h->refcnt) return;
  uint32_t bits;
  if (h->refcnt > h->storeref) {
    bits = DBGR_REL_REF | DBGR_REL_LOCK;   // a find's reference
  } else {
    bits = DBGR_REL_LOCK;                  // the store's reference
    h->storeref = 0;
  }
  h->refcnt--;
  if (!dbgrfr_find_release(ctx, h->kind, h->key, int16_t(h->keylen), kPerHome, h->home, bits)) kgerse(gp(ctx));
}

}  // namespace

extern "C" {

void dbgripupc_upcase(dbgc *ctx, char *buf, const char *name, size_t len) {
  if (len > DBGRIPV_KEY_MAX)
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgripupc_upcase", 2, KGE_NUM(len), KGE_TXT(name, len));
  for (size_t i = 0; i < len; ++i) buf[i] = char(toupper(static_cast<unsigned char>(name[i])));
  buf[len] = '\0';
}

int dbgriplalm_alloc_mem(dbgc *ctx, void **slot, kghds *heap, size_t size, uint32_t flags, const char *comment) {
  return dbgc_protect(ctx, [&] { *slot = kghalf(gp(ctx), heap, size, int(flags & 1), 0, comment); }) ? 0 : 1;
}

int dbgriplfrm_free_mem(dbgc *ctx, void **slot, kghds *heap, const char *comment) {
  return dbgc_protect(ctx, [&] {
           if (!*slot) return;
           void *p = *slot;
           *slot = nullptr;
           kghfrf(gp(ctx), heap, p, comment);
         })
             ? 0
             : 1;
}

int dbgriplce_create_entry(dbgc *ctx, const char *name, uint16_t len, const char *home, uint32_t kind,
                           dbgriplhdl **hdl) {
  *hdl = nullptr;
  kghds *h = nullptr;
  bool inited = false;
  dbgriplhdl *made = nullptr;
  int err = dbgc_protect(ctx, [&] {
    h = static_cast<kghds *>(kghalf(gp(ctx), ctx->heap, KGH_DS_SIZE(1), 1, 0, "dbgripl_cache_hdl_subheap"));
    kghini(gp(ctx), h, 4096, ctx->heap, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0,
           "dbgripl_cache_subheap");
    inited = true;
    made = static_cast<dbgriplhdl *>(kghalf(gp(ctx), h, sizeof(dbgriplhdl), 1, 0, "dbgripl_cache_hdl"));
    if (len > DBGRIPV_KEY_MAX)
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgripupc_upcase", 2, KGE_NUM(len), KGE_TXT(name, len));
    made->key = static_cast<char *>(kghalf(gp(ctx), h, size_t(len) + 1, 0, 0, "dbgripl_cache_key"));
    if (home) {
      size_t n = strlen(home);
      made->home = static_cast<char *>(kghalf(gp(ctx), h, n + 1, 0, 0, "dbgripl_cache_hvdlink"));
      memcpy(made->home, home, n + 1);
    }
    dbgripupc_upcase(ctx, made->key, name, len);
    made->keylen = len;
    made->heap = h;
    made->kind = kind;
  });
  if (err) {
    if (h) {
      if (inited) kghfrh(gp(ctx), h);
      kghfrf(gp(ctx), ctx->heap, h, "dbgripl_cache_hdl_subheap");
    }
    return 0;
  }
  *hdl = made;
  return 1;
}

int dbgripls_store(dbgc *ctx, dbgriplhdl *hdl) {
  return dbgc_protect(ctx, [&] {
           uintptr_t old = 0;
           if (!dbgrce_create_entry1(ctx, hdl->kind, hdl->key, int16_t(hdl->keylen),
                                     reinterpret_cast<uintptr_t>(hdl), &old, kPerHome, hdl->home))
             kgerse(gp(ctx));
           if (old && old != reinterpret_cast<uintptr_t>(hdl))
             destroy_subheap(ctx, reinterpret_cast<dbgriplhdl *>(old)->heap);
           hdl->stored = 1;
           hdl->refcnt = 1;
           hdl->storeref = 1;
         })
             ? 0
             : 1;
}

int dbgriplf_find(dbgc *ctx, const char *name, uint16_t len, const char *home, uint32_t kind, dbgriplhdl **hdl,
                  int *found) {
  *hdl = nullptr;
  *found = 0;
  return dbgc_protect(ctx, [&] {
           char key[DBGRIPV_KEY_MAX + 1];
           dbgripupc_upcase(ctx, key, name, len);
           uintptr_t v = 0;
           int hit = 0;
           if (!dbgrfe_find_entry1(ctx, kind, key, int16_t(len), &v, kPerHome, home, &hit)) kgerse(gp(ctx));
           if (!hit || !v) return;
           auto *h = reinterpret_cast<dbgriplhdl *>(v);
           h->refcnt++;
           *hdl = h;
           *found = h->value ? 1 : 0;
         })
             ? 0
             : 1;
}

int dbgriplfs_find_or_store(dbgc *ctx, const char *name, uint16_t len, const char *home, uint32_t kind,
                            dbgriplhdl **hdl, int *found) {
  if (!dbgriplf_find(ctx, name, len, home, kind, hdl, found)) return 0;
  if (*hdl) return 1;
  if (!dbgriplce_create_entry(ctx, name, len, home, kind, hdl)) return 0;
  if (dbgripls_store(ctx, *hdl)) return 1;
  destroy_subheap(ctx, (*hdl)->heap);
  *hdl = nullptr;
  return 0;
}

int dbgriplfr_free_ref(dbgc *ctx, dbgriplhdl **slot) {
  return dbgc_protect(ctx, [&] {
           dbgriplhdl *h = *slot;
           if (!h) return;
           if (!h->stored) {
             *slot = nullptr;
             destroy_subheap(ctx, h->heap);
             return;
           }
           release_one(ctx, h);
         })
             ? 0
             : 1;
}

int dbgriplpe_purge_entry(dbgc *ctx, dbgriplhdl **slot) {
  return dbgc_protect(ctx, [&] {
           dbgriplhdl *h = *slot;
           if (!h || h->refcnt != 1)
             kgesin(gp(ctx), dbgc_fac(ctx), "dbgriplpe_purge_entry_1", 1, KGE_NUM(h ? h->refcnt : 0));
           release_one(ctx, h);
           if (!dbgrde_take_entry(ctx, h->kind, h->key, int16_t(h->keylen), kPerHome, h->home, nullptr, nullptr))
             kgerse(gp(ctx));
           *slot = nullptr;
           destroy_subheap(ctx, h->heap);
         })
             ? 0
             : 1;
}

void dbgrippvc_purge_view_cache(dbgc *ctx, const char *name) {
  dbgriplhdl *h = nullptr;
  int found = 0;
  if (!dbgriplf_find(ctx, name, uint16_t(strlen(name)), nullptr, DBGRIPV_CACHE_KIND, &h, &found)) {
    if (h) dbgc_protect(ctx, [&] { dbgriplfr_free_ref(ctx, &h); });
    kgerse(gp(ctx));
  }
  if (!h) return;
  if (!dbgriplpe_purge_entry(ctx, &h)) {
    if (h) dbgc_protect(ctx, [&] { dbgriplfr_free_ref(ctx, &h); });
    kgerse(gp(ctx));
  }
}

}  // extern "C"
