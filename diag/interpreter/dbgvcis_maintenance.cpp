// Repository maintenance commands of the interpreter: GENERATE CATHVDVW,
// CREATE STAGING XMLSCHEMA, MIGRATE, REPAIR, EXPORT, IMPORT, SET CONTROL
// and SET EVENT.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgreev.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "kernel/kgapi.h"

namespace {

constexpr int32_t kErrNoRel = 48210;

const dbgvpcmd &cmdOf(const dbgvgstmt *stmt) { return stmt->pctx_dbgvgstmt.cmd_dbgvpctx; }
using dbgcfr::ok;

// The context whose output a running EXPORT, IMPORT or REPAIR reports to.
thread_local dbgc *t_ctx = nullptr;

int viewerOut(dbgreeenv *, const char *fmt, ...) {
  char buf[DBGVCI_OUTBUF];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (t_ctx) dbgvciso_output(t_ctx, "%s", buf);
  return n;
}

// Runs one command of the export entry with the interpreter's output; a
// failure is raised.
void viewerMain(dbgc *ctx, uint32_t cmd, dbgreeenv &env) {
  env.cmd = cmd;
  env.out = viewerOut;
  t_ctx = ctx;
  int r = dbgree_viewer_main(ctx, cmd, &env);
  t_ctx = nullptr;
  ok(ctx, r);
}

}  // namespace
extern "C" {

void dbgvcis_cathvdvw(dbgc *ctx, dbgvgstmt *) {
  dbgvciso_output(ctx, "Generating CATHVDVW\n");
  ok(ctx, dbgripgca_generate_cat_hvd(ctx));
}

void dbgvcis_create_xsd(dbgc *ctx, dbgvgstmt *stmt) {
  if (cmdOf(stmt).cmdid_dbgvpcmd == DBGVP_CMD_CREATE_XMLSCHEMA) ok(ctx, dbgripxsd_create_xsd(ctx));
  dbgvciso_output(ctx, "%s", "XML Schema Created\n");
}

void dbgvcis_migrate(dbgc *ctx, dbgvgstmt *stmt) {
  const dbgvpcmd &c = cmdOf(stmt);
  if (c.cmdid_dbgvpcmd == DBGVP_CMD_MIGRATE_RELATION) {
    const char *name = c.text_dbgvpcmd ? c.text_dbgvpcmd : "";
    uint32_t rid = dbgripgri_get_rid(ctx, name);
    if (rid == 0xffff) kgesec0(ctx->gp, dbgc_fac(ctx), kErrNoRel);
    ok(ctx, dbgripmr_migrate_relation(ctx, rid, 1));
    dbgvciso_output(ctx, "Relation migrated.\n");
    return;
  }
  ok(ctx, dbgripams_automigr_schema(ctx, 1));
  dbgvciso_output(ctx, "Schema migrated.\n");
}

void dbgvcis_repair(dbgc *ctx, dbgvgstmt *stmt) {
  const dbgvpcmd &c = cmdOf(stmt);
  ok(ctx, dbgripchvdv_check_hvd_version(ctx, c.text_dbgvpcmd ? c.text_dbgvpcmd : ""));
  dbgreeenv env{};
  env.relname = c.text_dbgvpcmd;
  viewerMain(ctx, c.cmdid_dbgvpcmd, env);
}

void dbgvcis_import_export(dbgc *ctx, dbgvgstmt *stmt) {
  const dbgvpcmd &c = cmdOf(stmt);
  dbgreeenv env{};
  if (const dbgvpimpexp *x = c.impexp_dbgvpcmd) {
    // The parser's option bits are the entry's; its relation mark is not.
    env.opts.flags = uint16_t(x->bits_dbgvpimpexp & (DBGREE_O_PRED | DBGREE_O_FILE | DBGREE_O_DIR | DBGREE_O_OVERWRITE));
    env.opts.relname = x->relation_dbgvpimpexp;
    env.opts.pred = x->pred_dbgvpimpexp;
    env.opts.file = x->file_dbgvpimpexp;
    env.opts.dir = x->dir_dbgvpimpexp;
  }
  viewerMain(ctx, c.cmdid_dbgvpcmd, env);
}

void dbgvcis_set_control(dbgc *ctx, dbgvgstmt *stmt) {
  const dbgvpctrl *l = cmdOf(stmt).control_dbgvpcmd;
  dbgrupctl_pair pairs[DBGVP_MAXCTRL];
  dbgrupctl_list list{0, pairs};
  for (uint32_t i = 0; l && i < l->count_dbgvpctrl && i < DBGVP_MAXCTRL; ++i) {
    const dbgvpdef *d = l->pair_dbgvpctrl[i];
    if (!d) continue;
    pairs[list.count++] = {d->name_dbgvpdef ? d->name_dbgvpdef : "", d->value_dbgvpdef ? d->value_dbgvpdef : ""};
  }
  ok(ctx, dbgrupsac_set_hvd_control(ctx, &list));
}

void dbgvcis_set_event(dbgc *ctx, dbgvgstmt *stmt) {
  const char *text = cmdOf(stmt).text_dbgvpcmd;
  if (!text) text = "";
  dbgdPrsCtx *h = nullptr;
  ok(ctx, dbgdInitParse(ctx, &h));
  int r = dbgdParseCmd(ctx, nullptr, nullptr, h, text, uint32_t(strlen(text)), 0, 0, nullptr);
  int end = dbgdEndParse(ctx, &h);
  ok(ctx, r);
  ok(ctx, end);
}

}  // extern "C"

extern "C" {

int dbgvcis_select_analysis(dbgc *ctx, dbgvgstmt *stmt) {
  const dbgvpcmd &c = cmdOf(stmt);
  if ((c.opt1_dbgvpcmd & (DBGVP_O1_GROUPBY | DBGVP_O1_HAVING)) || (c.rels_dbgvpcmd && c.rels_dbgvpcmd->count_dbgvprels > 1))
    return 0;
  const dbgvpfields *f = c.fields_dbgvpcmd;
  bool plain = true;
  for (uint16_t i = 0; f && i < f->count_dbgvpfields && i < DBGVP_MAXFIELDS; ++i) {
    const dbgve_elem *e = f->func_dbgvpfields[i];
    if (e && e->kind_dbgve_elem == DBGVE_FUNC) {
      const char *name = e->name_dbgve_elem ? e->name_dbgve_elem : "";
      if (dbgripis_app_func(ctx, name)) kgesec1(ctx->gp, dbgc_fac(ctx), 48806, KGE_STR(name));
      plain = false;
      continue;
    }
    int16_t idx = 0;
    if (f->name_dbgvpfields[i] && dbgrmmdvf_virtual_field(ctx, f->name_dbgvpfields[i], &idx) < 0) plain = false;
  }
  return plain ? 1 : 0;
}

}  // extern "C"
