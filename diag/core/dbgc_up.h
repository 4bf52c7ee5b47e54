// Entry points of other framework layers that the context calls while it
// builds, notifies and tears down: the repository, tracing, the event
// layer, the extractor and the kernel's timestamp translation. Each slot
// starts as the layer's own exported function when that layer is linked
// in, and empty otherwise; an empty slot is skipped. Tests may replace
// slots to watch the calls.
//
// The prototypes below are the defining layers' own: a layer that defines
// one includes this header, so that a mismatch does not compile. Only
// dbgchook.cpp marks them as weak references.
#ifndef QUILL_DIAG_CORE_DBGC_UP_H
#define QUILL_DIAG_CORE_DBGC_UP_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct dbgc;
struct kgsmp;
struct kgefa;
struct kgds_out_context;

struct dbgdArgBlock;

int dbgriap_init_hvd_pga(dbgc *ctx, int mode);
int dbgrdap_del_hvd_pga(dbgc *ctx);
int dbgrise_is_svc_enabled(dbgc *ctx, uint32_t svc);
int dbgrlWraCom_int(dbgc *ctx, void *msg, uint32_t type, uint32_t comp, uint32_t oper,
                    uint32_t level, const char *fmt, const char *fn, uint32_t line, int count, ...);
int dbgtfHvdInitNotify(dbgc *ctx);
int dbgtfFlush(dbgc *ctx);
void dbgtfPutStr(dbgc *ctx, const char *text, size_t len);
int dbgtfPutWhole(dbgc *ctx);
int dbgeInitIncIdCache(dbgc *ctx);
int dbgePostErrorKGE(kgsmp *gp, kgefa *fac, int32_t errnum);
int dbgecPopErrFrame(dbgc *ctx, uint32_t depth);
// Also the "dumpDiagCtx" action of the framework's definition tables.
uint32_t dbgexActDiagCtxDmp(dbgc *ctx, dbgdArgBlock *args);
void dbgtcNotify(dbgc *ctx, uint32_t kind);
void dbgeccInitNfy(uint32_t kind, dbgc *ctx);
void dbgeDiagNfy(uint32_t kind, dbgc *ctx);
void dbgefNfy(uint32_t kind, dbgc *ctx);

// Callbacks that the definition tables (dbgfilcs, dbgfcs, kgdb) name and
// that later layers define.
int dbgecTagDumpDef(dbgc *, const void *);
void dbgecTagRegNotifier(dbgc *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
int dbgefcsDumpDef(dbgc *, const void *);
void dbgerRulesRegNfy(dbgc *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
int dbgemdkDumpDef(dbgc *, const void *);
int dbgepkiDumpDef(dbgc *, const void *);
void dbgerFastRulesRegNfy(dbgc *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
int dbgecTestStructDumpCb(dbgc *, void *, uint32_t, const void *);
int dbgecTestUB1ArrDumpCb(dbgc *, void *, uint32_t, const void *);
uint32_t dbgepkiRefFctTest(const void *);
int dbgaDumpStrAttr(dbgc *, void *, uint32_t, const void *);
int dbgrmsdd_dump(dbgc *, void *, uint32_t, const void *);
int kghscDumpCompactStreamAttr(dbgc *, void *, uint32_t, const void *);
uint32_t dbgecDumpFCAction(dbgc *, dbgdArgBlock *);
uint32_t dbgtbBucketDumpAction(dbgc *, dbgdArgBlock *);
uint32_t dbgexActKgsfdmp(dbgc *, dbgdArgBlock *);
uint32_t dbgecDumpPopLocAct(dbgc *, dbgdArgBlock *);
uint32_t dbgecDumpMarks(dbgc *, dbgdArgBlock *);
uint32_t dbggcDumpGC(dbgc *, dbgdArgBlock *);
uint32_t dbgrfdlta_dump_lck_table_act(dbgc *, dbgdArgBlock *);
uint32_t dbggcUTDumpGC(dbgc *, dbgdArgBlock *);
uint32_t dbgvci_action_signal_crash(dbgc *, dbgdArgBlock *);
uint32_t dbgexGetErrArg(dbgc *, const char *, void *, uint32_t);
int dbgeActionCtrlTargetFunc(dbgc *, dbgdArgBlock *, uint64_t *);
int dbgrmmdtf_trace_func(dbgc *, dbgdArgBlock *, uint64_t *);
int dbgtuRecFmtCb(dbgc *, void *, uint32_t, uint16_t, const uint64_t *, uint32_t, uint32_t);
int dbggcSource(dbgc *, void *, const char *);
int qmd_bucket_dump(dbgc *, void *, uint32_t, const void *);
uint32_t qmdDumpBuckets(dbgc *, dbgdArgBlock *);

struct dbgc_hooks {
  // Repository (build, release, service query).
  int (*hvd_init)(dbgc *ctx, int mode);                    // dbgriap_init_hvd_pga
  int (*hvd_del)(dbgc *ctx);                               // dbgrdap_del_hvd_pga
  int (*hvd_svc_enabled)(dbgc *ctx, uint32_t svc);         // dbgrise_is_svc_enabled
  // Alert log: (ctx, message, type, component, operation, level, format,
  // function, line, count, typed arguments...).
  int (*alert_write)(dbgc *ctx, void *msg, uint32_t type, uint32_t comp, uint32_t oper,
                     uint32_t level, const char *fmt, const char *fn, uint32_t line, int count,
                     ...);                                 // dbgrlWraCom_int
  // Trace files.
  int (*trcfile_hvd_init)(dbgc *ctx);                      // dbgtfHvdInitNotify
  int (*trcfile_flush)(dbgc *ctx);                         // dbgtfFlush
  void (*trcfile_put)(dbgc *ctx, const char *text, size_t len);  // dbgtfPutStr
  // Extractor.
  int (*incid_cache_init)(dbgc *ctx);                      // dbgeInitIncIdCache
  int (*post_error)(kgsmp *gp, kgefa *fac, int32_t errnum);      // dbgePostErrorKGE
  int (*pop_err_frame)(dbgc *ctx, uint32_t depth);         // dbgecPopErrFrame
  uint32_t (*ctx_dump)(dbgc *ctx, dbgdArgBlock *args);     // dbgexActDiagCtxDmp
  // Events.
  int (*event_help)(dbgc *ctx, const char *topic, const char *name, uint32_t flags);  // dbgdHelp
  // Call stack through an output context.
  int (*callstack)(kgsmp *gp, kgds_out_context *out, int level);  // kgdsdstsg
  // Lifecycle notifications, in the order dbgcn_notify calls them.
  uintptr_t (*kgstm_notify)(kgsmp *gp, int32_t zero);     // kgstmNotify (kernel)
  void (*trace_notify)(dbgc *ctx, uint32_t kind);          // dbgtcNotify
  void (*event_notify)(uint32_t kind, dbgc *ctx);          // dbgdDiagNfy
  void (*fctx_notify)(uint32_t kind, dbgc *ctx);           // dbgeccInitNfy
  void (*gxk_notify)(uint32_t kind, dbgc *ctx);            // dbgeDiagNfy
  void (*floodctl_notify)(uint32_t kind, dbgc *ctx);       // dbgefNfy
  // 1 when the active trace file takes free text without a size limit, so
  // that pieces may go out joined (the bytes are the same).
  int (*trcfile_whole)(dbgc *ctx);                         // dbgtfPutWhole
};

extern dbgc_hooks dbgc_hook;
// The slots as the linked program provides them (for tests to restore).
extern const dbgc_hooks dbgc_hook_default;

}  // extern "C"

#endif
