// A small keyed relation whose data and key pages come from the input:
// queried by key and by full scan. The input is a list of patches {u8
// page, u16 offset, u8 length, bytes} applied to the relation's pages
// (data pages with their row directories and head addresses, key pages
// with their range entries); the file is rebuilt for every input. After
// the queries an ordered query runs, and a writer updates (growing rows,
// which moves them) and deletes rows of the damaged file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrfr.h"
#include "diag/repository/engine/dbgrmdm.h"
#include "diag/repository/engine/dbgrmqm.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzzpost.h"
#include "fuzz/driver/fuzzrel.h"
#include "kernel/kge.h"

namespace {

constexpr char kName[] = "FUZZQM";

struct Ctx : fz::PristineRel {
  Ctx() {
    dbgrmmdrh *rh = fz::create_keyed_relation(ctx, kName, {{"A", DBGRM_T_SB4, 4}, {"T", DBGRM_T_TEXT, 40}});
    std::string text(30, 't');
    for (int32_t i = 0; i < 300; ++i) {
      int32_t a = i / 5 - 10;
      void *vals[2] = {&a, text.data()};
      uint16_t lens[2] = {4, uint16_t(text.size())};
      if (!dbgrmdmir_insert_record(ctx, rh, vals, lens)) abort();
    }
    // Moved rows, so that head and next addresses are in the file.
    if (!dbgrmmdcra_close_record_access(ctx, &rh, 1) ||
        !dbgrmmdora_open_record_access_full(ctx, kName, &rh, DBGRMMD_WRITE, nullptr, nullptr, nullptr,
                                            DBGRMMD_OF_STORED, nullptr))
      abort();
    int32_t a = 0;
    char t[41] = {};
    void *bufs[2] = {&a, t};
    uint16_t bl[2] = {};
    if (!dbgrmmddb_define_buffers(ctx, rh, bufs, bl)) abort();
    if (dbgc_protect(ctx, [&] { dbgrmqmis_init_scan(ctx, rh); })) abort();
    for (int n = 0; n < 300; ++n) {
      uint32_t res = 0;
      if (!dbgrmqmf_fetch(ctx, rh, &res, nullptr) || (res & DBGRMQM_EOD)) abort();
      if (n % 7) continue;
      memset(t, 'm', 39);
      bl[1] = 39;
      if (!dbgrmdmur_update_record(ctx, rh)) abort();
    }
    if (dbgc_protect(ctx, [&] { dbgrmqmcs_close_scan(ctx, rh, 0); })) abort();
    keep(rh);
  }
};

// A handle on the relation with buffers and a scan, or null (errors
// cleared).
struct Handle : fz::TextRows<2> {
  Handle(dbgc *c, int32_t mode) : TextRows(c, kName, mode) {}
};

void query(Ctx &e, const char *text) {
  Handle h(e.ctx, DBGRMMD_READ);
  if (!h.rh) return;
  if (!text || dbgrmqmp_predicate(e.ctx, h.rh, text, 0x7fffffff))
    for (int n = 0; n < 5000 && h.next(); ++n) {
    }
}

void ordered(Ctx &e) {
  Handle h(e.ctx, DBGRMMD_READ);
  if (!h.rh) return;
  static const char *const by[2] = {"A", "T"};
  if (dbgrmqmg_group_by(e.ctx, h.rh, by, 2, -1, 0, 0))
    for (int n = 0; n < 5000 && h.next(); ++n) {
    }
}

// Updates and deletes through a writer; errors of the damaged file are
// expected and cleared.
void change(Ctx &e, const char *text) {
  Handle h(e.ctx, DBGRMMD_WRITE);
  if (!h.rh) return;
  if (text && !dbgrmqmp_predicate(e.ctx, h.rh, text, 0x7fffffff)) return;
  for (int n = 0; n < 400 && h.next(); ++n) {
    if (n % 2 == 0) {
      memset(h.t, 'u', 40);
      h.lens[1] = uint16_t(n % 4 ? 39 : 3);
      h.a = n;
      dbgrmdmur_update_record(e.ctx, h.rh);
    } else {
      dbgrmdmdr_delete_record(e.ctx, h.rh, 0);
    }
    kgeres_where(e.ctx->gp, "fuzz");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Ctx e;
  // A damaged page is reported on each read of it: the first reports of
  // an input make incidents, the rest would only repeat them.
  fz::cap_posts(2);
  std::vector<uint8_t> file = e.pristine;
  size_t pages = file.size() / DBGRM_PAGE_SIZE;
  for (size_t i = 0; i + 4 <= size;) {
    size_t page = 10 + data[i] % (pages > 10 ? pages - 10 : 1);
    size_t off = (size_t(data[i + 1]) | size_t(data[i + 2]) << 8) % DBGRM_PAGE_SIZE;
    size_t len = data[i + 3];
    i += 4;
    for (size_t k = 0; k < len && i < size && page < pages; ++k, ++i)
      file[page * DBGRM_PAGE_SIZE + (off + k) % DBGRM_PAGE_SIZE] = data[i];
  }
  int fd = open(e.path.c_str(), O_WRONLY);
  if (fd < 0) abort();
  if (pwrite(fd, file.data(), file.size(), 0) != ssize_t(file.size())) abort();
  close(fd);
  // A fresh metadata copy for every input.
  dbgrmmdpr_purge_relation(e.ctx, kName);
  kgeres_where(e.ctx->gp, "fuzz");
  query(e, nullptr);
  query(e, "A = 3");
  query(e, "A > 20");
  query(e, "A in (1, 5)");
  ordered(e);
  change(e, "A > 5");
  change(e, nullptr);
  query(e, nullptr);
  return 0;
}
