// Disk-file layer, Linux half: the NFS mount option check.
#include "osd/sskgfrint.h"

using namespace sskgfrint;

extern "C" {

namespace {

// While this is null, the real calls and /proc/mounts are used. A member left null in a seam falls
// back in the same way.
const sskgfr_nfsseam *g_nfsseam = nullptr;

int nfsstat(const char *path, struct stat *st) {
  if (g_nfsseam && g_nfsseam->stat) return g_nfsseam->stat(path, st);
  return stat(path, st);
}

// Reads the number after an option keyword; false when the keyword is absent.
bool mntnum(const char *opts, const char *key, long *out) {
  // Gives the first number after the keyword, so "rsize=32768,hard" with key "rsize" yields 32768.
  const char *p = strstr(opts, key);
  if (!p) return false;
  p += strlen(key);
  while (*p && !(*p >= '0' && *p <= '9')) p++;
  int v = 0;
  if (sscanf(p, "%d", &v) != 1) return false;
  *out = v;
  return true;
}

// File types that nfsoptsok spares the attribute cache test in cluster mode.
bool acexempt(int32_t ftype) {
  return ftype == 3 || ftype == 4 || ftype == 9 || ftype == 10 || ftype == 11;
}

bool nfsoptsok(const char *opts, int32_t ftype, bool cluster) {
  // wsize=8192 is enough for a repository file but too small for the other types.
  const long min = ftype == SKGF_FT_REPOSITORY ? 4096 : 16384;
  long v = 0;
  if (!mntnum(opts, "wsize", &v) || v < min) return false;
  if (!mntnum(opts, "rsize", &v) || v < min) return false;
  if (!strstr(opts, "hard")) return false;
  // Cluster nodes must not see stale attributes. Either noac is set or all four cache times are
  // present and 0, which is how actimeo=0 shows up in the mount table.
  if (cluster && !acexempt(ftype) && !strstr(opts, "noac")) {
    for (const char *k : {"acregmin", "acregmax", "acdirmin", "acdirmax"})
      if (!mntnum(opts, k, &v) || v != 0) return false;
  }
  if (!cluster && ftype == SKGF_FT_REPOSITORY && strstr(opts, "noac")) return false;
  return true;
}

}  // namespace

// Keeps the pointer, not a copy, so the seam must outlive its use. The old one is returned so that
// the caller can restore it.
const sskgfr_nfsseam *sskgfr_set_nfsseam(const sskgfr_nfsseam *seam) {
  const sskgfr_nfsseam *old = g_nfsseam;
  g_nfsseam = seam;
  return old;
}

long sskgfr_fstype(int fd) {
  if (g_nfsseam && g_nfsseam->fstype) return g_nfsseam->fstype(fd);
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return -1;
  return long(fs.f_type);
}

// Returns 1 if the mount is acceptable and 0 with se set if not. dev must be the st_dev of the
// file itself, as the walk compares parents with it.
int skgfrnfschk(slerc *se, skgfrctx *ctx, const char *name, uint64_t dev, int32_t ftype) {
  // Symbolic links are resolved first, so that the parents in the text are the real parent
  // directories.
  char *canon = canonicalize_file_name(name);
  if (!canon) {
    sskgfr_err(se, 27036, errno, 12);
    return 0;
  }
  std::string path = canon;
  free(canon);
  // Walk up until a parent lies on another device; the component below it
  // is where the file's file system is mounted.
  std::string mnt;
  std::string rem = path;
  for (;;) {
    size_t cut = rem.find_last_of('/');
    // The root was reached without a change of device, so no mount point can be named.
    if (rem == "/" || cut == std::string::npos) {
      sskgfr_err(se, 27054, 0, 1);
      return 0;
    }
    std::string parent = cut == 0 ? "/" : rem.substr(0, cut);
    struct stat st;
    if (nfsstat(parent.c_str(), &st) != 0) {
      sskgfr_err(se, 27037, errno, 13);
      return 0;
    }
    if (uint64_t(st.st_dev) != dev) {
      // For /mnt/a/b/f with the change seen at /mnt, from is 5 and the next slash is at 6, giving
      // /mnt/a. The root already ends in a slash, so there the component starts at 1.
      size_t from = parent == "/" ? 1 : parent.size() + 1;
      size_t end = path.find('/', from);
      mnt = path.substr(0, end);
      break;
    }
    rem = parent;
  }
  const char *tab = g_nfsseam && g_nfsseam->mounts ? g_nfsseam->mounts : "/proc/mounts";
  FILE *mf = setmntent(tab, "r");
  if (!mf) {
    sskgfr_err(se, 27054, errno, 2);
    return 0;
  }
  struct mntent ent;
  char area[1025];
  bool found = false;
  std::string opts;
  while (getmntent_r(mf, &ent, area, sizeof area)) {
    if (mnt == ent.mnt_dir) {
      found = true;
      opts = ent.mnt_opts ? ent.mnt_opts : "";
      break;
    }
  }
  endmntent(mf);
  // A mount that is not in the table cannot be judged and is let through.
  if (!found) return 1;
  const bool cluster = ctx && (ctx->flags & SKGFR_CLUSTER);
  if (nfsoptsok(opts.c_str(), ftype, cluster)) return 1;
  if (ctx && ctx->cbk) {
    SKGFR_ALERT(ctx, "WARNING:NFS file system %s mounted with incorrect options(%s)\n", mnt.c_str(),
                opts.c_str());
    if (ftype == SKGF_FT_REPOSITORY) {
      SKGFR_ALERT(ctx, "WARNING:Expected NFS mount options for HVD directory: rsize>=%d,wsize>=%d,hard\n",
                  4096, 4096);
      SKGFR_ALERT(ctx, "WARNING:Expected NFS mount options for HVD directory: The 'noac' option should not be set\n");
    } else if (!cluster || acexempt(ftype)) {
      SKGFR_ALERT(ctx, "WARNING:Expected NFS mount options: rsize>=%d,wsize>=%d,hard,\n", 16384, 16384);
    } else {
      SKGFR_ALERT(ctx, "WARNING:Expected NFS mount options: rsize>=%d,wsize>=%d,hard,noac/actimeo=0\n",
                  16384, 16384);
    }
  }
  // The check fails even when there is no callback to carry the alerts.
  sskgfr_err(se, 27054, 0, 3);
  return 0;
}

}  // extern "C"
