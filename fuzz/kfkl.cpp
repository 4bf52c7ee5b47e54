// The storage library's disk descriptions from outside: bit 0 of the first
// byte picks the back end. Vendor library (0): the rest is the records the
// library's fetch hands over, one kfkldesc image each, the last bytes also
// its error text (not terminated) and its transfer statuses. Storage servers
// (1): the rest is lines "cell<TAB>disk<TAB>sectors" that become the
// servers' tree, the first line the discovery string. Each disk found is
// checked (terminated texts, size in MiB), sorted by label or path, and
// opened and read at sector 0 where its back end does the transfers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/driver/fuzzctx.h"
#include "osd/kfkl.h"
#include "osd/kfklvxs.h"
#include "osd/lfi.h"
#include "platform/runtime/lpm.h"

namespace {

void *mem_alloc(void *, size_t n, const char *) { return std::malloc(n ? n : 1); }
void mem_free(void *, void *p, const char *) { std::free(p); }

void check(bool ok) {
  if (!ok) std::abort();
}

// What the vendor library answers, taken from the input.
struct Vendor {
  const uint8_t *data = nullptr;
  size_t size = 0, next = 0;
  int busy = 0;
  uint8_t status(size_t i) const { return size ? data[(next + i) % size] : 0; }
} vendor;

int v_fetch(void *, kfkldesc *desc) {
  if (vendor.size - vendor.next < sizeof(kfkldesc)) return 0;  // a zero record ends the scan
  std::memcpy(desc, vendor.data + vendor.next, sizeof *desc);
  vendor.next += sizeof *desc;
  // A record whose flags word has its top bit is a failed fetch.
  return (desc->flags & 0x80000000u) ? int(desc->flags & 0xff) + 1 : 0;
}
int v_error(void *, int, char *text) {
  // The last 256 bytes of the input, unterminated as a library may leave them.
  size_t n = std::min<size_t>(256, vendor.size);
  std::memcpy(text, vendor.data + vendor.size - n, n);
  return 7;
}
int v_open(void *, kfkldesc *, uint32_t dh[2]) {
  dh[0] = 1;
  dh[1] = 2;
  return vendor.status(0) & 0x10;
}
int v_close(void *, uint32_t, uint32_t) { return 0; }
int v_io(void *, kfklvio **, int, kfklvio **wait, int, int, int, int, int *out) {
  kfklvio *rq = wait[0];
  uint8_t s = vendor.status(1);
  // Busy once at most, and every wait ends the transfer: a library that
  // never finishes would hold the caller for ever, which is its own fault.
  rq->status = uint16_t(VXS_FINISHED | (s & (VXS_DONE | VXS_FAILED)) | (s & VXS_BUSY && !vendor.busy++ ? VXS_BUSY : 0));
  *out = 1;
  return (s & 0x80) ? 3 : 0;
}
int v_ioerror(void *, kfklvio *, char *text) { return v_error(nullptr, 0, text); }

struct Env {
  fz::Base base;  // removed at exit
  std::string root = base.dir();
  std::string servers = root + "/srv";
  skgcb cb{};
  kfklcb kcb{};
  kfklmodctx *mod = nullptr;
  lfictx *lfi = lfigctx(lpminit(0));
  Env() {
    setenv("QUILL_WQX_ROOT", servers.c_str(), 1);
    mod = kfklInit(&cb, nullptr, nullptr, mem_alloc, mem_free);
    if (!mod || !lfi) std::abort();
  }
};

Env &env() {
  static Env e;
  return e;
}

void check_disk(const kfkldisk &r) {
  check(std::memchr(r.d.label, 0, sizeof r.d.label) && std::memchr(r.d.name2, 0, sizeof r.d.name2));
  unsigned __int128 mb = (unsigned __int128)r.d.nsect * r.d.sectsz / 1048576;
  check(r.sizemb == (mb > 0xFFFFFFFFu ? 0 : uint32_t(mb)));
}

// A name of the servers' tree made from input bytes: no separator, not a
// parent or self reference, not empty.
std::string plain(std::string s) {
  std::replace(s.begin(), s.end(), '/', '_');
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  if (s.size() > 200) s.resize(200);
  return s.empty() || s == "." || s == ".." ? std::string("d") : s;
}

std::string make_tree(Env &e, const uint8_t *data, size_t size) {
  std::error_code ec;
  std::filesystem::remove_all(e.servers, ec);
  mkdir(e.servers.c_str(), 0700);
  std::string text(reinterpret_cast<const char *>(data), size), first;
  size_t pos = 0;
  for (int line = 0; pos <= text.size() && line < 12; ++line) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(pos, end - pos);
    pos = end + 1;
    if (line == 0) {
      first = l.substr(0, 200);
      continue;
    }
    size_t t1 = l.find('\t'), t2 = t1 == std::string::npos ? t1 : l.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    std::string cell = plain(l.substr(0, t1)), disk = plain(l.substr(t1 + 1, t2 - t1 - 1));
    uint64_t sectors = std::strtoull(l.c_str() + t2 + 1, nullptr, 0) % (1u << 17);
    std::string dir = e.servers + "/" + cell;
    mkdir(dir.c_str(), 0700);
    int fd = open((dir + "/" + disk).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    // Sparse: the size is what the server reports.
    if (ftruncate(fd, off_t(sectors * 512)) != 0) std::abort();
    close(fd);
  }
  first.erase(std::remove(first.begin(), first.end(), '\0'), first.end());
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 64 * sizeof(kfkldesc)) return 0;
  Env &e = env();
  const bool servers = data[0] & 1;
  vendor = Vendor{data + 1, size - 1, 0, 0};
  kfklctx *ctx = kfklInitCtx(e.mod, nullptr, e.lfi, &e.kcb, nullptr, mem_alloc, mem_free);
  check(ctx != nullptr);
  if (servers) {
    std::string str = make_tree(e, data + 1, size - 1);
    check(kfklScanInit(ctx, str.c_str(), "WQX", 0) == 1);
  } else {
    // The library as loaded: its entry points are the harness's.
    ctx->ops = kfklQsmOps;
    ctx->vx.fetch = reinterpret_cast<void *>(v_fetch);
    ctx->vx.error = reinterpret_cast<void *>(v_error);
    ctx->vx.open = reinterpret_cast<void *>(v_open);
    ctx->vx.close = reinterpret_cast<void *>(v_close);
    ctx->vx.io = reinterpret_cast<void *>(v_io);
    ctx->vx.ioerror = reinterpret_cast<void *>(v_ioerror);
  }
  std::vector<kfkldisk> disks;
  kfkldisk rec;
  while (disks.size() < 64 && kfklScanNext(ctx, &rec) == 1) {
    check_disk(rec);
    disks.push_back(rec);
  }
  kfklScanTerm(ctx);
  std::vector<const kfkldisk *> order;
  for (const kfkldisk &d : disks) order.push_back(&d);
  if (!order.empty()) std::qsort(order.data(), order.size(), sizeof order[0], kfklCmp);
  void *buf = std::aligned_alloc(4096, 4096);
  for (kfkldisk &d : disks) {
    // A disk the back end does not move itself is a plain file named by
    // its path: never opened here, the path is outside input.
    if (!(d.d.flags & KFKL_OWNIO)) continue;
    kfkldevctx *dev = kfklOpen(ctx, &d);
    if (!dev) continue;
    uint32_t len = d.d.sectsz && d.d.sectsz <= 4096 ? 4096 / d.d.sectsz * d.d.sectsz : 512;
    kfklRead(dev, buf, 0, len);
    kfklClose(dev);
  }
  std::free(buf);
  kfklTermCtx(ctx);
  return 0;
}
