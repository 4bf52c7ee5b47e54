// Packaging archiver: unpacking. The archive's central directory is read
// and checked before unzip writes anything; unzip writes into a private
// staging directory whose tree is checked again before it moves into
// place.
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

using namespace dbgpai;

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
