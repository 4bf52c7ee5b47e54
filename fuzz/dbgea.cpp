// Action packs handed back by a host: arbitrary bytes as one pack, then as
// a buffer of packs walked by their own length words (listed, and passed
// to a dispatcher that takes each). The buffer is followed by room for the
// largest pack and a zero word, as a host's buffer is ended; a length word
// beyond the largest pack must be refused, never followed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbgea.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzzpost.h"
#include "kernel/kge.h"

namespace {

int take(const void *, uint32_t) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fz::Base base;
  if (size > 8192) return 0;
  static dbgc *ctx = fz::new_ctx(base, false, DBGC_OPT_NO_CALLSTACK);
  kgsmp *gp = ctx->gp;
  // A refused pack raises an internal error: the first few of an input
  // make incidents, the rest would only repeat them.
  fz::cap_posts(2);
  // One pack.
  std::vector<uint8_t> pack(data, data + size);
  kge_protect(gp, [&] {
    dbgeaHdr h;
    uint32_t argc = 0;
    void *argv[DBGEA_MAXARGS];
    uint32_t argl[DBGEA_MAXARGS];
    alignas(8) uint8_t buf[DBGEA_ARGBUF];
    dbgea_unpack(ctx, pack.data(), uint32_t(pack.size()), &h, &argc, argv, argl, buf, sizeof buf);
    if (argc > DBGEA_MAXARGS) std::abort();
    for (uint32_t i = 0; i < argc; ++i) {
      auto *p = static_cast<uint8_t *>(argv[i]);
      if (p < buf || p + argl[i] > buf + sizeof buf) std::abort();
    }
  }, [](int) {});
  kgeres_where(gp, "fuzz");
  // A buffer of packs.
  std::vector<uint8_t> walk(data, data + size);
  walk.resize(size + DBGEA_MAXPACK + 8, 0);
  dbgea_set_dispatcher(ctx, take);
  kge_protect(gp, [&] {
    char out[2048];
    uint32_t n = dbgea_dump_pack(ctx, walk.data(), out, sizeof out);
    if (n >= sizeof out) std::abort();
  }, [](int) {});
  kgeres_where(gp, "fuzz");
  (void)dbgea_dispatch_pack(ctx, walk.data(), 0);
  kgeres_where(gp, "fuzz");
  return 0;
}
