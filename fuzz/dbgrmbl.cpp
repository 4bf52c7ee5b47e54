// Relation pages read back from a file: the checked page read (kind,
// version, page number, checksum, corrupt mark) of every page kind, then
// the body check, dump, row decoding and key-image comparison of the pages
// it passes. Byte 0 of the input steers: bits 0-1 the page (6..9), bit 2
// the metadata page 2 instead, bit 3 a tolerated wrong page number, bit 4
// a checksum fixed up so that the body routines are reached, bit 5 the
// page number fixed up likewise. Data and key pages are then read again
// through a relation handle and handed to the row routines: meta rows,
// records, the free-space test, key images and changes on a copy.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzzrel.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "kernel/kge.h"
#include "platform/kdb/kdb.h"

namespace {

struct Ctx : fz::RepoCtx {
  std::string path;
  dbgrmflfr fref;
  // A handle on the same file for the row routines: two fields, keys on
  // both and on the second alone.
  dbgrmmdrh *rh = fz::new_handle(ctx);
  dbgrmmdrs *rs = rh->shared;
  Ctx() {
    dbgrmflcfr_create_file_reference(ctx, "FUZZREL", &fref, nullptr, 4, nullptr);
    if (dbgc_protect(ctx, [&] { dbgrmflof_open_file(ctx, &fref, DBGRMFL_CREATE, 12, DBGRM_ERR_EXISTS); })) abort();
    path = fz::file_path(ctx, fref);
    rh->fref = fref;
    rs->magic = DBGRMMD_SHARED_MAGIC;
    rs->max_record_size = 300;
    const uint32_t types[2] = {DBGRM_T_BO_SB4, DBGRM_T_TEXT};
    for (int i = 0; i < 2; ++i) {
      auto *fd = static_cast<dbgrmmdfd *>(dbgc_heap_alloc(ctx, sizeof(dbgrmmdfd), "field memory"));
      fd->type = types[i];
      fd->idx = int16_t(i);
      fd->len = i ? 200 : 4;
      rs->fields[i] = fd;
    }
    rs->field_cnt = 2;
    for (int s = 0; s < 5; ++s) rs->key_obj[s] = -1;
    for (int s = 0; s < 2; ++s) {
      auto *kd = static_cast<dbgrmkd *>(dbgc_heap_alloc(ctx, sizeof(dbgrmkd), "key memory"));
      kd->obj = int16_t(s + 1);
      kd->cnt = int16_t(2 - s);
      kd->fidx[0] = int16_t(1 - s);
      kd->fidx[1] = 0;
      rs->keys[s] = kd;
      rs->key_obj[s] = kd->obj;
      rs->range_size[s] = uint16_t(s ? 414 : 424);
    }
    rs->key_cnt = 2;
  }
};

Ctx &env() {
  static Ctx c;
  return c;
}

void quiet(void *, const char *) {}

alignas(512) uint8_t g_page[DBGRM_PAGE_SIZE];
alignas(512) uint8_t g_many[2 * DBGRM_PAGE_SIZE];

int16_t rd16(const uint8_t *p) { int16_t v; memcpy(&v, p, 2); return v; }

void body_routines(const uint8_t *body) {
  if (kdb4chk1(body, 0, 10, KDB_BODY, nullptr, nullptr, quiet) != 0) {
    kdb4dmp(body, 10, KDB_BODY, nullptr, quiet);
    return;
  }
  kdb4dmp(body, 10, KDB_BODY, nullptr, quiet);
  const uint8_t *dh = body + kdbdhoff(body);
  uint32_t hl = kdbdhlen(dh);
  int ntab = int8_t(dh[1]), fseo = rd16(dh + 8);
  uint8_t prev[DBGRM_KEY_IMAGE_MAX];
  bool have_prev = false;
  for (int t = 0; t < ntab; ++t) {
    int first = rd16(dh + hl + 4 * t), count = rd16(dh + hl + 4 * t + 2);
    (void)kdbfrt(dh, t);
    (void)kdbfri(dh, t, 0);
    for (int s = 0; s < count; ++s) {
      int off = rd16(dh + hl + 4 * ntab + 2 * (first + s));
      if (off < fseo) continue;
      const uint8_t *cols[KDR_MAXCOLS];
      uint16_t lens[KDR_MAXCOLS];
      uint8_t nulls[KDR_MAXCOLS / 8 + 1];
      uint32_t len = 0;
      int cc = kdrrea2(dh, dh + off, nullptr, 0, cols, lens, nulls, &len, 0, 0);
      if (len != kdr9igtl(dh + off, 0)) __builtin_trap();
      for (int c = 0; c < cc && c < 2; ++c) {
        if (nulls[c / 8] & (1 << (c % 8))) continue;
        uint8_t img[DBGRM_KEY_IMAGE_MAX];
        memset(img, 0xFE, sizeof img);
        memcpy(img, cols[c], lens[c] < sizeof img ? lens[c] : sizeof img);
        (void)dbgrmf_key_image_len(img, sizeof img);
        if (have_prev) (void)kdk4cml(prev, img, sizeof img);
        memcpy(prev, img, sizeof img);
        have_prev = true;
      }
    }
  }
}

alignas(512) uint8_t g_rows[DBGRM_PAGE_SIZE];

void row_routines(Ctx &e, uint8_t *page) {
  dbgc *ctx = e.ctx;
  dbgrmblkpl kl;
  dbgrmblkprmd_kp_rmd(page, &kl);
  dbgrmbldpl dl;
  int16_t col0;
  dbgrmbldprmd_dp_rmd(e.rh, page, &col0, &dl);
  for (int32_t s = 0; s < 300; ++s) {
    const uint8_t *cols[4];
    uint16_t lens[4];
    uint8_t nulls[1] = {0};
    (void)dbgrmblrr_read_record(page, s, cols, lens, nulls, 4);
  }
  for (int32_t key = -1; key < 2; ++key) (void)dbgrmblcfs_check_free_space(e.rh, page, 40, 1, key);
  uint8_t *mn = nullptr, *mx = nullptr;
  dbgc_protect(ctx, [&] {
    dbgrmblkp_key_page(ctx, e.rh, 0, page, &mn, &mx);
    if (kdk4cml(mn, mx, DBGRM_KEY_IMAGE_MAX) > 0)
      __builtin_trap();
  });
  dbgrmbl_free_images(ctx, &mn, &mx);
  kgeres_where(ctx->gp, "fuzz");
  // Changes on the page: each either works and leaves a sound body or
  // leaves the page as it was.
  const uint8_t *cols[2] = {reinterpret_cast<const uint8_t *>("\x80\0\0\x01"),
                            reinterpret_cast<const uint8_t *>("fuzz")};
  uint16_t lens[2] = {4, 4};
  kdrhd head{DBGRM_RH_RECORD, 0, 2, 0, 0};
  uint32_t size = kdrrsz(DBGRM_RH_RECORD, 2, lens, nullptr);
  int32_t nofit = 0;
  dbgc_protect(ctx, [&] { dbgrmblir_insert_record(ctx, e.rh, page, 1, size, &head, cols, lens, nullptr, nullptr); });
  dbgc_protect(ctx, [&] { dbgrmblur_update_record(ctx, e.rh, page, 1, 0, &head, cols, lens, nullptr, size, &nofit); });
  dbgc_protect(ctx, [&] { dbgrmbldr_delete_record(ctx, e.rh, page, 1, 1); });
  dbgc_protect(ctx, [&] { dbgrmbldar_delete_all_rows(ctx, e.rh, page); });
  kgeres_where(ctx->gp, "fuzz");
  if (kdb4chk1(page + DBGRM_HDR_SIZE, 0, 10, KDB_BODY, nullptr, nullptr, quiet) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 + DBGRM_PAGE_SIZE) return 0;
  Ctx &e = env();
  dbgc *ctx = e.ctx;
  uint8_t ctl = data[0];
  uint32_t no = (ctl & 4) ? 2 : 6 + (ctl & 3);
  memset(g_page, 0, sizeof g_page);
  memcpy(g_page, data + 1, size - 1);
  if (ctl & 0x20) memcpy(g_page + 4, &no, 4);
  if (ctl & 0x10) {
    uint32_t sum = dbgrmblcs_check_sum(g_page + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE);
    memcpy(g_page + 8, &sum, 4);
    g_page[12] |= 1;
  }
  int f = open(e.path.c_str(), O_WRONLY);
  if (f < 0) abort();
  if (pwrite(f, g_page, sizeof g_page, off_t(no) * DBGRM_PAGE_SIZE) != ssize_t(sizeof g_page)) abort();
  close(f);
  dbgrmblpd pd{g_page, no, 0, uint8_t((ctl & 8) ? DBGRMBL_TOLERATE : 0)};
  uint8_t kind = 0;
  int err = dbgc_protect(ctx, [&] { kind = dbgrmblgp_get_page(ctx, &e.fref, &pd); });
  kgeres_where(ctx->gp, "fuzz");
  if (!err && !(pd.flags & DBGRMBL_UNUSABLE) &&
      (kind == DBGRM_KIND_DATA || kind == DBGRM_KIND_KEY || kind == DBGRM_KIND_FREE))
    body_routines(g_page + DBGRM_HDR_SIZE);
  dbgrmblpd hp{g_rows, no, 0, uint8_t((ctl & 8) ? DBGRMBL_TOLERATE : 0)};
  err = dbgc_protect(ctx, [&] { dbgrmblrp_read_page(ctx, e.rh, &hp); });
  kgeres_where(ctx->gp, "fuzz");
  if (!err && !(hp.flags & DBGRMBL_UNUSABLE) && (hp.kind == DBGRM_KIND_DATA || hp.kind == DBGRM_KIND_KEY))
    row_routines(e, g_rows);
  dbgrmblpd many[2] = {{g_many, no, 0, 0}, {g_many + DBGRM_PAGE_SIZE, no + 1, 0, 0}};
  dbgc_protect(ctx, [&] { dbgrmblgmp_get_many_pages(ctx, &e.fref, many, 2); });
  kgeres_where(ctx->gp, "fuzz");
  return 0;
}
