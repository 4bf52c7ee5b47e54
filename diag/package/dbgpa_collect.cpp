// Packaging archiver: the collectors run as child programs (the cluster
// and storage-cell scripts under perl, the configuration collector) and
// the probe for perl.
#include "diag/package/dbgpa.h"

#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/package/dbgpai.h"
#include "diag/package/dbgpm.h"
#include "platform/nls/ldi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slrt.h"

using namespace dbgpai;

namespace {

// "?" (the software home) with sub joined behind it, and name joined to
// that; tag texts for the two errors of a failed join.
std::string soft_dir(dbgc *ctx, const char *sub) {
  char dir[DBGPM_PATH_SIZE];
  dbgpmTranslateName(ctx, sub, dir, sizeof dir, 0);
  return dir;
}
std::string join(dbgc *ctx, const std::string &dir, const char *name, int32_t err, const char *tag) {
  char path[DBGPM_PATH_SIZE];
  slerc e;
  slercClear(&e);
  slgfn(&e, dir.c_str(), name, nullptr, nullptr, path, sizeof path);
  // The join's own error record is pushed first, then the caller's error with the tag, directory
  // and name on top, so a path is returned only when it was built whole.
  if (e.slercoer) {
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), err, KGE_STR(tag), KGE_STR(dir.c_str()), KGE_STR(name));
  }
  return path;
}

// What differs between the two perl collectors; collect runs both the same way. The entries of
// opts are matched to their values by position, so their order must follow collect's argv.
struct Script {
  const char *dir;                 // under the software home
  const char *name;
  const char *subdir;              // in the sequence directory
  const char *const opts[4];       // the options before the home, both times and the level
  // tag1 marks a missing package record or a failed script path, tag2 a non-zero exit of the
  // script, tag3 a failed log path.
  const char *tag1, *tag2, *tag3;
};

const Script kKrx = {"?/bin", DBGPA_KRX_SCRIPT, "krx", {"--hvd", "--aftertime", "--beforetime", "--level"},
                     "dbgpaGetKrxInfo_1", "dbgpaGetKrxInfo_2", "dbgpaGetKrxInfo_3"};
const Script kWqx = {DBGPA_WQX_BIN, DBGPA_WQX_SCRIPT, "cell", {"-hvd", "-aftertime", "-beforetime", "-level"},
                     "dbgpaGetWqxInfo_1", "dbgpaGetWqxInfo_2", "dbgpaGetWqxInfo_3"};

// The format stops at the hour, so 14:35 on 7 March 2024 is passed as 2024030714.
std::string hour_text(dbgc *ctx, const ldidate *d) {
  char buf[65];
  uint32_t len = sizeof buf;
  dbgpmDateToStrInt(ctx, d, buf, &len, "YYYYMMDDHH24");
  return buf;
}

// A machine without perl or without the script is passed over silently; a missing package record
// or a failing script raises an error.
void collect(dbgc *ctx, dbgpcefctx *cef, const Script &sc) {
  if (!dbgpaTestForPerl(ctx)) return;
  dbgpm_pkgrec pkg;
  if (!dbgpmReadPkg(ctx, cef->pkgid, &pkg)) kgesin(gp(ctx), dbgc_fac(ctx), sc.tag1, 1, KGE_NUM(cef->pkgid));
  std::string script = join(ctx, soft_dir(ctx, sc.dir), sc.name, 48163, sc.tag1);
  if (!dbgpmCheckFile(ctx, script.c_str(), 1, 0)) return;
  pathinfo pi;
  // Output belongs to the sequence being built, one past the last recorded: with last_sequence 3
  // it goes under 4, the number metadata_dir and dbgpaUpdateSeq also use.
  dbgpmCreateDirectory(ctx, DBGPM_DIR_NAMED, cef->pkgid, pkg.last_sequence + 1, sc.subdir, &pi);
  std::string dir = phys(ctx, &pi);
  std::string base = sc.name;
  // The log takes the script's name without its extension: "krxcollect.pl" gives "krxcollect.log".
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  std::string log = join(ctx, dir, (base + ".log").c_str(), 48164, sc.tag3);
  std::string begin = hour_text(ctx, &cef->begin_time), end = hour_text(ctx, &cef->end_time);
  // argv only borrows these strings' buffers, so script, dir, begin and end must stay alive and
  // unchanged until the child has been waited for.
  const char *const argv[] = {"perl", script.c_str(), sc.opts[0], dir.c_str(), sc.opts[1], begin.c_str(),
                              sc.opts[2], end.c_str(), sc.opts[3], "Typical", nullptr};
  int st = dbgpaExec(ctx, argv, log.c_str());
  // This is the raw wait status, so a script that exits with 1 is reported as 256.
  if (st != 0) {
    // The failure names the start of the command as the shell form reads.
    std::string text;
    for (const char *const *a = argv; *a; ++a) text += (text.empty() ? "" : " ") + std::string(*a);
    text.resize(text.size() < 20 ? text.size() : 20);
    kgesin(gp(ctx), dbgc_fac(ctx), sc.tag2, 2, KGE_STR(text.c_str()), KGE_NUM(st));
  }
  // Reached only after a zero status. The log was written to this same directory, so it is part of
  // what is included.
  dbgpmIncludeDirContents(ctx, cef->pkgid, &pi, 0, 0, 0, 1);
}

}  // namespace

extern "C" {

int dbgpaTestForPerl(dbgc *ctx) {
  // perl is asked once per process and search path: finalization asks
  // for every collector.
  static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  static char seen[4096];
  // -1 means not asked yet; 0 and 1 are both kept answers.
  static int answer = -1;
  const char *pathenv = getenv("PATH");
  if (!pathenv) pathenv = "";
  size_t plen = strlen(pathenv);
  // The terminator needs a byte too, so a search path of 4095 characters is the longest
  // remembered; with a longer one perl is asked on each call.
  bool cacheable = plen < sizeof seen;
  pthread_mutex_lock(&mu);
  int known = cacheable && answer >= 0 && strcmp(seen, pathenv) == 0 ? answer : -1;
  pthread_mutex_unlock(&mu);
  if (known >= 0) return known;
  // The child runs with the mutex released, so an error raised here leaves it free and the kept
  // answer untouched. Threads arriving together may each ask.
  int got = dbgpaAskPerl(ctx);
  if (cacheable) {
    pthread_mutex_lock(&mu);
    memcpy(seen, pathenv, plen + 1);
    answer = got;
    pthread_mutex_unlock(&mu);
  }
  return got;
}

int dbgpaAskPerl(dbgc *ctx) {
  dbgpm_fname fn{};
  fn.dirkind = DBGPM_DIR_SVC;
  pathinfo pi;
  dbgpmGetDirName(ctx, &fn, &pi);
  std::string out = join(ctx, phys(ctx, &pi), "tstperl.txt", 48164, "dbgpaTestForPerl");
  // Without perl on the search path the child cannot start (127).
  const char *const argv[] = {"perl", "-v", nullptr};
  // Any non-zero status counts as no perl, whether a failed start, an error exit or a signal.
  return dbgpaExec(ctx, argv, out.c_str()) == 0 ? 1 : 0;
}

int dbgpaGetKrxInfo(dbgc *ctx, dbgpcefctx *cef) {
  collect(ctx, cef, kKrx);
  // The result is 1 even when collect found no perl or no script and did nothing.
  return 1;
}

int dbgpaGetWqxInfo(dbgc *ctx, dbgpcefctx *cef) {
  collect(ctx, cef, kWqx);
  return 1;
}

int dbgpaCollectYrb(dbgc *ctx, dbgpcefctx *cef) {
  uint32_t status = 0;
  // Goes on only when the identifier program answered that there is none (exit code 4, status 1).
  // Status 0 means an identifier was written, so there is nothing to collect. Passing a status
  // pointer also keeps dbgpaCreateGuidText from registering the file.
  if (!dbgpaCreateGuidText(ctx, cef->pkgid, &status) || status == 0) return 0;
  std::string prog = join(ctx, soft_dir(ctx, "?/wvt/bin"), DBGPA_YRB_COLLECTOR, 48164, "dbgpaCollectYrb");
  if (!dbgpmCheckFile(ctx, prog.c_str(), 1, 0)) return 0;
  char guid[33];
  // One less than the buffer, which leaves a byte for a terminator.
  uint32_t glen = 32;
  dbgpmReadGuidText(ctx, cef->pkgid, 0, guid, &glen);
  if (glen) return int(glen);
  dbgpm_fname fn{};
  fn.dirkind = DBGPM_DIR_PKG;
  fn.pkgid = cef->pkgid;
  pathinfo pi;
  dbgpmGetDirName(ctx, &fn, &pi);
  std::string pdir = phys(ctx, &pi);
  std::string log = join(ctx, pdir, "yrbconfig.log", 48164, "dbgpaCollectYrb");
  const char *const argv[] = {prog.c_str(), "collect", nullptr};
  int st = dbgpaExec(ctx, argv, log.c_str());
  // Unlike in collect, a failed run is handed back as its raw status instead of raised, and the
  // log is not registered.
  if (st != 0) return st;
  std::string jar = join(ctx, soft_dir(ctx, "?/wvt/state/upload"), "yrbconfig.jar", 48164, "dbgpaCollectYrb_2");
  if (!dbgpmCheckFile(ctx, jar.c_str(), 1, 0)) return 0;
  fileloc src, dst;
  memset(&src, 0, sizeof src);
  memset(&dst, 0, sizeof dst);
  if (!dbgrfcsf_convert_string_fileloc(ctx, jar.c_str(), 0, &src)) kgerse(gp(ctx));
  // The copy goes into the package directory, beside the log.
  dst.path = pi;
  if (!dbgrfsff_set_fileinfo_fullname(ctx, &dst.file, "yrbconfig.jar")) kgerse(gp(ctx));
  // Overwriting lets a repeated collection replace the copy of an earlier one.
  if (!dbgrfcf_copy_file(ctx, &src, &dst, DBGRF_CP_OVERWRITE)) kgerse(gp(ctx));
  dbgpmUpsertFileString(ctx, cef->pkgid, 0, 0, 0, log.c_str(), 1);
  return int(dbgpmUpsertFileLoc(ctx, cef->pkgid, 0, 0, 0, &dst));
}

}  // extern "C"
