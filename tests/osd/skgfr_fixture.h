// Shared test host for the disk-file layer: a callback table that records
// trace and alert lines and answers parameters from a table, a temporary
// directory, and helpers to build requests.
#ifndef QUILL_TESTS_OSD_SKGFR_FIXTURE_H
#define QUILL_TESTS_OSD_SKGFR_FIXTURE_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "osd/skgfr.h"
#include "osd/sskgfr.h"
#include "support/printcap.h"
#include "support/testutil.h"

namespace skgfrtest {

struct Host {
  std::vector<std::string> trace, alert;
  std::map<std::string, int64_t> nums;
  std::map<std::string, std::string> texts;
  bool pre10 = false;
};

inline Host *g_host = nullptr;

// The trace and alert hooks: each call is one line of its list.
template <std::vector<std::string> Host::*To>
int hostlines(skgcbctx *ctx, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string line;
  int n = qt::vappend(line, fmt, ap);
  va_end(ap);
  (reinterpret_cast<Host *>(ctx)->*To).push_back(line);
  return n;
}
inline constexpr auto hosttrace = hostlines<&Host::trace>;
inline constexpr auto hostalert = hostlines<&Host::alert>;
inline int hostparam(skgcbctx *ctx, const char *name, int32_t *, int64_t *value, char **textp,
                     char *, size_t) {
  Host *h = reinterpret_cast<Host *>(ctx);
  if (textp) {
    auto it = h->texts.find(name);
    if (it == h->texts.end()) return 0;
    *textp = const_cast<char *>(it->second.c_str());
    *value = int64_t(it->second.size());
    return 1;
  }
  auto it = h->nums.find(name);
  if (it == h->nums.end()) return 0;
  *value = it->second;
  return 1;
}
// A simple 16-bit checksum: exclusive-or of the block's 16-bit words.
inline uint16_t hostbhxor(const void *block, size_t size) {
  const uint8_t *b = static_cast<const uint8_t *>(block);
  uint16_t x = 0;
  for (size_t i = 0; i + 1 < size; i += 2) x ^= uint16_t(b[i] | (b[i + 1] << 8));
  return x;
}
inline bool hostpre10() { return g_host && g_host->pre10; }

inline skgcb makecb(bool withparam = true) {
  skgcb cb{};
  cb.trace_skgcb = hosttrace;
  cb.alert_skgcb = hostalert;
  if (withparam) cb.getparam_skgcb = hostparam;
  cb.bhxor_skgcb = hostbhxor;
  cb.pre10compat_skgcb = hostpre10;
  return cb;
}

inline int64_t filesize(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Aligned buffer for direct I/O.
struct Buf {
  uint8_t *p;
  size_t n;
  explicit Buf(size_t size, uint8_t fill = 0) : n(size) {
    p = static_cast<uint8_t *>(aligned_alloc(4096, (size + 4095) & ~size_t(4095)));
    memset(p, fill, size);
  }
  ~Buf() { free(p); }
  Buf(const Buf &) = delete;
  Buf &operator=(const Buf &) = delete;
};

// The common setup: a host, a context made with it, a temporary directory.
class DiskFile : public ::testing::Test {
 protected:
  Host host;
  skgcb cb = makecb();
  skgfrctx ctx{};
  skgfrpost post{};
  slerc se{};
  qt::TempDir dir;

  void SetUp() override {
    g_host = &host;
    skgfrpini(&se, &ctx, &post, 7, &cb, reinterpret_cast<skgcbctx *>(&host));
    ASSERT_EQ(se.slercoer, 0);
  }
  void TearDown() override {
    if (ctx.aioctx) {
      int32_t out;
      ctx.aiopend = 0;
      skgfrsaiolmt(&se, &ctx, 0, &out);
    }
    skgfrpdstry(&ctx);
    sskgfr_set_faults(nullptr);
    g_host = nullptr;
  }

  // Creates a block file; nohdr selects create flag 1.
  void create(const std::string &name, uint32_t blksz, int32_t nblocks, bool nohdr,
              int32_t ftype = SKGF_FT_REPOSITORY) {
    skgfrcre(&se, &ctx, name.c_str(), name.size(), ftype, blksz, nblocks, nohdr ? 1 : 0);
    ASSERT_EQ(se.slercoer, 0) << name;
  }
  // Creates a block file and identifies it into fib for blksz (nohdr: as
  // for create, and identified so) and the type asked for.
  void identified(const std::string &name, skgffib *fib, uint32_t blksz, int32_t nblocks, bool nohdr,
                  int32_t ftype = 0) {
    ASSERT_NO_FATAL_FAILURE(create(name, blksz, nblocks, nohdr));
    memset(fib, 0, sizeof *fib);
    fib->lblksiz = blksz;
    fib->ftype = ftype;
    fib->fibflags = nohdr ? SKGF_FIB_NOHDR : 0;
    ASSERT_EQ(skgfifi(&se, &ctx, fib, name.c_str(), name.size()), 1);
  }
  // Identifies and opens read-write; false when O_DIRECT is refused here.
  bool openfile(const std::string &name, skgffib *fib, skgfiov *iov, uint32_t blksz, bool nohdr,
                int32_t ftype = SKGF_FT_REPOSITORY, uint32_t maxaio = 0, uint32_t flags = 0x2) {
    memset(fib, 0, sizeof *fib);
    memset(iov, 0, sizeof *iov);
    fib->lblksiz = blksz;
    fib->ftype = ftype;
    fib->fibflags = nohdr ? SKGF_FIB_NOHDR : 0;
    int r = skgfifi(&se, &ctx, fib, name.c_str(), name.size());
    EXPECT_EQ(r, 1) << se.slercoer;
    skgfofi(&se, &ctx, fib, iov, maxaio, flags);
    if (se.slercoer == 27041 && se.slercerrno == EINVAL) return false;
    EXPECT_EQ(se.slercoer, 0);
    return true;
  }
  bool traced(const std::string &line) const {
    for (auto &l : host.trace)
      if (l == line) return true;
    return false;
  }
  size_t tracedcount(const std::string &prefix) const {
    size_t n = 0;
    for (auto &l : host.trace)
      if (l.compare(0, prefix.size(), prefix) == 0) n++;
    return n;
  }
};

// One request element with its own status block and error record.
struct Elem {
  skgfrrq rq{};
  skgfiosb sb{};
  slerc se{};
  uint32_t tim = 0;
  Elem(skgfiov *iov, uint32_t blockno, void *buf, uint32_t len, uint32_t rqflags = 0) {
    rq.iov = iov;
    rq.iosb = &sb;
    rq.blockno = blockno;
    rq.buf = buf;
    rq.len = len;
    rq.rqflags = rqflags;
    sb.se = &se;
    sb.tim = &tim;
    sb.rq = &rq;
    se.slercoer = -1;
  }
};

struct Request {
  skgfrrqh hdr;
  std::vector<std::unique_ptr<Elem>> el;
  Request() { skgfrrq_init(&hdr); }
  Elem &add(skgfiov *iov, uint32_t blockno, void *buf, uint32_t len, uint32_t rqflags = 0) {
    el.push_back(std::make_unique<Elem>(iov, blockno, buf, len, rqflags));
    skgfrrq_append(&hdr, &el.back()->rq);
    return *el.back();
  }
};

}  // namespace skgfrtest

#endif
