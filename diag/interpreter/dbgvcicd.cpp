// CD: change the working directory, then let the new directory choose the
// base and homes; service words and incident directories are resolved
// against the homes in use.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvm.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

namespace {

constexpr int32_t kSvcIncident = 3;

bool chdirTo(const char *path) { return sdbgrfusc_set_cwdir(path) == 0; }

void readCwd(char *buf, size_t size) {
  slerc e;
  slercClear(&e);
  if (sdbgrfugc_get_cwdir(&e, buf, size) != 0) buf[0] = '\0';
}

void clearErrors(dbgc *ctx, const char *where) {
  if (kgegec(ctx->gp, 1)) kgeres_where(ctx->gp, where);
}

// Makes home n (from 1) of the list the client home; its entry or null.
dbgvcis_home *selectHome(dbgc *ctx, uint32_t n) {
  dbgvcis_homelist *hl = cienvp->home_list;
  dbgvcis_home *e = hl->next;
  for (uint32_t i = 1; i < n; ++i) e = e->next;
  if (!dbgvcis_use_home(ctx, e->path)) return nullptr;
  return e;
}

// The current home's directory of a service; false with errors cleared.
bool servicePath(dbgc *ctx, int32_t svc, char *buf, size_t size) {
  if (dbgrfgsp_get_service_path(ctx, buf, size, svc)) return true;
  clearErrors(ctx, "dbgvcis_cd_svc");
  return false;
}

bool interrupted(dbgc *ctx) {
  kgsmp *gp = ctx->gp;
  return dbgc_is_chk_interrupt_okay(ctx) && gp->kgsfpt_ && gp->kgsfpt_->interrupt_check &&
         gp->kgsfpt_->interrupt_check(gp);
}

}  // namespace

extern "C" {

int dbgvcis_cd_by_incid_cbk(dbgc *, void *, dbgvmhdl *h) {
  char dir[444];
  dbgvm_col_text(h->first, dir, sizeof dir);
  if (!chdirTo(dir)) return 1;
  cienvp->rows_since_flush++;
  return 0;
}

int dbgvcis_cd_by_incid(dbgc *ctx, uint32_t incid) {
  kgsmp *gp = ctx->gp;
  cienv *env = cienvp;
  if (env->flags & CIENV_NO_BASE) kgesec0(gp, dbgc_fac(ctx), DBGVCI_ERR_NOHOME);
  char pred[160];
  std::snprintf(pred, sizeof pred,
                "root_dir=logical_path(:1) and level = 1 and type = 2 and logical_path like '%%%%incdir_%u'", incid);
  dbgvcis_homelist *hl = env->home_list;
  for (uint32_t n = 1; n <= hl->count; ++n) {
    if (!selectHome(ctx, n)) {
      clearErrors(ctx, "dbgvcis_cd_by_incid_1");
      continue;
    }
    char path[512];
    if (!servicePath(ctx, kSvcIncident, path, sizeof path)) continue;
    void *p = nullptr;
    dbgvuma_memory_alloc(ctx, &p, sizeof(dbgvmhdl), 1, "dbgvcis_cd_by_incid query");
    auto *h = static_cast<dbgvmhdl *>(p);
    dbgvmcollist cols{};
    h->relname = "dir_ext";
    dbgrippredi_init_pred_2(&h->pred, DBGRIP_NOPRED, nullptr);
    h->pred.options |= DBGRIP_PO_ROWCB;
    h->bindval = path;
    h->bindlen = int16_t(std::strlen(path));
    h->bindtype = DBGRM_T_TEXT;
    h->bindpos = 1;
    h->flags |= DBGVM_BIND | DBGVM_COLLIST;
    h->predtext = pred;
    cols.count = 1;
    cols.names[0] = "PHYSICAL_PATH";
    h->cols = &cols;
    if (!dbgvm_query(ctx, h, dbgvcis_cd_by_incid_cbk, nullptr, 0)) clearErrors(ctx, "dbgvcis_cd_by_incid_2");
    dbgvumf_memory_free(ctx, h, "dbgvcis_cd_by_incid query");
    if (env->rows_since_flush) {
      env->rows_since_flush = 0;
      return 1;
    }
  }
  env->rows_since_flush = 0;
  return 0;
}

void dbgvcis_cd_wmulti_homes(dbgc *ctx, const char *text, int32_t svc) {
  dbgvcis_homelist *hl = cienvp->home_list;
  char path[512];
  dbgvciso_output(ctx, "\nChoose directory \"%s\" from the following homes:\n\n", text);
  for (uint32_t n = 1; n <= hl->count; ++n) {
    if (!selectHome(ctx, n)) {
      clearErrors(ctx, "dbgvcis_cd_wmulti_homes_1");
      continue;
    }
    if (!servicePath(ctx, svc, path, sizeof path)) continue;
    dbgvciso_output(ctx, "%u: %s\n", n, path);
  }
  dbgvciso_output(ctx, "Q: to quit\n");
  uint32_t choice = 0;
  for (;;) {
    if (interrupted(ctx)) kgesec0(ctx->gp, dbgc_fac(ctx), DBGVCI_ERR_INTERRUPT);
    dbgvciso_output(ctx, "\nPlease select option: ");
    // One line of at most 32 bytes.
    char answer[33];
    int got = dbgvcis_read_answer(answer, sizeof answer);
    // The interrupt key: the poll above raises it.
    if (got == DBGVCIS_ANSWER_INTR) continue;
    // The end of input ends the command instead of asking for ever.
    if (got == DBGVCIS_ANSWER_END) {
      dbgvciso_output(ctx, "\n");
      return;
    }
    if (answer[0] == 'Q' || answer[0] == 'q') return;
    char *end = nullptr;
    unsigned long v = std::strtoul(answer, &end, 10);
    if (end == answer || (*end && *end != '\n' && *end != '\r' && *end != ' ')) continue;
    if (v == 0 || v > hl->count) {
      dbgvciso_output(ctx, "The option is invalid.\n");
      continue;
    }
    choice = uint32_t(v);
    break;
  }
  if (!selectHome(ctx, choice) || !servicePath(ctx, svc, path, sizeof path)) {
    clearErrors(ctx, "dbgvcis_cd_wmulti_homes_2");
    dbgvciso_output(ctx, "Change to directory %s failed\n", text);
    return;
  }
  if (!chdirTo(path)) dbgvciso_output(ctx, "Change to directory %s failed\n", text);
}

int dbgvcis_set_home_from_dir(dbgc *ctx, const char *dir) {
  cienv *env = cienvp;
  const char *diag = dbgvcis_diag_component(dir);
  if (!diag) return 0;
  char base[448];
  size_t bl = size_t(diag - 1 - dir);
  if (bl >= sizeof base) return 0;
  std::memcpy(base, dir, bl);
  base[bl] = '\0';
  const char *type = diag + 5;
  size_t tl = std::strcspn(type, "/");
  if (!dbgvcis_known_type(ctx, type, tl)) return 0;
  // The pattern: type[/product[/instance]] as far as the text goes.
  const char *end = type + tl;
  for (int parts = 0; parts < 2 && *end == '/' && end[1]; ++parts) end += 1 + std::strcspn(end + 1, "/");
  char pattern[440];
  size_t pl = size_t(end - type);
  if (pl >= sizeof pattern) return 0;
  std::memcpy(pattern, type, pl);
  pattern[pl] = '\0';
  dbgvptexts64 filter{};
  filter.count_dbgvptexts64 = 1;
  filter.text_dbgvptexts64[0] = pattern;
  env->home_filter = &filter;
  env->flags &= ~CIENV_FIRST_HOME_PENDING;
  hvdhome *cur = dbgr_cur_home(ctx);
  bool differs = cur && std::strcmp(cur->basedir, base) != 0;
  int ok = dbgvcis_set_homes_with_base(ctx, base);
  env->flags &= ~CIENV_FIRST_HOME_PENDING;
  env->home_filter = nullptr;
  if (!ok) {
    kgeres_where(ctx->gp, "dbgvcis_set_home_from_dir");
    return 0;
  }
  if (differs) dbgvciso_output(ctx, "HVD Base is set to %s\n", base);
  return 1;
}

void dbgvcis_cd(dbgc *ctx, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  const dbgvpcmd &cmd = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  char buf[512] = "";
  if (cmd.opt1_dbgvpcmd & DBGVP_O1_INCLIST) {
    if (!dbgvcis_cd_by_incid(ctx, cmd.number_dbgvpcmd)) {
      dbgvciso_output(ctx, "Cannot find directory for the incident [%u]\n", cmd.number_dbgvpcmd);
      return;
    }
    readCwd(buf, sizeof buf);
  } else {
    const char *text = cmd.text_dbgvpcmd ? cmd.text_dbgvpcmd : "";
    int32_t svc = int32_t(cmd.number_dbgvpcmd);
    if (chdirTo(text)) {
      readCwd(buf, sizeof buf);
    } else if (svc == 0 || env->home_list->count == 0) {
      dbgvciso_output(ctx, "Change to directory %s failed\n", text);
      return;
    } else if (env->home_list->count == 1) {
      if (!servicePath(ctx, svc, buf, sizeof buf)) {
        dbgvciso_output(ctx, "Change to directory %s failed\n", text);
        return;
      }
      if (!chdirTo(buf)) dbgvciso_output(ctx, "Change to directory %s failed\n", text);
    } else {
      dbgvcis_cd_wmulti_homes(ctx, text, svc);
      readCwd(buf, sizeof buf);
    }
  }
  if (!(env->flags & CIENV_BASE_FIXED)) {
    if (dbgvcis_set_homes_with_base(ctx, buf)) {
      dbgvciso_output(ctx, "HVD Base is set to %s\n", buf);
      return;
    }
  }
  clearErrors(ctx, "dbgvcis_cd");
  if (env->flags & (CIENV_HOMEPATH_SET | CIENV_BASE_FIXED)) return;
  dbgvcis_set_home_from_dir(ctx, buf);
}

}  // extern "C"
