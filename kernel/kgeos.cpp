// Operating-system error records on the error stack.
#include <cstring>

#include "kernel/kgeint.h"

namespace {

// Puts operating-system failures on the error stack, from two kinds of record. An slerc record is
// copied whole into one entry by kgersc, and kgecss and kgecrs add a numbered error on top. An
// slos record is spread by kgerecoserr over several numbered entries, whose text arguments
// record_texts passes on.
void record_texts(kgsmp *ctx, kgefa *fac, int32_t err, const char *t1, const char *t2) {
  kgeargs a{};
  a.a[a.n++] = {KGE_ARG_TEXT, int32_t(strlen(t1)), 0, t1};
  if (t2) a.a[a.n++] = {KGE_ARG_TEXT, int32_t(strlen(t2)), 0, t2};
  kgerecspec spec{};
  spec.args = &a;
  kge_record(ctx, "kgeade", fac, err, spec);
}

}  // namespace

extern "C" {

void kgersc(kgsmp *ctx, const slerc *rec) {
  kgerecspec spec{};
  spec.os = rec;
  kge_record(ctx, "kgeade", nullptr, rec->slercoer, spec);
}

// The OS entry goes in first, so the numbered error is the newest.
void kgecss(kgsmp *ctx, kgefa *fac, const slerc *rec) {
  if (rec->slercoer == 0) return;
  int32_t code = rec->slercoer;
  kgersc(ctx, rec);
  kgesec0(ctx, fac, code);
}

// Returns 1 after recording, 0 for a record without an error.
int kgecrs(kgsmp *ctx, kgefa *fac, const slerc *rec) {
  if (rec->slercoer == 0) return 0;
  int32_t code = rec->slercoer;
  kgersc(ctx, rec);
  kgerec0(ctx, fac, code);
  return 1;
}

void kgerecoserr(kgsmp *ctx, kgefa *fac, const slos *rec) {
  // kgesin does not return.
  if (rec->category_slos == 0) kgesin(ctx, fac, "kgerecoserr", 0);
  if (rec->otherinfo_slos[0] != '\0') record_texts(ctx, fac, KGE_ERR_OS_INFO, rec->otherinfo_slos, nullptr);
  record_texts(ctx, fac, KGE_ERR_OS_LOCATION, rec->location_slos, nullptr);
  if (rec->category_slos == -1) {
    kgerin(ctx, fac, "OSDEP_INTERNAL", 0);
    return;
  }
  char msg[80];
  if (slosDep2Mesg(rec->depinfo_slos, msg, sizeof msg) == 1)
    record_texts(ctx, fac, KGE_ERR_OS_MESSAGE, msg, nullptr);
  char num[10];
  if (slosDep2String(rec->depinfo_slos, num, sizeof num) <= 0) num[0] = '\0';
  record_texts(ctx, fac, KGE_ERR_OS_OPNAME, rec->opname_slos, num);
}

void __PGOSF146_kgecxd(kgecxd_state *state, int32_t code, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  if (state->signal) kgesev(state->ctx, state->fac, code, count, ap);
  // Reached when signal is not set, since kgesev leaves by unwinding.
  kgerev(state->ctx, state->fac, code, count, ap);
  va_end(ap);
}

}  // extern "C"
