// Record payloads: a trace record seen as a record view (its fields split
// out, with a callback that writes its text), built from a trace call on
// the disk road or from a bucket record when it is replayed; copying a
// bucket record's strings into it; the dump callbacks of formatted and
// data records.
//
// Bucket record layouts on this host (pointers at their real width P; the
// offsets count from the end of the record header):
//   formatted: comp 4, text P, group text P, function P, operation 4,
//              sequence 4, group id 4, time stamp 8, kind 1, packed count 1,
//              declared count 1, type bytes (at least 1);
//   data:      comp 4, operation 4, text P, function P, time stamp 8,
//              sequence 4, format-callback id 2, data length 2, kind 1,
//              data, padding up to DBGT_DATA_FIXED + length.
// Copied strings follow as segmented data; their pointer fields then hold 1.
#ifndef QUILL_DIAG_TRACE_DBGTREC_H
#define QUILL_DIAG_TRACE_DBGTREC_H

#include <cstdarg>
#include <cstdint>

#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtr.h"

extern "C" {

constexpr uint32_t DBGT_P = sizeof(void *);
enum : uint32_t {
  DBGT_VA_OFF_COMP = 0,
  DBGT_VA_OFF_TEXT = 4,
  DBGT_VA_OFF_GRP = 4 + DBGT_P,
  DBGT_VA_OFF_FUNC = 4 + 2 * DBGT_P,
  DBGT_VA_OFF_OPER = 4 + 3 * DBGT_P,
  DBGT_VA_OFF_SEQ = 8 + 3 * DBGT_P,
  DBGT_VA_OFF_GRPID = 12 + 3 * DBGT_P,
  DBGT_VA_OFF_TS = 16 + 3 * DBGT_P,
  DBGT_VA_OFF_KIND = 24 + 3 * DBGT_P,
  DBGT_VA_OFF_PACKED = 25 + 3 * DBGT_P,
  DBGT_VA_OFF_DECL = 26 + 3 * DBGT_P,
  DBGT_VA_OFF_TYPES = 27 + 3 * DBGT_P,
  DBGT_DT_OFF_COMP = 0,
  DBGT_DT_OFF_OPER = 4,
  DBGT_DT_OFF_TEXT = 8,
  DBGT_DT_OFF_FUNC = 8 + DBGT_P,
  DBGT_DT_OFF_TS = 8 + 2 * DBGT_P,
  DBGT_DT_OFF_SEQ = 16 + 2 * DBGT_P,
  DBGT_DT_OFF_CBID = 20 + 2 * DBGT_P,
  DBGT_DT_OFF_LEN = 22 + 2 * DBGT_P,
  DBGT_DT_OFF_KIND = 24 + 2 * DBGT_P,
  DBGT_DT_OFF_DATA = 25 + 2 * DBGT_P,
  DBGT_STRBUF = 320,   // a replayed copied string, NUL included
};
static_assert(DBGT_VA_OFF_TYPES == DBGT_VA_FIXED, "formatted record fixed part");
static_assert(DBGT_DT_OFF_DATA <= DBGT_DATA_FIXED, "data record fixed part");

// The fixed fields of a formatted record, read out of the record (or laid
// out by a trace call).
struct dbgtRecVAFix {
  uint32_t comp_dbgtRecVAFix;
  const char *text_dbgtRecVAFix;
  const char *grptext_dbgtRecVAFix;
  const char *func_dbgtRecVAFix;
  uint32_t oper_dbgtRecVAFix;
  uint32_t seq_dbgtRecVAFix;
  uint32_t grpid_dbgtRecVAFix;
  uint64_t ts_dbgtRecVAFix;
  uint8_t kind_dbgtRecVAFix;
  uint8_t packed_dbgtRecVAFix;
  uint8_t declared_dbgtRecVAFix;
};
struct dbgtRecDataFix {
  uint32_t comp_dbgtRecDataFix;
  uint32_t oper_dbgtRecDataFix;
  const char *text_dbgtRecDataFix;
  const char *func_dbgtRecDataFix;
  uint64_t ts_dbgtRecDataFix;
  uint32_t seq_dbgtRecDataFix;
  uint16_t cbid_dbgtRecDataFix;
  uint16_t len_dbgtRecDataFix;
  uint8_t kind_dbgtRecDataFix;
};

// The formatting callback of a view: writes the record's text into an
// attribute output context; returns the characters written.
struct dbgtRecFmtCb;
typedef uint32_t (*dbgtRecFmtFn)(dbgc *ctx, const dbgtRecFmtCb *cb, dbgaAttrOutCtx *out);
struct dbgtRecFmtCb {
  dbgtRecFmtFn fn_dbgtRecFmtCb;
  void *ctx_dbgtRecFmtCb;
};

// Record view.
struct dbgtRecUnp {
  uint8_t kind_dbgtRecUnp;          // DBGT_KIND_*; DBGT_KIND_REPLAY when from a bucket
  uint32_t comp_dbgtRecUnp;
  const char *file_dbgtRecUnp;      // trace-point text, up to its ':'
  uint16_t filelen_dbgtRecUnp;
  uint32_t line_dbgtRecUnp;
  const char *name_dbgtRecUnp;      // section or dump name, or null
  uint16_t namelen_dbgtRecUnp;
  const char *func_dbgtRecUnp;
  uint32_t oper_dbgtRecUnp;
  uint32_t seq_dbgtRecUnp;
  uint32_t grpid_dbgtRecUnp;
  uint64_t ts_dbgtRecUnp;
  const dbgtRecFmtCb *fmtcb_dbgtRecUnp;
};

// Record-output context: a writer of views and its word (the trace file's
// writer keeps its write flags there).
struct dbgtRecOutCtx;
typedef int (*dbgtRecWriteFn)(dbgc *ctx, dbgtRecOutCtx *oc, dbgtRecUnp *view);
struct dbgtRecOutCtx {
  dbgtRecWriteFn write_dbgtRecOutCtx;
  uintptr_t word_dbgtRecOutCtx;
};

// Writing contexts behind the formatting callbacks.
struct dbgtRecVAWriteUserCtx {
  const char *fmt_dbgtRecVAWriteUserCtx;
  dbgaAttrIter *iter_dbgtRecVAWriteUserCtx;
  uint8_t count_dbgtRecVAWriteUserCtx;
};
struct dbgtRecDataWriteUserCtx {
  uint32_t comp_dbgtRecDataWriteUserCtx;
  uint16_t cbid_dbgtRecDataWriteUserCtx;
  const void *data_dbgtRecDataWriteUserCtx;   // 8-aligned
  uint16_t len_dbgtRecDataWriteUserCtx;
};

// The argument of the record dump callbacks: where views go, and the
// libraries whose components are replayed (null: all).
struct dbgtRecLibFilter {
  const uint32_t *libs_dbgtRecLibFilter;
  uint32_t count_dbgtRecLibFilter;
};
struct dbgtRecDumpArg {
  dbgtRecOutCtx *out_dbgtRecDumpArg;
  const dbgtRecLibFilter *filter_dbgtRecDumpArg;
};

void dbgtRecVAFixRead(const uint8_t *rec, dbgtRecVAFix *out);
void dbgtRecDataFixRead(const uint8_t *rec, dbgtRecDataFix *out);

int dbgtRecUnpFromVA(dbgc *ctx, dbgtRecUnp *view, const dbgtRecVAFix *rec, const char *grptext,
                     const char **fmt);
int dbgtRecUnpFromData(dbgc *ctx, dbgtRecUnp *view, const dbgtRecDataFix *rec, const char **fmt);

void dbgtRecVAWriteUserCtxInit(dbgtRecVAWriteUserCtx *wc, const char *fmt, dbgaAttrIter *it, uint32_t count);
void dbgtRecDataWriteUserCtxInit(dbgtRecDataWriteUserCtx *wc, uint32_t comp, uint16_t cbid, const void *data,
                                 uint16_t len);
uint32_t dbgtRecVAWriteUserCb(dbgc *ctx, const dbgtRecFmtCb *cb, dbgaAttrOutCtx *out);
uint32_t dbgtRecDataWriteUserCb(dbgc *ctx, const dbgtRecFmtCb *cb, dbgaAttrOutCtx *out);
int dbgtRecVAWrite(dbgc *ctx, dbgtRecOutCtx *oc, dbgtRecUnp *view, const char *fmt, dbgaAttrIter *it,
                   uint32_t count);
int dbgtRecDataWrite(dbgc *ctx, dbgtRecOutCtx *oc, dbgtRecUnp *view, uint32_t comp, uint16_t cbid,
                     const void *data, uint16_t len);
int dbgtRecVAWriteDisk(dbgc *ctx, dbgtRecUnp *view, uint32_t ctllo, uint32_t ctlhi, const char *fmt,
                       va_list *ap, uint32_t count);

// Copying strings into a bucket record (field: the string's pointer field
// inside the record) and reading them back.
int dbgtRecPackStr(dbgc *ctx, uint8_t *field, dbgtrResCtx *rc, int *failed, uint8_t *kind);
int dbgtRecVAPackStrsMand(dbgc *ctx, uint8_t *rec, dbgtrResCtx *rc, int *failed);
int dbgtRecDataPackStrsMand(dbgc *ctx, uint8_t *rec, dbgtrResCtx *rc, int *failed);
void dbgtRecUnpackStr(dbgc *ctx, const char **field, dbgtrUnpCtx *uc, char *buf);
void dbgtRecVAUnpackStrs(dbgc *ctx, const uint8_t *rec, dbgtRecVAFix *out, dbgtrUnpCtx *uc,
                         char (*bufs)[DBGT_STRBUF]);
void dbgtRecDataUnpackStrs(dbgc *ctx, const uint8_t *rec, dbgtRecDataFix *out, dbgtrUnpCtx *uc,
                           char (*bufs)[DBGT_STRBUF]);

// A disk-road record as a view.
int dbgtDiskRecView(dbgc *ctx, dbgtRecUnp *view, const dbgtDiskRec *rec, const char **fmt);
// A disk-road record (its n typed arguments in ap, or its data) written
// through a record output.
int dbgtDiskRecWrite(dbgc *ctx, dbgtRecOutCtx *oc, const dbgtDiskRec *rec, int n, va_list *ap);
int dbgtDiskDataWrite(dbgc *ctx, dbgtRecOutCtx *oc, const dbgtDiskRec *rec, uint16_t cbid, const void *data,
                      uint16_t len);

}  // extern "C"

#endif
