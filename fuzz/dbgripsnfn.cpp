// Staging file names read back into their parts: the bytes (up to the
// first NUL) as a file name found in a sweep or stage directory.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"

namespace {

struct Env {
  fz::Base base;
  dbgc *ctx = fz::new_ctx(base, false, DBGC_OPT_NO_CALLSTACK);
};

Env &env() {
  static Env e;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  dbgc *ctx = env().ctx;
  // The name in a buffer of its own length: a scan past it is caught.
  size_t n = strnlen(reinterpret_cast<const char *>(data), size);
  char *name = static_cast<char *>(malloc(n + 1));
  memcpy(name, data, n);
  name[n] = 0;
  uint32_t fid = 0x12345, typ = 0x12345;
  uint64_t id = 0x123456789ull;
  int ok = dbgripgsfi_get_swpfn_info(ctx, name, &fid, &id, &typ);
  if (ok) {
    if (typ >= DBGRIPSN_COUNT || id > 0xFFFFFFFFull) __builtin_trap();
    if (fid != DBGRIPST_NONE && fid >= DBGRIPST_NFILT) __builtin_trap();
    // A name read back builds again into a name the table could give.
    if (fid != DBGRIPST_NONE && !(typ == DBGRIPSN_OLD_STAGE || typ == DBGRIPSN_OLD_SWEEP)) {
      char again[DBGRIPSN_NAME_BUF];
      dbgripsnsgfn1_gen_fname_1(ctx, again, typ, fid, uint32_t(id), 0, 0);
      if (strncmp(again, name, 4) != 0) __builtin_trap();
    }
  } else if (typ != DBGRIPSN_END && typ >= DBGRIPSN_COUNT) {
    __builtin_trap();
  }
  (void)dbgripsnsfst_find_snstype(ctx, name);
  (void)dbgripstfpx_find_ftypfx(ctx, name);
  free(name);
  kgeres_where(ctx->gp, "fuzz");
  return 0;
}
