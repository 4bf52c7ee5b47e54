// The relation sequence on page 4: read, set, allocate, raise, initialise,
// under the relation lock and through a file reference of its own.
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmbl.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmpg.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slrt.h"

namespace {

constexpr uint32_t kSeqPage = 4;
constexpr uint32_t kOps = DBGRMMD_SEQ_SET | DBGRMMD_SEQ_READ | DBGRMMD_SEQ_ALLOC | DBGRMMD_SEQ_INIT | DBGRMMD_SEQ_RAISE;

}  // namespace

extern "C" {

int dbgrmmdso_sequence_op_full(dbgc *ctx, const char *name, dbgrmmdrh *rh, uint32_t op, uint64_t *value,
                               uint32_t inc_lo, uint32_t inc_hi, const char *althome) {
  kgsmp *gp = ctx->gp;
  dbgrmmdrh *tmp = nullptr;
  dbgrmlmlr *lock = nullptr;
  dbgrmflfr fref;
  memset(&fref, 0, sizeof fref);
  void *raw = nullptr;
  uint64_t inc = (uint64_t(inc_hi) << 32) | inc_lo;
  int err = dbgc_protect(ctx, [&] {
    if (!value) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(4));
    if ((op & DBGRMMD_SEQ_ALLOC) && inc == 0) kgesin(gp, dbgc_fac(ctx), "dbgrmmdso_sequence_op:zero_inc", 0);
    if (!rh) {
      if (!name) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
      tmp = static_cast<dbgrmmdrh *>(kghalf(gp, ctx->heap, sizeof(dbgrmmdrh), 1, 0, "relation handle"));
      tmp->mode = DBGRMMD_SEQTEMP;
      tmp->stats.start_time = sltrgatime64();
    }
    if (!(op & kOps)) kgesec2(gp, dbgc_fac(ctx), DBGRMMD_ERR_SEQOP, KGE_NUM(4), KGE_NUM(op));
    bool reads = (op & DBGRMMD_SEQ_READ) != 0;
    if (rh && !(op & DBGRMMD_SEQ_INIT)) {
      dbgrmmd_check_handle(ctx, rh);
      if (!rh->shared || !(rh->shared->flags & DBGRMMD_SF_STORED)) kgesec0(gp, dbgc_fac(ctx), DBGRMMD_ERR_NOFILEREL);
      if (!(rh->shared->flags & DBGRMMD_SF_AUTHORITATIVE)) {
        if (!reads) kgesec2(gp, dbgc_fac(ctx), DBGRMMD_ERR_SEQOP, KGE_NUM(op), KGE_STR("In memory relation only"));
        *value = 1;
      }
    }
    char up[DBGRM_NAME_LEN + 2];
    if (rh && (rh->flags & DBGRMMD_HF_OPEN)) {
      snprintf(up, sizeof up, "%s", rh->shared->name);
    } else {
      if (!name) kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_NULLARG, KGE_NUM(2));
      // The name becomes a lock and a file name: checked first.
      dbgrmlm_check_name(ctx, name, 2);
      dbgrmmduc_up_case(name, up);
    }
    bool locked_here = false;
    if (!reads && !(rh && (rh->flags & DBGRMMD_HF_LOCKED))) {
      dbgrmlmal_acquire_lock(ctx, &lock, up, DBGRMLM_MODE, DBGRMLM_WAIT_OPEN, althome);
      locked_here = true;
      (rh ? rh : tmp)->stats.lock_wait += lock->wait_ms;
    }
    dbgrmflcfr_create_file_reference(ctx, up, &fref, nullptr, DBGR_SVC_METADATA, althome);
    dbgrmflof_open_file(ctx, &fref, reads ? DBGRMFL_READ : DBGRMFL_RDWR, 0, DBGRM_ERR_EXISTS);
    raw = kghalf(gp, ctx->heap, DBGRMMD_PAGEBUF, 0, 0, "sequence page");
    uint8_t *page = dbgrm_page_align(raw);
    dbgrmsq *sq = reinterpret_cast<dbgrmsq *>(page);
    if (!(op & DBGRMMD_SEQ_INIT)) {
      dbgrmblpd pd{page, kSeqPage, DBGRM_KIND_META, 0};
      int32_t before = kgetop(gp);
      int rerr = dbgc_protect(ctx, [&] {
        dbgrmblgp_get_page(ctx, &fref, &pd);
        if (pd.flags & DBGRMBL_UNUSABLE) kgesec0(gp, dbgc_fac(ctx), DBGRMMD_ERR_SEQPAGE);
      });
      if (rerr) {
        // Page 0 tells a damaged sequence page from a file that is no
        // relation at all.
        int32_t top = kgetop(gp);
        bool relation = false;
        dbgrmblpd p0{page, 0, DBGRM_KIND_META, DBGRMBL_TOLERATE};
        int e0 = dbgc_protect(ctx, [&] { dbgrmblgp_get_page(ctx, &fref, &p0); });
        if (!e0 && !(p0.flags & DBGRMBL_UNUSABLE)) {
          const dbgrmfh *fh = reinterpret_cast<const dbgrmfh *>(page);
          relation = fh->magic != 0 || fh->version != 0;
        }
        kge::drop_to(gp, top);
        if (!relation) {
          kge::drop_to(gp, before);
          if (locked_here) {
            kgerec0(gp, dbgc_fac(ctx), DBGRMMD_ERR_NOFILE_W);
            kgesec1(gp, dbgc_fac(ctx), DBGRMMD_ERR_BADFILE, KGE_STR(up));
          }
          kgesec0(gp, dbgc_fac(ctx), DBGRM_ERR_NOFILE);
        }
        kgerse(gp);
      }
    }
    bool write = !reads;
    if (reads) {
      *value = sq->value;
    } else if (op & DBGRMMD_SEQ_SET) {
      if (op & DBGRMMD_SEQ_INIT) memset(page, 0, DBGRM_PAGE_SIZE);
      sq->value = *value;
    } else if (op & DBGRMMD_SEQ_ALLOC) {
      uint64_t cur = sq->value;
      if (cur + inc < cur)
        kgesec3(gp, dbgc_fac(ctx), DBGRMMD_ERR_SEQOVERFLOW, KGE_NUM(6), KGE_NUM(cur), KGE_NUM(inc));
      *value = cur;
      sq->value = cur + inc;
    } else if (op & DBGRMMD_SEQ_RAISE) {
      if (*value > sq->value) sq->value = *value;
      else write = false;
    }
    if (op & DBGRMMD_SEQ_INIT) sq->ph = dbgrmph{DBGRM_BTYP, DBGRM_VERSION, DBGRM_KIND_META, 0, kSeqPage, 0, 0, {}};
    // Numbers reserved from a sequence set by hand are no longer known
    // to lie above it.
    if (write && !(op & DBGRMMD_SEQ_ALLOC)) dbgrmxc_forget_numbers();
    if (write) {
      dbgrmblpd pd{page, kSeqPage, DBGRM_KIND_META, 0};
      // The close below syncs the file: the value is kept before it is
      // handed out.
      dbgrmblwp_write_page(ctx, &fref, &pd);
    }
    dbgrmflcf_close_file(ctx, &fref);
    if (lock) dbgrmlmrl_release_lock(ctx, &lock);
    if (tmp) {
      tmp->fref = fref;
      dbgrmmdrs rs{};
      snprintf(rs.name, sizeof rs.name, "%s", up);
      tmp->shared = &rs;
      dbgrmmdds_dump_stats(ctx, tmp);
      tmp->shared = nullptr;
    }
  });
  if (raw) kghfrf(gp, ctx->heap, raw, "sequence page");
  if (err) {
    if (fref.flags & DBGRMFL_OPEN) dbgc_protect(ctx, [&] { dbgrmflcf_close_file(ctx, &fref); });
    if (lock) dbgc_protect(ctx, [&] { dbgrmlmrl_release_lock(ctx, &lock); });
  }
  if (tmp) kghfrf(gp, ctx->heap, tmp, "relation handle");
  return err ? 0 : 1;
}

}  // extern "C"
