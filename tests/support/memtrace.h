// A trace file held in memory: a data and a metadata channel as strings,
// read through the trace file's callback. A channel is base[ch] filler
// bytes followed by ch[ch], so that a reader meets offsets beyond 4 GiB
// without the bytes being held. The viewer's tests and the trace readers'
// fuzz harnesses read through it.
#ifndef QUILL_TESTS_SUPPORT_MEMTRACE_H
#define QUILL_TESTS_SUPPORT_MEMTRACE_H

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/trace/dbgtf.h"

namespace qt {

struct MemTraceFile {
  std::string ch[3];
  uint64_t base[3] = {0, 0, 0};
  char filler[3] = {' ', ' ', ' '};
  uint64_t pos[3] = {0, 0, 0};
  uint64_t reads = 0;
  bool failSeek = false;
  dbgtfFile f{};

  static int cbk(dbgc *, dbgtfFile *f, uint32_t channel, uint32_t op, ...) {
    auto *m = static_cast<MemTraceFile *>(f->cbkctx_dbgtfFile);
    va_list ap;
    va_start(ap, op);
    int r = 0;
    if (channel > 2) channel = 0;
    std::string &s = m->ch[channel];
    uint64_t &pos = m->pos[channel];
    const uint64_t b = m->base[channel];
    const uint64_t size = b + s.size();
    switch (op) {
      case DBGTF_OP_READ: {
        char *buf = va_arg(ap, char *);
        uint32_t *len = va_arg(ap, uint32_t *);
        uint64_t n = pos < size ? size - pos : 0;
        if (n > *len) n = *len;
        for (uint64_t i = 0; i < n;) {
          uint64_t at = pos + i;
          if (at < b) {
            uint64_t k = std::min(n - i, b - at);
            std::memset(buf + i, m->filler[channel], k);
            i += k;
          } else {
            uint64_t k = n - i;
            std::memcpy(buf + i, s.data() + (at - b), k);
            i += k;
          }
        }
        pos += n;
        m->reads++;
        *len = uint32_t(n);
        r = 1;
        break;
      }
      case DBGTF_OP_SEEK: {
        uint32_t lo = va_arg(ap, uint32_t), hi = va_arg(ap, uint32_t), whence = va_arg(ap, uint32_t);
        int dir = va_arg(ap, int);
        uint64_t off = uint64_t(hi) << 32 | lo;
        if (m->failSeek) break;
        uint64_t base = whence == 1 ? 0 : whence == 2 ? pos : size;
        uint64_t np = dir == 2 ? base - off : base + off;
        if (dir == 2 && off > base) break;
        pos = np;
        r = 1;
        break;
      }
      case DBGTF_OP_TELL:
        *va_arg(ap, uint64_t *) = pos;
        r = 1;
        break;
      case DBGTF_OP_NAME: {
        char *buf = va_arg(ap, char *);
        uint32_t size = va_arg(ap, uint32_t);
        va_arg(ap, uint32_t);
        uint32_t *out = va_arg(ap, uint32_t *);
        std::snprintf(buf, size, "mem.trc");
        if (out) *out = uint32_t(std::strlen(buf));
        r = 1;
        break;
      }
      default:
        r = 1;
    }
    va_end(ap);
    return r;
  }
  void init(dbgc *ctx) {
    dbgtfFileInit(ctx, &f, DBGTF_TYPE_MEM, cbk);
    f.cbkctx_dbgtfFile = this;
  }
};

}  // namespace qt

#endif
