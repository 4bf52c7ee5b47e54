// Relation locks: the file lock "AM" named by the 64-bit hash of the
// relation name, which must pass the identifier check first since it also
// becomes a file name. A failed acquire writes a short call stack to the
// trace when the repository's diagnostics ask for one.
#include "diag/repository/engine/dbgrmlm.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgvapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/repository/engine/dbgrmfl.h"
#include "diag/repository/engine/dbgrmmdh.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slrt.h"

namespace {

constexpr char kType[] = "AM";
constexpr char kTurnType[] = "AT";
enum { kStackText = 200 };

}  // namespace

extern "C" {

uint64_t dbgrmlm_hash(const char *name) {
  uint64_t h = 5381;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) h = h * 33 + *p;
  return h;
}

void dbgrmmdhn_hash_name(const char *name, uint32_t *out) {
  uint64_t h = dbgrmlm_hash(name);
  out[0] = uint32_t(h);
  out[1] = uint32_t(h >> 32);
}

void dbgrmmduc_up_case(const char *text, char *buf) {
  size_t i = 0;
  for (; text[i]; ++i) {
    char c = text[i];
    buf[i] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  }
  buf[i] = 0;
}

void dbgrmlm_check_name(dbgc *ctx, const char *name, uint32_t pos) {
  size_t n = strnlen(name, DBGRM_NAME_LEN + 1);
  if (n > DBGRM_NAME_LEN)
    kgesec3(ctx->gp, dbgc_fac(ctx), DBGRMMD_ERR_NAMELEN, KGE_NUM(pos), KGE_NUM(strlen(name)),
            KGE_NUM(DBGRM_NAME_LEN));
  if (n == 0 || dbgvevi_verify_iden(name, int(n)) != 1)
    kgesec2(ctx->gp, dbgc_fac(ctx), DBGRMMD_ERR_IDENT, KGE_NUM(4), KGE_TXT(name, n));
}

void dbgrmlmfn_form_name(const char *name, uint32_t, dbgrmlmlr *lr) {
  memcpy(lr->type, kType, sizeof kType);
  uint64_t h = dbgrmlm_hash(name);
  lr->id1 = uint32_t(h >> 32);
  lr->id2 = uint32_t(h);
  size_t n = strnlen(name, sizeof lr->name - 1);
  memcpy(lr->name, name, n);
  lr->name[n] = 0;
}

void dbgrmlmal_acquire_lock(dbgc *ctx, dbgrmlmlr **slot, const char *name, uint32_t mode, uint32_t timeout,
                            const char *althome) {
  kgsmp *gp = ctx->gp;
  dbgrmlm_check_name(ctx, name, 3);
  auto *lr = static_cast<dbgrmlmlr *>(kghalf(gp, ctx->heap, sizeof(dbgrmlmlr), 1, 0, "lock"));
  dbgrmlmfn_form_name(name, mode, lr);
  lr->mode = mode;
  // Kept for the context's transaction by a write handle that closed in it
  // (unless a test is to see this lock fail).
  const dbgrhvdctx *hvd = dbgr_hvd(ctx);
  if (!(hvd && (hvd->testflags & DBGR_TA_RELLOCK))) {
    if (dbgrmlmlr *kept = dbgrmxc_take_kept_lock(ctx, lr->id1, lr->id2, althome)) {
      kghfrf(gp, ctx->heap, lr, "lock");
      *slot = kept;
      return;
    }
  }
  uint64_t t0 = sltrgatime64();
  int err = dbgc_protect(ctx, [&] {
    if (dbgr_test_action(ctx, DBGR_TA_RELLOCK) && dbgr_clr_test_flag(ctx, DBGR_TA_RELLOCK))
      kgesec2(gp, dbgc_fac(ctx), DBGRMLM_ERR_SIMULATED, KGE_STR("simulated_where"), KGE_STR("simulated_filename"));
    if (!dbgrfgl_get_lock(ctx, timeout, lr->type, lr->id1, lr->id2, lr->name, &lr->hdl, 1, althome)) kgerse(gp);
  });
  if (err) {
    if (dbgr_flag(ctx, DBGR_F_TOOLCMD)) {
      char stack[kStackText + 1] = {};
      dbgrgcs_get_callstack(ctx, stack, sizeof stack, 1, 8);
      dbgc_trcprintf(ctx, "Short Stack\n%s\n", stack);
    }
    kghfrf(gp, ctx->heap, lr, "lock");
    kgerse(gp);
  }
  uint64_t t1 = sltrgatime64();
  lr->wait_ms = t1 >= t0 ? t1 - t0 : 0;
  // Pages kept from this context's previous hold go unless the hold just
  // taken follows it with no other holder between. A transaction's end
  // writes its pages holding only the relation's turn, so only a hold
  // taken with the turn (no such end can be under way) keeps pages.
  // (Out of memory there only keeps nothing.)
  bool turn = dbgrf_lck_held_seq(kTurnType, lr->id1, lr->id2) != 0;
  int32_t top = kgetop(gp);
  if (dbgc_protect(ctx, [&] { dbgrmfl_lock_taken(ctx, name, althome, lr->hdl, lr->id1, lr->id2, turn); }))
    kge::drop_to(gp, top);
  *slot = lr;
}

void dbgrmlm_take_turn(dbgc *ctx, dbgrmlmlr **slot, const char *name, uint32_t timeout, const char *althome) {
  kgsmp *gp = ctx->gp;
  dbgrmlm_check_name(ctx, name, 3);
  auto *lr = static_cast<dbgrmlmlr *>(kghalf(gp, ctx->heap, sizeof(dbgrmlmlr), 1, 0, "lock"));
  dbgrmlmfn_form_name(name, DBGRMLM_MODE, lr);
  memcpy(lr->type, kTurnType, sizeof kTurnType);
  lr->mode = DBGRMLM_MODE;
  uint64_t t0 = sltrgatime64();
  // The lock file stays, as the relation lock's does.
  if (!dbgrfgl_get_lock(ctx, timeout, lr->type, lr->id1, lr->id2, lr->name, &lr->hdl, 1, althome)) {
    kghfrf(gp, ctx->heap, lr, "lock");
    kgerse(gp);
  }
  uint64_t t1 = sltrgatime64();
  lr->wait_ms = t1 >= t0 ? t1 - t0 : 0;
  *slot = lr;
}

void dbgrmlmrl_release_lock(dbgc *ctx, dbgrmlmlr **slot) {
  kgsmp *gp = ctx->gp;
  dbgrmlmlr *lr = *slot;
  if (!lr) return;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrfrl_release_lock(ctx, lr->type, lr->id1, lr->id2, lr->name, &lr->hdl)) kgerse(gp);
  });
  kghfrf(gp, ctx->heap, lr, "lock");
  *slot = nullptr;
  if (err) kgerse(gp);
}

}  // extern "C"
