// The repository's DEBUG layer "hmi": reads the statement's words, runs one
// opcode inside an error frame and reports how it ended.
#include "selftest/dbgrid.h"

#include <cstdlib>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/incident/dbgrimapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/upkeep/dbgruapi.h"
#include "kernel/kgapi.h"
#include "diag/interpreter/dbgvciapi.h"
#include "diag/interpreter/dbgvci_up.h"


namespace {

constexpr uint32_t kNoRid = 0xFFFF;
constexpr uint32_t kIncident = 2, kProblem = 3, kInccKey = 4;
const char kSeparator[] = "********************************************\n";
const char kNoName[] = "";

const char *stmt_word(dbgvgstmt *stmt, uint16_t i) {
  return dbgvdgp_get_parameter(stmt, i);
}

// A table entry; the entries above the statement's last word hold the empty
// text, and so does any position past the table.
const char *word_at(const char **words, uint32_t i) { return i < DBGRID_MAX_WORDS && words[i] ? words[i] : kNoName; }

bool is(const char *w, const char *k) { return w && dbgrip_caseinc_namecmp(w, k) == 1; }

// Opcode titles; null where the opcode prints none of its own (help rows
// print theirs before the dispatch; unsupported opcodes print none).
const char *const kTitle[DBGRID_MAX_OPCODE + 1] = {
    nullptr,                                   // 0 help row
    nullptr,                                   // 1 help row
    nullptr,                                   // 2 help row
    "Full Create Incident",                    // 3
    "Select * from INCIDENT",                  // 4
    "Delete Incident Record",                  // 5
    nullptr,                                   // 6 three titles of its own
    "Select Count(*) from Incident",           // 7
    "No-op: no test action assigned",          // 8
    nullptr,                                   // 9 with the relation name
    "Select * from PROBLEM",                   // 10
    "INSERT record INTO INCCKEY",              // 11
    "Select Count(*) from INCCKEY",            // 12
    "Select * from INCCKEY",                   // 13
    nullptr,                                   // 14
    "DBGRID_DBOPC_SCAN_BY_PREDICATE",          // 15
    "DUMP_UNREGISTERED_INCIDENT",              // 16
    "DUMP_UNREGISTERED_PROBLEM",               // 17
    "DUMP_UNREGISTERED_RELATION",              // 18
    "Full Create Incident",                    // 19
    "Show Incident Info (detail) ",            // 20
    "DBGRID_DBOPC_PURGE_INCIDENT",             // 21
    "DBGRID_DBOPC_TEST_RLTNITER_WCBF",         // 22
    "DBGRID_DBOPC_DMLDRV",                     // 23
    "DBGRID_DBOPC_INSDRV",                     // 24
    "DBGRID_DBOPC_EXP_INCSCH",                 // 25
    "DBGRID_DBOPC_FIELD_PROJECTION",           // 26
    "DBGRID_DBOPC_SWEEP",                      // 27
    "DBGRID_DBOPC_CLOSE_INCIDENT",             // 28
    "DBGRID_DBOPC_CHANGE_INC_STATE",           // 29
    "DBGRID_DBOPC_UPDATE_SR",                  // 30
    "DBGRID_DBOPC_HMI_ZMW",                    // 31
    "DBGRID_DBOPC_SMALL_IKA",                  // 32
    "DBGRID_DBOPC_GET_IID_FROM_DIRNAME",       // 33
    "DBGRID_DBOPC_INSERT_NOTEXIST",            // 34
    "DBGRID_DBOPC_INC_DUMPING",                // 35
    "DBGRID_DBOPC_SET_INC_FLAG",               // 36
    "DBGRID_DBOPC_AUTOCREATE",                 // 37
    "DBGRID_DBOPC_DMLDRV_MT",                  // 38
    "DBGRID_DBOPC_TEST_MT_QUERY",              // 39
    nullptr,                                   // 40
    "DBGRID_DBOPC_STAGING",                    // 41
    "DBGRID_DBOPC_EXT_FETCHDB",                // 42
    "DBGRID_DBOPC_GET_SWEEP_INCLIST",          // 43
    "DBGRID_DBOPC_SWEEP_ALL",                  // 44
    "DBGRID_DBOPC_GET_CDUMP_PATH",             // 45
    "DBGRID_DBOPC_SET_RETENTION",              // 46
    "DBGRID_DBOPC_PURGE_MAIN",                 // 47
    nullptr,                                   // 48
    "DBGRID_DBOPC_GET_IID_FROM_DIRNAME",       // 49
    "DBGRID_DBOPC_DBGRUPSUT_DUMP",             // 50
    nullptr,                                   // 51
    "DBGRID_DBOPC_CACHREL_COUNT",              // 52
    "DBGRID_DBOPC_CACHED_PRED",                // 53
    "DBGRID_DBOPC_FLIP_ERROR_ON",              // 54
    "DBGRID_DBOPC_FLIP_ERROR_OFF",             // 55
    "DBGRID_DBOPC_DML_DELETE",                 // 56
    "DBGRID_DBOPC_VERSIONING_SETUP",           // 57
    "DBGRID_DBOPC_INSERT_INTO_VERSIONED",      // 58
    "DBGRID_DBOPC_QUERY_MISSING_CLIENT_REL",   // 59
    "DBGRID_DBOPC_SKIP_ON_ERR",                // 60
    nullptr,                                   // 61 help row
    nullptr,                                   // 62 help row
    "DBGRID_DBOPC_ITCX_ASSERTS",               // 63
    "DBGRID_DMLDRV_INSERT",                    // 64
    "DBGRID_DBOPC_DUMP_MD_FOR_VERCHK",         // 65
    "DBGRID_DBOPC_PUSHDOWN_PRED",              // 66
    "DBGRID_DBOPC_EXPLAIN_PLAN",               // 67
    "DBGRID_DBOPC_VERIFY_RELATION_MD",         // 68
    "DBGRID_DBOPC_TARGET_PURGE",               // 69
    "DBGRID_DBOPC_SET_NEWSEQ",                 // 70
    "DBGRID_DBOPC_MIGRATION",                  // 71
    "DBGRID_DBOPC_MIGRATE_SCHEMA",             // 72
    "DBGRID_DBOPC_DUMP_PORTABLE_STAGING_MD",   // 73
    "DBGRID_DBOPC_RESWEEP_STAGING",            // 74
    "DBGRID_DBOPC_STAGING_VERIFY",             // 75
    "DBGRID_DBOPC_FAKE_INTERNAL_ERROR",        // 76
    "DBGRID_DBOPC_CREATE_FOR_REPAIR",          // 77
    nullptr,                                   // 78 help row
    "DBGRID_DBOPC_REFRESH_HVDID (79)",         // 79
    nullptr,                                   // 80
    "DBGRID_DBOPC_TEST_SWITCH_HVDBASE",        // 81
    nullptr,                                   // 82
    "Dump XNAMES in dbgriprit[]",              // 83
    "DBGRID_DBOPC_GET_SCHEMAVER_SUM (83)",     // 84
    "DBGRID_DBOPC_INFINITE_INIT_ACT",          // 85
    "DBGRID_DBOPC_SWEEP_FINALIZE",             // 86
    nullptr,                                   // 87
    nullptr,                                   // 88
    nullptr,                                   // 89
    "DBGRID_DBOPC_CREATE_UNREGRLTN(90)",       // 90
    "DBGRID_DBOPC_DESTROY_UNREGRLTN(91)",      // 91
    "DBGRID test TEMP VIEW",                   // 92
    "DBGRID_DBOPC_GROUPBY_CHECK:",             // 93
    nullptr,                                   // 94
};

enum Kind : uint8_t { kUnsupported, kHere, kRelations, kQueries, kIncidents, kSweeps };

// Which file runs an opcode.
Kind kind_of(uint32_t op) {
  switch (op) {
    case 0: case 1: case 2: case 4: case 6: case 7: case 8: case 9: case 10: case 12: case 13:
    case 16: case 17: case 18: case 37: case 45: case 50: case 52: case 65: case 68: case 73:
    case 79: case 83: case 84:
      return kHere;
    case 23: case 24: case 34: case 38: case 42: case 56: case 57: case 58: case 59: case 61:
    case 62: case 64: case 70: case 71: case 72: case 77: case 90: case 91:
      return kRelations;
    case 15: case 22: case 26: case 39: case 53: case 60: case 63: case 66: case 67: case 92:
    case 93: case 94:
      return kQueries;
    case 3: case 5: case 11: case 19: case 20: case 21: case 25: case 28: case 29: case 30:
    case 31: case 32: case 33: case 35: case 36: case 41: case 48: case 49: case 76:
      return kIncidents;
    case 27: case 43: case 44: case 46: case 47: case 54: case 55: case 69: case 74: case 75:
    case 78: case 81: case 82: case 85: case 86:
      return kSweeps;
    default:
      return kUnsupported;
  }
}

void dump(dbgc *ctx, uint32_t rid, const char *name, int records) {
  dbgrid::check(ctx, dbgrip_dump_one_relation(ctx, rid, name, records));
}

void drop_schema(dbgc *ctx) {
  dbgrid::check(ctx, dbgripdrr_destroy_reg_rltn(ctx));
  dbgrid::check(ctx, dbgrim_remove_incdir(ctx, 0, 0));
  dbgrid::check(ctx, dbgrimrmast_remove_all_stgfiles(ctx));
  dbgrid::check(ctx, dbgrmxcr_rollback(ctx, 1));
  pathinfo loc;
  memset(&loc, 0, sizeof loc);
  dbgrid::check(ctx, dbgrim_create_incdir(ctx, &loc, 0));
}

void count_incidents(dbgc *ctx, dbgvgstmt *stmt, const char **words) {
  dbgc_heap_scoped<dbgrid_scaninfo> si(ctx, "dbgrid scaninfo");
  dbgrid_extract_scaninfo(ctx, stmt, words, si.p, 2, 0);
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  dbgrip_dump_relation_wpred(ctx, &itcx, kIncident, nullptr, 0, &si.p->pred);
}

void run_here(dbgc *ctx, dbgvgstmt *stmt, uint32_t op, uint16_t n, const char **words) {
  switch (op) {
    case 0:
      dbgriddhi_dump_helpinfo(ctx, stmt);
      break;
    case 1:
      drop_schema(ctx);
      break;
    case 2:
    case 37:
      dbgrid::check(ctx, dbgripacrr_autocrea_regrltn(ctx, 1));
      break;
    case 4:
      dump(ctx, kIncident, nullptr, 1);
      break;
    case 6:
      dbgrid::print(ctx, "[%s]\n", "Dump Relation metadata in dbgriprit[]");
      dbgript_dump_relation_declaration(ctx);
      dbgrid::print(ctx, "[%s]\n", "Call dbgript_check_sty_maxsize:");
      dbgript_check_sty_maxsize(ctx);
      dbgrid::print(ctx, "[%s]\n", "Dump DBGRIP-CTS data seen by dbgript");
      dbgrip_dump_reg_relation_md(ctx, 0);
      break;
    case 7:
      count_incidents(ctx, stmt, words);
      break;
    case 8:
      break;
    case 9: {
      const char *name = n < 2 ? "PROBLEM" : word_at(words, 2);
      dbgrid::print(ctx, "[Select Count(*) from %s]\n", name);
      dump(ctx, kNoRid, name, 0);
      break;
    }
    case 10:
      dump(ctx, kProblem, nullptr, 1);
      break;
    case 12:
      dump(ctx, kInccKey, nullptr, 0);
      break;
    case 13:
      dump(ctx, kInccKey, nullptr, 1);
      break;
    case 16:
      dump(ctx, kNoRid, "INCIDENT", 1);
      break;
    case 17:
      dump(ctx, kNoRid, "PROBLEM", 1);
      break;
    case 18:
      dump(ctx, kNoRid, word_at(words, 2), 1);
      break;
    case 45: {
      char path[512];
      path[0] = '\0';
      dbgrid::check(ctx, dbgrfgcdp_get_cdump_path(ctx, path, sizeof path));
      dbgrid::print(ctx, "   Cdump path = [%s]\n", static_cast<const char *>(path));
      break;
    }
    case 50:
      dbgrupsvt_dump(ctx);
      break;
    case 52:
      dbgrid::print(ctx, "  CachRel_count = %d\n", dbgripgcrc_get_cachrel_count());
      break;
    case 65:
      dbgript_dump_relation_declaration(ctx);
      dbgrip_dump_reg_relation_md(ctx, 1);
      break;
    case 68:
      dbgripvrmd_verify_relation_md(ctx);
      break;
    case 73:
      dbgriptdpsf_dump_portable_staging_md(ctx);
      break;
    case 79:
      dbgrid::check(ctx, dbgruprfid_refresh_hvdid(ctx));
      break;
    case 83:
      for (const dbgripri *ri = dbgriprit; ri->rid != kNoRid; ++ri)
        if (!(ri->flag & 0x800)) {
          char up[64];
          dbgripuc_up_case(ri->rname, up);
          dbgrid::print(ctx, "X$DIAG_%s\n", static_cast<const char *>(up));
        }
      break;
    case 84:
      dbgrid::print(ctx, " \nSum = %d\n", dbgripgsvs_get_schema_versum());
      break;
    default:
      break;
  }
}

}  // namespace

namespace dbgrid {

void reraise(dbgc *ctx) { kgerse(ctx->gp); }

void summary(dbgc *ctx, uint32_t count) {
  dbgripdo_dbgout(ctx, "===========================\n");
  dbgripdo_dbgout(ctx, "Result: row count=%d\n", int(count));
  dbgripdo_dbgout(ctx, "===========================\n");
}

}  // namespace dbgrid

extern "C" {

const dbgridochi dbgridochit[] = {
    {0, "Display Help Info", "<opcode>"},
    {1, "Drop Schema", "none"},
    {2, "Create Schema", "none"},
    {61, "Create One Relation", "<relation-name>"},
    {62, "Destroy One Relation", "<relation-name>"},
    {78, "Relocate stagefile", "<incident_id> <source> <target>"},
    {0xFFFFFFFFu, nullptr, nullptr},
};

int64_t dbgrid_get_debug_numprm(dbgvgstmt *stmt, uint16_t index, int64_t dflt) {
  if (index > dbgvdgpc_get_param_count(stmt)) return dflt;
  const char *w = stmt_word(stmt, index);
  return int64_t(int32_t(w ? atol(w) : 0));
}

}  // extern "C"

int64_t dbgrid::word_num(dbgvgstmt *stmt, uint32_t i) {
  const char *w = dbgvdgp_get_parameter(stmt, i);
  return w ? int64_t(strtol(w, nullptr, 10)) : 0;
}

extern "C" {

uint16_t dbgrid_get_debug_strprm(dbgvgstmt *stmt, uint16_t index, const char **out, const char *dflt) {
  const char *w = dflt;
  if (index <= dbgvdgpc_get_param_count(stmt)) {
    w = stmt_word(stmt, index);
    if (!w) w = dflt;
  }
  *out = w;
  return w ? uint16_t(strlen(w)) : 0;
}

void dbgrid_extract_scaninfo(dbgc *ctx, dbgvgstmt *stmt, const char **words, dbgrid_scaninfo *si, uint16_t start,
                             int32_t with_rel) {
  kgsmp *gp = ctx->gp;
  uint16_t n = dbgvdgpc_get_param_count(stmt);
  si->flags = 0;
  si->dmlact = 0;
  dbgrippredi_init_pred_2(&si->pred, DBGRIP_NOPRED, nullptr);
  si->svcid = 0xFFFF;
  uint32_t p = start ? start - 1u : 1u;
  if (with_rel) {
    ++p;
    // A missing relation word is no name at all, not the empty one.
    const char *name = p <= n ? word_at(words, p) : nullptr;
    si->rname = name;
    si->rid = name ? dbgripgri_get_rid(ctx, name) : kNoRid;
    if (si->rid == kNoRid) dbgrid::print(ctx, "  **Error**: Invalid relation name [%s]\n", name ? name : "null");
  }
  while (p < n) {
    uint32_t i = p + 1;
    const char *w = word_at(words, i);
    if (is(w, "_pred")) {
      si->flags |= DBGRID_SO_PRED;
      ++i;
      si->predstr = word_at(words, i);
      si->predlen = uint16_t(strlen(si->predstr));
      dbgrippredi_init_pred_2(&si->pred, DBGRIP_NOPRED, si->predstr);
    }
    if (is(w, "_bind")) {
      si->flags |= DBGRID_SO_BIND;
      int64_t kind = dbgrid_get_debug_numprm(stmt, uint16_t(i + 1), 0);
      if (kind == 1) {
        si->bindnum = uint64_t(dbgrid_get_debug_numprm(stmt, uint16_t(i + 2), int64_t(-1)));
        si->bindval = &si->bindnum;
        si->bindlen = 8;
        si->bindtype = 1;
      } else {
        const char *v = word_at(words, i + 2);
        si->bindval = const_cast<char *>(v);
        si->bindlen = uint16_t(strlen(v));
        si->bindtype = 9;
      }
      i += 2;
      dbgrippred_add_bind(ctx, &si->pred, si->bindval, si->bindlen, si->bindtype, 1);
    }
    if (is(w, "_dml")) {
      ++i;
      w = word_at(words, i);
      if (is(w, "insert"))
        si->dmlact = DBGRIP_ACT_INSERT;
      else if (is(w, "update"))
        si->dmlact = DBGRIP_ACT_UPDATE;
      else if (is(w, "upsert"))
        si->dmlact = DBGRIP_ACT_UPSERT;
      else if (is(w, "delete"))
        si->dmlact = DBGRIP_ACT_DELETE;
      else
        kgesec2(gp, dbgc_fac(ctx), DBGRID_ERR_BADWORD, KGE_NUM(i), KGE_STR(w));
    }
    if (is(w, "_purge")) {
      ++i;
      w = word_at(words, i);
      si->svcid = dbgrupgetsvid(ctx, w);
      if (si->svcid == 0xFFFF) kgesec2(gp, dbgc_fac(ctx), DBGRID_ERR_BADWORD, KGE_NUM(i), KGE_STR(w));
    }
    if (is(w, "_pkey")) {
      si->flags |= DBGRID_SO_PKEY;
      ++i;
      si->pkey = word_at(words, i);
    }
    if (is(w, "_iid")) {
      si->flags |= DBGRID_SO_IID;
      ++i;
      si->iid = uint64_t(dbgrid_get_debug_numprm(stmt, uint16_t(i), 999));
    }
    if (is(w, "_resweep")) {
      si->flags |= DBGRID_SO_RESWEEP;
      ++i;
    }
    if (is(w, "_2phase")) {
      si->flags |= DBGRID_SO_2PHASE;
      ++i;
    }
    if (is(w, "_stgx")) {
      si->flags |= DBGRID_SO_STGX;
      ++i;
    }
    if (is(w, "_ckey")) {
      si->flags |= DBGRID_SO_CKEY;
      si->ckname = word_at(words, i + 1);
      si->ckvalue = word_at(words, i + 2);
      si->cknum = uint32_t(dbgrid_get_debug_numprm(stmt, uint16_t(i + 3), 2));
      i += 3;
    }
    if (is(w, "_precache")) si->flags |= DBGRID_SO_PRECACHE;
    if (is(w, "_fc")) si->flags |= DBGRID_SO_FC;
    if (is(w, "_orby")) {
      si->flags |= DBGRID_SO_ORBY;
      int32_t dir = 1;
      if (i < n) {
        const char *d = word_at(words, i + 1);
        if (is(d, "asc") || is(d, "ascending")) {
          ++i;
        } else if (is(d, "des") || is(d, "descending")) {
          dir = -1;
          ++i;
        }
      }
      if (i < n) {
        si->pred.obyopt[0] = dir;
        si->pred.obyopt[1] = 0;
        si->pred.obyopt[2] = 0;
        for (uint32_t k = i + 1; k <= n; ++k) {
          const char *f = word_at(words, k);
          if (!*f) continue;
          if (si->pred.obycnt >= DBGRIP_MAX_FIELDS)
            kgesin(gp, dbgc_fac(ctx), "dbgriporby_add_field_1", 2, KGE_NUM(si->pred.obycnt + 1),
                   KGE_NUM(DBGRIP_MAX_FIELDS));
          si->pred.obylst[si->pred.obycnt++] = f;
        }
      }
      i = n;
    }
    p = i;
  }
  if ((si->flags & DBGRID_SO_BIND) && !(si->flags & DBGRID_SO_PRED))
    kgesin(gp, dbgc_fac(ctx), "dbgrid_BIND_but_no_PREDICATE", 0);
}

const dbgridochi *dbgridfhi_find_helpinfo(dbgc *, int32_t opcode) {
  for (const dbgridochi *h = dbgridochit; h->opcode != 0xFFFFFFFFu; ++h)
    if (h->opcode == uint32_t(opcode)) return h;
  return nullptr;
}

void dbgriddhi_dump_helpinfo(dbgc *ctx, dbgvgstmt *stmt) {
  int32_t h = int32_t(dbgrid_get_debug_numprm(stmt, 2, 0));
  dbgrid::print(ctx, "Debug HMI Help Info: ");
  dbgrid::print(ctx, "<opcode>[name]:  [parameters]\n");
  dbgrid::print(ctx, "----------------------------------------------\n");
  if (h == 0) {
    for (const dbgridochi *r = dbgridochit; r->opcode != 0xFFFFFFFFu; ++r)
      dbgrid::print(ctx, "<%d>[%s]:  [%s]\n", r->opcode, r->title, r->params);
    dbgrid::print(ctx, " \n");
    return;
  }
  if (const dbgridochi *r = dbgridfhi_find_helpinfo(ctx, h))
    dbgrid::print(ctx, "<%d> - [%s], [%s]\n", r->opcode, r->title, r->params);
  else
    dbgrid::print(ctx, "**Error: Help info not found, opcode=%d\n", h);
}

int32_t dbgrid_debug_event_driver(dbgc *ctx, dbgvgstmt *stmt) {
  kgsmp *gp = ctx->gp;
  uint16_t n = dbgvdgpc_get_param_count(stmt);
  const char *words[DBGRID_MAX_WORDS];
  int err = dbgc_protect(ctx, [&] {
    int32_t opcode = int32_t(dbgrid_get_debug_numprm(stmt, 1, 0));
    dbgripdo_dbgout(ctx, "Debug Opcode=%d: Param=[", opcode);
    // Readers take entries they were not given words for: all hold text.
    for (const char *&w : words) w = kNoName;
    if (n >= DBGRID_MAX_WORDS) {
      dbgripdo_dbgout(ctx, "]\n  Testing: ");
      dbgripdo_dbgout(ctx, "### Too many parameters\n");
      return;
    }
    for (uint16_t i = 0; i <= n; ++i) {
      dbgrid_get_debug_strprm(stmt, i, &words[i], kNoName);
      if (i >= 2) dbgripdo_dbgout(ctx, "%s ", words[i]);
    }
    dbgripdo_dbgout(ctx, "]\n  Testing: ");
    if (const dbgridochi *h = dbgridfhi_find_helpinfo(ctx, opcode)) dbgrid::print(ctx, "[%s]\n", h->title);
    uint32_t op = uint32_t(opcode);
    Kind k = op > DBGRID_MAX_OPCODE ? kUnsupported : kind_of(op);
    if (k == kUnsupported) {
      dbgripdo_dbgout(ctx, "### Unsupported opcode: %d\n", opcode);
      return;
    }
    if (kTitle[op]) dbgrid::print(ctx, "[%s]\n", kTitle[op]);
    if (k == kHere)
      run_here(ctx, stmt, op, n, words);
    else if (k == kRelations)
      dbgrid::run_relation_opcode(ctx, stmt, opcode, words);
    else if (k == kQueries)
      dbgrid::run_query_opcode(ctx, stmt, opcode, words);
    else if (k == kIncidents)
      dbgrid::run_incident_opcode(ctx, stmt, opcode, n, words);
    else
      dbgrid::run_sweep_opcode(ctx, stmt, opcode, n, words);
  });
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (h && h->initdepth != 0)
    kgesin(gp, dbgc_fac(ctx), "dbgridmain_1: invalid HMI Init-action depth - leaked", 1, KGE_NUM(h->initdepth));
  if (err) {
    dbgripdo_dbgout(ctx, "### Debug Operation failed.\n");
    kgerse(gp);
  }
  dbgripdo_dbgout(ctx, "Debug operation Succeeded\n");
  dbgripdo_dbgout(ctx, "%s", kSeparator);
  return 1;
}

}  // extern "C"
