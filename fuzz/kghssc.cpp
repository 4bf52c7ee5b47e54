// The stream cache's readers of peer framing: chunked bodies, record-marked
// fragments, variable-size numbers and lines, over arbitrary bytes. The first
// byte picks the reader, the second the cache's buffer size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/kghssc.h"
#include "tests/kernel/kgh_host.h"

namespace {

// Serves the input as an in-memory array stream, puts a stream cache with a small buffer over it,
// and drives one of four readers until it stops or reaches its loop limit. The input bytes, the
// array stream and the buffer are locals that outlive the cache using them. The callback table is
// static and shared by all runs.
kghsrs_cbk ArrayCbk() {
  return {kghsrsar_type,   kghsrsar_read,      kghsrsar_readcbk,   kghsrsar_readinto,
          kghsrsar_write,  kghsrsar_writecbk,  kghsrsar_writefrom, kghsrsar_getptr,
          kghsrsar_seek,   kghsrsnull_flush,   kghsrsnull_close,   kghsrsnull_bufsize,
          kghsrsnull_mark, kghsrsnull_release, kghsrsnull_jump};
}

// An array stream that reports no buffer of its own, so the cache buffers.
uint32_t NoBuffer(kgsmp *, kghsrs_stream *) { return 0xFFFFFFFFu; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 65535) return 0;
  static kghtest::Host host;
  kgsmp *ctx = host.ctx();
  // Built once: the array stream's table with only the buffer-size entry replaced.
  static kghsrs_cbk cbk = [] {
    kghsrs_cbk c = ArrayCbk();
    c.bufsize = NoBuffer;
    return c;
  }();
  std::vector<uint8_t> body(data + 2, data + size);
  kghsrsar a;
  a.hdr.prov = reinterpret_cast<uintptr_t>(body.data());
  a.hdr.cbk = &cbk;
  a.pos = 0;
  // The size limit above keeps this cast exact: at most 65533 bytes are left after the two
  // steering bytes.
  a.len = uint16_t(body.size());
  // Gives 8 to 71 bytes, so even a steering byte of 0 leaves a usable buffer; 200 gives 200 % 64 +
  // 8 = 16.
  std::vector<uint8_t> buf(size_t(data[1] % 64) + 8);
  kghsscStreamCache c;
  kghsscInitStreamCache(ctx, &c, &a.hdr, buf.data(), uint32_t(buf.size()), 0);
  kge_protect(
      ctx,
      [&] {
        uint8_t out[97];
        int st = 0;
        switch (data[0] % 4) {
          case 0: st = kghsscSetReadChunked(ctx, &c, 1); break;
          case 1: st = kghsscSetReadFragmented(ctx, &c, 1); break;
          case 2:
            // All bits set ends the numbers; the limit of 64 holds when that value never comes.
            for (int i = 0; i < 64 && kghssc_getcbn(ctx, &c) != ~uint64_t(0); ++i) {
            }
            return;
          default: {
            uint8_t local[16];
            const uint8_t *line;
            uint32_t len;
            for (int i = 0; i < 256; ++i) {
              if (kghsscGet(ctx, &c, local, sizeof local, &line, &len, '\n') != 0) return;
              if (len >= sizeof local) {
                uint32_t skip = 1;
                kghsscSkip(ctx, &c, &skip);
              }
            }
            return;
          }
        }
        // Reached only by the chunked and fragmented readers, and skipped when their set-up
        // returned nonzero. n goes in as the room in out and comes back as the count, which must
        // not exceed 97.
        for (int i = 0; st == 0 && i < 4096; ++i) {
          uint32_t n = sizeof out;
          st = kghssc_read(ctx, &c.hdr, &n, out);
          if (n > sizeof out) __builtin_trap();
        }
      },
      [&](int) { kgekeep(ctx); });
  kgermsg(ctx);
  return 0;
}
