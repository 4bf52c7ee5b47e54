// The sweep of one staged object and the records of failed sweeps. The
// "SW" lock is tried once: a sweep never waits for another one.
#include "diag/repository/catalog/dbgripsw.h"

#include <cstring>

#include "diag/core/dbgc_up.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "diag/repository/catalog/dbgripsti.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "kernel/kgapi.h"

using dbgripst::gp;
using dbgripst::ok;

namespace {

// Taking and releasing the lock must use the same name and the same id pair.
constexpr const char *kLockName = "SW";
enum { TAG_BUF = 70 };
// Error numbers the classification of a failed sweep tells apart.
enum {
  ERR_RELBUSY = 48223,
  ERR_OPEN = 48121,
  ERR_OPENCAUSE = 48191,
  ERR_LOCKTIME = DBGRF_ERR_LOCKTIME,
  ERR_NOFILE = DBGRIPST_ERR_NOFILE,
  ERR_VERSION = DBGRIPST_ERR_VERSION,
};

// Runs body behind a barrier and drops what it raised: the caller's
// errors stay as they were, even if a callee clears the stack.
template <class F>
void shielded(dbgc *ctx, F &&body) {
  // The barrier can be popped unconditionally because quietly comes back even when the body
  // raised.
  kgebar bar;
  kge_push_barrier(gp(ctx), &bar);
  dbgripst::quietly(ctx, body);
  kge_pop_barrier(gp(ctx), &bar);
}

bool repo_ready(dbgc *ctx) { return (ctx->hvd_flags & DBGC_HVD_ENABLED) && dbgr_ready(ctx); }

// The file name of (typ, fid, id) with its extension.
void file_tag(dbgc *ctx, uint32_t typ, uint32_t fid, uint64_t id, char *tag) {
  // The name depends on the state as well as on type and id, so the same object has a different
  // tag in each state.
  fileloc fl;
  dbgripst::floc(ctx, &fl, typ, fid, id);
  ok(ctx, dbgrfgff_get_fileinfo_filename(ctx, &fl.file, tag, TAG_BUF));
}

void alert_completed(dbgc *ctx, const stfilmd *f, uint64_t id) {
  // The hook is optional and its result is ignored, so alerting cannot fail a sweep. The 2 counts
  // the type and value pairs that follow; a changed message must keep count, pairs and format in
  // step.
  if (!dbgc_hook.alert_write) return;
  // Typed arguments: 8 a text pointer, 4 a 32-bit number.
  (void)dbgc_hook.alert_write(ctx, nullptr, DBGRIPCR_ALERT_TYPE, DBGRIPCR_ALERT_COMP, 0, DBGRIPCR_ALERT_LEVEL,
                              "Sweep [%s][%d]: completed\n", "dbgripsto_sweep_staged_obj", __LINE__, 2, 8,
                              f->name, 4, int(dbgrip_ub8name_toub4(id)));
}

// Sweeps (fid, id) found in state typ; a re-sweep finds it archived and
// moves it back to sweepable under the lock.
int sweep(dbgc *ctx, uint32_t fid, uint32_t lo, uint32_t hi, uint32_t *outcome, uint32_t typ, bool resweep) {
  // The return value and the outcome are separate: 1 with DBGRIPSW_NOT_SWEPT is a failure that was
  // recorded and dropped, or an object that was declined, while 0 with the errors kept is one the
  // caller must handle. Null arguments also give 0, before anything is locked.
  if (!ctx || !outcome) return 0;
  kgsmp *k = gp(ctx);
  uint64_t id = dbgripst::oid(lo, hi);
  // The zeroed handle makes the release at the end harmless when no lock was taken.
  dbgripswlck lk{};
  stgcx scx{};
  bool have_scx = false;
  // The name the file has now: retry handling sets that one aside.
  uint32_t state = resweep ? uint32_t(DBGRIPSN_ARCHIVE) : typ;
  *outcome = DBGRIPSW_NOT_SWEPT;
  // The error depth on entry. Dropping back to it removes this sweep's errors and keeps those the
  // caller already had.
  int32_t before = kgetop(k);
  int err = dbgc_protect(ctx, [&] {
    if (!repo_ready(ctx)) kgesec0(k, dbgc_fac(ctx), DBGRIPSW_ERR_NOREPO);
    uint32_t st = 0;
    ok(ctx, dbgripgsl_get_sweep_lock(ctx, fid, lo, hi, resweep ? DBGRIPSN_ARCHIVE : typ, &lk, &st));
    // Either another session holds the lock or the file has left this state; both are normal and
    // return 1.
    if (st != DBGRIPSW_LK_HELD) {
      *outcome = DBGRIPSW_NOTHING;
      return;
    }
    if (resweep) {
      dbgripsnsrf_relocate_stgfile(ctx, DBGRIPSN_ARCHIVE, DBGRIPSN_SWEEPABLE, fid, lo, hi, 0);
      // From here the object is treated like one whose earlier sweep was interrupted, so the
      // branch below runs the cleanup callback before the rows are written again.
      state = typ = DBGRIPSN_SWEEPABLE;
    }
    const stfilmd *f = dbgripgsoma_get_stobmd_addr(ctx, fid, 0);
    dbgripscxi_stgcx_init(ctx, &scx, fid, lo, hi, DBGRIPST_READ, 0, 0);
    // Set only after the context is filled in, so the abort path never hands an unprepared one to
    // the callback.
    have_scx = true;
    // Nothing would write the rows: such an object is declined, not
    // archived as if it had been applied.
    if (!dbgripgswcb_get_sweep_cb(f)) return;
    // Old-style objects are handled by a single callback that also supplies the outcome; they are
    // neither read by section nor moved here.
    if (typ == DBGRIPSN_OLD_STAGE || typ == DBGRIPSN_OLD_SWEEP) {
      dbgripiscb_invoke_sweepcb(ctx, &scx, DBGRIPSW_OP_OLDSTYLE);
      *outcome = scx.cbstatus;
      return;
    }
    // Set before the call: the callback declines by clearing the flag. If it raises instead, the
    // flag is still up and the abort action follows.
    scx.swflags |= DBGRIPSW_ACCEPTED;
    dbgripiscb_invoke_sweepcb(ctx, &scx, DBGRIPSW_OP_BEGIN);
    if (!(scx.swflags & DBGRIPSW_ACCEPTED)) return;
    if (typ == DBGRIPSN_FIRST_SWEEP) {
      // The rename comes before the first row is written. If this attempt dies halfway, the next
      // one finds the file as sweepable and knows from that state that rows may be left over.
      dbgripsnsrf_relocate_stgfile(ctx, DBGRIPSN_FIRST_SWEEP, DBGRIPSN_SWEEPABLE, fid, lo, hi, 0);
      state = DBGRIPSN_SWEEPABLE;
    } else {
      // Lets the callback remove what an earlier attempt wrote, so that the sections are not
      // applied twice.
      dbgripiscb_invoke_sweepcb(ctx, &scx, DBGRIPSW_OP_CLEANUP);
    }
    dbgripspsf_sweep_pstage_file(ctx, &scx);
    alert_completed(ctx, f, id);
    // The archive move waits until every section has been applied and the reader has ended; a
    // failure before it leaves the file sweepable for another try.
    dbgripsnsrf_relocate_stgfile(ctx, DBGRIPSN_SWEEPABLE, DBGRIPSN_ARCHIVE, fid, lo, hi, 0);
    // Changed only after the move succeeded, so it names the file's real state when a failure is
    // handled.
    state = DBGRIPSN_ARCHIVE;
    dbgripiscb_invoke_sweepcb(ctx, &scx, DBGRIPSW_OP_END);
    *outcome = DBGRIPSW_SWEPT;
  });
  int rc = 1;
  if (err) {
    // Both codes are saved first, as the branches below choose by them after other calls have had
    // a chance to touch the error stack.
    int32_t e1 = kgegec(k, 1), e2 = kgegec(k, 2);
    auto abort_if_accepted = [&] {
      if (have_scx && (scx.swflags & DBGRIPSW_ACCEPTED)) dbgripsaa_sweep_abort_action(ctx, &scx);
    };
    // The count comes before this failure's row, so the limit 3 sets the
    // file aside at the fourth failure.
    if (e1 == ERR_RELBUSY || e1 == ERR_LOCKTIME || (e1 == ERR_OPEN && e2 == ERR_OPENCAUSE)) {
      dbgriprsem_record_sweep_errmsg(ctx, fid, lo, hi, "dbgripswi: Staged object not swept");
      kge::drop_to(k, before);
      *outcome = DBGRIPSW_NOT_SWEPT;
    } else if (e1 == ERR_NOFILE) {
      // DBGRIPSW_RETRY_NOW skips the count of earlier failures, so the object is set aside at
      // once.
      dbgriphse_handle_sweep_retry(ctx, fid, lo, hi, DBGRIPSW_RETRY_NOW, state);
      dbgriprsem_record_sweep_errmsg(ctx, fid, lo, hi, "dbgripswi: staging file not found");
      kge::drop_to(k, before);
      *outcome = DBGRIPSW_NOTHING;
    } else if (e1 == ERR_VERSION) {
      // Abort comes first, so that the callback can undo its work before the file is possibly
      // moved and the failure recorded.
      abort_if_accepted();
      dbgriphse_handle_sweep_retry(ctx, fid, lo, hi, DBGRIPSW_RETRY_SWEEP, state);
      dbgriprsem_record_sweep_errmsg(ctx, fid, lo, hi, "dbgripswi: incompatible staging file");
      *outcome = DBGRIPSW_NOT_SWEPT;
      if (typ == DBGRIPSN_OLD_STAGE || typ == DBGRIPSN_OLD_SWEEP) {
        // An old-style file has no version of its own: the error means a
        // damaged file, which its caller must hear of.
        kgerec1(k, dbgc_fac(ctx), DBGRIPSW_ERR_NOTSWEPT, KGE_NUM(id));
        rc = 0;
      } else {
        kge::drop_to(k, before);
      }
    } else {
      abort_if_accepted();
      dbgriphse_handle_sweep_retry(ctx, fid, lo, hi, DBGRIPSW_RETRY_SWEEP, state);
      dbgriprsem_record_sweep_errmsg(ctx, fid, lo, hi, "dbgripswi: sweep failed");
      // Adds to the stack without raising, so control still reaches the release of the lock.
      kgerec1(k, dbgc_fac(ctx), DBGRIPSW_ERR_NOTSWEPT, KGE_NUM(id));
      rc = 0;
    }
  }
  // Reached on every path past the argument check. A failed release turns even a completed sweep
  // into a return of 0.
  if (!dbgripfsl_free_sweep_lock(ctx, &lk)) rc = 0;
  return rc;
}

}  // namespace

extern "C" {

// The descriptor points to a slot that holds the callback, so either the pointer or the slot may
// be null; both mean that no callback exists.
dbgripstswcb *dbgripgswcb_get_sweep_cb(const stfilmd *f) { return f && f->swcb ? *f->swcb : nullptr; }

int dbgripgsl_get_sweep_lock(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi, uint32_t typ,
                             dbgripswlck *lk, uint32_t *status) {
  uint64_t id = dbgripst::oid(oid_lo, oid_hi);
  // Filled in before anything can raise, so the struct can be handed to dbgripfsl_free_sweep_lock
  // whatever happens next.
  lk->id1 = oid_lo;
  lk->id2 = oid_hi;
  lk->hdl = nullptr;
  lk->fid = fid;
  lk->oid = id;
  return dbgc_protect(ctx, [&] {
           kgsmp *k = gp(ctx);
           // Known types replace the high half of the id by their own lockdisc, which keeps equal
           // ids of different types apart: id 17 with lockdisc 5 locks (17, 5). The two exempt ids
           // have no descriptor to ask and keep the high half.
           if (fid != DBGRIPST_FID_OLDSTYLE && fid != DBGRIPST_NONE)
             lk->id2 = dbgripgsoma_get_stobmd_addr(ctx, fid, 0)->lockdisc;
           fileloc fl;
           dbgripst::floc(ctx, &fl, typ, fid, id);
           char tag[TAG_BUF] = {};
           ok(ctx, dbgrfgff_get_fileinfo_filename(ctx, &fl.file, tag, sizeof tag));
           *status = DBGRIPSW_LK_HELD;
           int32_t before = kgetop(k);
           if (!dbgrfgl_get_lock(ctx, 0, kLockName, lk->id1, lk->id2, tag, &lk->hdl, 0, nullptr)) {
             // Only a lock timeout means busy. Other errors are raised again, since treating them
             // as busy would hide them.
             if (kgegec(k, 1) != ERR_LOCKTIME) kgerse(k);
             kge::drop_to(k, before);
             lk->hdl = nullptr;
             *status = DBGRIPSW_LK_BUSY;
             return;
           }
           // Checked under the lock because another sweep may have moved the file between the
           // caller finding it and the lock being granted.
           if (!dbgrfcfe_check_file_existence(ctx, &fl, 0)) {
             ok(ctx, dbgripfsl_free_sweep_lock(ctx, lk));
             *status = DBGRIPSW_LK_GONE;
           }
         })
             ? 0
             : 1;
}

int dbgripfsl_free_sweep_lock(dbgc *ctx, dbgripswlck *lk) {
  // No handle counts as success, so callers need not remember whether they got the lock.
  if (!lk->hdl) return 1;
  return dbgc_protect(ctx, [&] {
           char tag[TAG_BUF] = {};
           if (lk->fid < DBGRIPST_NFILT) file_tag(ctx, DBGRIPSN_SWEEPABLE, lk->fid, lk->oid, tag);
           ok(ctx, dbgrfrl_release_lock(ctx, kLockName, lk->id1, lk->id2, tag, &lk->hdl));
         })
             ? 0
             : 1;
}

void dbgripiscb_invoke_sweepcb(dbgc *ctx, stgcx *scx, uint32_t op) {
  if (!scx) return;
  const stfilmd *f = dbgripgsoma_get_stobmd_addr(ctx, scx->fid, 1);
  dbgripstswcb *cb = dbgripgswcb_get_sweep_cb(f);
  if (!cb) return;
  // The one context carries the operation to the callback and its answers back, in swflags and
  // cbstatus. Without a callback the call does nothing and the context stays unchanged.
  scx->cbop = op;
  cb(ctx, scx);
}

void dbgripsaa_sweep_abort_action(dbgc *ctx, stgcx *scx) {
  // Shielded because it runs while a failure is being handled, and an error in the callback must
  // not displace that failure.
  shielded(ctx, [&] { dbgripiscb_invoke_sweepcb(ctx, scx, DBGRIPSW_OP_ABORT); });
}

void dbgripspsf_sweep_pstage_file(dbgc *ctx, stgcx *scx) {
  kgsmp *k = gp(ctx);
  int err = kge_protect(
      k,
      [&] {
        ok(ctx, dbgrippsb_pstaging_begin(ctx, scx));
        for (;;) {
          // Each read leaves the section's id in the context, where the callback finds it;
          // DBGRIPST_NONE marks the end of the document.
          ok(ctx, dbgriprpss_read_pstaging_section(ctx, scx));
          if (scx->sid == DBGRIPST_NONE) break;
          dbgripiscb_invoke_sweepcb(ctx, scx, DBGRIPSW_OP_SECTION);
        }
      },
      [k](int) { kgekeep(k); });
  // The end frees the reader's state whatever happened; after a failure
  // only the first error is reported.
  int32_t before = kgetop(k);
  int rc = dbgrippse_pstaging_end(ctx, scx, 0);
  if (err) {
    // Removes whatever the end call added, so the section error is the one raised. Had the
    // sections succeeded, a failing end would be raised by the check below.
    kge::drop_to(k, before);
    kgerse(k);
  }
  ok(ctx, rc);
}

int dbgripsto_sweep_staged_obj(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi, uint32_t *outcome,
                               uint32_t typ) {
  return sweep(ctx, fid, oid_lo, oid_hi, outcome, typ, false);
}

int dbgriprsao_resweep_archobj(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi, uint32_t *outcome) {
  // The state given here applies only after the move; the lock and the existence check use the
  // archive name.
  return sweep(ctx, fid, oid_lo, oid_hi, outcome, DBGRIPSN_SWEEPABLE, true);
}

void dbgriprsx_repair_stgx(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi) {
  stgcx scx{};
  dbgripscxi_stgcx_init(ctx, &scx, fid, oid_lo, oid_hi, DBGRIPST_WRITE, DBGRIPST_F_REPAIR, 0);
  // No section is written: the file is reopened for repair and ended at once with a move. The
  // forced sweep relies on that move, since it next looks for the file in the first-sweep state.
  ok(ctx, dbgrippse_pstaging_end(ctx, &scx, DBGRIPST_END_MOVE));
}

void dbgripfssx_force_sweep_stgx(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi, uint32_t *outcome) {
  // A writer killed before its document held a whole first piece, or
  // every section its type requires, left nothing to sweep; the file goes
  // so that it cannot stop every later range sweep, nor leave an archive
  // no purge would find.
  const stfilmd *f = dbgripgsoma_get_stobmd_addr(ctx, fid, 0);
  fileloc fl;
  dbgripst::floc(ctx, &fl, DBGRIPSN_INFLIGHT, fid, dbgripst::oid(oid_lo, oid_hi));
  if (f && dbgripst::nothing_to_keep(ctx, &fl, f)) {
    dbgriprstgf_remove_stgfile(ctx, DBGRIPSN_INFLIGHT, fid, oid_lo, oid_hi);
    *outcome = DBGRIPSW_NOTHING;
    return;
  }
  // The repair must come first; until then the file carries its in-flight name and the sweep would
  // find nothing.
  dbgriprsx_repair_stgx(ctx, fid, oid_lo, oid_hi);
  ok(ctx, dbgripsto_sweep_staged_obj(ctx, fid, oid_lo, oid_hi, outcome, DBGRIPSN_FIRST_SWEEP));
}

// ---------------------------------------------------------------------------
// Sweep errors.

void dbgripgsea_get_sweep_errarg(dbgc *ctx, int32_t pos, int32_t argno, char *buf, uint16_t *len) {
  // The buffer must hold DBGRIPSW_DESC_MAX bytes, and the text is not null-terminated, so callers
  // go by the length. A missing, empty or non-text argument gives one blank, never length 0.
  int32_t type = 0;
  uint64_t value = 0;
  const char *text = nullptr;
  if (!kgegep(gp(ctx), pos, argno, &type, &value, &text) || type != 1 || !text || value == 0) {
    buf[0] = ' ';
    *len = 1;
    return;
  }
  size_t n = value > size_t(DBGRIPSW_DESC_MAX) ? size_t(DBGRIPSW_DESC_MAX) : size_t(value);
  memcpy(buf, text, n);
  *len = uint16_t(n);
}

void dbgriprsem_record_sweep_errmsg(dbgc *ctx, uint32_t, uint32_t oid_lo, uint32_t oid_hi, const char *desc) {
  kgsmp *k = gp(ctx);
  // Read before the shielded block, while the caller's failure is still on top of the stack.
  uint32_t e1 = uint32_t(kgegec(k, 1)), e2 = uint32_t(kgegec(k, 2));
  uint64_t id = dbgripst::oid(oid_lo, oid_hi);
  shielded(ctx, [&] {
    const dbgripri *ri = dbgrip_rinfo_rid(ctx, DBGRIPSW_RID_SWEEPERR);
    uint8_t rec[DBGRIP_MAX_RECORD] = {};
    size_t dlen = desc ? strnlen(desc, DBGRIPSW_DESC_MAX) : 0;
    dbgripst::field(ctx, ri, "incident_id", rec, &id, sizeof id, sizeof id);
    dbgripst::field(ctx, ri, "sweep_time", rec, nullptr, DBGRIPST_SYSTIME, 0);
    dbgripst::field(ctx, ri, "top_error1", rec, &e1, sizeof e1, sizeof e1);
    dbgripst::field(ctx, ri, "top_error2", rec, &e2, sizeof e2, sizeof e2);
    dbgripst::field(ctx, ri, "description", rec, desc, dlen, dlen);
    dbgripitcx itcx;
    dbgripclr_clear_itcx(&itcx);
    if (!dbgrip_insdrv(ctx, &itcx, DBGRIPSW_RID_SWEEPERR, rec, 1)) {
      dbgripicl_iter_cleanup(ctx, &itcx);
      // Ends the block early; shielded then drops the error, so a row that cannot be written is
      // lost without changing how the sweep ends.
      kgerse(k);
    }
  });
}

uint32_t dbgripcse_count_sweep_errors(dbgc *ctx, uint64_t oid) {
  kgsmp *k = gp(ctx);
  uint8_t rec[DBGRIP_MAX_RECORD] = {};
  // On the heap, so it must be freed on both paths; errors are therefore caught and raised again
  // only after the free.
  auto *pred = static_cast<dbgrippred *>(kghalf(k, ctx->heap, sizeof(dbgrippred), 1, 0, "swperrcount pred"));
  dbgripitcx itcx;
  dbgripclr_clear_itcx(&itcx);
  uint32_t count = 0;
  int err = dbgc_protect(ctx, [&] {
    dbgrippredi_init_pred_2(pred, DBGRIP_NOPRED, "incident_id = :1");
    dbgrippred_add_bind(ctx, pred, &oid, sizeof oid, DBGRM_T_SEQ, 1);
    ok(ctx, dbgrip_relation_iterator(ctx, &itcx, DBGRIPSW_RID_V_SWPERRCOUNT, nullptr, DBGRIP_MODE_READ, rec, pred));
    // No row for this id leaves the count at 0.
    if (itcx.flags & DBGRIPIT_EOD) return;
    // A declared view's field table ends at a null name, not at a count.
    const dbgripfi *f = dbgrip_rinfo_rid(ctx, DBGRIPSW_RID_V_SWPERRCOUNT)->fifp;
    while (f && f->fname && !dbgrip_caseinc_namecmp(f->fname, "error_cnt")) ++f;
    // The offset comes from the view's definition, so it is checked against the record before the
    // copy: the four bytes of the count must end within rec.
    if (!f || !f->fname || f->foff == DBGRIP_NOSLOT || f->foff + sizeof count > sizeof rec)
      kgesin(k, dbgc_fac(ctx), "dbgripcse_1: no error_cnt", 0);
    memcpy(&count, rec + f->foff, sizeof count);
    ok(ctx, dbgripsit_stop_iterator_p(ctx, &itcx));
  });
  if (err) dbgripicl_iter_cleanup(ctx, &itcx);
  kghfrf(k, ctx->heap, pred, "swperrcount pred");
  if (err) kgerse(k);
  return count;
}

void dbgriphse_handle_sweep_retry(dbgc *ctx, uint32_t fid, uint32_t oid_lo, uint32_t oid_hi, uint32_t limit,
                                  uint32_t typ) {
  shielded(ctx, [&] {
    // With a numeric limit the file moves once the recorded count reaches it: for a limit of 3, a
    // count of 2 leaves it in place and a count of 3 moves it. If counting fails, the shield drops
    // the error and the file stays.
    if (limit == DBGRIPSW_RETRY_NEVER) return;
    if (limit != DBGRIPSW_RETRY_NOW &&
        dbgripcse_count_sweep_errors(ctx, dbgripst::oid(oid_lo, oid_hi)) < limit)
      return;
    // Here typ must be the state the file is in now, not the one the sweep started with, or the
    // move would look for the wrong name.
    dbgripsnsrf_relocate_stgfile(ctx, typ, DBGRIPSN_END, fid, oid_lo, oid_hi, 1);
  });
}

}  // extern "C"
