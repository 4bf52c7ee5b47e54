// CREATE REPORT and SHOW REPORT over the table of report components; a
// report is printed, or handed to the user's browser.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/language/dbgvapi.h"
#include "kernel/kgapi.h"
#include "diag/health/dbghmapi.h"
#include "diag/viewer/dbgvfapi.h"
#include "platform/runtime/slrt.h"

namespace {

constexpr int32_t kErrNoComp = 48492, kErrCreate = 48482, kErrNoRel = 48210, kErrRunRel = 48481;
constexpr size_t kBlock = 8096;

const dbgvpcmd &cmdOf(const dbgvgstmt *stmt) { return stmt->pctx_dbgvgstmt.cmd_dbgvpctx; }
using dbgcfr::fac;

const char *reportId(const dbgvgstmt *stmt) {
  const dbgvpreport *r = cmdOf(stmt).report_dbgvpcmd;
  return r && r->id_dbgvpreport ? r->id_dbgvpreport : "";
}

}  // namespace

extern "C" {

int dbgvcis_report_getname_dummy(dbgc *, const char *, char *, uint32_t *len) {
  *len = 0;
  return 1;
}
int dbgvcis_report_create_dummy(dbgc *, const char *) { return 1; }

const dbgvcis_reportcomp report_table_dbgvcis[] = {
    {1, "viewer", dbgvt_report_getname, dbgvt_report_create},
    {2, "hm_run", dbghmr_hvd_report_getname_cbf, dbghmr_hvd_report_create_cbf},
    {0, "", dbgvcis_report_getname_dummy, dbgvcis_report_create_dummy},
};

uint16_t dbgvcis_get_report_comp(const dbgvgstmt *stmt) {
  const dbgvpreport *r = cmdOf(stmt).report_dbgvpcmd;
  const char *name = r && r->type_dbgvpreport ? r->type_dbgvpreport : "";
  for (const dbgvcis_reportcomp &row : report_table_dbgvcis) {
    if (!row.id) break;
    if (strcasecmp(name, row.name) == 0) return row.id;
  }
  return 0;
}

// The row of a component whose callbacks are linked in; a component that
// is not is unknown here.
static const dbgvcis_reportcomp *rowOf(dbgc *ctx, const dbgvgstmt *stmt) {
  uint16_t id = dbgvcis_get_report_comp(stmt);
  for (const dbgvcis_reportcomp &row : report_table_dbgvcis)
    if (id && row.id == id && row.create && row.getname) return &row;
  kgesec0(ctx->gp, fac(ctx), kErrNoComp);
}

void dbgvcis_create_report(dbgc *ctx, dbgvgstmt *stmt) {
  const dbgvcis_reportcomp *row = rowOf(ctx, stmt);
  kgsmp *gp = ctx->gp;
  int err = kge_protect(gp, [&] { row->create(ctx, reportId(stmt)); }, [&](int) { kgekeep(gp); });
  if (err) kgesec0(gp, fac(ctx), kErrCreate);
}

void dbgvcis_show_report(dbgc *ctx, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  kgsmp *gp = ctx->gp;
  int32_t mark = kgetop(gp);
  int err = kge_protect(gp, [&] {
    const dbgvcis_reportcomp *row = rowOf(ctx, stmt);
    char path[513] = "";
    uint32_t len = sizeof path - 1;
    row->getname(ctx, reportId(stmt), path, &len);
    if (len == 0) return;
    if (len > sizeof path - 1) len = sizeof path - 1;
    path[len] = '\0';
    if (env->flags & CIENV_BROWSER_SET) {
      // The browser's own words stay words; the path is one argument.
      std::string script = std::string(env->browser) + " \"$1\" &";
      const char *sh = dbgvcis_shell();
      const char *argv[] = {sh, "-fc", script.c_str(), sh, path, nullptr};
      slerc se;
      if (!dbgvcis_run_program(argv, 0, &se)) {
        kgersc(gp, &se);
        kgerse(gp);
      }
      return;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) kgesec1(gp, fac(ctx), DBGVCI_ERR_ARGS, KGE_STR(path));
    char buf[kBlock];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      dbgvcisob_output_buf(ctx, buf, size_t(n));
    }
    close(fd);
  }, [&](int) { kgekeep(gp); });
  if (!err) return;
  if (kge::raised_since(gp, mark, kErrNoRel)) kgesec0(gp, fac(ctx), kErrRunRel);
  kgerse(gp);
}

}  // extern "C"
