// Error and action flood-control decisions.
#include "diag/extractor/dbgef.h"

#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"

namespace {

constexpr uint32_t kCompGxk = dbgfGid(DBGF_LIB_KORVI, DBGF_KIND_COMP, 5);   // diag_gxk

// An error rule's name with its hash, made once.
struct Rule {
  const char *name;
  uint16_t len;
  uint32_t hash;
  explicit Rule(const char *n) : name(n), len(uint16_t(strlen(n))), hash(kgghash(n, len, 0)) {}
};

// One error counted under its rules: the problem key's hash and the clock
// are taken once for all of its counts.
struct Occurrence {
  const dbgef_pkey *pk;
  uint32_t hash = kgghash(pk->text, pk->len, 0);
  uint32_t now = dbgefgNow();
};

int count_rule(dbgc *ctx, dbgefg_ht *ht, const Rule &rule, const Occurrence &o) {
  return dbgefgHtIncCountHashed(ctx, ht, rule.name, rule.len, rule.hash, o.pk->text, o.pk->len, o.hash, o.now);
}

// A counting error is told once in the trace file and left on the error
// stack for the caller; the decision then answers "not flood controlled".
template <class F>
int decide(dbgc *ctx, bool action, F &&body) {
  int result = 0;
  kgsmp *gp = ctx->gp;
  kge_protect(
      gp, [&] { result = body(); },
      [&](int) {
        char buf[1024];
        kgebem(gp, 1, buf, sizeof buf);
        if (action)
          DBGT_TRC(ctx, kCompGxk, 0, 255, DBGT_CTL_DISK, 0, "dbgefFloodControlAction", nullptr,
                   "GXK Action FC encountered the following error:\n%s\n", 1, DBGA_STR, buf);
        else
          DBGT_TRC(ctx, kCompGxk, 0, 255, DBGT_CTL_DISK, 0, "dbgefFloodControlError", nullptr,
                   "GXK Error FC encountered the following error:\n%s\n", 1, DBGA_STR, buf);
        kgekeep(gp);
        result = 0;
      });
  return result;
}

bool pkey_matches(const char *text, const dbgef_pkey *pk) {
  return text && strncmp(text, pk->text, pk->len) == 0;
}

}  // namespace

extern "C" {

void dbgefSetProbKey(dbgef_pkey *rec, const char *text) {
  if (!rec) return;
  memset(rec, 0, sizeof *rec);
  if (!text) return;
  size_t len = strnlen(text, DBGEF_PKEY_MAX);
  rec->len = uint16_t(len);
  memcpy(rec->text, text, len);
}

int dbgefFloodControlError(dbgc *ctx, const dbgef_pkey *pkey, uint8_t *flags, uint32_t *notify) {
  if (!pkey || !dbgefcsOn(ctx)) return 0;
  dbgefcs_block *blk = dbgefcsBlock(ctx);
  uint8_t dummy = 0;
  uint8_t *fl = flags ? flags : &dummy;
  static const Rule cmacro(DBGEF_CMACRO_RULE), macro(DBGEF_MACRO_RULE), cimpl(DBGEF_CIMPL_RULE),
      impl(DBGEF_IMPL_RULE), notify_rule(DBGEF_NOTIFY_RULE);
  return decide(ctx, false, [&] {
    dbgefg_ht *ht = &blk->error;
    const Occurrence o{pkey};
    int res = 0;
    if (count_rule(ctx, ht, cmacro, o) == DBGEFG_SUPPRESS) res = 2;
    if (count_rule(ctx, ht, macro, o) == DBGEFG_SUPPRESS && res == 0) res = 1;
    if (res) *fl |= DBGEF_FCF_MACRO;
    if (count_rule(ctx, ht, cimpl, o) == DBGEFG_SUPPRESS) {
      *fl |= DBGEF_FCF_IMPLICIT;
      res = 2;
    }
    int r = pkey->len ? dbgefgHtIncCountHashed(ctx, ht, pkey->text, pkey->len, o.hash, nullptr, 0, 0, o.now)
                      : DBGEFG_NOENTRY;
    if (r == DBGEFG_NOENTRY) {
      r = count_rule(ctx, ht, impl, o);
      if (r == DBGEFG_SUPPRESS) *fl |= DBGEF_FCF_IMPLICIT;
    } else if (r == DBGEFG_SUPPRESS) {
      *fl |= DBGEF_FCF_KEY;
    }
    if (r == DBGEFG_SUPPRESS && res == 0) res = 1;
    if (res == 2) {
      int n = count_rule(ctx, ht, notify_rule, o);
      if (notify) *notify = n == DBGEFG_PASS ? 1 : 0;
    }
    return res;
  });
}

int dbgefFloodControlAction(dbgc *ctx, uint32_t actgid, const dbgef_pkey *pkey) {
  if (!dbgefcsOn(ctx)) return 0;
  dbgef_pkey empty;
  if (!pkey) {
    dbgefSetProbKey(&empty, nullptr);
    pkey = &empty;
  }
  dbgefcs_block *blk = dbgefcsBlock(ctx);
  return decide(ctx, true, [&] {
    return dbgefgHtIncCount(ctx, &blk->action, &actgid, sizeof actgid, pkey->text, pkey->len) ==
                   DBGEFG_SUPPRESS
               ? 1
               : 0;
  });
}

uint16_t dbgefGetEFCCount(dbgc *ctx, const dbgef_pkey *pkey) {
  if (!pkey || !dbgefcsOn(ctx)) return 0;
  dbgefcs_block *blk = dbgefcsBlock(ctx);
  return dbgefgHtGetCount(ctx, &blk->error, DBGEF_CMACRO_RULE, uint16_t(strlen(DBGEF_CMACRO_RULE)), pkey->text,
                          pkey->len, nullptr);
}

uint16_t dbgefGetAFCCount(dbgc *ctx, uint32_t actgid) {
  if (!dbgefcsOn(ctx)) return 0;
  dbgefcs_block *blk = dbgefcsBlock(ctx);
  return dbgefgHtGetCount(ctx, &blk->action, &actgid, sizeof actgid, "", 0, nullptr);
}

int dbgefPKeyHasActivation(dbgc *ctx, const dbgef_pkey *pkey) {
  if (!pkey || !dbgefcsOn(ctx)) return 0;
  uint32_t cur = 0;
  const char *text;
  while (dbgefcsActvGetNext(ctx, &cur, &text, nullptr, nullptr, nullptr))
    if (pkey_matches(text, pkey)) return 1;
  return 0;
}

int dbgefCheckProbKeyActivation(dbgc *ctx, const dbgef_pkey *pkey, uint32_t actgid,
                                const void *errdesc, int *found) {
  if (found) *found = 0;
  if (!ctx || !pkey || !actgid || !dbgefcsOn(ctx)) return 0;
  uint32_t cur = 0;
  const char *text;
  uint32_t gid;
  dbgefQualifyCbf cb;
  while (dbgefcsActvGetNext(ctx, &cur, &text, &gid, &cb, nullptr)) {
    if (!pkey_matches(text, pkey) || gid != actgid) continue;
    if (found) *found = 1;
    if (!cb) dbgc_ierr(ctx, "1:dbgefCheckProbKeyActivation", 1, uint64_t(gid));
    return cb(ctx, errdesc) == 0 ? 1 : 0;
  }
  return 0;
}

}  // extern "C"
