// The parse-tree dump: what the parser made of a statement, printed while
// the interpreter's trace event is on and by the viewer's test driver.
#include <cinttypes>
#include <cstdio>

#include "diag/interpreter/dbgvci.h"
#include "diag/language/dbgvapi.h"

namespace {

constexpr char kSep[] = "-------------------------------\n";

struct CmdName {
  uint16_t id;
  const char *name;
};
const CmdName kNames[] = {
    {DBGVP_CMD_SPOOL_OFF, "SPOOL OFF"},
    {DBGVP_CMD_TERMOUT_ON, "TERMOUT ON"},
    {DBGVP_CMD_TERMOUT_OFF, "TERMOUT OFF"},
    {DBGVP_CMD_EXIT, "EXIT"},
    {DBGVP_CMD_ECHO, "ECHO"},
    {DBGVP_CMD_SHOW_TRACE, "SHOW TRACE"},
    {DBGVP_CMD_SHOW_TRACEFILE, "SHOW TRACEFILE"},
    {DBGVP_CMD_SHOW_TRACEMAP, "SHOW TRACEMAP"},
    {DBGVP_CMD_SHOW_CATALOG, "SHOW CATALOG"},
    {DBGVP_CMD_SET_HOMES, "SET HOMEPATH"},
    {DBGVP_CMD_DESCRIBE, "DESCRIBE"},
    {DBGVP_CMD_QUERY, "QUERY"},
    {DBGVP_CMD_SHOW_INCIDENT, "SHOW INCIDENT"},
    {DBGVP_CMD_SHOW_PROBLEM, "SHOW PROBLEM"},
    {DBGVP_CMD_SHOW_ALERT, "SHOW ALERT"},
    {DBGVP_CMD_DEBUG, "DEBUG"},
    {DBGVP_CMD_RUN, "RUN"},
    {DBGVP_CMD_HOST, "HOST"},
    {DBGVP_CMD_DEFINE, "DEFINE"},
    {DBGVP_CMD_UNDEFINE, "UNDEFINE"},
    {DBGVP_CMD_LIST_DEFINE, "LIST DEFINE"},
    {DBGVP_CMD_IMPORT, "IMPORT"},
    {DBGVP_CMD_EXPORT, "EXPORT"},
    {DBGVP_CMD_SPOOL, "SPOOL"},
    {DBGVP_CMD_SWEEP, "SWEEP"},
    {DBGVP_CMD_SHOW_INCDIR, "SHOW INCDIR"},
    {DBGVP_CMD_SHOW_REPORT, "SHOW REPORT"},
    {DBGVP_CMD_CREATE_REPORT, "CREATE REPORT"},
    {DBGVP_CMD_SET_BROWSER, "SET BROWSER"},
    {DBGVP_CMD_SET_CONTROL, "SET CONTROL"},
    {DBGVP_CMD_SHOW_CONTROL, "SHOW CONTROL"},
    {DBGVP_CMD_SHOW_HOMEPATH, "SHOW HOMEPATH"},
    {DBGVP_CMD_SET_EDITOR, "SET EDITOR"},
    {DBGVP_CMD_SET_BASE, "SET BASE"},
    {DBGVP_CMD_SHOW_BASE, "SHOW BASE"},
    {DBGVP_CMD_SHOW_HOMES, "SHOW HOMES"},
    {DBGVP_CMD_MERGE_ALERT, "MERGE ALERT"},
    {DBGVP_CMD_MERGE_FILE, "MERGE FILE"},
    {DBGVP_CMD_PURGE, "PURGE"},
    {DBGVP_CMD_CREATE_HOME, "CREATE HOME"},
    {DBGVP_CMD_CREATE_INCIDENT, "CREATE INCIDENT"},
    {DBGVP_CMD_ADD_INCIDENTFILE, "ADD INCIDENT_FILE"},
    {DBGVP_CMD_INSERT, "INSERT"},
    {DBGVP_CMD_DELETE, "DELETE"},
    {DBGVP_CMD_UPDATE, "UPDATE"},
    {DBGVP_CMD_SELECT, "SELECT"},
};

const char *s(const char *t) { return t ? t : ""; }

void gxk(dbgc *ctx, const dbgvpgxkcmd *g) {
  auto incident = [&](bool always) {
    if (always || (g->bits_dbgvpgxkcmd & DBGVP_GXK_INCIDENT))
      dbgvciso_output(ctx, "Incident_id = %" PRIu64 "\n", g->incid_dbgvpgxkcmd);
  };
  switch (g->sub_dbgvpgxkcmd) {
    case DBGVP_GXK_SET_INCIDENT:
      dbgvciso_output(ctx, "opcode = GXK SHOW INCIDENT\n");
      incident(true);
      return;
    case DBGVP_GXK_SHOW_ACTIONS:
      dbgvciso_output(ctx, "opcode = GXK SHOW ACTIONS\n");
      incident(false);
      if (g->bits_dbgvpgxkcmd & DBGVP_GXK_FULL) dbgvciso_output(ctx, "mode = full\n");
      return;
    case DBGVP_GXK_SHOW_AVAILABLE: dbgvciso_output(ctx, "opcode = GXK SHOW AVAIL ACTIONS\n"); return;
    case DBGVP_GXK_EXECUTE:
      dbgvciso_output(ctx, "opcode = GXK EXECUTE ACTION\n");
      incident(false);
      dbgvciso_output(ctx, "Action name = %s\n", s(g->action_dbgvpgxkcmd));
      dbgvciso_output(ctx, "Invocation ID = %d\n", int(g->invocation_dbgvpgxkcmd));
      return;
    case DBGVP_GXK_SET_PARAMETER:
      dbgvciso_output(ctx, "opcode = GXK SET PARAMETER\n");
      incident(false);
      dbgvciso_output(ctx, "Action name = %s\n", s(g->action_dbgvpgxkcmd));
      dbgvciso_output(ctx, "Parameter value = %s\n", s(g->value_dbgvpgxkcmd));
      dbgvciso_output(ctx, "Invocation ID = %d\n", int(g->invocation_dbgvpgxkcmd));
      dbgvciso_output(ctx, "Position ID = %d\n", int(g->position_dbgvpgxkcmd));
      return;
    default: dbgvciso_output(ctx, "Unknown GXK command\n"); return;
  }
}

// The source of a package or of added contents.
void zmwSource(dbgc *ctx, const dbgvpzmwcmd *z, bool create) {
  switch (z->source_dbgvpzmwcmd) {
    case DBGVP_ZMW_SRC_PROBLEMKEY:
      dbgvciso_output(ctx, create ? "From problem key %s\n" : "problem key %s\n", s(z->probkey_dbgvpzmwcmd));
      return;
    case DBGVP_ZMW_SRC_INCIDENT:
      dbgvciso_output(ctx, create ? "From incident id %" PRIu64 "\n" : "incident id %" PRIu64 "\n",
                      z->incid_dbgvpzmwcmd);
      return;
    case DBGVP_ZMW_SRC_PROBLEM:
      dbgvciso_output(ctx, create ? "From problem id %d\n" : "problem id %d\n", int(z->probid_dbgvpzmwcmd));
      return;
    case DBGVP_ZMW_SRC_SECONDS:
      dbgvciso_output(ctx, create ? "From seconds %d\n" : "seconds %d\n", int(z->seconds_dbgvpzmwcmd));
      return;
    case DBGVP_ZMW_SRC_TIME:
      dbgvciso_output(ctx, "From time %s to %s\n", s(z->first_dbgvpzmwcmd), s(z->second_dbgvpzmwcmd));
      return;
    default:
      if (create) dbgvciso_output(ctx, "No source\n");
      return;
  }
}

void zmw(dbgc *ctx, const dbgvpzmwcmd *z) {
  const uint32_t sub = z->sub_dbgvpzmwcmd;
  const bool incr = z->bits_dbgvpzmwcmd & DBGVP_ZMW_INCREMENTAL;
  auto file = [&](const char *f) {
    if (f) dbgvciso_output(ctx, "File %s\n", f);
  };
  switch (sub) {
    case DBGVP_ZMW_CREATE: dbgvciso_output(ctx, "opcode = ZMW CREATE PACKAGE\n"); zmwSource(ctx, z, true); break;
    case DBGVP_ZMW_ADD: dbgvciso_output(ctx, "opcode = ZMW ADD CONTENTS\n"); zmwSource(ctx, z, false); break;
    case DBGVP_ZMW_REMOVE: dbgvciso_output(ctx, "opcode = ZMW REMOVE CONTENTS\n"); zmwSource(ctx, z, false); break;
    case DBGVP_ZMW_SHOW_INCIDENTS: dbgvciso_output(ctx, "opcode = ZMW SHOW INCIDENTS\n"); break;
    case DBGVP_ZMW_ADD_FILE: dbgvciso_output(ctx, "opcode = ZMW ADD FILE\n"); file(z->file_dbgvpzmwcmd); break;
    case DBGVP_ZMW_REMOVE_FILE: dbgvciso_output(ctx, "opcode = ZMW REMOVE FILE\n"); file(z->file_dbgvpzmwcmd); break;
    case DBGVP_ZMW_SHOW_FILES: dbgvciso_output(ctx, "opcode = ZMW SHOW FILES\n"); break;
    case DBGVP_ZMW_GET_REMOTE_KEYS:
      dbgvciso_output(ctx, "opcode = ZMW GET REMOVE KEYS\n");
      file(z->file_dbgvpzmwcmd);
      break;
    case DBGVP_ZMW_CHECK_REMOTE_KEYS: dbgvciso_output(ctx, "opcode = ZMW CHECK REMOTE KEYS\n"); break;
    case DBGVP_ZMW_USE_REMOTE_KEYS:
      dbgvciso_output(ctx, "opcode = ZMW USE REMOTE KEYS\n");
      file(z->file_dbgvpzmwcmd);
      break;
    case DBGVP_ZMW_SHOW_CONFIG:
      dbgvciso_output(ctx, "opcode = ZMW SHOW CONFIGURATION\n");
      if (z->bits_dbgvpzmwcmd & DBGVP_ZMW_NUMPARAM) dbgvciso_output(ctx, "parameter id %u\n", z->paramnum_dbgvpzmwcmd);
      break;
    case DBGVP_ZMW_FINALIZE:
      dbgvciso_output(ctx, "opcode = ZMW FINALIZE PACKAGE\n");
      if (z->bits_dbgvpzmwcmd & DBGVP_ZMW_PACKAGE) dbgvciso_output(ctx, "package id is %d\n", int(z->pkgid_dbgvpzmwcmd));
      break;
    case DBGVP_ZMW_GENERATE:
      dbgvciso_output(ctx, "opcode = ZMW GENERATE PACKAGE\n");
      if (z->bits_dbgvpzmwcmd & DBGVP_ZMW_PACKAGE) dbgvciso_output(ctx, "package id is %d\n", int(z->pkgid_dbgvpzmwcmd));
      if (z->file_dbgvpzmwcmd) dbgvciso_output(ctx, "From file %s\n", z->file_dbgvpzmwcmd);
      if (incr) dbgvciso_output(ctx, "With incremental mode\n");
      break;
    case DBGVP_ZMW_UNPACK_FILE:
      dbgvciso_output(ctx, "opcode = ZMW UNPACK FILE\n");
      dbgvciso_output(ctx, "From file %s\n", s(z->file_dbgvpzmwcmd));
      dbgvciso_output(ctx, "To hvd home %s\n", s(z->home_dbgvpzmwcmd));
      break;
    case DBGVP_ZMW_SET_CONFIG:
      dbgvciso_output(ctx, "opcode = ZMW SET CONFIGURATION\n");
      dbgvciso_output(ctx, "parameter id %u\n", z->paramnum_dbgvpzmwcmd);
      dbgvciso_output(ctx, "parameter value %s\n", s(z->param_dbgvpzmwcmd));
      break;
    case DBGVP_ZMW_ADD_NEW: dbgvciso_output(ctx, "opcode = ZMW ADD NEW INCIDENTS\n"); break;
    case DBGVP_ZMW_SHOW_PACKAGE: dbgvciso_output(ctx, "opcode = ZMW SHOW PACKAGE\n"); break;
    case DBGVP_ZMW_UNPACK_PACKAGE:
      dbgvciso_output(ctx, "opcode = ZMW UNPACK PACKAGE\n");
      dbgvciso_output(ctx, "Package name %s\n", s(z->file_dbgvpzmwcmd));
      dbgvciso_output(ctx, "To hvd home %s\n", s(z->home_dbgvpzmwcmd));
      break;
    default: dbgvciso_output(ctx, "Unknown command\n"); return;
  }
  if ((z->bits_dbgvpzmwcmd & DBGVP_ZMW_PACKAGE) && sub != DBGVP_ZMW_FINALIZE && sub != DBGVP_ZMW_GENERATE)
    dbgvciso_output(ctx, "package id %u\n", uint32_t(z->pkgid_dbgvpzmwcmd));
}

// The command line with its extra line.
void command(dbgc *ctx, const dbgvpcmd &c) {
  const uint16_t id = c.cmdid_dbgvpcmd;
  if (id == DBGVP_CMD_GXK && c.gxk_dbgvpcmd) return gxk(ctx, c.gxk_dbgvpcmd);
  if (id == DBGVP_CMD_ZMW && c.zmw_dbgvpcmd) return zmw(ctx, c.zmw_dbgvpcmd);
  const char *name = nullptr;
  for (const CmdName &n : kNames)
    if (n.id == id) name = n.name;
  if (!name) {
    dbgvciso_output(ctx, "Unknown command\n");
    return;
  }
  dbgvciso_output(ctx, "opcode = %s\n", name);
  const dbgvpreport *r = c.report_dbgvpcmd;
  switch (id) {
    case DBGVP_CMD_SHOW_ALERT:
      if (c.opt2_dbgvpcmd & DBGVP_O2_TAIL) dbgvciso_output(ctx, "TAIL %d is specified\n", int(c.number_dbgvpcmd));
      break;
    case DBGVP_CMD_SPOOL:
      if (c.opt2_dbgvpcmd & DBGVP_O2_APPEND) dbgvciso_output(ctx, "In the append mode\n");
      break;
    case DBGVP_CMD_SHOW_REPORT:
    case DBGVP_CMD_CREATE_REPORT:
      if (r) dbgvciso_output(ctx, "report component %s and report id %s\n", s(r->type_dbgvpreport), s(r->id_dbgvpreport));
      break;
    case DBGVP_CMD_SET_BROWSER: dbgvciso_output(ctx, "Browser: %s\n", s(c.text_dbgvpcmd)); break;
    case DBGVP_CMD_SET_EDITOR: dbgvciso_output(ctx, "Editor: %s\n", s(c.text_dbgvpcmd)); break;
    case DBGVP_CMD_SET_BASE: dbgvciso_output(ctx, "Base: %s\n", s(c.text_dbgvpcmd)); break;
    case DBGVP_CMD_SHOW_BASE:
      if (c.opt2_dbgvpcmd & DBGVP_O2_PRODUCT) dbgvciso_output(ctx, "The product type is %s\n", s(c.text_dbgvpcmd));
      break;
    default: break;
  }
}

template <class F>
void section(dbgc *ctx, const char *title, F &&values) {
  dbgvciso_output(ctx, "%s", title);
  dbgvciso_output(ctx, kSep);
  values();
  dbgvciso_output(ctx, kSep);
}

void keyValue(dbgc *ctx, const dbgvpkeynode *n) {
  switch (n->type_dbgvpkeynode) {
    case DBGVP_KT_UB8:
    case DBGVP_KT_SEQ: dbgvciso_output(ctx, "Key value: %" PRIu64 "\n", n->value_dbgvpkeynode.ub8); return;
    case DBGVP_KT_SB8: dbgvciso_output(ctx, "Key value: %" PRId64 "\n", n->value_dbgvpkeynode.sb8); return;
    case DBGVP_KT_UB4: dbgvciso_output(ctx, "Key value: %u\n", n->value_dbgvpkeynode.ub4); return;
    case DBGVP_KT_TIME:
    case DBGVP_KT_TEXT: dbgvciso_output(ctx, "Key value: %s\n", s(n->text_dbgvpkeynode)); return;
    default: return;
  }
}

void options(dbgc *ctx, const dbgvpcmd &c) {
  const uint32_t o1 = c.opt1_dbgvpcmd, o2 = c.opt2_dbgvpcmd;
  if ((o1 & DBGVP_O1_DEFINE) && c.define_dbgvpcmd)
    section(ctx, "Define vairable and name\n", [&] {
      dbgvciso_output(ctx, "name = %s\n", s(c.define_dbgvpcmd->name_dbgvpdef));
      if (c.define_dbgvpcmd->value_dbgvpdef) dbgvciso_output(ctx, "value = %s\n", c.define_dbgvpcmd->value_dbgvpdef);
    });
  if ((o1 & DBGVP_O1_HOST) && c.host_dbgvpcmd)
    section(ctx, "Host command \n", [&] { dbgvciso_output(ctx, "%s\n", c.host_dbgvpcmd); });
  if ((o1 & DBGVP_O1_FILES) && c.files_dbgvpcmd)
    section(ctx, "Files in the file option\n", [&] {
      for (uint16_t i = 0; i < c.files_dbgvpcmd->count_dbgvpfiles; ++i)
        dbgvciso_output(ctx, "%s\n", s(c.files_dbgvpcmd->name_dbgvpfiles[i] ? c.files_dbgvpcmd->name_dbgvpfiles[i]
                                                                         : c.files_dbgvpcmd->path_dbgvpfiles[i]));
    });
  if ((o1 & DBGVP_O1_INCLIST) && c.inclist_dbgvpcmd)
    section(ctx, "Incidents in the incident option\n", [&] {
      for (uint16_t i = 0; i < c.inclist_dbgvpcmd->count_dbgvpinclist; ++i)
        dbgvciso_output(ctx, "%d\n", int(c.inclist_dbgvpcmd->id_dbgvpinclist[i]));
    });
  if ((o1 & DBGVP_O1_TRACEPATHS) && c.tracepaths_dbgvpcmd)
    section(ctx, "Trace paths in the trace path option\n", [&] {
      for (uint16_t i = 0; i < c.tracepaths_dbgvpcmd->count_dbgvptexts64; ++i)
        dbgvciso_output(ctx, "%s\n", s(c.tracepaths_dbgvpcmd->text_dbgvptexts64[i]));
    });
  if ((o1 & DBGVP_O1_HOMES) && c.homes_dbgvpcmd)
    section(ctx, "Homes in the home option\n", [&] {
      for (uint16_t i = 0; i < c.homes_dbgvpcmd->count_dbgvptexts64; ++i)
        dbgvciso_output(ctx, "%s\n", s(c.homes_dbgvpcmd->text_dbgvptexts64[i]));
    });
  if ((o1 & DBGVP_O1_PRED) && c.pred_dbgvpcmd)
    section(ctx, "Predicate in the predicate option\n", [&] { dbgvciso_output(ctx, "%s\n", c.pred_dbgvpcmd); });
  if ((o1 & DBGVP_O1_ORDERBY) && c.orderby_dbgvpcmd)
    section(ctx, "Orderby field name in the orderby option\n", [&] {
      const dbgvporderby *ob = c.orderby_dbgvpcmd;
      for (uint16_t i = 0; i < ob->count_dbgvporderby; ++i) dbgvciso_output(ctx, "%s\n", s(ob->field_dbgvporderby[i]));
      dbgvciso_output(ctx, ob->asc_dbgvporderby ? "In ascending order\n" : "In descending order\n");
    });
  if (o2 & DBGVP_O2_MODE)
    section(ctx, "Current mode is set to\n",
            [&] { dbgvciso_output(ctx, c.showmode_dbgvpcmd == DBGVP_MODE_DETAIL ? "Detail\n" : "Brief\n"); });
  if (o2 & DBGVP_O2_LEVEL)
    section(ctx, "Current level is set to \n", [&] { dbgvciso_output(ctx, "level = %d\n", int(c.level_dbgvpcmd)); });
  if ((o1 & DBGVP_O1_CONTROL) && c.control_dbgvpcmd)
    section(ctx, "Control parameters\n", [&] {
      for (uint32_t i = 0; i < c.control_dbgvpcmd->count_dbgvpctrl; ++i) {
        const dbgvpdef *d = c.control_dbgvpcmd->pair_dbgvpctrl[i];
        if (d) dbgvciso_output(ctx, "%s=%s\n", s(d->name_dbgvpdef), s(d->value_dbgvpdef));
      }
    });
  if ((o1 & DBGVP_O1_TIMERANGE) && c.timerange_dbgvpcmd)
    section(ctx, "merge options\n", [&] {
      const dbgvptimerange *t = c.timerange_dbgvpcmd;
      if (t->incid_dbgvptimerange) dbgvciso_output(ctx, "merge by incident %" PRIu64 "\n", t->incid_dbgvptimerange);
      dbgvciso_output(ctx, "before time %" PRIu64 "\n", t->first_dbgvptimerange);
      dbgvciso_output(ctx, "after time %" PRIu64 "\n", t->second_dbgvptimerange);
      if (t->bits_dbgvptimerange & DBGVP_TR_INSINC) dbgvciso_output(ctx, "Including incidents\n");
      if (t->bits_dbgvptimerange & DBGVP_TR_ALERT) dbgvciso_output(ctx, "Including alert logs\n");
    });
  if ((o1 & DBGVP_O1_KEYLIST) && c.keylist_dbgvpcmd)
    section(ctx, "key pairs\n", [&] {
      for (const dbgvpkeynode *n = dbgvp_key_first(c.keylist_dbgvpcmd); n; n = dbgvp_key_next(c.keylist_dbgvpcmd, n)) {
        dbgvciso_output(ctx, "Key name: %s\n", s(n->key_dbgvpkeynode));
        keyValue(ctx, n);
      }
    });
  if ((o1 & DBGVP_O1_FIELDS) && c.fields_dbgvpcmd)
    section(ctx, "Field values are:\n", [&] {
      for (uint16_t i = 0; i < c.fields_dbgvpcmd->count_dbgvpfields; ++i)
        if (c.fields_dbgvpcmd->name_dbgvpfields[i]) dbgvciso_output(ctx, "%s\n", c.fields_dbgvpcmd->name_dbgvpfields[i]);
    });
  if (o1 & DBGVP_O1_AGE) {
    dbgvciso_output(ctx, "Purge by age %u\n", c.number_dbgvpcmd);
    if (o2 & DBGVP_O2_PURGESVC) dbgvciso_output(ctx, "The purge type is %u\n", c.purgesvc_dbgvpcmd);
  }
}

}  // namespace

extern "C" void dbgvcis_dump_ptree(dbgc *ctx, dbgvgstmt *stmt) {
  if (!ctx || !stmt) return;
  const dbgvpcmd &c = stmt->pctx_dbgvgstmt.cmd_dbgvpctx;
  dbgvciso_output(ctx, "\n***************** Parse Tree ******************\n");
  command(ctx, c);
  options(ctx, c);
  switch (c.rpttype_dbgvpcmd) {
    case DBGVP_RPT_TEXT: dbgvciso_output(ctx, "Report type is TEXT\n"); break;
    case DBGVP_RPT_XML: dbgvciso_output(ctx, "Report type is XML\n"); break;
    case DBGVP_RPT_XMLELEM: dbgvciso_output(ctx, "Report type is XMLELEM\n"); break;
    default: break;
  }
  dbgvciso_output(ctx, "\n***********************************************\n\n");
}
