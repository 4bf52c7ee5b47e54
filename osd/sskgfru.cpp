// Reads of several blocks at once through an io_uring ring of the process,
// for a process that has no kernel asynchronous I/O context: making and
// tearing down such a context costs tens of milliseconds when the process
// ends, a ring costs nothing there. A few rings are kept, one per thread at
// a time; a read that finds none free (or a kernel without rings) is left
// to the caller.
#include "osd/sskgfr.h"

#include <linux/io_uring.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr unsigned kEntries = 64;
constexpr int kRings = 4;

struct Ring {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pid_t pid = 0;        // the process the ring is of
  int fd = -1;
  bool failed = false;  // the kernel gave none to this process
  void *sq = nullptr, *cq = nullptr;
  size_t sqsz = 0, cqsz = 0, sqesz = 0;
  io_uring_sqe *sqes = nullptr;
  std::atomic<unsigned> *sqtail = nullptr, *cqhead = nullptr;
  const std::atomic<unsigned> *cqtail = nullptr;
  unsigned sqmask = 0, cqmask = 0, *sqarray = nullptr;
  io_uring_cqe *cqes = nullptr;
};
Ring g_rings[kRings];

void drop(Ring &r) {
  if (r.sqes) munmap(r.sqes, r.sqesz);
  if (r.cq && r.cq != r.sq) munmap(r.cq, r.cqsz);
  if (r.sq) munmap(r.sq, r.sqsz);
  if (r.fd >= 0) close(r.fd);
  r.fd = -1;
  r.sq = r.cq = nullptr;
  r.sqes = nullptr;
}

// The ring of this process, set up on first use (under r.mu).
bool ready(Ring &r) {
  pid_t me = getpid();
  if (r.pid != me) {
    // A forked child's copy of its parent's ring is not its own.
    if (r.fd >= 0) drop(r);
    r.pid = me;
    r.failed = false;
  }
  if (r.fd >= 0) return true;
  if (r.failed) return false;
  r.failed = true;
  io_uring_params p;
  memset(&p, 0, sizeof p);
  int fd = int(syscall(__NR_io_uring_setup, kEntries, &p));
  if (fd < 0) return false;
  r.fd = fd;
  r.sqsz = p.sq_off.array + p.sq_entries * sizeof(unsigned);
  r.cqsz = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
  bool single = p.features & IORING_FEAT_SINGLE_MMAP;
  if (single && r.cqsz > r.sqsz) r.sqsz = r.cqsz;
  r.sq = mmap(nullptr, r.sqsz, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
  if (r.sq == MAP_FAILED) {
    r.sq = nullptr;
    drop(r);
    return false;
  }
  r.cq = single ? r.sq : mmap(nullptr, r.cqsz, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd,
                               IORING_OFF_CQ_RING);
  if (r.cq == MAP_FAILED) {
    r.cq = nullptr;
    drop(r);
    return false;
  }
  r.sqesz = p.sq_entries * sizeof(io_uring_sqe);
  void *sqes = mmap(nullptr, r.sqesz, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES);
  if (sqes == MAP_FAILED) {
    drop(r);
    return false;
  }
  r.sqes = static_cast<io_uring_sqe *>(sqes);
  auto *sq = static_cast<char *>(r.sq);
  auto *cq = static_cast<char *>(r.cq);
  r.sqtail = reinterpret_cast<std::atomic<unsigned> *>(sq + p.sq_off.tail);
  r.sqmask = *reinterpret_cast<unsigned *>(sq + p.sq_off.ring_mask);
  r.sqarray = reinterpret_cast<unsigned *>(sq + p.sq_off.array);
  r.cqhead = reinterpret_cast<std::atomic<unsigned> *>(cq + p.cq_off.head);
  r.cqtail = reinterpret_cast<const std::atomic<unsigned> *>(cq + p.cq_off.tail);
  r.cqmask = *reinterpret_cast<unsigned *>(cq + p.cq_off.ring_mask);
  r.cqes = reinterpret_cast<io_uring_cqe *>(cq + p.cq_off.cqes);
  r.failed = false;
  return true;
}

// Submits the n reads and waits for every one; false when the ring failed
// before all were in (those in are still waited for).
bool run(Ring &r, uint32_t n, const int *fds, void *const *bufs, const uint32_t *lens, const int64_t *offs,
         int32_t *res) {
  unsigned tail = r.sqtail->load(std::memory_order_relaxed);
  uint32_t queued = 0;
  for (uint32_t i = 0; i < n; ++i) {
    unsigned idx = tail & r.sqmask;
    io_uring_sqe *e = &r.sqes[idx];
    memset(e, 0, sizeof *e);
    e->opcode = IORING_OP_READ;
    e->fd = fds[i];
    e->addr = reinterpret_cast<uint64_t>(bufs[i]);
    e->len = lens[i];
    e->off = uint64_t(offs[i]);
    e->user_data = i;
    r.sqarray[idx] = idx;
    ++tail;
    ++queued;
  }
  r.sqtail->store(tail, std::memory_order_release);
  uint32_t done = 0, in = 0;
  bool whole = true;
  while (done < queued) {
    unsigned submit = queued - in;
    int got = int(syscall(__NR_io_uring_enter, r.fd, submit, queued - done, IORING_ENTER_GETEVENTS, nullptr, 0));
    if (got < 0) {
      if (errno == EINTR) continue;
      if (in == 0) {
        // Nothing went in: the entries are taken back.
        r.sqtail->store(tail - queued, std::memory_order_release);
        return false;
      }
      whole = false;
      break;
    }
    in += unsigned(got);
    unsigned head = r.cqhead->load(std::memory_order_relaxed);
    unsigned end = r.cqtail->load(std::memory_order_acquire);
    for (; head != end; ++head, ++done) {
      const io_uring_cqe &c = r.cqes[head & r.cqmask];
      if (c.user_data < n) res[c.user_data] = c.res;
    }
    r.cqhead->store(head, std::memory_order_release);
  }
  return whole;
}

}  // namespace

extern "C" {

int sskgfr_read_many(uint32_t n, const int *fds, void *const *bufs, const uint32_t *lens, const int64_t *offs,
                     int32_t *res) {
  // Reads a test's seam sees go the way it watches.
  if (n == 0 || n > kEntries || sskgfr_read_seam_on()) return 0;
  for (Ring &r : g_rings) {
    if (pthread_mutex_trylock(&r.mu) != 0) continue;
    if (!ready(r)) {
      pthread_mutex_unlock(&r.mu);
      return 0;
    }
    for (uint32_t i = 0; i < n; ++i) res[i] = -EIO;
    bool ok = run(r, n, fds, bufs, lens, offs, res);
    if (!ok) {
      // A ring that fails is not used again by this process.
      drop(r);
      r.failed = true;
    }
    pthread_mutex_unlock(&r.mu);
    return ok ? 1 : 0;
  }
  return 0;
}

}  // extern "C"
