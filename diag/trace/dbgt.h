// The trace API: every trace record of the runtime enters here with a
// 64-bit control word that says where it goes (a bucket, the trace file,
// both or nowhere); the trace context of a diagnostic context; the "trace"
// event's control record and its evaluation at trace points.
//
// A trace point (see DBGT_TRC below):
//   1. start from the point's default control word;
//   2. when the context has an active event group whose fast-check bits
//      open for the component, ask the "trace" event with the component as
//      target and let dbgtCtrl_intEvalCtrlEvent compute the word;
//   3. stop unless the word asks for memory (0x2) or disk (0x4);
//   4. when the high half has 0x40000000, stop unless the filters pass;
//   5. call the entry point.
#ifndef QUILL_DIAG_TRACE_DBGT_H
#define QUILL_DIAG_TRACE_DBGT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgtb.h"

extern "C" {

// Control word, low half.
enum : uint32_t {
  DBGT_CTL_MEM = 0x2,
  DBGT_CTL_DISK = 0x4,
  DBGT_CTL_FRESHTS = 0x8,
  DBGT_CTL_SEQ = 0x10,
  DBGT_CTL_P_TIME = 0x20,
  DBGT_CTL_P_SEQ = 0x40,
  DBGT_CTL_P_COMP = 0x80,
  DBGT_CTL_P_OPER = 0x100,
  DBGT_CTL_P_FILELINE = 0x200,
  DBGT_CTL_P_FUNC = 0x400,
  DBGT_CTL_P_SECT = 0x800,
  DBGT_CTL_STACK = 0x1000,
  DBGT_CTL_MEMFIXED = 0x2000,
  DBGT_CTL_DISKFIXED = 0x4000,
  DBGT_CTL_COPYSTR = 0x8000,
};
// Control word, high half.
enum : uint32_t {
  DBGT_CTLH_DEFFILE = 0x20000000,
  DBGT_CTLH_FILTERS = 0x40000000,
  DBGT_CTLH_BDUMP = 0x80000000u,
};
// Record kinds.
enum : uint8_t {
  DBGT_KIND_PLAIN = 0,
  DBGT_KIND_SECT_B = 1,
  DBGT_KIND_DUMP_B = 2,
  DBGT_KIND_SECT_E = 5,
  DBGT_KIND_DUMP_E = 6,
  DBGT_KIND_BDUMP_B = 8,
  DBGT_KIND_BDUMP_E = 12,
  DBGT_KIND_FRESHTS = 0x10,
  DBGT_KIND_REPLAY = 0x20,
  DBGT_KIND_STRCOPY = 0x40,
  DBGT_KIND_STRFAIL = 0x80,
};
// Group handle magics.
enum : uint32_t {
  DBGT_GRP_SECT = 0x307aebeb,
  DBGT_GRP_DUMP = 0xbebea703,
  DBGT_GRP_WRF = 0xae4e2105,
};
enum : uint32_t {
  DBGT_COMP_ZRV = 0x1050001,    // the tracing service's own component
  DBGT_EV_TRACE = 0x1160001,
  DBGT_DATA_MAX = 99,
};

enum : uint32_t { DBGTC_PLAINMEMO_SIZE = 576 };
// The trace context of a diagnostic context.
struct dbgtc {
  uint32_t *seq_ptr_dbgtc;
  dbgtbBucket *def_bucket_dbgtc;
  uint32_t gid_dbgtc;
  uint32_t flags_dbgtc;         // DBGTC_*
  size_t pagesz_dbgtc;
  // Trace file state, kept by the trace file layer.
  void *fstack_dbgtc;
  void *defTraceFile_dbgtc;
  uint32_t wdepth_dbgtc;
  uint64_t lastmdts_dbgtc;
  uint32_t wfail_dbgtc;          // write-failure reports made
  uint32_t tsreuse_dbgtc;
  uint64_t lastwfms_dbgtc;       // time of the last write-failure report, ms
  void *tsfmt_dbgtc;             // parsed time-stamp format of line prefixes
  uint32_t plainrecs_dbgtc;      // records that took the disk's short road
  // The last component name looked up for a line prefix, kept while the
  // registry's change count stays what it was at the look-up.
  uint32_t compgid_dbgtc;
  uint32_t compgen_dbgtc;
  const char *compname_dbgtc;
  // The trace file writer's last plain trace point: its text split and its
  // format compiled (see dbgtf.cpp).
  alignas(8) uint8_t plainmemo_dbgtc[DBGTC_PLAINMEMO_SIZE];
};
enum : uint32_t {
  DBGTC_TESTOUT = 0x1,
  DBGTC_TSFMT = 0x2,
  DBGTC_OWNDEFBKT = 0x4,
  DBGTC_SOFTASSERT = 0x40,
};

extern uint32_t dbgt_proc_seq;

// Group handles (dbgtGrp) are declared with the event language's calls
// into tracing.

// The five entry points and the hex dumps.
// A bucket argument is a bucket, DBGTB_DEFAULT (1) or null.
int dbgtTrc_int(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t ctllo, uint32_t ctlhi, const char *func,
                void *bucket, const char *text, uint32_t n, ...);
int dbgtTrcData_int(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t ctllo, uint32_t ctlhi, const char *func,
                    void *bucket, const char *text, uint16_t cbid, const void *data, uint32_t len);
int dbgtWrf_int(kgsmp *gp, const char *fmt, uint32_t n, ...);
void dbgtDumpMem_int(dbgc *ctx, uint32_t comp, uint32_t oper, uint32_t ctllo, uint32_t ctlhi, const char *func,
                     void *bucket, const char *btext, const char *rtext, const char *name,
                     const void *addr, size_t len, uint32_t flags);
void dbgtDumpMemWrf_int(kgsmp *gp, const char *name, const void *addr, size_t len, uint32_t flags);
int dbgtDumpMemHdr(char *buf, const char *name, const void *addr, size_t len);
void dbgtSetWriteFlags(uint8_t *out, uint32_t ctllo, uint32_t ctlhi);
int dbgtSplitCstString(dbgc *ctx, const char *text, const char **file, uint16_t *filelen, uint32_t *line,
                       const char **name, uint16_t *namelen, const char **fmt);
void dbgtcNotify(dbgc *ctx, uint32_t kind);
void dbgtNotify(dbgc *ctx, uint32_t kind);
void dbgtcDmpZRVDiagInfo(dbgc *ctx);
// The context's calls into the active trace file; each goes on through
// dbgt_disk_seam and does nothing while its slot is empty.
int dbgtfHvdInitNotify(dbgc *ctx);
int dbgtfFlush(dbgc *ctx);
void dbgtfPutStr(dbgc *ctx, const char *text, size_t len);

// Fixed payload sizes of bucket records on this host (pointers counted at
// their real width).
constexpr uint32_t DBGT_VA_FIXED = 4 + 3 * sizeof(void *) + 4 + 4 + 4 + 8 + 3;
constexpr uint32_t DBGT_DATA_FIXED = (4 + 4 + 2 * sizeof(void *) + 8 + 4 + 2 + 2 + 1 + 3) & ~3u;
inline uint32_t dbgtVaReserve(uint32_t n) { return DBGT_VA_FIXED + (n ? uint32_t(n) : 1u); }

// The disk road up to the trace file writer: what a record hands on. The
// trace file writer fills dbgt_disk_seam; tests may replace its slots to
// watch the road; while a slot is empty the disk road ends there.
struct dbgtDiskRec {
  uint32_t comp_dbgtDiskRec;
  uint32_t oper_dbgtDiskRec;
  uint32_t ctllo_dbgtDiskRec;
  uint32_t ctlhi_dbgtDiskRec;
  const char *func_dbgtDiskRec;
  const char *text_dbgtDiskRec;      // trace-point text
  const char *grptext_dbgtDiskRec;   // end records: the begin record's text
  uint32_t seq_dbgtDiskRec;
  uint32_t grpid_dbgtDiskRec;
  uint64_t ts_dbgtDiskRec;
  uint8_t kind_dbgtDiskRec;
  uint8_t wflags_dbgtDiskRec;        // dbgtSetWriteFlags
};
struct dbgtDiskSeam {
  // Time stamp of the disk road (fresh asked); sets *fresh when it is.
  uint64_t (*ts)(dbgc *ctx, int fresh, int *wasfresh);
  // A formatted record with its n typed arguments.
  void (*rec)(dbgc *ctx, const dbgtDiskRec *rec, int n, va_list *ap);
  // A binary data record.
  void (*data)(dbgc *ctx, const dbgtDiskRec *rec, uint16_t cbid, const void *data, uint16_t len);
  // Free text, flush and the repository-ready notice of the active file.
  void (*put)(dbgc *ctx, const char *text, size_t len);
  int (*flush)(dbgc *ctx);
  int (*hvd_init)(dbgc *ctx);
  // Lifecycle of the file stack and the default trace file (kinds 1, 3).
  void (*notify)(dbgc *ctx, uint32_t kind);
  // The trace file part of the diagnostic dump.
  void (*diag_dump)(dbgc *ctx);
  // A plain record (no group, no bucket-dump mark, no default-file
  // flag) the short way: the same bytes as rec, or -1, having changed
  // nothing, when rec must write it.
  int (*plain)(dbgc *ctx, const dbgtDiskRec *rec, int n, va_list *ap);
};
// Filled by the trace file writer (dbgtf.cpp).
extern dbgtDiskSeam dbgt_disk_seam;

// ---------------------------------------------------------------------------
// Trace control.

// The control record (dbgtTrcCtl, the verify block of a "trace" setting)
// is declared with the event language's calls into tracing.
enum : uint32_t { DBGT_FILT_FUNC = 1, DBGT_FILT_LINE = 2, DBGT_FILT_FILE = 4, DBGT_FILT_OPER = 8 };
enum { DBGT_ERR_NOTARGET = 48902, DBGT_ERR_LIB = 48903, DBGT_ERR_COMP = 48904, DBGT_ERR_OPER = 48905 };

// dbgtCtrl_intEvalCtrlEvent, dbgtCtrl_intEvalTraceFilters,
// dbgtCtrl_intEvalCtrlFlags, dbgtCtrlVerifyCbk and dbgtCtrlTargetsCbk are
// declared in diag/core/dbgd_up.h.
uint64_t dbgtBuildDynamicControlFlags(uint32_t memlvl, uint32_t disklvl, uint32_t xlo, uint32_t xhi,
                                      uint32_t *out);
void dbgtComputeControlFlags(dbgc *ctx, dbgtTrcCtl *r);

// The control record of a fired setting's payload, or null.
inline const dbgtTrcCtl *dbgtCtrlRecOf(const dbgdArgBlock *payload) {
  if (!payload || !payload->vblk_dbgdArgBlock || payload->vsize_dbgdArgBlock < sizeof(dbgtTrcCtl)) return nullptr;
  return static_cast<const dbgtTrcCtl *>(payload->vblk_dbgdArgBlock);
}

// Steps 1 to 3 of a trace point: the control word, 0 when the point does
// not write.
inline uint64_t dbgtPointCtl(dbgc *ctx, uint32_t comp, uint32_t level, uint32_t deflo, uint32_t defhi) {
  uint64_t ctl = uint64_t(defhi) << 32 | deflo;
  const dbgdEventGrpBody *b = ctx ? static_cast<const dbgdEventGrpBody *>(ctx->act_body) : nullptr;
  if (b && dbgdFastChk(b, comp)) {
    dbgdArgBlock *payload = nullptr;
    if (dbgdChkEventInt(ctx, const_cast<dbgdEventGrpBody *>(b), DBGT_EV_TRACE, comp, &payload))
      ctl = dbgtCtrl_intEvalCtrlEvent(ctx, comp, level, deflo, defhi, payload);
  }
  return (ctl & (DBGT_CTL_MEM | DBGT_CTL_DISK)) ? ctl : 0;
}

}  // extern "C"

// The trace-point text of this source line.
#define DBGT_STR_(x) #x
#define DBGT_STR(x) DBGT_STR_(x)
#define DBGT_TEXT(fmt) __FILE_NAME__ ":" DBGT_STR(__LINE__) "\x01" fmt
#define DBGT_GTEXT(name, fmt) __FILE_NAME__ ":" DBGT_STR(__LINE__) "\x01" name "\x01" fmt

// A trace point of a component at a level with default control word
// (lo, hi): n typed argument pairs follow the format.
#define DBGT_TRC(ctx, comp, oper, level, lo, hi, func, bucket, fmt, ...)                               \
  do {                                                                                                  \
    uint64_t dbgt_ctl_ = dbgtPointCtl((ctx), (comp), (level), (lo), (hi));                                \
    if (dbgt_ctl_ &&                                                                                    \
        (!((dbgt_ctl_ >> 32) & DBGT_CTLH_FILTERS) ||                                                    \
         dbgtCtrl_intEvalTraceFilters((ctx), (comp), (oper), (level), uint32_t(dbgt_ctl_),              \
                                      uint32_t(dbgt_ctl_ >> 32), (bucket), (func), __FILE_NAME__,      \
                                      __LINE__)))                                                       \
      dbgtTrc_int((ctx), (comp), (oper), uint32_t(dbgt_ctl_), uint32_t(dbgt_ctl_ >> 32), (func),       \
                  (bucket), DBGT_TEXT(fmt), __VA_ARGS__);                                               \
  } while (0)

#endif
