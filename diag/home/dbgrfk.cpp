// Block files kept open between uses.
//
// A parked descriptor is checked against its path with one lstat before it
// is lent again: the (st_dev, st_ino) pair recorded when it was parked must
// still be the path's. That pair cannot be handed to a new file while we
// hold the old one open (the inode stays allocated until its last close),
// so a file removed and made again, or renamed over, by any process shows
// as a mismatch and the descriptor is closed unread. A file rewritten in
// place is the same file: the descriptor reads what is there now, as a new
// open would; its size is taken from the same lstat. A link at the path
// never matches (lstat does not follow it), so the full open with its own
// checks decides. Cheaper checks were rejected: nothing in memory learns
// of another process's rename or unlink without a system call. The one
// exception is the caller's: a caller that held the file's lock since it
// parked the descriptor, and so knows that no other process removed,
// replaced or wrote the file, may vouch for its device and inode.
//
// Parked descriptors are not in the open-file registry (they belong to no
// caller); a lent one is registered under the caller's descriptor. I/O is
// positional only, so a child after fork could share them, but a child
// drops what it inherited on first use instead: it never closes or reuses
// the parent's by mistake, and its own close does not touch the parent's.
#include "diag/home/dbgrfk.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "diag/home/dbgrfb.h"
#include "diag/home/dbgrint.h"
#include "kernel/kgapi.h"

struct dbgrfk_table {
  struct Slot {
    filedesc fd;
    uint32_t state;       // kFree, kParked, kLent
    uint32_t opflags;
    uint64_t serial;      // changes whenever the slot is given up
    uint64_t used;        // parking order
    uint64_t user;
    dev_t dev;
    ino_t ino;
  };
  Slot slot[DBGRFK_SLOTS];
  uint64_t clock;
  uint64_t forks;         // fork count the table belongs to
};

namespace {

enum : uint32_t { kFree = 0, kParked = 1, kLent = 2 };

std::atomic<uint64_t> g_forks{0};
std::once_flag g_atfork;
void child_forked() { g_forks.fetch_add(1, std::memory_order_relaxed); }

uint64_t make_token(const dbgrfk_table::Slot &s, uint32_t idx) { return (s.serial << 8) | (idx + 1); }

void os_close(filedesc *fd) {
  slerc rec;
  (void)sdbgrfbcbf_close_block_file(&rec, &fd->bds);
  fd->status &= ~uint32_t(DBGRF_ST_OPEN);
}

void give_up(dbgrfk_table::Slot &s) {
  if (s.state == kParked) os_close(&s.fd);
  s.state = kFree;
  ++s.serial;
}

// The table of a ready context, made on first use; inherited slots of a
// forked child are given up first.
dbgrfk_table *table(dbgc *ctx, bool make) {
  if (!dbgr_ready(ctx)) return nullptr;
  dbgrhvdctx *h = dbgr_hvd(ctx);
  uint64_t forks = g_forks.load(std::memory_order_relaxed);
  if (!h->kept) {
    if (!make) return nullptr;
    std::call_once(g_atfork, [] { pthread_atfork(nullptr, nullptr, child_forked); });
    forks = g_forks.load(std::memory_order_relaxed);
    h->kept = static_cast<dbgrfk_table *>(
        kghalf(ctx->gp, ctx->gp->kgsmpg_, sizeof(dbgrfk_table), 1, 0, "kept block files"));
    h->kept->forks = forks;
  }
  dbgrfk_table *t = h->kept;
  if (t->forks != forks) {
    for (auto &s : t->slot) give_up(s);
    t->forks = forks;
  }
  return t;
}

void set_size(filedesc *fd, const struct stat &st) {
  auto *fib = static_cast<skgffib *>(fd->bds.fib);
  uint32_t bs = fd->bds.bsize ? fd->bds.bsize : 1;
  // Counted as the OS layer counts a file it opens.
  int64_t n = int64_t(uint64_t(st.st_size) / bs);
  int32_t last = n == 1 ? -1 : int32_t(n);
  if (fib) {
    fib->sys.lastblk = last;
    fib->filsiz = n == 1 ? -1 : int32_t(n - 1);
  }
  fd->bds.nblocks = uint32_t(last);
}

}  // namespace

int dbgrfk_take(dbgc *ctx, const char *path, uint32_t opflags, filedesc *fd, uint64_t *token, uint64_t *user,
                const uint64_t *known) {
  *token = 0;
  dbgrfk_table *t = table(ctx, false);
  if (!t) return 0;
  for (uint32_t i = 0; i < DBGRFK_SLOTS; ++i) {
    dbgrfk_table::Slot &s = t->slot[i];
    if (s.state != kParked || s.opflags != opflags || strcmp(s.fd.path, path) != 0) continue;
    bool vouched = known && known[0] == uint64_t(s.dev) && known[1] == uint64_t(s.ino);
    struct stat st;
    if (!vouched && (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
                     st.st_dev != s.dev || st.st_ino != s.ino)) {
      give_up(s);
      return 0;
    }
    memcpy(fd, &s.fd, sizeof *fd);
    fd->slot = nullptr;
    if (!vouched) set_size(fd, st);
    dbgrfafr_add_fileref(ctx, DBGRF_REG_BLOCK, fd, fd->path);
    s.state = kLent;
    *token = make_token(s, i);
    *user = s.user;
    return 1;
  }
  return 0;
}

int dbgrfk_keep(dbgc *ctx, filedesc *fd, uint32_t opflags, uint64_t token, uint64_t user) {
  dbgrfk_table *t = table(ctx, true);
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (!t || !h->bfio || fd->bds.ioctx != h->bfio || fd->access != DBGRF_ACCESS_BLOCK ||
      !(fd->status & DBGRF_ST_OPEN) || !fd->bds.iov)
    return 0;
  dbgrfk_table::Slot *s = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
  if (token) {
    uint32_t i = uint32_t(token & 0xff) - 1;
    // A slot given up while lent (the file was removed, or the table was
    // inherited) takes nothing back.
    if (i >= DBGRFK_SLOTS || make_token(t->slot[i], i) != token || t->slot[i].state != kLent) return 0;
    s = &t->slot[i];
    dev = s->dev;
    ino = s->ino;
  } else {
    for (auto &o : t->slot)
      if (o.state != kFree && o.opflags == opflags && strcmp(o.fd.path, fd->path) == 0) return 0;
    auto *iov = static_cast<skgfiov *>(fd->bds.iov);
    struct stat st;
    // A file already removed is not worth keeping.
    if (fstat(iov->sys.fd, &st) != 0 || st.st_nlink == 0) return 0;
    dev = st.st_dev;
    ino = st.st_ino;
    for (auto &o : t->slot)
      if (o.state == kFree) {
        s = &o;
        break;
      }
    if (!s) {
      // The least recently parked goes; lent ones belong to their callers.
      for (auto &o : t->slot)
        if (o.state == kParked && (!s || o.used < s->used)) s = &o;
      if (!s) return 0;
      give_up(*s);
    }
  }
  dbgrfrfr_remove_fileref(ctx, DBGRF_REG_BLOCK, fd);
  memcpy(&s->fd, fd, sizeof *fd);
  s->fd.slot = nullptr;
  s->state = kParked;
  s->opflags = opflags;
  s->used = ++t->clock;
  s->user = user;
  s->dev = dev;
  s->ino = ino;
  fd->status &= ~uint32_t(DBGRF_ST_OPEN);
  fd->bds.fib = nullptr;
  fd->bds.iov = nullptr;
  return 1;
}

void dbgrfk_drop(dbgc *ctx, const char *path) {
  dbgrfk_table *t = table(ctx, false);
  if (!t) return;
  for (auto &s : t->slot)
    if (s.state != kFree && strcmp(s.fd.path, path) == 0) give_up(s);
}

void dbgrfk_close_all(dbgc *ctx) {
  dbgrhvdctx *h = dbgr_hvd(ctx);
  if (!h || !h->kept) return;
  for (auto &s : h->kept->slot) give_up(s);
  kghfrf(ctx->gp, ctx->gp->kgsmpg_, h->kept, "kept block files");
  h->kept = nullptr;
}

uint32_t dbgrfk_parked(dbgc *ctx) {
  dbgrfk_table *t = table(ctx, false);
  uint32_t n = 0;
  if (t)
    for (auto &s : t->slot) n += s.state == kParked;
  return n;
}
