// The tracing layer as the event language reaches it. Tracing is built on
// top of the event layer, so the event language calls it only through the
// table below; each slot is the tracing layer's exported function when
// that layer is linked in, and empty otherwise (an empty slot traces
// nothing and builds no control record). The prototypes here are the
// tracing layer's own: its definitions must match them.
#ifndef QUILL_DIAG_CORE_DBGD_UP_H
#define QUILL_DIAG_CORE_DBGD_UP_H

#include <cstdint>

extern "C" {

struct dbgc;
struct kghds;
struct dbgdArgBlock;

// The control record of a "trace" setting, built by the verify callback
// into the setting's 180-byte verify block (zero-filled before). The event
// language reads only the precomputed dynamic pair.
struct dbgtTrcCtl {
  uint32_t filt;                 // 1 function, 2 line, 4 file, 8 operation
  uint32_t orlo, orhi;           // OR mask
  uint32_t andlo, andhi;         // AND mask
  uint32_t memlvl, disklvl;      // thresholds 0..5
  const char *fn;                // into the setting's parsed values
  uint32_t fnlen;
  const char *file;
  uint32_t filelen;
  uint32_t line;
  uint32_t opgid;
  uint32_t dynflags, dynlevels;  // the dynamic control pair
};
enum { DBGT_TRC_CTL_BLOCK = 180 };   // the event's verify block
static_assert(sizeof(dbgtTrcCtl) <= DBGT_TRC_CTL_BLOCK, "control record fits the verify block");

// Typed argument of a trace record: text (NUL-terminated).
enum { DBGT_ARG_TEXT = 24 };
// Bucket argument meaning the context's default bucket.
#define DBGT_BUCKET_DEFAULT (reinterpret_cast<void *>(uintptr_t(1)))

// A record group's handle, owned by the caller and zeroed before its
// begin; an end whose handle was never opened writes nothing.
struct dbgtGrp {
  uint32_t id_dbgtGrp;          // 0: never opened
  dbgc *ctx_dbgtGrp;
  const char *text_dbgtGrp;     // the begin record's trace-point text
  uint32_t ctllo_dbgtGrp;
  uint32_t ctlhi_dbgtGrp;
  uint32_t magic_dbgtGrp;       // 0x307aebeb section, 0xbebea703 dump
  uint32_t comp_dbgtGrp;
  uint32_t oper_dbgtGrp;
  void *bucket_dbgtGrp;
  struct kgsmp *gp_dbgtGrp;     // free-text form only
};

// Control flags come back as one 64-bit word: low half in bits 0-31, high
// half in bits 32-63.
uint64_t dbgtCtrl_intEvalCtrlEvent(dbgc *ctx, uint32_t comp, uint32_t level, uint32_t deflo,
                                   uint32_t defhi, dbgdArgBlock *payload);
uint64_t dbgtCtrl_intEvalCtrlFlags(dbgc *ctx, uint32_t comp, uint32_t level, uint32_t deflo,
                                   uint32_t defhi, uint32_t flags, uint32_t levels);
int dbgtCtrl_intEvalTraceFilters(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t level,
                                 uint32_t lo, uint32_t hi, void *bucket, const char *func,
                                 const char *file, uint32_t line);
// One formatted record: the text begins with "file:line", the byte 0x01,
// then the format; n type/value pairs follow, each an int type code and
// the value (DBGT_ARG_TEXT: a NUL-terminated const char *). The event
// language passes its message as one text argument of a "%s" format.
int dbgtTrc_int(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t lo, uint32_t hi,
                const char *func, void *bucket, const char *fmt, uint32_t n, ...);
// A record group: its begin (the text carries the group's name between
// two 0x01 bytes) and its end.
int dbgtGrpB_int(dbgtGrp *h, uint32_t magic, dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t lo,
                 uint32_t hi, const char *func, void *bucket, const char *fmt, uint32_t n, ...);
int dbgtGrpE_int(dbgtGrp *h, const char *func, const char *fmt, uint32_t n, ...);
// Callbacks of the "trace" event.
int dbgtCtrlVerifyCbk(dbgc *ctx, dbgdArgBlock *b);
int dbgtCtrlTargetsCbk(dbgc *ctx, kghds *heap, dbgdArgBlock *b, void **state, const char **name,
                       uint64_t *target);

struct dbgd_trc_ops {
  uint64_t (*eval_ctrl_event)(dbgc *, uint32_t, uint32_t, uint32_t, uint32_t,
                              dbgdArgBlock *);        // dbgtCtrl_intEvalCtrlEvent
  uint64_t (*eval_ctrl_flags)(dbgc *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t);              // dbgtCtrl_intEvalCtrlFlags
  int (*eval_filters)(dbgc *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void *,
                      const char *, const char *, uint32_t);  // dbgtCtrl_intEvalTraceFilters
  int (*trc)(dbgc *, uint32_t, uint32_t, uint32_t, uint32_t, const char *, void *, const char *,
             uint32_t, ...);                          // dbgtTrc_int
  int (*verify)(dbgc *, dbgdArgBlock *);              // dbgtCtrlVerifyCbk
  int (*targets)(dbgc *, kghds *, dbgdArgBlock *, void **, const char **,
                 uint64_t *);                         // dbgtCtrlTargetsCbk
  int (*grpb)(dbgtGrp *, uint32_t, dbgc *, uint32_t, uint32_t, uint32_t, uint32_t, const char *,
              void *, const char *, uint32_t, ...);   // dbgtGrpB_int
  int (*grpe)(dbgtGrp *, const char *, const char *, uint32_t, ...);  // dbgtGrpE_int
};

extern dbgd_trc_ops dbgd_trc;
// The slots as the linked program provides them (for tests to restore).
extern const dbgd_trc_ops dbgd_trc_default;

// The "trace" event's callbacks as its definition names them: they call
// the verify and targets slots. Without a verify slot the block stays
// zero (no tracing); without a targets slot the setting has no targets.
int dbgdTrcVerifyCbk(dbgc *ctx, dbgdArgBlock *b);
int dbgdTrcTargetsCbk(dbgc *ctx, kghds *heap, dbgdArgBlock *b, void **state, const char **name,
                      uint64_t *target);

}  // extern "C"

#endif
