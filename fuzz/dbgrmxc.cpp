// Recovery and restore over damaged before-image files. The relation
// INCIDENT has a formatted file; each input becomes the slots of BI77.bi
// (4096 bytes each, a short last slot padded with zeros). Byte 0 steers:
// bit 0 stamps live page 11 as changed by transaction 77 in slot byte1 % 4
// with the tag of slot 0, so that restore and rollback reach the slot;
// bit 1 runs the restore of a reader before the internal rollback.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgrip.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "diag/repository/engine/dbgrmmd.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmsm.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzzrel.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"

namespace {

constexpr uint32_t kSlots = 4, kLive = 11, kSeq = 77;
constexpr char kName[] = "INCIDENT";

struct alignas(512) Page {
  uint8_t b[DBGRM_PAGE_SIZE];
};

struct Ctx : fz::RepoCtx {
  std::string rel_path, bi_path;
  Page pristine;
  Ctx() {
    dbgrmmdrh *rh = fz::new_handle(ctx);
    dbgrmmdrs *rs = rh->shared;
    rs->magic = DBGRMMD_SHARED_MAGIC;
    memcpy(rs->name, kName, sizeof kName);
    for (int16_t &o : rs->key_obj) o = -1;
    rs->nxt_key_obj = -1;
    rs->max_record_size = 100;
    uint32_t total = 40;
    // The harness's own file in place of the one the home's set-up made.
    if (!dbgrmmddr_destroy_relation_full(ctx, kName, DBGRMMD_DF_SET, nullptr)) kgeres_where(ctx->gp, "dbgrmxc");
    dbgrmflcfr_create_file_reference(ctx, kName, &rh->fref, nullptr, DBGR_SVC_METADATA, nullptr);
    if (dbgc_protect(ctx, [&] {
          dbgrmflof_open_file(ctx, &rh->fref, DBGRMFL_CREATE, total, DBGRM_ERR_EXISTS);
          dbgrmmdwrmd_write_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_EMPTY);
          dbgrmsmism_init_space_map(ctx, &rh->fref, total);
          dbgrmblibl_init_block_layer(ctx, rh);
          dbgrmmdwrmd_write_relation_meta_data(ctx, &rh->fref, rh, DBGRMMD_HEADER | DBGRMMD_FIELDS | DBGRMMD_KEYS);
          dbgrmbl_format_page(pristine.b, kLive, DBGRM_KIND_DATA);
          dbgrmblrms_reserve_meta_space(ctx, rh, pristine.b, 0);
          dbgrmblpd pd{pristine.b, kLive, DBGRM_KIND_DATA, 0};
          dbgrmblwp_write_page(ctx, &rh->fref, &pd);
          dbgrmblfbr_free_block_resources(ctx, rh);
          dbgrmflcf_close_file(ctx, &rh->fref);
        }))
      abort();
    rel_path = fz::file_path(ctx, rh->fref);
    std::string dir = rel_path.substr(0, rel_path.rfind('/'));
    bi_path = dir + "/BI77.bi";
  }
};

Ctx &env() {
  static Ctx c;
  return c;
}

void put(const std::string &path, const uint8_t *data, size_t len, off_t at, bool trunc) {
  int f = open(path.c_str(), O_WRONLY | O_CREAT | (trunc ? O_TRUNC : 0), 0600);
  if (f < 0) abort();
  if (pwrite(f, data, len, at) != ssize_t(len)) abort();
  close(f);
}

uint8_t g_slots[kSlots * DBGRM_PAGE_SIZE];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 2 + sizeof g_slots) return 0;
  Ctx &e = env();
  dbgc *ctx = e.ctx;
  uint8_t ctl = data[0];
  size_t n = size - 2;
  size_t slots = (n + DBGRM_PAGE_SIZE - 1) / DBGRM_PAGE_SIZE;
  memset(g_slots, 0, sizeof g_slots);
  memcpy(g_slots, data + 2, n);
  put(e.bi_path, g_slots, slots * DBGRM_PAGE_SIZE, 0, true);
  Page live = e.pristine;
  if (ctl & 1) {
    uint32_t slot = data[1] % kSlots, tag;
    uint64_t seq = kSeq;
    uint16_t flg = DBGRM_BI_STAMPED;
    memcpy(&tag, g_slots + DBGRMXC_OFF_TAG, 4);
    memcpy(live.b + DBGRMXC_OFF_TAG, &tag, 4);
    memcpy(live.b + DBGRMXC_OFF_SEQ, &seq, 8);
    memcpy(live.b + DBGRMXC_OFF_SLOT, &slot, 4);
    memcpy(live.b + DBGRMXC_OFF_FLG, &flg, 2);
    dbgrmph *h = reinterpret_cast<dbgrmph *>(live.b);
    h->sp2 = dbgrmblcs_check_sum(live.b + DBGRM_HDR_SIZE, DBGRM_BODY_SIZE);
    h->sp3 |= DBGRM_SP3_CSUM;
  }
  put(e.rel_path, live.b, sizeof live.b, off_t(kLive) * DBGRM_PAGE_SIZE, false);
  if (ctl & 2) {
    // A reader meeting the stamp: the check, then the restore into its buffer.
    dbgrmxcxh *xh = nullptr;
    Page buf = live;
    dbgc_protect(ctx, [&] {
      if (dbgrmxcxa_xaction_active(ctx, &xh, buf.b, 0, nullptr) == DBGRMXC_UNFINISHED)
        dbgrmxcrb_restore_beforeimage(ctx, xh, buf.b);
    });
    kgeres_where(ctx->gp, "fuzz");
    dbgc_protect(ctx, [&] { dbgrmxcct_commit_transaction_real(ctx, &xh, DBGRMXC_DROP); });
    kgeres_where(ctx->gp, "fuzz");
    if (xh) __builtin_trap();
  }
  dbgc_protect(ctx, [&] { dbgrmxcir_internal_rollback(ctx, kSeq, 0); });
  kgeres_where(ctx->gp, "fuzz");
  // Whatever the slots held, the live page is the pristine one, the saved
  // page, or left as it was; never a page of another number.
  int f = open(e.rel_path.c_str(), O_RDONLY);
  Page after;
  if (f < 0 || pread(f, after.b, sizeof after.b, off_t(kLive) * DBGRM_PAGE_SIZE) != ssize_t(sizeof after.b)) abort();
  close(f);
  if (reinterpret_cast<const dbgrmph *>(after.b)->dba != kLive) __builtin_trap();
  unlink(e.bi_path.c_str());
  return 0;
}
