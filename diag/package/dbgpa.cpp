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
#include "diag/package/dbgpai.h"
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

}  // namespace

namespace dbgpai {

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

void raise_zip(dbgc *ctx, int32_t err, int arg, int status) {
  kgesec2(gp(ctx), dbgc_fac(ctx), err, KGE_NUM(arg), KGE_NUM(status));
}

// One zip run in dir, with work done while it runs; its failure decoded.
void zip_run(dbgc *ctx, const std::vector<const char *> &argv, const char *dir,
             const std::function<void()> *during) {
  std::vector<const char *> v = argv;
  v.push_back(nullptr);
  SpawnOpts o;
  o.cwd = dir;
  o.during = during;
  int st = spawn(ctx, v.data(), o);
  if (st) dbgpaCheckErrZip(ctx, st);
}

}  // namespace dbgpai

using namespace dbgpai;

namespace {

int spawn(dbgc *ctx, const char *const *argv, const char *cwd, int outfd) {
  SpawnOpts o;
  o.cwd = cwd;
  o.outfd = outfd;
  return dbgpai::spawn(ctx, argv, o);
}

// The exit code of a normal exit, or -1 (a signal, or not a whole code).
int exit_code(int status) { return (status & 0xff) == 0 ? (status >> 8) & 0xff : -1; }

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
