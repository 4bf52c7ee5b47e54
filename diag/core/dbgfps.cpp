// Product types, repository services and file extensions.
#include "diag/core/dbgfps.h"

#include <cstring>

#include "diag/core/dbgc.h"
#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcint.h"
#include "kernel/kgapi.h"

extern "C" {

const dbgfpsProdDef dbgfcsHvdProdDefTab[DBGFPS_CTPROD_MAX + 2] = {
    {0, nullptr, 0, 0, nullptr},
    {1, "kalvo", DBGFPS_SVCMASK_ALL, 0, nullptr},
    {2, "vxs", DBGFPS_SVCMASK_ALL, 0, nullptr},
    {3, "krx", DBGFPS_SVCMASK_DEFAULT, 0, nullptr},
    {4, "pendra", DBGFPS_SVCMASK_DEFAULT, DBGFPS_PROD_CUSTAFN, "tolvik"},
    {5, "bostel", DBGFPS_SVCMASK_DEFAULT, DBGFPS_PROD_HOMEAFN, nullptr},
    {6, "quintor", DBGFPS_SVCMASK_DEFAULT, DBGFPS_PROD_HOMEAFN, nullptr},
    {7, "raviloc", DBGFPS_SVCMASK_DEFAULT, DBGFPS_PROD_HOMEAFN, nullptr},
    {8, "dakrun", DBGFPS_SVCMASK_ALL, DBGFPS_PROD_MEMONLY, nullptr},
    {9, "jovun", DBGFPS_SVCMASK_DEFAULT, 0, nullptr},
    {10, "MORVA", DBGFPS_SVCMASK_DEFAULT, 0, nullptr},
    {11, "vxstool", DBGFPS_SVCMASK_DEFAULT, 0, nullptr},
    {0, nullptr, 0, 0, nullptr},
};

const dbgfpsSvcDef dbgfcsHvdSvcDefTab[DBGFPS_SVC_MAX + 2] = {
    {0, nullptr, 0, 0},
    {1, "trace", 1, 1},
    {2, "alert", 3, 1},
    {3, "incident", 4, 1},
    {4, "metadata", 5, 1},
    {5, "hm", 6, 1},
    {6, "ir", 7, 3},
    {7, "incpkg", 8, 1},
    {8, "autopg", 0, 0},
    {9, "incmeter", 0, 0},
    {10, "sweep", 13, 1},
    {11, "lck", 14, 1},
    {12, "cdump", 15, 1},
    {13, "stage", 12, 1},
    {14, "metadata", 17, 1},
    {0, nullptr, 0, 0},
};

const dbgfpsFileExtDef dbgfcsFileExtDefTab[DBGFPS_FILEEXT_MAX + 2] = {
    {0, nullptr, 0},  {1, "trc", 0},  {2, "trm", 0},  {3, "xml", 0},  {4, "inc", 0},
    {5, "hms", 0},    {6, "hm", 0},   {7, "ir", 0},   {8, "zmw", 0},  {9, "hvi", 1},
    {10, "hvo", 2},   {11, "dmp", 0}, {12, "stg", 0}, {13, "swp", 0}, {14, "lck", 0},
    {15, "cdp", 0},   {16, "mif", 0}, {17, "bi", 0},  {18, "tmp", 0}, {0, nullptr, 0},
};

const char *const dbgfcsEMPrefDefTab[] = {
    "kge",         "kse",          "ksfdmp",
    "lem",         "dbgePost",     "dbgexProcessError",
    "dbgexExplicitEndInc", "dbgexExecute", "dbgexPhase",
    "dbgeBegin",   "dbgeEnd",      "dbgeExecuteForError",
    "dbgc_dmp",    "dbgc_idmp",    "dbkePost",
    "dbked",       "dbkeInc",      "dbkeActStateDmp",
    "ssexhd",      "sss_xcpt",     "__",
    "call_user_handler", "BackgroundThread", "GetModule",
    "wqx_exception", "wqx_signal", nullptr,
};

const dbgfpsProdDef *dbgfps_lookup_ctproddef_by_id(uint32_t id) {
  return id >= 1 && id <= DBGFPS_CTPROD_MAX ? &dbgfcsHvdProdDefTab[id] : nullptr;
}

const dbgfpsProdDef *dbgfps_lookup_ctproddef_by_name(dbgc *, const char *name) {
  if (!name) return nullptr;
  for (uint32_t i = 1; i <= DBGFPS_CTPROD_MAX; ++i)
    if (strcmp(dbgfcsHvdProdDefTab[i].name, name) == 0) return &dbgfcsHvdProdDefTab[i];
  return nullptr;
}

}  // extern "C"

namespace {

void unlink(dbgfpsDefList *l, dbgfpsDefNode *n) {
  if (l->count == 1) {
    l->first = l->last = nullptr;
  } else {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    if (l->first == n) l->first = n->next;
    if (l->last == n) l->last = n->prev;
  }
  n->next = n->prev = n;
  l->count--;
}

void push_front(dbgfpsDefList *l, dbgfpsDefNode *n) {
  if (!l->first) {
    n->next = n->prev = n;
    l->first = l->last = n;
  } else {
    n->next = l->first;
    n->prev = l->last;
    l->first->prev = n;
    l->last->next = n;
    l->first = n;
  }
  l->count++;
}

template <class Match>
const dbgfpsProdDef *rt_lookup(dbgc *ctx, Match match) {
  auto *l = ctx ? static_cast<dbgfpsDefList *>(ctx->rtprod) : nullptr;
  if (!l || !l->first) return nullptr;
  dbgfpsDefNode *n = l->first;
  for (uint32_t i = 0; i < l->count; ++i, n = n->next) {
    if (match(n->def)) {
      if (n != l->first) {
        unlink(l, n);
        push_front(l, n);
      }
      return &n->def;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" {

const dbgfpsProdDef *dbgfps_lookup_rtproddef_by_id(dbgc *ctx, uint32_t id) {
  return rt_lookup(ctx, [id](const dbgfpsProdDef &d) { return d.id == id; });
}

const dbgfpsProdDef *dbgfps_lookup_rtproddef_by_name(dbgc *ctx, const char *name) {
  if (!name) return nullptr;
  return rt_lookup(ctx, [name](const dbgfpsProdDef &d) { return strcmp(d.name, name) == 0; });
}

const dbgfpsProdDef *dbgfps_lookup_proddef_by_id(dbgc *ctx, uint32_t id) {
  const dbgfpsProdDef *d = dbgfps_lookup_ctproddef_by_id(id);
  return d ? d : dbgfps_lookup_rtproddef_by_id(ctx, id);
}

const dbgfpsProdDef *dbgfps_lookup_proddef_by_name(dbgc *ctx, const char *name) {
  const dbgfpsProdDef *d = dbgfps_lookup_ctproddef_by_name(ctx, name);
  return d ? d : dbgfps_lookup_rtproddef_by_name(ctx, name);
}

const dbgfpsProdDef *dbgfps_get_proddef_by_id(dbgc *ctx, uint32_t id) {
  const dbgfpsProdDef *d = dbgfps_lookup_proddef_by_id(ctx, id);
  if (!d) dbgc_ierr(ctx, "dbgfps_get_proddef_by_id:1", 1, uint64_t(id));
  return d;
}

const dbgfpsProdDef *dbgfps_get_proddef_by_name(dbgc *ctx, const char *name) {
  const dbgfpsProdDef *d = dbgfps_lookup_proddef_by_name(ctx, name);
  if (d || !name) return d;
  uint32_t id = kgghash(name, uint32_t(strlen(name)), 0);
  return dbgfps_define_product_type(ctx, id, name, DBGFPS_SVCMASK_DEFAULT, 0, nullptr);
}

const dbgfpsProdDef *dbgfps_define_product_type(dbgc *ctx, uint32_t id, const char *name,
                                                uint32_t svcmask, uint32_t flags,
                                                const char *custafn) {
  const dbgfpsProdDef *def = nullptr;
  dbgc_protect(ctx, [&] {
    if (dbgfps_lookup_proddef_by_name(ctx, name))
      dbgc_signal_text(ctx, DBGC_ERR_PRODNAME_DUP, name ? name : "");
    if (id == 0 || dbgfps_lookup_proddef_by_id(ctx, id))
      dbgc_signal_num(ctx, DBGC_ERR_PRODID_DUP, id);
    def = dbgfps_add_proddef(ctx, id, name, svcmask, flags, custafn);
  });
  return def;
}

dbgfpsDefList *dbgfps_new_proddeflist(dbgc *ctx) {
  return static_cast<dbgfpsDefList *>(
      dbgc_heap_alloc(ctx, sizeof(dbgfpsDefList), "dbgfps:deflist"));
}

dbgfpsDefNode *dbgfps_new_proddefnode(dbgc *ctx) {
  auto *n = static_cast<dbgfpsDefNode *>(
      dbgc_heap_alloc(ctx, sizeof(dbgfpsDefNode), "dbgfps:defnode"));
  n->next = n->prev = n;
  n->def.name = n->name;
  return n;
}

dbgfpsProdDef *dbgfps_add_proddef(dbgc *ctx, uint32_t id, const char *name, uint32_t svcmask,
                                  uint32_t flags, const char *custafn) {
  auto *l = static_cast<dbgfpsDefList *>(ctx->rtprod);
  if (!l) ctx->rtprod = l = dbgfps_new_proddeflist(ctx);
  dbgfpsDefNode *n;
  if (l->count >= DBGFPS_RT_MAX) {
    n = l->last;
    unlink(l, n);
  } else {
    n = dbgfps_new_proddefnode(ctx);
  }
  // A refused definition leaves the node off the list; a reused node's old
  // definition is gone either way.
  dbgfps_init_proddef(ctx, &n->def, id, name, svcmask, flags, custafn);
  push_front(l, n);
  return &n->def;
}

void dbgfps_init_proddef(dbgc *ctx, dbgfpsProdDef *def, uint32_t id, const char *name,
                         uint32_t svcmask, uint32_t flags, const char *custafn) {
  size_t nlen = name ? strlen(name) : 0;
  if (nlen > DBGFPS_NAME_MAX)
    dbgc_ierr_mixed(ctx, "dbgfps_init_proddef:1", name, nlen, DBGFPS_NAME_MAX);
  size_t clen = custafn ? strlen(custafn) : 0;
  if (clen > DBGFPS_CUSTAFN_MAX)
    dbgc_ierr_mixed(ctx, "dbgfps_init_proddef:2", name ? name : "", clen, DBGFPS_CUSTAFN_MAX);
  def->id = id;
  def->svcmask = svcmask;
  def->flags = flags;
  char *nbuf = const_cast<char *>(def->name);
  memcpy(nbuf, name ? name : "", nlen);
  nbuf[nlen] = '\0';
  if (custafn) {
    char *cbuf = const_cast<char *>(def->custafn);
    if (!cbuf)
      cbuf = static_cast<char *>(
          dbgc_heap_alloc(ctx, DBGFPS_CUSTAFN_MAX + 1, "dbgfps:cust_alertfn"));
    memcpy(cbuf, custafn, clen);
    cbuf[clen] = '\0';
    def->custafn = cbuf;
  } else if (def->custafn) {
    // A reused node keeps its buffer for later; the definition has none.
    const_cast<char *>(def->custafn)[0] = '\0';
    def->custafn = nullptr;
  }
}

const dbgfpsSvcDef *dbgfps_get_svcdef_by_id(dbgc *ctx, uint32_t id) {
  if (id < 1 || id > DBGFPS_SVC_MAX) dbgc_ierr(ctx, "dbgfcsHvdSvcGetDefById:1", 1, uint64_t(id));
  return &dbgfcsHvdSvcDefTab[id];
}

int dbgfps_is_svc_enabled_for_prod(dbgc *ctx, uint32_t prodid, uint32_t svcid,
                                   uint32_t flagmask) {
  const dbgfpsProdDef *p = dbgfps_get_proddef_by_id(ctx, prodid);
  const dbgfpsSvcDef *s = dbgfps_get_svcdef_by_id(ctx, svcid);
  if (!(p->svcmask & (1u << (svcid & 31)))) return 0;
  return flagmask == 0 || (flagmask & s->flags) != 0;
}

const dbgfpsFileExtDef *dbgfcsFileExtGetDefById(dbgc *ctx, uint32_t id) {
  if (id < 1 || id > DBGFPS_FILEEXT_MAX)
    dbgc_ierr(ctx, "dbgfcsFileExtGetDefById:1", 1, uint64_t(id));
  return &dbgfcsFileExtDefTab[id];
}

const char *const *dbgfcsGetEMPrefixes(void) { return dbgfcsEMPrefDefTab; }

int dbgfcsHvdSvcEnab(dbgc *ctx, uint32_t svcid) {
  return dbgc_hook.hvd_svc_enabled ? dbgc_hook.hvd_svc_enabled(ctx, svcid) : 0;
}
int dbgfcsHvdProdSvcEnab(dbgc *ctx, uint32_t prodid, uint32_t svcid, uint32_t flagmask) {
  return dbgfps_is_svc_enabled_for_prod(ctx, prodid, svcid, flagmask);
}
const dbgfpsProdDef *dbgfcsHvdProdGetDefByName(dbgc *ctx, const char *name) {
  return dbgfps_get_proddef_by_name(ctx, name);
}
const dbgfpsProdDef *dbgfcsHvdProdGetDefById(dbgc *ctx, uint32_t id) {
  return dbgfps_get_proddef_by_id(ctx, id);
}
const dbgfpsProdDef *dbgfcsHvdProdGetDefById2(uint32_t id) {
  return dbgfps_lookup_ctproddef_by_id(id);
}
const dbgfpsSvcDef *dbgfcsHvdSvcGetDefById(dbgc *ctx, uint32_t id) {
  return dbgfps_get_svcdef_by_id(ctx, id);
}
const dbgfpsProdDef *dbgfcsGetHvdProdDefTab(void) { return dbgfcsHvdProdDefTab; }
const dbgfpsSvcDef *dbgfcsGetHvdSvcDefTab(void) { return dbgfcsHvdSvcDefTab; }

}  // extern "C"
