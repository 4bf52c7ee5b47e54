// Inserts of the console's records, each with a new id from its relation's
// sequence, and the field copy the console's callers use.
#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/extractor/dbguems.h"
#include "diag/repository/catalog/dbgripapi.h"
#include "kernel/kgapi.h"

namespace {

// Opens an insert on rid, takes one value of its sequence (under the lock
// the open relation holds), lets fill place it, and inserts the record.
// The iterator is cleaned up when any step fails; the error goes on.
template <class F>
uint64_t insert_with_id(dbgc *ctx, uint32_t rid, void *rec, F &&fill) {
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  uint64_t id = 0;
  int err = dbgc_protect(ctx, [&] {
    if (!dbgrip_start_iterator(ctx, &it, rid, nullptr, rec, DBGRIP_MODE_UPDATE, nullptr)) kgerse(ctx->gp);
    if (!dbgripasq_alloc_newseq(ctx, rid, it.rh, &id, 1)) kgerse(ctx->gp);
    fill(id);
    if (!dbgrip_insdrv(ctx, &it, rid, rec, 1)) kgerse(ctx->gp);
  });
  if (err) {
    dbgripicl_iter_cleanup(ctx, &it);
    kgerse(ctx->gp);
  }
  return id;
}

}  // namespace

int dbguemm_createUserActivity(dbgc *ctx, dbguemsuact *rec, uint64_t *id) {
  *id = insert_with_id(ctx, DBGUEMS_RID_UACT, rec, [&](uint64_t v) {
    rec->activity_id = v;
    rec->time_entered_len = DBGRIPST_SYSTIME;
  });
  return 1;
}

int dbguemm_createDiagJob(dbgc *ctx, dbguemsjob *rec, uint64_t *id) {
  *id = insert_with_id(ctx, DBGUEMS_RID_DIAGJOB, rec, [&](uint64_t v) {
    rec->job_seq = v;
    // The job id is the sequence number, whatever the caller put there.
    int n = snprintf(rec->job_id, sizeof rec->job_id, "%u", uint32_t(v));
    rec->job_id_len = uint16_t(n);
  });
  return 1;
}

int dbguemm_createTargetInfo(dbgc *ctx, dbguemstgt *rec, uint64_t *id) {
  *id = insert_with_id(ctx, DBGUEMS_RID_TARGET, rec, [&](uint64_t v) { rec->targetinfo_id = v; });
  return 1;
}

void dbguemm_setVSstr(const char *text, char *dst, uint16_t *len, uint16_t cap) {
  if (!text) {
    *len = 0;
    return;
  }
  // The terminator is copied and counted when it fits.
  size_t n = strlen(text) + 1;
  size_t room = cap ? size_t(cap) - 1 : 0;
  if (n > room) n = room;
  memcpy(dst, text, n);
  *len = uint16_t(n);
}
