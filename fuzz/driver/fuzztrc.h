// A trace file held in memory for the trace-reading harnesses: the data
// and metadata channels as strings, each after base[ch] filler bytes. The
// input layout they share: a mode byte, the data channel, a 0x1e byte, the
// metadata channel.
#ifndef QUILL_FUZZ_DRIVER_FUZZTRC_H
#define QUILL_FUZZ_DRIVER_FUZZTRC_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/trace/dbgtf.h"

namespace fz {

struct Mem {
  // Splits the input after the mode byte into the two channels.
  void split(const uint8_t *data, size_t size) {
    const char *in = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;
    const char *sep = static_cast<const char *>(std::memchr(in, 0x1e, n));
    ch[1].assign(in, sep ? sep : in + n);
    if (sep) ch[2].assign(sep + 1, in + n);
  }

  std::string ch[3];
  uint64_t base[3] = {0, 0, 0};
  uint64_t pos[3] = {0, 0, 0};
  dbgtfFile f{};
};

inline int trc_cbk(dbgc *, dbgtfFile *f, uint32_t channel, uint32_t op, ...) {
  auto *m = static_cast<Mem *>(f->cbkctx_dbgtfFile);
  if (channel > 2) channel = 0;
  va_list ap;
  va_start(ap, op);
  int r = 1;
  uint64_t size = m->base[channel] + m->ch[channel].size();
  uint64_t &pos = m->pos[channel];
  switch (op) {
    case DBGTF_OP_READ: {
      char *buf = va_arg(ap, char *);
      uint32_t *len = va_arg(ap, uint32_t *);
      uint64_t n = pos < size ? size - pos : 0;
      if (n > *len) n = *len;
      for (uint64_t i = 0; i < n; i++) {
        uint64_t at = pos + i;
        buf[i] = at < m->base[channel] ? 'f' : m->ch[channel][at - m->base[channel]];
      }
      pos += n;
      *len = uint32_t(n);
      break;
    }
    case DBGTF_OP_SEEK: {
      uint32_t lo = va_arg(ap, uint32_t), hi = va_arg(ap, uint32_t), whence = va_arg(ap, uint32_t);
      int dir = va_arg(ap, int);
      uint64_t off = uint64_t(hi) << 32 | lo;
      uint64_t b = whence == 1 ? 0 : whence == 2 ? pos : size;
      if (dir == 2 && off > b) {
        r = 0;
        break;
      }
      pos = dir == 2 ? b - off : b + off;
      break;
    }
    case DBGTF_OP_TELL:
      *va_arg(ap, uint64_t *) = pos;
      break;
    case DBGTF_OP_NAME: {
      char *buf = va_arg(ap, char *);
      uint32_t size2 = va_arg(ap, uint32_t);
      std::snprintf(buf, size2, "fuzz.trc");
      break;
    }
    default:
      break;
  }
  va_end(ap);
  return r;
}

}  // namespace fz

#endif
