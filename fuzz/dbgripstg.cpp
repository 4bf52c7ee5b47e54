// The staging document reader: the bytes as the sweepable document of an
// incident, read section by section into records that sit between guard
// zones (caller-owned on odd sizes, reader-owned otherwise). Nothing may be
// stored outside a record, and a file the document names stays outside.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/home/dbgrf.h"
#include "diag/repository/catalog/dbgripst.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"
#include "diag/incident/dbgrim.h"

// A staged incident: the header and a key array for section 4.
struct stg_inc : dbgristih {
  dbgrika ika;
};

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kFill = 0xA5;

fz::SweepFile &env() {
  static fz::SweepFile e("stg2_5_inc.swp");
  return e;
}

bool guards_intact(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != kFill) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  fz::SweepFile &e = env();
  dbgc *ctx = e.ctx;
  kgsmp *k = ctx->gp;
  {
    std::ofstream f(e.file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    if (!f) std::abort();
  }
  // Records from malloc: the sanitizers' red zones lie around them too.
  size_t total = kGuard + sizeof(stg_inc) + kGuard;
  uint8_t *block = static_cast<uint8_t *>(malloc(total));
  memset(block, kFill, total);
  stg_inc *h = reinterpret_cast<stg_inc *>(block + kGuard);
  stgcx s{};
  dbgripscxi_stgcx_init(ctx, &s, DBGRIPST_FID_INCIDENT, 5, 0, DBGRIPST_READ,
                        size & 2 ? uint32_t(DBGRIPST_F_KEEPREC) : 0u, 0);
  if (size & 1) {
    s.secrec[DBGRIPST_SID_STIH] = h;
    s.secrec[DBGRIPST_SID_CR] = &h->icr;
    s.secrec[DBGRIPST_SID_KA] = &h->ika;
    s.secrec[DBGRIPST_SID_FR] = &h->ifr;
  }
  if (dbgrippsb_pstaging_begin(ctx, &s)) {
    for (int i = 0; i < 64 && dbgriprpss_read_pstaging_section(ctx, &s) && s.sid != DBGRIPST_NONE;
         ++i) {
      if (s.sid >= DBGRIPST_NSECT || !s.currec) __builtin_trap();
    }
  }
  dbgrippse_pstaging_end(ctx, &s, 0);
  if (s.pst) __builtin_trap();
  if (!guards_intact(block, kGuard) || !guards_intact(block + kGuard + sizeof(stg_inc), kGuard))
    __builtin_trap();
  // A text that came from /etc/passwd was expanded from outside.
  if (memmem(h, sizeof *h, "root:x:", 7) && !memmem(data, size, "root:x:", 7)) __builtin_trap();
  free(block);
  kgeres_where(k, "fuzz");
  return 0;
}
