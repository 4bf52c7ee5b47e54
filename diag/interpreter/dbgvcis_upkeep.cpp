// Listing and upkeep commands over the current home: SHOW INCDIR, SHOW
// CATALOG, BEGIN/END BACKUP, PURGE and CREATE HOME.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvm.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/upkeep/dbgruapi.h"
#include "kernel/kgapi.h"

namespace {

constexpr const char kDashes[] = "----------------------------\n";

hvdhome *curHome(dbgc *ctx) {
  hvdhome *h = dbgr_cur_home(ctx);
  if (!h) kgesec0(ctx->gp, dbgc_fac(ctx), DBGVCI_ERR_NOHOME);
  return h;
}

// One query on a freshly zeroed handle from the context's heap.
struct Query {
  dbgc *ctx;
  dbgvmhdl *h = nullptr;
  dbgvmcollist cols{};
  dbgvporderby oby{};
  char bind[444] = "";
  explicit Query(dbgc *c, const char *rel) : ctx(c) {
    void *p = nullptr;
    dbgvuma_memory_alloc(ctx, &p, sizeof(dbgvmhdl), 1, "dbgvcis listing query");
    h = static_cast<dbgvmhdl *>(p);
    h->relname = rel;
    dbgrippredi_init_pred_2(&h->pred, DBGRIP_NOPRED, nullptr);
  }
  ~Query() { dbgvumf_memory_free(ctx, h, "dbgvcis listing query"); }
  void skipErrors() {
    h->pred.options |= DBGRIP_PO_ROWCB;
    h->pred.rowcb = reinterpret_cast<void *>(&dbgvcis_skip_on_err_cbk);
    h->pred.rowcbctx = cienvp;
  }
  void bindDir(const char *homedir, const char *sub) {
    int n = std::snprintf(bind, sizeof bind, "%s%s%s", homedir, "/", sub);
    if (n < 0 || size_t(n) >= sizeof bind)
      kgesec3(ctx->gp, dbgc_fac(ctx), DBGVCI_ERR_JOIN, KGE_TXT("dbgvcis", 7), KGE_TXT(homedir, std::strlen(homedir)),
              KGE_TXT(sub, std::strlen(sub)));
    h->bindval = bind;
    h->bindlen = int16_t(std::strlen(bind));
    h->bindtype = DBGRM_T_TEXT;
    h->bindpos = 1;
    h->flags |= DBGVM_BIND;
  }
  void column(const char *name) {
    cols.names[cols.count++] = name;
    h->cols = &cols;
    h->flags |= DBGVM_COLLIST;
  }
  void orderBy(const char *name) {
    oby.count_dbgvporderby = 1;
    oby.asc_dbgvporderby = 1;
    oby.field_dbgvporderby[0] = const_cast<char *>(name);
    h->oby = &oby;
  }
  void run(dbgvmcbf *cb, void *cbctx) {
    if (!dbgvm_query(ctx, h, cb, cbctx, 0)) kgerse(ctx->gp);
  }
};

// The relation files of a home's metadata directory, by the rows found.
struct BackupSet {
  uint32_t count;
  dbgrmlmlr *locks[1];  // count slots
};

void releaseBackup(dbgc *ctx, cienv *env) {
  auto *set = static_cast<BackupSet *>(env->backup_handle);
  if (!set) return;
  for (uint32_t i = 0; i < set->count; ++i)
    if (set->locks[i]) dbgrmlmrl_release_lock(ctx, &set->locks[i]);
  env->backup_handle = nullptr;
  dbgvumf_memory_free(ctx, set, "dbgvcis_backup_locks");
}

struct NameList {
  dbgc *ctx;
  uint32_t count = 0;
  char (*names)[DBGRMLM_NAME] = nullptr;
  uint32_t cap = 0;
};

int collectRelation(dbgc *ctx, void *arg, dbgvmhdl *h) {
  auto *nl = static_cast<NameList *>(arg);
  char name[68];
  dbgvm_col_text(h->first, name, sizeof name);
  char *dot = std::strstr(name, ".hms");
  if (dot) *dot = '\0';
  // The engine locks a relation by its upper-cased name.
  for (char *p = name; *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
  if (nl->count == nl->cap) {
    uint32_t cap = nl->cap ? nl->cap * 2 : 16;
    void *p = nullptr;
    dbgvuma_memory_alloc(ctx, &p, size_t(cap) * DBGRMLM_NAME, 1, "dbgvcis_backup_names");
    if (nl->names) {
      std::memcpy(p, nl->names, size_t(nl->count) * DBGRMLM_NAME);
      dbgvumf_memory_free(ctx, nl->names, "dbgvcis_backup_names");
    }
    nl->names = static_cast<char (*)[DBGRMLM_NAME]>(p);
    nl->cap = cap;
  }
  // A longer name is no relation of the engine's (it checks 30 characters).
  int n = std::snprintf(nl->names[nl->count], DBGRMLM_NAME, "%s", name);
  if (n < 0 || n >= DBGRMLM_NAME) return 0;
  nl->count++;
  return 0;
}

}  // namespace

extern "C" {

void dbgvcis_skip_on_err_cbk(dbgc *ctx, void *) { dbgvcis_print_err(ctx, 0, 0); }

int dbgvcis_show_incdir_cbf(dbgc *ctx, void *arg, dbgvmhdl *h) {
  const auto *inc = static_cast<const dbgvpinclist *>(arg);
  char dir[444], name[444], path[513];
  dbgvm_col_text(h->first, dir, sizeof dir);
  dbgvm_col_text(h->first ? h->first->next : nullptr, name, sizeof name);
  int n = std::snprintf(path, sizeof path, "%s/%s", dir, name);
  if (n < 0 || size_t(n) >= sizeof path)
    kgesec3(ctx->gp, dbgc_fac(ctx), DBGVCI_ERR_JOIN, KGE_TXT("dbgvcis_show_incdir_cbf", 23),
            KGE_TXT(dir, std::strlen(dir)), KGE_TXT(name, std::strlen(name)));
  const char *us = std::strrchr(dir, '_');
  if (!us || !us[1]) return 0;
  char *end = nullptr;
  const char *num = us + 1;
  bool hex = num[0] == '0' && (num[1] == 'x' || num[1] == 'X');
  if (!std::isxdigit(static_cast<unsigned char>(hex ? num[2] : num[0]))) return 0;
  unsigned long long id = std::strtoull(num, &end, hex ? 16 : 10);
  if (!end || *end) return 0;
  if (inc && inc->count_dbgvpinclist) {
    uint64_t lo = inc->id_dbgvpinclist[0];
    uint64_t hi = inc->count_dbgvpinclist == 1 ? lo : inc->id_dbgvpinclist[1];
    if (id < lo || id > hi) return 0;
  }
  hvdhome *home = dbgr_cur_home(ctx);
  const char *out = path;
  size_t bl = home ? std::strlen(home->basedir) : 0;
  if (bl && std::strncmp(path, home->basedir, bl) == 0 && path[bl] == '/') out = path + bl + 1;
  dbgvciso_output(ctx, "%s\n", out);
  return 0;
}

void dbgvcis_show_incdir(dbgc *ctx, dbgvgstmt *stmt, int *cont) {
  *cont = 1;
  const dbgvpcmd &cmd = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  hvdhome *home = curHome(ctx);
  Query q(ctx, "dir_ext");
  q.skipErrors();
  q.bindDir(home->homedir, "incident");
  q.h->predtext = "root_dir=logical_path(:1) and level=1 and logical_filename notlike '%%.trm%%'";
  q.column("PHYSICAL_PATH");
  q.column("PHYSICAL_FILENAME");
  const dbgvpinclist *inc = (cmd.opt1_dbgvpcmd & DBGVP_O1_INCLIST) ? cmd.inclist_dbgvpcmd : nullptr;
  q.run(dbgvcis_show_incdir_cbf, const_cast<dbgvpinclist *>(inc));
}

int dbgvcis_show_catalog_cbk(dbgc *ctx, void *, dbgvmhdl *h) {
  dbgvmcol *c = h->first;
  if (!c || !c->vlen) return 0;
  if (c->type != DBGRM_T_TEXT) kgesin(ctx->gp, dbgc_fac(ctx), "dbgvcis_show_catalog_cbk_1", 1, KGE_NUM(c->type));
  char name[68];
  dbgvm_col_text(c, name, sizeof name);
  if (char *dot = std::strstr(name, ".hms")) *dot = '\0';
  dbgvciso_output(ctx, "%s\n", name);
  return 0;
}

int dbgvcis_show_catalog_cbk2(dbgc *ctx, void *, dbgvmhdl *h) {
  dbgvmcol *c = h->first;
  if (!c) return 0;
  if (c->type != DBGRM_T_TEXT) kgesin(ctx->gp, dbgc_fac(ctx), "dbgvcis_show_catalog_cbk2_1", 1, KGE_NUM(c->type));
  char name[444];
  dbgvm_col_text(c, name, sizeof name);
  dbgvciso_output(ctx, "%s\n", name);
  return 0;
}

void dbgvcis_show_catalog(dbgc *ctx, dbgvgstmt *) {
  hvdhome *home = curHome(ctx);
  dbgvciso_output(ctx, "\nRelations currently in HVD\n");
  dbgvciso_output(ctx, kDashes);
  {
    Query q(ctx, "dir_ext");
    q.skipErrors();
    q.bindDir(home->homedir, "metadata");
    q.h->predtext = "root_dir=logical_path(:1) and level=0 and physical_filename like '%%.hms%%'";
    q.column("PHYSICAL_FILENAME");
    q.orderBy("PHYSICAL_FILENAME");
    q.run(dbgvcis_show_catalog_cbk, nullptr);
  }
  dbgvciso_output(ctx, "\nHVD System Declared Views\n");
  dbgvciso_output(ctx, kDashes);
  {
    Query q(ctx, "vshowcatview");
    q.column("relation_name");
    q.run(dbgvcis_show_catalog_cbk2, nullptr);
  }
  dbgvciso_output(ctx, "\nHVD Public Views\n");
  dbgvciso_output(ctx, kDashes);
  {
    Query q(ctx, "view");
    q.h->predtext = "scope = 1";
    q.column("name");
    q.orderBy("name");
    q.run(dbgvcis_show_catalog_cbk2, nullptr);
  }
}

void dbgvcis_backup(dbgc *ctx, dbgvgstmt *stmt) {
  kgsmp *gp = ctx->gp;
  cienv *env = cienvp;
  if (stmt->pctx_dbgvgstmt.cmd_dbgvpctx.cmdid_dbgvpcmd == DBGVP_CMD_END_BACKUP) {
    releaseBackup(ctx, env);
    return;
  }
  if (env->backup_handle) kgesec0(gp, dbgc_fac(ctx), DBGVCI_ERR_BACKUP);
  hvdhome *home = curHome(ctx);
  NameList nl{ctx};
  int err = kge_protect(gp, [&] {
    Query q(ctx, "dir_ext");
    q.bindDir(home->homedir, "metadata");
    q.h->predtext =
        "root_dir = logical_path(:1)  and level = 0  and logical_file(logical_filename) like '%%.hms'";
    q.column("PHYSICAL_FILENAME");
    q.run(collectRelation, &nl);
    // The set is sized by the rows found, so no relation goes unlocked.
    void *p = nullptr;
    size_t sz = sizeof(BackupSet) + sizeof(dbgrmlmlr *) * (nl.count ? nl.count : 1);
    dbgvuma_memory_alloc(ctx, &p, sz, 1, "dbgvcis_backup_locks");
    auto *set = static_cast<BackupSet *>(p);
    set->count = nl.count;
    env->backup_handle = set;
    for (uint32_t i = 0; i < nl.count; ++i)
      dbgrmlmal_acquire_lock(ctx, &set->locks[i], nl.names[i], DBGRMLM_MODE, DBGRMLM_WAIT_BACKUP, nullptr);
  }, [&](int) { kgekeep(gp); });
  if (nl.names) dbgvumf_memory_free(ctx, nl.names, "dbgvcis_backup_names");
  if (err) {
    // A failed BEGIN BACKUP holds nothing.
    kge_protect(gp, [&] { releaseBackup(ctx, env); }, [&](int) { kgekeep(gp); });
    kgerse(gp);
  }
}

void dbgvcis_backup_release(dbgc *ctx) {
  if (cienvp) releaseBackup(ctx, cienvp);
}

void dbgvcis_purge(dbgc *ctx, dbgvgstmt *stmt) {
  kgsmp *gp = ctx->gp;
  const dbgvpcmd &cmd = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  if ((cmd.opt1_dbgvpcmd & DBGVP_O1_INCLIST) && cmd.inclist_dbgvpcmd && cmd.inclist_dbgvpcmd->count_dbgvpinclist) {
    const dbgvpinclist *inc = cmd.inclist_dbgvpcmd;
    uint64_t ids[2] = {inc->id_dbgvpinclist[0], inc->count_dbgvpinclist > 1 ? inc->id_dbgvpinclist[1] : 0};
    void *p = nullptr;
    dbgvuma_memory_alloc(ctx, &p, sizeof(dbgrippred), 1, "dbgvcis_purge pred");
    auto *pred = static_cast<dbgrippred *>(p);
    bool one = inc->count_dbgvpinclist == 1;
    dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED,
                            one ? "incident_id = :1" : "incident_id >= :1 and incident_id <= :2");
    int err = kge_protect(gp, [&] {
      dbgrippred_add_bind(ctx, pred, &ids[0], 8, DBGRM_T_UB8, 1);
      if (!one) dbgrippred_add_bind(ctx, pred, &ids[1], 8, DBGRM_T_UB8, 2);
      // The purge's own failure is the command's failure.
      if (!dbgrim_purge_incident(ctx, pred)) kgerse(gp);
    }, [&](int) { kgekeep(gp); });
    dbgvumf_memory_free(ctx, pred, "dbgvcis_purge pred");
    if (err) kgerse(gp);
    return;
  }
  int32_t age = int32_t(0xffffffff);
  uint32_t svc = 0xffff;
  if (cmd.opt1_dbgvpcmd & DBGVP_O1_AGE) {
    age = int32_t(cmd.number_dbgvpcmd);
    if (cmd.opt2_dbgvpcmd & DBGVP_O2_PURGESVC) svc = cmd.purgesvc_dbgvpcmd;
  }
  if (!dbgruppm_purge_main(ctx, 0, age, svc)) kgerse(gp);
}

void dbgvcis_create_home(dbgc *ctx, dbgvgstmt *stmt) {
  kgsmp *gp = ctx->gp;
  dbgvphomedesc req{};
  if (!dbgvg_get_value_from_keylist(ctx, stmt, &req)) kgerse(gp);
  const char *type = req.prodtype_dbgvphomedesc ? req.prodtype_dbgvphomedesc : "";
  const dbgfpsProdDef *def = dbgfps_get_proddef_by_name(ctx, type);
  if (!def) kgesec1(gp, dbgc_fac(ctx), DBGVCI_ERR_PRODTYPE, KGE_TXT(type, std::strlen(type)));
  void *p = nullptr;
  dbgvuma_memory_alloc(ctx, &p, sizeof(hvdhome), 1, "dbgvcis_create_home");
  auto *home = static_cast<hvdhome *>(p);
  int err = kge_protect(gp, [&] {
    if (!dbgrbah_build_hvd_home(ctx, req.base_dbgvphomedesc, int32_t(def->id), req.prodid_dbgvphomedesc,
                                req.instid_dbgvphomedesc, 0, home, 1))
      kgerse(gp);
    if (!dbgvcis_set_home_bypath(ctx, home->homedir) || !dbgripacrr_autocrea_regrltn(ctx, 0)) kgerse(gp);
  }, [&](int) { kgekeep(gp); });
  dbgvumf_memory_free(ctx, home, "dbgvcis_create_home");
  if (err) kgerse(gp);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// SWEEP, the optional sweep and REGISTER INCIDENT FILE.

extern "C" {

// The staging layer's listing callback: the id comes as two words, low first.
void dbgvcis_sweep_inc_cbk(dbgc *ctx, uint32_t iid_lo, uint32_t iid_hi, uint32_t kind) {
  const uint64_t iid = (uint64_t(iid_hi) << 32) | iid_lo;
  switch (kind) {
    case 1:
      dbgvciso_output(ctx, "Incident %llu swept\n", static_cast<unsigned long long>(iid));
      return;
    case 2:
      dbgvciso_output(ctx, "Fail to sweep Incident %llu\n", static_cast<unsigned long long>(iid));
      return;
    case 3:
      return;
    default:
      kgesin(ctx->gp, dbgc_fac(ctx), "dbgvcis_sweep_inc_cbk", 1, KGE_NUM(kind));
  }
}

void dbgvcis_sweep(dbgc *ctx, dbgvgstmt *stmt, int *cont) {
  kgsmp *gp = ctx->gp;
  *cont = 1;
  const dbgvpcmd &cmd = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  uint32_t flags = 0;
  if (cmd.opt2_dbgvpcmd & DBGVP_O2_RESWEEP) flags |= 4;
  if (cmd.opt2_dbgvpcmd & DBGVP_O2_FORCE) flags |= 8;
  const dbgvpinclist *inc = (cmd.opt1_dbgvpcmd & DBGVP_O1_INCLIST) ? cmd.inclist_dbgvpcmd : nullptr;
  uint64_t first = 0, last = 0;
  if (inc && inc->count_dbgvpinclist) {
    first = inc->id_dbgvpinclist[0];
    last = inc->count_dbgvpinclist > 1 ? inc->id_dbgvpinclist[1] : first;
  } else {
    inc = nullptr;
  }
  if (!dbgrimswir2_sweep_inc_range_2(ctx, first, last, -1, nullptr, flags, dbgvcis_sweep_inc_cbk)) kgerse(gp);
  if (!inc) dbgvciso_output(ctx, "***All incidents are swept\n");
}

void dbgvcis_do_optional_sweep(dbgc *ctx, uint32_t *remaining) {
  kgsmp *gp = ctx->gp;
  kge_protect(gp, [&] {
    if (!dbgrimswir2_sweep_inc_range_2(ctx, 0, 0, 30, remaining, 0, nullptr)) kgerse(gp);
  }, [&](int) { kgeres_where(gp, "dbgvcis_do_optional_sweep"); });
}

void dbgvcis_add_incident_file(dbgc *ctx, dbgvgstmt *stmt) {
  kgsmp *gp = ctx->gp;
  dbgvpincfile req{};
  if (!dbgvg_get_value_from_keylist(ctx, stmt, &req)) kgerse(gp);
  if (!dbgrimxaif_exec_add_incfile(ctx, &req)) kgerse(gp);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// CREATE INCIDENT.

extern "C" {

void dbgvcis_create_incident(dbgc *ctx, dbgvgstmt *stmt) {
  kgsmp *gp = ctx->gp;
  void *p = nullptr;
  dbgvuma_memory_alloc(ctx, &p, sizeof(dbgriichd) + sizeof(dbgvpinchdr), 1, "dbgvcis_create_incident");
  auto *ichd = static_cast<dbgriichd *>(p);
  auto *req = reinterpret_cast<dbgvpinchdr *>(ichd + 1);
  int err = kge_protect(gp, [&] {
    if (!dbgrimiiha_init_ichd_all(ctx, ichd, 0, 0)) kgerse(gp);
    if (!dbgvg_get_value_from_keylist(ctx, stmt, req)) kgerse(gp);
    auto txt = [](const char *s, uint16_t len) -> const char * { return len ? s : nullptr; };
    dbgristih *h = &ichd->hdr;
    if (!dbgrim_pack_incinfo(ctx, h, req->fac_dbgvpinchdr, req->errnum_dbgvpinchdr, req->flood_dbgvpinchdr,
                             req->impact_dbgvpinchdr, txt(req->sigcomp_dbgvpinchdr, req->sigcomplen_dbgvpinchdr),
                             txt(req->sigsub_dbgvpinchdr, req->sigsublen_dbgvpinchdr),
                             txt(req->suscomp_dbgvpinchdr, req->suscomplen_dbgvpinchdr),
                             txt(req->sussub_dbgvpinchdr, req->sussublen_dbgvpinchdr),
                             txt(req->ecid_dbgvpinchdr, req->ecidlen_dbgvpinchdr), req->probkey_dbgvpinchdr,
                             req->probkeylen_dbgvpinchdr, req->flags_dbgvpinchdr))
      kgerse(gp);
    for (uint32_t i = 0; i < DBGVP_INC_NARGS; ++i)
      if (req->arglen_dbgvpinchdr[i])
        dbgrimpea_pack_errarg(ctx, h, i, req->arg_dbgvpinchdr[i], req->arglen_dbgvpinchdr[i]);
    h->msgtxt = req->errmsg_dbgvpinchdr;
    // CREATE_TIME given (no time is all zero bytes): the incident, its
    // problem and its alert message carry it instead of now.
    static_assert(sizeof req->ctime_dbgvpinchdr == sizeof h->creatm, "a time stamp with time zone");
    static const uint8_t kNoTime[sizeof h->creatm] = {};
    if (std::memcmp(req->ctime_dbgvpinchdr, kNoTime, sizeof kNoTime) != 0)
      std::memcpy(&h->creatm, req->ctime_dbgvpinchdr, sizeof h->creatm);
    if (!dbgrimxcri_exec_create_inc(ctx, ichd)) kgerse(gp);
    fileloc fl;
    std::memset(&fl, 0, sizeof fl);
    dbgrim_setup_incdir_name(ctx, &fl.path, h->iid);
    pathfile pf;
    const char *dir = dbgrfgpn_getloc_pathname(ctx, &fl, &pf);
    int shortid = int(h->iid <= 999999999ull ? h->iid : h->iid % 1000000000ull);
    dbgvciso_output(ctx, "Incident_id=%d\nincdir=[%s]\n", shortid, dir ? dir : "");
  }, [&](int) { kgekeep(gp); });
  dbgvumf_memory_free(ctx, p, "dbgvcis_create_incident");
  if (err) kgerse(gp);
}

}  // extern "C"
