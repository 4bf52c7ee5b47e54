// A stream for tests: keeps what is written, serves reads from its data and
// records the counts of each call; bufsize answers "no buffer of my own".
#ifndef QUILL_TESTS_KERNEL_STREAM_UTIL_H
#define QUILL_TESTS_KERNEL_STREAM_UTIL_H

#include <cstring>
#include <string>
#include <vector>

#include "kernel/kghsrs.h"

namespace streamtest {

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = uint8_t(seed >> 16);
  }
  return v;
}

struct Recorder {
  kghsrs_stream hdr;
  kghsrs_cbk cbk;
  std::vector<uint8_t> data;
  size_t rpos = 0;
  std::vector<uint32_t> reads, writes;
  bool zeroAtEnd = false;       // end of data as count 0, status 0
  int failWrites = 0;           // status of writes once nonzero
  uint32_t maxRead = 0xFFFFFFFF;
  int flushes = 0;

  Recorder() {
    memset(&cbk, 0, sizeof cbk);
    cbk.type = [](kgsmp *, kghsrs_stream *) { return 99; };
    cbk.read = [](kgsmp *, kghsrs_stream *s, uint32_t *count, void *buf) {
      Recorder *r = of(s);
      r->reads.push_back(*count);
      size_t left = r->data.size() - r->rpos;
      uint32_t n = *count < left ? *count : uint32_t(left);
      if (n > r->maxRead) n = r->maxRead;
      memcpy(buf, r->data.data() + r->rpos, n);
      r->rpos += n;
      *count = n;
      if (n == 0 && !r->zeroAtEnd) return int(KGHSRS_END);
      return 0;
    };
    cbk.write = [](kgsmp *, kghsrs_stream *s, uint32_t *count, const void *buf) {
      Recorder *r = of(s);
      r->writes.push_back(*count);
      if (r->failWrites) {
        *count = 0;
        return r->failWrites;
      }
      const uint8_t *b = static_cast<const uint8_t *>(buf);
      r->data.insert(r->data.end(), b, b + *count);
      return 0;
    };
    cbk.readinto = kghsrsdflt_readinto;
    cbk.readcbk = kghsrsnull_readcbk;
    cbk.writecbk = kghsrsnull_writecbk;
    cbk.writefrom = kghsrsnull_writefrom;
    cbk.getptr = [](kgsmp *, kghsrs_stream *, void **, uint32_t *) { return 1; };
    cbk.seek = [](kgsmp *, kghsrs_stream *s, int32_t off, int origin) {
      Recorder *r = of(s);
      r->rpos = origin == 1 ? r->rpos + off : size_t(off);
      return 0;
    };
    cbk.flush = [](kgsmp *, kghsrs_stream *s, int) {
      of(s)->flushes++;
      return 0;
    };
    cbk.close = kghsrsnull_close;
    cbk.bufsize = [](kgsmp *, kghsrs_stream *) { return 0xFFFFFFFFu; };
    cbk.mark = kghsrsnull_mark;
    cbk.release = [](kgsmp *, kghsrs_stream *, uint64_t) { return 0; };
    cbk.jump = [](kgsmp *, kghsrs_stream *s, uint64_t pos) {
      of(s)->rpos = size_t(pos);
      return 0;
    };
    hdr.prov = 0;
    hdr.cbk = &cbk;
  }
  Recorder(const Recorder &) = delete;
  std::string text() const { return std::string(data.begin(), data.end()); }
  static Recorder *of(kghsrs_stream *s) { return reinterpret_cast<Recorder *>(s); }
};

}  // namespace streamtest

#endif
