// Command dispatch: the home checks, the map from command id to the code
// that runs, and the runner of per-home commands.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/core/dbgcfr.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvcir.h"
#include "diag/interpreter/dbgvcix.h"
#include "diag/interpreter/dbgvd.h"
#include "diag/repository/catalog/dbgripv.h"
#include "diag/repository/file/dbgr.h"
#include "kernel/kge.h"

namespace {

using dbgcfr::fac;

[[noreturn]] void refuse(dbgc *ctx) { kgesec0(ctx->gp, fac(ctx), DBGVCI_ERR_UNSUPPORTED); }

const dbgvpcmd &cmdOf(const dbgvgstmt *stmt) { return stmt->pctx_dbgvgstmt.cmd_dbgvpctx; }

using Fn1 = void (*)(dbgc *, dbgvgstmt *);

struct One {
  uint16_t id;
  Fn1 fn;
};

// Commands run once by a handler of their own; a null handler is one not
// linked into this program.
const One kOnce[] = {
    {6, dbgvcis_show_trace},          {7, dbgvcis_show_tracefile},   {8, dbgvcis_show_tracemap},
    {9, dbgvcis_show_catalog},        {10, dbgvcis_set_homepath},    {12, dbgvcis_describe},
    {16, dbgvcis_show_alert_wmulti_homes}, {27, dbgvcis_import_export}, {28, dbgvcis_import_export},
    {30, dbgvcis_help},               {35, dbgvcis_show_report},     {36, dbgvcis_create_report},
    {37, dbgvcis_set_browser},        {40, dbgvcis_set_control},     {42, dbgvcis_set_arraysize},
    {43, dbgvcis_show_homepath},      {44, dbgvcis_set_editor},      {45, dbgvcis_set_base},
    {46, dbgvcis_show_base},          {47, dbgvcis_show_homes},      {49, dbgvcis_merge_alert},
    {50, dbgvcis_merge_file},         {51, dbgvcis_set_event},       {54, dbgvcis_view_file_int},
    {55, dbgvcis_purge},              {57, dbgvcis_create_home},     {58, dbgvcis_create_incident},
    {59, dbgvcis_add_incident_file},  {63, dbgvcis_view_file},       {65, dbgvcis_backup},
    {66, dbgvcis_backup},             {67, dbgvcis_cd},              {68, dbgvcis_repair},
    {69, dbgvcis_repair},             {70, dbgvcis_create_xsd},      {71, dbgvcis_create_xsd},
    {72, dbgvcis_cathvdvw},           {73, dbgvcis_migrate},         {74, dbgvcis_migrate},
    {75, dbgvcis_do_dml},             {76, dbgvcis_do_dml},          {77, dbgvcis_do_dml},
    {79, dbgvcis_do_dml},             {80, dbgvcis_do_dml},          {81, dbgvcis_do_ddl},
    {82, dbgvcis_do_ddl},
};

struct Multi {
  uint16_t id;
  dbgvcis_mhfn fn;
  int headers;
};
const Multi kMulti[] = {
    {13, dbgvcis_query, 0},  {14, dbgvcis_show_incident, 0}, {15, dbgvcis_show_problem, 0},
    {33, dbgvcis_sweep, 1},  {34, dbgvcis_show_incdir, 1},   {39, dbgvcis_show_hm_run, 0},
};

// Trace commands need a home unless they name paths or files, and then
// only when they name incidents too.
bool traceNeedsHome(const dbgvpcmd &c) {
  bool named = c.opt1_dbgvpcmd & (DBGVP_O1_TRACEPATHS | DBGVP_O1_FILES);
  if (!named) return true;
  return c.opt1_dbgvpcmd & DBGVP_O1_INCLIST;
}

bool containsWord(const char *text, const char *word) {
  if (!text) return false;
  size_t n = std::strlen(word);
  for (const char *p = text; *p; ++p)
    if (strncasecmp(p, word, n) == 0) return true;
  return false;
}

void runResultCommand(dbgc *ctx, dbgvgstmt *stmt, dbgvcis_mhfn fn) {
  cienv *env = cienvp;
  dbgvcir_ctx rcbuf{};
  dbgvcir_ctx *rctx = &rcbuf;
  env->result_ctx = rctx;
  env->flags &= ~CIENV_RESULT_CTX_OPEN;
  int cont = 0;
  kgsmp *gp = ctx->gp;
  int err = kge_protect(gp, [&] { fn(ctx, stmt, &cont); }, [&](int) { kgekeep(gp); });
  if (env->flags & CIENV_RESULT_CTX_OPEN) {
    dbgvcir_term_ctx(ctx, rctx);
    dbgvcis_ostream_term(ctx);
    env->flags &= ~CIENV_RESULT_CTX_OPEN;
  }
  env->result_ctx = nullptr;
  if (err) kgerse(gp);
}

}  // namespace

extern "C" {

int dbgvcis_need_home(dbgc *ctx, dbgvgstmt *stmt) {
  const dbgvpcmd &c = cmdOf(stmt);
  uint16_t id = c.cmdid_dbgvpcmd;
  switch (id) {
    case 9: case 12: case 13: case 14: case 15: case 27: case 28: case 31: case 33: case 34:
    case 35: case 36: case 39: case 40: case 41: case 49: case 50: case 55: case 58: case 59:
    case 65: case 66: case 68: case 69: case 73: case 74: case 75: case 76: case 77: case 78:
    case 79: case 80:
      return 1;
    case 6: case 7: case 8: case 63:
      return traceNeedsHome(c) ? 1 : 0;
    case 16:
      return containsWord(c.pred_dbgvpcmd, "filename") ? 0 : 1;
    case 32:
      // The packaging service decides.
      return dbgpdReqHome(ctx, stmt) ? 1 : 0;
    default:
      if (id >= 2000 && id <= 2999) return 1;
      return 0;
  }
}

int dbgvcis_support_multihome(dbgc *, dbgvgstmt *stmt) {
  switch (cmdOf(stmt).cmdid_dbgvpcmd) {
    case 9: case 12: case 27: case 28: case 31: case 32: case 35: case 36: case 40: case 41:
    case 55: case 58: case 59: case 65: case 66: case 68: case 69: case 73: case 74: case 75:
    case 76: case 77: case 79: case 80:
      return 0;
    default:
      return 1;
  }
}

void dbgvcise_exit(void) {
  if (cienvp) cienvp->flags |= CIENV_EXIT;
}

void dbgvcis_exec_cmd_wmulti_homes(dbgc *ctx, dbgvgstmt *stmt, int headers, dbgvcis_mhfn fn) {
  cienv *env = cienvp;
  kgsmp *gp = ctx->gp;
  dbgvcis_homelist *hl = env->home_list;
  if (!hl || hl->count == 0) kgesec0(gp, fac(ctx), DBGVCI_ERR_NOHOME);
  dbgvcir_ctx rcbuf{};
  dbgvcir_ctx *rctx = &rcbuf;
  env->result_ctx = rctx;
  env->flags &= ~CIENV_RESULT_CTX_OPEN;
  auto *head = reinterpret_cast<dbgvcis_home *>(&hl->next);
  uint32_t n = 0;
  for (dbgvcis_home *h = hl->next; h != head && n < hl->count; h = h->next, ++n) {
    if (headers) {
      dbgvciso_output(ctx, "\nHVD Home = %s:\n", h->path);
      dbgvciso_output(ctx, "%s\n", "*************************************************************************");
    }
    int cont = 0;
    int err = kge_protect(gp, [&] {
      if (!dbgvcis_use_home(ctx, h->path)) kgerse(gp);
      fn(ctx, stmt, &cont);
    }, [&](int) { kgekeep(gp); });
    if (err) {
      char text[4 * DBGVCI_ERRBUF + 1];
      size_t len = dbgvcis_error_text(ctx, text, sizeof text);
      while (len && text[len - 1] == '\n') text[--len] = '\0';
      kgeres_where(gp, "dbgvcis_exec_cmd_wmulti_homes");
      dbgvciso_output(ctx, "%s\n", text);
    }
    if (!cont) break;
  }
  if (env->flags & CIENV_RESULT_CTX_OPEN) {
    dbgvcir_term_ctx(ctx, rctx);
    dbgvcis_ostream_term(ctx);
    env->flags &= ~CIENV_RESULT_CTX_OPEN;
  }
  env->result_ctx = nullptr;
}

int dbgvcis_exec_one_cmd(dbgc *ctx, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  kgsmp *gp = ctx->gp;
  dbgvpcmd &c = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  uint16_t id = c.cmdid_dbgvpcmd;
  if (dbgvcis_need_home(ctx, stmt)) {
    if (env->flags & CIENV_NO_BASE) kgesec0(gp, fac(ctx), DBGVCI_ERR_NOHOME);
    if (env->home_list && env->home_list->count > 1 && !dbgvcis_support_multihome(ctx, stmt))
      kgesec0(gp, fac(ctx), DBGVCI_ERR_MULTIHOME);
  }
  switch (id) {
    case 0: return 1;
    case 1: dbgvcisso_spool_off(ctx, stmt); return 1;
    case 2: dbgvcisso_setterm_on(); return 1;
    case 3: dbgvcisso_setterm_off(); return 1;
    case 4: dbgvcise_exit(); return 1;
    case 5: dbgvcise_echo(ctx, stmt); return 1;
    case 17:
      if (!dbgvdd_debug(ctx, stmt)) kgerse(gp);
      return 1;
    case 18: dbgvcirs_run_script(ctx, stmt); return 1;
    case 19:
      dbgvcis_host(ctx, c.host_dbgvpcmd, 0);
      return 1;
    case 21: dbgvcis_define(ctx, stmt); return 1;
    case 22: dbgvcis_undefine(ctx, stmt); return 1;
    case 23: dbgvcis_list_define(ctx, stmt); return 1;
    case 24: env->flags |= CIENV_ECHO; return 1;
    case 25: env->flags &= ~CIENV_ECHO; return 1;
    case 26: dbgvciss_spool_status(ctx, stmt); return 1;
    case 29: dbgvciss_spool(ctx, stmt); return 1;
    case 31:
      if (!dbgeudCmd(ctx, stmt)) kgerse(gp);
      return 1;
    case 32:
      if (!dbgpdCmd(ctx, stmt)) kgerse(gp);
      return 1;
    case 38: env->column_text_width = int32_t(c.number_dbgvpcmd); return 1;
    case 41:
      runResultCommand(ctx, stmt, dbgvcis_query);
      return 1;
    case 52:
      if (!dbgpdHelp(ctx, stmt)) kgerse(gp);
      return 1;
    case 53:
      if (!dbgeudHelp(ctx, stmt)) kgerse(gp);
      return 1;
    case 61: env->flags |= CIENV_AUTOSHELL; return 1;
    case 62:
      env->flags &= ~CIENV_AUTOSHELL;
      env->autoshell_env = 0;
      return 1;
    case 78: {
      if (dbgvcis_select_analysis(ctx, stmt)) {
        dbgvcis_exec_cmd_wmulti_homes(ctx, stmt, 0, dbgvcis_query);
        return 1;
      }
      // Through a temporary view that is gone after the statement.
      uint64_t objid = 0;
      if (!dbgripvo_view_objid(ctx, &objid)) kgerse(gp);
      char name[32];
      snprintf(name, sizeof name, "t_%llu", static_cast<unsigned long long>(objid));
      const dbgvlctx &lx = stmt->pctx_dbgvgstmt.lex_dbgvpctx;
      std::string def = std::string("create or replace temporary view ") + name;
      const dbgvpfields *proj = c.fields_dbgvpcmd;
      if (proj && !proj->zero_dbgvpfields) {
        def += " (";
        for (uint16_t i = 0; i < proj->count_dbgvpfields; ++i)
          def += (i ? ", col_alias_" : "col_alias_") + std::to_string(i);
        def += ") ";
      }
      def += " as ";
      // The lexer's buffer holds what was read of this statement only up to
      // its length; a longer statement before it may have left more.
      def.append(lx.buf_dbgvlctx, strnlen(lx.buf_dbgvlctx, std::min<size_t>(lx.len_dbgvlctx, sizeof lx.buf_dbgvlctx)));
      std::string query = std::string("select * from ") + name;
      dbgvgstmt inner;
      if (!dbgvgsi_stmt_init(ctx, &inner)) kgerse(gp);
      inner.flags_dbgvgstmt |= DBGVCI_STMT_INTERNAL;
      inner.caller_dbgvgstmt = const_cast<char *>(def.c_str());
      dbgvciec_exec_cmd(ctx, &inner, query.c_str());
      int err = kge_protect(gp, [&] {
        if (!dbgripdv_drop_view(ctx, name, 1)) kgerse(gp);
      }, [&](int e) {
        if (e == 48339) kgeres_where(gp, "dbgvcis_exec_one_cmd_select");
        else kgekeep(gp);
      });
      int cleaned = dbgvgsc_stmt_cleanup(ctx, &inner);
      if ((err && err != 48339) || !cleaned) kgerse(gp);
      return 1;
    }
    default: break;
  }
  for (const Multi &m : kMulti) {
    if (m.id != id) continue;
    if (!m.fn) refuse(ctx);
    // SHOW INCIDENT without a mode shows the basic one.
    if (id == 14 && c.showmode_dbgvpcmd == 0) c.showmode_dbgvpcmd = DBGVP_MODE_BASIC;
    dbgvcis_exec_cmd_wmulti_homes(ctx, stmt, m.headers, m.fn);
    return 1;
  }
  for (const One &o : kOnce) {
    if (o.id != id) continue;
    if (!o.fn) refuse(ctx);
    o.fn(ctx, stmt);
    return 1;
  }
  refuse(ctx);
}

}  // extern "C"
