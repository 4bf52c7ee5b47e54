// Process-state dumps of the client (kpgd.h): the process-global record and
// each environment's handles, printed through kgp's structure printer.
#include "client/kpgd.h"

#include "client/kgp.h"
#include "client/kpedbg.h"
#include "diag/trace/dbgtapi.h"
#include "platform/runtime/lpm.h"

namespace {

constexpr uint32_t DUMP = 0x1c, FLOW = 0x18;

#define KPGD_LINE(ctx, fn, text)                                                             \
  do {                                                                                       \
    if (ctx) DBGT_TRC((ctx), KPEDBG_COMP, 0, 4, DUMP, 0, fn, nullptr, text, 0);              \
  } while (0)

void exit_trace(dbgc *ctx, const char *fn, int rc) {
  if (ctx)
    DBGT_TRC(ctx, KPEDBG_COMP, 0, 4, FLOW, 0, fn, nullptr, "exit:  fcn=%s(%ld)\n", 2, DBGA_STR, fn, DBGA_UB8,
             uint64_t(int64_t(rc)));
}

dbgc *thread_dbgc() {
  kpummtls_t *b = kpummTLSGET1(nullptr, 1);
  if (!b) return nullptr;
  if (b == &kpummcur()->pblock_kpummgl) return __atomic_load_n(&b->dbgc_kpummtls, __ATOMIC_ACQUIRE);
  return b->dbgc_kpummtls;
}

}  // namespace

extern "C" {

int kpgd_lhterr(lhtec *ec) {
  dbgc *d = thread_dbgc();
  if (d) DBGT_TRC(d, KPEDBG_COMP, 0, 4, FLOW, 0, "kpgd_lhterr", nullptr, "entry: fcn=%s\n", 1, DBGA_STR, "kpgd_lhterr");
  switch (lemgec(ec, 1)) {
    case LHT_EXC_END:
      return 0;
    case LHT_EXC_NONE:
      KPGD_LINE(d, "kpgd_lhterr",
                "State dump failed: No exception, may be passed lht                        table is empty\n");
      return -1;
    case LHT_EXC_INTERNAL:
      KPGD_LINE(d, "kpgd_lhterr",
                "State dump failed: LHT internal error, for more                       details compile Dump "
                "States with                       DEBUG_DMPSTS\n");
      return -1;
    default:
      KPGD_LINE(d, "kpgd_lhterr", "State dump failed: Unexpected exception \n");
      return -1;
  }
}

int kpgd_dmphdl(dbgc *ctx, kopdar *list, kpummenv_t *env, uint16_t, uint32_t, uint8_t indent, lhtec *ec) {
  auto *conns = static_cast<lhtstr *>(env->conns_kpummenv);
  // An environment without connections has nothing to dump.
  if (!conns) {
    exit_trace(ctx, "kpgd_dmphdl", 0);
    return 0;
  }
  lhtiter *it = LhtStrBeginIter(conns);
  if (!it && kpgd_lhterr(ec) == -1) {
    exit_trace(ctx, "kpgd_dmphdl", -1);
    return -1;
  }
  int rc = 0;
  if (it) {
    const char *key = nullptr;
    void *val = nullptr;
    while (LhtStrYield(conns, &key, &val, it) >= 0) {
      auto *c = static_cast<kpummcon_t *>(val);
      kpummhdl_t *srv = c ? c->srv_kpummcon : nullptr;
      kpummhdl_t *usr = c ? c->usr_kpummcon : nullptr;
      if (srv) kgpprint(list, srv, TTC_SERVER, indent, KGP_BOTH);
      else KPGD_LINE(ctx, "kpgd_dmphdl", "Server handle is NULL\n");
      if (usr) kgpprint(list, usr, TTC_USER, indent, KGP_BOTH);
      else KPGD_LINE(ctx, "kpgd_dmphdl", "User handle is NULL\n");
    }
    if (kpgd_lhterr(ec) == -1) rc = -1;
    else if (LhtStrEndIter(conns, it) < 0 && kpgd_lhterr(ec) == -1) rc = -1;
  }
  exit_trace(ctx, "kpgd_dmphdl", rc);
  return rc;
}

int kpgd_trvtht(dbgc *ctx, kopdar *list, lhtint *table, uint8_t indent, uint32_t level) {
  lpmpctx *ld = lpminit(1);
  lhtec *ec = ld->lhtec_lpmpctx;
  // The loader's dump byte is cleared on every way out, failures included.
  ld->dmp_lpmpctx = 1;
  int rc = 0;
  lhtiter *it = LhtIntBeginIter(table);
  if (!it) {
    rc = kpgd_lhterr(ec);
  } else {
    uint64_t key = 0;
    void *val = nullptr;
    while (rc == 0 && LhtIntYield(table, &key, &val, it) >= 0) {
      if (val) kpgd_dmphdl(ctx, list, static_cast<kpummenv_t *>(val), TTC_ENV, level, indent, ec);
      else KPGD_LINE(ctx, "kpgd_trvtht", "Environment handle is NULL\n");
    }
    rc = kpgd_lhterr(ec);
    if (rc == 0 && LhtIntEndIter(table, it) < 0) rc = kpgd_lhterr(ec);
  }
  ld->dmp_lpmpctx = 0;
  return rc;
}

void kpummpdmp(dbgc *ctx, uint32_t level, kopdar *list) {
  kopdar *own = list ? nullptr : kgpinit();
  kopdar *l = list ? list : own;
  kpummgl_t *r = kpummcur();
  if (r->htab_kpummgl) {
    KPGD_LINE(ctx, "kpummpdmp", "Begin Process state dump.\n");
    kgpprint(l, r, TTC_PROCESS, 0, KGP_BOTH);
    if (kpgd_trvtht(ctx, l, r->htab_kpummgl, 1, level) != 0) KPGD_LINE(ctx, "kpummpdmp", "Environment handle dump failed.\n");
    KPGD_LINE(ctx, "kpummpdmp", "End Process state dump.\n");
  }
  if (own) kgpterm(own);
  if (r->htab_kpummgl && ctx)
    DBGT_TRC(ctx, KPEDBG_COMP, 0, 4, FLOW, 0, "kpummpdmp", nullptr, "exit:  fcn=%s(void)\n", 1, DBGA_STR,
             "kpummpdmp");
}

void kpummsdmp(dbgc *, uint32_t, kopdar *) {}
void kpummevtnfy(dbgc *, uint32_t, kopdar *) {}
void kpummstackdmp(kgsmp *target, uint32_t level) { kpedbg_dmp_stack(target, level); }

const kpummActionSF_t kpummActionSF = {kpummpdmp, kpummsdmp, kpummstackdmp, kpummevtnfy};

}  // extern "C"
