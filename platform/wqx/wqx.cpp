// Stand-in storage-server client (wqx.h) over local files under QUILL_WQX_ROOT:
// one directory per cell, one file per disk; osd/kfklwqx (kfkl's WQX back end)
// calls it.
#include "platform/wqx/wqx.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Imitates a storage-server client by mapping cells to directories and disks to regular files
// under a root directory. A caller initialises a context, may list cells and disks through open,
// fetch and close calls, obtains the context's key and presents it to open a disk. Reads and
// writes only record a request in the caller's state block; wqx_wait performs the transfer and
// reports its outcome. Failures armed by name in a process-wide table are consumed by the calls
// that check for them.
struct wqx_file {
  wqx_ctx *owner;
  int fd;
  std::string path;
};

struct wqx_ctx {
  std::string root;
  int32_t cells;
  uint8_t key[WQX_KEYLEN];
  std::string errtext;
  bool dscopen = false;
  std::vector<wqx_disk> disks;
  size_t dsccur = 0;
  bool cellopen = false;
  std::vector<wqx_cell> celllist;
  size_t cellcur = 0;
  // Owns the open handles. Membership here is what makes a handle valid, and wqx_finalize closes
  // whatever is left.
  std::vector<wqx_file *> files;
};

namespace {

// Guards g_fail only; the contexts have no lock of their own.
std::mutex g_mu;
std::map<std::string, int32_t> g_fail;

// An armed failure of this call, taken once.
int32_t armed(const char *call) {
  std::lock_guard<std::mutex> l(g_mu);
  auto it = g_fail.find(call);
  if (it == g_fail.end()) return 0;
  int32_t s = it->second;
  g_fail.erase(it);
  return s;
}

// Returns the status it is given so that callers can record the text and leave in one statement.
// The text stays until the next failure, as success does not clear it.
int32_t fail(wqx_ctx *c, int32_t status, const std::string &text) {
  if (c) c->errtext = text;
  return status;
}

bool isdir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names in a directory, sorted, without hidden ones; regular files or
// directories as asked.
std::vector<std::string> names(const std::string &dir, bool dirs) {
  std::vector<std::string> v;
  DIR *d = opendir(dir.c_str());
  if (!d) return v;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (stat((dir + "/" + e->d_name).c_str(), &st) != 0) continue;
    if (dirs ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) v.emplace_back(e->d_name);
  }
  closedir(d);
  // readdir promises no order, so sorting keeps discovery results the same from run to run.
  std::sort(v.begin(), v.end());
  return v;
}

// A server path names one disk of one cell, nothing else: "o/<cell>/<disk>"
// with plain components, so no path reaches outside the root.
bool splitpath(const char *path, std::string *cell, std::string *disk) {
  if (!path || strncmp(path, "o/", 2) != 0) return false;
  std::string rest(path + 2);
  size_t s = rest.find('/');
  if (s == std::string::npos) return false;
  *cell = rest.substr(0, s);
  *disk = rest.substr(s + 1);
  // For "o/c1/d1" the parts are "c1" and "d1". "o/c1/d1/x" fails because the disk part keeps a
  // slash, and "o/c1/../x" fails on the leading dot. Both outputs may have been written even when
  // the answer is false.
  for (const std::string *p : {cell, disk})
    if (p->empty() || (*p)[0] == '.' || p->find('/') != std::string::npos) return false;
  return true;
}

// Cuts the text to fit and terminates it: with room 8, "datadisk01" becomes "datadis". The room
// must be at least 1, because room - 1 would wrap at zero.
void copyz(char *dst, size_t room, const std::string &s) {
  size_t n = std::min(room - 1, s.size());
  memcpy(dst, s.data(), n);
  dst[n] = 0;
}

// Compares pointers without following them, so a handle that has been closed can be tested without
// reading freed memory.
bool ownfile(wqx_ctx *c, wqx_file *f) {
  return c && f && std::find(c->files.begin(), c->files.end(), f) != c->files.end();
}

// Checks and records a request without touching the disk. The buffer pointer is kept in the state
// block, so the buffer and the handle must both stay alive until wqx_wait.
int32_t issue(wqx_ctx *c, wqx_file *fh, int32_t op, uint32_t offlo, uint32_t offhi, uint32_t nsect,
              uint32_t sectsz, void *buf, const wqx_iooptions *opt, wqx_iostate *st) {
  if (int32_t s = armed(op == 1 ? "wqx_read" : "wqx_write")) return fail(c, s, "injected failure");
  if (!c || !st) return WQX_EARG;
  if (!ownfile(c, fh)) return fail(c, WQX_EARG, "unknown file handle");
  if (!opt || memcmp(opt->version, kxdvers_wqxiorm_curversion, sizeof opt->version) != 0)
    return fail(c, WQX_EVERSION, "request version mismatch");
  if (sectsz != WQX_SECTOR || !buf) return fail(c, WQX_EARG, "bad transfer");
  st->op = op;
  st->pending = 1;
  st->fh = fh;
  // The halves form one 64-bit byte offset: offhi 1 and offlo 512 give 4294967808.
  st->off = uint64_t(offhi) << 32 | offlo;
  st->nsect = nsect;
  st->sectsz = sectsz;
  st->buf = buf;
  return WQX_OK;
}

}  // namespace

extern "C" {

const uint32_t kxdvers_wqxiorm_curversion[4] = {1, 2, 0, 0};

int32_t wqx_initialize(wqx_ctx **out, int32_t, int32_t, int32_t version, int32_t cells,
                       wqx_errblk *eb) {
  wqx_errblk local{};
  // Without a caller's error block the local one is used, so failinit can write unconditionally.
  if (!eb) eb = &local;
  memset(eb, 0, sizeof *eb);
  auto failinit = [&](int32_t s, int32_t oserr, const char *text) {
    eb->status = s;
    eb->oserr = oserr;
    snprintf(eb->text, sizeof eb->text, "%s", text);
    return s;
  };
  if (!out) return failinit(WQX_EARG, 0, "no context slot");
  *out = nullptr;
  if (int32_t s = armed("wqx_initialize")) return failinit(s, 0, "injected failure");
  if (version != 4) return failinit(WQX_EVERSION, 0, "interface version not supported");
  const char *root = getenv("QUILL_WQX_ROOT");
  // A root without a single visible subdirectory counts as having no servers, just like a missing
  // root.
  if (!root || !*root || !isdir(root) || names(root, true).empty())
    return failinit(WQX_NONE, 0, "no storage servers");
  auto *c = new wqx_ctx;
  c->root = root;
  c->cells = cells;
  // A fresh key per client; it is only ever compared, never written out.
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop runs until the
  // whole key is filled.
  while (got < sizeof c->key) {
    ssize_t n = getrandom(c->key + got, sizeof c->key - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Taken before the delete, which could change errno.
      int e = errno;
      delete c;
      return failinit(WQX_EIO, e, "no random bytes for the security key");
    }
    got += size_t(n);
  }
  *out = c;
  return WQX_OK;
}

int32_t wqx_finalize(wqx_ctx *c) {
  if (!c) return WQX_EARG;
  // Handles the caller left open are closed and freed here, so none may be used afterwards.
  for (wqx_file *f : c->files) {
    close(f->fd);
    delete f;
  }
  delete c;
  return WQX_OK;
}

const char *wqx_errtext(const wqx_ctx *c) { return c ? c->errtext.c_str() : ""; }

int32_t wqx_discovery_open(wqx_ctx *c, const char *str) {
  if (!c) return WQX_EARG;
  if (int32_t s = armed("wqx_discovery_open")) return fail(c, s, "injected failure");
  if (!str) str = "";
  if (*str && strncmp(str, "o/", 2) != 0) return fail(c, WQX_EARG, std::string("bad discovery string ") + str);
  // The whole result is collected now and fetches only walk it, so files added later do not
  // appear. Opening again discards the previous list and restarts the cursor.
  c->disks.clear();
  c->dsccur = 0;
  for (const std::string &cell : names(c->root, true)) {
    std::string cdir = c->root + "/" + cell;
    for (const std::string &disk : names(cdir, false)) {
      std::string sp = "o/" + cell + "/" + disk;
      if (*str && fnmatch(str, sp.c_str(), 0) != 0) continue;
      struct stat st;
      if (stat((cdir + "/" + disk).c_str(), &st) != 0) continue;
      wqx_disk d{};
      copyz(d.path, sizeof d.path, sp);
      copyz(d.name, sizeof d.name, disk);
      copyz(d.label, sizeof d.label, cell + "_" + disk);
      d.sectsz = WQX_SECTOR;
      // The division drops a trailing partial sector, so only whole sectors are reported.
      d.nsect = uint64_t(st.st_size) / WQX_SECTOR;
      d.maxio = 2048;
      c->disks.push_back(d);
    }
  }
  // Set even when nothing matched: the caller gets WQX_NONE but still has a discovery to close.
  c->dscopen = true;
  return c->disks.empty() ? WQX_NONE : WQX_OK;
}

int32_t wqx_discovery_fetch(wqx_ctx *c, wqx_disk *out, uint32_t *fetched) {
  if (fetched) *fetched = 0;
  if (!c || !out) return WQX_EARG;
  if (int32_t s = armed("wqx_discovery_fetch")) return fail(c, s, "injected failure");
  if (!c->dscopen) return fail(c, WQX_ESTATE, "no discovery open");
  if (c->dsccur >= c->disks.size()) return WQX_NONE;
  *out = c->disks[c->dsccur++];
  if (fetched) *fetched = 1;
  return WQX_OK;
}

int32_t wqx_discovery_close(wqx_ctx *c) {
  if (!c) return WQX_EARG;
  if (!c->dscopen) return WQX_ESTATE;
  c->dscopen = false;
  c->disks.clear();
  c->dsccur = 0;
  return WQX_OK;
}

int32_t wqx_cell_discovery_open(wqx_ctx *c) {
  if (!c) return WQX_EARG;
  if (int32_t s = armed("wqx_cell_discovery_open")) return fail(c, s, "injected failure");
  c->celllist.clear();
  c->cellcur = 0;
  for (const std::string &cell : names(c->root, true)) {
    wqx_cell w{};
    copyz(w.name, sizeof w.name, cell);
    c->celllist.push_back(w);
  }
  c->cellopen = true;
  return WQX_OK;
}

// Hands out a pointer into the context's own list, valid until the cell discovery is closed or
// reopened or the context ends. Fetching never grows the list, so earlier pointers survive later
// fetches.
int32_t wqx_cell_discovery_fetch(wqx_ctx *c, const wqx_cell **out) {
  if (!c || !out) return WQX_EARG;
  *out = nullptr;
  if (!c->cellopen) return fail(c, WQX_ESTATE, "no cell discovery open");
  if (c->cellcur >= c->celllist.size()) return WQX_NONE;
  *out = &c->celllist[c->cellcur++];
  return WQX_OK;
}

// Answers 1 when a discovery was closed and 0 when none was open, not a WQX status.
int32_t wqx_cell_discovery_close(wqx_ctx *c) {
  if (!c || !c->cellopen) return 0;
  c->cellopen = false;
  c->celllist.clear();
  c->cellcur = 0;
  return 1;
}

int32_t wqxsec_getkey(wqx_ctx *c, uint8_t *key, uint32_t room, uint32_t *len) {
  if (!c || !key || !len) return WQX_EARG;
  if (int32_t s = armed("wqxsec_getkey")) return fail(c, s, "injected failure");
  if (room < WQX_KEYLEN) return fail(c, WQX_EARG, "key area too small");
  memcpy(key, c->key, WQX_KEYLEN);
  *len = WQX_KEYLEN;
  return WQX_OK;
}

int32_t wqx_open(wqx_ctx *c, const char *path, int32_t mode, int32_t, int32_t, const uint8_t *key,
                 uint32_t keylen, wqx_file **fh) {
  if (!c || !fh) return WQX_EARG;
  *fh = nullptr;
  if (int32_t s = armed("wqx_open")) return fail(c, s, "injected failure");
  // Compare every byte so the time taken does not tell how much matched.
  uint8_t diff = keylen == WQX_KEYLEN ? 0 : 1;
  // Differences are gathered with OR, so a later match cannot hide an earlier mismatch: 0x41
  // against 0x43 leaves 0x02 set for good. Both bounds keep a short key from being read past its
  // end.
  for (uint32_t i = 0; key && i < WQX_KEYLEN && i < keylen; i++) diff |= uint8_t(key[i] ^ c->key[i]);
  if (!key || diff) return fail(c, WQX_EKEY, "security key refused");
  std::string cell, disk;
  if (!splitpath(path, &cell, &disk)) return fail(c, WQX_EARG, std::string("bad disk path ") + (path ? path : ""));
  std::string local = c->root + "/" + cell + "/" + disk;
  // Mode 3 opens for reading and writing; any other value opens read-only.
  int fd = open(local.c_str(), (mode == 3 ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return fail(c, errno == ENOENT ? WQX_ENOENT : WQX_EIO, std::string("cannot open ") + path);
  struct stat st;
  // A directory can be opened read-only without an error, so the file type is checked on the
  // descriptor.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail(c, WQX_ENOENT, std::string("not a disk ") + path);
  }
  auto *f = new wqx_file{c, fd, path};
  c->files.push_back(f);
  *fh = f;
  return WQX_OK;
}

int32_t wqx_close(wqx_ctx *c, wqx_file *fh) {
  if (!ownfile(c, fh)) return WQX_EARG;
  // Once off the list, the handle is refused by ownfile, and a request still pending on it ends in
  // WQX_ESTATE.
  c->files.erase(std::find(c->files.begin(), c->files.end(), fh));
  close(fh->fd);
  delete fh;
  return WQX_OK;
}

int32_t wqx_read(wqx_ctx *c, wqx_file *fh, uint32_t offlo, uint32_t offhi, uint32_t nsect,
                 uint32_t sectsz, void *buf, const wqx_iooptions *opt, wqx_iostate *st) {
  return issue(c, fh, 1, offlo, offhi, nsect, sectsz, buf, opt, st);
}

int32_t wqx_write(wqx_ctx *c, wqx_file *fh, uint32_t offlo, uint32_t offhi, uint32_t nsect,
                  uint32_t sectsz, const void *buf, const wqx_iooptions *opt, wqx_iostate *st) {
  return issue(c, fh, 2, offlo, offhi, nsect, sectsz, const_cast<void *>(buf), opt, st);
}

// The return value tells only whether a request was there to wait for. A failed transfer still
// returns WQX_OK, so callers must check w[1] for the status; w[2] holds errno and w[3] the bytes
// moved.
int32_t wqx_wait(wqx_ctx *c, wqx_iostate *st, int32_t, wqx_result *res) {
  if (!c || !st || !res) return WQX_EARG;
  memset(res, 0, sizeof *res);
  if (!st->pending || !ownfile(c, st->fh)) return fail(c, WQX_ESTATE, "nothing pending");
  // Cleared before any outcome is known, so a request can be waited for once, even if it fails.
  st->pending = 0;
  res->w[0] = uint32_t(st->op);
  if (int32_t s = armed("wqx_wait")) {
    res->w[1] = uint32_t(s);
    return WQX_OK;
  }
  // Alignment is tested here, not at issue time, so a misaligned offset surfaces as a result
  // status. With 512-byte sectors, offset 1000 leaves 488 and is refused.
  if (st->off % st->sectsz) {
    res->w[1] = WQX_EARG;
    return WQX_OK;
  }
  size_t n = size_t(st->nsect) * st->sectsz;
  int fd = st->fh->fd;
  ssize_t r = st->op == 1 ? pread(fd, st->buf, n, off_t(st->off)) : pwrite(fd, st->buf, n, off_t(st->off));
  if (r < 0) res->w[2] = uint32_t(errno);
  // A short transfer counts as an I/O error, with the partial count kept in w[3]. Reading past the
  // end of the file ends here with w[2] still zero.
  if (r != ssize_t(n)) {
    res->w[1] = WQX_EIO;
    res->w[3] = r > 0 ? uint32_t(r) : 0;
    return WQX_OK;
  }
  res->w[3] = uint32_t(n);
  // After a write, bytes 4 to 7 of the block are read back from the file for the caller to
  // compare. Transfers under 8 bytes would not cover that word.
  if (st->op == 2 && n >= 8) {
    uint32_t word = 0;
    if (pread(fd, &word, sizeof word, off_t(st->off + 4)) != ssize_t(sizeof word)) {
      res->w[1] = WQX_EIO;
      return WQX_OK;
    }
    // The armed status only acts as a switch here: the word is inverted, so 0x0000ffff is reported
    // as 0xffff0000 while w[1] stays clear.
    if (armed("wqx_wait_check")) word = ~word;
    res->w[5] = word;
  }
  return WQX_OK;
}

void wqx_standin_fail(const char *call, int32_t status) {
  std::lock_guard<std::mutex> l(g_mu);
  // A zero status or a null name disarms every call, not just the one named.
  if (status == 0 || !call) g_fail.clear();
  else g_fail[call] = status;
}

}  // extern "C"
