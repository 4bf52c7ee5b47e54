// The metadata reader over arbitrary pages 0..4 of a relation file. Byte 0
// of the input steers: bit 0 reads for writing (the file open for writing,
// so an old header is rewritten), bit 1 accepts a migration, bit 2 fixes up
// magic, name, version and platform so that the schema pages are reached.
// The pages follow, 4096 bytes each (a short input is padded with zeros).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzzrel.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"

namespace {

constexpr uint32_t kPages = 5;
constexpr char kName[] = "FUZZREL";

struct Ctx : fz::RepoCtx {
  std::string path;
  dbgrmmdrh *rh = fz::new_handle(ctx);
  dbgrmmdrs *rs = rh->shared;
  Ctx() { path = fz::create_closed_file(ctx, kName, &rh->fref, 8); }
};

Ctx &env() {
  static Ctx c;
  return c;
}

uint8_t g_pages[kPages * DBGRM_PAGE_SIZE];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 + sizeof g_pages) return 0;
  Ctx &e = env();
  dbgc *ctx = e.ctx;
  uint8_t ctl = data[0];
  memset(g_pages, 0, sizeof g_pages);
  memcpy(g_pages, data + 1, size - 1);
  if (ctl & 4) {
    dbgrmfh *h = reinterpret_cast<dbgrmfh *>(g_pages);
    h->magic = DBGRM_FILE_MAGIC;
    memset(h->name, 0, sizeof h->name);
    memcpy(h->name, kName, sizeof kName);
    if (h->version < 4 || h->version > 6) h->version = DBGRM_FILE_VERSION;
    h->platform = DBGRM_PLATFORM;
    for (uint32_t i = 0; i < kPages; ++i) {
      g_pages[i * DBGRM_PAGE_SIZE + 3] = 0;
      memcpy(g_pages + i * DBGRM_PAGE_SIZE + 4, &i, 4);
    }
  }
  int f = open(e.path.c_str(), O_WRONLY);
  if (f < 0) abort();
  if (pwrite(f, g_pages, sizeof g_pages, 0) != ssize_t(sizeof g_pages)) abort();
  close(f);
  bool write = ctl & 1;
  memset(e.rs, 0, sizeof *e.rs);
  e.rs->magic = DBGRMMD_SHARED_MAGIC;
  memcpy(e.rs->name, kName, sizeof kName);
  uint32_t what = DBGRMMD_HEADER | DBGRMMD_FIELDS | DBGRMMD_KEYS | ((ctl & 2) ? uint32_t(DBGRMMD_MIGRATION) : 0u);
  int err = dbgc_protect(ctx, [&] {
    dbgrmflof_open_file(ctx, &e.rh->fref, write ? DBGRMFL_RDWR : DBGRMFL_READ, 0, DBGRM_ERR_EXISTS);
    dbgrmmdrrmd_read_relation_meta_data(ctx, &e.rh->fref, e.rh, what, write ? DBGRMMD_WRITE : DBGRMMD_READ);
  });
  kgeres_where(ctx->gp, "fuzz");
  // What was read holds together: every count and length within bounds.
  if (!err) {
    if (e.rs->field_cnt < 0 || e.rs->field_cnt > int(DBGRM_MAX_FIELDS) || e.rs->key_cnt > int(DBGRM_MAX_KEYS))
      __builtin_trap();
    for (int s = 0; s < int(DBGRM_MAX_KEYS); ++s) {
      const dbgrmkd *kd = e.rs->keys[s];
      if (!kd) continue;
      for (int i = 0; i < kd->cnt; ++i)
        if (kd->fidx[i] < 0 || kd->fidx[i] >= e.rs->field_cnt) __builtin_trap();
    }
    uint32_t version = 0;
    dbgc_protect(ctx, [&] { dbgrmmdrv_read_version(ctx, &e.rh->fref, &version); });
    kgeres_where(ctx->gp, "fuzz");
  }
  dbgc_protect(ctx, [&] {
    dbgrmmdfs_free_share(ctx, e.rs);
    dbgrmblfbr_free_block_resources(ctx, e.rh);
    if (e.rh->fref.flags & DBGRMFL_OPEN) dbgrmflcf_close_file(ctx, &e.rh->fref);
  });
  kgeres_where(ctx->gp, "fuzz");
  return 0;
}
