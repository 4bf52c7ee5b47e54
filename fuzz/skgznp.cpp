// Local-pipe messages as a peer sends them: the reader, then the fragment
// table and each fragment's elements.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "osd/skgznp.h"

namespace {

// Plain malloc on purpose: under the sanitizers each block gets its own red
// zones, which a heap extent would not give a reader of outside bytes.
void *m_alloc(void *, size_t n) { return std::malloc(n); }
void m_free(void *, void *p) { std::free(p); }
void no_dump(skgcbctx *) {}

struct Service {
  skgcb cbs{};
  skgznp_cb *cb = nullptr;
  skgznp_ctx *ctx = nullptr;
  slos se{};
  Service() {
    cbs.stackdump_skgcb = no_dump;   // a short header is reported, not fatal
    if (skgznp_cbinit(&cbs, nullptr, m_alloc, m_free, nullptr, &cb, &se) != 0 ||
        skgznp_ini(cb, &ctx, &se) != 0)
      std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Service s;
  if (size > 16000) return 0;   // stays within one socket buffer
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  if (size && send(sv[0], data, size, MSG_NOSIGNAL) != ssize_t(size)) std::abort();
  close(sv[0]);
  auto *p = static_cast<skgznp_pipe *>(skgznp_malloc(s.ctx, sizeof(skgznp_pipe)));
  p->fd_skgznp_pipe = sv[1];
  p->bufsz_skgznp_pipe = 16384;
  p->flags_skgznp_pipe = SKGZNP_OPEN | SKGZNP_BLOCKING;
  p->path_skgznp_pipe = nullptr;
  skgznp_msg_hdr *msg = nullptr;
  if (skgznp_read_msg(s.ctx, p, 0, &msg, &s.se) == 0 && msg) {
    void *frags[64];
    uint32_t n = skgznp_get_msg_frags(s.ctx, msg, 64, frags);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t count;
      std::memcpy(&count, frags[i], sizeof count);
      if (count > msg->size_skgznp_msg_hdr) std::abort();
      std::vector<void *> elems(count ? count : 1);
      if (skgznp_decode_frag(s.ctx, frags[i], elems.data()) != count) std::abort();
      volatile unsigned char sink = 0;
      const unsigned char *end = reinterpret_cast<const unsigned char *>(msg) + msg->size_skgznp_msg_hdr;
      uint32_t esize;
      std::memcpy(&esize, static_cast<unsigned char *>(frags[i]) + 4, sizeof esize);
      for (uint32_t k = 0; k < count && esize; ++k) {
        const unsigned char *e = static_cast<const unsigned char *>(elems[k]);
        if (e + esize > end) std::abort();
        sink = sink + e[esize - 1];
      }
    }
    skgznp_release_msg(s.ctx, msg);
  }
  skgznp_close(s.ctx, p, &s.se);
  return 0;
}
