// Packaging archiver: zip and unzip as child programs. Arguments go to
// the programs as a vector, never through a shell, so paths holding
// quotes, "$(...)" or backquotes reach them verbatim; the working
// directory of a zip run is changed in the child only.
#include "diag/package/dbgpa.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim_up.h"
#include "diag/package/dbgpm.h"
#include "diag/package/dbgpu.h"
#include "platform/nls/ldi.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/runtime/slrt.h"

extern char **environ;

namespace {

using dbgcfr::gp;

// The first 10 characters of a command, for the internal errors.
std::string head10(const char *s) { return std::string(s, strnlen(s, 10)); }

// A program name without a slash, looked up on PATH as a shell would.
std::string resolve(const char *prog) {
  if (strchr(prog, '/')) return prog;
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(at, end - at);
    std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + prog;
    struct stat st;
    if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0) return cand;
    at = end + 1;
  }
  return prog;
}

// The environment without the variables through which zip and unzip take
// default options (one could re-allow "../" members).
std::vector<char *> clean_env() {
  static const char *const drop[] = {"UNZIP=", "UNZIPOPT=", "ZIPINFO=", "ZIPINFOOPT=", "ZIP=", "ZIPOPT="};
  std::vector<char *> env;
  for (char **e = environ; e && *e; ++e) {
    bool keep = true;
    for (const char *d : drop) keep = keep && strncmp(*e, d, strlen(d)) != 0;
    if (keep) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// How a child runs: its directory, standard output, a descriptor it
// inherits, and a file-size limit (0 none).
struct SpawnOpts {
  const char *cwd = nullptr;
  int outfd = -1;
  int keepfd = -1;
  // A descriptor whose lock the child holds for as long as it runs.
  int lockfd = -1;
  uint64_t fsize = 0;
  bool nostdin = false;
  // Work the parent does while the child runs; the child is waited for
  // before its failure is raised.
  const std::function<void()> *during = nullptr;
};

// Runs argv in a child: the raw wait status. Everything the child needs
// is prepared before fork.
int spawn(dbgc *ctx, const char *const *argv, const SpawnOpts &o) {
  std::string prog = resolve(argv[0]);
  std::vector<char *> env = clean_env();
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaExec_1", 1, KGE_STR(head10(argv[0]).c_str()));
  if (pid == 0) {
    // A child that would outlive its parent's steps writes past a cut:
    // into an archive, or a staging directory the next run sweeps.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    if (o.cwd && chdir(o.cwd) != 0) _exit(127);
    if (o.outfd >= 0 && dup2(o.outfd, 1) < 0) _exit(127);
    if (o.keepfd >= 0 && fcntl(o.keepfd, F_SETFD, 0) != 0) _exit(127);
    if (o.lockfd >= 0 && fcntl(o.lockfd, F_SETFD, 0) != 0) _exit(127);
    if (o.nostdin) {
      // unzip asks on standard input whether to go on after a failed write.
      int nul = open("/dev/null", O_RDONLY);
      if (nul < 0 || dup2(nul, 0) < 0) _exit(127);
    }
    if (o.fsize) {
      // A write past the limit fails (EFBIG) instead of killing the child.
      struct rlimit rl = {rlim_t(o.fsize), rlim_t(o.fsize)};
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(127);
    }
    execve(prog.c_str(), const_cast<char *const *>(argv), env.data());
    _exit(127);
  }
  int during = o.during ? dbgc_protect(ctx, [&] { (*o.during)(); }) : 0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaExec_1", 1, KGE_STR(head10(argv[0]).c_str()));
  if (during) kgerse(gp(ctx));
  return status;
}

int spawn(dbgc *ctx, const char *const *argv, const char *cwd, int outfd) {
  SpawnOpts o;
  o.cwd = cwd;
  o.outfd = outfd;
  return spawn(ctx, argv, o);
}

// The exit code of a normal exit, or -1 (a signal, or not a whole code).
int exit_code(int status) { return (status & 0xff) == 0 ? (status >> 8) & 0xff : -1; }

[[noreturn]] void raise_zip(dbgc *ctx, int32_t err, int arg, int status) {
  kgesec2(gp(ctx), dbgc_fac(ctx), err, KGE_NUM(arg), KGE_NUM(status));
}

// One zip run in dir, with work done while it runs; its failure decoded.
void zip_run(dbgc *ctx, const std::vector<const char *> &argv, const char *dir,
             const std::function<void()> *during = nullptr) {
  std::vector<const char *> v = argv;
  v.push_back(nullptr);
  SpawnOpts o;
  o.cwd = dir;
  o.during = during;
  int st = spawn(ctx, v.data(), o);
  if (st) dbgpaCheckErrZip(ctx, st);
}

}  // namespace

extern "C" {

int dbgpaExec(dbgc *ctx, const char *const *argv, const char *outpath) {
  return dbgpaExecv(ctx, argv, nullptr, outpath);
}

int dbgpaExecv(dbgc *ctx, const char *const *argv, const char *cwd, const char *outpath) {
  int fd = -1;
  if (outpath) {
    fd = open(outpath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
      slerc e;
      dbgr_rec(&e, 48121, errno, 1);
      kgersc(gp(ctx), &e);
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_FILE, KGE_STR(outpath));
    }
  }
  int st = 0;
  int err = dbgc_protect(ctx, [&] { st = spawn(ctx, argv, cwd, fd); });
  if (fd >= 0) close(fd);
  if (err) kgerse(gp(ctx));
  return st;
}

void dbgpaCheckErrZip(dbgc *ctx, int status) {
  if (status == 0) return;
  int code = exit_code(status);
  switch (code) {
    case 2: case 3: case 11: raise_zip(ctx, DBGP_ERR_ZIP_FORMAT, code, status);
    case 4: raise_zip(ctx, DBGP_ERR_ZIP_MEMORY, code, status);
    case 5: case 6: case 7: case 8: case 9: case 10: raise_zip(ctx, DBGP_ERR_ZIP, code, status);
    case 12: case 16: raise_zip(ctx, DBGP_ERR_ZIP_NOTHING, code, status);
    case 13: raise_zip(ctx, DBGP_ERR_ZIP_NOTFOUND, code, status);
    case 14: case 15: case 18: raise_zip(ctx, DBGP_ERR_ZIP_WRITE, code, status);
    default: raise_zip(ctx, DBGP_ERR_ZIP, 0, status);
  }
}

void dbgpaCheckErrUnzip(dbgc *ctx, int status) {
  int code = exit_code(status);
  switch (code) {
    case 0: case 1: return;
    case 2: case 3: case 51: raise_zip(ctx, DBGP_ERR_ZIP_FORMAT, code, status);
    case 4: case 5: case 6: case 7: raise_zip(ctx, DBGP_ERR_ZIP_MEMORY, code, status);
    case 9: case 10: case 11: raise_zip(ctx, DBGP_ERR_ZIP_NOTFOUND, code, status);
    case 50: raise_zip(ctx, DBGP_ERR_ZIP_DISKFULL, code, status);
    case 80: case 81: case 82: raise_zip(ctx, DBGP_ERR_ZIP, code, status);
    default: raise_zip(ctx, DBGP_ERR_ZIP, 0, status);
  }
}

void dbgpaArchive(dbgc *ctx, const char *const *paths, const char *archive, uint32_t junk, uint32_t placement) {
  hvdhome *h = dbgpmCurHome(ctx);
  if (!h) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaArchive_2", 0);
  std::vector<const char *> fixed = {"zip", archive};
  // The command-line length the runs are bounded by, counted as the
  // quoted shell form would be, so batches match that form.
  size_t len = 4 + strlen(archive) + 3;
  if (junk) fixed.push_back("-j"), len += 3;
  for (const char *w : {"-qq", "-g", "-n", ".zip:.tar:.gz"}) fixed.push_back(w);
  len += 4 + 3 + 3 + 14;
  const char *robase = dbgpmReadOnlyBase(ctx);
  char homerel[DBGPM_PATH_SIZE] = "";
  if (robase) {
    dbgpmSubstrRemoveBase(ctx, h->homedir, h->basedir, homerel);
    fixed.push_back(homerel);
    len += strlen(homerel) + 1;
  }
  if (!paths || !paths[0]) return;
  std::vector<const char *> dirs;
  if (!robase)
    dirs.push_back(h->basedir);
  else if (placement == 0)
    dirs = {h->basedir, robase};
  else
    dirs.push_back(robase);
  size_t i = 0;
  while (paths[i]) {
    std::vector<const char *> argv = fixed;
    size_t cur = len;
    while (paths[i] && cur + strlen(paths[i]) + 3 < DBGPA_CMD_MAX) {
      cur += strlen(paths[i]) + 3;
      argv.push_back(paths[i++]);
    }
    if (argv.size() == fixed.size())
      kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaArchive_1", 2, KGE_NUM(cur + strlen(paths[i]) + 3), KGE_NUM(2048));
    for (const char *d : dirs) zip_run(ctx, argv, d);
  }
}

int dbgpaGetGuid(dbgc *ctx, const char *outpath, uint32_t *status) {
  dbgpmVerifyFile(ctx, outpath, 2, 1);
  char dir[DBGPM_PATH_SIZE], prog[DBGPM_PATH_SIZE];
  dbgpmTranslateName(ctx, "?/wvt/lib", dir, sizeof dir, 0);
  slerc e;
  slercClear(&e);
  slgfn(&e, dir, DBGPA_GUID_PROGRAM, nullptr, nullptr, prog, sizeof prog);
  if (e.slercoer) {
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR("dbgpaGetGuid"), KGE_STR(dir), KGE_STR(DBGPA_GUID_PROGRAM));
  }
  struct stat st;
  if (stat(prog, &st) != 0 || !S_ISREG(st.st_mode) || access(prog, R_OK) != 0) return 0;
  hvdhome *h = dbgpmCurHome(ctx);
  const char *const argv[] = {prog, h ? h->prodid : "", nullptr};
  int rc = dbgpaExecv(ctx, argv, nullptr, outpath);
  if (rc == 0) {
    if (status) *status = 0;
    return 1;
  }
  dbgpmRemoveFile(ctx, outpath);
  // Exit code 4: the program answered that there is no identifier.
  if (rc == 4 << 8) {
    if (status) *status = 1;
    return 1;
  }
  return 0;
}

int dbgpaCreateGuidText(dbgc *ctx, uint64_t pkgid, uint32_t *status) {
  dbgpm_fname fn;
  dbgpmSetupNameGuid(ctx, &fn, pkgid, 0);
  pathinfo pi;
  dbgpmGetDirName(ctx, &fn, &pi);
  char dir[DBGPM_PATH_SIZE], path[DBGPM_PATH_SIZE];
  if (!dbgrfgpp_get_pathinfo_pathname(ctx, &pi, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
  slerc e;
  slercClear(&e);
  slgfn(&e, dir, "yrb_guid.txt", nullptr, nullptr, path, sizeof path);
  if (e.slercoer) {
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR("dbgpaCreateGuidText"), KGE_STR(dir), KGE_STR("yrb_guid.txt"));
  }
  int got = dbgpaGetGuid(ctx, path, status);
  if (status) return got;
  if (dbgpmCheckFile(ctx, path, 1, 0)) dbgpmUpsertFileString(ctx, pkgid, DBGPM_EXCLUDE_KEEP, 0, 0, path, 1);
  return got;
}

}  // extern "C"

// ------------------------------------------------------------ package size

namespace {

// Every package file row of a package: fn(row).
template <class F>
void each_pkgfile(dbgc *ctx, uint64_t pkgid, F &&fn) {
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id = :1");
  pred.althome = dbgpmReadOnlyHome(ctx);
  dbgrippred_add_bind(ctx, &pred, &pkgid, 8, DBGRM_T_SEQ, 1);
  dbgpm_pkgfilerec rec;
  std::vector<dbgpm_pkgfilerec> rows;
  dbgrip_each_row(ctx, DBGPM_RID_PKGFILE, &pred, &rec, [&] {
    rows.push_back(rec);
    return false;
  });
  for (auto &r : rows) fn(r);
}

}  // namespace

extern "C" {

uint32_t dbgpaGetPhysicalPackageSize(dbgc *ctx, uint64_t pkgid, uint32_t mode, const uint64_t *iids,
                                     uint64_t *sizes, uint16_t count, uint32_t *lastseq) {
  if (!sizes || (count && !iids)) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaGetPhysicalPackageSize_1", 0);
  dbgpm_pkgrec pkg;
  if (!dbgpmReadPkg(ctx, pkgid, &pkg))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaGetPhysicalPackageSize_2", 1, KGE_NUM(pkgid));
  if (lastseq) *lastseq = pkg.last_sequence;
  if (pkg.last_sequence == 0) mode = 0;
  dbgpm_pkghistrec hist;
  memset(&hist, 0, sizeof hist);
  if (mode && (!dbgpmReadPkgHistLst(ctx, pkgid, &hist) || hist.sequence != pkg.last_sequence))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaGetPhysicalPackageSize_3", 1, KGE_NUM(pkgid));
  uint64_t total = 0;
  each_pkgfile(ctx, pkgid, [&](const dbgpm_pkgfilerec &pf) {
    alignas(8) dbgpm_filemdrec md;
    if (!dbgpmReadFileMetadata(ctx, pf.file_id, &md)) return;
    int slot = -1;
    if (count) {
      // Only an incident's own files count toward its size.
      if (md.source != 1) return;
      for (uint16_t i = 0; i < count && slot < 0; ++i)
        if (iids[i] == md.incident_id) slot = i;
      if (slot < 0) return;
    }
    if (!dbgpmCheckInclude(ctx, pkgid, mode, &hist, &pf, &md)) return;
    uint64_t size = 0;
    uint32_t found = 0;
    dbgpmGetFileSize(ctx, &md, &size, &found);
    if (slot >= 0)
      sizes[slot] += size;
    else
      total += size;
  });
  if (!count) *sizes = total;
  return uint32_t(total);
}

}  // extern "C"

// ------------------------------------------------------------- collectors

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
  if (e.slercoer) {
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), err, KGE_STR(tag), KGE_STR(dir.c_str()), KGE_STR(name));
  }
  return path;
}
std::string phys(dbgc *ctx, const pathinfo *pi) {
  char buf[DBGPM_PATH_SIZE + 80];
  if (!dbgrfgpp_get_pathinfo_pathname(ctx, pi, buf, sizeof buf, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
  return buf;
}

struct Script {
  const char *dir;                 // under the software home
  const char *name;
  const char *subdir;              // in the sequence directory
  const char *const opts[4];       // the options before the home, both times and the level
  const char *tag1, *tag2, *tag3;
};

const Script kKrx = {"?/bin", DBGPA_KRX_SCRIPT, "krx", {"--hvd", "--aftertime", "--beforetime", "--level"},
                     "dbgpaGetKrxInfo_1", "dbgpaGetKrxInfo_2", "dbgpaGetKrxInfo_3"};
const Script kWqx = {DBGPA_WQX_BIN, DBGPA_WQX_SCRIPT, "cell", {"-hvd", "-aftertime", "-beforetime", "-level"},
                     "dbgpaGetWqxInfo_1", "dbgpaGetWqxInfo_2", "dbgpaGetWqxInfo_3"};

std::string hour_text(dbgc *ctx, const ldidate *d) {
  char buf[65];
  uint32_t len = sizeof buf;
  dbgpmDateToStrInt(ctx, d, buf, &len, "YYYYMMDDHH24");
  return buf;
}

void collect(dbgc *ctx, dbgpcefctx *cef, const Script &sc) {
  if (!dbgpaTestForPerl(ctx)) return;
  dbgpm_pkgrec pkg;
  if (!dbgpmReadPkg(ctx, cef->pkgid, &pkg)) kgesin(gp(ctx), dbgc_fac(ctx), sc.tag1, 1, KGE_NUM(cef->pkgid));
  std::string script = join(ctx, soft_dir(ctx, sc.dir), sc.name, 48163, sc.tag1);
  if (!dbgpmCheckFile(ctx, script.c_str(), 1, 0)) return;
  pathinfo pi;
  dbgpmCreateDirectory(ctx, DBGPM_DIR_NAMED, cef->pkgid, pkg.last_sequence + 1, sc.subdir, &pi);
  std::string dir = phys(ctx, &pi);
  std::string base = sc.name;
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  std::string log = join(ctx, dir, (base + ".log").c_str(), 48164, sc.tag3);
  std::string begin = hour_text(ctx, &cef->begin_time), end = hour_text(ctx, &cef->end_time);
  const char *const argv[] = {"perl", script.c_str(), sc.opts[0], dir.c_str(), sc.opts[1], begin.c_str(),
                              sc.opts[2], end.c_str(), sc.opts[3], "Typical", nullptr};
  int st = dbgpaExec(ctx, argv, log.c_str());
  if (st != 0) {
    // The failure names the start of the command as the shell form reads.
    std::string text;
    for (const char *const *a = argv; *a; ++a) text += (text.empty() ? "" : " ") + std::string(*a);
    text.resize(text.size() < 20 ? text.size() : 20);
    kgesin(gp(ctx), dbgc_fac(ctx), sc.tag2, 2, KGE_STR(text.c_str()), KGE_NUM(st));
  }
  dbgpmIncludeDirContents(ctx, cef->pkgid, &pi, 0, 0, 0, 1);
}

}  // namespace

extern "C" {

int dbgpaTestForPerl(dbgc *ctx) {
  // perl is asked once per process and search path: finalization asks
  // for every collector.
  static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  static char seen[4096];
  static int answer = -1;
  const char *pathenv = getenv("PATH");
  if (!pathenv) pathenv = "";
  size_t plen = strlen(pathenv);
  bool cacheable = plen < sizeof seen;
  pthread_mutex_lock(&mu);
  int known = cacheable && answer >= 0 && strcmp(seen, pathenv) == 0 ? answer : -1;
  pthread_mutex_unlock(&mu);
  if (known >= 0) return known;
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
  return dbgpaExec(ctx, argv, out.c_str()) == 0 ? 1 : 0;
}

int dbgpaGetKrxInfo(dbgc *ctx, dbgpcefctx *cef) {
  collect(ctx, cef, kKrx);
  return 1;
}

int dbgpaGetWqxInfo(dbgc *ctx, dbgpcefctx *cef) {
  collect(ctx, cef, kWqx);
  return 1;
}

int dbgpaCollectYrb(dbgc *ctx, dbgpcefctx *cef) {
  uint32_t status = 0;
  if (!dbgpaCreateGuidText(ctx, cef->pkgid, &status) || status == 0) return 0;
  std::string prog = join(ctx, soft_dir(ctx, "?/wvt/bin"), DBGPA_YRB_COLLECTOR, 48164, "dbgpaCollectYrb");
  if (!dbgpmCheckFile(ctx, prog.c_str(), 1, 0)) return 0;
  char guid[33];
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
  if (st != 0) return st;
  std::string jar = join(ctx, soft_dir(ctx, "?/wvt/state/upload"), "yrbconfig.jar", 48164, "dbgpaCollectYrb_2");
  if (!dbgpmCheckFile(ctx, jar.c_str(), 1, 0)) return 0;
  fileloc src, dst;
  memset(&src, 0, sizeof src);
  memset(&dst, 0, sizeof dst);
  if (!dbgrfcsf_convert_string_fileloc(ctx, jar.c_str(), 0, &src)) kgerse(gp(ctx));
  dst.path = pi;
  if (!dbgrfsff_set_fileinfo_fullname(ctx, &dst.file, "yrbconfig.jar")) kgerse(gp(ctx));
  if (!dbgrfcf_copy_file(ctx, &src, &dst, DBGRF_CP_OVERWRITE)) kgerse(gp(ctx));
  dbgpmUpsertFileString(ctx, cef->pkgid, 0, 0, 0, log.c_str(), 1);
  return int(dbgpmUpsertFileLoc(ctx, cef->pkgid, 0, 0, 0, &dst));
}

}  // extern "C"

// ------------------------------------------------------------- generation

#include <map>


namespace {


// A package file's path relative to the base it lies under (the home's
// base, or the read-only home's); a file outside both keeps its full path.
void base_relative(dbgc *ctx, const dbgpm_filemdrec &md, char *out) {
  fileloc fl;
  memcpy(&fl, md.bfile, sizeof fl);
  char phys[DBGPM_PATH_SIZE + 80];
  if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, phys, sizeof phys, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
  hvdhome *h = dbgpmCurHome(ctx);
  out[0] = 0;
  dbgpmSubstrRemoveBase(ctx, phys, h->basedir, out);
  if (!out[0])
    if (const char *ro = dbgpmReadOnlyBase(ctx)) dbgpmSubstrRemoveBase(ctx, phys, ro, out);
  if (!out[0]) {
    size_t n = strnlen(phys, DBGPM_PATH_SIZE - 1);
    memcpy(out, phys, n);
    out[n] = 0;
  }
}

// Files wait for one zip run at the end of the generation, unless a
// read-only home splits them over two bases.
bool once(dbgc *ctx, const dbgpgenctx *gen) { return gen && gen->pending && !dbgpmReadOnlyBase(ctx); }

// The heap-stack buffer of one batch: path slots, the null-ended pointer
// array and the archived file ids.
struct GenBatch {
  explicit GenBatch(dbgc *c) : ctx(c) {
    size_t slots = size_t(DBGPA_GEN_BATCH) * size_t(DBGPM_PATH_SIZE);
    size_t size = slots + (size_t(DBGPA_GEN_BATCH) + 1) * sizeof(char *) + size_t(DBGPA_GEN_BATCH) * sizeof(uint64_t);
    // Pointers and ids after the slots, aligned for them.
    slots = (slots + 7) & ~size_t(7);
    size += 8;
    mem = static_cast<char *>(kghstack_alloc(gp(ctx), size, "dbgpaGen_2"));
    ptrs = reinterpret_cast<char **>(mem + slots);
    ids = reinterpret_cast<uint64_t *>(ptrs + DBGPA_GEN_BATCH + 1);
  }
  ~GenBatch() { kghstack_free(gp(ctx), mem); }
  char *slot(size_t i) { return mem + i * DBGPM_PATH_SIZE; }
  dbgc *ctx;
  char *mem;
  char **ptrs;
  uint64_t *ids;
};

// The room for one zip run's names: far below the system's argument
// limit, far above what the shell form of a command could take.
constexpr size_t kOnceArgRoom = 512 * 1024;

}  // namespace

namespace {

// The metadata document of the package's next sequence: its physical
// directory.
std::string metadata_dir(dbgc *ctx, const dbgpm_pkgrec *pkg) {
  dbgpm_fname fn{};
  dbgpmSetupNameMetadata(ctx, &fn, pkg->package_id, pkg->last_sequence + 1, 0);
  fileloc fl;
  memset(&fl, 0, sizeof fl);
  dbgpmGetDirName(ctx, &fn, &fl.path);
  char dir[DBGPM_PATH_SIZE + 80];
  if (!dbgrfgpp_get_pathinfo_pathname(ctx, &fl.path, dir, sizeof dir, DBGRF_FORM_PHYS, 0, 0)) kgerse(gp(ctx));
  return dir;
}

// Link directories left by a run that was killed: their links go (never
// followed), then the directory.
void clear_stages(const std::string &seqdir) {
  DIR *d = opendir(seqdir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    if (strncmp(e->d_name, ".zip", 4) != 0) continue;
    int sfd = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sfd < 0) continue;
    if (DIR *sd = fdopendir(sfd)) {
      while (dirent *l = readdir(sd)) {
        struct stat st;
        if (fstatat(dirfd(sd), l->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
          sskgfr_unlink(dirfd(sd), l->d_name, 0);
      }
      closedir(sd);
    } else {
      close(sfd);
    }
    sskgfr_unlink(dirfd(d), e->d_name, AT_REMOVEDIR);
  }
  closedir(d);
}

// The names of one archive zipped from a private directory of the
// sequence that shows the base's top entries and "metadata.xml" side by
// side (links zip follows), so that the metadata document lands at the
// archive's top and every other file under its base-relative name.
void zip_once(dbgc *ctx, const char *archive, const std::string &seqdir, const dbgpa_pending &p) {
  hvdhome *h = dbgpmCurHome(ctx);
  if (!h) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaArchive_2", 0);
  clear_stages(seqdir);
  std::string stage = seqdir + "/.zipXXXXXX";
  if (!mkdtemp(stage.data())) {
    slerc e;
    dbgr_rec(&e, 48116, errno, 1);
    kgersc(gp(ctx), &e);
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR(seqdir.c_str()));
  }
  std::vector<std::string> links;
  auto link_to = [&](const std::string &target, const std::string &name) {
    std::string at = stage + "/" + name;
    if (symlink(target.c_str(), at.c_str()) == 0) links.push_back(at);
  };
  int err = dbgc_protect(ctx, [&] {
    std::vector<std::string> tops;
    for (const std::string &r : p.paths) {
      if (r.empty() || r[0] == '/') continue;
      std::string top = r.substr(0, r.find('/'));
      if (top != "metadata.xml" && std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
    }
    for (const std::string &t : tops) link_to(std::string(h->basedir) + "/" + t, t);
    std::vector<const char *> names;
    if (!p.metadata.empty()) {
      link_to(p.metadata, "metadata.xml");
      names.push_back("metadata.xml");
    }
    for (const std::string &r : p.paths) names.push_back(r.c_str());
    std::vector<const char *> fixed = {"zip", archive, "-qq", "-g", "-n", ".zip:.tar:.gz"};
    size_t i = 0;
    while (i < names.size()) {
      std::vector<const char *> argv = fixed;
      size_t room = 0;
      while (i < names.size() && (argv.size() == fixed.size() || room + strlen(names[i]) + 1 < kOnceArgRoom)) {
        room += strlen(names[i]) + 1;
        argv.push_back(names[i++]);
      }
      // The files and directories the generation wrote reach the disk
      // while the last run reads them; the sequence's directory, which
      // holds the stage, is synced after it.
      const std::function<void()> flush = [&] { dbgpmPublishFlushBut(ctx, seqdir.c_str()); };
      zip_run(ctx, argv, stage.c_str(), i == names.size() ? &flush : nullptr);
    }
  });
  for (const std::string &l : links) sskgfr_unlink(AT_FDCWD, l.c_str(), 0);
  sskgfr_unlink(AT_FDCWD, stage.c_str(), AT_REMOVEDIR);
  if (err) kgerse(gp(ctx));
}

}  // namespace

extern "C" {

void dbgpaFlushArchive(dbgc *ctx, const char *archive, const dbgpm_pkgrec *pkg, dbgpgenctx *gen) {
  dbgpa_pending *p = gen->pending;
  if (!p || (p->paths.empty() && p->metadata.empty())) return;
  zip_once(ctx, archive, metadata_dir(ctx, pkg), *p);
  for (size_t at = 0; at < p->ids.size(); at += DBGPA_GEN_BATCH) {
    size_t n = std::min(p->ids.size() - at, size_t(DBGPA_GEN_BATCH));
    dbgpaUpdateSeq(ctx, pkg, uint32_t(n), p->ids.data() + at);
  }
  p->paths.clear();
  p->ids.clear();
  p->metadata.clear();
}

uint32_t dbgpaSeqCbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action) {
  if (action != DBGRIP_ACT_UPDATE) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaSeqCbf_1", 1, KGE_NUM(action));
  if (itcx->flags & DBGRIPIT_EOD) return DBGRIP_CB_STOP;
  static_cast<dbgpm_pkgfilerec *>(itcx->buf)->last_sequence = *static_cast<const uint32_t *>(cbctx);
  return DBGRIP_CB_PERFORM;
}

void dbgpaUpdateSeq(dbgc *ctx, const dbgpm_pkgrec *pkg, uint32_t count, const uint64_t *fileids) {
  if (!count) return;
  uint64_t pkgid = pkg->package_id;
  uint32_t seq = pkg->last_sequence + 1;
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id = :1 and file_id in :2");
  pred.althome = dbgpmReadOnlyHome(ctx);
  dbgrmevec vec{uint16_t(count), DBGRM_T_SEQ, 0, 0, const_cast<uint64_t *>(fileids)};
  dbgrippred_add_bind(ctx, &pred, &pkgid, 8, DBGRM_T_SEQ, 1);
  dbgrippred_add_bind(ctx, &pred, &vec, 8, DBGRIP_BT_LIST, 2);
  alignas(8) dbgpm_pkgfilerec work;
  memset(&work, 0, sizeof work);
  if (!dbgrip_dmldrv(ctx, DBGRIP_ACT_UPDATE, DBGPM_RID_PKGFILE, &work, &pred, dbgpaSeqCbf, &seq)) kgerse(gp(ctx));
}

int dbgpaArchiveFiles(dbgc *ctx, const char *archive, const dbgpm_pkgrec *pkg, const dbgpm_pkghistrec *hist,
                      uint32_t mode, uint32_t firstpass, dbgpgenctx *gen) {
  uint64_t limit = firstpass && !gen->metadata_seq ? gen->metadata_limit : gen->archive_limit;
  uint64_t running = gen->archive_bytes;
  bool stopped = false;
  uint32_t total = 0;
  std::vector<dbgpm_pkgfilerec> rows;
  each_pkgfile(ctx, pkg->package_id, [&](const dbgpm_pkgfilerec &r) { rows.push_back(r); });
  GenBatch b(ctx);
  size_t at = 0;
  while (at < rows.size() && !stopped) {
    size_t end = std::min(rows.size(), at + DBGPA_GEN_BATCH);
    std::vector<uint64_t> ids;
    for (size_t i = at; i < end; ++i) ids.push_back(rows[i].file_id);
    std::map<uint64_t, dbgpm_filemdrec> mds = dbgpmFileMetadataOf(ctx, ids);
    uint32_t n = 0;
    for (; at < end; ++at) {
      const dbgpm_pkgfilerec &pf = rows[at];
      auto it = mds.find(pf.file_id);
      if (it == mds.end()) continue;
      const dbgpm_filemdrec &md = it->second;
      if (((md.flags & 0x2) != 0) != (firstpass != 0)) continue;
      if (!dbgpmCheckInclude(ctx, pkg->package_id, mode, hist, &pf, &md)) continue;
      uint64_t size = 0;
      uint32_t found = 0;
      dbgpmGetFileSize(ctx, &md, &size, &found);
      if (!found) continue;
      if (size >= gen->file_limit) {
        dbgpmSetExcludeStatus(ctx, pkg->package_id, pf.file_id, 3);
        continue;
      }
      if (running + size > limit) {
        stopped = true;
        break;
      }
      running += size;
      base_relative(ctx, md, b.slot(n));
      b.ptrs[n] = b.slot(n);
      b.ids[n] = pf.file_id;
      ++n;
    }
    b.ptrs[n] = nullptr;
    if (once(ctx, gen)) {
      for (uint32_t i = 0; i < n; ++i) {
        gen->pending->paths.push_back(b.ptrs[i]);
        gen->pending->ids.push_back(b.ids[i]);
      }
    } else {
      dbgpaArchive(ctx, b.ptrs, archive, 0, 0);
      dbgpaUpdateSeq(ctx, pkg, n, b.ids);
    }
    total += n;
    // Files past the count are left for the next sequence, as if the
    // archive had reached its size.
    if (!stopped && total >= DBGPA_GEN_MAX_FILES && at < rows.size()) stopped = true;
  }
  if (firstpass) gen->archive_bytes = running;
  if (!stopped) return 0;
  if (firstpass) {
    gen->first_pass_full = 1;
    return 1;
  }
  if (running) {
    gen->more_files = 1;
    return 1;
  }
  gen->nothing_fits = 1;
  return 0;
}

void dbgpaArchiveMetadata(dbgc *ctx, const char *archive, const dbgpm_pkgrec *pkg) {
  std::string dirtext = metadata_dir(ctx, pkg);
  const char *dir = dirtext.c_str();
  hvdhome *h = dbgpmCurHome(ctx);
  char rel[DBGPM_PATH_SIZE] = "";
  dbgpmSubstrRemoveBase(ctx, dir, h->basedir, rel);
  if (!rel[0]) {
    size_t m = strnlen(dir, sizeof rel - 1);
    memcpy(rel, dir, m);
    rel[m] = 0;
  }
  size_t n = strlen(rel);
  if (n + 1 + strlen("metadata.xml") >= DBGPM_PATH_SIZE) {
    slerc e;
    dbgr_rec(&e, 48164, ENAMETOOLONG, 1);
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR("dbgpaGeneratePhysicalPackage_2"), KGE_STR(rel),
            KGE_STR("metadata.xml"));
  }
  snprintf(rel + n, DBGPM_PATH_SIZE - n, "/metadata.xml");
  const char *const paths[] = {rel, nullptr};
  dbgpaArchive(ctx, paths, archive, 1, 1);
}

void dbgpaGeneratePhysicalPackage(dbgc *ctx, const dbgpm_pkgrec *pkg, uint32_t mode, const char *archive,
                                  dbgpgenctx *gen) {
  dbgpm_pkghistrec hist;
  memset(&hist, 0, sizeof hist);
  // A package never generated has nothing to compare with: every file is
  // new to it.
  if (mode == 1 && pkg->last_sequence && !dbgpmReadPkgHist(ctx, pkg->package_id, pkg->last_sequence, &hist))
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaGeneratePhysicalPackage_1", 2, KGE_NUM(pkg->package_id),
           KGE_NUM(pkg->last_sequence));
  dbgpaArchiveFiles(ctx, archive, pkg, &hist, mode, 1, gen);
  if (!gen->metadata_seq) dbgpaArchiveFiles(ctx, archive, pkg, &hist, mode, 0, gen);
  if (once(ctx, gen))
    gen->pending->metadata = metadata_dir(ctx, pkg) + "/metadata.xml";
  else
    dbgpaArchiveMetadata(ctx, archive, pkg);
}

}  // extern "C"

// -------------------------------------------------------------- unpacking

namespace {

// One entry of an archive's central directory, as its bytes say.
struct Member {
  std::string name;   // as stored
  uint64_t size = 0;  // declared expanded size
  uint32_t mode = 0;  // high half of the external attributes
  // unzip matches the stored name itself: printable ASCII, which no
  // character set conversion changes, and no Unicode path field that
  // unzip would take instead.
  bool plain = true;
  bool dir() const { return (!name.empty() && name.back() == '/') || (mode & S_IFMT) == S_IFDIR; }
  std::string path() const { return !name.empty() && name.back() == '/' ? name.substr(0, name.size() - 1) : name; }
};

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }
uint64_t le64(const uint8_t *p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

[[noreturn]] void damaged(dbgc *ctx) { raise_zip(ctx, DBGP_ERR_ZIP_FORMAT, 0, 0); }
[[noreturn]] void refuse(dbgc *ctx, int32_t err, const std::string &name) {
  kgesec1(gp(ctx), dbgc_fac(ctx), err, KGE_STR(name.c_str()));
}

bool read_at(int fd, uint64_t off, void *buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = pread(fd, static_cast<char *>(buf) + got, len - got, off_t(off + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

constexpr uint64_t kMaxCentral = 256ull << 20;
constexpr size_t kMaxDepth = 64;

// The central directory of the archive open on fd. The end record is the
// last signature in the file, as unzip takes it, and must end the file.
std::vector<Member> list_members(dbgc *ctx, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) damaged(ctx);
  uint64_t fsz = uint64_t(st.st_size);
  if (fsz < 22) damaged(ctx);
  size_t tail = size_t(std::min<uint64_t>(fsz, 22 + 65535 + 20));
  std::vector<uint8_t> t(tail);
  if (!read_at(fd, fsz - tail, t.data(), tail)) damaged(ctx);
  ssize_t at = ssize_t(tail) - 22;
  while (at >= 0 && le32(&t[size_t(at)]) != 0x06054b50) --at;
  if (at < 0 || size_t(at) + 22 + le16(&t[size_t(at) + 20]) != tail) damaged(ctx);
  const uint8_t *e = &t[size_t(at)];
  uint64_t count = le16(e + 10), cdsize = le32(e + 12), cdoff = le32(e + 16);
  if (le16(e + 4) != 0 || le16(e + 6) != 0 || le16(e + 8) != le16(e + 10)) damaged(ctx);
  if (count == 0xffff || cdsize == 0xffffffff || cdoff == 0xffffffff) {
    // Zip64: the locator just before the end record names the real one.
    uint64_t end = fsz - tail + uint64_t(at);
    uint8_t loc[20], rec[56];
    if (end < 20 || !read_at(fd, end - 20, loc, 20) || le32(loc) != 0x07064b50) damaged(ctx);
    uint64_t off = le64(loc + 8);
    if (off > fsz - 56 || !read_at(fd, off, rec, 56) || le32(rec) != 0x06064b50) damaged(ctx);
    if (le32(rec + 16) != 0 || le32(rec + 20) != 0 || le64(rec + 24) != le64(rec + 32)) damaged(ctx);
    count = le64(rec + 32);
    cdsize = le64(rec + 40);
    cdoff = le64(rec + 48);
  }
  if (cdsize > kMaxCentral || cdoff > fsz || cdsize > fsz - cdoff || count > cdsize / 46) damaged(ctx);
  std::vector<uint8_t> cd(static_cast<size_t>(cdsize));
  if (cdsize && !read_at(fd, cdoff, cd.data(), cd.size())) damaged(ctx);
  std::vector<Member> v;
  size_t p = 0;
  for (uint64_t n = 0; n < count; ++n) {
    if (cd.size() - p < 46 || le32(&cd[p]) != 0x02014b50) damaged(ctx);
    const uint8_t *h = &cd[p];
    size_t nl = le16(h + 28), xl = le16(h + 30), cl = le16(h + 32);
    if (cd.size() - p - 46 < nl + xl + cl) damaged(ctx);
    // An encrypted member would have unzip ask for a password.
    if (le16(h + 8) & 0x1) damaged(ctx);
    Member m;
    m.name.assign(reinterpret_cast<const char *>(h + 46), nl);
    m.mode = le32(h + 38) >> 16;
    m.size = le32(h + 24);
    for (unsigned char c : m.name) m.plain = m.plain && c >= 0x20 && c < 0x7f;
    bool found = m.size != 0xffffffff;
    for (const uint8_t *x = h + 46 + nl, *xe = x + xl; xe - x >= 4;) {
      uint16_t id = le16(x), len = le16(x + 2);
      if (size_t(xe - x - 4) < len) break;
      if (id == 0x7075) m.plain = false;
      if (id == 1 && len >= 8 && !found) {
        m.size = le64(x + 4);
        found = true;
      }
      x += 4 + len;
    }
    if (!found) damaged(ctx);
    p += 46 + nl + xl + cl;
    v.push_back(std::move(m));
  }
  return v;
}

// A stored name unzip writes where it says: relative, no empty, "." or
// ".." component, no backslash or control character, not too deep.
bool safe_name(const std::string &name) {
  if (name.empty() || name[0] == '/') return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  std::string p = !name.empty() && name.back() == '/' ? name.substr(0, name.size() - 1) : name;
  size_t at = 0, depth = 0;
  while (at <= p.size()) {
    size_t end = p.find('/', at);
    if (end == std::string::npos) end = p.size();
    std::string c = p.substr(at, end - at);
    if (c.empty() || c == "." || c == ".." || ++depth > kMaxDepth) return false;
    at = end + 1;
  }
  return true;
}

bool ends_with_ci(const std::string &s, const char *tail) {
  size_t n = strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

enum class Place { kOk, kOutside, kForbidden };

// Where a path (no trailing slash) lands: inside the home, on a relation
// file, a lock or a before-image (they arrive through the import), or
// outside the home. The home's own ancestors are directories it needs.
Place place(const std::string &path, bool dir, const std::string &home) {
  if (dir && (path == home || home.compare(0, path.size() + 1, path + "/") == 0)) return Place::kOk;
  if (path.size() <= home.size() || path.compare(0, home.size(), home) != 0 || path[home.size()] != '/')
    return Place::kOutside;
  std::string rest = path.substr(home.size() + 1);
  std::string first = rest.substr(0, rest.find('/'));
  if (first == "metadata" || first == "lck") return Place::kForbidden;
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    std::string c = rest.substr(at, end - at);
    if (ends_with_ci(c, ".hms") || ends_with_ci(c, ".bi")) return Place::kForbidden;
    at = end + 1;
  }
  return Place::kOk;
}

// A member argument unzip matches literally.
std::string literal(const std::string &name) {
  std::string out;
  for (char c : name) {
    if (strchr("*?[]\\", c)) out += '\\';
    out += c;
  }
  return out;
}

std::string fd_path(int fd) { return "/dev/fd/" + std::to_string(fd); }

// The archive opened once: the listing and unzip read the same file.
int open_archive(dbgc *ctx, const char *archive) {
  int fd = open(archive, O_RDONLY | O_CLOEXEC);
  if (fd < 0) raise_zip(ctx, DBGP_ERR_ZIP_NOTFOUND, 9, 9 << 8);
  return fd;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

uint64_t free_bytes(int dirfd) {
  struct statvfs sv;
  if (fstatvfs(dirfd, &sv) != 0) return ~uint64_t(0);
  return uint64_t(sv.f_bavail) * uint64_t(sv.f_frsize);
}

// The entry names of the directory open on dfd, from a fresh open of it
// (a duplicate descriptor would share its read offset).
std::vector<std::string> names_in(int dfd) {
  std::vector<std::string> names;
  int fd = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) close(fd);
    return names;
  }
  while (dirent *de = readdir(d))
    if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0) names.push_back(de->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes name below dfd with everything it holds, following no link.
void remove_tree(int dfd, const char *name, size_t depth = 0) {
  struct stat st;
  if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode) || depth > kMaxDepth + 2) {
    sskgfr_unlink(dfd, name, 0);
    return;
  }
  if ((st.st_mode & 0700) != 0700) fchmodat(dfd, name, 0700, 0);
  int sub = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub >= 0) {
    for (auto &n : names_in(sub)) remove_tree(sub, n.c_str(), depth + 1);
    close(sub);
  }
  sskgfr_unlink(dfd, name, AT_REMOVEDIR);
}

// What unzip left in the staging directory, parents before children.
struct Staged {
  std::string path;
  mode_t mode;
  uint64_t size;
};

void walk(int dfd, const std::string &prefix, std::vector<Staged> &out, size_t depth) {
  std::vector<std::string> names = names_in(dfd);
  for (auto &n : names) {
    struct stat st;
    if (fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string path = prefix.empty() ? n : prefix + "/" + n;
    out.push_back(Staged{path, st.st_mode, uint64_t(st.st_size)});
    if (!S_ISDIR(st.st_mode) || depth >= kMaxDepth) continue;
    if ((st.st_mode & 0700) != 0700) fchmodat(dfd, n.c_str(), (st.st_mode & 07777) | 0700, 0);
    Fd sub(openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.fd >= 0) walk(sub.fd, path, out, depth + 1);
  }
}

// Every listed member checked before anything is written: its name, its
// place, its kind, duplicates, and the declared total against the limit
// and the free space of the target.
struct Listing {
  std::vector<Member> files, dirs;
  std::unordered_map<std::string, const Member *> byname;
  uint64_t total = 0;
  bool metadata = false;  // holds "metadata.xml"
};

void check_listing(dbgc *ctx, const std::vector<Member> &all, const std::string &home, uint64_t limit,
                   uint64_t room, Listing &l) {
  std::unordered_map<std::string, int> seen;
  for (const Member &m : all) {
    if (!safe_name(m.name)) refuse(ctx, DBGPA_ERR_BAD_NAME, m.name);
    uint32_t kind = m.mode & S_IFMT;
    if (kind != 0 && kind != S_IFREG && kind != S_IFDIR) refuse(ctx, DBGPA_ERR_SPECIAL, m.name);
    if (++seen[m.path()] > 1) refuse(ctx, DBGPA_ERR_DUPLICATE, m.name);
    if (m.name == "metadata.xml") {
      l.metadata = true;
      continue;
    }
    Place pl = place(m.path(), m.dir(), home);
    if (pl == Place::kOutside)
      kgesec2(gp(ctx), dbgc_fac(ctx), DBGPA_ERR_OUTSIDE, KGE_STR(m.name.c_str()), KGE_STR(home.c_str()));
    if (pl == Place::kForbidden) refuse(ctx, DBGPA_ERR_RELATION, m.name);
    (m.dir() ? l.dirs : l.files).push_back(m);
    if (!m.dir()) {
      if (m.size > limit - std::min(limit, l.total))
        kgesec2(gp(ctx), dbgc_fac(ctx), DBGPA_ERR_LIMIT, KGE_NUM(l.total + m.size), KGE_NUM(limit));
      l.total += m.size;
    }
  }
  if (l.total > room) kgesec2(gp(ctx), dbgc_fac(ctx), DBGPA_ERR_SPACE, KGE_NUM(l.total), KGE_NUM(room));
  std::sort(l.files.begin(), l.files.end(), [](const Member &a, const Member &b) { return a.size < b.size; });
  for (const Member &m : l.files) l.byname[m.path()] = &m;
  for (const Member &m : l.dirs) l.byname[m.path()] = &m;
}

// What the staging directory holds checked against the listing: only
// directories and regular files, each in its place, each file listed and
// of its declared size. The bytes it holds.
uint64_t check_staged(dbgc *ctx, const std::vector<Staged> &staged, const Listing &l, const std::string &home) {
  uint64_t used = 0;
  for (const Staged &s : staged) {
    bool dir = S_ISDIR(s.mode);
    if (!dir && !S_ISREG(s.mode)) refuse(ctx, DBGPA_ERR_SPECIAL, s.path);
    Place pl = place(s.path, dir, home);
    if (pl == Place::kOutside)
      kgesec2(gp(ctx), dbgc_fac(ctx), DBGPA_ERR_OUTSIDE, KGE_STR(s.path.c_str()), KGE_STR(home.c_str()));
    if (pl == Place::kForbidden) refuse(ctx, DBGPA_ERR_RELATION, s.path);
    if (dir) continue;
    auto it = l.byname.find(s.path);
    if (it == l.byname.end() || it->second->dir()) refuse(ctx, DBGPA_ERR_BAD_NAME, s.path);
    if (s.size != it->second->size)
      kgesec2(gp(ctx), dbgc_fac(ctx), DBGPA_ERR_SIZE, KGE_STR(s.path.c_str()), KGE_NUM(it->second->size));
    used += s.size;
  }
  return used;
}

// A new directory named stem and six random characters, made exclusively
// with mode 0700 (mkdtemp): its path.
std::string private_dir(dbgc *ctx, const std::string &stem) {
  std::string tmpl = stem + "XXXXXX";
  std::vector<char> b(tmpl.begin(), tmpl.end());
  b.push_back(0);
  if (!mkdtemp(b.data())) {
    slerc e;
    dbgr_rec(&e, 48121, errno, 1);
    kgersc(gp(ctx), &e);
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR(tmpl.c_str()));
  }
  return b.data();
}

// The staging directory of one unpack: made exclusively (mode 0700)
// inside the unpack directory, so members move into place by rename, and
// locked while in use; removed with what it holds when done. One that a
// killed unpack left (unlocked, ours, private) is removed first.
constexpr const char kStagePrefix[] = ".dbgpa_unpack_";

struct Staging {
  int base;
  std::string name;
  int fd = -1;
  Staging(dbgc *ctx, int basefd, const char *unpdir) : base(basefd) {
    sweep();
    std::string made = private_dir(ctx, std::string(unpdir) + "/" + kStagePrefix);
    name = made.substr(made.rfind('/') + 1);
    fd = openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 0777) != 0700 ||
        flock(fd, LOCK_EX | LOCK_NB) != 0)
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR(made.c_str()));
  }
  // The unpack directory is synced after a removal, so that a power cut
  // does not bring the staging directory back.
  ~Staging() {
    if (!name.empty()) {
      remove_tree(base, name.c_str());
      (void)sskgfr_fsync(base);
    }
    if (fd >= 0) close(fd);
  }
  void sweep() {
    std::vector<std::string> stale;
    for (auto &n : names_in(base))
      if (n.compare(0, sizeof kStagePrefix - 1, kStagePrefix) == 0) stale.push_back(n);
    bool removed = false;
    for (auto &n : stale) {
      struct stat st;
      if (fstatat(base, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
          st.st_uid != geteuid() || (st.st_mode & 0777) != 0700)
        continue;
      Fd f(openat(base, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (f.fd >= 0 && flock(f.fd, LOCK_EX | LOCK_NB) == 0) remove_tree(base, n.c_str()), removed = true;
    }
    if (removed) (void)sskgfr_fsync(base);
  }
};

// Directories under a root opened by relative path, component by
// component without following a link; made when asked and missing. Only
// the kOpenDirs used last stay open, so an archive of many directories
// stays within the open-file limit; one closed is walked again from its
// nearest open ancestor, or the root, when next needed. A descriptor it
// gives stays valid until its next call. The making side remembers every
// directory it reached, in the order reached, for the syncs after a move.
constexpr size_t kOpenDirs = 16;

struct DirCache {
  dbgc *ctx;
  int root;
  bool make;
  struct Slot {
    std::string path;
    int fd = -1;
    uint64_t used = 0;
  };
  Slot slots[kOpenDirs];
  size_t last = kOpenDirs;  // the slot given last: files come by directory
  uint64_t tick = 0;
  std::unordered_map<std::string, size_t> open;  // path -> slot
  std::unordered_map<std::string, dev_t> devs;   // what the making side reached
  std::vector<std::string> reached;              // the same, in order
  bool dev_unknown = false;
  std::vector<std::string> made;
  DirCache(dbgc *c, int r, bool m) : ctx(c), root(r), make(m) {}
  DirCache(const DirCache &) = delete;
  DirCache &operator=(const DirCache &) = delete;
  ~DirCache() {
    for (Slot &s : slots)
      if (s.fd >= 0) close(s.fd);
  }
  // A link or a file where the home needs a directory is refused.
  int at(const std::string &path) { return reach(path, false); }
  // The same that makes nothing and answers -1 instead of refusing.
  int find(const std::string &path) { return reach(path, true); }

 private:
  int reach(const std::string &path, bool quiet) {
    if (path.empty()) return root;
    if (last < kOpenDirs && slots[last].path == path) {
      slots[last].used = ++tick;
      return slots[last].fd;
    }
    auto it = open.find(path);
    if (it != open.end()) {
      last = it->second;
      slots[last].used = ++tick;
      return slots[last].fd;
    }
    size_t from = 0;
    int parent = root;
    for (size_t s = path.rfind('/'); s != std::string::npos && s > 0; s = path.rfind('/', s - 1)) {
      auto a = open.find(path.substr(0, s));
      if (a != open.end()) {
        from = s + 1;
        parent = slots[a->second].fd;
        slots[a->second].used = ++tick;
        break;
      }
    }
    for (;;) {
      size_t end = path.find('/', from);
      std::string sub = path.substr(0, end), leaf = path.substr(from, end == std::string::npos ? end : end - from);
      int f = openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (f < 0 && errno == ENOENT && make && !quiet && sskgfr_mkdir(parent, leaf.c_str(), 0750) == 0) {
        made.push_back(sub);
        f = openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (f < 0) {
        if (quiet) return -1;
        refuse(ctx, DBGPA_ERR_BAD_NAME, sub);
      }
      if (make && !devs.count(sub)) {
        struct stat st;
        bool known = fstat(f, &st) == 0;
        dev_unknown = dev_unknown || !known;
        devs.emplace(sub, known ? st.st_dev : dev_t(0));
        reached.push_back(sub);
      }
      // The least recently used goes; the parent is no longer needed.
      size_t v = 0;
      for (size_t i = 1; i < kOpenDirs && slots[v].fd >= 0; ++i)
        if (slots[i].fd < 0 || slots[i].used < slots[v].used) v = i;
      if (slots[v].fd >= 0) {
        open.erase(slots[v].path);
        close(slots[v].fd);
      }
      slots[v].fd = f;
      slots[v].used = ++tick;
      open[sub] = v;
      slots[v].path = std::move(sub);
      last = v;
      if (end == std::string::npos) return f;
      parent = f;
      from = end + 1;
    }
  }
};

std::pair<std::string, std::string> split(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Moves the staged tree under the unpack directory: directories made as
// needed, files renamed into place, replacing only a regular file of the
// same name. The files that did not exist before, and the directories
// made, are removed again when the move fails. Each file is synced before
// the rename that publishes it, and every directory it touched after, so
// the rows that record the unpack never name a file a power cut empties.
// Past a few hundred syncs one sync of the file system that holds them
// does instead: it also writes back whatever else is pending there, but a
// sync per file costs a journal commit and a cache flush each.
constexpr size_t kSyncsForFs = 256;

void move_staged(dbgc *ctx, const std::vector<Staged> &staged, int stagefd, int basefd) {
  DirCache src(ctx, stagefd, false), dst(ctx, basefd, true);
  // The directories files move between, as met; a move names one of them.
  std::vector<std::string> dirs;
  std::vector<std::pair<size_t, std::string>> created;  // directory, leaf
  auto failed = [&](int err, bool full) {
    slerc e;
    dbgr_rec(&e, 48121, err, 1);
    kgersc(gp(ctx), &e);
    raise_zip(ctx, full ? DBGP_ERR_ZIP_DISKFULL : DBGP_ERR_ZIP_WRITE, 0, 0);
  };
  size_t files = 0;
  for (const Staged &s : staged) files += !S_ISDIR(s.mode);
  bool whole = files >= kSyncsForFs;
  struct Move {
    size_t dir;
    std::string leaf;
    bool existed;
  };
  std::vector<Move> moves;
  auto rename_in = [&](int from, int to, Move &m) {
    if (sskgfr_rename(from, m.leaf.c_str(), to, m.leaf.c_str(), 0) != 0) failed(errno, errno == ENOSPC);
    if (!m.existed) created.emplace_back(m.dir, std::move(m.leaf));
  };
  int err = dbgc_protect(ctx, [&] {
    for (const Staged &s : staged) {
      if (S_ISDIR(s.mode)) {
        dst.at(s.path);
        continue;
      }
      auto [dir, leaf] = split(s.path);
      int from = src.at(dir), to = dst.at(dir);
      if (dirs.empty() || dirs.back() != dir) dirs.push_back(std::move(dir));
      Move m{dirs.size() - 1, std::move(leaf), false};
      struct stat st;
      m.existed = fstatat(to, m.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (m.existed && !S_ISREG(st.st_mode)) refuse(ctx, DBGPA_ERR_BAD_NAME, s.path);
      Fd f(openat(from, m.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (f.fd < 0) failed(errno, false);
      fchmod(f.fd, (s.mode & 0660) | 0600);
      if (whole) {
        moves.push_back(std::move(m));
        continue;
      }
      if (int e = sskgfr_fsync(f.fd)) failed(e, e == ENOSPC);
      rename_in(from, to, m);
    }
    // Every staged file lies in the staging directory's file system.
    if (whole) {
      if (int e = sskgfr_syncfs(stagefd)) failed(e, e == ENOSPC);
      // Reached again, not made again: one gone meanwhile fails the move.
      size_t at = dirs.size();
      int from = -1, to = -1;
      for (Move &m : moves) {
        if (m.dir != at) {
          at = m.dir;
          from = src.at(dirs[at]);
          to = dst.find(dirs[at]);
          if (to < 0) failed(errno, false);
        }
        rename_in(from, to, m);
      }
    }
    // The directories too, when they are many and all on that file system.
    struct stat sst;
    bool dirs_whole = dst.reached.size() + 1 >= kSyncsForFs && !dst.dev_unknown && fstat(stagefd, &sst) == 0;
    for (auto &[p, dev] : dst.devs) dirs_whole = dirs_whole && dev == sst.st_dev;
    if (dirs_whole) {
      if (int e = sskgfr_syncfs(stagefd)) failed(e, false);
      return;
    }
    // Those closed meanwhile are walked to again; parents come first.
    for (const std::string &p : dst.reached) {
      int f = dst.find(p);
      if (f < 0) failed(errno, false);
      if (int e = sskgfr_fsync(f)) failed(e, false);
    }
    if (int e = sskgfr_fsync(basefd)) failed(e, false);
  });
  if (!err) return;
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    int f = dst.find(dirs[it->first]);
    if (f >= 0) sskgfr_unlink(f, it->second.c_str(), 0);
  }
  for (auto it = dst.made.rbegin(); it != dst.made.rend(); ++it) {
    auto [dir, leaf] = split(*it);
    int f = dst.find(dir);
    if (f >= 0) sskgfr_unlink(f, leaf.c_str(), AT_REMOVEDIR);
  }
  kgerse(gp(ctx));
}

// The members one unzip run writes: files [begin, end) of the listing
// (rising sizes), named one by one, or every member but those after end
// (and "metadata.xml"), whose files the earlier runs left in place.
struct Run {
  size_t begin = 0, end = 0;
  bool named = false;
  bool dirs = false;  // the directory members too (the first named run)
};

// Splits the listing's files into runs by rising size, each bounded so
// that the runs together stay within the limit: a run of k files at most
// s bytes each runs with a file-size bound of s + 1, and k * (s + 1) must
// fit in what the earlier runs left of the limit (their files are checked
// to be of their declared sizes before the next run starts). Every member
// but a few large ones usually goes in one run. unzip matches each entry
// against every name it is given, so a run names the fewer of its own
// members and those after it; it names those after it only when unzip
// takes their stored names as they are. A run that names those after it
// also meets every file of the earlier runs, each a lookup that finds it
// there: a later run names its own members unless they are many.
std::vector<Run> plan_runs(const Listing &l, uint64_t limit) {
  constexpr size_t kArgRoom = 256u << 10;  // bytes of names one command takes
  constexpr uint64_t kLookupNames = 64;
  const std::vector<Member> &f = l.files;
  size_t n = f.size();
  // From each index on: whether every name is plain, and the bytes of
  // their arguments.
  std::vector<uint8_t> plain(n + 1, 1);
  std::vector<size_t> args(n + 1, 0);
  for (size_t i = n; i-- > 0;) {
    plain[i] = plain[i + 1] && f[i].plain;
    args[i] = args[i + 1] + f[i].name.size() + 8;
  }
  std::vector<Run> runs;
  uint64_t room = limit;
  size_t at = 0;
  do {
    Run r;
    r.begin = at;
    size_t end = at;
    while (end < n && (end == at || f[end].size + 1 <= room / (end - at + 1))) ++end;
    // A lookup of a file on disk costs about what matching every entry
    // against kLookupNames names does.
    bool meets_fewer = at == 0 || uint64_t(end - at) * n > uint64_t(at) * kLookupNames;
    if (plain[end] && n - end <= end - at && args[end] <= kArgRoom && meets_fewer) {
      r.end = end;
    } else {
      r.named = true;
      r.dirs = runs.empty();
      r.end = at + 1;
      while (r.end < end && args[at] - args[r.end + 1] <= kArgRoom) ++r.end;
    }
    for (size_t i = r.begin; i < r.end; ++i) room -= std::min(room, f[i].size);
    at = r.end;
    runs.push_back(r);
  } while (at < n);
  return runs;
}

// One unzip run into the staging directory, each file bounded by fsize
// bytes; a failure is decoded after what it wrote is checked.
int unzip_into(dbgc *ctx, int afd, const Staging &st, const char *unpdir, const Listing &l, const Run &r,
               uint64_t fsize) {
  std::string arch = fd_path(afd), dest = std::string(unpdir) + "/" + st.name;
  std::vector<std::string> lits;
  if (r.named) {
    if (r.dirs)
      for (const Member &d : l.dirs) lits.push_back(literal(d.name));
    for (size_t i = r.begin; i < r.end; ++i) lits.push_back(literal(l.files[i].name));
  } else {
    // Excluding a name the archive does not hold would be unzip's error.
    if (l.metadata) lits.push_back("metadata.xml");
    for (size_t i = r.end; i < l.files.size(); ++i) lits.push_back(literal(l.files[i].name));
  }
  std::vector<const char *> argv = {"unzip", "-qq", "-n", "-d", dest.c_str(), arch.c_str()};
  if (!r.named && !lits.empty()) argv.push_back("-x");
  for (auto &n : lits) argv.push_back(n.c_str());
  argv.push_back(nullptr);
  SpawnOpts o;
  o.keepfd = afd;
  // The sweep of a later unpack must not remove what this unzip still writes.
  o.lockfd = st.fd;
  o.fsize = fsize;
  o.nostdin = true;
  return spawn(ctx, argv.data(), o);
}

// Each file of a run in the staging directory, a regular file of its
// declared size, reached without following a link: what the next run may
// still write is counted from that.
void check_run(dbgc *ctx, int stagefd, const Listing &l, const Run &r) {
  DirCache dirs(ctx, stagefd, false);
  for (size_t i = r.begin; i < r.end; ++i) {
    const Member &m = l.files[i];
    auto [dir, leaf] = split(m.path());
    struct stat st;
    if (fstatat(dirs.at(dir), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      kgesec2(gp(ctx), dbgc_fac(ctx), DBGPA_ERR_SIZE, KGE_STR(m.name.c_str()), KGE_NUM(m.size));
    if (!S_ISREG(st.st_mode)) refuse(ctx, DBGPA_ERR_SPECIAL, m.name);
    if (uint64_t(st.st_size) != m.size)
      kgesec2(gp(ctx), dbgc_fac(ctx), DBGPA_ERR_SIZE, KGE_STR(m.name.c_str()), KGE_NUM(m.size));
  }
}

}  // namespace

extern "C" {

uint64_t dbgpaUnpackLimit(dbgc *) {
  slerc e;
  char v[32];
  int n = slzgetevar(&e, DBGPA_UNPACK_LIMIT_VAR, strlen(DBGPA_UNPACK_LIMIT_VAR), v, sizeof v, 0);
  if (n > 0) {
    char *end = nullptr;
    unsigned long long x = strtoull(v, &end, 10);
    if (end != v && *end == 0 && x > 0) return x;
  }
  return DBGPA_UNPACK_LIMIT_DEFAULT;
}

}  // extern "C"

namespace {

// The archive and the unpack directory opened, and the listing checked.
void prepare(dbgc *ctx, const char *archive, const char *unpdir, const char *home, Fd &afd, Fd &base, Listing &l,
             uint64_t limit) {
  afd.fd = open_archive(ctx, archive);
  base.fd = open(unpdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base.fd < 0) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR(unpdir));
  check_listing(ctx, list_members(ctx, afd.fd), home, limit, free_bytes(base.fd), l);
}

}  // namespace

extern "C" {

void dbgpaCheckArchive(dbgc *ctx, const char *archive, const char *unpdir, const char *home) {
  Fd afd, base;
  Listing l;
  prepare(ctx, archive, unpdir, home, afd, base, l, dbgpaUnpackLimit(ctx));
}

void dbgpaUnpackHome(dbgc *ctx, const char *archive, const char *unpdir, const char *home) {
  Fd afd, base;
  Listing l;
  uint64_t limit = dbgpaUnpackLimit(ctx);
  prepare(ctx, archive, unpdir, home, afd, base, l, limit);
  Staging st(ctx, base.fd, unpdir);
  std::vector<Run> runs = plan_runs(l, limit);
  std::vector<Staged> staged;
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run &r = runs[i];
    bool last = i + 1 == runs.size();
    uint64_t fsize = r.end > r.begin ? l.files[r.end - 1].size : 0;
    int status = unzip_into(ctx, afd.fd, st, unpdir, l, r, fsize + 1);
    // What a failed run wrote is refused for what it is before its status
    // is decoded; the whole tree is looked at once, after the last run.
    if (status || last) {
      staged.clear();
      walk(st.fd, "", staged, 0);
      check_staged(ctx, staged, l, home);
      if (status) dbgpaCheckErrUnzip(ctx, status);
    }
    if (!last) check_run(ctx, st.fd, l, r);
  }
  // Every listed file arrived.
  size_t files = 0;
  for (const Staged &s : staged) files += S_ISREG(s.mode);
  if (files != l.files.size()) {
    std::unordered_set<std::string> there;
    for (const Staged &s : staged) there.insert(s.path);
    for (const Member &m : l.files)
      if (!there.count(m.path()))
        kgesec2(gp(ctx), dbgc_fac(ctx), DBGPA_ERR_SIZE, KGE_STR(m.name.c_str()), KGE_NUM(m.size));
  }
  move_staged(ctx, staged, st.fd, base.fd);
}

void dbgpaUnarchive(dbgc *ctx, const char *archive, const char *target) {
  dbgpm_unpmd md;
  memset(&md, 0, sizeof md);
  dbgpmGetUnpMetadata(ctx, &md, archive);
  std::string home = dbgpuRelativeHome(ctx, md, target);
  dbgpaUnpackHome(ctx, archive, target, home.c_str());
}

void dbgpaUnpack(dbgc *ctx, const char *archive, const char *target) { dbgpaUnarchive(ctx, archive, target); }

void dbgpaExtractInternal(dbgc *ctx, const char *archive, const char *member, const char *dir) {
  Fd afd(open_archive(ctx, archive));
  std::vector<Member> all = list_members(ctx, afd.fd);
  const Member *found = nullptr;
  for (const Member &m : all)
    if (m.name == member) {
      if (found) refuse(ctx, DBGPA_ERR_DUPLICATE, member);
      found = &m;
    }
  if (!found) raise_zip(ctx, DBGP_ERR_ZIP_NOTFOUND, 11, 11 << 8);
  if (!safe_name(found->name)) refuse(ctx, DBGPA_ERR_BAD_NAME, member);
  if (found->dir() || ((found->mode & S_IFMT) != 0 && (found->mode & S_IFMT) != S_IFREG))
    refuse(ctx, DBGPA_ERR_SPECIAL, member);
  uint64_t limit = dbgpaUnpackLimit(ctx);
  if (found->size > limit) kgesec2(gp(ctx), dbgc_fac(ctx), DBGPA_ERR_LIMIT, KGE_NUM(found->size), KGE_NUM(limit));
  Fd dfd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.fd < 0) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR(dir));
  uint64_t room = free_bytes(dfd.fd);
  if (found->size > room) kgesec2(gp(ctx), dbgc_fac(ctx), DBGPA_ERR_SPACE, KGE_NUM(found->size), KGE_NUM(room));
  std::string arch = fd_path(afd.fd), lit = literal(found->name);
  const char *const argv[] = {"unzip", "-qq", "-o", "-j", "-d", dir, arch.c_str(), lit.c_str(), nullptr};
  SpawnOpts o;
  o.keepfd = afd.fd;
  o.fsize = found->size + 1;
  o.nostdin = true;
  int status = spawn(ctx, argv, o);
  const char *leaf = strrchr(member, '/');
  leaf = leaf ? leaf + 1 : member;
  struct stat st;
  bool there = fstatat(dfd.fd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (there && !S_ISREG(st.st_mode)) {
    sskgfr_unlink(dfd.fd, leaf, 0);
    refuse(ctx, DBGPA_ERR_SPECIAL, member);
  }
  if (there && uint64_t(st.st_size) != found->size) {
    sskgfr_unlink(dfd.fd, leaf, 0);
    kgesec2(gp(ctx), dbgc_fac(ctx), DBGPA_ERR_SIZE, KGE_STR(member), KGE_NUM(found->size));
  }
  if (status) dbgpaCheckErrUnzip(ctx, status);
  if (!there) kgesec2(gp(ctx), dbgc_fac(ctx), DBGPA_ERR_SIZE, KGE_STR(member), KGE_NUM(found->size));
}

void dbgpaExtractFile(dbgc *ctx, const char *archive, const char *member, const char *dir) {
  dbgpaExtractInternal(ctx, archive, member, dir);
}

void dbgpaExtractMetadata(dbgc *ctx, const char *archive, const char *dir) {
  dbgpaExtractFile(ctx, archive, "metadata.xml", dir);
}

}  // extern "C"

dbgpaPrivDir::dbgpaPrivDir(dbgc *ctx) {
  const char *t = getenv("TMPDIR");
  path_ = private_dir(ctx, std::string(t && t[0] == '/' ? t : "/tmp") + "/dbgpa");
}

dbgpaPrivDir::~dbgpaPrivDir() {
  size_t slash = path_.rfind('/');
  std::string parent = slash == 0 ? "/" : path_.substr(0, slash);
  int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  remove_tree(fd, path_.c_str() + slash + 1);
  close(fd);
}

std::string dbgpaPrivDir::file(const char *name) const { return path_ + "/" + name; }
