// Disk-file layer, Linux half: the seams a test arms (events, sync, faults,
// reads), numbers from the context, the clock and the whole-length reads
// and writes every other part goes through.
#include "osd/sskgfrint.h"

using namespace sskgfrint;

sskgfr_getevents_fn sskgfr_set_getevents(sskgfr_getevents_fn fn) {
  sskgfr_getevents_fn old = g_getevents;
  g_getevents = fn;
  return old;
}

namespace {
std::atomic<sskgfr_sync_fn> g_sync{nullptr};
}

extern "C" sskgfr_sync_fn sskgfr_set_sync(sskgfr_sync_fn fn) { return g_sync.exchange(fn); }

namespace {
thread_local bool t_syncing_fs = false;
thread_local bool t_syncing_data = false;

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

bool sskgfr_getnum(const skgfrctx *ctx, const char *name, int64_t *value, int64_t dflt,
                   size_t lastarg) {
  *value = dflt;
  if (!ctx || !ctx->cbk || !ctx->cbk->getparam_skgcb) return false;
  int64_t v = 0;
  if (!ctx->cbk->getparam_skgcb(ctx->cbctx, name, nullptr, &v, nullptr, nullptr, lastarg)) return false;
  *value = v;
  return true;
}

uint64_t sskgfr_now() {
  slerc e{};
  return slgcsms(&e);
}

uint32_t sskgfr_elapsed(uint64_t start, uint64_t end) {
  if (!start) return 0;
  if (end < start) return uint32_t(end);
  return uint32_t(end - start);
}

namespace {

// The write seam of one step: the power-cut point, then an injected
// failure (errno set, true) or a shortened length in *n.
bool write_seam_fails(int fd, size_t *n, int64_t offset, size_t got) {
  sskgfr_pc_point('W', fd, nullptr);
  if (g_faults && g_faults->write) {
    if (int err = g_faults->write(fd, n, offset < 0 ? ~uint64_t(0) : uint64_t(offset) + got)) {
      errno = err;
      return true;
    }
  }
  return false;
}

// Runs step(got) (a system call's result) until total bytes are moved,
// the end of the file or a failure; an interrupted call is repeated and
// advance(r) follows each transfer. The bytes moved also go to *done; a
// short transfer leaves errno 0.
template <class Step, class Advance>
ssize_t io_loop(size_t total, size_t *done, Step step, Advance advance) {
  size_t got = 0;
  while (got < total) {
    ssize_t r = step(got);
    if (r < 0) {
      if (errno == EINTR) continue;
      *done = got;
      return -1;
    }
    if (r == 0) break;
    got += size_t(r);
    advance(size_t(r));
  }
  *done = got;
  if (got < total) errno = 0;
  return ssize_t(got);
}

}  // namespace

ssize_t sskgfr_pio(int fd, void *buf, size_t len, int64_t offset, bool write, size_t *done) {
  char *p = static_cast<char *>(buf);
  return io_loop(len, done, [&](size_t got) -> ssize_t {
    size_t n = len - got;
    if (write && write_seam_fails(fd, &n, offset, got)) return -1;
    if (!write && g_rfaults && g_rfaults->read) {
      if (int err = g_rfaults->read(fd, n, offset < 0 ? ~uint64_t(0) : uint64_t(offset) + got)) {
        errno = err;
        return -1;
      }
    }
    if (offset < 0) return write ? ::write(fd, p + got, n) : ::read(fd, p + got, n);
    if (write) return pwrite64(fd, p + got, n, offset + int64_t(got));
    return pread64(fd, p + got, n, offset + int64_t(got));
  }, [](size_t) {});
}

ssize_t sskgfr_vio(int fd, const struct iovec *iov, int cnt, int64_t offset, bool write,
                   size_t *done) {
  std::vector<struct iovec> v(iov, iov + cnt);
  size_t total = 0;
  for (auto &e : v) total += e.iov_len;
  size_t first = 0;
  return io_loop(total, done, [&](size_t got) -> ssize_t {
    while (first < v.size() && v[first].iov_len == 0) first++;
    int n = int(v.size() - first);
    size_t want = total - got;
    size_t cap = want;
    if (write && write_seam_fails(fd, &cap, offset, got)) return -1;
    // A short write asked by the seam: hand over only cap bytes.
    std::vector<struct iovec> part;
    const struct iovec *use = v.data() + first;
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
    if (offset < 0) return write ? writev(fd, use, n) : readv(fd, use, n);
    if (write) return pwritev64(fd, use, n, offset + int64_t(got));
    return preadv64(fd, use, n, offset + int64_t(got));
  }, [&](size_t left) {
    for (; left && first < v.size(); first++) {
      if (v[first].iov_len > left) {
        v[first].iov_base = static_cast<char *>(v[first].iov_base) + left;
        v[first].iov_len -= left;
        break;
      }
      left -= v[first].iov_len;
      v[first].iov_len = 0;
    }
  });
}

int32_t sskgfr_normalise(const char *name, size_t len, char *out, size_t room, size_t *outlen) {
  slerc e{};
  *outlen = 0;
  slnrm(&e, name, len, out, room, outlen);
  return e.slercoer;
}
