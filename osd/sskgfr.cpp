// Disk-file layer, Linux half: the context's limits and signals,
// identification, open and close, create, resize and delete, the named
// header readers, asynchronous submission, device sizes and the
// open-descriptor dump.
#include "osd/sskgfr.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <linux/fs.h>
#include <mntent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "osd/sl.h"
#include "platform/runtime/slsig.h"

namespace {

// This is the largest block size accepted anywhere in this layer. It also separates two header
// layouts: a word at offset 4 of at most 16384 is taken as an old layout's block size, and a
// larger one as the marker of the current layout.
constexpr uint32_t kMaxBlk = 16384;
constexpr uint32_t kFuseMagic = 0x65735546;
constexpr uint32_t kNfsMagic = 0x6969;
constexpr uint32_t kDirectFsMagic = 0xa156f7eb;
constexpr uint64_t kUnlimited = ~uint64_t(0);

// Both tables are borrowed. The setters store just the pointer, so a table has to outlive its
// installation. While a pointer is null, or the entry in question is null, the calls go straight
// to the system.
const sskgfr_faults *g_faults = nullptr;
const sskgfr_readfaults *g_rfaults = nullptr;

inline unsigned long P(const void *p) { return sskgfr_addr(p); }
inline bool isdev(uint32_t mode) { return S_ISBLK(mode) || S_ISCHR(mode); }

// The hook is asked before the kernel, and a non-zero answer is turned into the -1 and errno of a
// failed open, so callers need one error path. O_CLOEXEC is added here, which is why no caller
// passes it. The mode matters only when the flags hold O_CREAT.
int sopen(const char *path, int flags, mode_t mode = 0) {
  if (g_faults && g_faults->open) {
    if (int err = g_faults->open(path, flags)) {
      errno = err;
      return -1;
    }
  }
  return open(path, flags | O_CLOEXEC, mode);
}

int smkdir(const char *path, mode_t mode) {
  if (g_faults && g_faults->mkdir) {
    if (int err = g_faults->mkdir(path)) {
      errno = err;
      return -1;
    }
  }
  sskgfr_pc_point('M', -1, path);
  return mkdir(path, mode);
}

// access(2) through the open hook, asked as the open the mode stands for.
int saccess(const char *path, int mode) {
  if (g_faults && g_faults->open) {
    // Asking for reading and writing becomes O_RDWR, writing alone O_WRONLY, and anything else
    // O_RDONLY, so one open hook can also refuse an access check.
    int flags = (mode & W_OK) ? ((mode & R_OK) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (int err = g_faults->open(path, flags)) {
      errno = err;
      return -1;
    }
  }
  return access(path, mode);
}

// With a sleep hook installed no real time passes, so the retry loop in skgfofi can run through
// its five attempts at once.
void ssleep(unsigned sec) {
  if (g_faults && g_faults->sleep) g_faults->sleep(sec);
  else sleep(sec);
}

// Closes without disturbing the errno of the failure being reported.
void quietclose(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// An aligned work block, freed on scope exit.
struct Work {
  void *p = nullptr;
  // Rounds the size up to whole 512-byte units, for example 700 to 1024, and gives 512 for a size
  // of zero. Both the address and the length then suit direct I/O on 512-byte sectors. Call it
  // once for each Work, since p is overwritten without freeing an earlier block.
  bool alloc(size_t size) {
    size_t room = (size + 511) & ~size_t(511);
    p = aligned_alloc(512, room ? room : 512);
    // Headers are built in this block field by field, so bytes that no field covers reach the disk
    // as zeros and not as stale heap contents.
    if (p) memset(p, 0, room ? room : 512);
    return p != nullptr;
  }
  ~Work() { free(p); }
  uint8_t *b() { return static_cast<uint8_t *>(p); }
};

// An old-layout header names its own block size and its checksum covers
// that whole block, which may be larger than what identification read; the
// rest is read before the block is converted, so the checksum never runs
// past the buffer. False (errno set) when the larger read fails.
bool wholeold(int fd, Work &w, size_t have, bool swapped, skgfrctx *ctx) {
  // Two cases need no second read: the word is above kMaxBlk, so it is not an old block size, or
  // the block is already in the buffer. With 4096 bytes read and a header that says 8192, the code
  // goes on and reads 8192 bytes from offset 0.
  uint32_t bs = sskgfr_get32(w.p, 4);
  if (bs > kMaxBlk || bs <= have) return true;
  Work big;
  size_t done = 0;
  if (!big.alloc(bs)) return false;
  if (sskgfr_pio(fd, big.p, bs, 0, false, &done) != ssize_t(bs)) {
    // A file that ends too early makes sskgfr_pio return a short count with errno 0. EIO is put in
    // its place so that the caller has an error to report.
    if (errno == 0) errno = EIO;
    return false;
  }
  // The larger read brought the bytes as they lie on disk, so the conversion done on the first
  // buffer has to be done again on this one.
  if (swapped) skgfrbcvt(ctx, big.p, 0);
  // Swapping the pointers hands the larger block to the caller, and the destructor of big then
  // frees the smaller one.
  std::swap(w.p, big.p);
  return true;
}

// Whether a limit of limfsiz applies to blocks of this size, and its count.
bool blklimit(const skgfrctx *ctx, uint32_t blksz, uint64_t *m) {
  // A limit counts only if its block count stays below 0xFFFFFFFF. With limfsiz 1048576 and blocks
  // of 8192, m becomes 128. Without a context, or with kUnlimited, the answer is false and m is
  // not written, so callers may read m only after true.
  if (!ctx || ctx->limfsiz == kUnlimited) return false;
  if (ctx->limfsiz >= uint64_t(blksz) * 0xFFFFFFFFull) return false;
  *m = ctx->limfsiz / blksz;
  return true;
}

// Reads at most 32 bytes, which leaves room for the terminator in buf. Text without leading digits
// gives 0 and still counts as success; false means that the file could not be opened or was empty.
bool readnum(const char *path, long *out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[33];
  ssize_t n = read(fd, buf, 32);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  *out = strtol(buf, nullptr, 10);
  return true;
}

// Forty percent of the descriptor limit. A limit of 1024 gives 409.6, which the callers cut to 409
// by converting it to an integer.
double fdsoftof(uint64_t soft) { return double(soft) * 0.4; }

// A sealed file block with a block size, and the status of its file; false
// when one is missing (the error is in se, with the caller's locations).
bool fibstat(slerc *se, const skgffib *fib, struct stat *st, uint32_t wseal, uint32_t wlbs,
             uint32_t wstat) {
  // The order matters: the name and the block size mean something only in a sealed block. The
  // block size is refused when zero because the callers divide the file size by it. The three w
  // arguments are location words that tell the callers' errors apart.
  if (fib->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, wseal, fib->sys.seal);
    return false;
  }
  if (fib->lblksiz == 0) {
    sskgfr_err(se, 27035, 0, 0, wlbs);
    return false;
  }
  if (stat(fib->fname, st) != 0) {
    sskgfr_err(se, 27037, errno, wstat);
    return false;
  }
  return true;
}

}  // namespace

// ---- shared helpers ----

static sskgfr_getevents_fn g_getevents = nullptr;

// Returns the function that was installed before, so that a caller can put it back. A null
// function makes skgfr_reap64 use io_getevents again.
sskgfr_getevents_fn sskgfr_set_getevents(sskgfr_getevents_fn fn) {
  sskgfr_getevents_fn old = g_getevents;
  g_getevents = fn;
  return old;
}

namespace {
// Syncs may run on several threads while the hook is exchanged, so the pointer is atomic, and
// sync_via loads it once and calls that copy.
std::atomic<sskgfr_sync_fn> g_sync{nullptr};
}

extern "C" sskgfr_sync_fn sskgfr_set_sync(sskgfr_sync_fn fn) { return g_sync.exchange(fn); }

namespace {
// These two are meaningful only while the hook runs on the same thread. It can ask
// sskgfr_syncing_fs and sskgfr_syncing_data which kind of sync called it, since its own argument
// is just the descriptor. sync_via clears both as soon as the hook returns.
thread_local bool t_syncing_fs = false;
thread_local bool t_syncing_data = false;

// Every sync of this layer passes here and yields 0 or an errno value, not -1. The hook has three
// answers: SSKGFR_SYNC_SKIP reports success without touching the disk, another non-zero value is
// returned as the error, and 0 lets the sync go on.
int sync_via(int fd, int (*how)(int), bool whole_fs = false) {
  if (sskgfr_sync_fn hook = g_sync.load()) {
    t_syncing_fs = whole_fs;
    t_syncing_data = how == fdatasync;
    int err = hook(fd);
    t_syncing_fs = false;
    t_syncing_data = false;
    if (err == SSKGFR_SYNC_SKIP) return 0;
    if (err) return err;
  }
  // Armed for a power cut, the seam's model decides what a sync kept: the
  // disk is not asked.
  if (sskgfr_pc_armed_.load(std::memory_order_relaxed)) {
    sskgfr_pc_point('S', fd, nullptr);
    if (whole_fs) sskgfr_pc_synced_fs(fd);
    else sskgfr_pc_synced(fd);
    return 0;
  }
  return how(fd) != 0 ? errno : 0;
}
}  // namespace

extern "C" int sskgfr_syncfs(int fd) { return sync_via(fd, syncfs, true); }

extern "C" int sskgfr_syncing_fs(void) { return t_syncing_fs ? 1 : 0; }

extern "C" int sskgfr_syncing_data(void) { return t_syncing_data ? 1 : 0; }

extern "C" int sskgfr_fsync(int fd) { return sync_via(fd, fsync); }

extern "C" int sskgfr_fdatasync(int fd) { return sync_via(fd, fdatasync); }

// Syncing the directory makes its entries durable, which syncing a file inside it does not
// promise. O_NOFOLLOW refuses a path whose last component is a symbolic link. The result is an
// errno value, 0 for success.
extern "C" int sskgfr_fsync_dir(const char *path) {
  int dfd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return errno;
  int err = sskgfr_fsync(dfd);
  close(dfd);
  return err;
}

const sskgfr_faults *sskgfr_set_faults(const sskgfr_faults *hooks) {
  const sskgfr_faults *old = g_faults;
  g_faults = hooks;
  return old;
}

bool sskgfr_read_seam_on() { return g_rfaults != nullptr; }

const sskgfr_readfaults *sskgfr_set_readfaults(const sskgfr_readfaults *hooks) {
  const sskgfr_readfaults *old = g_rfaults;
  g_rfaults = hooks;
  return old;
}

// The output holds the default before anything is looked up, so callers may ignore the result when
// the default will do. The result tells them whether the value came from the callback; a missing
// context, table or function counts as not found.
bool sskgfr_getnum(const skgfrctx *ctx, const char *name, int64_t *value, int64_t dflt,
                   size_t lastarg) {
  *value = dflt;
  if (!ctx || !ctx->cbk || !ctx->cbk->getparam_skgcb) return false;
  // The callback writes into a local, so a lookup that fails halfway cannot disturb the default
  // already stored for the caller.
  int64_t v = 0;
  if (!ctx->cbk->getparam_skgcb(ctx->cbctx, name, nullptr, &v, nullptr, nullptr, lastarg)) return false;
  *value = v;
  return true;
}

uint64_t sskgfr_now() {
  slerc e{};
  return slgcsms(&e);
}

// A start of 0 means that no start was recorded, and gives 0. From 1000 to 1250 gives 250. When
// the end lies before the start, the end itself is returned, so 1000 to 40 gives 40 and not a huge
// wrapped difference.
uint32_t sskgfr_elapsed(uint64_t start, uint64_t end) {
  if (!start) return 0;
  if (end < start) return uint32_t(end);
  return uint32_t(end - start);
}

// Repeats the transfer until len bytes are moved, the file ends or an error comes. A negative
// offset uses and advances the descriptor's own position; otherwise the position is left alone. An
// error returns -1 with errno, and a short transfer returns its count with errno 0. In each case
// done holds the bytes moved, so callers compare the result with len.
ssize_t sskgfr_pio(int fd, void *buf, size_t len, int64_t offset, bool write, size_t *done) {
  char *p = static_cast<char *>(buf);
  size_t got = 0;
  while (got < len) {
    size_t n = len - got;
    ssize_t r;
    if (write) sskgfr_pc_point('W', fd, nullptr);
    if (write && g_faults && g_faults->write) {
      // The write hook receives the length by address and may lower it, which makes this round a
      // short write; the loop then goes on with the rest. The offset passed is absolute, or all
      // ones when the file position is used. The read hook below gets the length by value and can
      // only refuse.
      if (int err = g_faults->write(fd, &n, offset < 0 ? ~uint64_t(0) : uint64_t(offset) + got)) {
        errno = err;
        r = -1;
        goto result;
      }
    }
    if (!write && g_rfaults && g_rfaults->read) {
      if (int err = g_rfaults->read(fd, n, offset < 0 ? ~uint64_t(0) : uint64_t(offset) + got)) {
        errno = err;
        r = -1;
        goto result;
      }
    }
    if (offset < 0) r = write ? ::write(fd, p + got, n) : ::read(fd, p + got, n);
    else if (write) r = pwrite64(fd, p + got, n, offset + int64_t(got));
    else r = pread64(fd, p + got, n, offset + int64_t(got));
  result:
    if (r < 0) {
      // An interrupted call is repeated from the current count. That holds for an EINTR from a
      // hook as well, and the hook is then asked again.
      if (errno == EINTR) continue;
      *done = got;
      return -1;
    }
    if (r == 0) break;
    got += size_t(r);
  }
  *done = got;
  // Clears a leftover errno, so that a caller who reports errno after a short count does not name
  // an unrelated older failure.
  if (got < len) errno = 0;
  return ssize_t(got);
}

ssize_t sskgfr_vio(int fd, const struct iovec *iov, int cnt, int64_t offset, bool write,
                   size_t *done) {
  // Partial transfers trim the entries, so the work is done on a copy and the caller's vector
  // stays as it was. Return values and done follow sskgfr_pio.
  std::vector<struct iovec> v(iov, iov + cnt);
  size_t total = 0, got = 0;
  for (auto &e : v) total += e.iov_len;
  size_t first = 0;
  while (got < total) {
    while (first < v.size() && v[first].iov_len == 0) first++;
    int n = int(v.size() - first);
    size_t want = total - got;
    size_t cap = want;
    ssize_t r;
    if (write) sskgfr_pc_point('W', fd, nullptr);
    if (write && g_faults && g_faults->write) {
      if (int err = g_faults->write(fd, &cap, offset < 0 ? ~uint64_t(0) : uint64_t(offset) + got)) {
        errno = err;
        r = -1;
        goto result;
      }
    }
    {
      // A short write asked by the seam: hand over only cap bytes.
      std::vector<struct iovec> part;
      const struct iovec *use = v.data() + first;
      // The hook lowered the length, so a shorter vector is built. With entries of 512 and 1024
      // bytes and a cap of 700, part holds 512 and 188 bytes. The full copy in v is left whole for
      // the next round.
      if (cap < want) {
        size_t left = cap;
        for (size_t i = first; i < v.size() && left; i++) {
          struct iovec e = v[i];
          if (e.iov_len > left) e.iov_len = left;
          left -= e.iov_len;
          part.push_back(e);
        }
        use = part.data();
        n = int(part.size());
      }
      if (offset < 0) r = write ? writev(fd, use, n) : readv(fd, use, n);
      else if (write) r = pwritev64(fd, use, n, offset + int64_t(got));
      else r = preadv64(fd, use, n, offset + int64_t(got));
    }
  result:
    if (r < 0) {
      if (errno == EINTR) continue;
      *done = got;
      return -1;
    }
    if (r == 0) break;
    got += size_t(r);
    // Steps over what the kernel took. With entries of 512 and 1024 and 700 bytes moved, the first
    // entry becomes empty, and the second moves its base by 188 and keeps 836 bytes. The next
    // round starts at that entry.
    for (size_t left = size_t(r); left && first < v.size(); first++) {
      if (v[first].iov_len > left) {
        v[first].iov_base = static_cast<char *>(v[first].iov_base) + left;
        v[first].iov_len -= left;
        break;
      }
      left -= v[first].iov_len;
      v[first].iov_len = 0;
    }
  }
  *done = got;
  if (got < total) errno = 0;
  return ssize_t(got);
}

// Returns the error code of the name translation, 0 for success, so callers can test it in one
// expression. The length is set to 0 first. Callers pass a room of 512 for arrays of 513 bytes.
int32_t sskgfr_normalise(const char *name, size_t len, char *out, size_t room, size_t *outlen) {
  slerc e{};
  *outlen = 0;
  slnrm(&e, name, len, out, room, outlen);
  return e.slercoer;
}

extern "C" {

// ---- context ----

void skgfrsigwinch(int) {}

}  // extern "C"

namespace {
void winch(int sig, void *) { skgfrsigwinch(sig); }
}  // namespace

extern "C" {

// Prepares a zeroed context: lists, limits, parameters, then the signal. The two getrlimit64
// failures return early, which leaves the later fields at zero and the signal handler
// unregistered, so the caller has to look at the error code before using the context.
void skgfrpini(slerc *se, skgfrctx *ctx, skgfrpost *post, uint32_t word, const skgcb *cbk,
               skgcbctx *cbctx) {
  memset(ctx, 0, sizeof *ctx);
  ctx->cbk = cbk;
  ctx->cbctx = cbctx;
  post->pid = uint32_t(getpid());
  post->word = word;
  se->slercoer = 0;
  sskgfr_lnkinit(&ctx->donelist);
  sskgfr_lnkinit(&ctx->sparelist);
  sskgfr_lnkinit(&ctx->syncdone);
  ctx->iolimit = int32_t(sysconf(_SC_AIO_LISTIO_MAX));
  // The count of open files never equals -1, so opens are not limited until skgfrofl has set a
  // real maximum.
  ctx->maxopen = -1;
  ctx->nopen = 0;
  struct rlimit64 rl;
  if (getrlimit64(RLIMIT_NOFILE, &rl) != 0) {
    sskgfr_err(se, 27078, errno, 1);
    return;
  }
  ctx->fdsoft = uint16_t(uint64_t(fdsoftof(uint64_t(rl.rlim_cur))));
  ctx->fdspare = -1;
  // Opened now because the dump in skgfdfdtr is called when an open fails with EMFILE. At that
  // point no further descriptor could be had to read the directory. skgfrpdstry closes it.
  if (cbk) ctx->fddir = opendir("/proc/self/fd/");
  ctx->flags &= ~SKGFR_CLUSTER;
  int64_t v = 0;
  if (sskgfr_getnum(ctx, "cluster_database", &v, 0, 0) && v) ctx->flags |= SKGFR_CLUSTER;
  // Without a callback table these defaults stand: list I/O off, and the block check on.
  int64_t listio = 0, check = 1;
  if (cbk && cbk->getparam_skgcb) {
    sskgfr_getnum(ctx, "_enable_list_io", &listio, 0, 0);
    sskgfr_getnum(ctx, "_check_block_after_checksum", &check, 1, 1);
  }
  if (listio) ctx->flags |= SKGFR_LISTIO;
  else ctx->flags &= ~SKGFR_LISTIO;
  if (check) ctx->flags |= SKGFR_CHKREQ;
  else ctx->flags &= ~SKGFR_CHKREQ;
  ctx->limfsiz = 0;
  if (getrlimit64(RLIMIT_FSIZE, &rl) != 0) {
    sskgfr_err(se, 27032, errno, 1);
    return;
  }
  uint64_t cur = uint64_t(rl.rlim_cur);
  // A limit of 0xFFFFFFFF is treated as no limit, just like the 64-bit value of all ones. Other
  // values are kept in bytes, and blklimit turns them into blocks when a file is created, opened
  // or resized.
  ctx->limfsiz = (cur == 0xFFFFFFFFull || cur == kUnlimited) ? kUnlimited : cur;
  int32_t slot = sslssreghdlr(se, SIGWINCH, winch, nullptr, 0);
  // The slot is kept on success. Error 21117 is tolerated and cleared, while any other failure is
  // reported as 27048; the code below runs in all three cases.
  if (slot != -1) ctx->sigwinchslot = slot;
  else if (se->slercoer == 21117) se->slercoer = 0;
  else se->slercoer = 27048;
  // A blocked asynchronous wait must return with EINTR when the signal comes.
  struct sigaction sa;
  if (sigaction(SIGWINCH, nullptr, &sa) != 0) {
    sskgfr_err(se, 27049, errno, 1);
    return;
  }
  if (sa.sa_flags & SA_RESTART) {
    // Only this one flag changes. The handler and the signal mask come from the structure just
    // read and are installed again as they were. skgfrpst relies on the result, because its signal
    // has to break off a wait.
    sa.sa_flags &= ~SA_RESTART;
    if (sigaction(SIGWINCH, &sa, nullptr) != 0) sskgfr_err(se, 27049, errno, 2);
  }
}

// The pointer is cleared after closing, so a second call does nothing and returns 0.
int skgfrpdstry(skgfrctx *ctx) {
  if (!ctx || !ctx->fddir) return 0;
  int r = closedir(ctx->fddir);
  ctx->fddir = nullptr;
  return r;
}

// Raises the soft descriptor limit to the hard one and keeps 32 descriptors back from the maximum.
// A hard limit of 4096 gives 4064 open files and an fdsoft of 1638. The argument needed is only
// traced. On failure 0 is returned and the old maximum stays in force.
int32_t skgfrofl(slerc *se, skgfrctx *ctx, int32_t needed) {
  SKGFR_TRC(ctx, "skgfrofl(se=0x%lx, ctx=0x%lx, maxneed=%d)\n", P(se), P(ctx), needed);
  slercClear(se);
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    sskgfr_err(se, 27074, errno);
    return 0;
  }
  if (rl.rlim_max <= 32) {
    sskgfr_err(se, 27075);
    return 0;
  }
  rl.rlim_cur = rl.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
    sskgfr_err(se, 27076, errno);
    return 0;
  }
  ctx->maxopen = int32_t(rl.rlim_max - 32);
  ctx->fdsoft = uint16_t(uint64_t(fdsoftof(uint64_t(rl.rlim_cur))));
  return ctx->maxopen;
}

// Replaces the kernel context by one for limit requests, where 0 turns asynchronous I/O off. The
// output is 0 unless a context with that limit is in place at the end, so callers can read the
// outcome from it as well as from the error record.
void skgfrsaiolmt(slerc *se, skgfrctx *ctx, int32_t limit, int32_t *outlimit) {
  *outlimit = 0;
  se->slercoer = 0;
  if (limit == ctx->aiolimit) {
    *outlimit = limit;
    return;
  }
  // Puts the context into its state without asynchronous I/O. The flags, the handle and both
  // limits change together, since other methods test now one and now another of them.
  auto off = [ctx] {
    ctx->flags &= ~(SKGFR_AIOREADY | SKGFR_LISTIO);
    ctx->aioctx = 0;
    ctx->iolimit = 0;
    ctx->aiolimit = 0;
  };
  if (ctx->aioctx) {
    // A context with requests in flight is kept as it is, because their completions still have to
    // be collected through it.
    if (ctx->aiopend) {
      sskgfr_err(se, 27090, 0, 1, uint32_t(ctx->aiopend));
      return;
    }
    // libaio returns a negative errno value and does not set errno, so -r is what gets reported
    // here and after io_queue_init below.
    int r = io_queue_release(ctx->aioctx);
    if (r < 0) {
      sskgfr_err(se, 27090, -r, 2, uint32_t(ctx->aiolimit));
      // Even when the release fails the handle is dropped, so that no later request is submitted
      // to a context in an unknown state.
      off();
      return;
    }
  }
  off();
  if (limit == 0) return;
  // io_queue_init requires the handle to be zero on entry. The result goes into a local first, so
  // a failure leaves the context in its switched-off state.
  io_context_t c = 0;
  int r = io_queue_init(limit, &c);
  if (r < 0) {
    long mx, nr;
    if (sskgfr_tracing(ctx) && readnum("/proc/sys/fs/aio-max-nr", &mx) &&
        readnum("/proc/sys/fs/aio-nr", &nr))
      SKGFR_TRC(ctx,
                "WARNING:Failed to set process aio limit to %d kernel asynch I/O limits "
                "AIO-MAX-NR=%d AIO-NR=%d Tune /proc/sys/fs/aio-max-nr to a higher value\n",
                limit, int(mx), int(nr));
    sskgfr_err(se, 27090, -r, 3, uint32_t(limit));
    ctx->flags |= SKGFR_AIOLIMFAIL;
    return;
  }
  ctx->flags |= SKGFR_AIOREADY | SKGFR_LISTIO;
  ctx->aioctx = c;
  ctx->iolimit = ctx->aiolimit = limit;
  *outlimit = limit;
}

namespace {

// The idle context of the process, with the limit it was made with.
struct AioIdle {
  // One slot for the whole process, filled by sskgfr_aio_park and emptied by sskgfr_aio_adopt. The
  // handle and its limit change together under the mutex, and a limit of 0 marks the empty slot.
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  io_context_t ctx = 0;
  int32_t limit = 0;
};
AioIdle g_aioidle;

// The child has no share in the parent's kernel contexts.
void aio_idle_forget() {
  // Another thread may have held the mutex at the moment of the fork, and that thread does not
  // exist in the child. Locking could therefore wait forever, so the mutex is made anew. The
  // handle is dropped without being released.
  pthread_mutex_init(&g_aioidle.mu, nullptr);
  g_aioidle.ctx = 0;
  g_aioidle.limit = 0;
}

void aio_idle_release() {
  // The slot is emptied under the lock and the context is released after it, so the system call
  // does not run with the mutex held.
  pthread_mutex_lock(&g_aioidle.mu);
  io_context_t c = g_aioidle.ctx;
  g_aioidle.ctx = 0;
  g_aioidle.limit = 0;
  pthread_mutex_unlock(&g_aioidle.mu);
  if (c) io_queue_release(c);
}

}  // namespace

// Keeps a context's kernel queue for the next user instead of destroying it. Afterwards the
// context is in the same state as after skgfrsaiolmt with a limit of 0, whether the queue went
// into the slot or was released.
void sskgfr_aio_park(skgfrctx *ctx) {
  if (!ctx->aioctx || ctx->aiopend) {
    // Without a queue the call below finds the limit already 0 and does nothing. With requests in
    // flight it refuses and the context keeps its queue; that error stays in the local record, so
    // the caller has to look at aioctx to learn of it.
    slerc se;
    int32_t got = 0;
    skgfrsaiolmt(&se, ctx, 0, &got);
    return;
  }
  // The static initialiser runs once even when several threads arrive together. It registers the
  // fork handler for the child and the release at process exit before anything can be put into the
  // slot.
  static const bool hooked = (pthread_atfork(nullptr, nullptr, aio_idle_forget), atexit(aio_idle_release), true);
  (void)hooked;
  io_context_t c = ctx->aioctx;
  pthread_mutex_lock(&g_aioidle.mu);
  bool kept = g_aioidle.ctx == 0;
  if (kept) {
    g_aioidle.ctx = c;
    g_aioidle.limit = ctx->aiolimit;
  }
  pthread_mutex_unlock(&g_aioidle.mu);
  // The slot was taken by another context, so this queue is released at once, outside the lock.
  if (!kept) io_queue_release(c);
  ctx->flags &= ~(SKGFR_AIOREADY | SKGFR_LISTIO);
  ctx->aioctx = 0;
  ctx->iolimit = 0;
  ctx->aiolimit = 0;
}

int sskgfr_aio_adopt(skgfrctx *ctx, int32_t limit) {
  if (ctx->aioctx || limit <= 0) return 0;
  pthread_mutex_lock(&g_aioidle.mu);
  // The parked queue was sized for its limit, so only an exact match is taken. An empty slot has
  // limit 0 and cannot match, because limits of 0 and below were refused above. A result of 0
  // leaves the context untouched, and the caller can still make a queue with skgfrsaiolmt.
  io_context_t c = g_aioidle.limit == limit ? g_aioidle.ctx : 0;
  if (c) {
    g_aioidle.ctx = 0;
    g_aioidle.limit = 0;
  }
  pthread_mutex_unlock(&g_aioidle.mu);
  if (!c) return 0;
  ctx->flags |= SKGFR_AIOREADY | SKGFR_LISTIO;
  ctx->aioctx = c;
  ctx->iolimit = ctx->aiolimit = limit;
  return 1;
}

void skgfrpst(slerc *se, uint32_t, const skgfrpost *post) {
  slercClear(se);
  // The signal makes a blocked wait in the target process end with EINTR, which skgfrliopo reports
  // to an interruptible caller. The test for 0 is needed because kill with pid 0 would signal the
  // whole process group.
  if (post->pid) kill(pid_t(post->pid), SIGWINCH);
}

// ---- direct I/O and sizes by name ----

// The same, giving the file system's magic when it was read (else -1).
static int cfsdirectio_fs(skgfrctx *ctx, const char *name, int64_t *fstype) {
  *fstype = -1;
  struct stat st;
  // A block device gets direct I/O without a look at the file system, so the type stays -1 in this
  // case and set_caps has to ask for it itself when it needs it.
  if (stat(name, &st) == 0 && S_ISBLK(st.st_mode)) return O_DIRECT;
  struct statfs fs;
  if (statfs(name, &fs) != 0) return 0;
  *fstype = int64_t(uint32_t(fs.f_type));
  // This test stands before the flag test, so a FUSE file system gets no direct I/O even when the
  // context asks for it on every file.
  if (uint32_t(fs.f_type) == kFuseMagic) return 0;
  if ((ctx && (ctx->flags & SKGFR_DIRECT)) || uint32_t(fs.f_type) == kDirectFsMagic ||
      (ctx && (ctx->flags & SKGFR_CLUSTER) && uint32_t(fs.f_type) == kNfsMagic))
    return O_DIRECT;
  return 0;
}

int skgfr_cfsdirectio(skgfrctx *ctx, const char *name) {
  int64_t fstype;
  return cfsdirectio_fs(ctx, name, &fstype);
}

// The same decision for an open descriptor, but the answer is 0 or 1 and not an open flag, so it
// must not be combined into the flags of an open. A character device gives 0 here.
int skgfr_cfsdirectiofd(skgfrctx *ctx, int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0) {
    if (S_ISCHR(st.st_mode)) return 0;
    if (S_ISBLK(st.st_mode)) return 1;
  }
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0 || uint32_t(fs.f_type) == kFuseMagic) return 0;
  return (ctx && (ctx->flags & SKGFR_DIRECT)) || uint32_t(fs.f_type) == kDirectFsMagic ||
         (ctx && (ctx->flags & SKGFR_CLUSTER) && uint32_t(fs.f_type) == kNfsMagic);
}

int64_t skgfgfsz(slerc *se, skgfrctx *ctx, const char *name, size_t namelen) {
  char path[513];
  size_t plen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, path, 512, &plen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), 10);
    return -1;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    sskgfr_err(se, 27037, errno, 8);
    return -1;
  }
  if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    sskgfr_err(se, 27037, 0, 4);
    return -1;
  }
  // For a regular file the status already holds the size. Devices usually report 0 there, so they
  // are opened and measured below.
  if (!isdev(st.st_mode)) return int64_t(st.st_size);
  int fd = sopen(path, O_RDONLY | skgfr_cfsdirectio(ctx, path));
  if (fd < 0) {
    sskgfr_err(se, 27041, errno, 6);
    return -1;
  }
  uint64_t size = skgfgrs(fd, 1);
  // errno is saved before close can change it. A measured size of 0 is treated as a failure to
  // find the size.
  int err = errno;
  close(fd);
  if (size == 0) {
    sskgfr_err(se, 27072, err, 1);
    return -1;
  }
  return int64_t(size);
}

// The sector size for a name normalised already: translating it again
// would expand an "@" or "?" that the first translation left as written.
static uint32_t sector_size(slerc *se, skgfrctx *ctx, char *path) {
  int64_t sim = 0;
  if (sskgfr_getnum(ctx, "_simulate_disk_sectorsize", &sim, 0, 0) && sim) return uint32_t(sim);
  // O_NONBLOCK keeps the open from waiting, as a FIFO without a writer would make it do.
  int fd = sopen(path, O_RDONLY | O_NONBLOCK);
  // A name that does not exist yet: ask its nearest existing parent.
  while (fd < 0 && errno == ENOENT) {
    // Cuts the last component and keeps the slash before it: "/a/b/new" becomes "/a/b/", and if
    // that is missing too, "/a/". The cutting happens in the caller's buffer, so a caller that
    // still needs the name has to pass a copy. A relative name without a slash ends the search
    // with an error.
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/') n--;
    while (n > 0 && path[n - 1] != '/') n--;
    if (n == 0) break;
    path[n] = '\0';
    fd = sopen(path, O_RDONLY | O_NONBLOCK);
  }
  if (fd < 0) {
    sskgfr_err(se, 27041, errno, 9);
    return 0;
  }
  int ssz = 0;
  // A regular file or directory does not answer this request, so 512 is the usual result for them.
  uint32_t answer = (ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz > 0) ? uint32_t(ssz) : 512;
  close(fd);
  return answer;
}

uint32_t skgfgpsz(slerc *se, skgfrctx *ctx, const char *name, size_t namelen) {
  char path[513];
  size_t plen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, path, 512, &plen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), 13);
    return 0;
  }
  return sector_size(se, ctx, path);
}

int32_t skgfr_get_read_blk_size(const char *name, size_t namelen) {
  slerc e{};
  int64_t size = skgfgfsz(&e, nullptr, name, namelen);
  if (size < 0) return -1;
  // The answer is a first read length that the file can fill: 4096 bytes when it has that many,
  // otherwise 512. A file of 3000 bytes gives 512, and an unreadable one gives -1.
  return size >= 4096 ? 4096 : 512;
}

// ---- identification, open and close ----

// The start of a call given a file by name: a clean error record and
// system part, a block size the file can take (refused too when the
// caller's own terms make it unusable) and the name made whole in fib.
// The callers tell their errors apart by w0.
static bool file_call_start(slerc *se, skgffib *fib, const char *name, size_t namelen, bool refuse, uint32_t w0) {
  slercClear(se);
  // Clearing the system part also removes an old seal, so a block whose identification fails later
  // cannot be mistaken for a usable one.
  memset(&fib->sys, 0, sizeof fib->sys);
  const uint32_t lbs = fib->lblksiz;
  // A block size of 0 passes this test, because skgfifi accepts it as "find out". Callers that
  // need a real size say so through refuse. Valid sizes are multiples of 512 up to 16384.
  if (refuse || lbs % 512 || lbs > kMaxBlk) {
    sskgfr_err(se, 27035, 0, lbs, w0);
    return false;
  }
  size_t flen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, fib->fname, 512, &flen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), w0);
    return false;
  }
  fib->fnamelen = uint32_t(flen);
  return true;
}

// Identifies an existing file and fills fib for skgfofi. It returns 1 for success, 2 when the file
// does not exist and 4 for other errors. 5 means that the size is not a whole number of blocks;
// then fib is still filled and sealed, with the error left in se.
int skgfifi(slerc *se, skgfrctx *ctx, skgffib *fib, const char *name, size_t namelen) {
  SKGFR_TRC(ctx, "skgfifi(se=0x%lx, ctx=0x%lx, fib=0x%lx, fname=%.*s)\n", P(se), P(ctx), P(fib),
            int(namelen), name);
  if (!file_call_start(se, fib, name, namelen, false, 2)) return 4;
  const uint32_t lbs = fib->lblksiz;
  struct stat st;
  if (stat(fib->fname, &st) != 0) {
    int err = errno;
    sskgfr_err(se, 27037, err, 3);
    return err == ENOENT ? 2 : 4;
  }
  if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    sskgfr_err(se, 27037, 0, 5);
    return 4;
  }
  // sector_size shortens the path it is given when it looks for a parent, so it works on this copy
  // and fib keeps the full name.
  char named[513];
  snprintf(named, sizeof named, "%s", fib->fname);
  fib->pblksiz = sector_size(se, ctx, named);
  if (se->slercoer) return 4;
  const bool dev = isdev(st.st_mode);
  int result = 1;
  int32_t rsz;
  if (dev) {
    rsz = lbs ? int32_t(lbs) : skgfr_get_read_blk_size(fib->fname, fib->fnamelen);
  } else if (lbs == 0) {
    rsz = skgfr_get_read_blk_size(fib->fname, fib->fnamelen);
  } else {
    rsz = int32_t(lbs);
    // The mismatch is noted but does not stop the work. The block counts below are then those of
    // the whole blocks, as the division drops the remainder.
    if (uint64_t(st.st_size) % lbs) {
      sskgfr_err(se, 27046, 0, 1);
      result = 5;
    }
  }
  if (rsz == -1) {
    sskgfr_err(se, 27096, 0, 27096, 1);
    return 4;
  }
  // Stored as decimal text. skgfr_get_free_storage_space turns it back into a number, so the
  // format must stay readable for strtoull.
  snprintf(fib->sys.devid, sizeof fib->sys.devid, "%llu", (unsigned long long)st.st_dev);
  fib->serr = 0;
  fib->maxvec = 16;
  const int direct = skgfr_cfsdirectio(ctx, fib->fname);
  int fd = sopen(fib->fname, O_RDONLY | direct);
  if (fd < 0) {
    int err = errno;
    sskgfr_err(se, 27041, err, 2);
    // Running out of descriptors is the one open failure that triggers a dump, since the list
    // shows what holds them.
    if (err == EMFILE) skgfdfdtr(ctx);
    return 4;
  }
  // Only regular files on NFS have their mount options checked, and the flag in fib lets a caller
  // skip that. skgfrnfschk fills in the error itself, so nothing is added here.
  if (S_ISREG(st.st_mode) && !(fib->fibflags & SKGF_FIB_NONFSCHK) &&
      uint32_t(sskgfr_fstype(fd)) == kNfsMagic &&
      !skgfrnfschk(se, ctx, fib->fname, uint64_t(st.st_dev), fib->ftype)) {
    quietclose(fd);
    return 4;
  }
  const bool hdr = !(fib->fibflags & SKGF_FIB_NOHDR);
  if (hdr) {
    uint64_t devsize = dev ? skgfgrs(fd, 1) : 0;
    // Without a block size the header has to supply it. The block is read, put into this machine's
    // byte order, completed by wholeold, converted from the old layout if necessary and only then
    // checked. Each step relies on the one before it.
    if (lbs == 0) {
      if (lseek64(fd, 0, SEEK_SET) < 0) {
        sskgfr_err(se, 27043, errno, 2);
        quietclose(fd);
        return 4;
      }
      Work w;
      if (!w.alloc(size_t(rsz))) {
        sskgfr_err(se, 27047, errno, 1);
        quietclose(fd);
        return 4;
      }
      size_t done = 0;
      if (sskgfr_pio(fd, w.p, size_t(rsz), -1, false, &done) != rsz) {
        sskgfr_err(se, 27047, errno, 1);
        quietclose(fd);
        return 4;
      }
      if (fib->ftype == SKGF_FT_SWAPPED) skgfrbcvt(ctx, w.p, 0);
      if (!wholeold(fd, w, size_t(rsz), fib->ftype == SKGF_FT_SWAPPED, ctx)) {
        sskgfr_err(se, 27047, errno, 1);
        quietclose(fd);
        return 4;
      }
      // A small word at offset 4 is a block size and marks the old layout. A current header has
      // the marker there and must not be converted.
      if (sskgfr_get32(w.p, 4) <= kMaxBlk) skgfrhblk_cvtpre10(ctx, w.p);
      if (!sskgfr_hdrvalid(w.p)) {
        sskgfr_err(se, 27048);
        quietclose(fd);
        return 4;
      }
      // The block size found goes into blk1off, while lblksiz stays 0. The two counts are
      // placeholders here; skgfrfb can work out the real ones once lblksiz has been set.
      fib->sys.blk1off = sskgfr_get32(w.p, 20);
      fib->filsiz = 0;
      fib->sys.lastblk = 2;
    } else {
      fib->sys.blk1off = lbs;
      if (dev) {
        if (devsize == 0) {
          fib->sys.lastblk = fib->filsiz = -1;
        } else {
          int64_t n = int64_t(devsize / lbs);
          fib->sys.lastblk = int32_t(n);
          fib->filsiz = int32_t(n - 1);
        }
      } else {
        // lastblk counts every block and filsiz leaves out the header. A file of 81920 bytes with
        // blocks of 8192 gives 10 and 9. A file that holds nothing but its header gets -1 in both.
        int64_t n = int64_t(uint64_t(st.st_size) / lbs);
        if (n == 1) {
          fib->sys.lastblk = fib->filsiz = -1;
        } else {
          fib->sys.lastblk = int32_t(n);
          fib->filsiz = int32_t(n - 1);
        }
      }
    }
  } else {
    fib->sys.blk1off = 0;
    // Without a header the counts come straight from the size. For a device, or when the block
    // size is unknown, there is nothing to divide, so fixed values stand in.
    if (lbs == 0 || dev) {
      fib->sys.lastblk = -1;
      fib->filsiz = 1;
    } else {
      fib->sys.lastblk = fib->filsiz = int32_t(uint64_t(st.st_size) / lbs);
    }
  }
  if (close(fd) != 0) {
    sskgfr_err(se, 27045, errno, 2);
    return 4;
  }
  // The flag is worked out afresh on each identification. It is set for a file that will not use
  // direct I/O, and devices are left without it.
  fib->fibflags &= uint8_t(~SKGF_FIB_NODIRECT);
  if (!direct && !dev) fib->fibflags |= SKGF_FIB_NODIRECT;
  fib->sys.uftype = st.st_mode;
  // The seal comes last, after the descriptor is closed without an error, so the other methods
  // accept a block only when everything above has succeeded.
  fib->sys.seal = SKGF_SEAL;
  if (sskgfr_tracing(ctx)) skgftfb(ctx, fib);
  return result;
}

int skgfr_chkasynciov(skgfrctx *ctx, int fd) {
  // The probe waits for one event and takes whichever comes. With other requests in flight it
  // could swallow one of theirs, so it declines. Its own request is not counted in aiopend,
  // because it is collected before the method returns.
  if (ctx->aiopend) return 0;
  // Heap-held: the kernel may still own them if the wait fails.
  struct Probe {
    struct iocb cb;
    struct iovec v;
  };
  Probe *pr = new Probe{};
  void *buf = aligned_alloc(512, 512);
  if (!buf) {
    delete pr;
    return 0;
  }
  pr->v.iov_base = buf;
  pr->v.iov_len = 512;
  // One vector entry of 512 bytes at offset 0 is enough to learn whether the kernel accepts
  // vectored reads on this descriptor.
  io_prep_preadv(&pr->cb, fd, &pr->v, 1, 0);
  pr->cb.data = &pr->cb;
  struct iocb *list[1] = {&pr->cb};
  int r = io_submit(ctx->aioctx, 1, list);
  if (r != 1) {
    errno = r < 0 ? -r : EAGAIN;
    SKGFR_TRC(ctx, "skgfr_chkasynciov:io_submit failed errno=%d\n", errno);
    free(buf);
    delete pr;
    return 0;
  }
  struct io_event ev;
  do {
    // The wait is repeated in slices of ten seconds until the event arrives, since leaving early
    // would free memory that the kernel may still write to.
    struct timespec t = {10, 0};
    r = io_getevents(ctx->aioctx, 1, 1, &ev, &t);
  } while (r == 0 || r == -EINTR);
  if (r < 0) {
    errno = -r;
    SKGFR_TRC(ctx, "skgfr_chkasynciov:io_getevents failed errno=%d\n", errno);
    return 0;  // the request may still be in flight: its memory stays
  }
  // A short read counts as success too, so an empty file answers yes. What matters is that the
  // request was accepted and ended without an error.
  bool ok = r == 1 && ev.data == &pr->cb && long(ev.res) >= 0;
  free(buf);
  delete pr;
  return ok ? 1 : 0;
}

void skgfcfi(slerc *se, skgfrctx *ctx, skgfiov *iov) {
  SKGFR_TRC(ctx, "skgfcfi(se=0x%lx, ctx=0x%lx, iov=0x%lx, fd=%d)\n", P(se), P(ctx), P(iov), iov->sys.fd);
  slercClear(se);
  if (iov->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 2, iov->sys.seal);
    return;
  }
  // A descriptor with requests in flight is not closed, because its number could be reused while
  // they run. The block stays sealed and usable, and the caller can collect the requests and close
  // again. The count drops in reaped, one for each status block handed over.
  if (iov->sys.aiopend) {
    iov->ivflags |= 1;
    sskgfr_err(se, 27073, 0, uint32_t(iov->sys.aiopend));
    return;
  }
  // As skgfsync: the blocks and the size reach the disk, the times need not.
  if (!(iov->sys.syncflags & (4 | 8 | SKGF_SYNC_NOCLOSE))) {
    if (int e = sskgfr_fdatasync(iov->sys.fd)) sskgfr_err(se, 27052, e, 1);
  }
  int r = close(iov->sys.fd);
  int err = errno;
  // The descriptor is gone even when close reports an error; keeping it
  // would let a later close hit a reused descriptor.
  ctx->nopen--;
  iov->sys.fd = 0;
  iov->sys.seal = 0;
  if (r != 0) sskgfr_err(se, 27045, err, 3);
}

void skgfsync(slerc *se, skgfrctx *ctx, skgfiov *iov) {
  SKGFR_TRC(ctx, "skgfsync(se=0x%lx, ctx=0x%lx, iov=0x%lx)\n", P(se), P(ctx), P(iov));
  slercClear(se);
  if (iov->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 3, iov->sys.seal);
    return;
  }
  // A block file is read back by block: its times need not reach the disk.
  if (!(iov->sys.syncflags & (4 | 8))) {
    if (int e = sskgfr_fdatasync(iov->sys.fd)) sskgfr_err(se, 27052, e, 2);
  }
}

namespace {

// What an open descriptor may do: asynchronous requests (up to maxaio in
// flight, none where the context or the file system cannot), direct and
// vectored I/O. fstype: the file system's magic, -1 to ask.
void set_caps(skgfrctx *ctx, skgfiov *iov, int fd, bool dev, bool direct, uint32_t maxaio, int64_t fstype) {
  uint32_t caps = 0;
  // Devices may use asynchronous I/O as soon as the context has a queue. Other files also need the
  // context's SKGFR_ASYNC flag.
  if (!dev && !(ctx->flags & SKGFR_ASYNC)) caps |= SKGF_CAP_NOAIO;
  if (ctx->aiolimit == 0) caps |= SKGF_CAP_NOAIO;
  if (direct) caps |= SKGF_CAP_DIRECT;
  uint32_t cap = ctx->aiolimit ? uint32_t(ctx->aiolimit) : 128;
  // The caller's wish is cut to the queue's limit. A wish of 200 with a limit of 128 gives 128,
  // and a wish of 0 stays 0 and saves the file system query below.
  uint32_t m2 = std::min(maxaio, cap);
  struct statfs fs;
  if (m2 && fstype < 0 && fstatfs(fd, &fs) == 0) fstype = int64_t(uint32_t(fs.f_type));
  if (fstype == int64_t(kFuseMagic)) m2 = 0;
  if (caps & SKGF_CAP_NOAIO) m2 = 0;
  iov->maxaio = m2;
  // The probe runs at most once for a context, and its result serves all later descriptors through
  // one of the two flags. m2 is non-zero here only when the context has a limit, so a queue exists
  // for the probe to use.
  if (m2 && !(ctx->flags & (SKGFR_VECAIOOK | SKGFR_VECAIOBAD)))
    ctx->flags |= skgfr_chkasynciov(ctx, fd) ? SKGFR_VECAIOOK : SKGFR_VECAIOBAD;
  if ((ctx->flags & SKGFR_LISTIO) && (ctx->flags & SKGFR_VECAIOOK)) caps |= SKGF_CAP_VECAIO;
  iov->sys.caps = caps;
}

}  // namespace

// Works the capabilities out again for a descriptor that is already open, for instance after the
// context has gained or lost its queue. The direct setting is taken over from before. An unusable
// descriptor, or one with requests in flight, keeps its values, and the result is the limit in
// force either way.
uint32_t sskgfr_aio_recaps(skgfrctx *ctx, skgfiov *iov, uint32_t maxaio) {
  if (iov->sys.seal != SKGF_SEAL || iov->sys.fd <= 0 || !iov->fib || iov->sys.aiopend) return iov->maxaio;
  set_caps(ctx, iov, iov->sys.fd, isdev(iov->fib->sys.uftype), (iov->sys.caps & SKGF_CAP_DIRECT) != 0, maxaio, -1);
  return iov->maxaio;
}

void skgfofi(slerc *se, skgfrctx *ctx, skgffib *fib, skgfiov *iov, uint32_t maxaio,
             uint32_t flags) {
  SKGFR_TRC(ctx, "skgfofi(se=0x%lx, ctx=0x%lx, fib=0x%lx, iov=0x%lx, inmaxaio=%d, flags=0x%x)\n",
            P(se), P(ctx), P(fib), P(iov), int(maxaio), flags);
  slercClear(se);
  if (fib->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 1, fib->sys.seal);
    return;
  }
  // The low 16 bits hold a number of opens to refuse. A value of 3 makes the next three opens fail
  // with 27051 and lets the fourth through; 0xffff is not counted down and refuses every time.
  if ((fib->serr & 0xffff) && !(fib->fibflags & SKGF_FIB_SERRREAD)) {
    if ((fib->serr & 0xffff) != 0xffff) fib->serr--;
    sskgfr_err(se, 27051, 0, 1);
    return;
  }
  if (ctx->nopen == ctx->maxopen) {
    sskgfr_err(se, 27077);
    return;
  }
  const bool dev = isdev(fib->sys.uftype);
  const int64_t h = (fib->fibflags & SKGF_FIB_NOHDR) ? 0 : 1;
  uint64_t m;
  // A file whose blocks exceed the process limit is refused before it is opened. With a limit of
  // 128 blocks, a filsiz of 128 and a header, 129 are needed, and the error carries both numbers.
  // Devices and files of unknown size pass.
  if (fib->lblksiz && !dev && fib->filsiz != -1 && blklimit(ctx, fib->lblksiz, &m)) {
    int64_t need = int64_t(fib->filsiz) + h;
    if (m != 0xFFFFFFFFull && int64_t(m) < need) {
      sskgfr_err(se, 27092, 0, uint32_t(m), uint32_t(need));
      return;
    }
  }
  // Bit 0x2 asks for writing, either bit of 0xC for synchronous writes, and 0x40 for a
  // non-blocking open, which is honoured for devices only.
  int oflags = (flags & 0x2) ? O_RDWR : O_RDONLY;
  if (flags & 0xC) oflags |= O_SYNC;
  if ((flags & 0x40) && dev) oflags |= O_NONBLOCK;
  // An iov that is still open is closed before it is used again. A failure of close itself ends
  // the call; the error record is cleared otherwise, so that it describes the new open alone.
  if (iov->sys.seal == SKGF_SEAL && iov->sys.fd) {
    skgfcfi(se, ctx, iov);
    if (se->slercoer == 27045) return;
    slercClear(se);
  }
  memset(&iov->sys, 0, sizeof iov->sys);
  ctx->openretries = 0;
  // The file system read for the direct-I/O choice serves the
  // asynchronous one too.
  int64_t fstype;
  const int direct = cfsdirectio_fs(ctx, fib->fname, &fstype);
  int fd = sopen(fib->fname, oflags | direct);
  // An EIO is given up to five more attempts, one second apart. Other errors are reported at once.
  // The number of attempts and the last errno stay in the context for the trace message below.
  while (fd < 0 && errno == EIO && ctx->openretries < 5) {
    ctx->openretries++;
    ctx->openerrno = errno;
    ssleep(1);
    fd = sopen(fib->fname, oflags | direct);
  }
  if (fd < 0) {
    int err = errno;
    sskgfr_err(se, 27041, err, 3);
    if (err == EMFILE) skgfdfdtr(ctx);
    return;
  }
  if (ctx->openretries) {
    SKGFR_CBTRC(ctx, "skgfr Open: errno = %d, attempts = %ld \n", ctx->openerrno, long(ctx->openretries));
    ctx->openretries = 0;
    ctx->openerrno = 0;
  }
  // sopen opened it close-on-exec.
  ctx->nopen++;
  iov->fib = fib;
  iov->ivflags = flags;
  iov->sys.fd = fd;
  // A synchronous descriptor or a device is marked so that skgfsync and skgfcfi leave out their
  // sync.
  iov->sys.syncflags = ((flags & 0xC) || dev) ? 4 : 0;
  iov->sys.offset = -1;
  if (flags & 0x20) fib->sys.sysflags &= ~1u;
  // The capabilities are settled before the seal is set, so a sealed iov has valid limits. The
  // vector probe may run in here and needs the open descriptor.
  set_caps(ctx, iov, fd, dev, direct, maxaio, fstype);
  iov->sys.seal = SKGF_SEAL;
  if (sskgfr_tracing(ctx)) skgftiv(ctx, iov);
}

// Brings the block counts of fib up to date after the size of the file may have changed. A size
// that is not a whole number of blocks is reported, but the counts are still set from the whole
// blocks. For a device without a header the counts stay as they are.
void skgfrfb(slerc *se, skgfrctx *ctx, skgffib *fib) {
  SKGFR_TRC(ctx, "skgfrfb(se=0x%lx, ctx=0x%lx, fib=0x%lx)\n", P(se), P(ctx), P(fib));
  slercClear(se);
  struct stat st;
  if (!fibstat(se, fib, &st, 8, 4, 10)) return;
  const uint32_t lbs = fib->lblksiz;
  const bool dev = isdev(st.st_mode);
  if (!dev && uint64_t(st.st_size) % lbs) sskgfr_err(se, 27046, 0, 3);
  if (fib->fibflags & SKGF_FIB_NOHDR) {
    if (!dev) fib->sys.lastblk = fib->filsiz = int32_t(uint64_t(st.st_size) / lbs);
  } else {
    int fd = sopen(fib->fname, O_RDONLY | skgfr_cfsdirectio(ctx, fib->fname));
    if (fd < 0) {
      sskgfr_err(se, 27041, errno, 5);
      return;
    }
    if (dev) {
      uint64_t s = skgfgrs(fd, 1);
      if (s == 0) {
        fib->sys.lastblk = fib->filsiz = -1;
      } else {
        int64_t n = int64_t(s / lbs);
        fib->filsiz = int32_t(n - 1);
        fib->sys.lastblk = int32_t(n);
      }
    } else {
      int64_t n = int64_t(uint64_t(st.st_size) / lbs);
      fib->filsiz = int32_t(n - 1);
      fib->sys.lastblk = int32_t(n);
    }
    if (close(fd) != 0) sskgfr_err(se, 27045, errno, 5);
  }
  if (sskgfr_tracing(ctx)) skgftfb(ctx, fib);
}

// ---- header of an open or named file ----

void skgfrupd_blk0_v10(slerc *se, skgfrctx *ctx, skgfiov *iov) {
  SKGFR_TRC(ctx, "skgfrhblk(se=0x%lx, ctx=0x%lx, iov=0x%lx)\n", P(se), P(ctx), P(iov));
  se->slercoer = 0;
  if (iov->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 2, iov->sys.seal);
    return;
  }
  skgffib *fib = iov->fib;
  // When the block size was left to be discovered, lblksiz is 0, and skgfifi has put the size into
  // blk1off.
  uint32_t bs = fib->lblksiz ? fib->lblksiz : fib->sys.blk1off;
  Work w;
  if (!w.alloc(bs)) {
    sskgfr_err(se, 27044, errno, 9);
    return;
  }
  if (lseek64(iov->sys.fd, 0, SEEK_SET) < 0) {
    sskgfr_err(se, 27043, errno, 6);
    return;
  }
  uint8_t *b = w.b();
  b[1] = sskgfr_fmtcode(bs);
  sskgfr_put32(b, 20, bs);
  sskgfr_put32(b, 4, SKGFR_MARKER);
  sskgfr_put32(b, 24, uint32_t(fib->filsiz));
  sskgfr_put32(b, 28, SKGFR_MAGIC);
  sskgfr_put32(b, 32, fib->sys.uftype);
  // The checksum is computed last because it covers the whole block. Its own two bytes at offset
  // 16 are still zero at that moment; a field written after this line would make the stored value
  // wrong.
  if (ctx && ctx->cbk && ctx->cbk->bhxor_skgcb) sskgfr_put16(b, 16, ctx->cbk->bhxor_skgcb(b, bs));
  size_t done = 0;
  if (sskgfr_pio(iov->sys.fd, b, bs, -1, true, &done) != ssize_t(bs)) sskgfr_err(se, 27044, errno, 10);
}

// Reads the size-byte header block that holds the snapshot name into w;
// false with se set when size cannot hold the name or the read fails.
static bool sskgfr_read_snaphdr(slerc *se, skgfiov *iov, size_t size, Work &w) {
  se->slercoer = 0;
  size_t done = 0;
  // The block must at least reach to the start of the name area, and the buffer is made at the
  // largest size whatever the length asked for. A failed allocation is reported with the same code
  // as a bad size.
  if (size < SKGFR_SNAPNAME_OFF || size > kMaxBlk || !w.alloc(kMaxBlk)) {
    sskgfr_err(se, 27047, EINVAL, 5);
    return false;
  }
  if (sskgfr_pio(iov->sys.fd, w.p, size, 0, false, &done) != ssize_t(size)) {
    sskgfr_err(se, 27047, errno, 5);
    return false;
  }
  return true;
}

void skgfr_getsfile(slerc *se, uint32_t, skgfiov *iov, size_t size, char *outname) {
  Work w;
  if (!sskgfr_read_snaphdr(se, iov, size, w)) return;
  // The name may use its own area or what remains of the block, whichever is smaller. A name that
  // fills the room without a terminator loses its last character, so outname needs at most
  // SKGFR_SNAPNAME_MAX bytes, the terminator included.
  size_t room = std::min<size_t>(SKGFR_SNAPNAME_MAX, size - SKGFR_SNAPNAME_OFF);
  const char *name = reinterpret_cast<const char *>(w.b() + SKGFR_SNAPNAME_OFF);
  size_t n = strnlen(name, room);
  if (n == room && n) n--;
  memcpy(outname, name, n);
  outname[n] = '\0';
}

void skgfr_putsfile(slerc *se, skgfrctx *ctx, skgfiov *iov, size_t size, const char *name,
                    size_t namelen) {
  Work w;
  if (!sskgfr_read_snaphdr(se, iov, size, w)) return;
  // The name must fit its area inside the block.
  if (namelen > SKGFR_SNAPNAME_MAX || SKGFR_SNAPNAME_OFF + namelen > size) {
    sskgfr_err(se, 27044, EINVAL, 10);
    return;
  }
  uint8_t *b = w.b();
  // The low bit of the word at offset 36 is set together with the name, and the other bits keep
  // the values read from disk.
  sskgfr_put32(b, 36, sskgfr_get32(b, 36) | 1);
  memcpy(b + SKGFR_SNAPNAME_OFF, name, namelen);
  if (ctx && ctx->cbk && ctx->cbk->bhxor_skgcb) {
    // The old checksum lies inside the block that is summed, so it is cleared first. Otherwise it
    // would be mixed into the new value. The name and the flag have to be in place before this
    // point.
    sskgfr_put16(b, 16, 0);
    sskgfr_put16(b, 16, ctx->cbk->bhxor_skgcb(b, size));
  }
  size_t done = 0;
  if (sskgfr_pio(iov->sys.fd, b, size, 0, true, &done) != ssize_t(size)) sskgfr_err(se, 27044, errno, 10);
}

namespace {

// Reads the header of a named file; loc holds the location words of one
// caller (skgfgb1off or skgfglbsz).
struct HdrLoc {
  // Each word identifies one failing step in the error record. The two callers pass different
  // sets, so a report shows which of them failed as well as where.
  uint32_t nrm, stat, rsz, open, seek, shortread, invalid, close;
};

// Returns the block size recorded in the header, or -1 with the error set. Nothing in the result
// depends on the name alone: the header must pass sskgfr_hdrvalid after the conversions.
int32_t namedhdr(slerc *se, skgfrctx *ctx, const char *name, size_t namelen, int32_t ftype,
                 bool swap, const HdrLoc &loc) {
  slercClear(se);
  char path[513];
  size_t plen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, path, 512, &plen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), loc.nrm);
    return -1;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    sskgfr_err(se, 27037, errno, loc.stat);
    return -1;
  }
  int32_t rsz = skgfr_get_read_blk_size(path, plen);
  if (rsz < 0) {
    sskgfr_err(se, 27096, 0, 27096, loc.rsz);
    return -1;
  }
  int fd = sopen(path, O_RDONLY | skgfr_cfsdirectio(ctx, path));
  if (fd < 0) {
    sskgfr_err(se, 27041, errno, loc.open);
    return -1;
  }
  Work w;
  size_t done = 0;
  if (lseek64(fd, 0, SEEK_SET) < 0) {
    sskgfr_err(se, 27043, errno, loc.seek);
    quietclose(fd);
    return -1;
  }
  // The position was set to 0 above, and the read uses it through the negative offset. A failed
  // allocation ends in the same error as a short read.
  if (!w.alloc(size_t(rsz)) || sskgfr_pio(fd, w.p, size_t(rsz), -1, false, &done) != rsz) {
    sskgfr_err(se, 27047, errno, loc.shortread);
    quietclose(fd);
    return -1;
  }
  const bool swapped = swap && ftype == SKGF_FT_SWAPPED;
  if (swapped) skgfrbcvt(ctx, w.p, 0);
  if (!wholeold(fd, w, size_t(rsz), swapped, ctx)) {
    sskgfr_err(se, 27047, errno, loc.shortread);
    quietclose(fd);
    return -1;
  }
  if (sskgfr_get32(w.p, 4) <= kMaxBlk) skgfrhblk_cvtpre10(ctx, w.p);
  if (!sskgfr_hdrvalid(w.p)) {
    sskgfr_err(se, 27047, 0, loc.invalid);
    quietclose(fd);
    return -1;
  }
  int32_t bs = int32_t(sskgfr_get32(w.p, 20));
  if (close(fd) != 0) {
    sskgfr_err(se, 27045, errno, loc.close);
    // When only the closing failed, skgfglbsz still delivers the size it read, with the error set,
    // while skgfgb1off reports -1.
    return swap ? bs : -1;
  }
  return bs;
}

}  // namespace

int64_t skgfgb1off(slerc *se, const char *name, size_t namelen) {
  // This caller has no context and asks for no byte swapping, so a header in the other byte order
  // is not converted here, as it is for skgfglbsz.
  static const HdrLoc loc = {7, 14, 3, 8, 3, 5, 6, 7};
  return namedhdr(se, nullptr, name, namelen, 0, false, loc);
}

int32_t skgfglbsz(slerc *se, skgfrctx *ctx, const char *name, size_t namelen, int32_t ftype) {
  SKGFR_TRC(ctx, "skgfglbsz(se=0x%lx, ctx=0x%lx, fname=%.*s)\n", P(se), P(ctx), int(namelen), name);
  static const HdrLoc loc = {5, 7, 2, 7, 5, 3, 4, 6};
  return namedhdr(se, ctx, name, namelen, ftype, true, loc);
}

// ---- create, resize and delete ----

int skgfr_getsoftlinkname(skgfrctx *, slerc *se, const char *path, char *out, size_t room) {
  se->slercoer = 0;
  struct stat st;
  // A path that cannot be examined counts as "not a link" and sets no error. Callers must
  // therefore check the error code after a 0: if it is zero there is no link, otherwise reading
  // the link failed.
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
  char t[513];
  ssize_t n = readlink(path, t, 512);
  if (n < 0) {
    sskgfr_err(se, 27037, errno, 7);
    return 0;
  }
  t[n] = '\0';
  if (t[0] == '/') {
    if (size_t(n) >= room) {
      sskgfr_err(se, 27036, 0, 51);
      return 0;
    }
    memcpy(out, t, size_t(n) + 1);
    return 1;
  }
  // A relative target is relative to the directory of the link. For the link "/u01/data/a" with
  // the target "../b" the result is "/u01/data/../b". One level is resolved, and the dots are left
  // in place.
  const char *slash = strrchr(path, '/');
  size_t dlen = slash ? size_t(slash - path) + 1 : 0;
  if (dlen + size_t(n) + 1 >= 513 || dlen + size_t(n) >= room) {
    sskgfr_err(se, 27036, 0, 51);
    return 0;
  }
  memmove(out, path, dlen);
  memcpy(out + dlen, t, size_t(n) + 1);
  return 1;
}

// Makes the missing directories above a file name. The part after the last slash is not created,
// and a name without a slash needs nothing.
void skgfr_create_path(skgfrctx *, slerc *se, const char *path, size_t pathlen) {
  char p[513];
  size_t n = std::min<size_t>(pathlen, 512);
  memcpy(p, path, n);
  p[n] = '\0';
  char *slash = strrchr(p, '/');
  if (!slash) return;
  slash[1] = '\0';
  // Opening an existing directory for writing fails with EISDIR, which ends the work below just
  // like a success would. Only ENOENT shows that a level is missing.
  int fd = sopen(p, O_RDWR);
  if (fd >= 0) {
    close(fd);
    return;
  }
  if (errno != ENOENT) return;
  size_t len = strlen(p);
  // Starting at 1 skips the root slash. For "/a/b/f" the calls are mkdir of "/a" and then "/a/b".
  // A repeated slash is passed over, since it would name the same level twice.
  for (size_t i = 1; i < len; i++) {
    if (p[i] != '/' || p[i - 1] == '/') continue;
    p[i] = '\0';
    int r = smkdir(p, 0750);
    int err = errno;
    p[i] = '/';
    // Levels that exist already, or that another process makes at the same moment, are accepted.
    if (r != 0 && err != EEXIST) {
      sskgfr_err(se, 27054, err);
      return;
    }
  }
}

// Creates a file, or prepares an existing device, and writes its header. In flags, 0x1 leaves the
// header out, 0x4 allows missing directories to be made and 0x8 lets the name be a link to the
// real target. An nblocks of -1 means that the file is not sized.
void skgfrcre(slerc *se, skgfrctx *ctx, const char *name, size_t namelen, int32_t ftype,
              uint32_t blksz, int32_t nblocks, uint32_t flags) {
  SKGFR_TRC(ctx, "skgfrcre(se=0x%lx, ctx=0x%lx, fname=%.*s, ftype=%d, lblksiz=%d, nblocks=%d)\n",
            P(se), P(ctx), int(namelen), name, ftype, int(blksz), nblocks);
  slercClear(se);
  if (blksz == 0 || blksz % 512 || blksz > kMaxBlk) {
    sskgfr_err(se, 27035, 0, blksz, 1);
    return;
  }
  char path[513], tgt[513];
  size_t plen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, path, 512, &plen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), 1);
    return;
  }
  const char *target = path;
  bool linked = false;
  if (flags & 0x8) {
    if (skgfr_getsoftlinkname(ctx, se, path, tgt, sizeof tgt)) {
      // From here on all work, including the removal after a failure, goes to the link's target.
      // The link itself stays.
      target = tgt;
      linked = true;
    } else if (se->slercoer) {
      return;
    }
  }
  struct stat st;
  bool newfile = false, dev = false;
  if (stat(target, &st) != 0) {
    if (errno != ENOENT) {
      sskgfr_err(se, 27037, errno, 1);
      return;
    }
    newfile = true;
  } else if (isdev(st.st_mode)) {
    dev = true;
  } else if (!(S_ISREG(st.st_mode) && linked)) {
    // A regular file that exists is refused unless it was reached through a link with bit 0x8 set,
    // so a plain name cannot overwrite a file.
    sskgfr_err(se, 27038, 0, 1);
    return;
  }
  Work w;
  if (!w.alloc(blksz)) {
    sskgfr_err(se, 27044, errno, 1);
    return;
  }
  const int64_t h = (flags & 0x1) ? 0 : 1;
  int fd = -1;
  bool created = false;
  // Shared way out after an error: report, close, and remove the file if this call created it. A
  // device, or a linked file that was there before, is left in place.
  auto fail = [&](int32_t code, int err, uint32_t w0 = 0) {
    sskgfr_err(se, code, err, w0);
    if (fd >= 0) quietclose(fd);
    if (created) unlink(target);
  };
  if (newfile) {
    // A limit below what the file needs (the header counts) is an error,
    // also when it is below one block.
    uint64_t m;
    if (blklimit(ctx, blksz, &m)) {
      // With a limit of 1048576 bytes and blocks of 8192, 128 blocks are allowed. Asking for 128
      // then fails, because the header makes it 129.
      int64_t need = nblocks == -1 ? h : int64_t(nblocks) + h;
      if (int64_t(m) < need) {
        sskgfr_err(se, 27039, 0, 3);
        return;
      }
    }
    const int cflags = O_CREAT | O_EXCL | O_RDWR | O_SYNC;
    fd = sopen(target, cflags, 0660);
    if (fd < 0) {
      if (errno == EEXIST) {
        sskgfr_err(se, 27038, errno, 2);
        return;
      }
      if (!(flags & 0x4) || errno != ENOENT) {
        sskgfr_err(se, 27040, errno);
        return;
      }
      skgfr_create_path(ctx, se, target, strlen(target));
      if (se->slercoer) return;
      fd = sopen(target, cflags, 0660);
      if (fd < 0) {
        sskgfr_err(se, errno == EEXIST ? 27038 : 27040, errno, errno == EEXIST ? 2 : 0);
        return;
      }
    }
    created = true;
    if (fstat(fd, &st) != 0) return fail(27037, errno, 2);
    if (skgfr_cfsdirectiofd(ctx, fd)) {
      // Whether direct I/O applies is known only once the file exists, so the file is opened a
      // second time with O_DIRECT. O_CREAT and O_EXCL are left out now, as they would refuse the
      // file just made.
      close(fd);
      fd = sopen(target, O_DIRECT | O_RDWR | O_SYNC);
      if (fd < 0) return fail(27040, errno);
    }
  } else {
    fd = sopen(target, O_RDWR | O_SYNC);
    if (fd < 0) {
      int err = errno;
      sskgfr_err(se, 27041, err, 1);
      if (err == EMFILE) skgfdfdtr(ctx);
      return;
    }
    if (dev && !linked && nblocks != -1 && int64_t(nblocks) - 1 + h >= 0) {
      size_t done = 0;
      // Reading the last block needed shows whether the device is large enough. With 100 blocks, a
      // header and a block size of 8192, the read starts at 819200, which is the 101st block.
      int64_t off = int64_t(blksz) * (int64_t(nblocks) - 1 + h);
      if (sskgfr_pio(fd, w.p, blksz, off, false, &done) != ssize_t(blksz))
        return fail(27042, 0, 1);
    }
  }
  if (h) {
    // Not sizing the file records the blocks it already has, not -1.
    int64_t count = nblocks;
    if (nblocks == -1) {
      uint64_t have = newfile ? 0 : dev ? skgfgrs(fd, 1) : uint64_t(st.st_size);
      // A device of 81920 bytes with blocks of 8192 holds 10, so 9 are recorded beside the header.
      // A new file, or one smaller than a block, records 0.
      count = have / blksz > 0 ? int64_t(have / blksz) - 1 : 0;
    }
    sskgfr_put32(w.p, 32, st.st_mode);
    if (lseek64(fd, 0, SEEK_SET) < 0) return fail(27043, errno, 1);
    sskgfr_fillhdr(se, ctx, w.p, uint32_t(count), blksz, ftype, 2);
    if (se->slercoer) {
      int err = se->slercerrno;
      return fail(27044, err, 2);
    }
    size_t done = 0;
    if (sskgfr_pio(fd, w.p, blksz, -1, true, &done) != ssize_t(blksz)) return fail(27044, errno, 3);
  }
  // Sets the length to the header plus the data blocks. Growing a file this way leaves a hole that
  // reads as zeros, and a linked file that was longer is cut.
  if (!dev && nblocks != -1 && ftruncate64(fd, int64_t(blksz) * (int64_t(nblocks) + h)) != 0)
    return fail(27044, errno, 4);
  int r = close(fd);
  // The descriptor is gone even if close failed, so it is cleared before fail could close it a
  // second time.
  fd = -1;
  if (r != 0) return fail(27045, errno, 1);
}

namespace {

// Direct I/O as skgfr_cfsdirectiofd decides it for a regular file opened
// already, from its file system's magic (known: fstatfs answered).
bool direct_on(const skgfrctx *ctx, bool known, uint32_t fstype) {
  // An unknown file system type gives no direct I/O, and FUSE is excluded before the context's
  // flag is looked at.
  return known && fstype != kFuseMagic &&
         ((ctx->flags & SKGFR_DIRECT) || fstype == kDirectFsMagic ||
          ((ctx->flags & SKGFR_CLUSTER) && fstype == kNfsMagic));
}

// fib and iov of a regular file without a header block, opened on fd with
// skgfofi's flags: what skgfifi and skgfofi leave in them.
void seal_opened(skgfrctx *ctx, skgffib *fib, skgfiov *iov, int fd, const struct stat &st, bool direct,
                 int32_t nblocks, uint32_t maxaio, uint32_t flags, int64_t fstype) {
  // A regular file answers no sector size of its own.
  int64_t sim = 0;
  fib->pblksiz = sskgfr_getnum(ctx, "_simulate_disk_sectorsize", &sim, 0, 0) && sim ? uint32_t(sim) : 512;
  snprintf(fib->sys.devid, sizeof fib->sys.devid, "%llu", (unsigned long long)st.st_dev);
  fib->serr = 0;
  fib->maxvec = 16;
  fib->sys.blk1off = 0;
  // There is no header block here, so the last block and the number of blocks are the same figure.
  fib->sys.lastblk = fib->filsiz = nblocks;
  fib->fibflags &= uint8_t(~SKGF_FIB_NODIRECT);
  if (!direct) fib->fibflags |= SKGF_FIB_NODIRECT;
  fib->sys.uftype = st.st_mode;
  fib->sys.seal = SKGF_SEAL;
  memset(&iov->sys, 0, sizeof iov->sys);
  // The open file is counted here. Callers must not count it themselves, and after this call they
  // close through skgfcfi, which takes it off again.
  ctx->nopen++;
  iov->fib = fib;
  iov->ivflags = flags;
  iov->sys.fd = fd;
  iov->sys.syncflags = (flags & 0xC) ? 4 : 0;
  iov->sys.offset = -1;
  if (flags & 0x20) fib->sys.sysflags &= ~1u;
  set_caps(ctx, iov, fd, false, direct, maxaio, fstype);
  iov->sys.seal = SKGF_SEAL;
  if (sskgfr_tracing(ctx)) {
    skgftfb(ctx, fib);
    skgftiv(ctx, iov);
  }
}

}  // namespace

// Creates and opens a file without a header in one go and returns 1, or 0 with the error set.
// After a failure past the open the new file is removed. The caller must supply a block size and
// SKGF_FIB_NOHDR.
int skgfrcreo(slerc *se, skgfrctx *ctx, skgffib *fib, skgfiov *iov, const char *name, size_t namelen,
              int32_t nblocks, uint32_t maxaio, uint32_t flags) {
  SKGFR_TRC(ctx,
            "skgfrcreo(se=0x%lx, ctx=0x%lx, fib=0x%lx, iov=0x%lx, fname=%.*s, nblocks=%d, maxaio=%u, flags=0x%x)\n",
            P(se), P(ctx), P(fib), P(iov), int(namelen), name, nblocks, maxaio, flags);
  if (nblocks == -1) nblocks = 0;   // not sized
  const uint32_t lbs = fib->lblksiz;
  if (!file_call_start(se, fib, name, namelen, lbs == 0 || !(fib->fibflags & SKGF_FIB_NOHDR) || nblocks < 0, 3))
    return 0;
  uint64_t m;
  // Both size tests stand before the open, so a refusal leaves no file behind.
  if (blklimit(ctx, lbs, &m) && int64_t(m) < int64_t(nblocks)) {
    sskgfr_err(se, 27039, 0, 5);
    return 0;
  }
  if (ctx->nopen == ctx->maxopen) {
    sskgfr_err(se, 27077);
    return 0;
  }
  // O_EXCL: never a file that is there already, nor one a link names.
  int fd = sopen(fib->fname, O_CREAT | O_EXCL | O_RDWR | ((flags & 0xC) ? O_SYNC : 0), 0660);
  if (fd < 0) {
    int err = errno;
    sskgfr_err(se, err == EEXIST ? 27038 : 27040, err, err == EEXIST ? 2 : 0);
    if (err == EMFILE) skgfdfdtr(ctx);
    return 0;
  }
  auto fail = [&](int32_t code, int err, uint32_t w0) {
    sskgfr_err(se, code, err, w0);
    quietclose(fd);
    unlink(fib->fname);
    return 0;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(27037, errno, 6);
  struct statfs fs;
  bool known = fstatfs(fd, &fs) == 0;
  uint32_t fstype = known ? uint32_t(fs.f_type) : 0;
  if (fstype == kNfsMagic && !(fib->fibflags & SKGF_FIB_NONFSCHK) &&
      !skgfrnfschk(se, ctx, fib->fname, uint64_t(st.st_dev), fib->ftype)) {
    quietclose(fd);
    unlink(fib->fname);
    return 0;
  }
  const bool direct = direct_on(ctx, known, fstype);
  // F_SETFL replaces the changeable status flags by the one given. On Linux it does not alter the
  // access mode or O_SYNC, so those stay as they were opened.
  if (direct && fcntl(fd, F_SETFL, O_DIRECT) != 0) return fail(27040, errno, 7);
  if (nblocks && ftruncate64(fd, int64_t(lbs) * nblocks) != 0) return fail(27044, errno, 8);
  seal_opened(ctx, fib, iov, fd, st, direct, nblocks, maxaio, flags, known ? int64_t(fstype) : -1);
  return 1;
}

// A short road for opening a plain local file with one open instead of the two that skgfifi and
// skgfofi need. It returns 1 when the file is open. A 0 comes with a clean error record and means
// that nothing was decided, so the caller has to go through the two methods.
int skgfrifo(slerc *se, skgfrctx *ctx, skgffib *fib, skgfiov *iov, const char *name, size_t namelen,
             uint32_t maxaio, uint32_t flags) {
  SKGFR_TRC(ctx, "skgfrifo(se=0x%lx, ctx=0x%lx, fib=0x%lx, iov=0x%lx, fname=%.*s, maxaio=%u, flags=0x%x)\n",
            P(se), P(ctx), P(fib), P(iov), int(namelen), name, maxaio, flags);
  const uint32_t lbs = fib->lblksiz;
  // An iov that is still open is left to skgfofi, which closes it before it is used again.
  const bool busy = iov->sys.seal == SKGF_SEAL && iov->sys.fd;
  if (!file_call_start(se, fib, name, namelen, lbs == 0 || !(fib->fibflags & SKGF_FIB_NOHDR) || busy, 2) ||
      ctx->nopen == ctx->maxopen) {
    slercClear(se);
    return 0;
  }
  // A read-only open of a FIFO would wait for a writer: such an open
  // does not wait, and the flag goes again with the direct-I/O choice.
  const bool rdonly = !(flags & 0x2);
  const int oflags = (rdonly ? O_RDONLY | O_NONBLOCK : O_RDWR) | ((flags & 0xC) ? O_SYNC : 0);
  // Direct I/O asked of every file is asked at the open; a file system
  // that refuses it (or should not have it) is sorted out below.
  bool direct = ctx->flags & SKGFR_DIRECT;
  int fd = sopen(fib->fname, oflags | (direct ? O_DIRECT : 0));
  struct stat st;
  struct statfs fs;
  // Anything but a plain regular file on a local file system, sized in
  // whole blocks within the limits, takes the two-step road, which
  // reports what is wrong.
  auto other = [&] {
    if (fd >= 0) quietclose(fd);
    // Clears whatever has been entered in the system part, so that fib is unsealed again when the
    // other road starts.
    memset(&fib->sys, 0, sizeof fib->sys);
    slercClear(se);
    return 0;
  };
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) % lbs ||
      fstatfs(fd, &fs) != 0 || uint32_t(fs.f_type) == kNfsMagic)
    return other();
  const uint32_t fstype = uint32_t(fs.f_type);
  const int32_t nblocks = int32_t(uint64_t(st.st_size) / lbs);
  uint64_t m;
  if (blklimit(ctx, lbs, &m) && m != 0xFFFFFFFFull && int64_t(m) < int64_t(nblocks)) return other();
  const bool want = direct_on(ctx, true, fstype);
  // Setting the flags to just O_DIRECT or 0 also removes the O_NONBLOCK of a read-only open, which
  // is why that case takes this call even if the direct setting was right.
  if ((want != direct || rdonly) && fcntl(fd, F_SETFL, want ? O_DIRECT : 0) != 0) return other();
  direct = want;
  ctx->openretries = 0;
  seal_opened(ctx, fib, iov, fd, st, direct, nblocks, maxaio, flags, int64_t(fstype));
  return 1;
}

// Resizes a file, or sets the used part of a device, and rewrites the header if there is one. With
// nblocks at -1 the size stays and only the header is renewed.
void skgfrsz(slerc *se, skgfrctx *ctx, skgffib *fib, int32_t nblocks) {
  SKGFR_TRC(ctx, "skgfrsz(se=0x%lx, ctx=0x%lx, fib=0x%lx, nblocks=%d)\n", P(se), P(ctx), P(fib), nblocks);
  slercClear(se);
  struct stat st;
  if (!fibstat(se, fib, &st, 7, 3, 9)) return;
  const uint32_t lbs = fib->lblksiz;
  const bool dev = isdev(st.st_mode);
  const int64_t h = (fib->fibflags & SKGF_FIB_NOHDR) ? 0 : 1;
  if (!dev) {
    // Cutting a file to zero data blocks is allowed even if its present size is uneven, as the odd
    // bytes disappear anyway.
    if (nblocks != 0 && uint64_t(st.st_size) % lbs) {
      sskgfr_err(se, 27046, 0, 2);
      return;
    }
    uint64_t m;
    if (blklimit(ctx, lbs, &m)) {
      int64_t need = nblocks == -1 ? h : int64_t(nblocks) + h;
      if (int64_t(m) < need) {
        sskgfr_err(se, 27039, 0, 4);
        return;
      }
    }
  }
  int fd = sopen(fib->fname, O_RDWR | skgfr_cfsdirectio(ctx, fib->fname));
  if (fd < 0) {
    sskgfr_err(se, 27041, errno, 4);
    return;
  }
  Work w;
  auto fail = [&](int32_t code, int err, uint32_t w0) {
    sskgfr_err(se, code, err, w0);
    quietclose(fd);
  };
  if (!w.alloc(lbs)) return fail(27044, errno, 5);
  uint64_t devsize = dev ? skgfgrs(fd, 1) : 0;
  if (h) {
    fib->sys.blk1off = lbs;
    // "Leave the size" keeps the block count the file already has.
    int64_t count = nblocks;
    if (nblocks == -1) {
      int64_t have = dev ? (devsize ? int64_t(devsize / lbs) : 0) : int64_t(uint64_t(st.st_size) / lbs);
      count = have > 0 ? have - 1 : 0;
    }
    sskgfr_put32(w.p, 32, st.st_mode);
    if (lseek64(fd, 0, SEEK_SET) < 0) return fail(27043, errno, 4);
    sskgfr_fillhdr(se, ctx, w.p, uint32_t(count), lbs, fib->ftype, 6);
    if (se->slercoer) return fail(27044, se->slercerrno, 6);
    size_t done = 0;
    if (sskgfr_pio(fd, w.p, lbs, -1, true, &done) != ssize_t(lbs)) return fail(27044, errno, 7);
  }
  if (!dev) {
    if (nblocks == -1) {
      // For a file that was not sized both counts become -1, here and in the assignment below;
      // skgfrfb can fill them from the real size.
      fib->sys.lastblk = -1;
    } else {
      if (ftruncate64(fd, int64_t(lbs) * (int64_t(nblocks) + h)) != 0) return fail(27059, errno, 2);
      fib->sys.lastblk = int32_t(int64_t(nblocks) + h);
    }
    fib->filsiz = nblocks;
  } else if (nblocks == -1) {
    if (devsize == 0) {
      fib->sys.lastblk = fib->filsiz = -1;
    } else {
      int64_t n = int64_t(devsize / lbs);
      fib->sys.lastblk = int32_t(n);
      fib->filsiz = int32_t(n - 1);
    }
  } else {
    int64_t want = int64_t(nblocks) + h;
    bool ok;
    // With the size of the device unknown, the last wanted block is read as a test. For nblocks 9
    // and a header, want is 10 and the read begins at nine block lengths. With a known size a
    // comparison is enough.
    if (devsize == 0) {
      size_t done = 0;
      ok = sskgfr_pio(fd, w.p, lbs, int64_t(lbs) * (want - 1), false, &done) == ssize_t(lbs);
      if (!ok) sskgfr_err(se, 27042, 0, 2);
    } else {
      ok = want <= int64_t(devsize / lbs);
      if (!ok) sskgfr_err(se, 27042, 0, 3);
    }
    if (ok) {
      fib->sys.lastblk = int32_t(want);
      fib->filsiz = int32_t(want - 1);
    } else {
      fib->sys.lastblk = 0;
    }
  }
  if (close(fd) != 0) sskgfr_err(se, 27045, errno, 4);
  if (sskgfr_tracing(ctx)) skgftfb(ctx, fib);
}

// Returns 1 for removed, 2 for missing and 4 for other errors. With bit 0x1 a link goes together
// with its target, with 0x2 alone only the target goes, and without either the name itself is
// unlinked. A device returns 1 and is left alone.
int skgfrdel(slerc *se, skgfrctx *ctx, const char *name, size_t namelen, int32_t ftype,
             uint32_t flags) {
  SKGFR_TRC(ctx, "skgfrdel(se=0x%lx, ctx=0x%lx, fname=%.*s, ftype=%d)\n", P(se), P(ctx), int(namelen),
            name, ftype);
  slercClear(se);
  char path[513], tgt[513];
  size_t plen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, path, 512, &plen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), 4);
    return 4;
  }
  bool link = false;
  if (flags & 0x3) {
    link = skgfr_getsoftlinkname(ctx, se, path, tgt, sizeof tgt);
    if (!link && se->slercoer) return 4;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    int err = errno;
    sskgfr_err(se, 27037, err, 6);
    return err == ENOENT ? 2 : 4;
  }
  if (isdev(st.st_mode)) return 1;
  auto rm = [se](const char *p) {
    if (unlink(p) == 0) return 0;
    int err = errno;
    sskgfr_err(se, 27056, err);
    return err == ENOENT ? 2 : 4;
  };
  // The target goes first. If that fails, the link is still there and still leads to the file.
  if (link)
    if (int r = rm(tgt)) return r;
  if ((flags & 0x1) || !link)
    if (int r = rm(path)) return r;
  return 1;
}

int skgfrddel(slerc *se, const char *name, size_t namelen) {
  slercClear(se);
  char path[513];
  size_t plen = 0;
  if (int32_t c = sskgfr_normalise(name, namelen, path, 512, &plen)) {
    sskgfr_err(se, 27036, 0, uint32_t(c), 11);
    return 4;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    int err = errno;
    sskgfr_err(se, 27037, err, 11);
    return err == ENOENT ? 2 : 4;
  }
  if (!S_ISDIR(st.st_mode)) {
    sskgfr_err(se, 27037, 0, 12);
    return 4;
  }
  char b[513];
  // readlink fails with EINVAL on something that is not a link, so this is a real directory and
  // rmdir removes it, provided it is empty. A link to a directory is unlinked and the directory
  // stays.
  if (readlink(path, b, 512) < 0 && errno == EINVAL) {
    if (rmdir(path) != 0) {
      sskgfr_err(se, 27093, errno);
      return 4;
    }
  } else if (unlink(path) != 0) {
    sskgfr_err(se, 27056, errno);
    return 4;
  }
  return 1;
}

// Tells whether second leads to first through a chain of links, comparing the names as written.
// The number of steps is bounded at 22, so a chain that runs in a circle ends with 0.
int skgfrfcs(slerc *se, skgfrctx *ctx, const char *first, const char *second) {
  if (strcmp(first, second) == 0) return 1;
  char cur[513], next[513];
  snprintf(cur, sizeof cur, "%s", second);
  for (int i = 0; i < 22; i++) {
    if (!skgfr_getsoftlinkname(ctx, se, cur, next, sizeof next)) break;
    if (strcmp(first, next) == 0) return 1;
    memcpy(cur, next, sizeof cur);
  }
  return 0;
}

// ---- asynchronous submission and the completion handling it relies on ----

namespace {
// The write seam sees each asynchronous write as it sees a synchronous
// one, before the kernel does: an errno refuses it, a lower length makes
// it a short write.
int seam_write(struct iocb *cb) {
  if (cb->aio_lio_opcode == IO_CMD_PWRITE) sskgfr_pc_point('W', cb->aio_fildes, nullptr);
  if (cb->aio_lio_opcode != IO_CMD_PWRITE || !g_faults || !g_faults->write) return 0;
  size_t len = cb->u.c.nbytes;
  if (int err = g_faults->write(cb->aio_fildes, &len, uint64_t(cb->u.c.offset))) return err;
  // The hook can shorten the request but not lengthen it. A shortened request is reported by
  // skgfrciohdlr later only against the length stored here. Vectored writes do not pass through
  // the hook.
  if (len < cb->u.c.nbytes) cb->u.c.nbytes = len;
  return 0;
}
}  // namespace

// Submits one read or write. The request block lies in the caller's status block, and both it and
// the buffer must stay in place until the completion has been collected. The result is 0, or -1
// with errno, and EAGAIN means that the queue is full.
int skgfr_aiorw64(skgfrctx *ctx, int fd, void *buf, size_t len, uint64_t offset,
                  skgfiosbsys *sys, int write) {
  if (ctx->aiopend >= ctx->aiolimit) {
    errno = EAGAIN;
    return -1;
  }
  SKGFR_TRC(ctx, "skgfr_prep_io: siosb=%lx fd=%d buf=%lx count=%d offset=%d type=%d\n", P(sys), fd,
            P(buf), int(len), int(offset), write ? 1 : 0);
  struct iocb *cb = &sys->iocb;
  if (write) io_prep_pwrite(cb, fd, buf, len, (long long)offset);
  else io_prep_pread(cb, fd, buf, len, (long long)offset);
  // skgfr_reap64 finds the request through this pointer, since the kernel hands the data field
  // back with the event.
  cb->data = cb;
  sys->aiores = 0;
  // The states are 0 for not submitted, 1 for complete and 2 for in flight. The request is marked
  // in flight before it is submitted, and each refusal below sets it back to 0.
  sys->aiostate = 2;
  if (int err = seam_write(cb)) {
    sys->aiostate = 0;
    errno = err;
    return -1;
  }
  SKGFR_TRC(ctx, "skgfr_aiorw64:aiocb=%lx type=%d\n", P(cb), write ? 1 : 0);
  if (g_rfaults && g_rfaults->submit) {
    if (int err = g_rfaults->submit(1)) {
      sys->aiostate = 0;
      errno = err;
      return -1;
    }
  }
  struct iocb *list[1] = {cb};
  int r = io_submit(ctx->aioctx, 1, list);
  SKGFR_TRC(ctx, "skgfr_aiorw64:io_submit returned %d %d\n", r, 1);
  if (r != 1) {
    sys->aiostate = 0;
    errno = r < 0 ? -r : EAGAIN;
    return -1;
  }
  ctx->aiopend++;
  SKGFR_TRC(ctx, "skgfr_aiorw64: aiopend_skgfrctx=%d\n", ctx->aiopend);
  return 0;
}

int skgfr_lio_listio64(skgfrctx *ctx, int mode, struct iocb **list, int count, uint32_t) {
  if (mode == 0) {
    errno = ENOSYS;
    return -1;
  }
  if (mode != 1) {
    errno = EINVAL;
    return -1;
  }
  // Takes only what the queue has room for. With a limit of 128, 120 in flight and a count of 16,
  // 8 are submitted; the other 8 get state 0, and the call returns -1 with EAGAIN.
  int n = std::min(count, ctx->aiolimit - ctx->aiopend);
  for (int i = 0; i < n; i++)
    SKGFR_TRC(ctx, "skgfr_lio_listio64:aiocb=%lx type=%d\n", P(list[i]), int(list[i]->aio_lio_opcode));
  // A write the seam refuses fails alone: those before it go, those after
  // it are not submitted, as a run of single writes would stop there.
  int refused = -1, refusal = 0;
  for (int i = 0; i < n && refused < 0; i++)
    if (int err = seam_write(list[i])) refused = i, refusal = err;
  if (refused >= 0) n = refused;
  int r = 0;
  if (n >= 1 && g_rfaults && g_rfaults->submit) {
    if (int err = g_rfaults->submit(n)) {
      for (int i = 0; i < count; i++) sskgfr_sysof(list[i])->aiostate = 0;
      errno = err;
      return -1;
    }
  }
  if (n >= 1) {
    r = io_submit(ctx->aioctx, n, list);
    SKGFR_TRC(ctx, "skgfr_lio_listio64:io_submit returned %d %d %d\n", r, n, count);
    if (r > 0) ctx->aiopend += r;
  }
  SKGFR_TRC(ctx, "skgfr_lio_listio: aiopend_skgfrctx=%d\n", ctx->aiopend);
  int submitted = r > 0 ? r : 0;
  // The kernel takes requests from the front of the list, so those behind the accepted number were
  // not submitted. The caller can tell by their state 0 which to submit again.
  for (int i = submitted; i < count; i++) sskgfr_sysof(list[i])->aiostate = 0;
  // If everything before the refused write went out, that write is marked complete with its error,
  // and skgfr_error64 will report it. If the kernel took fewer, it keeps state 0 like the others
  // that were not submitted.
  if (refused >= 0 && submitted == refused) {
    skgfiosbsys *sys = sskgfr_sysof(list[refused]);
    sys->aiostate = 1;
    sys->aiores = -refusal;
    errno = refusal;
    return -1;
  }
  if (submitted == count) return 0;
  errno = r == -EINVAL ? EINVAL : EAGAIN;
  return -1;
}

// Answers in the manner of aio_error: 0 for success, a positive errno for a failed request,
// EINPROGRESS while it runs and EAGAIN if it was never submitted. A result of -1 means that the
// call itself was wrong.
int skgfr_error64(skgfrctx *ctx, struct iocb *cb) {
  if (!cb) {
    errno = EINVAL;
    return -1;
  }
  skgfiosbsys *sys = sskgfr_sysof(cb);
  switch (sys->aiostate) {
    case 0: return EAGAIN;
    case 1:
      if (sys->aiores >= 0) return 0;
      SKGFR_TRC(ctx, "skgfr_error64: aiocb=%lx complete error=%ld\n", P(cb), long(-sys->aiores));
      return -sys->aiores;
    case 2: return EINPROGRESS;
    default:
      errno = EINVAL;
      return -1;
  }
}

long skgfr_return64(skgfrctx *ctx, struct iocb *cb) {
  skgfiosbsys *sys = sskgfr_sysof(cb);
  switch (sys->aiostate) {
    case 1:
      if (sys->aiores >= 0) return sys->aiores;
      SKGFR_TRC(ctx, "skgfr_return64: aiocb=%lx complete error=%ld\n", P(cb), long(-sys->aiores));
      errno = -sys->aiores;
      return -1;
    // A running request gives the negative code directly, unlike a failed one, which gives -1 and
    // sets errno.
    case 2: return -EINPROGRESS;
    default:
      errno = EINVAL;
      return -1;
  }
}

void skgfr_aio_warning(skgfrctx *ctx) {
  if (!sskgfr_cbtracing(ctx) || (ctx->flags & SKGFR_EAGAINWARN)) return;
  SKGFR_CBTRC(ctx, "WARNING:io_submit failed due to kernel limitations MAXAIO for process=%d pending aio=%d\n",
              ctx->aiolimit, ctx->aiopend);
  long mx, nr;
  if (!readnum("/proc/sys/fs/aio-max-nr", &mx) || !readnum("/proc/sys/fs/aio-nr", &nr)) return;
  SKGFR_CBTRC(ctx, "WARNING:asynch I/O kernel limits is set at AIO-MAX-NR=%d AIO-NR=%d\n", int(mx), int(nr));
  // The flag is shared with skgfrciohdlr, so after either has warned the other stays quiet. It is
  // set only after the kernel's figures were read, so a failed read lets the warning come again.
  ctx->flags |= SKGFR_EAGAINWARN;
}

namespace {

// Bytes a request block transfers (a vector's pair lengths added up).
size_t cbbytes(const struct iocb *cb) {
  if (cb->aio_lio_opcode == IO_CMD_PREADV || cb->aio_lio_opcode == IO_CMD_PWRITEV) {
    const struct iovec *v = static_cast<const struct iovec *>(cb->u.v.vec);
    size_t n = 0;
    for (size_t i = 0; i < size_t(cb->u.v.nr); i++) n += v[i].iov_len;
    return n;
  }
  return cb->u.c.nbytes;
}

}  // namespace

// Finishes a request. Bit 0x1 of flags appends it to the done list and 0x2 settles its status now.
// With 0x1 alone the settling is put off: bit 0x4 in qstatus marks it, and reaped calls again with
// 0x2 before the block is handed over.
void skgfrciohdlr(skgfrctx *ctx, skgfiosbsys *sys, struct iocb *cb, int err, uint32_t flags) {
  skgfiosb *sb = sskgfr_iosbof(sys);
  if (flags & 0x1) {
    skgfrlnk *head = &ctx->donelist;
    sys->link.next = head;
    sys->link.prev = head->prev;
    head->prev->next = &sys->link;
    head->prev = &sys->link;
    ctx->aiodone++;
    SKGFR_TRC(ctx, "skgfrciohdlr:  added iosb=0x%lx to done list\n", P(sb));
    if (!(flags & 0x2)) {
      sys->qstatus |= 0x4;
      SKGFR_TRC(ctx, "skgfrciohdlr: setting CIOHDLR bit on  iosb=0x%lx\n", P(sb));
      return;
    }
  }
  // A status block without an error record gets a local one, so the code below can report in one
  // way; the status field still tells the caller of the failure.
  slerc spare{};
  slerc *se = sb->se ? sb->se : &spare;
  slercClear(se);
  se->slercerrno = err;
  const size_t want = cbbytes(cb);
  // A request that the kernel turned away with EAGAIN is done again synchronously from the values
  // in its request block. To the caller it then looks like a normal completion.
  if ((ctx->flags & SKGFR_SYNCREDO) || err == EAGAIN) {
    if (!(ctx->flags & SKGFR_EAGAINWARN)) {
      SKGFR_ALERT(ctx, "WARNING:ASYNCH I/O failed with EAGAIN error. Trying synchrnously \n");
      SKGFR_CBTRC(ctx, "WARNING:ASYNCH I/O failed with EAGAIN error. Trying synchrnously \n");
      ctx->flags |= SKGFR_EAGAINWARN;
    }
    const bool write = cb->aio_lio_opcode == IO_CMD_PWRITE || cb->aio_lio_opcode == IO_CMD_PWRITEV;
    size_t done = 0;
    ssize_t r;
    if (cb->aio_lio_opcode == IO_CMD_PREADV || cb->aio_lio_opcode == IO_CMD_PWRITEV)
      r = sskgfr_vio(cb->aio_fildes, static_cast<const struct iovec *>(cb->u.v.vec), cb->u.v.nr,
                     cb->u.v.offset, write, &done);
    else
      r = sskgfr_pio(cb->aio_fildes, cb->u.c.buf, cb->u.c.nbytes, cb->u.c.offset, write, &done);
    if (r >= 0 && size_t(r) == want) {
      if (sb->tim) *sb->tim = sskgfr_elapsed(sys->aiostart, sskgfr_now());
      sb->status = SKGF_ST_DONE;
      skgfr_setwrc(ctx, sb);
    } else {
      sskgfr_err(se, 27072, r < 0 ? errno : 0, 6, uint32_t(r), uint32_t(want));
      sb->status = SKGF_ST_FAILED;
    }
  } else if (err == 0) {
    long res = skgfr_return64(ctx, cb);
    // A vector's nbytes counts buffers; its transfer is checked in bytes.
    if (res < 0 || size_t(res) != want) {
      SKGFR_TRC(ctx, "skgfrciohdlr: oer(27085) iosb=%lx aiocb=%lx\n", P(sb), P(cb));
      sskgfr_err(se, 27085, 0, uint32_t(res), sys->nbytes);
      sb->status = SKGF_ST_FAILED;
    } else {
      if (sb->tim) *sb->tim = sskgfr_elapsed(sys->aiostart, sskgfr_now());
      sb->status = SKGF_ST_DONE;
      skgfr_setwrc(ctx, sb);
    }
  } else {
    sskgfr_err(se, 27061, err, uint32_t(sys->aiores), sys->nbytes);
    sb->status = SKGF_ST_FAILED;
  }
  SKGFR_TRC(ctx, "skgfrciohdlr: clearing CIOHDLR bit on  iosb=0x%lx\n", P(sb));
  sys->qstatus &= ~0x4u;
}

// Collects up to 128 completions. It returns their number when at least minimum came, otherwise -1
// with errno. Completions may have been handled even in that case, so callers must read outcount
// too. An outlist must have room for 128 entries.
int skgfr_reap64(skgfrctx *ctx, struct timespec *tmo, int minimum, struct iocb **outlist,
                 uint32_t, int *outcount, int deferred) {
  *outcount = 0;
  if (ctx->aiopend == 0) return 0;
  errno = 0;
  struct io_event ev[128];
  int r = g_getevents ? g_getevents(ctx->aioctx, minimum, 128, ev, tmo)
                      : io_getevents(ctx->aioctx, minimum, 128, ev, tmo);
  SKGFR_TRC(ctx, "skgfr_reap64: io_getevents returned %d\n", r);
  if (r <= 0) {
    SKGFR_TRC(ctx, "skgfr_reap64: errno %d\n", errno);
    if (r < 0) {
      // libaio returns the negative error, while a replaced function may return -1 and set errno;
      // both forms lead to the same error value here.
      int err = r == -1 ? (errno ? errno : -r) : -r;
      if (err != ETIMEDOUT) {
        errno = err;
        return -1;
      }
    }
    // A limit of 600 seconds is what skgfrliopo uses for a wait without end. Running out of it is
    // worth a warning and gives ETIME, while a shorter limit gives EAGAIN.
    if (tmo && tmo->tv_sec > 599) {
      SKGFR_ALERT(ctx, "WARNING:io_getevents timed out %d sec\n", int(tmo->tv_sec));
      SKGFR_CBTRC(ctx, "WARNING:io_getevents timed out %d sec\n", int(tmo->tv_sec));
      errno = ETIME;
      return -1;
    }
    errno = EAGAIN;
    return -1;
  }
  for (int i = 0; i < r; i++) {
    struct iocb *cb = static_cast<struct iocb *>(ev[i].data);
    skgfiosbsys *sys = sskgfr_sysof(cb);
    SKGFR_TRC(ctx, "skgfr_reap64: aiocb=%lx key=%d error=%ld\n", P(cb), sys->aiostate, long(ev[i].res));
    sys->aiostate = 1;
    sys->aiores = int32_t(long(ev[i].res));
    // With deferred set the handler only queues the request, and otherwise it settles the status
    // at once.
    skgfrciohdlr(ctx, sys, cb, skgfr_error64(ctx, cb), deferred ? 0x1 : 0x3);
    if (outlist) outlist[i] = cb;
  }
  ctx->aiopend -= r;
  SKGFR_TRC(ctx, "skgfr_reap64: aiopend_skgfrctx=%d\n", ctx->aiopend);
  *outcount = r;
  if (r >= minimum) return r;
  // Too few came. EAGAIN means that others are still in flight and waiting again can help; E2BIG
  // means that nothing is left and the minimum cannot be reached.
  errno = ctx->aiopend ? EAGAIN : E2BIG;
  return -1;
}

// Waits until one of the listed requests is complete, count requests have been collected or
// nothing is in flight. The list is checked before each wait, so a request that finished earlier
// returns at once. Completions are queued with their settling put off.
int skgfr_suspend64(skgfrctx *ctx, struct iocb **list, int count, struct timespec *tmo) {
  SKGFR_TRC(ctx, "skgfr_suspend64: nent %d\n", count);
  int total = 0;
  for (;;) {
    for (int i = 0; list && i < count; i++) {
      if (!list[i]) continue;
      skgfiosbsys *sys = sskgfr_sysof(list[i]);
      if (sys->aiostate == 1) {
        SKGFR_TRC(ctx, "skgfr_suspend64: aiocb=%lx key=%d count=%ld\n", P(list[i]), sys->aiostate,
                  long(sys->aiores));
        return total;
      }
    }
    if (total >= count || ctx->aiopend == 0) return total;
    int got = 0;
    int r = skgfr_reap64(ctx, tmo, 1, nullptr, 0, &got, 1);
    total += got;
    if (r < 0 && got == 0) return total;
  }
}

namespace {

// Moves up to max status blocks completed at submission onto donelist, the
// oldest first; returns how many moved.
int movesyncdone(skgfrctx *ctx, int max) {
  int moved = 0;
  while (moved < max && ctx->syncdone.next != &ctx->syncdone) {
    // The oldest entry is at the tail of syncdone, while donelist is read from its head, so taking
    // from one end and appending to the other keeps the order. The cast works because the link is
    // at the start of the system part.
    skgfrlnk *l = ctx->syncdone.prev;
    sskgfr_lnkunlink(l);
    skgfiosbsys *sys = reinterpret_cast<skgfiosbsys *>(l);
    skgfiosb *sb = sskgfr_iosbof(sys);
    sb->status = SKGF_ST_DONE;
    skgfr_setwrc(ctx, sb);
    l->next = &ctx->donelist;
    l->prev = ctx->donelist.prev;
    ctx->donelist.prev->next = l;
    ctx->donelist.prev = l;
    // Requests completed at submission count in aiopend until they are moved here, and from then
    // on in aiodone.
    ctx->aiopend--;
    ctx->aiodone++;
    moved++;
  }
  return moved;
}

// Takes a status block off donelist and hands it to the caller.
void reaped(skgfrctx *ctx, skgfiosbsys *sys) {
  // A completion that was put off is settled first, so the caller receives a block with its final
  // status. Bit 0x1 then marks it as handed over, which skgfrchk tests, and the file's own count
  // drops so that skgfcfi can close it.
  if (sys->qstatus & 0x4) skgfrciohdlr(ctx, sys, &sys->iocb, skgfr_error64(ctx, &sys->iocb), 0x2);
  sskgfr_lnkunlink(&sys->link);
  ctx->aiodone--;
  sys->qstatus |= 0x1;
  if (sys->iovsys) sys->iovsys->aiopend--;
}

// Hundredths of a second into a kernel timeout.
struct timespec hundredths(int64_t t) {
  // A value of 150 becomes 1 second and 500000000 nanoseconds.
  struct timespec ts;
  ts.tv_sec = time_t(t / 100);
  ts.tv_nsec = long(t % 100) * 10000000L;
  return ts;
}

}  // namespace

// Collects completions until count is reached, nothing is in flight or the time is up. A negative
// timeout waits without end, and 0 makes one pass. It returns 1 when interrupted or when count is
// 0; otherwise it returns 0, with se showing whether there was an error.
int skgfrliopo(slerc *se, skgfrctx *ctx, int count, int, int interruptible, int timeout) {
  if (count == 0) return 1;
  const bool endless = timeout < 0;
  int64_t left = endless ? 0 : timeout;  // hundredths still to wait
  // The endless wait is cut into slices of 600 seconds. skgfr_reap64 recognises that length and
  // answers with ETIME, which is counted below.
  struct timespec ts = endless ? timespec{600, 0} : hundredths(left);
  int64_t slicelimit = -1;
  int64_t slices = 0;
  int got = 0;
  while (ctx->aiopend > 0 && got < count) {
    const bool timed = !endless && left > 0;
    const uint64_t start = timed ? sltrgatime64() / 10 : 0;
    // Asking for more than is in flight could not be satisfied, and the event array of
    // skgfr_reap64 holds 128.
    int min = std::min({count - got, 128, int(ctx->aiopend)});
    int n = 0;
    int r = skgfr_reap64(ctx, &ts, min, nullptr, 0, &n, 0);
    int err = errno;
    // Added before the result is judged, because a -1 can come together with some completions.
    got += n;
    bool usedup = false;
    if (timed) {
      uint64_t now = sltrgatime64() / 10;
      left -= int64_t(now >= start ? now - start : 0);
      if (left <= 0) {
        left = 0;
        usedup = true;
      }
      ts = hundredths(left);
    }
    if (r >= 0) {
      if (usedup || timeout == 0) return 0;
      continue;
    }
    switch (err) {
      case EINTR:
        // This is how the signal from skgfrpst reaches the caller. A caller that cannot be
        // interrupted goes on waiting for just the time that remains, since left was reduced
        // above.
        if (interruptible) return 1;
        if (usedup || timeout == 0) return 0;
        continue;
      case EAGAIN:
      case ENOMEM:
        return 0;
      case ETIME:
        if (!endless) return 0;
        // The parameter is looked up once, after the first slice has run out. Without callbacks
        // 100 slices are allowed, which is 60000 seconds; a missing or non-positive value gives 1.
        if (slicelimit < 0) {
          if (!ctx->cbk || !ctx->cbk->getparam_skgcb) slicelimit = 100;
          else if (!sskgfr_getnum(ctx, "_aiowait_timeouts", &slicelimit, 1, 0) || slicelimit <= 0)
            slicelimit = 1;
        }
        if (++slices >= slicelimit) {
          sskgfr_err(se, 27062);
          return 0;
        }
        continue;
      default:
        sskgfr_err(se, 27083, err);
        return 0;
    }
  }
  return 0;
}

int skgfospo(slerc *se, skgfrctx *ctx, int count, int wait, uint32_t flags, int timeout) {
  slercClear(se);
  if (ctx->aiopend == 0) return 0;
  // Requests that completed at submission are used first. If they are not enough, syncdone is
  // empty afterwards, so aiopend then counts just what the kernel holds and the wait below cannot
  // ask for events that will not come.
  int moved = movesyncdone(ctx, count);
  if (moved >= count) return 0;
  return skgfrliopo(se, ctx, count - moved, wait, (flags & 0x2) != 0, timeout);
}

// Hands over the oldest finished status block, or null when there is none. It does not wait.
skgfiosb *skgfgiod(skgfrctx *ctx) {
  if (ctx->donelist.next == &ctx->donelist) return nullptr;
  skgfiosbsys *sys = reinterpret_cast<skgfiosbsys *>(ctx->donelist.next);
  skgfiosb *sb = sskgfr_iosbof(sys);
  reaped(ctx, sys);
  SKGFR_TRC(ctx, "skgfgiod: removed iosb=0x%lx from done list\n", P(sb));
  if (sskgfr_tracing(ctx)) skgftis(ctx, sb);
  return sb;
}

// Takes one particular block off the done list if it has finished. The requests completed at
// submission are moved first, because the block may be among them. A block handed over before is
// left alone.
void skgfrchk(skgfrctx *ctx, skgfiosb *sb) {
  SKGFR_TRC(ctx, "skgfrchk(ctx=0x%lx, iosb=0x%lx)\n", P(ctx), P(sb));
  if (sb->sys.qstatus & 0x1) return;
  movesyncdone(ctx, INT32_MAX);
  // A block still in flight is linked to itself.
  if (sb->sys.link.next != &sb->sys.link) reaped(ctx, &sb->sys);
}

int skgfrwat(slerc *se, skgfrctx *ctx, int count, skgfiosb **out, uint32_t wait, int timeout) {
  SKGFR_TRC(ctx, "skgfrwat(se=0x%lx, ctx=0x%lx, cnt=%d, iosb=0x%lx, wcx=0x%x, tmo=%d)\n", P(se),
            P(ctx), count, P(out), wait, timeout);
  slercClear(se);
  // Waits only if fewer than count are finished. The results are 1 for a block in out, 2 for none,
  // 3 for an interrupted wait and 4 for an error.
  if (ctx->aiodone < count && ctx->aiopend > 0) {
    if (skgfospo(se, ctx, count, int(wait), wait ? 0x2 : 0, timeout)) return 3;
    if (se->slercoer) return 4;
  }
  skgfiosb *sb = skgfgiod(ctx);
  if (!sb) return 2;
  *out = sb;
  return 1;
}

int skgfnxtio(slerc *se, skgfrctx *ctx, skgfiosb **out) {
  SKGFR_TRC(ctx, "skgfnxtio(se=0x%lx, ctx=0x%lx, ppiosb=0x%lx)\n", P(se), P(ctx), P(out));
  slercClear(se);
  skgfiosb *sb = skgfgiod(ctx);
  *out = sb;
  // A result of 1 with a null block means that requests are still in flight; 2 means that nothing
  // is left to collect. This method does not wait.
  if (sb || ctx->aiopend > 0) return 1;
  return 2;
}

// ---- NFS mount option check ----

namespace {

const sskgfr_nfsseam *g_nfsseam = nullptr;

int nfsstat(const char *path, struct stat *st) {
  if (g_nfsseam && g_nfsseam->stat) return g_nfsseam->stat(path, st);
  return stat(path, st);
}

// Reads the number after an option keyword; false when the keyword is absent.
bool mntnum(const char *opts, const char *key, long *out) {
  // For the options "rw,wsize=32768" and the keyword "wsize", the search stops after the keyword,
  // skips the equals sign and reads 32768.
  const char *p = strstr(opts, key);
  if (!p) return false;
  p += strlen(key);
  while (*p && !(*p >= '0' && *p <= '9')) p++;
  int v = 0;
  if (sscanf(p, "%d", &v) != 1) return false;
  *out = v;
  return true;
}

// For these file types nfsoptsok makes no demand on attribute caching in a cluster, and the
// warning text in skgfrnfschk follows the same test.
bool acexempt(int32_t ftype) {
  return ftype == 3 || ftype == 4 || ftype == 9 || ftype == 10 || ftype == 11;
}

// Needs both transfer sizes at the minimum or above, and a hard mount.
// "hard,rsize=32768,wsize=32768" passes outside a cluster, but for a type that is not exempt it
// fails in one until noac is added or all four attribute cache times are 0, as actimeo=0 sets
// them. A repository outside a cluster is refused when noac is there.
bool nfsoptsok(const char *opts, int32_t ftype, bool cluster) {
  const long min = ftype == SKGF_FT_REPOSITORY ? 4096 : 16384;
  long v = 0;
  if (!mntnum(opts, "wsize", &v) || v < min) return false;
  if (!mntnum(opts, "rsize", &v) || v < min) return false;
  if (!strstr(opts, "hard")) return false;
  if (cluster && !acexempt(ftype) && !strstr(opts, "noac")) {
    for (const char *k : {"acregmin", "acregmax", "acdirmin", "acdirmax"})
      if (!mntnum(opts, k, &v) || v != 0) return false;
  }
  if (!cluster && ftype == SKGF_FT_REPOSITORY && strstr(opts, "noac")) return false;
  return true;
}

}  // namespace

const sskgfr_nfsseam *sskgfr_set_nfsseam(const sskgfr_nfsseam *seam) {
  const sskgfr_nfsseam *old = g_nfsseam;
  g_nfsseam = seam;
  return old;
}

long sskgfr_fstype(int fd) {
  if (g_nfsseam && g_nfsseam->fstype) return g_nfsseam->fstype(fd);
  struct statfs fs;
  // The -1 for an unknown type does not equal the NFS number after the conversion in skgfifi, so
  // the mount check is left out in that case.
  if (fstatfs(fd, &fs) != 0) return -1;
  return long(fs.f_type);
}

// Returns 1 when the mount may be used and 0 with the error set. The name is made canonical first,
// because the walk upwards compares devices and a link in the path would lead it to the wrong
// parents.
int skgfrnfschk(slerc *se, skgfrctx *ctx, const char *name, uint64_t dev, int32_t ftype) {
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
    // The root was reached without a change of device, so no mount point below it can be named.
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
      // For "/mnt/nfs/db/f1" with "/mnt" on another device, from is 5 and the next slash is at 8,
      // so the mount point is "/mnt/nfs".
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
  // A mount point that the table does not list gives no options to judge, and the file is
  // accepted.
  if (!found) return 1;
  const bool cluster = ctx && (ctx->flags & SKGFR_CLUSTER);
  if (nfsoptsok(opts.c_str(), ftype, cluster)) return 1;
  // The warnings need callbacks, but the error below is set either way, so the result does not
  // depend on them.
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
  sskgfr_err(se, 27054, 0, 3);
  return 0;
}

// ---- device discovery and free space ----

int skgfr_dev_nasty(const char *path) {
  if (!path || strncmp(path, "/dev/", 5) != 0) return 0;
  for (const char *n : {"stdin", "stdout", "stderr", "zero", "null"})
    if (strcmp(path + 5, n) == 0) return 1;
  return 0;
}

int skgfr_dev_used(int fd) {
  if (fd <= 0) return 0;
  // 8704 bytes are the last offset examined, 8192, plus one sector of 512. A device too short to
  // fill this counts as not in use.
  std::vector<uint8_t> b(8704);
  size_t done = 0;
  if (sskgfr_pio(fd, b.data(), b.size(), 0, false, &done) != ssize_t(b.size())) return 0;
  for (size_t off : {1024, 2048, 4096, 8192})
    if (memcmp(b.data() + off, "TCFSV2", 6) == 0) return 1;
  uint16_t magic;
  // An ext file system keeps its superblock at offset 1024 with the magic number 56 bytes into it,
  // hence 1080.
  memcpy(&magic, b.data() + 1080, 2);
  return magic == 0xEF53;
}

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
  // Returns 1 together with an error when the mark is found. A device that cannot be opened or
  // read gives 0 without one.
  if (sskgfr_pio(fd, b, sizeof b, 0, false, &done) == ssize_t(sizeof b) && memcmp(b + 32, "TVKL", 4) == 0) {
    sskgfr_err(se, 17632, EINVAL, 1);
    r = 1;
  }
  quietclose(fd);
  return r;
}

// Fills a record for one discovered path. It returns 1 when the path can be used and 0 with the
// reason in se. With filecheck set, a regular file is accepted only on NFS, and bit 0x10 records
// that.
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
    // The quick methods are tried alone first, so the warning is written before the slow search by
    // reading starts.
    bytes = skgfgrs(fd, 0);
    if (bytes == 0) {
      SKGFR_CBTRC(ctx, "WARNING: Using brute force method to determine the size of %s.\n There will be performance issues. Please check configuration to determine the cause for the failure of ioctl\n",
                  path);
      bytes = skgfgrsbs(fd);
    }
    // A device on which a file system is recognised is refused, so that it is not offered for use.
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
  // The size is kept in whole units of 1048576 bytes, rounded down, so a file of 1500000 bytes is
  // recorded as 1.
  rec->size = uint32_t(bytes / 1048576);
  // A separate record collects the sector size error, and se receives 15025 with the inner code as
  // a detail.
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

// Expands a search string into a list of records, one for each match. A path that fails its
// examination is still listed, with the reason in its status. Null means that no list was made.
// All parts come from alloc, and the caller owns them.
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
    // "?/dev*" becomes "?/dev\*", so the normaliser replaces the leading mark and leaves the star
    // for glob.
    if (c == '*' || c == '[' || c == ']' || (c == '?' && i > 0)) esc += '\\';
    esc += c;
  }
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
    // Each record is put at the front, so the list runs in the opposite order to the matches.
    rec->links.next = hdr->head.next;
    rec->links.prev = &hdr->head;
    hdr->head.next->prev = &rec->links;
    hdr->head.next = &rec->links;
  }
  globfree(&g);
  return hdr;
}

namespace {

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
  // Paths that cannot be read or examined are passed over and the walk goes on. A result of false
  // means only that the callback returned 0, and it ends every level above.
  if (access(path.c_str(), R_OK) != 0) return true;
  struct stat st, lst;
  if (stat(path.c_str(), &st) != 0) return true;
  if (!S_ISDIR(st.st_mode)) {
    if (w.dirsonly || !begins(path, w.pat)) return true;
    return w.cb(w.cbctx, path.c_str(), path.size()) != 0;
  }
  if (depth > 0 && lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char t[513];
    ssize_t n = readlink(path.c_str(), t, sizeof t - 1);
    if (n >= 0) {
      t[n] = '\0';
      std::string tgt = t;
      // A linked directory is not entered when its target lies under the searched prefix or is the
      // directory itself or its parent. That target is reached directly, or would lead the walk in
      // a circle.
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
    // Set before the filters, so a directory whose entries do not match the prefix still does not
    // count as empty.
    any = true;
    std::string child = path;
    if (child.empty() || child.back() != '/') child += '/';
    child += e->d_name;
    if (child.size() >= 513) continue;
    if (!begins(child, w.pat)) continue;
    if (access(child.c_str(), R_OK) != 0) continue;
    go = walkvisit(w, child, depth + 1);
  }
  closedir(d);
  // In the directories-only mode it is the empty directories that are reported, each after its own
  // listing, and not the one where the walk began.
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
  // For "/u01/arch/log_" the walk starts in "/u01/arch/" and reports names that begin with the
  // whole pattern. A pattern without a slash visits nothing and counts as complete.
  std::string start = p.substr(0, cut + 1);
  return skgfrsftw(se, start.c_str(), start.size(), p.c_str(), p.size(), dirsonly, cbctx, cb);
}

// Works on a path, or on a sealed fib and iov when the path is null. In the second case the
// descriptor belongs to the caller and is not closed here. The result is in bytes, or -1 with the
// error set.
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
      // Counts the blocks available to ordinary users, so the reserve for the superuser is not
      // included.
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
      if (sskgfr_get32(b, 4) <= kMaxBlk) skgfrhblk_cvtpre10(nullptr, b);
      // A device that holds a block file: what lies beyond its blocks
      // (header included). Without a header the whole device is free.
      uint64_t used = 0;
      if (sskgfr_hdrvalid(b))
        used = (uint64_t(sskgfr_get32(b, 24)) + 1) * uint64_t(sskgfr_get32(b, 20));
      answer = int64_t(size > used ? size - used : 0);
    }
  }
  if (own) quietclose(fd);
  return answer;
}

// ---- whole-file locks ----

namespace {

struct flock64 wholefile(short type) {
  struct flock64 fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // A length of 0 covers the file to its end however far it grows later.
  fl.l_len = 0;
  return fl;
}

}  // namespace

// Tries for the lock once and does not wait. These are POSIX record locks: they belong to the
// process, so closing any descriptor of the same file in this process drops them.
void skgfglk(slerc *se, skgfrctx *ctx, skgfiov *iov, int share) {
  SKGFR_TRC(ctx, "skgfglk(se=0x%lx, ctx=0x%lx, iov=0x%lx, mode=%s)\n", P(se), P(ctx), P(iov),
            share ? "SHARE" : "EXCL");
  slercClear(se);
  if (iov->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 11, iov->sys.seal);
    return;
  }
  int fd = iov->sys.fd;
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0) {
    sskgfr_err(se, 27088, errno, 10);
    return;
  }
  short type = share ? F_RDLCK : F_WRLCK;
  int acc = fl & O_ACCMODE;
  if (share && acc == O_WRONLY) {
    sskgfr_err(se, 27087, 0, 9);
    return;
  }
  if (!share && acc == O_RDONLY) type = F_RDLCK;  // read-only: the best it can hold
  struct flock64 lk = wholefile(type);
  if (fcntl(fd, F_SETLK64, &lk) == 0) return;
  int seterr = errno;
  // Asks who stands in the way. The lock may have been given up since the attempt failed, which is
  // the F_UNLCK case below; otherwise the error carries the holder's process number.
  struct flock64 q = wholefile(type);
  if (fcntl(fd, F_GETLK64, &q) != 0) {
    sskgfr_err(se, 27086, seterr, 9, uint32_t(errno));
    return;
  }
  if (q.l_type == F_UNLCK) {
    sskgfr_err(se, 27086, seterr, 10);
    return;
  }
  sskgfr_err(se, 27086, seterr, 8, uint32_t(q.l_pid));
}

void skgfrlk(slerc *se, skgfrctx *ctx, skgfiov *iov) {
  SKGFR_TRC(ctx, "skgfglk(se=0x%lx, ctx=0x%lx, iov=0x%lx)\n", P(se), P(ctx), P(iov));
  slercClear(se);
  if (iov->sys.seal != SKGF_SEAL) {
    sskgfr_err(se, 27050, 0, 12, iov->sys.seal);
    return;
  }
  struct flock64 lk = wholefile(F_UNLCK);
  if (fcntl(iov->sys.fd, F_SETLK64, &lk) != 0) sskgfr_err(se, 27089, errno, 11);
}

int skgfglk_failure_check(slerc *se, skgfrctx *, skgfiov *, int) {
  // Error 27086 is the code for a lock that was not obtained, and it gives 15; any other state
  // gives 1.
  return se->slercoer == 27086 ? 15 : 1;
}

// ---- device sizes ----

int skgfgrsbdev(int fd, uint64_t *size) {
  uint64_t v = 0;
  if (ioctl(fd, BLKGETSIZE64, &v) != 0) return -1;
  *size = v;
  return 0;
}

// Finds the name of a block device by its numbers and returns it opened for reading, or -1. The
// caller closes it.
int skgfgrsobid(uint32_t maj, uint32_t min) {
  int pf = open("/proc/partitions", O_RDONLY | O_CLOEXEC);
  if (pf < 0) return -1;
  std::string pending;
  char chunk[8192];
  int found = -1;
  for (;;) {
    ssize_t n = read(pf, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    bool eof = n <= 0;
    if (!eof) pending.append(chunk, size_t(n));
    size_t start = 0;
    for (;;) {
      size_t nl = pending.find('\n', start);
      // A line cut off at the end of a chunk stays in pending until the next read completes it. At
      // the end of the file the remainder is taken as a line without its newline.
      if (nl == std::string::npos && !eof) break;
      std::string line = pending.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      start = nl == std::string::npos ? pending.size() : nl + 1;
      int a, b;
      char nm[101];
      if (sscanf(line.c_str(), "%d %d %*u %100s", &a, &b, nm) == 3 && uint32_t(a) == maj &&
          uint32_t(b) == min) {
        std::string dev = std::string("/dev/") + nm;
        int fd = open(dev.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        // The name from the table is checked against the device numbers of what was opened, in
        // case /dev holds something else under that name.
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_rdev == makedev(maj, min)) {
          found = fd;
        } else if (fd >= 0) {
          close(fd);
        }
        break;
      }
      if (start >= pending.size()) break;
    }
    if (found >= 0 || eof) break;
    pending.erase(0, start);
  }
  close(pf);
  return found;
}

int skgfgrsbid(uint32_t maj, uint32_t min, uint64_t *size) {
  int fd = skgfgrsobid(maj, min);
  if (fd < 0) return -1;
  int r = skgfgrsbdev(fd, size);
  close(fd);
  return r;
}

int skgfgrsraw(int fd, uint64_t *size) {
  // The raw driver's control interface.
  struct rawreq {
    int raw_minor;
    uint64_t block_major;
    uint64_t block_minor;
  };
  const unsigned long kRawGetBind = _IO(0xac, 1);
  int ctl = open("/dev/rawctl", O_RDONLY | O_CLOEXEC);
  if (ctl < 0) return -1;
  struct stat st, cst;
  int r = -1;
  // A raw device shares its major number with the control node. Anything else is no raw device,
  // and the method leaves it to the next way of measuring.
  if (fstat(fd, &st) == 0 && fstat(ctl, &cst) == 0 && major(st.st_rdev) == major(cst.st_rdev)) {
    rawreq rq{};
    // The control interface gives the block device bound to this minor number, and the size is
    // taken from that device.
    rq.raw_minor = int(minor(st.st_rdev));
    if (ioctl(ctl, kRawGetBind, &rq) == 0)
      r = skgfgrsbid(uint32_t(rq.block_major), uint32_t(rq.block_minor), size);
  }
  close(ctl);
  return r;
}

// Finds the size by trial reads of one sector. It doubles the probe while reads succeed and halves
// the interval after that. For a device of 24 GiB, 16 succeeds, 32 and 24 fail, 20 succeeds, and
// so on until the interval is one sector wide. The result is 0 if the size cannot be found.
uint64_t skgfgrsbs(int fd) {
  int ss = 0;
  if (ioctl(fd, BLKSSZGET, &ss) != 0 || ss <= 0) ss = 512;
  const uint64_t sector = uint64_t(ss);
  void *buf = aligned_alloc(4096, (sector + 4095) & ~uint64_t(4095));
  if (!buf) return 0;
  uint64_t low = 0, high = uint64_t(16) << 30, probe = high;
  bool found = false;
  uint64_t answer = 0;
  for (int round = 0;; round++) {
    // low is the last offset that could be read, so the size is that offset plus its sector. If no
    // probe succeeded, sector 0 is tried by itself before the device is called unreadable.
    if (high - low <= sector) {
      if (found) answer = low + sector;
      else answer = pread64(fd, buf, sector, 0) == ssize_t(sector) ? sector : 0;
      break;
    }
    if (round == 100) {
      errno = EIO;
      answer = 0;
      break;
    }
    ssize_t r = pread64(fd, buf, sector, int64_t(probe));
    if (r == ssize_t(sector)) {
      found = true;
      low = probe;
      if (high == probe) {
        probe *= 2;
        high *= 2;
      } else {
        probe = (probe + high) / 2;
      }
    } else if (r > 0) {
      // A partial read ends exactly at the end of the device, so the size is known without further
      // search.
      answer = probe + uint64_t(r);
      break;
    } else if (r == 0 || errno == EIO || errno == ENXIO) {
      high = probe;
      probe = (probe + low) / 2;
    } else {
      answer = 0;
      break;
    }
  }
  free(buf);
  return answer;
}

// Tries the block device request, then the raw device's binding, and the search by reading only if
// the caller allows it, because that one is slow. A result of 0 means that the size is unknown.
uint64_t skgfgrs(int fd, int bruteforce) {
  uint64_t size = 0;
  if (skgfgrsbdev(fd, &size) == 0) return size;
  if (skgfgrsraw(fd, &size) == 0) return size;
  return bruteforce ? skgfgrsbs(fd) : 0;
}

int skgfgrswpc(int fd, uint64_t *size) {
  *size = skgfgrs(fd, 1);
  return 0;
}

// ---- open-descriptor dump ----

void skgfdfdtr(skgfrctx *ctx) {
  if (!sskgfr_cbtracing(ctx)) return;
  SKGFR_CBTRC(ctx, "======= skgfdfdtr: Dump of process open file descriptors  =======\n");
  if (!ctx->fddir) {
    SKGFR_CBTRC(ctx, "======= skgfdfdtr: /proc/self/fd not open =======\n");
    return;
  }
  // The directory stays open between dumps, so it has to be rewound to list the present
  // descriptors. No new descriptor is needed, and the dump works when the process has run out of
  // them.
  rewinddir(ctx->fddir);
  while (struct dirent *d = readdir(ctx->fddir)) {
    if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
    // The prefix has 14 characters, so a name of up to 507 fits into the 528 bytes of path with
    // its terminator.
    if (strlen(d->d_name) >= 508) {
      SKGFR_CBTRC(ctx, "fd=%s File=long fd\n", d->d_name);
      continue;
    }
    char path[528];
    snprintf(path, sizeof path, "/proc/self/fd/%s", d->d_name);
    struct stat st;
    if (lstat(path, &st) != 0) {
      SKGFR_CBTRC(ctx, "fd=%s File=!stat\n", path);
    } else if (S_ISLNK(st.st_mode)) {
      char t[513];
      ssize_t n = readlink(path, t, 512);
      if (n < 0) {
        SKGFR_CBTRC(ctx, "fd=%s File=!readlink\n", path);
      } else {
        t[n] = '\0';
        SKGFR_CBTRC(ctx, "fd=%s File=%s\n", path, t);
      }
    } else {
      SKGFR_CBTRC(ctx, "fd=%s File=!symlink?\n", path);
    }
  }
  SKGFR_CBTRC(ctx, "\n");
}

}  // extern "C"
