// The interpreter's GXK commands and HELP GXK over the user-action
// relations; the default incident and the test login live in the
// interpreter's environment. Output goes through the interpreter.
#include "diag/interpreter/dbgeudc.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgeapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

namespace {

using dbgcfr::gp;

const std::string kStars(58, '*');
const std::string kDashes(58, '-');

#define out(...) dbgvciso_output(ctx, __VA_ARGS__)

void label(dbgc *ctx, const char *l, const char *text, size_t len) {
  out("   %-30s %.*s\n", l, int(len), text);
}
void label(dbgc *ctx, const char *l, const char *text) { out("   %-30s %s\n", l, text); }
void labeln(dbgc *ctx, const char *l, int64_t v) { out("   %-30s %d\n", l, int(v)); }

// Without a running interpreter there is no default incident and no login.
uint64_t env_incident() { return cienvp ? cienvp->gxk_default_incident : 0; }
uint64_t env_flags() { return cienvp ? cienvp->gxk_test_flags : 0; }

void time_text(dbgc *ctx, const ldidate *d, uint16_t len, char *buf, const char *tag) {
  buf[0] = 0;
  if (!len) return;
  if (!ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  size_t n = 0;
  int32_t rc = LdiDateToString(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd), d, 6,
                               static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]), buf, 100, &n);
  if (rc) dbgc_ierr(ctx, tag, 1, uint64_t(int64_t(rc)));
  buf[n < 100 ? n : 100] = 0;
}

dbgvpgxkcmd *gxk_of(dbgvgstmt *stmt) { return stmt->pctx_dbgvgstmt.cmd_dbgvpctx.gxk_dbgvpcmd; }

// Reads one line of at most 30 characters from standard input, without
// echo when asked and standard input is a terminal.
void read_line(dbgc *ctx, char *buf, size_t size, bool hide) {
  memset(buf, 0, size);
  termios saved{};
  bool restore = false;
  if (hide && isatty(0) && tcgetattr(0, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    restore = tcsetattr(0, TCSAFLUSH, &quiet) == 0;
  }
  uint32_t n = uint32_t(size - 1);
  int32_t before = kgetop(gp(ctx));
  int ok = dbgrfsf_standard_fileio(ctx, 0, buf, &n);
  if (restore) {
    tcsetattr(0, TCSAFLUSH, &saved);
    out("\n");
  }
  if (!ok) {
    // End of input is an empty answer; anything else is an error.
    if (kgetop(gp(ctx)) > before && kgegec(gp(ctx), 1) == DBGRF_ERR_EOF) {
      kge::drop_to(gp(ctx), before);
      n = 0;
    } else {
      kgerse(gp(ctx));
    }
  }
  if (n > 0 && buf[n - 1] == '\n') --n;
  buf[n] = 0;
}

struct Wipe {
  void *p;
  size_t n;
  ~Wipe() { explicit_bzero(p, n); }
};

}  // namespace

// Action rows of a predicate, in the order asked for.
std::vector<dbgeumact> dbgeud::action_rows(dbgc *ctx, const char *predtext, uint64_t iid, int order) {
  std::vector<dbgeumact> v;
  dbgrippred p;
  dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, predtext);
  dbgrippred_add_bind(ctx, &p, &iid, 8, DBGRM_T_SEQ, 1);
  if (order) {
    p.obyopt[0] = order;
    p.obycnt = 1;
    p.obylst[0] = "incident_id";
  }
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  for (;;) {
    dbgeumact a{};
    if (!dbgrip_relation_iterator(ctx, &it, DBGEUM_RID_ACT, nullptr, DBGRIP_MODE_READ, &a, &p)) kgerse(gp(ctx));
    if (it.flags & DBGRIPIT_EOD) break;
    v.push_back(a);
  }
  return v;
}

extern "C" {

void dbgvci_set_gxk_test_login(const char *login, const char *password) {
  cienv *e = cienvp;
  if (!e) return;
  snprintf(e->gxk_test_login, sizeof e->gxk_test_login, "%s", login);
  snprintf(e->gxk_test_password, sizeof e->gxk_test_password, "%s", password);
  e->gxk_test_flags |= 3;
}

uint64_t dbgvci_gxk_default_incident(void) { return env_incident(); }

void dbgvci_set_gxk_default_incident(uint64_t iid) {
  if (cienvp) cienvp->gxk_default_incident = iid;
}

void dbgeudShowActionsInc(dbgc *ctx, uint64_t iid, int detail) {
  dbgc_heap_scoped<dbgeumdetail> dm(ctx, "dbgeudShowActionsInc detail");
  for (const dbgeumact &a : dbgeud::action_rows(ctx, "incident_id = :1", iid, 0)) {
    dbgeumdetail *d = dm.p;
    dbgeumReadActionDetail(ctx, a.incident_id, a.action_name, a.action_name_len, a.invocation_id, d);
    out("%s\n", kStars.c_str());
    out("ACTION RECORD\n");
    out("%s\n\n", kStars.c_str());
    out("%s\n", kDashes.c_str());
    out("ACTION INFORMATION:\n");
    out("   %-30s %llu\n", "INCIDENT_ID", static_cast<unsigned long long>(a.incident_id));
    label(ctx, "ACTION_NAME", a.action_name, a.action_name_len);
    labeln(ctx, "INVOCATION", a.invocation_id);
    label(ctx, "STATUS", dbgeumGetStatusStr(ctx, a.status));
    label(ctx, "SOURCE", dbgeumGetSourceStr(ctx, a.action_source));
    labeln(ctx, "FLAGS", a.flags);
    char t[101];
    time_text(ctx, &a.invocation_time, a.invocation_time_len, t, "dbgeudShowActionsInc_1");
    label(ctx, "INVOCATION_TIME", t);
    time_text(ctx, &a.finish_time, a.finish_time_len, t, "dbgeudShowActionsInc_2");
    label(ctx, "FINISH_TIME", t);
    if (detail) {
      label(ctx, "DESCRIPTION", d->def.description, d->def.description_len);
      uint32_t np = d->def.num_parameters < DBGEU_MAX_PRM ? d->def.num_parameters : DBGEU_MAX_PRM;
      for (uint32_t pos = 1; pos <= np; ++pos) {
        out("PARAMETER %d INFORMATION:\n", int(pos));
        label(ctx, "PARAMETER_NAME", d->prmdef[pos].parameter_name, d->prmdef[pos].parameter_name_len);
        label(ctx, "DESCRIPTION", d->prmdef[pos].description, d->prmdef[pos].description_len);
        labeln(ctx, "FLAGS", d->prmdef[pos].flags);
        label(ctx, "VALUE", d->prm[pos].parameter_value, d->prm[pos].parameter_value_len);
      }
    }
    out("\n%s\n", kDashes.c_str());
  }
}

void dbgeudShowActions(dbgc *ctx, dbgvpgxkcmd *c) {
  int detail = (c->bits_dbgvpgxkcmd & DBGVP_GXK_FULL) != 0;
  if (c->bits_dbgvpgxkcmd & DBGVP_GXK_INCIDENT) {
    out("Actions for incident %llu:\n", static_cast<unsigned long long>(c->incid_dbgvpgxkcmd));
    dbgeudShowActionsInc(ctx, c->incid_dbgvpgxkcmd, detail);
    return;
  }
  for (const dbgeumact &a : dbgeud::action_rows(ctx, "incident_id > :1", 0, 1)) dbgeudShowActionsInc(ctx, a.incident_id, detail);
}

void dbgeudShowAvailableActions(dbgc *ctx) {
  std::vector<dbgeumactdef> defs;
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  for (;;) {
    dbgeumactdef d{};
    if (!dbgrip_relation_iterator(ctx, &it, DBGEUM_RID_ACTDEF, nullptr, DBGRIP_MODE_READ, &d, nullptr))
      kgerse(gp(ctx));
    if (it.flags & DBGRIPIT_EOD) break;
    defs.push_back(d);
  }
  for (const dbgeumactdef &d : defs) {
    out("%s\n", kStars.c_str());
    out("AVAILABLE ACTION RECORD\n");
    out("%s\n\n", kStars.c_str());
    out("%s\n", kDashes.c_str());
    out("ACTION DEFINITION:\n");
    label(ctx, "ACTION_NAME", d.action_name, d.action_name_len);
    label(ctx, "COMPONENT_NAME", d.component_name, d.component_name_len);
    label(ctx, "DRIVER", d.driver, d.driver_len);
    label(ctx, "COMMAND", d.command, d.command_len);
    label(ctx, "DESCRIPTION", d.description, d.description_len);
    label(ctx, "INVOCATION_TYPE", dbgeumGetTypeStr(ctx, d.action_type));
    label(ctx, "RESULT_TYPE", dbgeumGetResultStr(ctx, d.result_type));
    labeln(ctx, "NUMBER_PARAMETERS", d.num_parameters);
    for (uint32_t pos = 1; pos <= d.num_parameters; ++pos) {
      dbgeumprmdef pd;
      dbgeumReadActionPrmDef(ctx, d.action_name, d.action_name_len, pos, &pd);
      out("PARAMETER %d DEFINITION:\n", int(pos));
      label(ctx, "PARAMETER_NAME", pd.parameter_name, pd.parameter_name_len);
      label(ctx, "DESCRIPTION", pd.description, pd.description_len);
      labeln(ctx, "FLAGS", pd.flags);
    }
    out("\n%s\n", kDashes.c_str());
  }
}

void dbgeudExecuteAction(dbgc *ctx, uint64_t iid, dbgvpgxkcmd *c) {
  const char *name = c->action_dbgvpgxkcmd ? c->action_dbgvpgxkcmd : "";
  size_t nl = strlen(name);
  dbgeumactdef def;
  if (!dbgeumReadActionDef(ctx, name, uint16_t(nl > 0xFFFF ? 0xFFFF : nl), &def))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NODEF, KGE_STR(name));
  char user[31] = {}, pw[31] = {};
  Wipe wipe{pw, sizeof pw};
  if (def.action_type == 1) {
    uint64_t fl = env_flags();
    if (fl & 1) {
      snprintf(user, sizeof user, "%s", cienvp->gxk_test_login);
    } else {
      out("Action requires login\n");
      out("Username: ");
      read_line(ctx, user, sizeof user, false);
    }
    if (fl & 2) {
      snprintf(pw, sizeof pw, "%s", cienvp->gxk_test_password);
    } else {
      out("Password: ");
      read_line(ctx, pw, sizeof pw, true);
    }
  }
  if (!dbgeuExecuteAction(ctx, iid, name, c->invocation_dbgvpgxkcmd, user, pw, 0)) kgerse(gp(ctx));
}

void dbgeudSetParameter(dbgc *ctx, uint64_t iid, dbgvpgxkcmd *c) {
  dbgeumprm r{};
  r.incident_id = iid;
  const char *name = c->action_dbgvpgxkcmd ? c->action_dbgvpgxkcmd : "";
  const char *value = c->value_dbgvpgxkcmd ? c->value_dbgvpgxkcmd : "";
  size_t nl = strlen(name), vl = strlen(value);
  if (nl > sizeof r.action_name) kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_TOOLONG, KGE_NUM(2), KGE_NUM(nl), KGE_NUM(32));
  if (vl > DBGEU_VALUE_MAX)
    kgesec3(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_TOOLONG, KGE_NUM(2), KGE_NUM(vl), KGE_NUM(DBGEU_VALUE_MAX));
  memcpy(r.action_name, name, nl);
  r.action_name_len = uint16_t(nl);
  r.invocation_id = c->invocation_dbgvpgxkcmd;
  r.position = c->position_dbgvpgxkcmd;
  memcpy(r.parameter_value, value, vl);
  r.parameter_value_len = uint16_t(vl);
  if (!dbgeuSetParameters(ctx, &r, 1)) kgerse(gp(ctx));
}

int dbgeudCmd(dbgc *ctx, dbgvgstmt *stmt) {
  dbgvpgxkcmd *c = stmt ? gxk_of(stmt) : nullptr;
  if (!c) kgesec1(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_ARG, KGE_NUM(2));
  uint64_t iid = (c->bits_dbgvpgxkcmd & DBGVP_GXK_INCIDENT) ? c->incid_dbgvpgxkcmd : env_incident();
  switch (c->sub_dbgvpgxkcmd) {
    case DBGVP_GXK_SET_INCIDENT:
      if (cienvp) cienvp->gxk_default_incident = c->incid_dbgvpgxkcmd;
      out("Set default incident to %llu\n", static_cast<unsigned long long>(c->incid_dbgvpgxkcmd));
      break;
    case DBGVP_GXK_SHOW_ACTIONS: dbgeudShowActions(ctx, c); break;
    case DBGVP_GXK_SHOW_AVAILABLE: dbgeudShowAvailableActions(ctx); break;
    case DBGVP_GXK_EXECUTE:
      if (!iid) kgesec0(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NOINC);
      dbgeudExecuteAction(ctx, iid, c);
      break;
    case DBGVP_GXK_SET_PARAMETER:
      if (!iid) kgesec0(gp(ctx), dbgc_fac(ctx), DBGEU_ERR_NOINC);
      dbgeudSetParameter(ctx, iid, c);
      break;
    case DBGVP_GXK_CREATE_INCIDENT: {
      uint64_t id = 0;
      if (!dbgeuCreateIncident(ctx, c->inctype_dbgvpgxkcmd ? c->inctype_dbgvpgxkcmd : "", &id)) kgerse(gp(ctx));
      out("Created incident %llu\n", static_cast<unsigned long long>(id));
      break;
    }
    default: out("Unknown GXK command\n"); break;
  }
  return 1;
}

int dbgeudHelp(dbgc *ctx, dbgvgstmt *stmt) {
  static const char *const kTopics[7] = {
      "\n  Usage:  GXK SET INCIDENT <incident_id> \n\n  Purpose: Set the default incident for subsequent GXK "
      "commands.\n\n  Arguments:\n    <incident_id>:   Incident ID to use as default for subsequent commands\n\n"
      "  Example:  \n    gxk set incident 867\n\n",
      "\n  Usage:  GXK SHOW ACTIONS [INCIDENT <incident_id>]\n\n  Purpose: Show recommended actions for "
      "incidents.\n\n  Arguments:\n    <incident_id>: Incident ID.\n  Example:  \n    gxk show actions incident "
      "12\n\n",
      "\n  Usage:  GXK SHOW AVAILABLE ACTIONS\n\n  Purpose: Show available actions in an HVD home.\n\n  Arguments:\n"
      "    None\n\n  Example:  \n    gxk show available actions\n\n",
      "\n  Usage:  GXK EXECUTE ACTION [INCIDENT <incident_id>]\n              ACTIONNAME <action_name> INVOCATION "
      "<invocation_id> \n\n  Purpose: Execute an action for an incident.\n           The incident id can be omitted "
      "if previously set using\n           the GXK SET INCIDENT command\n\n  Arguments:\n    <incident_id>:   ID "
      "of the incident to execute action for.\n    <action_name>:   Name of the action to execute.\n    "
      "<invocation_id>: ID of the action invocation.\n\n  Notes:\n    The invocation ID will be 1 (one), unless the "
      "same action name has been\n    recommended more than once for the same incident.\n    Use the relation "
      "GXK_USER_ACTION to find the correct invocation ID.\n\n  Example:  \n    gxk execute action incident 12 "
      "actionname PLOVKIT_STATUS invocation 1\n\n",
      "\n  Usage:  GXK SET PARAMETER <value > [INCIDENT <incident_id>]\n              ACTIONNAME <action_name> "
      "INVOCATION <invocation_id>\n              POSITION <position>\n\n  Purpose: Add or modify a parameter value "
      "for an action.\n           Note that parameters can be defined to not allow changes.\n\n  Arguments:\n    "
      "<incident_id>:   ID of the incident that action belongs to.\n    <action_name>:   Name of the action that "
      "parameter belongs to.\n    <invocation_id>: ID of the action invocation.\n    <position>:      The position "
      "of the parameter.\n    <value>:         The new value of the parameter.\n\n  Example:  \n    gxk set "
      "parameter service incident 12 actionname PLOVKIT_STATUS invocation 1\n        position 1\n\n",
      "\n  Usage:  GXK CREATE INCIDENT TYPE <type> \n\n  Purpose: Create an incident of specified type.\n           "
      "If the incident type is associated wth an action, the action\n           will be automatically recommended "
      "for the new incident.\n\n  Arguments:\n    <type>:  Incident type\n\n  Notes:\n    The relation "
      "GXK_USER_INCIDENT_TYPE shows available incident types.\n\n  Example:  \n    gxk create incident type "
      "wrong_results\n\n",
      "\n HELP GXK [topic] \n   Available Topics: \n        CREATE INCIDENT \n        EXECUTE ACTION \n        SET "
      "INCIDENT \n        SET PARAMETER \n        SHOW ACTIONS \n        SHOW AVAILABLE ACTIONS \n",
  };
  uint32_t topic = stmt ? stmt->pctx_dbgvgstmt.cmd_dbgvpctx.help_dbgvpcmd : 0;
  if (topic < 1 || topic > 7) kgesec0(gp(ctx), dbgc_fac(ctx), 48433);
  out("%s", kTopics[topic - 1]);
  return 1;
}

}  // extern "C"
