// Command dispatch: the command table (what runs for each command id, and
// whether it needs a home and runs per home), the home checks drawn from it
// and the runner of per-home commands.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvcir.h"
#include "diag/package/dbgpapi.h"
#include "diag/viewer/dbgvfapi.h"
#include "diag/interpreter/dbgvd.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"

namespace {

using dbgcfr::fac;

[[noreturn]] void refuse(dbgc *ctx) { kgesec0(ctx->gp, fac(ctx), DBGVCI_ERR_UNSUPPORTED); }

const dbgvpcmd &cmdOf(const dbgvgstmt *stmt) { return stmt->pctx_dbgvgstmt.cmd_dbgvpctx; }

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

// The commands the dispatcher carries out itself.
void nothing(dbgc *, dbgvgstmt *) {}
void termoutOn(dbgc *, dbgvgstmt *) { dbgvcisso_setterm_on(); }
void termoutOff(dbgc *, dbgvgstmt *) { dbgvcisso_setterm_off(); }
void exitNow(dbgc *, dbgvgstmt *) { dbgvcise_exit(); }
void debug(dbgc *ctx, dbgvgstmt *stmt) {
  if (!dbgvdd_debug(ctx, stmt)) kgerse(ctx->gp);
}
void host(dbgc *ctx, dbgvgstmt *stmt) { dbgvcis_host(ctx, cmdOf(stmt).host_dbgvpcmd, 0); }
void echoOn(dbgc *, dbgvgstmt *) { cienvp->flags |= CIENV_ECHO; }
void echoOff(dbgc *, dbgvgstmt *) { cienvp->flags &= ~CIENV_ECHO; }
void gxk(dbgc *ctx, dbgvgstmt *stmt) {
  if (!dbgeudCmd(ctx, stmt)) kgerse(ctx->gp);
}
void zmw(dbgc *ctx, dbgvgstmt *stmt) {
  if (!dbgpdCmd(ctx, stmt)) kgerse(ctx->gp);
}
void setColumn(dbgc *, dbgvgstmt *stmt) { cienvp->column_text_width = int32_t(cmdOf(stmt).number_dbgvpcmd); }
void showControl(dbgc *ctx, dbgvgstmt *stmt) { runResultCommand(ctx, stmt, dbgvcis_query); }
void zmwHelp(dbgc *ctx, dbgvgstmt *stmt) {
  if (!dbgpdHelp(ctx, stmt)) kgerse(ctx->gp);
}
void gxkHelp(dbgc *ctx, dbgvgstmt *stmt) {
  if (!dbgeudHelp(ctx, stmt)) kgerse(ctx->gp);
}
void autoshellOn(dbgc *, dbgvgstmt *) { cienvp->flags |= CIENV_AUTOSHELL; }
void autoshellOff(dbgc *, dbgvgstmt *) {
  cienvp->flags &= ~CIENV_AUTOSHELL;
  cienvp->autoshell_env = 0;
}

// SHOW INCIDENT without a mode shows the basic one.
void showIncidents(dbgc *ctx, dbgvgstmt *stmt, int *cont) {
  dbgvpcmd &c = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  if (c.showmode_dbgvpcmd == 0) c.showmode_dbgvpcmd = DBGVP_MODE_BASIC;
  dbgvcis_show_incident(ctx, stmt, cont);
}

// A predicate or statement text with each ~name outside quotes replaced
// by the variable's value, as the command words are; an undefined name is
// an error. A "~" before anything but a name stays (the ~= operator).
std::string substituted(dbgc *ctx, const char *text, size_t len) {
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    char ch = text[i];
    if (ch == '\'' || ch == '"') {
      size_t j = i + 1;
      while (j < len && text[j] != ch) j += text[j] == '\\' && j + 1 < len ? 2 : 1;
      out.append(text + i, std::min(j + 1, len) - i);
      i = j;
      continue;
    }
    auto namech = [&](size_t k, bool first) {
      unsigned char c = static_cast<unsigned char>(text[k]);
      return std::isalpha(c) || c == '_' || (!first && (std::isdigit(c) || c == '$' || c == '#'));
    };
    if (ch != '~' || i + 1 >= len || !namech(i + 1, true)) {
      out += ch;
      continue;
    }
    size_t j = i + 1;
    while (j < len && namech(j, false)) ++j;
    std::string name(text + i + 1, j - i - 1);
    dbgvcis_var *e = nullptr;
    dbgvcis_get_var(ctx, name.c_str(), &e);
    if (!e) kgesec1(ctx->gp, fac(ctx), DBGVCI_ERR_NOVAR, KGE_STR(name.c_str()));
    out += e->value;
    i = j - 1;
  }
  return out;
}

// A row source groups and aggregates its own rows, not a join's: a SELECT
// over two relations that aggregates, groups or has a HAVING reads its
// join through a temporary view of the fields its clauses name, and
// groups that view's rows. Its where text stays with the join.
struct JoinSplit {
  std::string inner;   // the join's view text
  std::string outer;   // the statement over it
};

bool aggregatesJoin(const dbgvpcmd &c) {
  if (!c.rels_dbgvpcmd || c.rels_dbgvpcmd->count_dbgvprels != 2) return false;
  if (c.opt1_dbgvpcmd & (DBGVP_O1_GROUPBY | DBGVP_O1_HAVING)) return true;
  static const char *const kAggs[] = {"count", "sum", "min", "max", "avg"};
  const dbgvpfields *f = c.fields_dbgvpcmd;
  for (uint16_t i = 0; f && i < f->count_dbgvpfields && i < DBGVP_MAXFIELDS; ++i) {
    const dbgve_elem *e = f->func_dbgvpfields[i];
    if (!e || e->kind_dbgve_elem != DBGVE_FUNC || !e->name_dbgve_elem) continue;
    for (const char *a : kAggs)
      if (strcasecmp(e->name_dbgve_elem, a) == 0) return true;
  }
  return false;
}

bool identStart(char ch) { return std::isalpha(static_cast<unsigned char>(ch)) || ch == '_'; }
bool identChar(char ch) {
  return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$' || ch == '#';
}

// The statement cut at its top-level clause words (outside quotes and
// parentheses): select list, from list, where text and the rest (group
// by, having, order by, with their words); false for another shape.
bool cutClauses(const std::string &t, std::string *list, std::string *from, std::string *where, std::string *rest) {
  size_t at[4] = {std::string::npos, std::string::npos, std::string::npos, std::string::npos};  // from where rest
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char ch = t[i];
    if (ch == '\'' || ch == '"') {
      size_t j = i + 1;
      while (j < t.size() && t[j] != ch) ++j;
      i = j;
      continue;
    }
    if (ch == '(') ++depth;
    if (ch == ')') --depth;
    if (depth || !identStart(ch) || (i && identChar(t[i - 1]))) continue;
    size_t j = i;
    while (j < t.size() && (identChar(t[j]) || t[j] == '.')) ++j;
    std::string w = t.substr(i, j - i);
    if (at[0] == std::string::npos && strcasecmp(w.c_str(), "from") == 0) at[0] = i;
    else if (at[0] != std::string::npos && at[1] == std::string::npos && at[2] == std::string::npos &&
             strcasecmp(w.c_str(), "where") == 0)
      at[1] = i;
    else if (at[0] != std::string::npos && at[2] == std::string::npos &&
             (strcasecmp(w.c_str(), "group") == 0 || strcasecmp(w.c_str(), "having") == 0 ||
              strcasecmp(w.c_str(), "order") == 0))
      at[2] = i;
    i = j - 1;
  }
  size_t sel = 0;
  while (sel < t.size() && std::isspace(static_cast<unsigned char>(t[sel]))) ++sel;
  if (at[0] == std::string::npos || strncasecmp(t.c_str() + sel, "select", 6) != 0) return false;
  size_t fromEnd = std::min(at[1], at[2]);
  *list = t.substr(sel + 6, at[0] - sel - 6);
  *from = t.substr(at[0] + 4, fromEnd == std::string::npos ? std::string::npos : fromEnd - at[0] - 4);
  *where = at[1] == std::string::npos ? ""
                                      : t.substr(at[1] + 5, at[2] == std::string::npos ? std::string::npos
                                                                                       : at[2] - at[1] - 5);
  *rest = at[2] == std::string::npos ? "" : t.substr(at[2]);
  return true;
}

JoinSplit splitJoin(dbgc *ctx, const dbgvpcmd &c, const std::string &text, const char *jname) {
  std::string list, from, where, rest;
  if (!cutClauses(text, &list, &from, &where, &rest))
    kgesec1(ctx->gp, fac(ctx), 48337, KGE_STR("aggregates, GROUP BY or HAVING over a join written this way"));
  const char *rels[2] = {c.rels_dbgvpcmd->name_dbgvprels[0], c.rels_dbgvpcmd->name_dbgvprels[1]};
  const dbgripri *ri[2];
  for (int r = 0; r < 2; ++r) ri[r] = dbgrip_get_rinfo_full(ctx, 1, DBGRIP_RID_END, rels[r], DBGRIP_OBJID_END);
  auto fieldOf = [&](int r, const std::string &name) {
    for (uint16_t f = 0; ri[r] && ri[r]->fifp && f < ri[r]->fcnt && ri[r]->fifp[f].fname; ++f)
      if (strcasecmp(ri[r]->fifp[f].fname, name.c_str()) == 0) return true;
    return false;
  };
  // Each field named, qualified, and its column in the join's view.
  std::vector<std::string> refs, cols;
  auto column = [&](const std::string &qualified, const std::string &field) {
    for (size_t k = 0; k < refs.size(); ++k)
      if (strcasecmp(refs[k].c_str(), qualified.c_str()) == 0) return cols[k];
    // The field's own name where no other column took it: it heads the
    // answer's column.
    std::string name = field;
    for (const std::string &n : cols)
      if (strcasecmp(n.c_str(), field.c_str()) == 0) name = qualified.substr(0, qualified.find('.')) + "_" + field;
    refs.push_back(qualified);
    cols.push_back(name);
    return name;
  };
  auto map = [&](const std::string &t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
      char ch = t[i];
      if (ch == '\'' || ch == '"') {
        size_t j = i + 1;
        while (j < t.size() && t[j] != ch) ++j;
        out += t.substr(i, j + 1 - i);
        i = j;
        continue;
      }
      if (!identStart(ch) || (i && (identChar(t[i - 1]) || t[i - 1] == '.'))) {
        out += ch;
        continue;
      }
      size_t j = i;
      while (j < t.size() && (identChar(t[j]) || t[j] == '.')) ++j;
      std::string w = t.substr(i, j - i);
      size_t after = j;
      while (after < t.size() && std::isspace(static_cast<unsigned char>(t[after]))) ++after;
      size_t dot = w.find('.');
      std::string done = w;
      if (dot != std::string::npos) {
        std::string q = w.substr(0, dot), f = w.substr(dot + 1);
        for (int r = 0; r < 2; ++r)
          if (strcasecmp(q.c_str(), rels[r]) == 0) done = column(std::string(rels[r]) + "." + f, f);
      } else if (after >= t.size() || t[after] != '(') {
        // A name of one relation only is that relation's field.
        bool a = fieldOf(0, w), b = fieldOf(1, w);
        if (a != b) done = column(std::string(rels[a ? 0 : 1]) + "." + w, w);
      }
      out += done;
      i = j - 1;
    }
    return out;
  };
  JoinSplit s;
  std::string olist = map(list), orest = map(rest);
  if (refs.empty() && ri[0] && ri[0]->fifp && ri[0]->fifp[0].fname)
    column(std::string(rels[0]) + "." + ri[0]->fifp[0].fname, ri[0]->fifp[0].fname);
  s.inner = std::string("create or replace view ") + jname + " (";
  std::string sel;
  for (size_t k = 0; k < refs.size(); ++k) {
    s.inner += (k ? ", " : "") + cols[k];
    sel += (k ? ", " : "") + refs[k];
  }
  s.inner += ") as select " + sel + " from " + from;
  if (!where.empty()) s.inner += " where " + where;
  s.outer = "select " + olist + " from " + jname + " " + orest;
  return s;
}

// SELECT: a simple one as a per-home query, any other through a temporary
// view that is gone after the statement.
void selectStmt(dbgc *ctx, dbgvgstmt *stmt) {
  kgsmp *gp = ctx->gp;
  const dbgvpcmd &c = cmdOf(stmt);
  if (dbgvcis_select_analysis(ctx, stmt)) {
    dbgvcis_exec_cmd_wmulti_homes(ctx, stmt, 0, dbgvcis_query);
    return;
  }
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
  std::string text = substituted(ctx, lx.buf_dbgvlctx,
                                 strnlen(lx.buf_dbgvlctx, std::min<size_t>(lx.len_dbgvlctx, sizeof lx.buf_dbgvlctx)));
  char jname[sizeof name + 16] = "";
  if (aggregatesJoin(c)) {
    // The join's view is stored, for the statement's view to find by
    // name: the process id keeps it apart from other processes' ones.
    snprintf(jname, sizeof jname, "%.20s_j%d", name, int(getpid()));
    JoinSplit js = splitJoin(ctx, c, text, jname);
    if (!dbgripicv_internal_create_view(ctx, jname, js.inner.c_str(), 0, 0)) kgerse(gp);
    text = js.outer;
  }
  def += text;
  std::string query = std::string("select * from ") + name;
  dbgvgstmt inner;
  if (!dbgvgsi_stmt_init(ctx, &inner)) kgerse(gp);
  inner.flags_dbgvgstmt |= DBGVCI_STMT_INTERNAL;
  inner.caller_dbgvgstmt = const_cast<char *>(def.c_str());
  dbgvciec_exec_cmd(ctx, &inner, query.c_str());
  auto drop = [&](const char *view) {
    return kge_protect(gp, [&] {
      if (!dbgripdv_drop_view(ctx, view, 1)) kgerse(gp);
    }, [&](int e) {
      if (e == 48339) kgeres_where(gp, "dbgvcis_exec_one_cmd_select");
      else kgekeep(gp);
    });
  };
  int err = drop(name);
  int jerr = jname[0] ? kge_protect(gp, [&] {
    if (!dbgripdv_drop_view(ctx, jname, 0)) kgerse(gp);
  }, [&](int) { kgekeep(gp); }) : 0;
  int cleaned = dbgvgsc_stmt_cleanup(ctx, &inner);
  if ((err && err != 48339) || (jerr && jerr != 48339) || !cleaned) kgerse(gp);
}

// Whether a command needs a current home.
enum class Home : uint8_t {
  No,
  Yes,
  Trace,    // unless it names trace paths or files, and no incidents
  Alert,    // unless its predicate speaks of the alert's file name
  Package,  // as the packaging service decides
};
// With several homes selected a command is refused (One), runs once (Any)
// or runs once in each home (Each), with a header line before each home
// (EachHeaded).
enum class Homes : uint8_t { One, Any, Each, EachHeaded };

using Once = void (*)(dbgc *, dbgvgstmt *);

// A row runs once or per home; a row with neither handler is a command that
// parses but is not run here (refused).
struct Command {
  uint16_t id;
  Home home;
  Homes homes;
  Once once;
  dbgvcis_mhfn each;
};
constexpr Command once(dbgvpcmdid id, Home home, Homes homes, Once fn) { return {id, home, homes, fn, nullptr}; }
constexpr Command perHome(dbgvpcmdid id, Homes homes, dbgvcis_mhfn fn) { return {id, Home::Yes, homes, nullptr, fn}; }
constexpr Command refused(dbgvpcmdid id) { return {id, Home::No, Homes::Any, nullptr, nullptr}; }

constexpr Home No = Home::No, Yes = Home::Yes;
constexpr Homes One = Homes::One, Any = Homes::Any;

// One row for each command id, in id order (checked below).
constexpr Command kCommands[] = {
    once(DBGVP_CMD_EMPTY, No, Any, nothing),
    once(DBGVP_CMD_SPOOL_OFF, No, Any, dbgvcisso_spool_off),
    once(DBGVP_CMD_TERMOUT_ON, No, Any, termoutOn),
    once(DBGVP_CMD_TERMOUT_OFF, No, Any, termoutOff),
    once(DBGVP_CMD_EXIT, No, Any, exitNow),
    once(DBGVP_CMD_ECHO, No, Any, dbgvcise_echo),
    once(DBGVP_CMD_SHOW_TRACE, Home::Trace, Any, dbgvcis_show_trace),
    once(DBGVP_CMD_SHOW_TRACEFILE, Home::Trace, Any, dbgvcis_show_tracefile),
    once(DBGVP_CMD_SHOW_TRACEMAP, Home::Trace, Any, dbgvcis_show_tracemap),
    once(DBGVP_CMD_SHOW_CATALOG, Yes, One, dbgvcis_show_catalog),
    once(DBGVP_CMD_SET_HOMES, No, Any, dbgvcis_set_homepath),
    refused(DBGVP_CMD_SET_TRACEPATH),
    once(DBGVP_CMD_DESCRIBE, Yes, One, dbgvcis_describe),
    perHome(DBGVP_CMD_QUERY, Homes::Each, dbgvcis_query),
    perHome(DBGVP_CMD_SHOW_INCIDENT, Homes::Each, showIncidents),
    perHome(DBGVP_CMD_SHOW_PROBLEM, Homes::Each, dbgvcis_show_problem),
    once(DBGVP_CMD_SHOW_ALERT, Home::Alert, Any, dbgvcis_show_alert_wmulti_homes),
    once(DBGVP_CMD_DEBUG, No, Any, debug),
    once(DBGVP_CMD_RUN, No, Any, dbgvcirs_run_script),
    once(DBGVP_CMD_HOST, No, Any, host),
    once(DBGVP_CMD_DEFINE, No, Any, dbgvcis_define),
    once(DBGVP_CMD_UNDEFINE, No, Any, dbgvcis_undefine),
    once(DBGVP_CMD_LIST_DEFINE, No, Any, dbgvcis_list_define),
    once(DBGVP_CMD_ECHO_ON, No, Any, echoOn),
    once(DBGVP_CMD_ECHO_OFF, No, Any, echoOff),
    once(DBGVP_CMD_SPOOL_STATUS, No, Any, dbgvciss_spool_status),
    once(DBGVP_CMD_IMPORT, Yes, One, dbgvcis_import_export),
    once(DBGVP_CMD_EXPORT, Yes, One, dbgvcis_import_export),
    once(DBGVP_CMD_SPOOL, No, Any, dbgvciss_spool),
    once(DBGVP_CMD_HELP, No, Any, dbgvcis_help),
    once(DBGVP_CMD_GXK, Yes, One, gxk),
    once(DBGVP_CMD_ZMW, Home::Package, One, zmw),
    perHome(DBGVP_CMD_SWEEP, Homes::EachHeaded, dbgvcis_sweep),
    perHome(DBGVP_CMD_SHOW_INCDIR, Homes::EachHeaded, dbgvcis_show_incdir),
    once(DBGVP_CMD_SHOW_REPORT, Yes, One, dbgvcis_show_report),
    once(DBGVP_CMD_CREATE_REPORT, Yes, One, dbgvcis_create_report),
    once(DBGVP_CMD_SET_BROWSER, No, Any, dbgvcis_set_browser),
    once(DBGVP_CMD_SET_COLUMN, No, Any, setColumn),
    perHome(DBGVP_CMD_SHOW_HM_RUN, Homes::Each, dbgvcis_show_hm_run),
    once(DBGVP_CMD_SET_CONTROL, Yes, One, dbgvcis_set_control),
    once(DBGVP_CMD_SHOW_CONTROL, Yes, One, showControl),
    once(DBGVP_CMD_SET_ARRAYSIZE, No, Any, dbgvcis_set_arraysize),
    once(DBGVP_CMD_SHOW_HOMEPATH, No, Any, dbgvcis_show_homepath),
    once(DBGVP_CMD_SET_EDITOR, No, Any, dbgvcis_set_editor),
    once(DBGVP_CMD_SET_BASE, No, Any, dbgvcis_set_base),
    once(DBGVP_CMD_SHOW_BASE, No, Any, dbgvcis_show_base),
    once(DBGVP_CMD_SHOW_HOMES, No, Any, dbgvcis_show_homes),
    once(DBGVP_CMD_MERGE_ALERT, Yes, Any, dbgvcis_merge_alert),
    once(DBGVP_CMD_MERGE_FILE, Yes, Any, dbgvcis_merge_file),
    once(DBGVP_CMD_SET_EVENT, No, Any, dbgvcis_set_event),
    once(DBGVP_CMD_HELP_ZMW, No, Any, zmwHelp),
    once(DBGVP_CMD_HELP_GXK, No, Any, gxkHelp),
    once(DBGVP_CMD_VIEW_INTERNAL, No, Any, dbgvcis_view_file_int),
    once(DBGVP_CMD_PURGE, Yes, One, dbgvcis_purge),
    once(DBGVP_CMD_CREATE_HOME, No, Any, dbgvcis_create_home),
    once(DBGVP_CMD_CREATE_INCIDENT, Yes, One, dbgvcis_create_incident),
    once(DBGVP_CMD_ADD_INCIDENTFILE, Yes, One, dbgvcis_add_incident_file),
    once(DBGVP_CMD_AUTOSHELL_ON, No, Any, autoshellOn),
    once(DBGVP_CMD_AUTOSHELL_OFF, No, Any, autoshellOff),
    once(DBGVP_CMD_VIEW, Home::Trace, Any, dbgvcis_view_file),
    once(DBGVP_CMD_BEGIN_BACKUP, Yes, One, dbgvcis_backup),
    once(DBGVP_CMD_END_BACKUP, Yes, One, dbgvcis_backup),
    once(DBGVP_CMD_CD, No, Any, dbgvcis_cd),
    once(DBGVP_CMD_REPAIR_RELATION, Yes, One, dbgvcis_repair),
    once(DBGVP_CMD_REPAIR_SCHEMA, Yes, One, dbgvcis_repair),
    once(DBGVP_CMD_CREATE_XMLSCHEMA, No, Any, dbgvcis_create_xsd),
    once(DBGVP_CMD_XMLSCHEMA_MESSAGE, No, Any, dbgvcis_create_xsd),
    once(DBGVP_CMD_GENERATE_CATHVDVW, No, Any, dbgvcis_cathvdvw),
    once(DBGVP_CMD_MIGRATE_RELATION, Yes, One, dbgvcis_migrate),
    once(DBGVP_CMD_MIGRATE_SCHEMA, Yes, One, dbgvcis_migrate),
    once(DBGVP_CMD_INSERT, Yes, One, dbgvcis_do_dml),
    once(DBGVP_CMD_DELETE, Yes, One, dbgvcis_do_dml),
    once(DBGVP_CMD_UPDATE, Yes, One, dbgvcis_do_dml),
    once(DBGVP_CMD_SELECT, Yes, Any, selectStmt),
    once(DBGVP_CMD_COMMIT, Yes, One, dbgvcis_do_dml),
    once(DBGVP_CMD_ROLLBACK, Yes, One, dbgvcis_do_dml),
    once(DBGVP_CMD_CREATE_VIEW, No, Any, dbgvcis_do_ddl),
    once(DBGVP_CMD_DROP_VIEW, No, Any, dbgvcis_do_ddl),
};

static_assert(dbgvp_rows_match(kCommands, dbgvp_command_ids), "one command row for each command id, in id order");

// Ids of this range are no command here but need a home.
constexpr uint16_t kHomeRangeFirst = 2000, kHomeRangeLast = 2999;

const Command *rowOf(uint16_t id) {
  const Command *end = std::end(kCommands);
  const Command *c = std::lower_bound(std::begin(kCommands), end, id,
                                      [](const Command &row, uint16_t v) { return row.id < v; });
  return c != end && c->id == id ? c : nullptr;
}

}  // namespace

extern "C" {

int dbgvcis_need_home(dbgc *ctx, dbgvgstmt *stmt) {
  const dbgvpcmd &c = cmdOf(stmt);
  uint16_t id = c.cmdid_dbgvpcmd;
  const Command *row = rowOf(id);
  if (!row) return id >= kHomeRangeFirst && id <= kHomeRangeLast ? 1 : 0;
  switch (row->home) {
    case Home::No: return 0;
    case Home::Yes: return 1;
    case Home::Trace: return traceNeedsHome(c) ? 1 : 0;
    case Home::Alert: return containsWord(c.pred_dbgvpcmd, "filename") ? 0 : 1;
    case Home::Package: return dbgpdReqHome(ctx, stmt) ? 1 : 0;
  }
  return 0;
}

int dbgvcis_support_multihome(dbgc *, dbgvgstmt *stmt) {
  const Command *row = rowOf(cmdOf(stmt).cmdid_dbgvpcmd);
  return row && row->homes == Homes::One ? 0 : 1;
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
  if (dbgvcis_need_home(ctx, stmt)) {
    if (env->flags & CIENV_NO_BASE) kgesec0(gp, fac(ctx), DBGVCI_ERR_NOHOME);
    if (env->home_list && env->home_list->count > 1 && !dbgvcis_support_multihome(ctx, stmt))
      kgesec0(gp, fac(ctx), DBGVCI_ERR_MULTIHOME);
  }
  const Command *row = rowOf(cmdOf(stmt).cmdid_dbgvpcmd);
  // Substitution variables reach predicates too; the statement's own text
  // is given back however the command ends.
  dbgvpcmd &c = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  std::string pred;
  struct Restore {
    char *&slot;
    char *kept;
    ~Restore() { slot = kept; }
  } restore{c.pred_dbgvpcmd, c.pred_dbgvpcmd};
  if ((c.opt1_dbgvpcmd & DBGVP_O1_PRED) && c.pred_dbgvpcmd && std::strchr(c.pred_dbgvpcmd, '~')) {
    pred = substituted(ctx, c.pred_dbgvpcmd, std::strlen(c.pred_dbgvpcmd));
    c.pred_dbgvpcmd = pred.data();
  }
  if (row && row->each) {
    dbgvcis_exec_cmd_wmulti_homes(ctx, stmt, row->homes == Homes::EachHeaded, row->each);
    return 1;
  }
  if (!row || !row->once) refuse(ctx);
  row->once(ctx, stmt);
  return 1;
}

}  // extern "C"
