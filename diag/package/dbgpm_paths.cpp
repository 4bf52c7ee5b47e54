// Packaging store: paths, physical or logical ("<HVD_HOME>", "<HVD_BASE>"):
// the boundary checks that resolve ".", ".." and links before comparing
// with the home or base, conversions to the stored home-relative form,
// name translation, the current directory, and the checks of a path
// relative to the base.
#include "diag/package/dbgpm.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpmi.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

using namespace dbgpmi;

// ------------------------------------------------------------------ paths

namespace {

const char kHome[] = "<HVD_HOME>", kBase[] = "<HVD_BASE>";

// The rest behind a logical prefix that is followed by "/" or the end;
// null when the path does not begin with it.
const char *behind(const char *path, const char *prefix) {
  size_t n = strlen(prefix);
  if (strncmp(path, prefix, n) != 0) return nullptr;
  if (path[n] != 0 && path[n] != '/') return nullptr;
  return path + n;
}

hvdhome *home(dbgc *ctx) { return dbgpmCurHome(ctx); }

// Fixed buffers only: paths longer than PATH_MAX are refused.
struct Path {
  char s[PATH_MAX];
};

// The physical form of a path given physically or logically; false when
// it does not fit.
bool physical(dbgc *ctx, const char *path, Path *out) {
  hvdhome *h = home(ctx);
  const char *r;
  int n;
  if ((r = behind(path, kHome)))
    n = snprintf(out->s, sizeof out->s, "%s%s", h ? h->homedir : "", r);
  else if ((r = behind(path, kBase)))
    n = snprintf(out->s, sizeof out->s, "%s%s", h ? h->basedir : "", r);
  else
    n = snprintf(out->s, sizeof out->s, "%s", path);
  return n >= 0 && size_t(n) < sizeof out->s;
}

// Absolute, with ".", ".." and symbolic links resolved: the longest part
// that exists is resolved by the system, the rest folded by hand. False
// when the path cannot be resolved.
bool resolve(const char *path, Path *out) {
  Path head;
  strcpy(head.s, path);
  size_t tailpos = strlen(path);  // the unresolved rest starts here in path
  for (;;) {
    if (realpath(head.s, out->s)) break;
    char *cut = strrchr(head.s, '/');
    if (!cut || cut == head.s) {
      if (!realpath("/", out->s)) return false;
      tailpos = 0;
      break;
    }
    *cut = 0;
    tailpos = size_t(cut - head.s);
  }
  const char *t = path + tailpos;
  size_t len = strlen(out->s);
  while (*t) {
    while (*t == '/') ++t;
    const char *end = strchr(t, '/');
    size_t n = end ? size_t(end - t) : strlen(t);
    if (n == 0 || (n == 1 && t[0] == '.')) {
    } else if (n == 2 && t[0] == '.' && t[1] == '.') {
      char *cut = strrchr(out->s, '/');
      len = cut == out->s ? 1 : size_t(cut - out->s);
      out->s[len] = 0;
    } else {
      bool root = len == 1;
      if (len + n + 2 >= sizeof out->s) return false;
      if (!root) out->s[len++] = '/';
      memcpy(out->s + len, t, n);
      len += n;
      out->s[len] = 0;
    }
    t += n;
  }
  return true;
}

// Within an operation the files named are mostly siblings: the directory
// of a plain leaf is resolved once, the leaf is only checked for a link.
bool canonical(const char *path, Path *out) {
  if (!path || path[0] != '/' || strlen(path) >= PATH_MAX) return false;
  const char *slash = strrchr(path, '/');
  const char *leaf = slash + 1;
  struct stat st;
  bool plain = t_canon && *leaf && strcmp(leaf, ".") != 0 && strcmp(leaf, "..") != 0 &&
               (lstat(path, &st) == 0 ? !S_ISLNK(st.st_mode) : errno == ENOENT);
  if (!plain) return resolve(path, out);
  size_t dlen = size_t(slash - path);
  CanonSlot &parent = t_canon->parent;
  if (!parent.dir[0] || strlen(parent.dir) != dlen || strncmp(parent.dir, path, dlen) != 0) {
    Path d;
    memcpy(d.s, path, dlen);
    d.s[dlen] = 0;
    parent.dir[0] = 0;
    if (!resolve(dlen ? d.s : "/", out)) return false;
    memcpy(parent.dir, d.s, dlen + 1);
    memcpy(parent.canon, out->s, sizeof parent.canon);
  }
  size_t n = strlen(parent.canon);
  bool root = n == 1;
  if (n + strlen(leaf) + 2 >= sizeof out->s) return false;
  memcpy(out->s, parent.canon, n);
  if (!root) out->s[n++] = '/';
  strcpy(out->s + n, leaf);
  return true;
}

// canonical() of a directory, kept for the rest of the operation.
bool canonical_dir(const char *dir, Path *out) {
  for (uint32_t i = 0; t_canon && i < t_canon->count; ++i)
    if (strcmp(t_canon->dirs[i].dir, dir) == 0) {
      memcpy(out->s, t_canon->dirs[i].canon, sizeof out->s);
      return true;
    }
  if (!canonical(dir, out)) return false;
  if (t_canon && t_canon->count < 3 && strlen(dir) < PATH_MAX) {
    CanonSlot &c = t_canon->dirs[t_canon->count++];
    strcpy(c.dir, dir);
    memcpy(c.canon, out->s, sizeof c.canon);
  }
  return true;
}

bool under(const char *path, const char *dir) {
  Path d;
  if (!dir || !canonical_dir(dir, &d)) return false;
  size_t n = strlen(d.s);
  if (n == 1) return true;
  return strncmp(path, d.s, n) == 0 && (path[n] == 0 || path[n] == '/');
}

// The first variable of a logical name that has no value: "?" and "@"
// stand for TALVEK_HOME and TALVEK_SID; "" when every one reads.
std::string unreadable_var(const char *in) {
  auto unset = [](const std::string &v) {
    const char *x = getenv(v.c_str());
    return !x || !*x;
  };
  for (const char *p = in; *p; ++p) {
    std::string name;
    if (*p == '\\' && p[1]) {
      ++p;
      continue;
    }
    if (*p == '?' || *p == '@') {
      name = *p == '?' ? "TALVEK_HOME" : "TALVEK_SID";
    } else if (*p == '$' && p[1] == '{') {
      const char *end = strchr(p + 2, '}');
      if (!end) break;
      name.assign(p + 2, size_t(end - p - 2));
    } else if (*p == '$') {
      const char *q = p + 1;
      while (isalnum(static_cast<unsigned char>(*q)) || *q == '_') ++q;
      name.assign(p + 1, size_t(q - p - 1));
    }
    if (!name.empty() && unset(name)) return name;
  }
  return "";
}

}  // namespace

extern "C" {

void dbgpmTranslateName(dbgc *ctx, const char *in, char *out, size_t size, uint32_t strip) {
  slerc e;
  size_t n = 0;
  if (sdbgrftn_translate_name(&e, in, strlen(in), out, size, &n, strip)) return;
  // A bare "variable cannot be read" does not say which one is missing.
  std::string var = e.slercoer == SL_EENV ? unreadable_var(in) : "";
  if (var.empty()) dbgr_signal_rec(ctx, &e);
  kgersc(gp(ctx), &e);
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_ENV, KGE_STR(var.c_str()));
}

int dbgpmCheckPathPrefix(dbgc *ctx, const char *path, uint32_t homeflag) {
  hvdhome *h = home(ctx);
  if (!path || !h) return 0;
  // Only the home form may stand for a home path; both forms for the base.
  if (homeflag && behind(path, kBase)) return 0;
  Path ph, p;
  if (!physical(ctx, path, &ph) || !canonical(ph.s, &p)) return 0;
  return under(p.s, homeflag ? h->homedir : h->basedir) ? 1 : 0;
}

void dbgpmVerifyPathPrefix(dbgc *ctx, const char *path, uint32_t homeflag) {
  if (!dbgpmCheckPathPrefix(ctx, path, homeflag))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_PATH_PREFIX, KGE_STR(path ? path : ""));
}

int dbgpmCheckPath(dbgc *ctx, const char *path) {
  if (!path) return 0;
  Path p;
  struct stat st;
  return physical(ctx, path, &p) && stat(p.s, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

void dbgpmVerifyPath(dbgc *ctx, const char *path) {
  if (!dbgpmCheckPath(ctx, path)) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_PATH, KGE_STR(path ? path : ""));
}

void dbgpmConvertPathToRelAlt(dbgc *ctx, const char *path, char *out, uint32_t roflag) {
  if (behind(path, kHome)) {
    snprintf(out, DBGPM_PATH_SIZE, "%s", path);
    return;
  }
  hvdhome *h = home(ctx);
  const char *ro = roflag ? dbgpmReadOnlyHome(ctx) : nullptr;
  Path ph, p, hd;
  if (!physical(ctx, path, &ph)) kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_PATH_PREFIX, KGE_STR(path));
  // Stored references must stay inside the home they are relative to.
  if (ro) {
    if (!canonical(ph.s, &p) || !under(p.s, ro))
      kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_PATH_PREFIX, KGE_STR(path));
  } else {
    dbgpmVerifyPathPrefix(ctx, ph.s, 1);
  }
  canonical(ph.s, &p);
  canonical_dir(ro ? ro : h->homedir, &hd);
  size_t n = strlen(hd.s);
  const char *rest = p.s[n] ? p.s + n + 1 : "";
  int len = snprintf(out, DBGPM_PATH_SIZE, "%s%s%s", kHome, *rest ? "/" : "", rest);
  if (len < 0 || len >= int(DBGPM_PATH_SIZE))
    kgesec3(gp(ctx), dbgc_fac(ctx), 48163, KGE_STR("dbgpmConvertPathToRel"), KGE_STR(kHome), KGE_STR(rest));
}

void dbgpmSubstrRemoveBase(dbgc *, const char *path, const char *base, char *out) {
  size_t n = strlen(base);
  while (n > 1 && base[n - 1] == '/') --n;
  if (strncmp(path, base, n) != 0 || (path[n] != 0 && path[n] != '/')) return;
  const char *rest = path + n;
  if (*rest == '/') ++rest;
  size_t have = strlen(out);
  snprintf(out + have, DBGPM_PATH_SIZE - have, "%s", rest);
}

void dbgpmConvertPathStripSep(dbgc *ctx, const char *path, char *out, size_t size) {
  dbgpmTranslateName(ctx, path, out, size, 1);
}

void dbgpmGetCurrentPath(dbgc *ctx, char *out, size_t size) {
  // The directory by its full path, so that a directory of the home is
  // rendered relative to it.
  char cwd[DBGPM_PATH_SIZE];
  slerc e;
  if (sdbgrfugc_get_cwdir(&e, cwd, sizeof cwd)) dbgr_signal_rec(ctx, &e);
  pathinfo pi;
  ok(ctx, dbgrfspfa_set_pathinfo_fullpathalt(ctx, &pi, cwd, nullptr));
  ok(ctx, dbgrfgpp_get_pathinfo_pathname(ctx, &pi, out, size, DBGRF_FORM_HOME, 0, DBGRF_RF_LITERAL));
}

void dbgpmGetCwdFilepath(dbgc *ctx, const char *name, char *out) {
  char dir[DBGPM_PATH_SIZE];
  dbgpmGetCurrentPath(ctx, dir, sizeof dir);
  slerc e;
  slercClear(&e);
  slgfn(&e, dir, name, nullptr, nullptr, out, DBGPM_PATH_SIZE);
  if (e.slercoer) {
    kgersc(gp(ctx), &e);
    kgesec3(gp(ctx), dbgc_fac(ctx), 48164, KGE_STR("dbgpGeneratePackage"), KGE_STR(dir), KGE_STR(name));
  }
}

// ------------------------------------------------- base-relative checks

int dbgpmCheckPathFromBase(dbgc *ctx, const char *path, char *saved) {
  hvdhome *h = home(ctx);
  if (saved && !getcwd(saved, DBGPM_PATH_SIZE)) saved[0] = 0;
  if (!path || !h) return 0;
  if (path[0] == '/' || path[0] == '<') return dbgpmCheckPath(ctx, path);
  char joined[DBGPM_PATH_SIZE];
  int n = snprintf(joined, sizeof joined, "%s/%s", h->basedir, path);
  if (n < 0 || n >= int(sizeof joined)) return 0;
  return dbgpmCheckPath(ctx, joined);
}

void dbgpmConvertPathToAbs(dbgc *ctx, const char *path, char *out) {
  char cwd[DBGPM_PATH_SIZE];
  if (dbgpmCheckPathFromBase(ctx, path, cwd)) {
    snprintf(out, DBGPM_PATH_SIZE, "%s", path);
    return;
  }
  char joined[DBGPM_PATH_SIZE];
  int n = snprintf(joined, sizeof joined, "%s/%s", cwd, path);
  if (n < 0 || n >= int(sizeof joined))
    kgesec3(gp(ctx), dbgc_fac(ctx), 48163, KGE_STR("dbgpConvertPathToAbs"), KGE_STR(cwd), KGE_STR(path));
  dbgpmVerifyPath(ctx, joined);
  memcpy(out, joined, size_t(n) + 1);
}

int dbgpmCheckFile(dbgc *ctx, const char *path, uint32_t access, uint32_t dirflag) {
  if (!path) return 0;
  Path p;
  if (!physical(ctx, path, &p)) return 0;
  static const int modes[] = {F_OK, R_OK, R_OK | W_OK, F_OK, W_OK};
  int mode = access < 5 ? modes[access] : F_OK;
  struct stat st;
  // A regular file, no symbolic link.
  if (lstat(p.s, &st) == 0) return S_ISREG(st.st_mode) && ::access(p.s, mode) == 0 ? 1 : 0;
  if (!dirflag) return 0;
  char *cut = strrchr(p.s, '/');
  if (!cut) return 0;
  if (cut == p.s)
    cut[1] = 0;
  else
    *cut = 0;
  return stat(p.s, &st) == 0 && S_ISDIR(st.st_mode) && ::access(p.s, R_OK | W_OK) == 0 ? 1 : 0;
}

void dbgpmVerifyFile(dbgc *ctx, const char *path, uint32_t access, uint32_t dirflag) {
  if (!dbgpmCheckFile(ctx, path, access, dirflag))
    kgesec1(gp(ctx), dbgc_fac(ctx), DBGP_ERR_NO_FILE, KGE_STR(path ? path : ""));
}

}  // extern "C"
