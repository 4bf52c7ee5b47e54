// The homes in use: the list of selected homes, selecting one home by its
// path, and finding the home directory inside a path.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcint.h"
#include "diag/core/dbgfps.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvcix.h"
#include "diag/repository/file/dbgr.h"
#include "kernel/kge.h"

namespace {

dbgvcis_home *headOf(dbgvcis_homelist *hl) { return reinterpret_cast<dbgvcis_home *>(&hl->next); }

void copyCut(char *dst, size_t size, const char *src) {
  size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

extern "C" {

void dbgvcis_homelist_update(dbgc *ctx, const char *path, int reset) {
  dbgvcis_homelist *hl = cienvp->home_list;
  if (reset) {
    if (hl->count > hl->capacity) hl->capacity = hl->count;
    hl->count = 0;
    hvdhome *cur = dbgr_cur_home(ctx);
    copyCut(hl->base, sizeof hl->base, cur ? cur->basedir : "");
  }
  dbgvcis_home *head = headOf(hl);
  dbgvcis_home *e = hl->next;
  for (uint32_t i = 0; i < hl->count && e != head; ++i) e = e->next;
  if (e == head) {
    // Entries stay linked until the environment ends; stale ones are
    // reused in order.
    void *p = nullptr;
    dbgvuma_memory_alloc(ctx, &p, sizeof(dbgvcis_home), 1, "dbgvcis_homelist_update_1");
    e = static_cast<dbgvcis_home *>(p);
    e->next = head;
    e->prev = hl->prev;
    hl->prev->next = e;
    hl->prev = e;
  }
  copyCut(e->path, sizeof e->path, path);
  hl->count++;
}

void dbgvcis_homelist_clean(dbgc *ctx) {
  dbgvcis_homelist *hl = cienvp ? cienvp->home_list : nullptr;
  if (!hl) return;
  dbgvcis_home *head = headOf(hl);
  for (dbgvcis_home *e = hl->next; e != head;) {
    dbgvcis_home *next = e->next;
    dbgvumf_memory_free(ctx, e, "dbgvcis_homelist_update_1");
    e = next;
  }
  std::memset(hl, 0, sizeof *hl);
  hl->next = hl->prev = head;
}

int dbgvcis_set_home_bypath(dbgc *ctx, const char *path) {
  kgsmp *gp = ctx->gp;
  int err = kge_protect(gp, [&] {
    if (!dbgrsca_set_client_hvdhome(ctx, path) || !dbgrsarh_set_hvdread_homeloc(ctx, 1) ||
        !dbgrsawh_set_hvdwrite_homeloc(ctx, 1))
      kgerse(gp);
    dbgvcis_homelist_update(ctx, path, 1);
  }, [&](int) { kgekeep(gp); });
  cienvp->flags &= ~CIENV_NO_BASE;
  if (!err) return 1;
  kgeres_where(gp, "dbgvcis.c:9534");
  return 0;
}

int dbgvcis_parse_homedir_from_str(dbgc *ctx, const char *text, char *buf, uint32_t size) {
  if (!text || !buf) return 0;
  const char *from = text;
  const char *diag = nullptr;
  for (;;) {
    const char *p = std::strstr(from, "diag");
    if (!p || p == from) return 0;
    if (p[-1] == '/' && p[4] == '/') {
      diag = p;
      break;
    }
    from = p + 4;
  }
  const char *type = diag + 5;
  const char *typeEnd = std::strchr(type, '/');
  if (!typeEnd) return 0;
  char name[444];
  size_t tl = size_t(typeEnd - type);
  // An empty product type names no product.
  if (tl == 0 || tl >= sizeof name) return 0;
  std::memcpy(name, type, tl);
  name[tl] = '\0';
  if (!dbgfps_get_proddef_by_name(ctx, name)) return 0;
  const char *prod = typeEnd + 1;
  const char *prodEnd = std::strchr(prod, '/');
  if (!prodEnd) return 0;
  const char *inst = prodEnd + 1;
  const char *instEnd = std::strchr(inst, '/');
  if (!instEnd) instEnd = inst + std::strlen(inst);
  size_t len = size_t(instEnd - text);
  if (len + 1 > size) return 0;
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  return 1;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The base of a product.

extern "C" {

int dbgvcis_find_base_dummy(dbgc *, char *, uint32_t *, int) { return 0; }

int dbgvcis_find_base(dbgc *ctx, char *buf, uint32_t *len, int) {
  kgsmp *gp = ctx->gp;
  dbgr_switch_save save{};
  int err = kge_protect(gp, [&] {
    if (!dbgrstd_switch_to_default(ctx, &save)) kgerse(gp);
    hvdhome *h = DBGR_GET_HVDHOME(ctx, 0);
    int n = snprintf(buf, *len, "%s", h ? h->basedir : "");
    *len = n < 0 ? 0 : (uint32_t(n) < *len ? uint32_t(n) : *len - 1);
  }, [&](int) { kgekeep(gp); });
  dbgrstd_switch_from_default(ctx, &save);
  return err ? 1 : 0;
}

// The client "client" row: unbound, that product has no base.
static int findClientBase(dbgc *ctx, char *buf, uint32_t *len, int zero) {
  return kpeDbgFindHVDBase ? kpeDbgFindHVDBase(ctx, buf, len, zero) : 1;
}

const dbgvcis_findbase find_base_cbktab_dbgvcis[] = {
    {1, "client", findClientBase},
    {2, "hvdci", dbgvcis_find_base},
    {0, "", dbgvcis_find_base_dummy},
};

uint16_t dbgvcis_get_client_id(dbgvgstmt *stmt) {
  const char *name = stmt->pctx_dbgvgstmt.cmd_dbgvpctx.text_dbgvpcmd;
  if (!name) return 0;
  for (const dbgvcis_findbase &r : find_base_cbktab_dbgvcis)
    if (strcasecmp(r.name, name) == 0) return r.id;
  return 0;
}

void dbgvcis_show_base(dbgc *ctx, dbgvgstmt *stmt) {
  dbgvcis_homelist *hl = cienvp->home_list;
  if (!(stmt->pctx_dbgvgstmt.cmd_dbgvpctx.opt2_dbgvpcmd & DBGVP_O2_PRODUCT)) {
    if (hl->count)
      dbgvciso_output(ctx, "HVD base is \"%s\"\n", hl->base);
    else
      dbgvciso_output(ctx, "No HVD base is set\n");
    return;
  }
  uint16_t id = dbgvcis_get_client_id(stmt);
  if (!id) kgesec0(ctx->gp, dbgc_fac(ctx), DBGVCI_ERR_PRODUCT);
  const dbgvcis_findbase *row = nullptr;
  for (const dbgvcis_findbase &r : find_base_cbktab_dbgvcis)
    if (r.id == id) row = &r;
  char base[DBGR_BASE_LEN + 2] = "";
  uint32_t len = DBGR_BASE_LEN;
  int rc = row->fn(ctx, base, &len, 0);
  if (rc == 1 || rc == 2) {
    dbgvciso_output(ctx, "No HVD base exists\n");
    return;
  }
  if (rc != 0) kgesec1(ctx->gp, dbgc_fac(ctx), DBGVCI_ERR_FINDBASE, KGE_NUM(uint64_t(int64_t(rc))));
  if (len > DBGR_BASE_LEN) kgesin(ctx->gp, dbgc_fac(ctx), "dbgvcis_show_base_1", 1, KGE_NUM(len));
  base[len] = '\0';
  dbgvciso_output(ctx, "HVD base is \"%s\"\n", base);
}

}  // extern "C"
