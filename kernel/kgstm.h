// Timestamp translation: epoch timestamps (microseconds since 2000-01-01
// 00:00:00 UTC) to and from the date library's timestamps, the
// high-resolution clock turned into epoch timestamps through an offset, and
// timestamps as text.
#ifndef QUILL_KERNEL_KGSTM_H
#define QUILL_KERNEL_KGSTM_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/ldi.h"
#include "platform/nls/lx.h"

extern "C" {

struct kgsmp;

enum { KGSTM_REFEPOCH = 1, KGSTM_DEFFMT = 2 };   // process-area flags (values)
enum { KGSTM_VALIDITY = 5000000 };                // microseconds between recomputations
enum { KGSTM_MAXINTERVAL = 1000000 };             // longest push interval, microseconds
enum { KGSTM_NOTIFY_INIT = 0, KGSTM_NOTIFY_PUBLISH = 2, KGSTM_NOTIFY_ADOPT = 3 };
extern const char kgstmDefaultFormat[];           // "YYYY-MM-DD HH24:MI:SS.FF6 TZH:TZM"

// The process area, inside the generic process context.
struct kgstmPgRec {
  uint32_t flags;            // KGSTM_REFEPOCH, KGSTM_DEFFMT
  ldidate refepoch;          // 2000-01-01 00:00:00 UTC in the process's zone
  uint8_t deffmt[256];       // the default output format, parsed
  int64_t *offset;           // the offset in use: local or published
  int64_t local;             // epoch timestamp minus high-resolution clock
  uint64_t validuntil;       // recompute after this clock; all ones: never
  uint64_t lastclock;        // largest clock seen by a failed computation
  uint64_t lastpushed;       // epoch timestamp of the last push
};

// The shared area, inside the generic shared context (eight 32-bit words on
// a 32-bit host; here the 64-bit values keep their natural alignment so that
// the offset in use may point at the published one).
struct kgstmSgRec {
  uint64_t pushedclock;      // high-resolution clock pushed by the time keeper
  uint64_t latestepoch;      // never decreases
  uint32_t interval;         // microseconds between pushes, 0: nobody pushes
  uint64_t published;        // published offset, 0: none
  uint32_t lowres;           // pushed low-resolution clock
};

uintptr_t kgstmNotify(kgsmp *ctx, int32_t kind);
int64_t *kgstmUpdateTranslation(kgsmp *ctx, lxlhd *hnd, lxglo *glo);
void kgstmComputeTranslation(kgsmp *ctx, kgstmPgRec *pg, lxlhd *hnd, lxglo *glo);
void kgstmRefreshTranslation(kgsmp *ctx, lxlhd *hnd, lxglo *glo, kgstmPgRec *pg);
uint64_t kgstmHighResToEpochTs(kgsmp *ctx, lxlhd *hnd, lxglo *glo, uint64_t clock);
int64_t kgstmLdiToEpochTs(kgsmp *ctx, lxlhd *hnd, lxglo *glo, const ldidate *ts);
void kgstmEpochToLdiTs(kgsmp *ctx, lxlhd *hnd, lxglo *glo, int64_t epoch, ldidate *out);
int32_t kgstmLdiToString(kgsmp *ctx, lxlhd *hnd, lxglo *glo, const ldidate *ts, const ldifmt *fmt,
                         char *buf, size_t *len);
int32_t kgstmEpochTsToString(kgsmp *ctx, lxlhd *hnd, lxglo *glo, int64_t epoch, const ldifmt *fmt,
                             char *buf, size_t *len);
void kgstmComputeRefEpoch(kgsmp *ctx, lxlhd *hnd, lxglo *glo);
int32_t kgstmPushBegin(kgsmp *ctx, uintptr_t ign1, uintptr_t ign2, uint32_t clocklo, uint32_t clockhi,
                       uint32_t lowres, uint32_t interval);
uint64_t kgstmPushHighResTs(kgsmp *ctx, uintptr_t ign1, uintptr_t ign2, uint32_t clocklo,
                            uint32_t clockhi);
void kgstmPushLowResTs(kgsmp *ctx, uint32_t value);
void kgstmPushEnd(kgsmp *ctx);

}  // extern "C"

#endif
