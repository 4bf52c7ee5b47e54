// The DEBUG layer "zmw": numbered test operations over the packaging API,
// with the words after the opcode as their arguments.
#include "selftest/dbgpdd.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/interpreter/dbgvciapi.h"
#include "diag/interpreter/dbgvci_up.h"
#include "diag/package/dbgpapi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/ldi.h"

namespace {

using dbgpdo::out;

using dbgcfr::gp;
using dbgcfr::ok;

// The highest opcode. It sizes kOps, limits the listing and bounds the check in run, so it must
// rise together with each entry added at the end of the table.
constexpr int kMaxOpcode = 34;
// The relation searched by dbgpdTestGetFileId, which reads the id at a fixed offset in its record.
// Change the number and that offset together.
constexpr uint32_t kRidVzmwPackageFile = 69;
// The longest base path set_readonly accepts, without the terminating null: 443 characters pass,
// 444 are refused.
constexpr size_t kMaxHome = 443;

// A word that may stand in place of the opcode number, matched without regard to case.
struct Named {
  const char *name;
  int opcode;
};
// The numbers here repeat positions in kOps and must follow any change there. The entry with
// opcode 0 never matches, since dbgpdDebug skips zero opcodes; the word NULL still ends at opcode
// 0, because it does not parse as a number.
const Named kWords[] = {{"NULL", 0},     {"CREATE_SCHEMA", 2}, {"DROP_SCHEMA", 3}, {"READONLY", 15},
                        {"SHOW_CONFIG", 31}, {"MAXSIZE", 33},  {"DEFSIZE", 34}};

// Word i (word 0 is the layer); null past the end.
const char *word(dbgvgstmt *stmt, uint32_t i) { return dbgvdgp_get_parameter(stmt, i); }

// Lets a handler stop early when the package does not exist. It prints a line and raises nothing,
// so the statement still ends with return code 1.
bool have_pkg(dbgc *ctx, uint64_t pkgid) {
  dbgpm_pkgrec r;
  if (dbgpmReadPkg(ctx, pkgid, &r)) return true;
  out(ctx, "No such package\n");
  return false;
}

// Now minus the days, through the date library.
ldidate days_ago(dbgc *ctx, uint64_t days) {
  ldidate now, res;
  if (int32_t rc = sLdiGetDate(&now, LDI_TSTZ, 0, 0)) dbgc_ierr(ctx, "dbgpdDebug", 1, uint64_t(int64_t(rc)));
  char text[16];
  // The interval is built from text, so the number of days is written out first: 30 becomes "30"
  // and then an interval of 30 days. The buffer holds the longest int, 11 characters with its
  // sign, plus the null.
  int n = snprintf(text, sizeof text, "%d", int(days));
  ldiinter iv;
  if (int32_t rc = LdiInterFromString(text, size_t(n), LDIU_DAY, &iv))
    dbgc_ierr(ctx, "dbgpdDebug", 1, uint64_t(int64_t(rc)));
  if (int32_t rc = LdiDateInterSubtract(static_cast<lxglo *>(ctx->nls.glo), static_cast<lxlhd *>(ctx->nls.lxhnd),
                                        &now, &iv, &res))
    dbgc_ierr(ctx, "dbgpdDebug", 1, uint64_t(int64_t(rc)));
  return res;
}

// Marks one sequence of a package as uploaded the given number of days ago; 0 days means now. The
// time is stored before the status.
void set_upload(dbgc *ctx, uint64_t pkgid, uint32_t seq, uint64_t days) {
  ldidate t = days_ago(ctx, days);
  ok(ctx, dbgpSetUploadTime(ctx, pkgid, seq, &t));
  ok(ctx, dbgpSetUploadStatus(ctx, pkgid, seq, 6));
}

// Builds a home below base with the current home's product and ids, makes
// its relations and stores it in the interpreter environment as the
// read-only home.
void set_readonly(dbgc *ctx, const char *base) {
  size_t len = strlen(base);
  // Both refusals, for length and for a missing interpreter, come before anything is built, so a
  // refused call leaves no home behind.
  if (len > kMaxHome) {
    out(ctx, "Home length %d exceeds max %d\n", int(len), int(kMaxHome));
    return;
  }
  // The result is kept in the interpreter's environment, so without a running interpreter there
  // would be nowhere to store it.
  if (!dbgvci_running()) {
    out(ctx, "No interpreter runs: the read-only home is not set\n");
    return;
  }
  hvdhome *cur = dbgpmCurHome(ctx);
  if (!cur) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpdDebug_15", 0);
  // A copy of the path, needed because the home is switched below: the way back must not depend on
  // what cur holds by then.
  std::string saved = cur->homedir;
  ctx->flags |= DBGC_FLG_UNPACK;
  hvdhome built;
  memset(&built, 0, sizeof built);
  ok(ctx, dbgrbah_build_hvd_home(ctx, base, cur->prodtype, cur->prodid, cur->instid, cur->baseflag, &built, 1));
  out(ctx, "Set home %s\n", built.homedir);
  ok(ctx, dbgvgsh2_set_homepath_2(ctx, built.homedir));
  // The relations are made in whichever home is current, hence the switch just before. The call is
  // protected so that a failure does not leave the session in the new home.
  int err = dbgc_protect(ctx, [&] { ok(ctx, dbgripacrr_autocrea_regrltn(ctx, 0)); });
  ok(ctx, dbgvgsh2_set_homepath_2(ctx, saved.c_str()));
  // Raised again only after the old path is back. Raising before that line would skip the return
  // to the saved home.
  if (err) kgerse(gp(ctx));
  // Both the built home and its base are stored. If they are not accepted, the error carries the
  // sum of the two lengths as its number.
  if (!dbgvci_set_readonly_home(built.homedir, base))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpdDebug_15", 1, KGE_NUM(strlen(built.homedir) + len));
}

// Prints the identity of the current home. Without one there is nothing to read, so a null home
// raises an error before the first line.
void hvd_info(dbgc *ctx) {
  hvdhome *h = dbgpmCurHome(ctx);
  if (!h) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpdTestGetHvdInfo", 0);
  out(ctx, "product:%s\n", dbgpmGetProdName(ctx));
  out(ctx, "prodid: %s\n", h->prodid);
  out(ctx, "instid: %s\n", h->instid);
  out(ctx, "basedir:%s\n", h->basedir);
  out(ctx, "homedir:%s\n", h->homedir);
}

// Sets parameters 8 and 9 to the same value. The maximum is written first, so when the size grows
// the value never stands above its maximum.
void set_size(dbgc *ctx, uint32_t v) {
  for (uint32_t id : {8u, 9u}) {
    dbgpdSetConfigMax(ctx, id, v);
    dbgpdSetConfig(ctx, id, v);
  }
}

// One opcode's call: the statement's words 2... are its arguments.
struct Call {
  dbgc *ctx;
  dbgvgstmt *stmt;
  int op;
  uint64_t num(uint32_t i, uint64_t def = 0) const { return dbgpdGetDebugNumPrm(stmt, i, def); }
  const char *text(uint32_t i) const { return word(stmt, i); }
};
using Handler = void (*)(const Call &);

struct Op {
  const char *name;  // as LIST_OPCODES prints it
  const char *args;  // the syntax line's arguments
  Handler run;
};
// Declared ahead of its definition because syntax reads the table, while the table needs the
// handlers, which in turn call syntax.
extern const Op kOps[kMaxOpcode + 1];

// Returns nothing, so a handler can write "return syntax(c)" to print the usage line and stop. No
// error is raised for bad arguments.
void syntax(const Call &c) { out(c.ctx, "Syntax: debug zmw %d %s\n", c.op, kOps[c.op].args); }

void noop(const Call &c) { out(c.ctx, "Debug: No-Op.\n"); }
void list_opcodes(const Call &c) { dbgpdListOpcodes(c.ctx); }

void create_schema(const Call &c) {
  out(c.ctx, "Debug: Create ZMW Schema.\n");
  ok(c.ctx, dbgpmCreateSchema(c.ctx));
}

void drop_schema(const Call &c) {
  out(c.ctx, "Debug: Drop ZMW Schema.\n");
  ok(c.ctx, dbgpmDestroySchema(c.ctx));
}

void dump_pkg_file(const Call &c) {
  out(c.ctx, "Debug: SELECT * FROM ZMW_FILE_METADATA;\n");
  ok(c.ctx, dbgrip_dump_one_relation(c.ctx, DBGPM_RID_FILEMD, nullptr, 1));
}

void get_hvd_info(const Call &c) {
  out(c.ctx, "Debug: Get HVD information\n");
  dbgpdTestGetHvdInfo(c.ctx);
}

void populate_config(const Call &c) {
  out(c.ctx, "Debug: Populate configuration\n");
  ok(c.ctx, dbgpmPopulateConfig(c.ctx));
}

void get_manifest(const Call &c) {
  out(c.ctx, "Debug: Get manifest\n");
  // The default differs from the other handlers: without an argument package 1 is used, and only
  // an explicit 0 prints the syntax line.
  uint64_t pkg = c.num(2, 1);
  if (!pkg) return syntax(c);
  const char *fmt = c.text(4);
  // The comparison is case-sensitive: "HTML" gives 1, "TXT" gives 2, and anything else, "html" or
  // a missing word included, gives 0. The format is word 4, so it can only be given after a file
  // name.
  uint32_t form = fmt && !strcmp(fmt, "HTML") ? 1 : fmt && !strcmp(fmt, "TXT") ? 2 : 0;
  char path[DBGPM_PATH_SIZE] = "";
  // The path buffer is passed only when a file name was given; otherwise both arguments are null.
  ok(c.ctx, dbgpCreateManifest(c.ctx, pkg, 0, c.text(3), c.text(3) ? path : nullptr, 0, form));
}

void name_package(const Call &c) {
  out(c.ctx, "Debug: Name Package\n");
  uint64_t pkg = c.num(2);
  if (!pkg || !c.text(3)) return syntax(c);
  ok(c.ctx, dbgpNamePackage(c.ctx, pkg, c.text(3), int16_t(strlen(c.text(3)))));
}

void get_guid(const Call &c) {
  out(c.ctx, "Debug: Get Guid\n");
  if (!c.text(2)) return syntax(c);
  uint32_t status = 0;
  ok(c.ctx, dbgpaGetGuid(c.ctx, c.text(2), &status));
}

void describe_package(const Call &c) {
  out(c.ctx, "Debug: Describe Package\n");
  uint64_t pkg = c.num(2);
  if (!pkg || !c.text(3)) return syntax(c);
  ok(c.ctx, dbgpDescribePackage(c.ctx, pkg, c.text(3), int16_t(strlen(c.text(3)))));
}

void copy_in(const Call &c) {
  out(c.ctx, "Debug: Test Copy In\n");
  uint64_t pkg = c.num(2);
  if (!pkg || !c.text(3) || !c.text(4)) return syntax(c);
  if (!have_pkg(c.ctx, pkg)) return;
  uint64_t fid = c.num(5);
  // With word 5 missing or 0, the id comes from the first file whose name matches the pattern, and
  // it stays 0 if none does.
  if (!fid) fid = dbgpdTestGetFileId(c.ctx, "%alert.log%");
  ok(c.ctx, dbgpCopyFileIn(c.ctx, pkg, 0, c.text(3), c.text(4), 1, fid));
  // The same file goes back out: source and target trade places, so word 3 is read by the first
  // call and is the target of the second.
  ok(c.ctx, dbgpCopyFileOut(c.ctx, pkg, c.text(4), c.text(3), 1, fid));
}

// 12 sizes a fixed list of incidents, 23 the one given.
void incident_size(const Call &c) {
  bool list = c.op == 12;
  out(c.ctx, list ? "Debug: Test Get Incident Size 2\n" : "Debug: Test Get Incident Size\n");
  uint64_t pkg = c.num(2);
  uint64_t iid = c.num(4);
  // Only opcode 23 needs word 4. Opcode 12 uses its fixed list and ignores that word even when
  // given.
  if (!pkg || (!list && !iid)) return syntax(c);
  if (!have_pkg(c.ctx, pkg)) return;
  uint32_t mode = uint32_t(c.num(3));
  if (list) {
    // Deliberately usable in any order: sizes[i] belongs to ids[i], so the pairs printed below
    // stay matched although the ids are not sorted. The count 5 must match both arrays.
    const uint64_t ids[] = {3, 6, 1, 4, 2};
    uint64_t sizes[5] = {};
    ok(c.ctx, dbgpGetIncidentSize(c.ctx, pkg, mode, ids, sizes, 5));
    for (int i = 0; i < 5; ++i) {
      out(c.ctx, "Inc %llu ", (unsigned long long)ids[i]);
      out(c.ctx, "approximate size: %llu\n", (unsigned long long)sizes[i]);
    }
  } else {
    uint64_t size = 0;
    ok(c.ctx, dbgpGetIncidentSize(c.ctx, pkg, mode, &iid, &size, 1));
    out(c.ctx, "Approximate incident size: %llu\n", (unsigned long long)size);
  }
}

void create_remote(const Call &c) {
  out(c.ctx, "Debug: Test Create Remote Package\n");
  uint64_t id = 0;
  char home[DBGP_HOMEDIR_SIZE] = "";
  ok(c.ctx, dbgpCreatePackageCorrelated(c.ctx, &id, home));
  out(c.ctx, "Created package %llu", (unsigned long long)id);
  out(c.ctx, " in home %s\n", home);
}

void register_remote(const Call &c) {
  out(c.ctx, "Debug: Test Register Remote Package\n");
  uint64_t pkg = c.num(2), rem = c.num(3);
  if (!pkg || !rem || !c.text(4) || !c.text(5)) return syntax(c);
  // Only the main package is looked up here. The remote id is just required to be other than 0.
  if (!have_pkg(c.ctx, pkg)) return;
  ok(c.ctx, dbgpRegisterCorrelatedPackage(c.ctx, pkg, rem, c.text(4), c.text(5), nullptr));
}

void readonly_home(const Call &c) {
  out(c.ctx, "Debug: Set Read-Only Home\n");
  if (!c.text(2)) return syntax(c);
  set_readonly(c.ctx, c.text(2));
}

// Despite its heading it changes nothing itself: it reads the value and then the full record of
// one parameter. Neither is printed, so only a failure shows.
void conf_dml(const Call &c) {
  out(c.ctx, "Debug: Test Configuration Parameter DML\n");
  uint32_t id = uint32_t(c.num(2));
  if (!id) return syntax(c);
  uint32_t v = 0;
  dbgpm_confrec r;
  ok(c.ctx, dbgpGetConfigValue(c.ctx, id, &v));
  ok(c.ctx, dbgpGetConfigInfo(c.ctx, id, &r));
}

// Runs a whole round with one file, word 3: first for the given package, then a check on the same
// file. A new package is created and the file applied to it only if the check reports a match.
void remote_keys(const Call &c) {
  out(c.ctx, "Debug: Test Remote Keys\n");
  uint64_t pkg = c.num(2);
  if (!pkg || !c.text(3)) return syntax(c);
  if (!have_pkg(c.ctx, pkg)) return;
  ok(c.ctx, dbgpGetRemoteCk(c.ctx, pkg, c.text(3)));
  uint32_t found = 0;
  ok(c.ctx, dbgpChkRemoteCk(c.ctx, c.text(3), &found));
  if (found) {
    uint64_t id = 0;
    ok(c.ctx, dbgpCreatePackage(c.ctx, &id, 0));
    out(c.ctx, "Debug: Incidents found, created package %llu\n", (unsigned long long)id);
    ok(c.ctx, dbgpUseRemoteCk(c.ctx, id, c.text(3)));
  }
}

void manifest_from_package(const Call &c) {
  out(c.ctx, "Debug: Test Get Manifest 2\n");
  if (!c.text(2) || !c.text(3)) return syntax(c);
  ok(c.ctx, dbgpGetManifestFromPackage(c.ctx, c.text(2), c.text(3), nullptr, nullptr, nullptr, 0));
}

void package_size(const Call &c) {
  out(c.ctx, "Debug: Test Get Package Size\n");
  uint64_t pkg = c.num(2);
  if (!pkg) return syntax(c);
  if (!have_pkg(c.ctx, pkg)) return;
  // The mode is optional and is 0 without word 3.
  uint64_t size = 0;
  ok(c.ctx, dbgpGetPackageSize(c.ctx, pkg, uint32_t(c.num(3)), &size));
  out(c.ctx, "Approximate package size: %llu\n", (unsigned long long)size);
}

// 20 sets the upload time to now, 24 to the given days ago.
void upload_time(const Call &c) {
  bool ago = c.op == 24;
  out(c.ctx, ago ? "Debug: Set Upload Time For Purge\n" : "Debug: Test Set Upload Time\n");
  uint64_t pkg = c.num(2), seq = c.num(3);
  if (!pkg || !seq) return syntax(c);
  // Opcode 24 without word 4 also passes 0 days, and then does the same as opcode 20.
  set_upload(c.ctx, pkg, uint32_t(seq), ago ? c.num(4) : 0);
}

// 21 names a package after incidents, 22 after problems.
void package_name(const Call &c) {
  bool inc = c.op == 21;
  out(c.ctx, inc ? "Debug: Get Pkg Name (Inc)\n" : "Debug: Get Pkg Name (Prb)\n");
  const uint64_t incs[] = {3, 6, 1, 4, 2}, prbs[] = {2, 1, 3};
  char name[DBGPM_DEFNAME_SIZE + 1] = "";
  if (inc) ok(c.ctx, dbgpGetPackageNameFromInc(c.ctx, incs, 5, name));
  else ok(c.ctx, dbgpGetPackageNameFromPid(c.ctx, prbs, 3, name));
  out(c.ctx, "Pkg name %s\n", name);
  // The second round passes a null array with count 0, to see which name comes back when there is
  // nothing to name the package after.
  if (inc) ok(c.ctx, dbgpGetPackageNameFromInc(c.ctx, nullptr, 0, name));
  else ok(c.ctx, dbgpGetPackageNameFromPid(c.ctx, nullptr, 0, name));
  out(c.ctx, "Pkg name %s\n", name);
}

void remove_problems(const Call &c) {
  out(c.ctx, "Debug: Remove Problem Array\n");
  uint64_t pkg = c.num(2);
  if (!pkg) return syntax(c);
  // Seven fixed ids in descending order; the count in the call below has to follow any change to
  // the list.
  const uint64_t ids[] = {777, 666, 555, 444, 333, 222, 111};
  ok(c.ctx, dbgpRemoveProblems(c.ctx, pkg, ids, 7));
}

void upload_all(const Call &c) {
  out(c.ctx, "Debug: Set Upload For Purge, All\n");
  uint64_t days = c.num(2);
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id > 0");
  pred.althome = dbgpmReadOnlyHome(c.ctx);
  // The packages are collected first and changed only after the scan has ended, so no row is
  // written while the iterator is open. The id and sequence are copied out because p is the buffer
  // for every row.
  std::vector<std::pair<uint64_t, uint32_t>> pkgs;
  dbgpm_pkgrec p;
  dbgrip_each_row(c.ctx, DBGPM_RID_PKG, &pred, &p, [&] {
    pkgs.emplace_back(p.package_id, p.last_sequence);
    return false;
  });
  for (auto &[id, last] : pkgs) {
    uint32_t seq = last;
    // A package with last sequence 0 gets a history row for sequence 1 first, so that there is a
    // sequence to mark. For example, package 7 with 0 gets the row and is marked at 1, while
    // package 8 with 3 is marked at 3 only; its earlier sequences are not touched.
    if (!seq) {
      dbgpm_pkghistrec h;
      memset(&h, 0, sizeof h);
      h.package_id = id;
      h.sequence = 1;
      ok(c.ctx, dbgpmInsertPkgHist(c.ctx, &h));
      seq = 1;
    }
    set_upload(c.ctx, id, seq, days);
  }
}

// 27 reads the configuration, 29 the guid, of a package file.
void from_package_file(const Call &c) {
  bool config = c.op == 27;
  out(c.ctx, config ? "Debug: Get Config From Package\n" : "Debug: Get Guid From Package\n");
  if (!c.text(2)) return syntax(c);
  if (config) dbgpdGetConfigFile(c.ctx, c.text(2));
  else dbgpdGetGuidFile(c.ctx, c.text(2));
}

void config_hvd(const Call &c) {
  out(c.ctx, "Debug: Get Config From Hvd\n");
  uint64_t pkg = c.num(2), seq = c.num(3);
  if (!pkg || !seq) return syntax(c);
  dbgpdGetConfigHvd(c.ctx, pkg, uint32_t(seq));
}

void guid_hvd(const Call &c) {
  out(c.ctx, "Debug: Get Guid From Hvd\n");
  uint64_t pkg = c.num(2);
  if (!pkg) return syntax(c);
  dbgpdGetGuidHvd(c.ctx, pkg);
}

// A missing id or 0 shows the whole configuration, an id up to DBGPM_PARAM_COUNT one parameter,
// and a larger one the syntax line.
void show_config(const Call &c) {
  uint64_t id = c.num(2);
  if (id > DBGPM_PARAM_COUNT) return syntax(c);
  if (!id) dbgpdShowConfig(c.ctx, 1);
  else dbgpdShowConfigRec(c.ctx, uint32_t(id), 1);
}

void conf_max(const Call &c) {
  out(c.ctx, "Debug: Set Config Max\n");
  uint64_t id = c.num(2), max = c.num(3);
  // A maximum of 0 cannot be set this way, because it looks the same as a missing word.
  if (!id || id > DBGPM_PARAM_COUNT || !max) return syntax(c);
  dbgpdSetConfigMax(c.ctx, uint32_t(id), uint32_t(max));
}

// 4294967295 is the largest value a uint32_t holds, so this lifts the limit as far as the type
// allows.
void max_size(const Call &c) { set_size(c.ctx, 4294967295u); }
void def_size(const Call &c) { set_size(c.ctx, 2097152000u); }

// The position is the opcode; the numbers at the right are only comments. The handlers for 12 and
// 23, 20 and 24, 21 and 22, and 27 and 29 test the opcode by number, so moving one of those
// entries means changing its handler too.
const Op kOps[kMaxOpcode + 1] = {
    {"", "", noop},                                                                  // 0
    {"LIST_OPCODES", "", list_opcodes},                                              // 1
    {"CREATE_ZMW_SCHEMA", "", create_schema},                                        // 2
    {"DESTROY_ZMW_SCHEMA", "", drop_schema},                                         // 3
    {"DUMP_PKG_FILE", "", dump_pkg_file},                                            // 4
    {"TEST_GET_HVD_INFO", "", get_hvd_info},                                         // 5
    {"TEST_CONF", "", populate_config},                                              // 6
    {"TEST_GET_MANIFEST", "<pkgid>", get_manifest},                                  // 7
    {"TEST_NAME_PACKAGE", "<pkgid> <name>", name_package},                           // 8
    {"GET_GUID", "<file>", get_guid},                                                // 9
    {"TEST_DESC_PACKAGE", "<pkgid> <desc>", describe_package},                       // 10
    {"TEST_COPY_IN", "<pkgid> <src> <tgt> [<fileid>]", copy_in},                     // 11
    {"TEST_GET_INC_SIZE2", "<pkgid> <mode> <incid>", incident_size},                 // 12
    {"TEST_CREATE_REMOTE", "", create_remote},                                       // 13
    {"TEST_REGISTER_REMOTE", "<main_pkgid> <remote_pkgid> <remote_home> <zj_target>",
     register_remote},                                                               // 14
    {"TEST_SET_READONLY", "<home_path>", readonly_home},                             // 15
    {"TEST_CONF_DML", "<parameter id>", conf_dml},                                   // 16
    {"TEST_REMOTE_KEYS", "<pkgid> <file>", remote_keys},                             // 17
    {"TEST_GET_MANIFEST2", "<source> <target>", manifest_from_package},              // 18
    {"TEST_GET_PKG_SIZE", "<pkgid> [<mode>]", package_size},                         // 19
    {"TEST_SET_UPLOAD_TIME", "<pkgid> <seq>", upload_time},                          // 20
    {"GET_PKG_NAME_INC", "", package_name},                                          // 21
    {"GET_PKG_NAME_PRB", "", package_name},                                          // 22
    {"TEST_GET_INC_SIZE", "<pkgid> <mode> <incid>", incident_size},                  // 23
    {"TEST_SET_UPLOAD_OLD", "<pkgid> <seq> [days]", upload_time},                    // 24
    {"REMOVE_PROBLEM_ARRAY", "<pkgid>", remove_problems},                            // 25
    {"TEST_SET_UPLOAD_ALL", "", upload_all},                                         // 26
    {"GET_CONFIG_PKG", "<file>", from_package_file},                                 // 27
    {"GET_CONFIG_HVD", "<pkgid> <seq>", config_hvd},                                 // 28
    {"GET_GUID_PKG", "<file>", from_package_file},                                   // 29
    {"GET_GUID_HVD", "<pkgid>", guid_hvd},                                           // 30
    {"SHOW_CONFIG", "<confid>", show_config},                                        // 31
    {"SET_CONF_MAX", "<confid> <max>", conf_max},                                    // 32
    {"SET_MAX_SIZE", "", max_size},                                                  // 33
    {"SET_DEF_SIZE", "", def_size},                                                  // 34
};

// Runs one opcode from the table.
void run(dbgc *ctx, dbgvgstmt *stmt, int op) {
  // Also catches negative opcodes, which come from words above 2147483647 when they are narrowed
  // to int.
  if (op < 0 || op > kMaxOpcode) {
    out(ctx, "Unsupported opcode: %d\n", op);
    return;
  }
  kOps[op].run(Call{ctx, stmt, op});
}

}  // namespace

extern "C" {

// Strict where atol would be lenient: "12" gives 12, while "-1", "+5", "0x10", "12a", an empty
// word and 4294967296 all give the default. The caller cannot tell a refused word from a missing
// one.
uint64_t dbgpdGetDebugNumPrm(dbgvgstmt *stmt, uint32_t index, uint64_t def) {
  const char *w = word(stmt, index);
  if (!w || !*w) return def;
  // Only a whole unsigned decimal word counts.
  for (const char *p = w; *p; ++p)
    if (*p < '0' || *p > '9') return def;
  // strtoull sets errno on overflow but never clears it, so an old value would make a good number
  // look bad.
  errno = 0;
  char *end = nullptr;
  unsigned long long v = strtoull(w, &end, 10);
  if (errno || *end || v > 0xffffffffull) return def;
  return v;
}

void dbgpdListOpcodes(dbgc *ctx) {
  // Starts at 1, so the no-op, which has an empty name, is not listed.
  for (int i = 1; i <= kMaxOpcode; ++i) out(ctx, "%02d: %s\n", i, kOps[i].name);
}

void dbgpdTestGetHvdInfo(dbgc *ctx) { hvd_info(ctx); }

// Returns the id from the first matching row, or 0 when no row matches. The pattern is bound as a
// value and not pasted into the condition, so its characters cannot change the condition.
uint64_t dbgpdTestGetFileId(dbgc *ctx, const char *pattern) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "bfile like :1");
  dbgrippred_add_bind(ctx, &pred, const_cast<char *>(pattern), uint16_t(strlen(pattern)), DBGRM_T_TEXT, 1);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  alignas(8) uint8_t rec[4096];
  uint64_t id = 0;
  int rc = 1;
  int err = dbgc_protect(ctx, [&] {
    rc = dbgrip_relation_iterator(ctx, &it, kRidVzmwPackageFile, nullptr, DBGRIP_MODE_READ, rec, &pred);
    // At the end of the data rec holds no row, so the id is copied only without that flag. It lies
    // at byte 8 of the record and is copied by memcpy, since rec is plain bytes.
    if (rc && !(it.flags & DBGRIPIT_EOD)) memcpy(&id, rec + 8, 8);
  });
  // Stopped on every path, before an error is raised again, so a failed search does not leave the
  // iterator open.
  dbgripsit_stop_iterator_p(ctx, &it);
  if (err || !rc) kgerse(gp(ctx));
  return id;
}

// Word 1 is tried as a name first and then as a number: "maxsize" gives 33, "7" gives 7, and an
// unknown word gives 0, the no-op. The handler is not protected here, so an error it raises goes
// straight to the caller and the ReturnCode line is not printed.
int dbgpdDebug(dbgc *ctx, dbgvgstmt *stmt) {
  if (!ctx) return 0;
  int op = 0;
  const char *w1 = word(stmt, 1);
  bool named = false;
  if (w1)
    for (const Named &n : kWords)
      if (strcasecmp(w1, n.name) == 0 && n.opcode) {
        op = n.opcode;
        named = true;
      }
  if (!named) op = int(dbgpdGetDebugNumPrm(stmt, 1, 0));
  out(ctx, "****************************************\n");
  out(ctx, "Opcode=%d\n", op);
  run(ctx, stmt, op);
  out(ctx, "ReturnCode = %d\n", 1);
  out(ctx, "****************************************\n");
  return 1;
}

}  // extern "C"
