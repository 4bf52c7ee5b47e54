// Sweep tests: a staging home whose incident callback records every
// opcode it receives, the completion alerts, range sweeps and the SWEEPERR
// rows of an object.
#ifndef QUILL_TESTS_REPOSITORY_SWEEP_ENV_H
#define QUILL_TESTS_REPOSITORY_SWEEP_ENV_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripsn.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "diag/repository/engine/dbgrmf.h"
#include "osd/skgo.h"
#include "repository/stg_env.h"
#include "repository/stg_inc.h"
#include "support/printcap.h"

namespace sw {

using stg::Raised;

// The incident callback: "op", or "3:sid" for a section; then the hook.
struct Recorder {
  // Static because the callback is a plain function with no object of its own. A section callback
  // with sid 5 is logged as "3:5".
  static inline std::vector<std::string> log;
  static inline std::function<void(dbgc *, stgcx *)> hook;
  static void cb(dbgc *ctx, stgcx *s) {
    std::string e = std::to_string(s->cbop);
    if (s->cbop == DBGRIPSW_OP_SECTION) e += ":" + std::to_string(s->sid);
    log.push_back(e);
    // The opcode is logged before the hook runs, so a hook that raises an error still leaves its
    // opcode in the log.
    if (hook) hook(ctx, s);
  }
};

// One alert as alert_cb received it, with its text already formatted and fn empty when the caller
// gave none.
struct Alert {
  uint32_t type, comp, level;
  std::string fn, text;
};
inline std::vector<Alert> &alert_log() {
  static std::vector<Alert> a;
  return a;
}
// The typed arguments follow count, which is why va_start names it, and typed_vappend merges them
// into fmt.
inline int alert_cb(dbgc *, void *, uint32_t type, uint32_t comp, uint32_t, uint32_t level, const char *fmt,
                    const char *fn, uint32_t, int count, ...) {
  va_list ap;
  va_start(ap, count);
  std::string text;
  qt::typed_vappend(text, fmt, count, ap);
  va_end(ap);
  alert_log().push_back({type, comp, level, fn ? fn : "", text});
  return 1;
}

// The part of a SWEEPERR row that the tests compare; of the time, just its stored length is kept.
struct ErrRow {
  uint32_t e1, e2;
  uint16_t time_len;
  std::string desc;
};

// The context's repository counts as neither enabled nor ready while
// this lives.
class RepoOff {
 public:
  // Both flag words are saved before either is changed. The destructor puts back the whole words,
  // so other flag changes made in between are undone too.
  explicit RepoOff(dbgc *ctx) : ctx_(ctx), flags_(ctx->hvd_flags), ready_(dbgr_hvd(ctx)->flags) {
    ctx->hvd_flags &= ~uint32_t(DBGC_HVD_ENABLED);
    dbgr_hvd(ctx)->flags &= ~uint32_t(DBGR_F_READY);
  }
  ~RepoOff() {
    ctx_->hvd_flags = flags_;
    dbgr_hvd(ctx_)->flags = ready_;
  }

 private:
  dbgc *ctx_;
  uint32_t flags_, ready_;
};

// Points the process-wide sweep callback and alert hook at the recorders for one test and puts the
// former ones back in TearDown.
class SweepTest : public stg::Staging {
 protected:
  void SetUp() override {
    // A fatal failure in the base returns from the base alone, so the hooks are still installed
    // here; gtest runs TearDown even then, which restores them.
    stg::Staging::SetUp();
    Recorder::log.clear();
    Recorder::hook = nullptr;
    old_cb_ = dbgripst_swcb_slot;
    dbgripst_swcb_slot = &Recorder::cb;
    old_alert_ = dbgc_hook.alert_write;
    dbgc_hook.alert_write = alert_cb;
    alert_log().clear();
  }
  void TearDown() override {
    dbgripst_swcb_slot = old_cb_;
    dbgc_hook.alert_write = old_alert_;
    // A hook may refer to locals of the test that set it, so it must not outlive that test.
    Recorder::hook = nullptr;
  }

  std::vector<Alert> &alerts = alert_log();

  void write_incident(uint64_t id, uint32_t fid = DBGRIPST_FID_INCIDENT) {
    // Left uninitialised because fill clears it first.
    stg_inc h;
    fill(&h, id);
    Raised r = write(&h, id, fid);
    ASSERT_EQ(r.err, 0) << r.stack;
  }

  Raised sweep_one(uint64_t id, uint32_t typ, uint32_t *out, uint32_t fid = DBGRIPST_FID_INCIDENT) {
    return stg::raised(k(), [&] {
      dbgripst::ok(ctx(), dbgripsto_sweep_staged_obj(ctx(), fid, uint32_t(id), uint32_t(id >> 32), out, typ));
    });
  }

  // Each object the walk reports, with its outcome.
  static inline std::vector<std::pair<uint64_t, uint32_t>> *reported;
  // Joins the halves again: lo 7 and hi 1 give 4294967303. Outside range and list the target is
  // null and nothing is recorded.
  static void report(dbgc *, uint32_t lo, uint32_t hi, uint32_t outcome) {
    if (reported) reported->push_back({uint64_t(hi) << 32 | lo, outcome});
  }
  Raised range(uint32_t fid, uint64_t start, uint64_t end, uint32_t *stopped, uint32_t flags,
               std::vector<std::pair<uint64_t, uint32_t>> *seen, uint32_t limit = DBGRIPSW_NOLIMIT) {
    // The walk's callback carries no user pointer, so the target goes through a static. An error
    // caught by raised still reaches the reset below, which keeps a later walk from writing to a
    // vector that is gone.
    reported = seen;
    Raised r = stg::raised(k(), [&] {
      dbgripst::ok(ctx(), dbgripssor_sweep_stgobj_range(ctx(), fid, start, end, limit, stopped, report, flags));
    });
    reported = nullptr;
    return r;
  }
  Raised list(uint32_t fid, uint64_t start, uint64_t end, uint32_t *stopped,
              std::vector<std::pair<uint64_t, uint32_t>> *seen, uint32_t limit = DBGRIPSW_NOLIMIT) {
    reported = seen;
    Raised r = stg::raised(k(), [&] {
      dbgripst::ok(ctx(), dbgripgsol_get_staged_objlist(ctx(), fid, start, end, limit, stopped, report, 0, 0));
    });
    reported = nullptr;
    return r;
  }

  // The SWEEPERR rows of an object, in insertion order.
  std::vector<ErrRow> sweeperr_rows(uint64_t id) {
    std::vector<ErrRow> out;
    dbgripitcx itcx;
    dbgripclr_clear_itcx(&itcx);
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "incident_id = :1");
    dbgrippred_add_bind(ctx(), &pred, &id, sizeof id, DBGRM_T_SEQ, 1);
    uint8_t rec[DBGRIP_MAX_RECORD] = {};
    Raised r = stg::raised(k(), [&] {
      for (;;) {
        // Each call fetches one row into rec. The end flag is tested before decoding, so the last
        // call adds no row.
        dbgripst::ok(ctx(), dbgrip_relation_iterator(ctx(), &itcx, DBGRIPSW_RID_SWEEPERR, nullptr,
                                                     DBGRIP_MODE_READ, rec, &pred));
        if (itcx.flags & DBGRIPIT_EOD) break;
        ErrRow e{};
        // These offsets follow the record layout of SWEEPERR and must change with it. The
        // description starts at 176 and its length sits at 242; memcpy reads the numbers without
        // relying on alignment.
        memcpy(&e.e1, rec + 32, 4);
        memcpy(&e.e2, rec + 36, 4);
        memcpy(&e.time_len, rec + 28, 2);
        uint16_t dl = 0;
        memcpy(&dl, rec + 242, 2);
        e.desc.assign(reinterpret_cast<const char *>(rec + 176), dl);
        out.push_back(e);
      }
    });
    EXPECT_EQ(r.err, 0) << r.stack;
    return out;
  }

  // False while catalogue views cannot be opened.
  bool views_work() {
    // Probes with a count for id 1; an error of whatever kind counts as views not working.
    Raised r = stg::raised(k(), [&] { dbgripcse_count_sweep_errors(ctx(), 1); });
    return r.err == 0;
  }

 private:
  dbgripstswcb *old_cb_ = nullptr;
  decltype(dbgc_hook.alert_write) old_alert_ = nullptr;
};

}  // namespace sw

#endif
