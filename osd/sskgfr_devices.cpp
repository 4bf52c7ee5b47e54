// Disk-file layer, Linux half: device discovery, the tree and pattern walks
// and free space.
#include "osd/sskgfrint.h"

using namespace sskgfrint;

namespace {

// access(2) through the open hook, asked as the open the mode stands for.
int saccess(const char *path, int mode) {
  // The hook knows open flags, not access modes, so R_OK with W_OK is put to it as O_RDWR. A
  // non-zero answer becomes errno.
  if (g_faults && g_faults->open) {
    int flags = (mode & W_OK) ? ((mode & R_OK) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (int err = g_faults->open(path, flags)) {
      errno = err;
      return -1;
    }
  }
  return access(path, mode);
}

}  // namespace

extern "C" {

// Matches whole names directly under /dev/: "/dev/null" is found, "/dev/nullx" is not. A null path
// answers 0.
int skgfr_dev_nasty(const char *path) {
  if (!path || strncmp(path, "/dev/", 5) != 0) return 0;
  for (const char *n : {"stdin", "stdout", "stderr", "zero", "null"})
    if (strcmp(path + 5, n) == 0) return 1;
  return 0;
}

int skgfr_dev_used(int fd) {
  if (fd <= 0) return 0;
  // 8704 is 8192 + 512, enough to hold the marker at the highest offset tested. A device too short
  // for this read counts as not used.
  std::vector<uint8_t> b(8704);
  size_t done = 0;
  if (sskgfr_pio(fd, b.data(), b.size(), 0, false, &done) != ssize_t(b.size())) return 0;
  for (size_t off : {1024, 2048, 4096, 8192})
    if (memcmp(b.data() + off, "TCFSV2", 6) == 0) return 1;
  // The superblock of the ext file systems starts at byte 1024 and has its magic number 56 bytes
  // in, hence 1080.
  uint16_t magic;
  memcpy(&magic, b.data() + 1080, 2);
  return magic == 0xEF53;
}

// Answers 1, with error 17632 set, only when the marker is found at byte 32. A device that cannot
// be opened or read answers 0 with se clear; a bad name answers 0 with an error.
int skgfr_check_vxsdisk(const char *name, size_t namelen, slerc *se) {
  slercClear(se);
  char path[513];
  size_t plen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, path, 512, &plen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), 13);
    return 0;
  }
  int fd = sopen(path, O_RDONLY);
  if (fd < 0) return 0;
  uint8_t b[512];
  size_t done = 0;
  int r = 0;
  if (sskgfr_pio(fd, b, sizeof b, 0, false, &done) == ssize_t(sizeof b) && memcmp(b + 32, "TVKL", 4) == 0) {
    sskgfr_err(se, 17632, EINVAL, 1);
    r = 1;
  }
  quietclose(fd);
  return r;
}

// Fills rec's size, sector size and flags and answers 1, or answers 0 with the reason in se.
// Regular files are accepted, but with filecheck only those on NFS.
int skgfrdevstat(slerc *se, skgfrctx *ctx, skgfrstat *rec, int filecheck) {
  slercClear(se);
  const char *path = rec->path;
  if (saccess(path, R_OK | W_OK) != 0) {
    sskgfr_err(se, 15025, errno, 42);
    return 0;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    sskgfr_err(se, 27037, errno, 42);
    return 0;
  }
  const bool dev = isdev(st.st_mode);
  if (!dev) {
    if (!S_ISREG(st.st_mode)) {
      sskgfr_err(se, 15059, int32_t(st.st_mode & S_IFMT), 42);
      return 0;
    }
    if (filecheck) {
      struct statfs fs;
      if (statfs(path, &fs) != 0) {
        sskgfr_err(se, 27037, errno, 42);
        return 0;
      }
      if (uint32_t(fs.f_type) != kNfsMagic) {
        sskgfr_err(se, 15059, int32_t(st.st_mode & S_IFMT), 42);
        return 0;
      }
      rec->flags |= 0x10;
    }
  }
  if (skgfr_dev_nasty(path)) {
    sskgfr_err(se, 15087);
    return 0;
  }
  uint64_t bytes;
  if (dev) {
    int fd = sopen(path, O_RDONLY);
    if (fd < 0) {
      sskgfr_err(se, 27041, errno, 42);
      return 0;
    }
    // The size is looked for in three ways, each tried when the one before gives 0: skgfgrs, the
    // slow search on the same descriptor, and skgfgfsz by name once the descriptor is closed.
    bytes = skgfgrs(fd, 0);
    if (bytes == 0) {
      SKGFR_CBTRC(ctx, "WARNING: Using brute force method to determine the size of %s.\n There will be performance issues. Please check configuration to determine the cause for the failure of ioctl\n",
                  path);
      bytes = skgfgrsbs(fd);
    }
    if (bytes && skgfr_dev_used(fd)) {
      quietclose(fd);
      slercClear(se);
      sskgfr_err(se, 15087);
      return 0;
    }
    quietclose(fd);
    if (bytes == 0) {
      int64_t n = skgfgfsz(se, ctx, path, strlen(path));
      if (n < 0) return 0;
      bytes = uint64_t(n);
    }
  } else {
    bytes = uint64_t(st.st_size);
  }
  // Whole mebibytes, rounded down: 1572864 bytes give 1.
  rec->size = uint32_t(bytes / 1048576);
  // A separate error record, so that its code can be passed on as a detail of 15025.
  slerc pse{};
  uint32_t ss = skgfgpsz(&pse, ctx, path, strlen(path));
  if (pse.slercoer) {
    sskgfr_err(se, 15025, 0, uint32_t(pse.slercoer));
    return 0;
  }
  rec->sectsz = ss;
  rec->flags |= 0x4 | 0x8;
  memset(rec->name, 0, sizeof rec->name);
  rec->label[0] = '\0';
  return 1;
}

const char *skgfrdscstr(void) { return "/dev/raw/*"; }

// Builds the list in memory from alloc. A null string is an error and an empty one takes the
// default pattern. A device that fails its check stays in the list with the error in its own
// status.
skgfrdsc *skgfrdscdevs(slerc *se, skgfrctx *ctx, const char *str, void *actx, skgfralloc alloc,
                       skgfrrelease release, int filecheck) {
  (void)release;
  slercClear(se);
  if (!str) {
    sskgfr_err(se, 15031, EINVAL, 41);
    return nullptr;
  }
  if (!*str) str = skgfrdscstr();
  // Only a leading "?" may stand for the software home; every other
  // pattern character is kept away from the normaliser.
  std::string esc;
  for (size_t i = 0; str[i]; i++) {
    char c = str[i];
    if (c == '*' || c == '[' || c == ']' || (c == '?' && i > 0)) esc += '\\';
    esc += c;
  }
  // Measured after escaping, so the added backslashes count towards the 512.
  if (esc.size() > 512) {
    sskgfr_err(se, 7204, 0, uint32_t(esc.size()));
    return nullptr;
  }
  char pat[513];
  size_t plen = 0;
  slnrm(se, esc.c_str(), esc.size(), pat, 512, &plen);
  if (se->slercoer) return nullptr;
  pat[plen] = '\0';
  glob_t g;
  memset(&g, 0, sizeof g);
  // No match is not an error: the caller gets a header with an empty list.
  int gr = glob(pat, GLOB_NOSORT, nullptr, &g);
  if (gr != 0 && gr != GLOB_NOMATCH) {
    sskgfr_err(se, 15031, errno, 42);
    globfree(&g);
    return nullptr;
  }
  if (gr == 0 && g.gl_pathc == 1) {
    struct stat st;
    if (stat(g.gl_pathv[0], &st) == 0 && S_ISDIR(st.st_mode)) {
      std::string d = g.gl_pathv[0];
      while (d.size() > 1 && d.back() == '/') d.pop_back();
      d += "/*";
      if (d.size() <= 512) {
        globfree(&g);
        memset(&g, 0, sizeof g);
        gr = glob(d.c_str(), GLOB_NOSORT, nullptr, &g);
        if (gr != 0 && gr != GLOB_NOMATCH) {
          sskgfr_err(se, 15031, errno, 42);
          globfree(&g);
          return nullptr;
        }
      }
    }
  }
  auto *hdr = static_cast<skgfrdsc *>(alloc(actx, sizeof(skgfrdsc), "Discovery struct"));
  if (!hdr) {
    sskgfr_err(se, 15031, ENOMEM, 43);
    globfree(&g);
    return nullptr;
  }
  sskgfr_lnkinit(&hdr->head);
  hdr->dscstr = static_cast<char *>(alloc(actx, plen + 1, "DSC string"));
  if (hdr->dscstr) memcpy(hdr->dscstr, pat, plen + 1);
  // gr is tested because after GLOB_NOMATCH there are no paths to go through.
  for (size_t i = 0; gr == 0 && i < g.gl_pathc; i++) {
    auto *rec = static_cast<skgfrstat *>(alloc(actx, sizeof(skgfrstat), "skgfrstat"));
    size_t n = strlen(g.gl_pathv[i]);
    char *p = rec ? static_cast<char *>(alloc(actx, n + 1, "Dev path")) : nullptr;
    if (!rec || !p) {
      // Out of memory: the list so far is the caller's; the rest is left out.
      if (rec) release(actx, rec, "skgfrstat");
      sskgfr_err(se, 15031, ENOMEM, 43);
      break;
    }
    memset(rec, 0, sizeof *rec);
    memcpy(p, g.gl_pathv[i], n + 1);
    rec->path = p;
    skgfrdevstat(&rec->status, ctx, rec, filecheck);
    // Each record goes in at the head, so the list runs backwards from glob's order. The old first
    // record must be linked back before head.next is overwritten.
    rec->links.next = hdr->head.next;
    rec->links.prev = &hdr->head;
    hdr->head.next->prev = &rec->links;
    hdr->head.next = &rec->links;
  }
  globfree(&g);
  return hdr;
}

namespace {

// Passed unchanged through the whole recursion. pat is compared as a plain prefix, not as a
// wildcard, and a cb that returns 0 stops the walk.
struct Walk {
  std::string pat;
  int dirsonly;
  void *cbctx;
  int (*cb)(void *, const char *, size_t);
};

bool begins(const std::string &s, const std::string &prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Visits one path; false when the callback stopped the walk.
bool walkvisit(Walk &w, const std::string &path, int depth) {
  // What cannot be read or has vanished is passed over in silence; true lets the walk go on.
  if (access(path.c_str(), R_OK) != 0) return true;
  struct stat st, lst;
  if (stat(path.c_str(), &st) != 0) return true;
  if (!S_ISDIR(st.st_mode)) {
    if (w.dirsonly || !begins(path, w.pat)) return true;
    return w.cb(w.cbctx, path.c_str(), path.size()) != 0;
  }
  // A link met below the start is not entered when it points to "." or ".." or its text begins
  // with the prefix, as that could walk the same tree again. The start itself may be a link.
  if (depth > 0 && lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char t[513];
    ssize_t n = readlink(path.c_str(), t, sizeof t - 1);
    if (n >= 0) {
      t[n] = '\0';
      std::string tgt = t;
      if (tgt == "." || tgt == ".." || begins(tgt, w.pat)) return true;
    }
  }
  DIR *d = opendir(path.c_str());
  if (!d) return true;
  bool any = false, go = true;
  while (go) {
    struct dirent *e = readdir(d);
    if (!e) break;
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    // Set before the filters, so a directory whose entries are all skipped still does not count as
    // empty.
    any = true;
    std::string child = path;
    if (child.empty() || child.back() != '/') child += '/';
    child += e->d_name;
    if (child.size() >= 513) continue;
    // With the prefix "/u/ab" and the start "/u/", "/u/abc" is entered and "/u/b" is dropped with
    // all below it.
    if (!begins(child, w.pat)) continue;
    if (access(child.c_str(), R_OK) != 0) continue;
    go = walkvisit(w, child, depth + 1);
  }
  closedir(d);
  // In dirsonly mode only empty directories below the start are reported, after their handle is
  // closed.
  if (go && !any && w.dirsonly && depth > 0 && begins(path, w.pat))
    go = w.cb(w.cbctx, path.c_str(), path.size()) != 0;
  return go;
}

}  // namespace

int skgfrsftw(slerc *se, const char *path, size_t pathlen, const char *prefix, size_t prefixlen,
              int dirsonly, void *cbctx, int (*cb)(void *, const char *, size_t)) {
  (void)se;
  Walk w{std::string(prefix, prefixlen), dirsonly, cbctx, cb};
  return walkvisit(w, std::string(path, pathlen), 0) ? 1 : 0;
}

// The walk starts at the directory part of the normalised pattern, and the whole pattern is the
// prefix. Without a slash nothing is visited and the answer is 1. An answer of 0 is a bad pattern,
// with se set, or a stop by the callback.
int skgfrsfe(slerc *se, const char *pattern, size_t patlen, int dirsonly, void *cbctx,
             int (*cb)(void *, const char *, size_t)) {
  slercClear(se);
  char pat[514];
  size_t plen = 0;
  int32_t c = sskgfr_normalise(pattern, patlen, pat, 513, &plen);
  if (c || plen == 0) {
    sskgfr_err(se, 27036, 0, uint32_t(c), 6);
    return 0;
  }
  std::string p(pat, plen);
  size_t cut = p.find_last_of('/');
  if (cut == std::string::npos) return 1;
  std::string start = p.substr(0, cut + 1);
  return skgfrsftw(se, start.c_str(), start.size(), p.c_str(), p.size(), dirsonly, cbctx, cb);
}

// Answers free bytes, or -1 with the error in se. With a path it opens and closes its own
// descriptor; otherwise it borrows that of a sealed iov and leaves it open.
int64_t skgfr_get_free_storage_space(slerc *se, uint32_t, skgffib *fib, skgfiov *iov,
                                     const char *path, uint64_t *devno) {
  *devno = 0;
  slercClear(se);
  int fd = -1;
  bool own = false;
  uint32_t mode;
  if (path) {
    fd = sopen(path, O_RDONLY);
    if (fd < 0) {
      sskgfr_err(se, 27041, errno, 44);
      return -1;
    }
    own = true;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      sskgfr_err(se, 27037, errno, 24);
      quietclose(fd);
      return -1;
    }
    *devno = uint64_t(st.st_dev);
    mode = st.st_mode;
  } else {
    if (!fib || !iov || fib->sys.seal != SKGF_SEAL || iov->sys.seal != SKGF_SEAL) {
      sskgfr_err(se, 27050, 0, 12, iov ? iov->sys.seal : 0);
      return -1;
    }
    *devno = strtoull(fib->sys.devid, nullptr, 10);
    mode = fib->sys.uftype;
    fd = iov->sys.fd;
  }
  int64_t answer;
  if (!isdev(mode)) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) {
      sskgfr_err(se, 27037, errno, 42);
      answer = -1;
    } else {
      // f_bavail leaves out the blocks reserved for privileged users.
      answer = int64_t(uint64_t(fs.f_bavail) * uint64_t(fs.f_bsize));
    }
  } else {
    uint64_t size = skgfgrs(fd, 1);
    uint8_t b[512];
    size_t done = 0;
    ssize_t r = sskgfr_pio(fd, b, sizeof b, 0, false, &done);
    if (r != ssize_t(sizeof b)) {
      sskgfr_err(se, 27072, errno, 16, uint32_t(r < 0 ? done : size_t(r)), 512);
      answer = -1;
    } else {
      // The conversion works on the buffer and has to come before the validity test and the two
      // fields read below.
      if (sskgfr_get32(b, 4) <= kMaxBlk) skgfrhblk_cvtpre10(nullptr, b);
      // A device that holds a block file: what lies beyond its blocks
      // (header included). Without a header the whole device is free.
      uint64_t used = 0;
      // A count of 127 with blocks of 8192 gives 128 * 8192 = 1048576 bytes used. The 64-bit casts
      // keep the product from overflowing.
      if (sskgfr_hdrvalid(b))
        used = (uint64_t(sskgfr_get32(b, 24)) + 1) * uint64_t(sskgfr_get32(b, 20));
      // The values are unsigned, so a header that claims more than the device holds would wrap
      // around; it gives 0 instead.
      answer = int64_t(size > used ? size - used : 0);
    }
  }
  if (own) quietclose(fd);
  return answer;
}

}  // extern "C"
