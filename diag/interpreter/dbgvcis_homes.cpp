// The homes in use: the list of selected homes, selecting one home by its
// path, and finding the home directory inside a path.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvci_up.h"
#include "diag/interpreter/dbgvm.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"

#pragma weak kpeDbgFindHVDBase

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

void dbgvcis_set_no_base(void) {
  if (cienvp) cienvp->flags |= CIENV_NO_BASE;
}

int dbgvcis_use_home(dbgc *ctx, const char *homedir) {
  char lit[2 * DBGVCI_HOMEPATH + 2];
  dbgrf_as_written(homedir, lit, sizeof lit);
  return dbgrsca_set_client_hvdhome(ctx, lit) && dbgrsarh_set_hvdread_homeloc(ctx, 1) &&
         dbgrsawh_set_hvdwrite_homeloc(ctx, 1);
}

// The error of a failed step is kept for the caller, which reports it or
// tries its next way of finding a home.
int dbgvcis_set_home_bypath(dbgc *ctx, const char *path) {
  kgsmp *gp = ctx->gp;
  int err = kge_protect(gp, [&] {
    if (!dbgvcis_use_home(ctx, path)) kgerse(gp);
    dbgvcis_homelist_update(ctx, path, 1);
  }, [&](int) { kgekeep(gp); });
  cienvp->flags &= ~CIENV_NO_BASE;
  return err ? 0 : 1;
}

const char *dbgvcis_diag_component(const char *path) {
  for (const char *from = path;;) {
    const char *p = std::strstr(from, "diag");
    if (!p || p == from) return nullptr;
    if (p[-1] == '/' && p[4] == '/') return p;
    from = p + 4;
  }
}

int dbgvcis_known_type(dbgc *ctx, const char *type, size_t len) {
  char name[444];
  // An empty product type names no product.
  if (len == 0 || len >= sizeof name) return 0;
  std::memcpy(name, type, len);
  name[len] = '\0';
  return dbgfps_get_proddef_by_name(ctx, name) ? 1 : 0;
}

int dbgvcis_parse_homedir_from_str(dbgc *ctx, const char *text, char *buf, uint32_t size) {
  if (!text || !buf) return 0;
  const char *diag = dbgvcis_diag_component(text);
  if (!diag) return 0;
  const char *type = diag + 5;
  const char *typeEnd = std::strchr(type, '/');
  if (!typeEnd || !dbgvcis_known_type(ctx, type, size_t(typeEnd - type))) return 0;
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

// ---------------------------------------------------------------------------
// Homes found under a base through the directory relation.

namespace {

bool tracing(dbgc *ctx) { return dbgtPointCtl(ctx, dbgfGid(1, DBGF_KIND_COMP, 25), 5, 0, 0) != 0; }

constexpr const char *kHomePred = "root_dir=logical_path(:1) and level = 2 and type = 1";
constexpr const char *kHomePatternPred = "root_dir = logical_path(:1) and level = 2 and type = 1";
const char *const kHomeCols[] = {"PHYSICAL_PATH", "PHYSICAL_FILENAME"};

// A pattern matches when its text (less one trailing "/") occurs in the
// path from "diag" on and is followed by the end or a "/".
bool patternMatches(const char *tail, const char *pat) {
  size_t n = std::strlen(pat);
  if (n && pat[n - 1] == '/') --n;
  if (n == 0) return false;
  const char *hit = nullptr;
  for (const char *p = tail; *p; ++p)
    if (std::strncmp(p, pat, n) == 0) {
      hit = p;
      break;
    }
  if (!hit) return false;
  const char *after = hit + n;
  if (pat[n - 1] == '/') after = hit + n - 1;
  return *after == '\0' || *after == '/';
}

// Rows that fail are skipped; a walk that could not list the base's diag
// directory at all is kept so that it is not taken for "no homes".
void homeRowErr(dbgc *ctx, void *arg) {
  if (kgegec(ctx->gp, 1) == DBGVCI_ERR_LISTDIR) *static_cast<bool *>(arg) = true;
}

// The directory query over base/diag: one bind, the homes two levels down.
void homeQuery(dbgc *ctx, const char *base, const char *pred, void *cbctx) {
  kgsmp *gp = ctx->gp;
  // "%s%sdiag" needs base + 5 characters in 368 bytes; a longer base
  // would be cut and choose another directory's homes.
  if (std::strlen(base) > DBGVCI_BASE_MAX) kgesec0(gp, dbgc_fac(ctx), DBGVCI_ERR_BASELEN);
  char bind[368];
  std::snprintf(bind, sizeof bind, "%s%sdiag", base, "/");
  dbgvmhdl *h = nullptr;
  void *p = nullptr;
  dbgvuma_memory_alloc(ctx, &p, sizeof(dbgvmhdl), 1, "dbgvcis home query");
  h = static_cast<dbgvmhdl *>(p);
  dbgvmcollist cols{};
  bool walkFailed = false;
  int err = kge_protect(gp, [&] {
    h->relname = "dir_ext";
    dbgrippredi_init_pred_2(&h->pred, DBGRIP_NOPRED, nullptr);
    h->pred.options |= DBGRIP_PO_ROWCB;
    h->pred.rowcb = reinterpret_cast<void *>(&homeRowErr);
    h->pred.rowcbctx = &walkFailed;
    h->bindval = bind;
    h->bindlen = int16_t(std::strlen(bind));
    h->bindtype = DBGRM_T_TEXT;
    h->bindpos = 1;
    h->flags |= DBGVM_BIND;
    h->predtext = pred;
    if (tracing(ctx)) {
      dbgvciso_output(ctx, "\nThe predicate string is set to:%s\n", pred);
      dbgvciso_output(ctx, "The bind string is: %s\n", bind);
    }
    cols.count = 2;
    cols.names[0] = kHomeCols[0];
    cols.names[1] = kHomeCols[1];
    h->cols = &cols;
    h->flags |= DBGVM_COLLIST;
    cienvp->flags &= ~CIENV_FIRST_HOME_PENDING;
    if (!dbgvm_query(ctx, h, dbgvcis_homepath_cbk, cbctx, 0)) kgerse(gp);
    if (walkFailed && h->rowcount == 0) kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_LISTDIR, KGE_TXT(bind, std::strlen(bind)));
  }, [&](int) { kgekeep(gp); });
  dbgvumf_memory_free(ctx, h, "dbgvcis home query");
  if (err) kgerse(gp);
}

void listHomes(dbgc *ctx, const char *base) {
  kgsmp *gp = ctx->gp;
  cienv *env = cienvp;
  env->flags |= CIENV_SHOW_HOMES_MODE;
  env->flags &= ~CIENV_FIRST_HOME_PENDING;
  int ok = dbgvcis_set_homes_with_base(ctx, base);
  env->flags &= ~(CIENV_SHOW_HOMES_MODE | CIENV_FIRST_HOME_PENDING);
  env->home_filter = nullptr;
  if (!ok) kgerse(gp);
}

const dbgvcis_findbase *findRow(uint16_t id) {
  for (const dbgvcis_findbase &r : find_base_cbktab_dbgvcis)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace

extern "C" {

int dbgvcis_homepath_cbk(dbgc *ctx, void *cbctx, dbgvmhdl *h) {
  kgsmp *gp = ctx->gp;
  cienv *env = cienvp;
  char dir[DBGVCI_HOMEPATH + 1], name[DBGVCI_HOMEPATH + 1], path[DBGVCI_HOMEPATH + 1];
  dbgvm_col_text(h->first, dir, sizeof dir);
  dbgvm_col_text(h->first ? h->first->next : nullptr, name, sizeof name);
  int n = std::snprintf(path, sizeof path, "%s/%s", dir, name);
  if (n < 0 || size_t(n) >= sizeof path)
    kgesec3(gp, dbgc_fac(ctx), DBGVCI_ERR_JOIN, KGE_TXT("dbgvcis_homepath_cbk", 20), KGE_TXT(dir, std::strlen(dir)),
            KGE_TXT(name, std::strlen(name)));
  char lit[2 * sizeof path];
  dbgrf_as_written(path, lit, sizeof lit);
  if (!dbgrfivah_is_valid_hvdhome(ctx, lit, 0)) return 0;
  if (!(env->flags & (CIENV_FIRST_HOME_PENDING | CIENV_HOME_FOUND))) env->flags |= CIENV_FIRST_HOME_PENDING;
  const dbgvptexts64 *filter = env->home_filter ? static_cast<const dbgvptexts64 *>(env->home_filter) : static_cast<const dbgvptexts64 *>(cbctx);
  const char *tail = std::strstr(path, "diag");
  if (filter) {
    if (!tail) return 0;
    bool hit = false;
    for (uint16_t i = 0; i < filter->count_dbgvptexts64 && !hit; ++i)
      hit = filter->text_dbgvptexts64[i] && patternMatches(tail, filter->text_dbgvptexts64[i]);
    if (!hit) return 0;
  }
  if (env->flags & CIENV_SHOW_HOMES_MODE) {
    if (!(env->flags & CIENV_HOME_FOUND)) {
      dbgvciso_output(ctx, "HVD Homes: \n");
      env->flags |= CIENV_HOME_FOUND;
      env->flags &= ~CIENV_FIRST_HOME_PENDING;
    }
    dbgvciso_output(ctx, "%s\n", tail ? tail : path);
    return 0;
  }
  if (env->flags & CIENV_FIRST_HOME_PENDING) {
    if (!dbgvcis_set_home_bypath(ctx, path)) kgerse(gp);
    env->flags |= CIENV_HOME_FOUND;
    env->flags &= ~CIENV_FIRST_HOME_PENDING;
    if (filter && filter->count_dbgvptexts64 && filter->text_dbgvptexts64[0])
      copyCut(env->home_list->homepath_text, sizeof env->home_list->homepath_text, filter->text_dbgvptexts64[0]);
  } else {
    dbgvcis_homelist_update(ctx, path, 0);
  }
  return 0;
}

int dbgvcis_set_homes_with_base(dbgc *ctx, const char *base) {
  kgsmp *gp = ctx->gp;
  cienv *env = cienvp;
  int err = kge_protect(gp, [&] {
    homeQuery(ctx, base, kHomePred, nullptr);
    if (!(env->flags & CIENV_SHOW_HOMES_MODE)) {
      hvdhome *cur = dbgr_cur_home(ctx);
      copyCut(env->home_list->base, sizeof env->home_list->base, cur ? cur->basedir : "");
      if (!(env->flags & CIENV_HOME_FOUND))
        kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_NOHOMES, KGE_TXT(base, std::strlen(base)));
    }
  }, [&](int) { kgekeep(gp); });
  env->flags &= ~(CIENV_FIRST_HOME_PENDING | CIENV_HOME_FOUND);
  if (!err) return 1;
  if (kgegec(gp, 1) == DBGVCI_ERR_LISTDIR) kgerec0(gp, dbgc_fac(ctx), DBGVCI_ERR_HOMEQUERY);
  return 0;
}

void dbgvcis_set_base(dbgc *ctx, dbgvgstmt *stmt) {
  kgsmp *gp = ctx->gp;
  const dbgvpcmd &cmd = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  char found[DBGR_BASE_LEN + 2] = "";
  char cwd[513];
  const char *base = cmd.text_dbgvpcmd ? cmd.text_dbgvpcmd : "";
  if (cmd.opt2_dbgvpcmd & DBGVP_O2_PRODUCT) {
    uint16_t id = dbgvcis_get_client_id(stmt);
    if (!id) kgesec0(gp, dbgc_fac(ctx), DBGVCI_ERR_PRODUCT);
    const dbgvcis_findbase *row = findRow(id);
    uint32_t len = DBGR_BASE_LEN;
    int rc = row->fn(ctx, found, &len, 0);
    if (rc == 1 || rc == 2) {
      dbgvciso_output(ctx, "No HVD base exists\n");
      return;
    }
    if (rc != 0) kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_FINDBASE, KGE_NUM(uint64_t(int64_t(rc))));
    if (len > DBGR_BASE_LEN) kgesin(gp, dbgc_fac(ctx), "dbgvcis_set_base_1", 1, KGE_NUM(len));
    found[len] = '\0';
    base = found;
  }
  if (std::strcmp(base, ".") == 0) {
    slerc e;
    slercClear(&e);
    if (sdbgrfugc_get_cwdir(&e, cwd, sizeof cwd) == 0) base = cwd;
  }
  if (!dbgvcis_set_homes_with_base(ctx, base)) kgerse(gp);
  cienvp->flags &= ~CIENV_NO_BASE;
  cienvp->flags |= CIENV_BASE_SET | CIENV_BASE_FIXED;
}

void dbgvcis_set_homepath(dbgc *ctx, dbgvgstmt *stmt) {
  kgsmp *gp = ctx->gp;
  cienv *env = cienvp;
  const dbgvpcmd &cmd = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  int err = kge_protect(gp, [&] {
    if (cmd.opt2_dbgvpcmd & DBGVP_O2_HOMETEXT) {
      const char *path = cmd.text_dbgvpcmd ? cmd.text_dbgvpcmd : "";
      if (!dbgrfivah_is_valid_hvdhome(ctx, path, 0))
        kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_NOTHOME, KGE_TXT(path, std::strlen(path)));
      if (!dbgrsca_set_client_hvdhome(ctx, path) || !dbgrsarh_set_hvdread_homeloc(ctx, 1) ||
          !dbgrsawh_set_hvdwrite_homeloc(ctx, 1))
        kgerse(gp);
      hvdhome *cur = dbgr_cur_home(ctx);
      dbgvcis_homelist_update(ctx, cur ? cur->homedir : path, 1);
      // A home chosen by its path is a home in use like any other.
      env->flags &= ~CIENV_NO_BASE;
      return;
    }
    const dbgvptexts64 *pats = (cmd.opt1_dbgvpcmd & DBGVP_O1_HOMES) ? cmd.homes_dbgvpcmd : nullptr;
    const char *first = pats && pats->count_dbgvptexts64 ? pats->text_dbgvptexts64[0] : "";
    const char *base = env->home_list->base;
    hvdhome *cur = dbgr_cur_home(ctx);
    if (!env->home_list->count) base = cur ? cur->basedir : "";
    char copy[sizeof env->home_list->base];
    copyCut(copy, sizeof copy, base);  // the selection rewrites base
    int qerr = kge_protect(gp, [&] { homeQuery(ctx, copy, kHomePatternPred, const_cast<dbgvptexts64 *>(pats)); },
                           [&](int) { kgekeep(gp); });
    bool found = env->flags & CIENV_HOME_FOUND;
    env->flags &= ~(CIENV_HOME_FOUND | CIENV_FIRST_HOME_PENDING);
    if (qerr) kgerse(gp);
    if (!found) kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_NOHOMES, KGE_TXT(first, std::strlen(first)));
  }, [&](int) { kgekeep(gp); });
  if (err) {
    if (kgegec(gp, 1) == DBGVCI_ERR_LISTDIR) kgesec0(gp, dbgc_fac(ctx), DBGVCI_ERR_HOMEQUERY);
    kgerse(gp);
  }
  env->flags |= CIENV_HOMEPATH_SET;
}

void dbgvcis_show_homes(dbgc *ctx, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  dbgvcis_homelist *hl = env->home_list;
  const dbgvpcmd &cmd = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  char base[sizeof hl->base];
  copyCut(base, sizeof base, hl->base);
  if (cmd.opt2_dbgvpcmd & DBGVP_O2_ALL) {
    if (!hl->count) {
      dbgvciso_output(ctx, "No HVD base is set\n");
      return;
    }
    listHomes(ctx, base);
    return;
  }
  if (cmd.opt2_dbgvpcmd & DBGVP_O2_HOMEBASE) {
    listHomes(ctx, cmd.text_dbgvpcmd ? cmd.text_dbgvpcmd : "");
    return;
  }
  if ((cmd.opt1_dbgvpcmd & DBGVP_O1_HOMES) && cmd.homes_dbgvpcmd) {
    env->home_filter = cmd.homes_dbgvpcmd;
    listHomes(ctx, base);
    return;
  }
  if (!hl->count) {
    dbgvciso_output(ctx, "No HVD homes are set\n");
    return;
  }
  dbgvciso_output(ctx, "HVD Homes: \n");
  size_t bl = std::strlen(hl->base);
  dbgvcis_home *e = hl->next;
  for (uint32_t i = 0; i < hl->count; ++i, e = e->next) {
    const char *p = e->path;
    if (bl && std::strncmp(p, hl->base, bl) == 0 && p[bl] == '/') p += bl + 1;
    dbgvciso_output(ctx, "%s\n", p);
  }
}

}  // extern "C"
