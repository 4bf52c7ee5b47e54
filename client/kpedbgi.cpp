// Client diagnostics start-up: the diagnostic parameters from the network
// profile, the repository base, and each thread's diagnostic context of
// client id 6.
#include "client/kpedbg.h"

#include <cstring>

#include "client/kpumm.h"
#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci_up.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtapi.h"
#include "platform/kpcli/kpcli.h"

namespace {

dbgc *block_dbgc(kpummtls_t *b) { return __atomic_load_n(&b->dbgc_kpummtls, __ATOMIC_ACQUIRE); }
void set_block_dbgc(kpummtls_t *b, dbgc *c) { __atomic_store_n(&b->dbgc_kpummtls, c, __ATOMIC_RELEASE); }

// A profile read: 0 found, 1 absent (default kept), -1 error.
int read_bool(nlpaprof *p, const char *name, int *value) {
  int rc = nlpagbp(nlepeget(p), nlpatbl(p), name, strlen(name), 0, value);
  return rc == 0 ? 0 : rc == NLPA_ABSENT ? 1 : -1;
}
int read_text(nlpaprof *p, const char *name, const char **value, size_t *len) {
  int rc = nlpagsp(nlepeget(p), nlpatbl(p), name, strlen(name), 0, value, len);
  return rc == 0 ? 0 : rc == NLPA_ABSENT ? 1 : -1;
}
// The qualified name first; the short name only when that is absent.
int read_bool2(nlpaprof *p, const char *qual, const char *shrt, int *value) {
  int rc = read_bool(p, qual, value);
  return rc == 1 ? read_bool(p, shrt, value) : rc;
}

}  // namespace

extern "C" {

int kpeDbgGetInitFileParms(kpummgl_t *r, char *msg, size_t msgsize) {
  kpummstset(r, KPUMM_ST_DBG | KPUMM_ST_GXK | KPUMM_ST_SIGHDL | KPUMM_ST_RESTRICTED);
  nlpaprof *p = r->profile_kpummgl;
  int result = 0;
  int hvd = 1;
  if (read_bool2(p, "TCI.DIAG_HVD_ENABLED", "DIAG_HVD_ENABLED", &hvd) < 0) return -1;
  int gxk = hvd;
  if (read_bool2(p, "TCI.DIAG_GXK_ENABLED", "DIAG_GXK_ENABLED", &gxk) < 0) return -1;
  if (hvd || gxk) {
    const char *base = nullptr;
    size_t blen = 0;
    if (read_text(p, "HVD_BASE", &base, &blen) < 0) return -1;
    if (base && blen == 0) base = nullptr;
    char out[4097];
    out[0] = '\0';
    int rc = dbgrgad_get_hvdbase_directory(4, base, out, sizeof out, &r->baseflags_kpummgl, msg, msgsize);
    // A second reading replaces the base text of the first.
    if (r->hvdbase_kpummgl) kpummefree(r->free_kpummgl, r->umctx_kpummgl, r->hvdbase_kpummgl);
    if (rc != 0) {
      hvd = gxk = 0;
      r->hvdbase_kpummgl = nullptr;
      r->hvdbasel_kpummgl = 0;
      kpummstclr(r, KPUMM_ST_DBG | KPUMM_ST_GXK);
      result = rc;
    } else {
      size_t n = strlen(out);
      r->hvdbasel_kpummgl = n;
      auto *copy = static_cast<char *>(kpummealloc(r->alloc_kpummgl, r->umctx_kpummgl, n + 1));
      if (copy) memcpy(copy, out, n + 1);
      r->hvdbase_kpummgl = copy;
      if (!hvd && !gxk) kpummstclr(r, KPUMM_ST_DBG);
      if (!gxk) kpummstclr(r, KPUMM_ST_GXK);
    }
  } else {
    kpummstclr(r, KPUMM_ST_DBG | KPUMM_ST_GXK);
  }
  // A reading that fails keeps nothing of what it read.
  auto fail = [r] {
    if (r->hvdbase_kpummgl) kpummefree(r->free_kpummgl, r->umctx_kpummgl, r->hvdbase_kpummgl);
    r->hvdbase_kpummgl = nullptr;
    r->hvdbasel_kpummgl = 0;
    return -1;
  };
  const char *ev = nullptr;
  size_t evl = 0;
  int rc = read_text(p, "EVENT_10842", &ev, &evl);
  if (rc < 0) return fail();
  if (rc == 0) {
    r->ev10842_kpummgl = ev;
    r->ev10842l_kpummgl = evl;
  }
  int on = 1;
  if ((rc = read_bool(p, "DIAG_SIGHANDLER_ENABLED", &on)) < 0) return fail();
  if (rc == 0 && !on) kpummstclr(r, KPUMM_ST_SIGHDL);
  on = 1;
  if ((rc = read_bool(p, "DIAG_RESTRICTED", &on)) < 0) return fail();
  if (rc == 0 && !on) kpummstclr(r, KPUMM_ST_RESTRICTED);
  kpummstset(r, KPUMM_ST_PARMS);
  return result;
}

int kpeDbgInitDBGC(kpummgl_t *r, kpummtls_t *b) {
  if (!(kpummstf(r) & KPUMM_ST_DBG)) return 0;
  if (!r->hvdbase_kpummgl) {
    kpummstclr(r, KPUMM_ST_DBG | KPUMM_ST_GXK);
    return 0;
  }
  dbgc *c = nullptr;
  int rc = dbgc_new_diagctx(6, &c);
  if (rc == 0) {
    char prod[31], inst[31];
    prod[0] = inst[0] = '\0';
    rc = dbgrgpi_get_prodinst_id(const_cast<char *>("TCI"), prod, sizeof prod, inst, sizeof inst);
    if (rc == 0)
      rc = dbgc_iset_hvd_par1(6, c, r->hvdbase_kpummgl, 4, prod, inst, r->baseflags_kpummgl);
    if (rc == 0) {
      b->wricb_kpummtls = {b, kpeDbgTraceCb, kpeDbgAlertCb};
      rc = dbgc_iset_hvd_enable(6, c, (kpummstf(r) & KPUMM_ST_DBG) ? 1 : 0, &b->wricb_kpummtls);
    }
    if (rc == 0) rc = dbgc_iset_def_libgrp_id(6, c, 1);
    if (rc == 0)
      rc = dbgc_iset_options(6, c, 0x86 | ((kpummstf(r) & KPUMM_ST_RESTRICTED) ? 0x10000u : 0u));
    if (rc == 0) rc = dbgc_init_all(6, c);
  }
  if (rc != 0) {
    if (c) dbgc_rls_diagctx(6, &c);
    kpummstclr(r, KPUMM_ST_DBG | KPUMM_ST_GXK);
    return rc;
  }
  set_block_dbgc(b, c);
  return 0;
}

void kpeDbgInitError(kpummgl_t *r, int32_t err, const char *text) {
  if (!r->profile_kpummgl) return;
  char buf[512];
  buf[0] = '\0';
  if (err) {
    size_t n = kpugemlc(nullptr, nullptr, err, buf, sizeof buf);
    buf[n < sizeof buf ? n : sizeof buf - 1] = '\0';
  }
  const bool has = text && *text;
  nldsfprintf(r->profile_kpummgl, "%s%s%s", buf, has ? text : "", has ? "\n" : "");
  nldsflush(r->profile_kpummgl);
}

int kpeDbgGetInitFileParmsAndInitDBGC(nlpaprof *profile, void *arg, int) {
  auto *q = static_cast<kpedbg_cbctx *>(arg);
  q->record->profile_kpummgl = profile;
  if (int rc = kpeDbgGetInitFileParms(q->record, q->msg, sizeof q->msg)) return rc;
  if ((q->flags & KPEDBG_REQ_CREATE) && (kpummstf(q->record) & KPUMM_ST_DBG))
    return kpeDbgInitDBGC(q->record, q->block);
  return 0;
}

int kpeDbgGetNPDGlobal(kpummgl_t *r, void *, kpedbg_cbctx *q) {
  uintptr_t parms[NLPA_PARM_WORDS] = {};
  if (kpummmdf(r) & KPUMM_MD_THREADED) parms[NLPA_PARM_FLAGS] |= NLPA_PF_THREADED;
  int rc = nigini2(&r->profile_kpummgl, 1, parms, kpeDbgGetInitFileParmsAndInitDBGC, q);
  if (rc != 0) {
    kpeDbgInitError(r, rc, q->msg);
    return rc;
  }
  if (!(kpummstf(r) & KPUMM_ST_PARMS)) {
    if ((rc = kpeDbgGetInitFileParmsAndInitDBGC(r->profile_kpummgl, q, 0)) != 0) {
      kpeDbgInitError(r, rc, q->msg);
      return rc;
    }
  }
  if (q->msg[0]) kpeDbgInitError(r, 0, q->msg);
  return 0;
}

dbgc *kpeDbgTLSInit(kpummgl_t *r, kpummtls_t *b) {
  if (!b) return nullptr;
  if (dbgc *c = block_dbgc(b)) return c;
  uint32_t st = kpummstf(r);
  if (!(st & KPUMM_ST_DBG) && (st & KPUMM_ST_DBGPINIT)) return nullptr;
  b->hsp_kpummtls = b->hstack_kpummtls;
  if (kpggGetSV()) {
    kgsmp *pg = kpggGetPG();
    dbgc *c = pg ? pg->dbgc_ : nullptr;
    set_block_dbgc(b, c);
    return c;
  }
  if (st & KPUMM_ST_PARMS) {
    if (int rc = kpeDbgInitDBGC(r, b)) kpeDbgInitError(r, rc, nullptr);
    return block_dbgc(b);
  }
  kpedbg_cbctx q{};
  q.record = r;
  q.block = b;
  q.flags = KPEDBG_REQ_CREATE;
  if (kpeDbgGetNPDGlobal(r, reinterpret_cast<void *>(&kpeDbgGetInitFileParmsAndInitDBGC), &q) != 0) return nullptr;
  return block_dbgc(b);
}

int kpeDbgProcessInit(kpummgl_t *r, int nosighdl) {
  if (kpummstf(r) & KPUMM_ST_DBGPINIT) return 0;
  kpummstclr(r, KPUMM_ST_DBG);
  r->hvdbase_kpummgl = nullptr;
  kpummtls_t *b = kpummTLSGET1(nullptr, 1);
  dbgc *d = b ? block_dbgc(b) : nullptr;
  DBGT_TRC(d, KPEDBG_COMP, 0, 4, 0x18, 0, "kpeDbgProcessInit", nullptr, "entry: fcn=%s\n", 1, DBGA_STR,
           "kpeDbgProcessInit");
  int result;
  if (!(kpummstf(r) & KPUMM_ST_PARMS)) {
    result = -1;
  } else {
    if (d) kpeilcsRegister(d);
    if (nosighdl) kpummstclr(r, KPUMM_ST_SIGHDL);
    if (kpummstf(r) & KPUMM_ST_SIGHDL) {
      result = kpeDbgSignalHandlerRegister(r);
      if (result == 0) kpummstset(r, KPUMM_ST_DBGPINIT);
    } else {
      kpummstset(r, KPUMM_ST_DBGPINIT);
      result = 0;
    }
  }
  DBGT_TRC(d, KPEDBG_COMP, 0, 4, 0x18, 0, "kpeDbgProcessInit", nullptr, "exit:  fcn=%s(%ld)\n", 2, DBGA_STR,
           "kpeDbgProcessInit", DBGA_UB8, uint64_t(int64_t(result)));
  return result;
}

int kpeDbgFindHVDBase(dbgc *, char *buf, uint32_t *len, int) {
  kpummgl_t rec{};
  kpummtls_t blk{};
  rec.ltsh_kpummgl = ltsini();
  if (!rec.ltsh_kpummgl) return 1;
  kpedbg_cbctx q{};
  q.record = &rec;
  q.block = &blk;
  int answer = 1;
  if (kpeDbgGetNPDGlobal(&rec, nullptr, &q) == 0 && buf && len && rec.hvdbase_kpummgl) {
    size_t n = *len < rec.hvdbasel_kpummgl ? *len : rec.hvdbasel_kpummgl;
    memcpy(buf, rec.hvdbase_kpummgl, n);
    answer = *len < rec.hvdbasel_kpummgl ? 2 : 0;
    *len = uint32_t(n);
  }
  if (rec.profile_kpummgl) nigtrm(rec.profile_kpummgl);
  kpummefree(rec.free_kpummgl, rec.umctx_kpummgl, rec.hvdbase_kpummgl);
  ltster(rec.ltsh_kpummgl);
  return answer;
}

}  // extern "C"
