// Disk-file layer, Linux half: the sizes of block and raw devices.
#include "osd/sskgfrint.h"

using namespace sskgfrint;

extern "C" {

// *size is written only on success, so skgfgrs can go on to its next method with the same
// variable.
int skgfgrsbdev(int fd, uint64_t *size) {
  uint64_t v = 0;
  if (ioctl(fd, BLKGETSIZE64, &v) != 0) return -1;
  *size = v;
  return 0;
}

// Looks the device number up in /proc/partitions and returns an open descriptor, which the caller
// must close, or -1.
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
    // A read can stop in the middle of a line, so the unfinished tail stays in pending until the
    // next read completes it. At end of file a last line without a newline is parsed as well.
    if (!eof) pending.append(chunk, size_t(n));
    size_t start = 0;
    for (;;) {
      size_t nl = pending.find('\n', start);
      if (nl == std::string::npos && !eof) break;
      std::string line = pending.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      start = nl == std::string::npos ? pending.size() : nl + 1;
      int a, b;
      char nm[101];
      // The heading line fails at the first %d. The block count is skipped and not counted, so 3
      // means that both numbers and the name were read.
      if (sscanf(line.c_str(), "%d %d %*u %100s", &a, &b, nm) == 3 && uint32_t(a) == maj &&
          uint32_t(b) == min) {
        std::string dev = std::string("/dev/") + nm;
        int fd = open(dev.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        // A matching name is not enough: the node opened under /dev must itself carry the wanted
        // device number.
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
  // Sharing a major number with /dev/rawctl marks fd as a raw device. Its minor then selects the
  // binding to ask for, and the size is that of the bound block device.
  if (fstat(fd, &st) == 0 && fstat(ctl, &cst) == 0 && major(st.st_rdev) == major(cst.st_rdev)) {
    rawreq rq{};
    rq.raw_minor = int(minor(st.st_rdev));
    if (ioctl(ctl, kRawGetBind, &rq) == 0)
      r = skgfgrsbid(uint32_t(rq.block_major), uint32_t(rq.block_minor), size);
  }
  close(ctl);
  return r;
}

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
    if (high - low <= sector) {
      // low is the highest offset that gave a full sector. For 24 GiB, the read at 16 GiB succeeds
      // and the one at 32 GiB fails, then halving ends with low one sector below 24 GiB, so adding
      // a sector gives the size. If no probe succeeded, offset 0 is still untested and decides
      // between one sector and 0.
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
      // No failing offset is known yet, so both bounds double until a read fails.
      if (high == probe) {
        probe *= 2;
        high *= 2;
      } else {
        probe = (probe + high) / 2;
      }
    } else if (r > 0) {
      // A short read means the end lies inside this sector, which gives the exact size at once.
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

// Tries the cheap queries first. 0 means the size is unknown, and skgfgrsbs runs only when
// bruteforce is set.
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

}  // extern "C"
