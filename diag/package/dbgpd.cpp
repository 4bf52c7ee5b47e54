// Interpreter routines of packaging: the parameters and the ZMW command
// (one table row per sub-command) with its record listings.
#include "diag/package/dbgpd.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/language/dbgvapi.h"
#include "diag/package/dbgp.h"
#include "diag/package/dbgpdo.h"
#include "diag/package/dbgpdoc.h"
#include "diag/package/dbgpt.h"
#include "diag/package/dbgpu.h"
#include "diag/package/dbgp_up.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/home/dbgrapi.h"
#include "platform/nls/ldi.h"

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgv_up.h"
#include "diag/package/dbgpm.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slrt.h"

#pragma weak dbgvciso_output

namespace {

// Runs fn on each row of the predicate (rows read in update mode when
// they are written back).
template <class F>
void each_conf(dbgc *ctx, dbgrippred *pred, F &&fn) {
  dbgpm_confrec rec;
  dbgrip_each_row(ctx, DBGPM_RID_CONF, pred, &rec, [&] {
    return fn(rec);
  });
}

// Rewrites the row of one parameter; a missing parameter is left alone.
template <class F>
void change_conf(dbgc *ctx, uint32_t id, F &&change) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "parameter_id = :1");
  dbgrippred_add_bind(ctx, &pred, &id, 4, DBGRM_T_UB4, 1);
  dbgpm_confrec found[1];
  int n = 0;
  each_conf(ctx, &pred, [&](const dbgpm_confrec &r) {
    found[0] = r;
    n = 1;
    return true;
  });
  if (!n) return;
  change(found[0]);
  dbgpmUpsertConfPrm(ctx, &found[0]);
}

void out(dbgc *ctx, const char *fmt, const char *label, const char *text) {
  if (dbgvciso_output) dbgvciso_output(ctx, fmt, label, text);
}
void outn(dbgc *ctx, const char *label, uint32_t v) {
  if (dbgvciso_output) dbgvciso_output(ctx, "   %-22s %u\n", label, v);
}

}  // namespace

extern "C" {

uint32_t dbgpdGetConfigIdFromStr(dbgc *ctx, const char *name) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "parameter_id > 0");
  size_t len = strlen(name);
  uint32_t id = 0;
  each_conf(ctx, &pred, [&](const dbgpm_confrec &r) {
    if (r.name_len != len || len > 32) return false;
    char buf[33];
    memcpy(buf, r.name, len);
    buf[len] = 0;
    if (lstclo(buf, name) != 0) return false;
    id = r.parameter_id;
    return true;
  });
  return id;
}

uint32_t dbgpdGetConfigDef(dbgc *ctx, uint32_t id) {
  dbgpm_confrec r;
  return dbgpmGetConfig(ctx, id, &r) ? r.default_value : 0;
}

void dbgpdSetConfig(dbgc *ctx, uint32_t id, uint32_t value) {
  change_conf(ctx, id, [&](dbgpm_confrec &r) { r.value = value; });
}

void dbgpdSetConfigMax(dbgc *ctx, uint32_t id, uint32_t maximum) {
  change_conf(ctx, id, [&](dbgpm_confrec &r) { r.maximum = maximum; });
}

const char *dbgpdGetUnitStr(uint32_t unit) {
  switch (unit) {
    case 1: return "Number";
    case 2: return "Minutes";
    case 3: return "Hours";
    case 4: return "Days";
    case 5: return "Bytes";
    default: return "Invalid unit!";
  }
}

int dbgpdShowConfigRec(dbgc *ctx, uint32_t id, uint32_t showhidden) {
  dbgpm_confrec r;
  if (!dbgpmGetConfig(ctx, id, &r)) return 0;
  if (!showhidden && (r.flags & 0x1)) return 1;
  char name[33], desc[201];
  memcpy(name, r.name, r.name_len > 32 ? 32 : r.name_len);
  name[r.name_len > 32 ? 32 : r.name_len] = 0;
  memcpy(desc, r.description, r.description_len > 200 ? 200 : r.description_len);
  desc[r.description_len > 200 ? 200 : r.description_len] = 0;
  if (dbgvciso_output) dbgvciso_output(ctx, "PARAMETER INFORMATION:\n");
  // Labels left-justified in 22 columns, blank padded.
  outn(ctx, "PARAMETER_ID", r.parameter_id);
  out(ctx, "   %-22s %s\n", "NAME", name);
  out(ctx, "   %-22s %s\n", "DESCRIPTION", desc);
  out(ctx, "   %-22s %s\n", "UNIT", dbgpdGetUnitStr(r.unit));
  outn(ctx, "VALUE", r.value);
  outn(ctx, "DEFAULT_VALUE", r.default_value);
  outn(ctx, "MINIMUM", r.minimum);
  outn(ctx, "MAXIMUM", r.maximum);
  outn(ctx, "FLAGS", r.flags);
  if (dbgvciso_output) dbgvciso_output(ctx, "\n");
  return 1;
}

void dbgpdShowConfig(dbgc *ctx, uint32_t showhidden) {
  for (uint32_t id = 1; id <= DBGPM_PARAM_COUNT; ++id) dbgpdShowConfigRec(ctx, id, showhidden);
}

}  // extern "C"

// ------------------------------------------------------------ ZMW command

namespace {

using dbgpdo::out;

using dbgcfr::gp;
using dbgcfr::ok;

constexpr uint32_t kMaxItems = 100;

void line_u(dbgc *ctx, const char *label, uint64_t v) { out(ctx, "   %-22s %llu\n", label, (unsigned long long)v); }
void line_s(dbgc *ctx, const char *label, const char *text) { out(ctx, "   %-22s %s\n", label, text); }
void line_n(dbgc *ctx, const char *label, const char *text, size_t len) {
  out(ctx, "   %-22s %.*s\n", label, int(len), text);
}
void line_c(dbgc *ctx, const char *label, const char *text, uint32_t v) {
  out(ctx, "   %-22s %s (%u)\n", label, text, v);
}

const char *status_str(uint32_t s) {
  static const char *const t[] = {"New", "Finalizing", "Finalized", "Generating", "Generated", "Uploading", "Uploaded"};
  return s < 7 ? t[s] : "Invalid";
}
const char *mode_str(uint32_t m) { return m == 0 ? "Complete" : m == 1 ? "Incremental" : "Invalid"; }
const char *bool_str(bool b) { return b ? "TRUE" : "FALSE"; }

const ldidate *jdate(const dbgpm_jtim &t) { return reinterpret_cast<const ldidate *>(t.val); }


void pred_pkg(dbgc *ctx, dbgrippred *pred, const char *text, uint64_t *pkgid) {
  dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED, text);
  pred->althome = dbgpmReadOnlyHome(ctx);
  dbgrippred_add_bind(ctx, pred, pkgid, 8, DBGRM_T_SEQ, 1);
}
void order(dbgrippred *pred, int32_t dir, const char *field) {
  pred->obyopt[0] = dir;
  pred->obycnt = 1;
  pred->obylst[0] = field;
}

const dbgvpzmwcmd &zmwOf(dbgvgstmt *stmt) { return *stmt->pctx_dbgvgstmt.cmd_dbgvpctx.zmw_dbgvpcmd; }

uint32_t count_of(uint64_t field) {
  uint32_t n = uint32_t(field & 0xffff);
  if (!n) n = 1;
  return n > kMaxItems ? kMaxItems : n;
}

// The parameter a SHOW or SET CONFIGURATION names.
uint32_t param_of(dbgc *ctx, const dbgvpzmwcmd &z) {
  if (z.param_dbgvpzmwcmd && !(z.bits_dbgvpzmwcmd & DBGVP_ZMW_NUMPARAM)) {
    uint32_t id = dbgpdGetConfigIdFromStr(ctx, z.param_dbgvpzmwcmd);
    if (!id) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PARAM, KGE_STR(z.param_dbgvpzmwcmd));
    return id;
  }
  return z.paramnum_dbgvpzmwcmd;
}

void date_text(dbgc *ctx, const ldidate *d, char *buf) {
  uint32_t len = DBGPM_FNAME_SIZE;
  dbgpmDateToStrInt(ctx, d, buf, &len, "YYYY-MM-DD HH24:MI:SS.FF6 TZH:TZM");
  buf[len < DBGPM_FNAME_SIZE ? len : DBGPM_FNAME_SIZE - 1] = 0;
}

// Runs an API call in a frame; prints the success line when it succeeded
// or failed with one of the given errors, then re-raises.
template <class F, class P>
void run_then_print(dbgc *ctx, F &&call, P &&print, std::initializer_list<int32_t> warn) {
  bool done = false;
  int err = dbgc_protect(ctx, [&] {
    ok(ctx, call());
    done = true;
  });
  if (!err) {
    print();
    return;
  }
  bool known = false;
  for (int32_t i = 0, top = kgetop(gp(ctx)); i < top; ++i)
    for (int32_t w : warn)
      if (kgeerr(gp(ctx), i) == w) known = true;
  if (known && done == false) print();
  kgerse(gp(ctx));
}

// The context's formatted print (the interpreter's output while it runs).
__attribute__((format(printf, 2, 3))) void pmsg(dbgc *ctx, const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (ctx->printf_out) ctx->printf_out(gp(ctx), "%s", buf);
  else dbgpdo::write(ctx, buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

}  // namespace

extern "C" {

void dbgpdDisplayDate(dbgc *ctx, const ldidate *d, uint16_t len, const char *label) {
  if (!len) {
    line_s(ctx, label, "N/A");
    return;
  }
  char buf[DBGPM_FNAME_SIZE];
  date_text(ctx, d, buf);
  line_s(ctx, label, buf);
}

const char *dbgpdGetExclStr(uint32_t e) {
  switch (e) {
    case 0: return "Included";
    case 1: return "Explicitly excluded";
    case 2: return "Implicitly excluded";
    case 3: return "Excluded due to exceeded size";
    case 0x7fffffff: return "Invalid exclude status";
    default: return "Invalid exclude status passed";
  }
}

uint32_t dbgpdCountFiles(dbgc *ctx, uint64_t pkgid) {
  dbgrippred pred;
  pred_pkg(ctx, &pred, "package_id = :1", &pkgid);
  uint32_t n = 0;
  dbgpm_pkgfilerec r;
  dbgrip_each_row(ctx, DBGPM_RID_PKGFILE, &pred, &r, [&] {
    ++n;
    return false;
  });
  return n;
}

void dbgpdShowHistoryRec(dbgc *ctx, uint64_t pkgid, uint32_t seq) {
  dbgpm_pkghistrec h;
  if (!dbgpmReadPkgHist(ctx, pkgid, seq, &h)) return;
  dbgpm_unphistrec u;
  memset(&u, 0, sizeof u);
  if (!dbgpmReadPkgUnpHistSafe(ctx, pkgid, seq, &u) || u.package_id != pkgid || u.sequence != seq)
    memset(&u, 0, sizeof u);
  line_u(ctx, "SEQUENCE", h.sequence);
  line_u(ctx, "BASE_SEQUENCE", h.base_sequence);
  line_c(ctx, "MODE", mode_str(h.mode), h.mode);
  line_c(ctx, "STATUS", status_str(h.status), h.status);
  line_n(ctx, "FILENAME", h.physical_file, h.physical_file_len > 1024 ? 1024 : h.physical_file_len);
  dbgpdDisplayDate(ctx, jdate(h.archive_time), h.archive_time.len, "ARCHIVE_TIME");
  dbgpdDisplayDate(ctx, jdate(h.upload_time), h.upload_time.len, "UPLOAD_TIME");
  dbgpdDisplayDate(ctx, jdate(u.archive_time), u.archive_time.len, "UNPACK_TIME");
  line_s(ctx, "FORCE", bool_str(u.force != 0));
  line_u(ctx, "GENERATE_FLAGS", h.flags);
  line_u(ctx, "UNPACK_FLAGS", u.flags);
  out(ctx, "\n");
}

void dbgpdShowHistoryList(dbgc *ctx, uint64_t pkgid) {
  out(ctx, "HISTORY FOR PACKAGE %llu:\n", (unsigned long long)pkgid);
  dbgrippred pred;
  pred_pkg(ctx, &pred, "package_id = :1", &pkgid);
  order(&pred, 1, "SEQUENCE");
  std::vector<uint32_t> seqs;
  dbgpm_pkghistrec h;
  dbgrip_each_row(ctx, DBGPM_RID_PKGHIST, &pred, &h, [&] {
    seqs.push_back(h.sequence);
    return false;
  });
  for (uint32_t s : seqs) dbgpdShowHistoryRec(ctx, pkgid, s);
}

void dbgpdShowIncidentRec(dbgc *ctx, uint64_t pkgid, uint64_t incid) {
  dbgpm_pkgincrec r;
  if (!dbgpmReadPkgInc(ctx, pkgid, incid, &r)) return;
  line_u(ctx, "INCIDENT_ID", r.incident_id);
  line_u(ctx, "PROBLEM_ID", r.problem_id);
  line_s(ctx, "EXCLUDE", dbgpdGetExclStr(r.exclude));
  out(ctx, "\n");
}

void dbgpdShowIncidentList(dbgc *ctx, uint64_t pkgid, uint32_t type) {
  out(ctx, "%s INCIDENTS FOR PACKAGE %llu:\n", type == 0 ? "MAIN" : "CORRELATED", (unsigned long long)pkgid);
  dbgrippred pred;
  pred_pkg(ctx, &pred, "package_id = :1 and type = :2", &pkgid);
  dbgrippred_add_bind(ctx, &pred, &type, 4, DBGRM_T_UB4, 2);
  order(&pred, 1, "INCIDENT_ID");
  std::vector<uint64_t> ids;
  dbgpm_pkgincrec r;
  dbgrip_each_row(ctx, DBGPM_RID_PKGINC, &pred, &r, [&] {
    ids.push_back(r.incident_id);
    return false;
  });
  for (uint64_t id : ids) dbgpdShowIncidentRec(ctx, pkgid, id);
}

void dbgpdShowFileList(dbgc *ctx, uint64_t pkgid) {
  dbgrippred pred;
  pred_pkg(ctx, &pred, "package_id = :1", &pkgid);
  order(&pred, 1, "FILE_ID");
  std::vector<dbgpm_pkgfilerec> rows;
  dbgpm_pkgfilerec r;
  dbgrip_each_row(ctx, DBGPM_RID_PKGFILE, &pred, &r, [&] {
    rows.push_back(r);
    return false;
  });
  for (const dbgpm_pkgfilerec &pf : rows) {
    dbgpm_filemdrec md;
    if (!dbgpmReadFileMetadata(ctx, pf.file_id, &md)) continue;
    // The reference is "<dir>/<file>[!<alternate home>]..."; the location
    // is its directory text, cut before the alternate home's mark.
    // The row holds the file's location: its reference text is rendered.
    char text[528];
    std::string ref(text, dbgpmFileRefText(ctx, &md, text));
    std::string dir = ref, name;
    size_t bang = ref.find('!');
    std::string path = bang == std::string::npos ? ref : ref.substr(0, bang);
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      dir = path.substr(0, slash);
      name = path.substr(slash + 1);
      size_t hash = name.find('#');
      if (hash != std::string::npos) name.resize(hash);
    } else {
      dir.clear();
      name = path;
    }
    line_u(ctx, "FILE_ID", pf.file_id);
    line_s(ctx, "FILE_LOCATION", dir.c_str());
    line_s(ctx, "FILE_NAME", name.c_str());
    line_u(ctx, "LAST_SEQUENCE", pf.last_sequence);
    line_s(ctx, "EXCLUDE", dbgpdGetExclStr(pf.exclude));
    out(ctx, "\n");
  }
}

int dbgpdShowPackageRec(dbgc *ctx, uint64_t pkgid, uint32_t level) {
  dbgpm_pkgrec p;
  dbgpmVerifyPkgFetchErr(ctx, pkgid, &p, nullptr);
  if (level >= 2) out(ctx, "DETAILS FOR PACKAGE %llu:\n", (unsigned long long)pkgid);
  line_u(ctx, "PACKAGE_ID", p.package_id);
  line_n(ctx, "PACKAGE_NAME", p.name, p.name_len > 100 ? 100 : p.name_len);
  line_n(ctx, "PACKAGE_DESCRIPTION", p.description, p.description_len > 300 ? 300 : p.description_len);
  if (p.problem_id) {
    char key[DBGPM_PKEY_MAX + 1] = "";
    dbgpmGetPkeyForPid(ctx, p.problem_id, key);
    line_u(ctx, "DRIVING_PROBLEM", p.problem_id);
    line_n(ctx, "DRIVING_PROBLEM_KEY", key, strnlen(key, 55));
  } else {
    line_s(ctx, "DRIVING_PROBLEM", "N/A");
    line_s(ctx, "DRIVING_PROBLEM_KEY", "N/A");
  }
  if (p.driving_incident) {
    line_u(ctx, "DRIVING_INCIDENT", p.driving_incident);
    alignas(8) uint8_t inc[DBGPM_INCREC_SIZE];
    if (dbgpmReadIncByIid(ctx, p.driving_incident, inc)) {
      uint16_t len;
      memcpy(&len, inc + 36, 2);
      dbgpdDisplayDate(ctx, reinterpret_cast<const ldidate *>(inc + 16), len, "DRIVING_INCIDENT_TIME");
    } else {
      line_s(ctx, "DRIVING_INCIDENT_TIME", "N/A");
    }
  } else {
    line_s(ctx, "DRIVING_INCIDENT", "N/A");
    line_s(ctx, "DRIVING_INCIDENT_TIME", "N/A");
  }
  line_c(ctx, "STATUS", status_str(p.status), p.status);
  line_c(ctx, "CORRELATION_LEVEL", dbgpmGetCorrLvlStr(ctx, p.correlation_level), p.correlation_level);
  uint32_t mp = 0, cp = 0, mi = 0, ci = 0;
  dbgpmGetNumByPkgId(ctx, pkgid, &mp, &cp, &mi, &ci);
  char buf[50];
  snprintf(buf, sizeof buf, "%u main problems, %u correlated problems", mp, cp);
  line_s(ctx, "PROBLEMS", buf);
  snprintf(buf, sizeof buf, "%u main incidents, %u correlated incidents", mi, ci);
  line_s(ctx, "INCIDENTS", buf);
  out(ctx, "   %-22s %u\n", "INCLUDED_FILES", dbgpdCountFiles(ctx, pkgid));
  if (level <= 1) return 1;
  snprintf(buf, sizeof buf, "Last %u, last full %u, last base %u", p.last_sequence, p.last_complete_sequence,
           p.last_base_sequence);
  line_s(ctx, "SEQUENCES", buf);
  // UNPACKED: the home's newest unpack belongs to this package.
  bool unpacked = false;
  {
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id > 0");
    pred.althome = dbgpmReadOnlyHome(ctx);
    order(&pred, -1, "ARCHIVE_TIME");
    dbgpm_unphistrec u;
    int e = dbgc_protect(ctx, [&] {
      dbgrip_each_row(ctx, DBGPM_RID_UNPHIST, &pred, &u, [&] {
        unpacked = u.package_id == pkgid;
        return true;
      });
    });
    // A home that never unpacked has no such relation.
    if (e) kgeres_where(gp(ctx), "dbgpdShowPackageRec");
  }
  line_s(ctx, "UNPACKED", bool_str(unpacked));
  dbgpdDisplayDate(ctx, jdate(p.creation_time), p.creation_time.len, "CREATE_TIME");
  dbgpdDisplayDate(ctx, jdate(p.update_time), p.update_time.len, "UPDATE_TIME");
  dbgpdDisplayDate(ctx, jdate(p.begin_time), p.begin_time.len, "BEGIN_TIME");
  dbgpdDisplayDate(ctx, jdate(p.end_time), p.end_time.len, "END_TIME");
  line_u(ctx, "FLAGS", p.flags);
  if (level == 2) return 1;
  out(ctx, "\n");
  dbgpdShowHistoryList(ctx, pkgid);
  dbgpdShowIncidentList(ctx, pkgid, 0);
  dbgpdShowIncidentList(ctx, pkgid, 1);
  out(ctx, "\n");
  out(ctx, "FILES FOR PACKAGE %llu:\n", (unsigned long long)pkgid);
  dbgpdShowFileList(ctx, pkgid);
  return 1;
}

void dbgpdShowPackageList(dbgc *ctx, uint32_t level) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "flags ~= :1");
  pred.althome = dbgpmReadOnlyHome(ctx);
  uint32_t purged = 4;
  dbgrippred_add_bind(ctx, &pred, &purged, 4, DBGRM_T_UB4, 1);
  order(&pred, 1, "PACKAGE_ID");
  std::vector<uint64_t> ids;
  dbgpm_pkgrec p;
  dbgrip_each_row(ctx, DBGPM_RID_PKG, &pred, &p, [&] {
    ids.push_back(p.package_id);
    return false;
  });
  for (uint64_t id : ids) {
    dbgpdShowPackageRec(ctx, id, level);
    out(ctx, "\n");
  }
}

void dbgpdPackMsg(dbgc *ctx, uint64_t pkgid, uint32_t seq) {
  auto read = [&](uint32_t s, dbgpm_pkghistrec *h) { return dbgpmReadPkgHist(ctx, pkgid, s, h) != 0; };
  dbgpm_pkghistrec h;
  bool found = read(seq, &h);
  int flen = h.physical_file_len > 1024 ? 1024 : h.physical_file_len;
  pmsg(ctx, "Generated package %llu", (unsigned long long)pkgid);
  pmsg(ctx, " in file %.*s", flen, h.physical_file);
  pmsg(ctx, ", mode %s", h.mode == 1 ? "incremental" : "complete");
  pmsg(ctx, "\n");
  if (!found) return;
  bool first = true;
  for (uint32_t s = seq + 1; s > seq && read(s, &h); ++s) {
    if (first) pmsg(ctx, "Additional incremental files:\n");
    first = false;
    // Exactly the stored length of the name.
    pmsg(ctx, " %.*s\n", h.physical_file_len > 1024 ? 1024 : int(h.physical_file_len), h.physical_file);
  }
}

void dbgpdGetIncN(dbgc *ctx, uint64_t *ids, uint32_t *count, int32_t direction) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "flood_controlled != :1");
  pred.althome = dbgpmReadOnlyHome(ctx);
  uint32_t one = 1;
  dbgrippred_add_bind(ctx, &pred, &one, 4, DBGRM_T_UB4, 1);
  order(&pred, direction, "CREATE_TIME");
  uint32_t n = 0, cap = *count;
  alignas(8) uint8_t rec[DBGPM_INCREC_SIZE];
  if (cap)
    dbgrip_each_row(ctx, 2, &pred, rec, [&] {
      memcpy(&ids[n++], rec, 8);
      return n >= cap;
    });
  *count = n;
}

void dbgpdGetPrbN(dbgc *ctx, uint64_t *ids, uint32_t *count, int32_t direction) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "problem_id > 0");
  pred.althome = dbgpmReadOnlyHome(ctx);
  order(&pred, direction, direction > 0 ? "FIRSTINC_TIME" : "LASTINC_TIME");
  uint32_t n = 0, cap = *count;
  alignas(8) uint8_t rec[DBGPM_PRBREC_SIZE];
  if (cap)
    dbgrip_each_row(ctx, 3, &pred, rec, [&] {
      memcpy(&ids[n++], rec, 8);
      return n >= cap;
    });
  *count = n;
}

void dbgpdGetDates(dbgc *ctx, const dbgvpzmwcmd *z, ldidate *start, ldidate *end) {
  ldidate now;
  if (int32_t rc = sLdiGetDate(&now, LDI_TSTZ, 0, 0))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGPD_ERR_DATE, KGE_NUM(int64_t(rc)));
  lditz tz;
  if (int32_t rc = LdiDateExtractTZ(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd), &now,
                                    &tz))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGPD_ERR_DATE, KGE_NUM(int64_t(rc)));
  if (!ctx->nls.mask[DBGC_DATEFMT_TRACE]) dbgfdid_diagctx_init_date(ctx, dbgc_ldx_errcb, ctx);
  const char *texts[2] = {z->first_dbgvpzmwcmd, z->second_dbgvpzmwcmd};
  ldidate *outs[2] = {start, end};
  for (int i = 0; i < 2; ++i) {
    const char *t = texts[i] ? texts[i] : "";
    size_t len = strlen(t);
    if (len < 14) kgesec0(gp(ctx), dbgc_fac(ctx), DBGPD_ERR_TIME_SHORT);
    if (int32_t rc = LdiDateFromString(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd), 0,
                                       t, len, static_cast<const ldifmt *>(ctx->nls.mask[DBGC_DATEFMT_TRACE]),
                                       LDI_TSTZ, &tz, &now, outs[i], nullptr, 0))
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGPD_ERR_DATE, KGE_NUM(int64_t(rc)));
  }
  int32_t cmp = 0;
  if (int32_t rc = LdiDateCompare(start, end, &cmp))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGPD_ERR_DATE, KGE_NUM(int64_t(rc)));
  if (cmp > 0) {
    ldidate t = *start;
    *start = *end;
    *end = t;
  }
}

void dbgpdCreatePackage(dbgc *ctx, const dbgvpzmwcmd *z, uint64_t *pkgid, uint32_t print) {
  uint32_t level = z->correlate_dbgvpzmwcmd == 1 ? 1 : z->correlate_dbgvpzmwcmd == 2 ? 2
                   : z->correlate_dbgvpzmwcmd == 3 ? 4 : 0;
  uint32_t kind = z->source_dbgvpzmwcmd;
  bool firstlast = (z->bits_dbgvpzmwcmd & (DBGVP_ZMW_FIRST | DBGVP_ZMW_LAST)) != 0;
  int32_t dir = (z->bits_dbgvpzmwcmd & DBGVP_ZMW_FIRST) ? 1 : -1;
  uint64_t ids[kMaxItems];
  uint32_t n = 0;
  ldidate start, end;
  *pkgid = 0;
  switch (kind) {
    case 0: ok(ctx, dbgpCreatePackage(ctx, pkgid, level)); break;
    case 1: {
      const char *key = z->probkey_dbgvpzmwcmd ? z->probkey_dbgvpzmwcmd : "";
      ok(ctx, dbgpCreatePackageFromPkey(ctx, pkgid, level, &key, 1));
      break;
    }
    case 2:
    case 3:
      if (firstlast) {
        n = count_of(kind == 2 ? z->incid_dbgvpzmwcmd : z->probid_dbgvpzmwcmd);
        if (kind == 2) dbgpdGetIncN(ctx, ids, &n, dir);
        else dbgpdGetPrbN(ctx, ids, &n, dir);
      } else {
        ids[0] = kind == 2 ? z->incid_dbgvpzmwcmd : z->probid_dbgvpzmwcmd;
        n = 1;
      }
      ok(ctx, kind == 2 ? dbgpCreatePackageFromInc(ctx, pkgid, level, ids, uint16_t(n))
                        : dbgpCreatePackageFromPid(ctx, pkgid, level, ids, uint16_t(n)));
      break;
    case 4: ok(ctx, dbgpCreatePackageFromSeconds(ctx, pkgid, level, z->seconds_dbgvpzmwcmd)); break;
    case 5:
      dbgpdGetDates(ctx, z, &start, &end);
      ok(ctx, dbgpCreatePackageFromTime(ctx, pkgid, level, &start, &end));
      break;
    default: break;
  }
  if (!print) return;
  if (kind <= 5) {
    out(ctx, "Created package %llu", (unsigned long long)*pkgid);
    const char *what = kind == 2 ? "incident" : "problem";
    switch (kind) {
      case 0: out(ctx, " without any contents"); break;
      case 1: out(ctx, " based on problem key %s", z->probkey_dbgvpzmwcmd ? z->probkey_dbgvpzmwcmd : ""); break;
      case 2:
      case 3:
        if (!firstlast)
          out(ctx, " based on %s id %llu", what, (unsigned long long)ids[0]);
        else
          out(ctx, " based on %s %u %ss", dir > 0 ? "first" : "last", n, what);
        break;
      case 4: out(ctx, " based on last %u seconds", z->seconds_dbgvpzmwcmd); break;
      case 5: {
        dbgpm_pkgrec p;
        char b[DBGPM_FNAME_SIZE] = "", e[DBGPM_FNAME_SIZE] = "";
        if (dbgpmReadPkg(ctx, *pkgid, &p)) {
          if (p.begin_time.len) date_text(ctx, jdate(p.begin_time), b);
          if (p.end_time.len) date_text(ctx, jdate(p.end_time), e);
        }
        out(ctx, " based on time range %s to %s", b, e);
        break;
      }
    }
    dbgpm_pkgrec p;
    if (dbgpmReadPkg(ctx, *pkgid, &p)) {
      const char *l = p.correlation_level == 1 ? "basic" : p.correlation_level == 2 ? "typical"
                      : p.correlation_level == 4 ? "all" : nullptr;
      if (l) out(ctx, ", correlation level %s", l);
    }
  }
  out(ctx, "\n");
}

}  // extern "C"

// ------------------------------------------------------------ ZMW sub-commands

namespace {

// A sub-command's statement and the parts of it most of them read.
struct Zmw {
  dbgc *ctx;
  const dbgvpzmwcmd &z;
  uint64_t pkg;
  unsigned long long pkgu;
  uint16_t bits;
  const char *file;
  bool firstlast;  // FIRST or LAST n rather than one id
  int32_t dir;     // 1 FIRST, -1 LAST
};

void create(const Zmw &c) {
  uint64_t id = 0;
  dbgpdCreatePackage(c.ctx, &c.z, &id, 1);
}

void addContent(const Zmw &c) {
  dbgc *ctx = c.ctx;
  const dbgvpzmwcmd &z = c.z;
  switch (z.source_dbgvpzmwcmd) {
    case DBGVP_ZMW_SRC_PROBLEMKEY: {
      const char *key = z.probkey_dbgvpzmwcmd ? z.probkey_dbgvpzmwcmd : "";
      ok(ctx, dbgpAddProblemKeys(ctx, c.pkg, &key, 1, 1));
      out(ctx, "Added problem key %s", key);
      out(ctx, " to package %llu\n", c.pkgu);
      break;
    }
    case DBGVP_ZMW_SRC_INCIDENT:
    case DBGVP_ZMW_SRC_PROBLEM: {
      bool inc = z.source_dbgvpzmwcmd == DBGVP_ZMW_SRC_INCIDENT;
      if (!c.firstlast) {
        uint64_t id = inc ? z.incid_dbgvpzmwcmd : z.probid_dbgvpzmwcmd;
        ok(ctx, inc ? dbgpAddIncidents(ctx, c.pkg, &id, 1, 1) : dbgpAddProblems(ctx, c.pkg, &id, 1, 1));
        out(ctx, "Added %s %llu", inc ? "incident" : "problem", (unsigned long long)id);
      } else {
        uint64_t ids[kMaxItems];
        uint32_t n = count_of(inc ? z.incid_dbgvpzmwcmd : z.probid_dbgvpzmwcmd);
        if (inc) dbgpdGetIncN(ctx, ids, &n, c.dir);
        else dbgpdGetPrbN(ctx, ids, &n, c.dir);
        ok(ctx, inc ? dbgpAddIncidents(ctx, c.pkg, ids, uint16_t(n), 1)
                    : dbgpAddProblems(ctx, c.pkg, ids, uint16_t(n), 1));
        out(ctx, "Added %s %u %s", c.dir > 0 ? "first" : "last", n, inc ? "incidents" : "problems");
      }
      out(ctx, " to package %llu\n", c.pkgu);
      break;
    }
    case DBGVP_ZMW_SRC_SECONDS: ok(ctx, dbgpAddSeconds(ctx, c.pkg, z.seconds_dbgvpzmwcmd)); break;
    case DBGVP_ZMW_SRC_TIME: {
      ldidate s, e;
      dbgpdGetDates(ctx, &z, &s, &e);
      ok(ctx, dbgpAddTimeRange(ctx, c.pkg, &s, &e));
      break;
    }
    default: break;
  }
}

void removeContent(const Zmw &c) {
  dbgc *ctx = c.ctx;
  const dbgvpzmwcmd &z = c.z;
  switch (z.source_dbgvpzmwcmd) {
    case DBGVP_ZMW_SRC_PROBLEMKEY: {
      const char *key = z.probkey_dbgvpzmwcmd ? z.probkey_dbgvpzmwcmd : "";
      ok(ctx, dbgpRemoveProblemKeys(ctx, c.pkg, &key, 1));
      out(ctx, "Removed problem key %s", key);
      break;
    }
    case DBGVP_ZMW_SRC_INCIDENT: {
      uint64_t id = z.incid_dbgvpzmwcmd;
      ok(ctx, dbgpRemoveIncidents(ctx, c.pkg, &id, 1));
      // The id is 64 bits wide; printed in full.
      out(ctx, "Removed incident %llu", (unsigned long long)id);
      break;
    }
    case DBGVP_ZMW_SRC_PROBLEM: {
      uint64_t id = z.probid_dbgvpzmwcmd;
      ok(ctx, dbgpRemoveProblems(ctx, c.pkg, &id, 1));
      out(ctx, "Removed problem %llu", (unsigned long long)id);
      break;
    }
    default: return;
  }
  out(ctx, " from package %llu\n", c.pkgu);
}

void showIncidents(const Zmw &c) {
  dbgpdShowIncidentList(c.ctx, c.pkg, 0);
  dbgpdShowIncidentList(c.ctx, c.pkg, 1);
}

void addFile(const Zmw &c) {
  const char *file = c.file;
  ok(c.ctx, dbgpAddFileNames(c.ctx, c.pkg, &file, 1));
  out(c.ctx, "Added file %s", file);
  out(c.ctx, " to package %llu\n", c.pkgu);
}

void removeFile(const Zmw &c) {
  const char *file = c.file;
  ok(c.ctx, dbgpRemoveFileNames(c.ctx, c.pkg, &file, 1));
  out(c.ctx, "Removed file %s", file);
  out(c.ctx, " from package %llu\n", c.pkgu);
}

void showFiles(const Zmw &c) { dbgpdShowFileList(c.ctx, c.pkg); }

void getManifest(const Zmw &c) {
  out(c.ctx, "ZMW manifest ");
  if (c.z.metasrc_dbgvpzmwcmd == DBGVP_ZMW_FROM_HVD) {
    out(c.ctx, "from HVD:\n");
    dbgpdGetManifestHvd(c.ctx, c.pkg);
  } else if (c.z.metasrc_dbgvpzmwcmd == DBGVP_ZMW_FROM_FILE) {
    out(c.ctx, "from file %s\n", c.file);
    dbgpdGetManifestFile(c.ctx, c.file);
  } else {
    out(c.ctx, "- no source specified\n");
  }
}

void copyIn(const Zmw &c) {
  const dbgvpzmwcmd &z = c.z;
  ok(c.ctx, dbgpCopyFileIn(c.ctx, c.pkg, (c.bits & DBGVP_ZMW_INCIDENT) ? z.incid_dbgvpzmwcmd : 0,
                           z.infile_dbgvpzmwcmd ? z.infile_dbgvpzmwcmd : "", z.outfile_dbgvpzmwcmd,
                           (c.bits & DBGVP_ZMW_OVERWRITE) ? 1 : 0, 0));
}

void copyOut(const Zmw &c) {
  const dbgvpzmwcmd &z = c.z;
  ok(c.ctx, dbgpCopyFileOut(c.ctx, 0, z.infile_dbgvpzmwcmd ? z.infile_dbgvpzmwcmd : "",
                            z.outfile_dbgvpzmwcmd ? z.outfile_dbgvpzmwcmd : "", (c.bits & DBGVP_ZMW_OVERWRITE) ? 1 : 0,
                            0));
}

void getRemoteKeys(const Zmw &c) {
  ok(c.ctx, dbgpGetRemoteCk(c.ctx, c.pkg, c.file));
  out(c.ctx, "Remote keys for pkgid %llu ", c.pkgu);
  out(c.ctx, "written to file %s\n", c.file);
}

void checkRemoteKeys(const Zmw &c) {
  uint32_t found = 0;
  ok(c.ctx, dbgpChkRemoteCk(c.ctx, c.file, &found));
  out(c.ctx, found ? "Found matching incidents\n" : "No matching incidents found\n");
}

void useRemoteKeys(const Zmw &c) { ok(c.ctx, dbgpUseRemoteCk(c.ctx, c.pkg, c.file)); }

void showConfig(const Zmw &c) {
  if (!(c.bits & DBGVP_ZMW_CONFIG))
    dbgpdShowConfig(c.ctx, (c.bits & DBGVP_ZMW_ALL) ? 1 : 0);
  else
    dbgpdShowConfigRec(c.ctx, param_of(c.ctx, c.z), 1);
}

void finalize(const Zmw &c) {
  run_then_print(
      c.ctx, [&] { return dbgpFinalizePackage(c.ctx, c.pkg, 0); },
      [&] { out(c.ctx, "Finalized package %llu\n", c.pkgu); }, {DBGP_ERR_FINALIZE_WARN});
}

// GENERATE and PACK: the package's next sequence file.
void generateAndReport(const Zmw &c, uint64_t id, uint32_t mode) {
  uint32_t seq = 0;
  run_then_print(
      c.ctx, [&] { return dbgpGeneratePackage(c.ctx, id, mode, c.z.home_dbgvpzmwcmd, &seq); },
      [&] { dbgpdPackMsg(c.ctx, id, seq); }, {DBGP_ERR_FINALIZE_WARN, 49421});
}
void generate(const Zmw &c) { generateAndReport(c, c.pkg, (c.bits & DBGVP_ZMW_INCREMENTAL) ? 1 : 0); }
void pack(const Zmw &c) {
  uint64_t id = c.pkg;
  dbgpdCreatePackage(c.ctx, &c.z, &id, 0);
  generateAndReport(c, id, 0);
}

void unpackFile(const Zmw &c) {
  dbgpdUnpackFile(c.ctx, c.file, c.z.home_dbgvpzmwcmd, (c.bits & DBGVP_ZMW_FORCE) ? 1 : 0);
}

void setConfig(const Zmw &c) {
  uint32_t id = param_of(c.ctx, c.z);
  uint32_t v = (c.bits & DBGVP_ZMW_DEFAULT) ? dbgpdGetConfigDef(c.ctx, id) : c.z.paramval_dbgvpzmwcmd;
  ok(c.ctx, dbgpSetConfigValue(c.ctx, id, v));
  uint32_t back = 0;
  ok(c.ctx, dbgpGetConfigValue(c.ctx, id, &back));
  out(c.ctx, "Set parameter %u to value %u\n", id, back);
}

void getMetadata(const Zmw &c) {
  out(c.ctx, "ZMW metadata ");
  if (c.z.metasrc_dbgvpzmwcmd == DBGVP_ZMW_FROM_HVD) {
    out(c.ctx, "from HVD:\n");
    dbgpdGetMetadataHvd(c.ctx);
  } else if (c.z.metasrc_dbgvpzmwcmd == DBGVP_ZMW_FROM_FILE) {
    out(c.ctx, "from file %s:\n", c.file);
    dbgpdGetMetadataFile(c.ctx, c.file);
  } else {
    out(c.ctx, "- no source specified\n");
  }
}

void addNew(const Zmw &c) {
  ok(c.ctx, dbgpAddNewContents(c.ctx, c.pkg));
  out(c.ctx, "Added new incidents to package %llu\n", c.pkgu);
}

void deletePackage(const Zmw &c) {
  ok(c.ctx, dbgpDeletePackage(c.ctx, c.pkg));
  out(c.ctx, "Deleted package %llu\n", c.pkgu);
}

void showPackage(const Zmw &c) {
  bool haveid = (c.bits & DBGVP_ZMW_PACKAGE) != 0;
  uint32_t level = c.z.showmode_dbgvpzmwcmd ? c.z.showmode_dbgvpzmwcmd : haveid ? 2 : 1;
  if (haveid) dbgpdShowPackageRec(c.ctx, c.pkg, level);
  else dbgpdShowPackageList(c.ctx, level);
}

void unpackPackage(const Zmw &c) {
  dbgpdUnpackPackage(c.ctx, c.file, c.z.home_dbgvpzmwcmd, (c.bits & DBGVP_ZMW_FORCE) ? 1 : 0);
}

// Whether a sub-command needs a current home: the unpacking ones make
// their own; a manifest or metadata read from a package file needs none.
enum class Home : uint8_t { Yes, No, UnlessFromFile };

// A row without a handler parses but is not run (answered as unknown).
struct Sub {
  uint32_t id;
  void (*run)(const Zmw &);
  Home home;
};

// One row for each sub-command, in id order (checked below).
constexpr Sub kSubs[] = {
    {DBGVP_ZMW_CREATE, create, Home::Yes},
    {DBGVP_ZMW_ADD, addContent, Home::Yes},
    {DBGVP_ZMW_ADD_RANGE, nullptr, Home::Yes},
    {DBGVP_ZMW_REMOVE, removeContent, Home::Yes},
    {DBGVP_ZMW_SHOW_INCIDENTS, showIncidents, Home::Yes},
    {DBGVP_ZMW_ADD_FILE, addFile, Home::Yes},
    {DBGVP_ZMW_REMOVE_FILE, removeFile, Home::Yes},
    {DBGVP_ZMW_SHOW_FILES, showFiles, Home::Yes},
    {DBGVP_ZMW_GET_MANIFEST, getManifest, Home::UnlessFromFile},
    {DBGVP_ZMW_COPY_IN, copyIn, Home::Yes},
    {DBGVP_ZMW_COPY_OUT, copyOut, Home::Yes},
    {DBGVP_ZMW_GET_REMOTE_KEYS, getRemoteKeys, Home::Yes},
    {DBGVP_ZMW_CHECK_REMOTE_KEYS, checkRemoteKeys, Home::Yes},
    {DBGVP_ZMW_USE_REMOTE_KEYS, useRemoteKeys, Home::Yes},
    {DBGVP_ZMW_SHOW_CONFIG, showConfig, Home::Yes},
    {DBGVP_ZMW_FINALIZE, finalize, Home::Yes},
    {DBGVP_ZMW_GENERATE, generate, Home::Yes},
    {DBGVP_ZMW_UNPACK_FILE, unpackFile, Home::No},
    {DBGVP_ZMW_SET_CONFIG, setConfig, Home::Yes},
    {DBGVP_ZMW_GET_METADATA, getMetadata, Home::UnlessFromFile},
    {DBGVP_ZMW_ADD_NEW, addNew, Home::Yes},
    {DBGVP_ZMW_PACK, pack, Home::Yes},
    {DBGVP_ZMW_DELETE, deletePackage, Home::Yes},
    {DBGVP_ZMW_SHOW_PACKAGE, showPackage, Home::Yes},
    {DBGVP_ZMW_UNPACK_PACKAGE, unpackPackage, Home::No},
};

static_assert(dbgvp_rows_match(kSubs, dbgvp_zmw_sub_ids), "one row for each sub-command id, in id order");

const Sub *subOf(uint32_t id) {
  for (const Sub &s : kSubs)
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace

extern "C" {

int dbgpdReqHome(dbgc *, dbgvgstmt *stmt) {
  if (!stmt || !stmt->pctx_dbgvgstmt.cmd_dbgvpctx.zmw_dbgvpcmd) return 1;
  const dbgvpzmwcmd &z = zmwOf(stmt);
  const Sub *s = subOf(z.sub_dbgvpzmwcmd);
  if (!s) return 1;
  switch (s->home) {
    case Home::Yes: return 1;
    case Home::No: return 0;
    case Home::UnlessFromFile: return z.metasrc_dbgvpzmwcmd == DBGVP_ZMW_FROM_FILE ? 0 : 1;
  }
  return 1;
}

int dbgpdCmd(dbgc *ctx, dbgvgstmt *stmt) {
  if (!ctx) return 0;
  if (!stmt || !stmt->pctx_dbgvgstmt.cmd_dbgvpctx.zmw_dbgvpcmd)
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NULL_ARG, KGE_NUM(2));
  const dbgvpzmwcmd &z = zmwOf(stmt);
  uint16_t bits = z.bits_dbgvpzmwcmd;
  const Zmw c{ctx,
              z,
              z.pkgid_dbgvpzmwcmd,
              (unsigned long long)z.pkgid_dbgvpzmwcmd,
              bits,
              z.file_dbgvpzmwcmd ? z.file_dbgvpzmwcmd : "",
              (bits & (DBGVP_ZMW_FIRST | DBGVP_ZMW_LAST)) != 0,
              (bits & DBGVP_ZMW_FIRST) ? 1 : -1};
  const Sub *s = subOf(z.sub_dbgvpzmwcmd);
  if (s && s->run) s->run(c);
  else out(ctx, "Unknown command\n");
  return 1;
}

}  // extern "C"
