// Packaging archiver: zip and unzip as child programs. Arguments go to
// the programs as a vector, never through a shell, so paths holding
// quotes, "$(...)" or backquotes reach them verbatim; the working
// directory of a zip run is changed in the child only.
#include "diag/package/dbgpa.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>

#include "diag/core/dbgcint.h"
#include "diag/incident/dbgrimup.h"
#include "diag/package/dbgpm.h"
#include "diag/repository/file/dbgrfr.h"
#include "diag/repository/file/dbgrfs.h"
#include "platform/nls/ldi.h"
#include "diag/repository/catalog/dbgripeach.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/file/dbgr.h"
#include "diag/repository/file/dbgrf.h"
#include "diag/repository/file/dbgrint.h"
#include "kernel/kge.h"
#include "osd/sl.h"

extern char **environ;

namespace {

kgsmp *gp(dbgc *ctx) { return ctx->gp; }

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

// Runs argv in a child with stdout on outfd (or left alone when -1): the
// raw wait status. Everything the child needs is prepared before fork.
int spawn(dbgc *ctx, const char *const *argv, const char *cwd, int outfd) {
  std::string prog = resolve(argv[0]);
  std::vector<char *> env = clean_env();
  pid_t pid = fork();
  if (pid < 0) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaExec_1", 1, KGE_STR(head10(argv[0]).c_str()));
  if (pid == 0) {
    if (cwd && chdir(cwd) != 0) _exit(127);
    if (outfd >= 0 && dup2(outfd, 1) < 0) _exit(127);
    execve(prog.c_str(), const_cast<char *const *>(argv), env.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaExec_1", 1, KGE_STR(head10(argv[0]).c_str()));
  return status;
}

// A run whose standard output is read back as text.
int capture(dbgc *ctx, const char *const *argv, std::string *out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaExec_1", 1, KGE_STR(head10(argv[0]).c_str()));
  std::string prog = resolve(argv[0]);
  std::vector<char *> env = clean_env();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    kgesin(gp(ctx), dbgc_fac(ctx), "dbgpaExec_1", 1, KGE_STR(head10(argv[0]).c_str()));
  }
  if (pid == 0) {
    if (dup2(fds[1], 1) < 0) _exit(127);
    execve(prog.c_str(), const_cast<char *const *>(argv), env.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) out->append(buf, size_t(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The exit code of a normal exit, or -1 (a signal, or not a whole code).
int exit_code(int status) { return (status & 0xff) == 0 ? (status >> 8) & 0xff : -1; }

[[noreturn]] void raise_zip(dbgc *ctx, int32_t err, int arg, int status) {
  kgesec2(gp(ctx), dbgc_fac(ctx), err, KGE_NUM(arg), KGE_NUM(status));
}

bool unsafe_member(const std::string &name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find_first_of("/\\", at);
    if (end == std::string::npos) end = name.size();
    if (name.compare(at, end - at, "..") == 0) return true;
    at = end + 1;
  }
  return false;
}

std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find('\n', at);
    if (end == std::string::npos) end = s.size();
    v.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return v;
}

// Refuses an archive whose members could land outside the target: an
// absolute name, a ".." component, a symbolic link, or a listing that
// does not add up (a name holding a line break).
void check_members(dbgc *ctx, const char *archive) {
  std::string names, longform;
  const char *const a1[] = {"unzip", "-Z", "-1", archive, nullptr};
  const char *const a2[] = {"unzip", "-Z", archive, nullptr};
  int st = capture(ctx, a1, &names);
  if (st) dbgpaCheckErrUnzip(ctx, st);
  st = capture(ctx, a2, &longform);
  if (st) dbgpaCheckErrUnzip(ctx, st);
  std::vector<std::string> n = lines(names), l = lines(longform);
  unsigned long long declared = ~0ull;
  if (l.size() >= 2) {
    const char *p = strstr(l[1].c_str(), "number of entries: ");
    if (p) declared = strtoull(p + 19, nullptr, 10);
  }
  bool bad = declared != n.size() || l.size() != n.size() + 3;
  for (size_t i = 0; !bad && i < n.size(); ++i) bad = unsafe_member(n[i]) || l[i + 2].empty() || l[i + 2][0] == 'l';
  if (bad) raise_zip(ctx, DBGP_ERR_ZIP_FORMAT, 0, 0);
}

// One zip run in dir; its failure decoded.
void zip_run(dbgc *ctx, const std::vector<const char *> &argv, const char *dir) {
  std::vector<const char *> v = argv;
  v.push_back(nullptr);
  int st = spawn(ctx, v.data(), dir, -1);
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

void dbgpaExtractInternal(dbgc *ctx, const char *archive, const char *member) {
  const char *const argv[] = {"unzip", "-o", "-j", "-qq", archive, member, nullptr};
  int st = spawn(ctx, argv, nullptr, -1);
  if (st) dbgpaCheckErrUnzip(ctx, st);
}

void dbgpaExtractFile(dbgc *ctx, const char *archive, const char *member) {
  dbgpaExtractInternal(ctx, archive, member);
}

void dbgpaExtractMetadata(dbgc *ctx, const char *archive) { dbgpaExtractFile(ctx, archive, "metadata.xml"); }

void dbgpaUnarchive(dbgc *ctx, const char *archive, const char *target) {
  check_members(ctx, archive);
  const char *const argv[] = {"unzip", "-o", "-qq", archive, "-d", target, "-x", "metadata.xml", nullptr};
  int st = spawn(ctx, argv, nullptr, -1);
  if (st) dbgpaCheckErrUnzip(ctx, st);
}

void dbgpaUnpack(dbgc *ctx, const char *archive, const char *target) { dbgpaUnarchive(ctx, archive, target); }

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
  bool cacheable = strlen(pathenv) < sizeof seen;
  pthread_mutex_lock(&mu);
  int known = cacheable && answer >= 0 && strcmp(seen, pathenv) == 0 ? answer : -1;
  pthread_mutex_unlock(&mu);
  if (known >= 0) return known;
  int got = dbgpaAskPerl(ctx);
  if (cacheable) {
    pthread_mutex_lock(&mu);
    strcpy(seen, pathenv);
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

#include "kernel/kgh.h"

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
          unlinkat(dirfd(sd), l->d_name, 0);
      }
      closedir(sd);
    } else {
      close(sfd);
    }
    unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR);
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
      zip_run(ctx, argv, stage.c_str());
    }
  });
  for (const std::string &l : links) unlink(l.c_str());
  rmdir(stage.c_str());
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
