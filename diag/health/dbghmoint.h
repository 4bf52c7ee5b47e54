// Inside the health-check objects: the argument errors, names and ids of
// new records, and the finding row, as their files share them. Not for
// their users.
#ifndef QUILL_DIAG_HEALTH_DBGHMOINT_H
#define QUILL_DIAG_HEALTH_DBGHMOINT_H

#include "diag/health/dbghmo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "diag/repository/catalog/dbgripapi.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgrip_up.h"
#include "diag/repository/engine/dbgrmapi.h"
#include "diag/repository/upkeep/dbgru_up.h"
#include "diag/repository/engine/dbgrm_up.h"
#include "diag/home/dbgrapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/lms.h"
#include "platform/nls/lx.h"

namespace dbghmoint {

using dbgcfr::framed;
using dbgcfr::gp;

[[noreturn]] inline void null_arg(dbgc *ctx, const char *name) {
  kgesec1(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NULL_ARG, KGE_STR(name));
  __builtin_unreachable();
}
[[noreturn]] inline void no_alloc(dbgc *ctx) {
  kgesec0(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_NO_ALLOC);
  __builtin_unreachable();
}
[[noreturn]] inline void too_long(dbgc *ctx, const char *name, size_t nlen, const char *value, size_t vlen) {
  kgesec3(gp(ctx), dbgc_fac(ctx), DBGHM_ERR_TOO_LONG, KGE_TXT(name, nlen), KGE_TXT(value ? value : "", vlen),
          KGE_NUM(DBGHM_VALUE_MAX));
  __builtin_unreachable();
}

// Copies a name into a 32-byte field; a name that does not fit is refused
// before anything is stored.
inline void put_name(dbgc *ctx, dbghm_text32 &f, const char *name, const char *argname) {
  size_t n = name ? strlen(name) : 0;
  if (n >= DBGHM_NAME_SIZE) null_arg(ctx, argname);
  memset(f.text, 0, sizeof f.text);
  if (n) memcpy(f.text, name, n);
  f.len = uint16_t(n);
}

inline void new_ids(dbgc *ctx, dbghmo_scoobj *sco, uint64_t *ids, uint32_t n) {
  if (sco) {
    for (uint32_t i = 0; i < n; ++i) dbgcfr::ok(ctx, dbghmo_sco_get_seq_id(ctx, sco, &ids[i]));
    return;
  }
  dbgcfr::ok(ctx, dbghmm_alloc_newseq(ctx, DBGHMM_RID_RUN, nullptr, &ids[0], n));
  for (uint32_t i = 1; i < n; ++i) ids[i] = ids[0] + i;
}

inline void insert_infos(dbgc *ctx, dbghmo_infolist *ifl, uint64_t id) {
  if (!ifl) return;
  dbghmo_infolist_set_id(ctx, ifl, id);
  for (uint32_t i = 0; i < ifl->num_used; ++i) dbghmm_create_info_record(ctx, &ifl->recs[i]);
}

inline dbghmm_fdgrec *row_of(dbgripitcx *itcx) { return static_cast<dbghmm_fdgrec *>(itcx->buf); }

}  // namespace dbghmoint

#endif  // QUILL_DIAG_HEALTH_DBGHMOINT_H
