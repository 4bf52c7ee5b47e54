// INSERT, UPDATE, DELETE, COMMIT and ROLLBACK through the DML executor, and
// CREATE VIEW and DROP VIEW through the view service.
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgrdm.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvcir.h"
#include "diag/interpreter/dbgvcirv.h"
#include "diag/interpreter/dbgvm.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

namespace {

using dbgcfr::gp;

const dbgvpcmd &cmdOf(const dbgvgstmt *stmt) { return stmt->pctx_dbgvgstmt.cmd_dbgvpctx; }

constexpr int kErrViewName = 48344, kErrAppFunc = 48806;

}  // namespace

extern "C" {

void dbgvcis_add_lhs(dbgc *ctx, uint16_t id, const dbgvpcmd *c, dbgrdmhdl *h) {
  if (id == DBGVP_CMD_UPDATE) {
    for (dbgvpkeynode *n = c->keylist_dbgvpcmd ? dbgvp_key_first(c->keylist_dbgvpcmd) : nullptr; n;
         n = dbgvp_key_next(c->keylist_dbgvpcmd, n))
      dbgcfr::ok(ctx, dbgrdmlc_left_column(ctx, h, n->key_dbgvpkeynode));
    return;
  }
  if (const dbgvpfields *f = c->columns_dbgvpcmd)
    for (uint16_t i = 0; i < f->count_dbgvpfields; ++i) dbgcfr::ok(ctx, dbgrdmlc_left_column(ctx, h, f->name_dbgvpfields[i]));
}

void dbgvcis_add_rhs(dbgc *ctx, uint16_t id, const dbgvpcmd *c, dbgrdmhdl *h) {
  if (id == DBGVP_CMD_UPDATE) {
    for (dbgvpkeynode *n = c->keylist_dbgvpcmd ? dbgvp_key_first(c->keylist_dbgvpcmd) : nullptr; n;
         n = dbgvp_key_next(c->keylist_dbgvpcmd, n))
      dbgcfr::ok(ctx, dbgrdmrc_right_column(ctx, h, n->text_dbgvpkeynode));
    return;
  }
  if (const dbgvpfields *f = c->fields_dbgvpcmd)
    for (uint16_t i = 0; i < f->count_dbgvpfields; ++i) dbgcfr::ok(ctx, dbgrdmrc_right_column(ctx, h, f->name_dbgvpfields[i]));
}

void dbgvcis_do_dml(dbgc *ctx, dbgvgstmt *stmt) {
  const dbgvpcmd &c = cmdOf(stmt);
  uint16_t id = c.cmdid_dbgvpcmd;
  if (id == DBGVP_CMD_COMMIT || id == DBGVP_CMD_ROLLBACK) {
    auto **cur = reinterpret_cast<dbgrmxcxh **>(&ctx->rel_xaction);
    if (*cur) dbgcfr::ok(ctx, dbgrmxcct_commit_transaction_real(ctx, cur, id == DBGVP_CMD_COMMIT ? 0 : 1));
    dbgvciso_output(ctx, "\n%s\n", id == DBGVP_CMD_COMMIT ? "Transaction Committed" : "Transaction Rolled Back");
    return;
  }
  uint32_t op = id == DBGVP_CMD_UPDATE ? 1 : id == DBGVP_CMD_INSERT ? 2 : 0;
  const char *word = id == DBGVP_CMD_INSERT   ? "Inserted"
                     : id == DBGVP_CMD_DELETE ? "Deleted"
                     : id == DBGVP_CMD_UPDATE ? "Updated"
                                              : "";
  const char *pred = (c.opt1_dbgvpcmd & DBGVP_O1_PRED) ? c.pred_dbgvpcmd : nullptr;
  dbgrdmhdl *h = nullptr;
  dbgcfr::ok(ctx, dbgrdmo_operation(ctx, c.object_dbgvpcmd, pred, op, &h));
  if (id == DBGVP_CMD_INSERT) {
    if (c.columns_dbgvpcmd) dbgvcis_add_lhs(ctx, id, &c, h);
    dbgvcis_add_rhs(ctx, id, &c, h);
  } else if (id == DBGVP_CMD_UPDATE) {
    dbgvcis_add_lhs(ctx, id, &c, h);
    dbgvcis_add_rhs(ctx, id, &c, h);
  }
  uint32_t rows = 0;
  dbgcfr::ok(ctx, dbgrdme_execute(ctx, &h, &rows));
  dbgvciso_output(ctx, "\n%d %s %s\n", int(rows), rows == 1 ? "Row" : "Rows", word);
}

void dbgvcis_do_ddl(dbgc *ctx, dbgvgstmt *stmt) {
  const dbgvpcmd &c = cmdOf(stmt);
  uint16_t id = c.cmdid_dbgvpcmd;
  const char *name = c.object_dbgvpcmd ? c.object_dbgvpcmd : "";
  int legal = 0;
  dbgcfr::ok(ctx, dbgripln_legal_name(ctx, name, 0, &legal));
  if (!legal || dbgrmmdce_check_exists(ctx, name))
    kgesec1(gp(ctx), dbgc_fac(ctx), kErrViewName, KGE_TXT(name, strlen(name)));
  if (id == DBGVP_CMD_CREATE_VIEW) {
    dbgripcl cl{};
    char text[DBGRIPV_STMT_BUF];
    char *select = nullptr;
    dbgripcvs_create_view_syntax(ctx, &stmt->pctx_dbgvgstmt, &cl, text, &select);
    if (const dbgvpfields *f = c.fields_dbgvpcmd)
      for (uint16_t i = 0; i < f->count_dbgvpfields; ++i) {
        const char *fn = f->func_dbgvpfields[i] ? f->func_dbgvpfields[i]->name_dbgve_elem : nullptr;
        if (fn && dbgripis_app_func(ctx, fn)) kgesec1(gp(ctx), dbgc_fac(ctx), kErrAppFunc, KGE_TXT(fn, strlen(fn)));
      }
    char upper[DBGRIP_FNAME_SLOT + 1];
    snprintf(upper, sizeof upper, "%s", name);
    for (char *p = upper; *p; ++p)
      if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
    dbgcfr::ok(ctx, dbgripcv_create_view_full(ctx, upper, select, &cl, (c.opt2_dbgvpcmd & DBGVP_O2_REPLACE) != 0,
                                         (c.opt2_dbgvpcmd & DBGVP_O2_PUBLIC) != 0));
    if (!(c.opt2_dbgvpcmd & DBGVP_O2_TEMPORARY)) dbgvciso_output(ctx, "\nView %s Created\n", upper);
  } else if (id == DBGVP_CMD_DROP_VIEW) {
    dbgcfr::ok(ctx, dbgripdv_drop_view(ctx, name, 0));
    dbgvciso_output(ctx, "\nView %s Dropped\n", name);
  }
}

}  // extern "C"

// ---------------------------------------------------------------------------
// DESCRIBE: one line per field of fixed-width texts.

namespace {

constexpr int kErrDescribe = 48461;
constexpr size_t kName = 29, kType = 15, kNull = 11, kSurr = 39, kSurrBuf = 1024;

std::string cell(const char *text, size_t width) {
  std::string s(text ? text : "");
  if (s.size() > width) s.resize(width);
  s.resize(width, ' ');
  return s;
}

void descLine(dbgc *ctx, bool surr, const char *name, const char *type, const char *null, const char *stext) {
  if (surr)
    dbgvciso_output(ctx, "%s%c%s%c%s%c%s\n", cell(name, kName).c_str(), ' ', cell(type, kType).c_str(), ' ',
                    cell(null, kNull).c_str(), ' ', cell(stext, kSurr).c_str());
  else
    dbgvciso_output(ctx, "%s%c%s%c%s\n", cell(name, kName).c_str(), ' ', cell(type, kType).c_str(), ' ',
                    cell(null, kNull).c_str());
}

}  // namespace

extern "C" {

void dbgvcis_desc_fmt(dbgc *ctx, uint32_t kind, ...) {
  va_list ap;
  va_start(ap, kind);
  if (kind <= 1) {
    bool surr = va_arg(ap, int) != 0;
    va_end(ap);
    if (kind == 0) return descLine(ctx, surr, "Name", "Type", "NULL?", "Surrogate");
    std::string d1(kName, '-'), d2(kType, '-'), d3(kNull, '-'), d4(kSurr, '-');
    return descLine(ctx, surr, d1.c_str(), d2.c_str(), d3.c_str(), d4.c_str());
  }
  if (kind > 3) {
    va_end(ap);
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgvcis_desc_fmt", 1, KGE_NUM(kind));
    return;
  }
  const char *name = va_arg(ap, const char *);
  std::string type = va_arg(ap, const char *);
  if (kind == 3) type += va_arg(ap, const char *);   // "(%d)": the maximum length
  const char *null = va_arg(ap, const char *);
  bool surr = va_arg(ap, int) != 0;
  const char *stext = va_arg(ap, const char *);
  va_end(ap);
  descLine(ctx, surr, name, type.c_str(), null, stext);
}

int dbgvcis_desc(dbgc *ctx, void *, dbgvmhdl *h) {
  bool surr = (cienvp->flags & CIENV_DESCRIBE) != 0;
  dbgvcis_desc_fmt(ctx, 0, int(surr));
  dbgvcis_desc_fmt(ctx, 1, int(surr));
  for (const dbgvmcol *f = h->first; f; f = f->next) {
    char type[32], len[16] = "", stext[kSurrBuf] = "";
    bool notnull = f->flags & DBGVM_COL_NOTNULL;
    bool has = surr && (f->flags & DBGVM_COL_SURR) && f->surr && f->surrlen > 0;
    const char *null = notnull ? "NOT NULL" : "";
    switch (f->type) {
      case DBGVCIR_T_UB8: case DBGVCIR_T_SEQ: case DBGVCIR_T_SB8: case DBGVCIR_T_UB4: case DBGVCIR_T_SB4:
      case DBGVCIR_T_JNUM: snprintf(type, sizeof type, "number"); break;
      case DBGVCIR_T_JDAT: snprintf(type, sizeof type, "date"); break;
      case DBGVCIR_T_JTIM: snprintf(type, sizeof type, "timestamp"); break;
      case DBGVCIR_T_TEXT:
        snprintf(type, sizeof type, "text");
        snprintf(len, sizeof len, "(%d)", int(f->width));
        break;
      case DBGVCIR_T_RAW:
        snprintf(type, sizeof type, "binary");
        snprintf(len, sizeof len, "(%d)", int(f->width));
        break;
      case DBGVCIR_T_BFILE: snprintf(type, sizeof type, "bfile"); break;
      default:
        dbgvciso_output(ctx, "  %15s\n", "unknown type");
        continue;
    }
    if (notnull && (f->type == DBGVCIR_T_TEXT || f->type == DBGVCIR_T_RAW)) null = "N";
    if (has) {
      dbgvcir_col c{};
      c.type = f->type;
      c.value = f->surr;
      c.value_len = f->surrlen;
      if (f->type == DBGVCIR_T_TEXT) {
        snprintf(stext, 41, "%.*s", int(f->surrlen < 40 ? f->surrlen : 40), static_cast<const char *>(f->surr));
      } else if (f->type == DBGVCIR_T_RAW) {
        uint32_t w = 0;
        memcpy(&w, f->surr, f->surrlen < 4 ? f->surrlen : 4);
        snprintf(stext, sizeof stext, "%X", w);
      } else {
        dbgvcir_value_text(ctx, &c, stext, sizeof stext);
      }
    }
    if (len[0])
      dbgvcis_desc_fmt(ctx, 3, f->name, type, len, null, int(surr), stext);
    else
      dbgvcis_desc_fmt(ctx, 2, f->name, type, null, int(surr), stext);
  }
  return 1;
}

void dbgvcis_describe(dbgc *ctx, dbgvgstmt *stmt) {
  cienv *env = cienvp;
  kgsmp *g = gp(ctx);
  const dbgvpcmd &c = cmdOf(stmt);
  char saved[sizeof(hvdhome::homedir)] = "";
  bool switched = false;
  // Back to the home that was current, through the client home.
  auto restore = [&]() -> bool {
    if (switched && saved[0])
      return dbgvcis_use_home(ctx, saved) != 0;
    return true;
  };
  kge_protect(g, [&] {
    const char *path = (c.opt1_dbgvpcmd & DBGVP_O1_HOMES) && c.homes_dbgvpcmd && c.homes_dbgvpcmd->count_dbgvptexts64
                           ? c.homes_dbgvpcmd->text_dbgvptexts64[0]
                           : nullptr;
    if (path) {
      int32_t mark = kgetop(g);
      int valid = dbgrfivah_is_valid_hvdhome(ctx, path, 0);
      kge::drop_to(g, mark);
      if (valid) {
        if (hvdhome *cur = dbgr_cur_home(ctx)) snprintf(saved, sizeof saved, "%s", cur->homedir);
        switched = true;
        if (!dbgrsca_set_client_hvdhome(ctx, path) || !dbgrsarh_set_hvdread_homeloc(ctx, 1) ||
            !dbgrsawh_set_hvdwrite_homeloc(ctx, 1))
          kgerse(g);
      } else {
        // Not a home: said, and the relation of the current home is shown.
        kgerec1(g, dbgc_fac(ctx), DBGVCI_ERR_NOTHOME, KGE_TXT(path, strlen(path)));
        dbgvcis_print_err(ctx, 0, 0);
      }
    }
    if (c.opt1_dbgvpcmd & DBGVP_O1_SURROGATE) env->flags |= CIENV_DESCRIBE;
    if (!dbgvm_desc_wcmd(ctx, stmt, dbgvcis_desc, env)) kgerse(g);
    env->flags &= ~CIENV_DESCRIBE;
    if (!restore()) kgerse(g);
  }, [&](int) {
    env->flags &= ~CIENV_DESCRIBE;
    int32_t mark = kgetop(g);
    restore();
    kge::drop_to(g, mark);
    kgesec0(g, dbgc_fac(ctx), kErrDescribe);
  });
}

}  // extern "C"
