// The real relation open over a file whose header, schema and space-map
// pages (0..5) come damaged from the input, then a full scan, a writer that
// inserts (taking pages from the space map) and deletes, and a scan again.
// Byte 0 steers: bit 0 fixes up magic, name, version, platform and the page
// numbers after the patches, so that the schema and the map are reached.
// The rest is a list of patches {u8 page, u16 offset, u8 length, bytes};
// the file is rebuilt from a pristine copy for every input. Scans are
// bounded: a scan that never ends shows as a hang.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "diag/home/dbgrfr.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzzrel.h"
#include "kernel/kge.h"

namespace {

constexpr char kName[] = "FUZZOPEN";
constexpr uint32_t kDamaged = DBGRM_MAP_PAGE + 1;   // header, schema, map

struct Ctx : fz::PristineRel {
  Ctx() {
    dbgrmmdrh *rh = fz::create_keyed_relation(
        ctx, kName, {{"A", DBGRM_T_SB4, 4}, {"T", DBGRM_T_TEXT, 40}, {"U", DBGRM_T_UB8, 8}});
    std::string text(30, 't');
    for (int32_t i = 0; i < 120; ++i) {
      uint64_t u = uint64_t(i) * 7;
      void *vals[3] = {&i, text.data(), &u};
      uint16_t lens[3] = {4, uint16_t(text.size()), 8};
      if (!dbgrmdmir_insert_record(ctx, rh, vals, lens)) abort();
    }
    keep(rh);
  }
};

// An open handle with buffers and a scan, or null (errors cleared).
struct Handle : fz::TextRows<3> {
  Handle(dbgc *c, int32_t mode) : TextRows(c, kName, mode) {}
};

void scan(Ctx &e) {
  Handle h(e.ctx, DBGRMMD_READ);
  if (!h.rh) return;
  for (int n = 0; n < 2000 && h.next(); ++n) {
  }
}

// Inserts take pages through the space map; deletes give room back.
void write(Ctx &e) {
  Handle h(e.ctx, DBGRMMD_WRITE);
  if (!h.rh) return;
  std::string text(38, 'w');
  for (int32_t i = 0; i < 40; ++i) {
    int32_t a = 1000 + i;
    uint64_t u = uint64_t(i);
    void *vals[3] = {&a, text.data(), &u};
    uint16_t lens[3] = {4, uint16_t(text.size()), 8};
    if (!dbgrmdmir_insert_record(e.ctx, h.rh, vals, lens)) break;
  }
  kgeres_where(e.ctx->gp, "fuzz");
  for (int n = 0; n < 200 && h.next(); ++n) {
    if (n % 3 == 0) dbgrmdmdr_delete_record(e.ctx, h.rh, 0);
    kgeres_where(e.ctx->gp, "fuzz");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  static Ctx e;
  std::vector<uint8_t> file = e.pristine;
  size_t pages = file.size() / DBGRM_PAGE_SIZE;
  if (pages < kDamaged) abort();
  for (size_t i = 1; i + 4 <= size;) {
    size_t page = data[i] % kDamaged;
    size_t off = (size_t(data[i + 1]) | size_t(data[i + 2]) << 8) % DBGRM_PAGE_SIZE;
    size_t len = data[i + 3];
    i += 4;
    for (size_t k = 0; k < len && i < size; ++k, ++i)
      file[page * DBGRM_PAGE_SIZE + (off + k) % DBGRM_PAGE_SIZE] = data[i];
  }
  if (data[0] & 1) {
    dbgrmfh *h = reinterpret_cast<dbgrmfh *>(file.data());
    h->magic = DBGRM_FILE_MAGIC;
    memset(h->name, 0, sizeof h->name);
    memcpy(h->name, kName, sizeof kName);
    if (h->version < 4 || h->version > 6) h->version = DBGRM_FILE_VERSION;
    h->platform = DBGRM_PLATFORM;
    for (uint32_t p = 0; p < kDamaged; ++p) {
      file[p * DBGRM_PAGE_SIZE + 3] = 0;
      memcpy(file.data() + p * DBGRM_PAGE_SIZE + 4, &p, 4);
    }
  }
  int fd = open(e.path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) abort();
  if (pwrite(fd, file.data(), file.size(), 0) != ssize_t(file.size())) abort();
  close(fd);
  // The open reads the damaged metadata afresh.
  dbgrmmdpr_purge_relation(e.ctx, kName);
  kgeres_where(e.ctx->gp, "fuzz");
  scan(e);
  write(e);
  scan(e);
  dbgrmmdpr_purge_relation(e.ctx, kName);
  kgeres_where(e.ctx->gp, "fuzz");
  return 0;
}
