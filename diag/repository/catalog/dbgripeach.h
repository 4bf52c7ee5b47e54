// Reading rows of a relation with a callback: fn(), after each row is in
// the record, answers true to stop. The iterator is stopped on every path
// before an error goes on to the caller's frame.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPEACH_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPEACH_H

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripit.h"
#include "kernel/kgapi.h"

template <class F>
void dbgrip_each_row(dbgc *ctx, uint32_t rid, dbgrippred *pred, void *rec, F &&fn) {
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  int rc = 1;
  bool stop = false;
  int err = dbgc_protect(ctx, [&] {
    while (!stop && (rc = dbgrip_relation_iterator(ctx, &it, rid, nullptr, DBGRIP_MODE_READ, rec, pred)) &&
           !(it.flags & DBGRIPIT_EOD))
      stop = fn();
  });
  dbgripsit_stop_iterator_p(ctx, &it);
  if (err || !rc) kgerse(ctx->gp);
}

#endif
