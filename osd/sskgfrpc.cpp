// Disk-file layer, power-cut seam: a test arms it over one directory tree,
// every write, sync, rename, unlink and directory creation in the process
// counts as a step, and at the chosen step the tree is rebuilt as a power
// cut would leave it and the process ends. See sskgfr.h for the model.
//
// Only test code arms it; unarmed, each seam point costs one load.
#include "osd/sskgfr.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A file's identity: device, inode and birth time, so that an inode number
// reused by a new file is not taken for the old one.
typedef std::tuple<uint64_t, uint64_t, int64_t, uint32_t> Key;

struct Entry {
  Key key;
  char type;  // 'f' file, 'd' directory, 'l' link
};
struct Node {
  char type = 'f';
  uint32_t mode = 0600;
  std::string data;                      // a file's bytes, a link's target
  std::map<std::string, Entry> entries;  // a directory's names
};

struct State {
  std::mutex mu;
  sskgfr_powercut cfg{};
  std::string root;  // real path, no trailing slash
  Key rootkey{};
  std::map<Key, Node> durable;
  uint32_t steps = 0;
  bool cutting = false;
  // Writes to descriptors opened O_SYNC or O_DSYNC: durable once done,
  // taken as synced at the next step (the file checked to be the same).
  std::vector<std::pair<int, Key>> synced_writes;
};
State g_pc;

bool keyof(int dfd, const char *name, int flags, Key *k, char *type, uint32_t *mode) {
  struct statx sx;
  if (statx(dfd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  int64_t birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : 0;
  uint32_t nsec = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_nsec : 0;
  *k = Key(uint64_t(sx.stx_dev_major) << 32 | sx.stx_dev_minor, sx.stx_ino, birth, nsec);
  *type = S_ISDIR(sx.stx_mode) ? 'd' : S_ISLNK(sx.stx_mode) ? 'l' : S_ISREG(sx.stx_mode) ? 'f' : '?';
  if (mode) *mode = sx.stx_mode & 07777;
  return true;
}

std::string read_fd(int fd) {
  std::string s;
  char buf[65536];
  off_t off = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, size_t(n));
    off += n;
  }
  return s;
}

// A second descriptor of what fd names: the caller's may be write-only or
// bypass the cache.
int reopen(int fd, int flags) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return open(link, flags | O_CLOEXEC);
}

std::map<std::string, Entry> list_dir(int dfd) {
  std::map<std::string, Entry> out;
  int d2 = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *d = d2 >= 0 ? fdopendir(d2) : nullptr;
  if (!d) {
    if (d2 >= 0) close(d2);
    return out;
  }
  while (dirent *e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    Entry en;
    if (keyof(dirfd(d), e->d_name, 0, &en.key, &en.type, nullptr) && en.type != '?') out[e->d_name] = en;
  }
  closedir(d);
  return out;
}

// What the live tree holds at dfd/name, read into a node.
Node read_live(int dfd, const char *name, char type, uint32_t mode) {
  Node n;
  n.type = type;
  n.mode = mode;
  if (type == 'l') {
    char buf[PATH_MAX];
    ssize_t r = readlinkat(dfd, name, buf, sizeof buf);
    if (r > 0) n.data.assign(buf, size_t(r));
  } else if (type == 'd') {
    int sub = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      n.entries = list_dir(sub);
      close(sub);
    }
  } else {
    int f = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f >= 0) {
      n.data = read_fd(f);
      close(f);
    }
  }
  return n;
}

// The armed tree as it is now becomes durable, node by node.
void baseline(int dfd, const Key &k, uint32_t mode) {
  Node n = read_live(dfd, ".", 'd', mode);
  g_pc.durable[k] = n;
  for (auto &[name, e] : n.entries) {
    Key ek;
    char t;
    uint32_t m;
    if (!keyof(dfd, name.c_str(), 0, &ek, &t, &m)) continue;
    if (t == 'd') {
      int sub = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        baseline(sub, ek, m);
        close(sub);
      }
    } else {
      g_pc.durable[ek] = read_live(dfd, name.c_str(), t, m);
    }
  }
}

bool under_root(int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  size_t rl = g_pc.root.size();
  return !strncmp(path, g_pc.root.c_str(), rl) && (path[rl] == '/' || path[rl] == '\0');
}

// A sync made what fd names durable: a file's bytes, a directory's names.
void record_sync(int fd) {
  Key k;
  char t;
  uint32_t mode;
  if (!keyof(fd, "", AT_EMPTY_PATH, &k, &t, &mode)) return;
  if (!g_pc.durable.count(k) && !under_root(fd)) return;
  Node &n = g_pc.durable[k];
  n.type = t;
  n.mode = mode;
  if (t == 'd') {
    n.entries = list_dir(fd);
  } else if (t == 'f') {
    int rd = reopen(fd, O_RDONLY);
    if (rd >= 0) {
      n.data = read_fd(rd);
      close(rd);
    }
  }
}

// The settled nodes, by path under the root.
typedef std::map<std::string, Node> Settled;

// The node a power cut leaves for key k at rel (under the root): its
// durable state, or the live one where the test keeps it; a directory's
// children are settled into all.

void settle(const Key &k, char type, const std::string &rel, std::set<Key> &seen, Settled &all,
            Node *out, int depth) {
  auto it = g_pc.durable.find(k);
  bool kept = false;
  if (g_pc.cfg.keep && g_pc.cfg.keep(rel.c_str(), type == 'd', g_pc.cfg.arg)) {
    std::string live = g_pc.root + (rel.empty() ? "" : "/" + rel);
    Key lk;
    char lt;
    uint32_t lm;
    if (keyof(AT_FDCWD, live.c_str(), 0, &lk, &lt, &lm) && lk == k && lt == type) {
      *out = read_live(AT_FDCWD, live.c_str(), type, lm);
      kept = true;
    }
  }
  if (!kept) {
    if (it != g_pc.durable.end()) *out = it->second;
    else {
      // Made after the last sync that reached it: a name without bytes.
      *out = Node();
      out->mode = type == 'd' ? 0700 : 0600;
    }
    out->type = type;
  }
  if (type != 'd') return;
  if (depth > 64 || !seen.insert(k).second) {
    out->entries.clear();
    return;
  }
  out->data.clear();
  for (auto &[name, e] : out->entries) {
    std::string path = rel.empty() ? name : rel + "/" + name;
    Node child;
    settle(e.key, e.type, path, seen, all, &child, depth + 1);
    all[path] = std::move(child);
  }
  seen.erase(k);
}

void wipe(int dfd) {
  int d2 = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *d = d2 >= 0 ? fdopendir(d2) : nullptr;
  if (!d) {
    if (d2 >= 0) close(d2);
    return;
  }
  while (dirent *e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    if (unlinkat(dirfd(d), e->d_name, 0) == 0) continue;
    int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      (void)fchmod(sub, 0700);
      wipe(sub);
      close(sub);
    }
    (void)unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR);
  }
  closedir(d);
}

// Removes name in dfd, a directory with all it holds.
void remove_entry(int dfd, const char *name) {
  if (unlinkat(dfd, name, 0) == 0) return;
  int sub = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub >= 0) {
    (void)fchmod(sub, 0700);
    wipe(sub);
    close(sub);
  }
  (void)unlinkat(dfd, name, AT_REMOVEDIR);
}

bool put_bytes(int f, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = write(f, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

// Makes the directory dfd hold what dir says. Unchanged files and the
// directories keep their inodes (a lock another process holds stays);
// a changed file is made anew, so a write still in flight to the old one
// (an asynchronous one) cannot land in what the cut left.
void write_out(int dfd, const std::string &rel, const Node &dir, Settled &all) {
  std::map<std::string, Entry> live = list_dir(dfd);
  for (auto &[name, e] : live) {
    auto it = dir.entries.find(name);
    bool same = it != dir.entries.end() && it->second.type == e.type && (e.type != 'l');
    if (same && e.type == 'f' && it->second.key != e.key) same = false;
    if (!same) remove_entry(dfd, name.c_str());
  }
  live = list_dir(dfd);
  for (auto &[name, e] : dir.entries) {
    std::string path = rel.empty() ? name : rel + "/" + name;
    const Node &n = all[path];
    bool there = live.count(name) != 0;
    if (n.type == 'd') {
      if (!there && mkdirat(dfd, name.c_str(), 0700) != 0) continue;
      int sub = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      write_out(sub, path, n, all);
      (void)fchmod(sub, n.mode);
      close(sub);
    } else if (n.type == 'l') {
      (void)symlinkat(n.data.c_str(), dfd, name.c_str());
    } else {
      int f = -1;
      if (there) {
        f = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        bool same = f >= 0 && read_fd(f) == n.data;
        if (f >= 0) close(f);
        f = -1;
        if (same) continue;
        remove_entry(dfd, name.c_str());
      }
      if (f < 0) f = openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (f < 0) continue;
      (void)put_bytes(f, n.data);
      (void)fchmod(f, n.mode);
      close(f);
    }
  }
}

// Writes through O_SYNC or O_DSYNC descriptors done since the last step.
void flush_synced_writes() {
  for (auto &[wfd, wkey] : g_pc.synced_writes) {
    Key k;
    char t;
    if (keyof(wfd, "", AT_EMPTY_PATH, &k, &t, nullptr) && k == wkey) record_sync(wfd);
  }
  g_pc.synced_writes.clear();
}

[[noreturn]] void cut() {
  g_pc.cutting = true;
  flush_synced_writes();
  Settled all;
  std::set<Key> seen;
  Node top;
  settle(g_pc.rootkey, 'd', "", seen, all, &top, 0);
  int rfd = open(g_pc.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rfd >= 0) {
    write_out(rfd, "", top, all);
    close(rfd);
  }
  if (g_pc.cfg.on_cut) g_pc.cfg.on_cut(g_pc.cfg.arg);
  _exit(SSKGFR_PC_EXIT);
}

}  // namespace

std::atomic<bool> sskgfr_pc_armed_{false};

extern "C" {

int sskgfr_powercut_arm(const sskgfr_powercut *pc) {
  std::lock_guard<std::mutex> lk(g_pc.mu);
  sskgfr_pc_armed_ = false;
  g_pc.durable.clear();
  g_pc.synced_writes.clear();
  g_pc.steps = 0;
  g_pc.cutting = false;
  if (!pc || !pc->root) return 0;
  char real[PATH_MAX];
  if (!realpath(pc->root, real)) return errno;
  int rfd = open(real, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rfd < 0) return errno;
  char t;
  uint32_t mode;
  if (!keyof(rfd, "", AT_EMPTY_PATH, &g_pc.rootkey, &t, &mode)) {
    int e = errno;
    close(rfd);
    return e;
  }
  g_pc.cfg = *pc;
  g_pc.root = real;
  baseline(rfd, g_pc.rootkey, mode);
  close(rfd);
  sskgfr_pc_armed_ = true;
  return 0;
}

int sskgfr_powercut_armed(void) { return sskgfr_pc_armed_.load(std::memory_order_relaxed) ? 1 : 0; }

// The check ahead of the lock keeps an unarmed step a load.
void sskgfr_pc_point(char kind, int fd, const char *path) {
  if (sskgfr_pc_armed_.load(std::memory_order_relaxed)) sskgfr_pc_step(kind, fd, path);
}

uint32_t sskgfr_powercut_steps(void) {
  std::lock_guard<std::mutex> lk(g_pc.mu);
  return g_pc.steps;
}

void sskgfr_pc_step(char kind, int fd, const char *path) {
  std::lock_guard<std::mutex> lk(g_pc.mu);
  if (!sskgfr_pc_armed_ || g_pc.cutting) return;
  flush_synced_writes();
  // Only what touches the tree counts: a write or sync elsewhere (a
  // descriptor outside it) is no step.
  if (fd >= 0 && !under_root(fd)) {
    Key k;
    char t;
    if (!keyof(fd, "", AT_EMPTY_PATH, &k, &t, nullptr) || !g_pc.durable.count(k)) return;
  }
  if (path && path[0] == '/' && strncmp(path, g_pc.root.c_str(), g_pc.root.size()) != 0) return;
  ++g_pc.steps;
  if (g_pc.cfg.step) g_pc.cfg.step(kind, g_pc.steps, fd, g_pc.cfg.arg);
  if (g_pc.cfg.cut_at && g_pc.steps == g_pc.cfg.cut_at) cut();
  if (kind == 'W' && fd >= 0 && (fcntl(fd, F_GETFL) & O_DSYNC) == O_DSYNC) {
    Key k;
    char t;
    if (keyof(fd, "", AT_EMPTY_PATH, &k, &t, nullptr)) g_pc.synced_writes.push_back({fd, k});
  }
}

void sskgfr_powercut_now(void) {
  g_pc.mu.lock();
  cut();
}

void sskgfr_pc_synced(int fd) {
  std::lock_guard<std::mutex> lk(g_pc.mu);
  if (sskgfr_pc_armed_ && !g_pc.cutting) record_sync(fd);
}

void sskgfr_pc_synced_fs(int fd) {
  std::lock_guard<std::mutex> lk(g_pc.mu);
  if (!sskgfr_pc_armed_ || g_pc.cutting) return;
  Key k;
  char t;
  uint32_t mode;
  if (!keyof(fd, "", AT_EMPTY_PATH, &k, &t, &mode) || std::get<0>(k) != std::get<0>(g_pc.rootkey)) return;
  // The file system that holds the tree: all of it as it is now.
  int rfd = open(g_pc.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rfd < 0) return;
  if (keyof(rfd, "", AT_EMPTY_PATH, &k, &t, &mode) && k == g_pc.rootkey) baseline(rfd, k, mode);
  close(rfd);
}

int sskgfr_rename(int odfd, const char *from, int ndfd, const char *to, unsigned flags) {
  sskgfr_pc_point('R', -1, from);
  return renameat2(odfd, from, ndfd, to, flags);
}

int sskgfr_unlink(int dfd, const char *name, int flags) {
  sskgfr_pc_point('U', -1, name);
  return unlinkat(dfd, name, flags);
}

int sskgfr_mkdir(int dfd, const char *name, unsigned mode) {
  sskgfr_pc_point('M', -1, name);
  return mkdirat(dfd, name, mode_t(mode));
}

}  // extern "C"
