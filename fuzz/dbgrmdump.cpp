// Dumps of damaged pages: arbitrary page bytes through the page dump in
// both output modes and through the block check, and the tail of the input
// as a key image through the state dump's key decoder. Byte 0 steers: bits
// 0-2 the key's column count (1 to 8), bit 3 the block check skipped.
// Bytes 1..4096 are the page (zero-padded), the rest the key image
// (padded with the end mark).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmsd.h"
#include "diag/repository/engine/dbgrmbld.h"
#include "diag/trace/dbgt.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"
#include "kernel/kgsm.h"

namespace {

using fz::quiet;

struct Ctx {
  fz::Base base;
  // Bad pages raise internal errors; their call-stack dumps would take
  // most of each run.
  dbgc *ctx = fz::new_ctx(base, false, DBGC_OPT_NO_CALLSTACK);
  kgsf table;
  dbgaDmpParams params{};
  Ctx() {
    table = *ctx->gp->kgsfpt_;
    table.trace_printf = quiet;
    ctx->gp->kgsfpt_ = &table;
    ctx->printf_out = quiet;
    params.gp = ctx->gp;
    params.ctl = DBGT_CTL_DISK;
  }
};

Ctx &env() {
  static Ctx c;
  return c;
}

alignas(512) uint8_t g_page[DBGRM_PAGE_SIZE];
uint8_t g_key[DBGRM_KEY_IMAGE_MAX];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 + DBGRM_PAGE_SIZE + DBGRM_KEY_IMAGE_MAX) return 0;
  Ctx &e = env();
  dbgc *ctx = e.ctx;
  uint8_t ctl = data[0];
  size_t pn = size - 1 < size_t(DBGRM_PAGE_SIZE) ? size - 1 : size_t(DBGRM_PAGE_SIZE);
  memset(g_page, 0, sizeof g_page);
  memcpy(g_page, data + 1, pn);
  memset(g_key, 0xFE, sizeof g_key);
  if (size > 1 + DBGRM_PAGE_SIZE) memcpy(g_key, data + 1 + DBGRM_PAGE_SIZE, size - 1 - DBGRM_PAGE_SIZE);

  for (int32_t mode : {1, 0}) {
    dbgrmbldc dc{ctx, mode};
    dbgrmbldb_dump_block(g_page, &dc);
  }
  if (!(ctl & 8)) {
    dbgc_protect(ctx, [&] { dbgrmblcb_check_block(ctx, g_page, g_page, 0, 0); });
    kgeres_where(ctx->gp, "fuzz");
  }
  dbgrmsddk_dump_key(ctx, &e.params, g_key, int32_t(ctl & 7) + 1);
  if (kgetop(ctx->gp) != 0) __builtin_trap();
  return 0;
}
