// Stored bytes the data manager reads back. Byte 0 steers: even, the rest
// is one stored row (head and columns, as on a data page) copied into the
// defined buffers of a relation of every field type; odd, the rest is pages
// 0..4 of a relation file (4096 bytes each, padded with zeros), dumped
// whole by the metadata dump.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrfr.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzzrel.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "platform/kdb/kdb.h"

namespace {

constexpr uint32_t kPages = 5;
constexpr char kName[] = "FUZZDM";

struct Field {
  uint32_t type;
  int16_t len;
  uint8_t flags;
};
// Every stored type, with and without surrogates and NOT NULL.
constexpr Field kFields[] = {
    {DBGRM_T_BO_UB8, 8, DBGRMMD_FD_NULL}, {DBGRM_T_BO_SB4, 4, DBGRMMD_FD_NULL | DBGRMMD_FD_SURROGATE},
    {DBGRM_T_TEXT, 40, DBGRMMD_FD_NULL},  {DBGRM_T_JTIM, 20, DBGRMMD_FD_NULL},
    {DBGRM_T_BFILE, 808, DBGRMMD_FD_NULL}, {DBGRM_T_JDAT, 7, DBGRMMD_FD_NOTNULL},
    {DBGRM_T_RAW, 10, DBGRMMD_FD_NULL},    {DBGRM_T_JNUM, 22, DBGRMMD_FD_NULL},
    {DBGRM_T_BO_SEQ, 8, DBGRMMD_FD_NULL},  {DBGRM_T_TEXT, 5, DBGRMMD_FD_NULL | DBGRMMD_FD_SURROGATE},
};
constexpr int kCount = sizeof kFields / sizeof kFields[0];

using fz::quiet;
using fz::quiet_typed;

// Base class and members are built in declaration order, so rh needs the base's ctx and rs needs
// rh; keep that order. The handle stores pointers into bufs and lens, so the object must not move
// once built.
struct Ctx : fz::RepoCtx {
  std::string path;
  dbgrmmdrh *rh = fz::new_handle(ctx);
  dbgrmmdrs *rs = rh->shared;
  // Each slot is wider than the widest entry of kFields, the 808-byte BFILE.
  uint8_t bufs[kCount][1024];
  uint16_t lens[kCount];
  Ctx() {
    rs->magic = DBGRMMD_SHARED_MAGIC;
    // sizeof counts the terminator, so 7 bytes are copied.
    memcpy(rs->name, kName, sizeof kName);
    static const uint8_t surr[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    for (int i = 0; i < kCount; ++i) {
      auto *fd = static_cast<dbgrmmdfd *>(dbgc_heap_alloc(ctx, sizeof(dbgrmmdfd), "field memory"));
      fd->type = kFields[i].type;
      fd->idx = int16_t(i);
      fd->len = kFields[i].len;
      fd->flags = kFields[i].flags;
      snprintf(fd->name, sizeof fd->name, "F%d", i);
      if (fd->flags & DBGRMMD_FD_SURROGATE) {
        // The surrogate buffer holds 4 bytes, so the length is capped there: the 5-byte text field
        // gets 4, as does the 4-byte number.
        fd->surrogate_len = int16_t(fd->len < 4 ? fd->len : 4);
        fd->surrogate = static_cast<uint8_t *>(dbgc_heap_alloc(ctx, 4, "surrogate"));
        memcpy(fd->surrogate, surr, 4);
      }
      rs->fields[i] = fd;
      rh->values[i] = bufs[i];
      rh->lengths[i] = &lens[i];
    }
    rs->field_cnt = kCount;
    ctx->printf_out = quiet;
    ctx->typed_out = quiet_typed;
    path = fz::create_closed_file(ctx, kName, &rh->fref, 8);
  }
};

Ctx &env() {
  static Ctx c;
  return c;
}

uint8_t g_pages[kPages * DBGRM_PAGE_SIZE];

// Decodes the bytes as one row, then marshalls it into the buffers of the handle. A row with a
// column reaching past the given bytes is dropped first: with size 10, a column at offset 8 of
// length 4 ends at 12 and is not marshalled.
void row(Ctx &e, const uint8_t *data, size_t size) {
  if (size > KDB_BODY) return;
  uint8_t copy[KDB_BODY];
  memcpy(copy, data, size);
  // The decoder is given no length, so the tail is zeroed to keep stale stack bytes out of the
  // result and runs repeatable.
  memset(copy + size, 0, sizeof copy - size);
  kdrhd head{};
  const uint8_t *cols[KDR_MAXCOLS] = {};
  uint16_t lens[KDR_MAXCOLS] = {};
  uint8_t nulls[KDR_MAXCOLS / 8 + 1] = {};
  uint32_t rowlen = 0;
  if (kdrrea2(nullptr, copy, &head, kCount, cols, lens, nulls, &rowlen, 0, 0) < 0) return;
  // Columns never point past what was given.
  for (int i = 0; i < head.cc && i < kCount; ++i)
    if (cols[i] && (cols[i] < copy || cols[i] + lens[i] > copy + size)) return;
  dbgc_protect(e.ctx, [&] { dbgrmqmmr_marshall_row(e.ctx, e.rh, &head, cols, lens, nulls); });
  kgeres_where(e.ctx->gp, "fuzz");
  // The lengths live in the static context, so after a failed marshall this also sees values left
  // by earlier inputs.
  for (int i = 0; i < kCount; ++i)
    if (e.lens[i] > 1024) __builtin_trap();
}

void dump(Ctx &e, const uint8_t *data, size_t size) {
  if (size > sizeof g_pages) return;
  memset(g_pages, 0, sizeof g_pages);
  memcpy(g_pages, data, size);
  int f = open(e.path.c_str(), O_WRONLY);
  if (f < 0) abort();
  // All five pages are written even for a short input, so none keeps bytes from the previous one.
  if (pwrite(f, g_pages, sizeof g_pages, 0) != ssize_t(sizeof g_pages)) abort();
  close(f);
  dbgc *ctx = e.ctx;
  // A fresh reference borrows only the location from the handle, so the open state of each run
  // stays out of the shared handle.
  dbgrmflfr fr;
  memset(&fr, 0, sizeof fr);
  fr.loc = e.rh->fref.loc;
  fr.flags = DBGRMFL_MADE;
  dbgc_protect(ctx, [&] {
    dbgrmflof_open_file(ctx, &fr, DBGRMFL_READ, 0, DBGRM_ERR_EXISTS);
    dbgrmmddm_dump_meta_data(ctx, &fr, DBGRMMD_DUMP_ALL);
  });
  kgeres_where(ctx->gp, "fuzz");
  // An error in the dump leaves the protected block with the file still open; closing it here
  // keeps descriptors from piling up over many inputs.
  if (fr.flags & DBGRMFL_OPEN) dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, &fr); });
  kgeres_where(ctx->gp, "fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Ctx &e = env();
  if (data[0] & 1)
    dump(e, data + 1, size - 1);
  else
    row(e, data + 1, size - 1);
  return 0;
}
