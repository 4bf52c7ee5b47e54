// Range operations of the real-free allocator over /dev/zero.
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "osd/skgm.h"
#include "osd/skgmrf.h"

extern "C" {
// Reserves, commits and releases address ranges backed by private mappings of /dev/zero. The
// descriptor from sskgmrf_init goes into the map and validate calls: sskgmrf_maprange takes a
// range without reserving swap, sskgmrf_validaterange remaps pieces of it in place, and
// sskgmrf_unmaprange drops it. Failures fill the caller's error record with a location number and
// a 64-bit detail split into two halves.
uint32_t sskgmrf_algn_flags = 5;
}

namespace {

void fail(slerc *e, int err, uint32_t info, uint64_t v) {
  e->slercoer = err == ENOMEM ? SKGM_ENOROOM : SKGM_EINVAL;
  e->slercerrno = err;
  e->slercose[0] = info;
  e->slercose[1] = uint32_t(v);
  e->slercose[2] = uint32_t(v >> 32);
}

}  // namespace

extern "C" {

int sskgmrf_init(slerc *e) {
  int fd = ssOswOpen("/dev/zero", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    fail(e, err, 101, 0);
    e->slercoer = SKGM_EINVAL;
    return -1;
  }
  return fd;
}

int skgmrf_init(slerc *e) { return sskgmrf_init(e); }

int sskgmrf_destroy(slerc *e, int fd) {
  if (ssOswClose(fd) != 0) {
    int err = errno;
    fail(e, err, 102, uint64_t(fd));
    e->slercoer = SKGM_EINVAL;
    return -1;
  }
  return 0;
}

void *sskgmrf_maprange(slerc *e, int fd, void *addr, size_t len, uint64_t foff, size_t align) {
  int flags = MAP_PRIVATE | MAP_NORESERVE | (addr ? MAP_FIXED : 0);
  bool trim = !addr && align > 0x10000 && sskgmrf_algn_flags == 5;
  size_t maplen = trim ? len + align : len;
  if (trim && maplen < len) {
    fail(e, ENOMEM, 103, len);
    return nullptr;
  }
  void *m = mmap(addr, maplen, PROT_READ | PROT_WRITE, flags, fd, off_t(foff));
  if (m == MAP_FAILED) {
    fail(e, errno, 103, len);
    return nullptr;
  }
  if (!trim) return m;
  uintptr_t a = reinterpret_cast<uintptr_t>(m);
  if (a % align == 0) {
    munmap(reinterpret_cast<char *>(m) + len, align);
    return m;
  }
  if (len % align != 0) {
    munmap(m, maplen);
    return nullptr;
  }
  // mmap promises only page alignment, so the range was mapped align bytes too long and the ends
  // are cut off here. With align 0x400000, len 0x800000 and a mapping at 0x100000, s is 0x400000:
  // 0x300000 bytes go in front and 0x100000 behind.
  uintptr_t s = (a + align - 1) / align * align;
  munmap(m, s - a);
  size_t tail = a + maplen - (s + len);
  if (tail) munmap(reinterpret_cast<void *>(s + len), tail);
  return reinterpret_cast<void *>(s);
}

void *skgmrf_maprange(slerc *e, int fd, void *addr, size_t len, uint64_t foff, size_t align) {
  return sskgmrf_maprange(e, fd, addr, len, foff, align);
}

int sskgmrf_unmaprange(slerc *e, void *addr, size_t len) {
  if (munmap(addr, len) != 0) {
    fail(e, errno, 104, len);
    e->slercoer = SKGM_EINVAL;
    return -1;
  }
  return 0;
}

int skgmrf_unmaprange(slerc *e, void *addr, size_t len) { return sskgmrf_unmaprange(e, addr, len); }

int sskgmrf_validaterange(slerc *e, void *addr, int fd, size_t len, uint64_t foff, int accessible,
                          uint32_t heapflags) {
  void *m;
  if (accessible) {
    // MAP_FIXED replaces the pages in place, so either branch discards the old contents and the
    // range reads as zeros when next accessible. Leaving out MAP_NORESERVE here asks the kernel to
    // account for the memory now.
    m = mmap(addr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, off_t(foff));
  } else {
    int prot = (heapflags & SKGMRF_NOACCESS) ? PROT_NONE : PROT_READ | PROT_WRITE;
    m = mmap(addr, len, prot, MAP_PRIVATE | MAP_NORESERVE | MAP_FIXED, fd, off_t(foff));
  }
  if (m == MAP_FAILED) {
    fail(e, errno, accessible ? 107 : 108, len);
    return -1;
  }
  return 0;
}

}  // extern "C"
