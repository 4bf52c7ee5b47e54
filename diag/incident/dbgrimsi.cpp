// Show incident: a caller-owned context that reads incidents back one at a
// time. Mode 1 reads vshowincb straight into the handle; modes 2 and 3 read
// diagv_incident, and mode 3 adds each incident's files, correlation keys
// and problem.
#include "diag/incident/dbgrimsi.h"

#include <cstring>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/core/dbgcapi.h"
#include "kernel/kgapi.h"

namespace {

using dbgcfr::gp;

constexpr char kMissingKey[] = "Unknown Problem key: **[missing PID]";
static_assert(sizeof kMissingKey - 1 == 36);

static_assert(offsetof(dbgrimsicx, ichd) == 0);
// vshowincb writes its columns into a record of this size at the context.
static_assert(sizeof(dbgrimsicx) >= DBGRIM_VSHOWINCB_SIZE);
static_assert(offsetof(dbgricr, impact) + sizeof(uint32_t) == DBGRIM_VINC_ICR);

bool dumping(const dbgrimsicx *s) { return (s->ichd.hdr.flags & DBGRIM_F_DEBUG) != 0; }
bool dumping(const dbgriichd *h) { return (h->hdr.flags & DBGRIM_F_DEBUG) != 0; }

void print_row(dbgc *ctx, dbgripitcx *it) {
  if (!dbgrip_dump_one_record(ctx, it)) kgerse(gp(ctx));
}

void next_row(dbgc *ctx, dbgripitcx *it, uint32_t rid, void *buf, dbgrippred *pred) {
  if (!dbgrip_relation_iterator(ctx, it, rid, nullptr, DBGRIP_MODE_READ, buf, pred)) kgerse(gp(ctx));
}

// An iterator that ran to its end was stopped there; it is made fresh so
// that its next use starts a new query instead of answering the old end.
void fresh_if_ended(dbgripitcx *it) {
  if (it->flags & DBGRIPIT_EOD) dbgripclr_clear_itcx(it);
}

void note_rowlimit(dbgrimsicx *s) {
  if (s->ichd.itcx.flags & DBGRIPIT_SCANCOND) s->flags |= DBGRIMSI_ROWLIMIT;
}

// Reads every row of a detail relation for the current incident, keeping
// the first ten in slots; an error stops the iterator and is raised again.
template <class Rec, class Keep>
void read_detail(dbgc *ctx, dbgrimsicx *s, dbgripitcx *it, uint32_t rid, Rec *rec, dbgrippred *pred, Keep keep) {
  int e = dbgc_protect(ctx, [&] {
    fresh_if_ended(it);
    for (;;) {
      next_row(ctx, it, rid, rec, pred);
      if (it->flags & DBGRIPIT_EOD) break;
      if (dumping(s)) print_row(ctx, it);
      keep();
    }
  });
  if (e) {
    dbgripicl_iter_cleanup(ctx, it);
    kgerse(gp(ctx));
  }
}

}  // namespace

extern "C" {

void dbgrimsib_begin(dbgc *ctx, dbgrimsicx *sicx, dbgrippred *) {
  if (!dbgrim_init_ichd(ctx, &sicx->ichd)) kgerse(gp(ctx));
  sicx->flags = 0;
  sicx->mode = 0;
  dbgripitcx *its[4] = {&sicx->ichd.itcx, &sicx->itkey, &sicx->itfile, &sicx->itprob};
  for (int i = 0; i < 4; ++i) {
    dbgripclr_clear_itcx(its[i]);
    sicx->its[i] = its[i];
  }
  sicx->ichd.ika.count = 0;
  sicx->ichd.nfiles = 0;
  sicx->joiniid = 0;
}

void dbgrimsicx_enable_mode(dbgc *ctx, dbgrimsicx *sicx, uint16_t mode) {
  sicx->mode = mode;
  if (mode != DBGRIMSI_DETAIL || (sicx->flags & DBGRIMSI_JOINED)) return;
  // The detail relations follow the incident just read: each of their
  // reads is bound to its incident id, and the problem to its problem id;
  // the bind values are read afresh at every start.
  for (dbgrippred &p : sicx->joinpred) {
    dbgrippredi_init_pred_2(&p, DBGRIM_PRED_IID, nullptr);
    dbgrippred_add_bind(ctx, &p, &sicx->joiniid, 8, DBGRM_T_SEQ, 1);
  }
  dbgrippredi_init_pred_2(&sicx->probpred, DBGRIM_PRED_PID, nullptr);
  dbgrippred_add_bind(ctx, &sicx->probpred, &sicx->ichd.hdr.pid, 8, DBGRM_T_SEQ, 1);
  sicx->flags |= DBGRIMSI_JOINED;
}

int dbgrimsils_show_incident_ls(dbgc *ctx, dbgrimsicx *sicx, dbgrippred *pred, int dump) {
  if (!ctx) return 0;
  if (dump) sicx->ichd.hdr.flags |= DBGRIM_F_DEBUG;
  dbgrippred none;
  if (!pred) pred = dbgrippredi_init_pred_2(&none, DBGRIP_NOPRED, nullptr);
  pred->options |= DBGRIP_PO_SVC512;
  int e = dbgc_protect(ctx, [&] {
    if (sicx->mode == DBGRIMSI_BASIC) {
      dbgrimsibv_showinc_basicv(ctx, sicx, pred);
      return;
    }
    dbgripitcx *it = &sicx->ichd.itcx;
    next_row(ctx, it, DBGRIM_RID_DIAGV_INCIDENT, sicx->incrow, pred);
    if (it->flags & DBGRIPIT_EOD) {
      note_rowlimit(sicx);
      return;
    }
    if (dumping(sicx)) print_row(ctx, it);
    memcpy(&sicx->ichd.hdr.iid, sicx->incrow, 8);
    memcpy(&sicx->ichd.hdr.pid, sicx->incrow + 8, 8);
    sicx->joiniid = sicx->ichd.hdr.iid;
    if (sicx->flags & DBGRIMSI_JOINED) dbgrimrfsm_read_incfile_join(ctx, sicx);
    if (sicx->mode == DBGRIMSI_DETAIL) {
      dbgrimrksm_read_incckey_join(ctx, sicx);
      dbgrim_read_prob_by_pid(ctx, &sicx->ichd, &sicx->itprob, &sicx->probpred, 1);
    }
  });
  if (!e) return 1;
  dbgripicl_iter_cleanup(ctx, &sicx->ichd.itcx);
  dbgripicl_iter_cleanup(ctx, &sicx->itprob);
  kgsmp *g = gp(ctx);
  if (kgetop(g) && kgeerr(g, kgetop(g) - 1) == DBGRIM_ERR_QUERYSTOP) kgerec0(g, dbgc_fac(ctx), DBGRIM_ERR_SHOWINC);
  return 0;
}

void dbgrimsibv_showinc_basicv(dbgc *ctx, dbgrimsicx *sicx, dbgrippred *pred) {
  dbgripitcx *it = &sicx->ichd.itcx;
  next_row(ctx, it, DBGRIM_RID_VSHOWINCB, sicx, pred);
  if (it->flags & DBGRIPIT_EOD) {
    note_rowlimit(sicx);
    return;
  }
  if (dumping(sicx)) print_row(ctx, it);
  uint16_t &len = sicx->ichd.prob.pkey_len;
  if (len == 0 || len > DBGRIP_LEN_NOCOPY) len = uint16_t(sizeof kMissingKey - 1);
}

void dbgrimrfsm_read_incfile_join(dbgc *ctx, dbgrimsicx *sicx) {
  dbgriichd &h = sicx->ichd;
  h.nfiles = 0;
  read_detail(ctx, sicx, &sicx->itfile, DBGRIM_RID_INCFILE, &sicx->filerec, &sicx->joinpred[1], [&] {
    if (h.nfiles < DBGRIM_MAX_FILES) h.files[h.nfiles++] = sicx->filerec;
  });
}

void dbgrimrksm_read_incckey_join(dbgc *ctx, dbgrimsicx *sicx) {
  dbgrika &ka = sicx->ichd.ika;
  ka.count = 0;
  read_detail(ctx, sicx, &sicx->itkey, DBGRIM_RID_INCCKEY, &sicx->keyrec, &sicx->joinpred[0], [&] {
    if (ka.count < DBGRIKA_MAX) ka.keys[ka.count++] = sicx->keyrec;
  });
}

void dbgrim_read_prob_by_pid(dbgc *ctx, dbgriichd *ichd, dbgripitcx *itcx, dbgrippred *pred, int firstonly) {
  uint32_t n = 0;
  // Rows are read into a record of their own: a read that finds nothing
  // leaves the handle's problem record to the filling below.
  dbgripr rec;
  int e = dbgc_protect(ctx, [&] {
    // A lookup that found no row ended (and stopped) the iterator; the next
    // lookup starts a new query.
    fresh_if_ended(itcx);
    for (;;) {
      next_row(ctx, itcx, DBGRIM_RID_PROBLEM, &rec, pred);
      if (itcx->flags & DBGRIPIT_EOD) break;
      if (dumping(ichd)) print_row(ctx, itcx);
      ichd->prob = rec;
      ++n;
      if (firstonly) {
        // The next lookup starts the query afresh, its bind value read
        // again.
        itcx->fstatus = 0;
        itcx->flags = (itcx->flags & ~DBGRIPIT_EOD) | DBGRIPIT_RESTART;
        break;
      }
    }
  });
  if (e) {
    dbgripicl_iter_cleanup(ctx, itcx);
    kgerse(gp(ctx));
  }
  if (n == 0) {
    if (!dbgrimiipr_init_ipr(ctx, &ichd->prob, ichd->hdr.pid, kMissingKey, uint16_t(sizeof kMissingKey - 1), 0, 0))
      kgerse(gp(ctx));
  } else if (n >= 2) {
    ichd->hdr.flags |= DBGRIM_F_SHOWMULTI;
  }
}

int dbgrimsie_end(dbgc *ctx, dbgrimsicx *sicx) {
  if (!ctx) return 0;
  int ok = 1;
  for (dbgripitcx *&it : sicx->its) {
    if (!it) continue;
    if (!dbgripsit_stop_iterator_p(ctx, it)) ok = 0;
    it = nullptr;
  }
  return ok;
}

int dbgrim_read_incident_info(dbgc *ctx, dbgriichd *) {
  if (ctx) kgerin(gp(ctx), dbgc_fac(ctx), "dbgrim_read_incident_info: Obsoleted", 0);
  return 0;
}

}  // extern "C"
