// Error and action flood-control decisions: the counters of the
// flood-control block turned into "incident or not" for an error and
// "run or not" for a debug action.
#ifndef QUILL_DIAG_EXTRACTOR_DBGEF_H
#define QUILL_DIAG_EXTRACTOR_DBGEF_H

#include <cstddef>
#include <cstdint>

#include "diag/extractor/dbgefcs.h"

extern "C" {

enum : uint16_t { DBGEF_PKEY_MAX = 128 };

// A problem key: the text is terminated only when shorter than 128.
struct dbgef_pkey {
  char text[DBGEF_PKEY_MAX];
  uint16_t len;
};

// Results of error flood control.
enum { DBGEF_FC_NONE = 0, DBGEF_FC_CONTROLLED = 1, DBGEF_FC_COMPLETE = 2 };
// Flags of error flood control (ORed into the caller's byte).
enum : uint8_t { DBGEF_FCF_KEY = 0x01, DBGEF_FCF_IMPLICIT = 0x02, DBGEF_FCF_MACRO = 0x04 };

void dbgefSetProbKey(dbgef_pkey *rec, const char *text);
int dbgefFloodControlError(dbgc *ctx, const dbgef_pkey *pkey, uint8_t *flags, uint32_t *notify);
int dbgefFloodControlAction(dbgc *ctx, uint32_t actgid, const dbgef_pkey *pkey);
uint16_t dbgefGetEFCCount(dbgc *ctx, const dbgef_pkey *pkey);
uint16_t dbgefGetAFCCount(dbgc *ctx, uint32_t actgid);
int dbgefPKeyHasActivation(dbgc *ctx, const dbgef_pkey *pkey);
int dbgefCheckProbKeyActivation(dbgc *ctx, const dbgef_pkey *pkey, uint32_t actgid,
                                const void *errdesc, int *found);

}  // extern "C"

static_assert(sizeof(dbgef_pkey) == 130, "problem-key record");

#endif
