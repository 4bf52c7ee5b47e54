// The relation handle's life: open and close of record access (metadata
// from the cache or the schema pages, the relation lock for writers, the
// context's transaction), the small helpers that go with it, the relation
// sequence of page 4, output buffers, client information words and the
// per-handle statistics with their trace records.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRMMDH_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRMMDH_H

#include <cstddef>
#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/repository/engine/dbgrmmd.h"

extern "C" {

struct dbgc;

// Handle flags beyond those of dbgrmmd.h.
enum : uint32_t {
  DBGRMMD_HF_ROWNUM = 0x200,
  DBGRMMD_HF_TAIL = 0x800,          // wait for more rows
  DBGRMMD_HF_SYSDATE = 0x1000,
  DBGRMMD_HF_SYSTIME = 0x2000,
  DBGRMMD_HF_SVC32 = 0x4000,
  DBGRMMD_HF_JOINOUTER = 0x100000,
  DBGRMMD_HF_JOINEQ = 0x2000000,    // the driving row's join values repeat the previous row's
  DBGRMMD_HF_BADLOC_NULL = 0x4000000,  // a stored locator that cannot be parsed reads as NULL (deletes)
  DBGRMMD_HF_WAIT = 0x40000000,     // wait for other transactions to end
};
// Open modes beyond read and write; mode 4 marks the temporary record of a
// sequence operation without a handle.
enum { DBGRMMD_READ_TAIL = 3, DBGRMMD_SEQTEMP = 4 };
// Open flags.
enum : uint32_t {
  DBGRMMD_OF_STORED = 0x1,
  DBGRMMD_OF_MIGRATING = 0x4,
  DBGRMMD_OF_NOFILECHK = 0x8,
  DBGRMMD_OF_VIEW = 0x10,
};
enum { DBGRMMD_FNAME_OUT = 31 };
// The frame-context attribute of a relation handle.
enum : uint32_t { DBGRMMD_ATTR_HANDLE = 0x1060019 };
enum : uint32_t { DBGRMMD_OBJID_NONE = 0xFFFFFFFFu, DBGRMMD_CI_UNSET = 0xFFFFFFFFu };
// Sequence operations.
enum : uint32_t {
  DBGRMMD_SEQ_SET = 0x1,
  DBGRMMD_SEQ_READ = 0x2,
  DBGRMMD_SEQ_ALLOC = 0x4,
  DBGRMMD_SEQ_INIT = 0x8,
  DBGRMMD_SEQ_RAISE = 0x10,
};
// Trace of the store: component, event of the statistics dump.
enum : uint32_t { DBGRMMD_COMP = 17104909, DBGRMMD_EVT_TRACE = 18219013, DBGRMMD_EVT_POINT = 18219009 };
// Default control words of its trace points: memory, disk.
enum : uint32_t { DBGRMMD_TRC_MEM = 0x2, DBGRMMD_TRC_DISK = 0x4 };
// Typed arguments of its records: 16-, 32- and 64-bit numbers, a text.
enum : int { DBGRMMD_TA_U16 = 18, DBGRMMD_TA_U32 = 19, DBGRMMD_TA_U64 = 20, DBGRMMD_TA_TEXT = 24 };
// Errors raised here.
enum {
  DBGRMMD_ERR_NULLARG = 48200,
  DBGRMMD_ERR_IDENT = 48202,
  DBGRMMD_ERR_NAMELEN = 48204,
  DBGRMMD_ERR_QUALIFIER = 48207,
  DBGRMMD_ERR_MODE = 48211,
  DBGRMMD_ERR_NOTPREPARED = 48212,
  DBGRMMD_ERR_SEQOVERFLOW = 48214,
  DBGRMMD_ERR_SEQOP = 48215,
  DBGRMMD_ERR_MAGIC = 48229,
  DBGRMMD_ERR_NOFILEREL = 48246,
  DBGRMMD_ERR_SEQPAGE = 48258,
};

// Exported operations: 1, or 0 with the error kept.
// names: field_cnt slots of 31 bytes; positions: field_cnt u16. Both are
// written when positions is given.
int dbgrmmdora_open_record_access_full(dbgc *ctx, const char *name, dbgrmmdrh **slot, int32_t mode, char *names,
                                       uint16_t *positions, dbgripfcb *fetch_cb, uint32_t open_flags,
                                       const char *althome);
int dbgrmmdcra_close_record_access(dbgc *ctx, dbgrmmdrh **slot, int32_t free_it);
int dbgrmmdce_check_exists(dbgc *ctx, const char *name);
int dbgrmmdso_sequence_op_full(dbgc *ctx, const char *name, dbgrmmdrh *rh, uint32_t op, uint64_t *value,
                               uint32_t inc_lo, uint32_t inc_hi, const char *althome);
int dbgrmmddb_define_buffers(dbgc *ctx, dbgrmmdrh *rh, void **values, uint16_t *lengths);
int dbgrmmdci_client_info_op(dbgc *ctx, dbgrmmdrh *rh, const char *name, uint32_t *words, int32_t set);

// Helpers; they signal their errors.
void dbgrmmdhn_hash_name(const char *name, uint32_t *out);   // low word first
void dbgrmmduc_up_case(const char *text, char *buf);
const char *dbgrmmdsr_strip_relation(const char *text, const dbgrmmdrh *rh);
dbgrmmdrh *dbgrmmdr_relation(dbgc *ctx, const char *text, dbgrmmdrh *rh);
void dbgrmmdf_flatten(dbgc *ctx, const dbgrmmdrs *src, dbgrmmdrs *dst);
void dbgrmmdfrh_free_relation_hdl(dbgc *ctx, dbgrmmdrh **slot);
void dbgrmmdcuts(dbgc *ctx, dbgrmmdrh *rh);
void dbgrmmdnt_new_time(dbgc *ctx, dbgrmmdrh *rh);
void dbgrmmdp_scn(dbgc *ctx, const dbgrmmdrs *from, dbgrmmdrs *to);
void dbgrmmdds_dump_stats(dbgc *ctx, dbgrmmdrh *rh);
int dbgrmmdpf(void *unused, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The control word of one trace point of the store: the component's armed
// trace setting decides it, else the default (deflo, level 1); 0 when the
// point writes nothing (also without the trace layer).
uint64_t dbgrmmdtc_trace_ctl(dbgc *ctx, uint32_t level, uint32_t deflo, void *bucket, const char *func,
                             const char *file, uint32_t line);
// Where a handle's trace points write: its bucket, else the default one.
inline void *dbgrmmd_bucket(const dbgrmmdrh *rh) {
  return rh && rh->bucket ? rh->bucket : DBGT_BUCKET_DEFAULT;
}

// The handle on the extractor's frame context while an operation runs on
// it (nothing when the extractor is absent); pop with the id push gave.
uint64_t dbgrmmd_push(dbgc *ctx, dbgrmmdrh *rh, const char *where);
void dbgrmmd_pop(dbgc *ctx, uint64_t id);
// Work time of insert, update, delete and fetch: begin at the call's start
// (any handle, null too) gives the start to hand to end when the call has
// done its work. Calls close together form one run, whose process CPU is
// shared out by the wall time spent inside them: a run ends after
// DBGRMMD_WORK_RUN_NS or at a pause longer than DBGRMMD_WORK_GAP_NS.
// Only while the relation trace event selects the relation does a run
// start (the statistics trace is all that reads the work time); otherwise
// no clock is read. Flush counts an open run (before the statistics are
// read).
enum : uint64_t { DBGRMMD_WORK_RUN_NS = 2000000, DBGRMMD_WORK_GAP_NS = 50000 };
uint64_t dbgrmmd_work_begin(dbgc *ctx, dbgrmmdrh *rh);
void dbgrmmd_work_end(dbgrmmdrh *rh, uint64_t start);
void dbgrmmd_work_flush(dbgrmmdrh *rh);
// The handle's magic (48229 with 3 and the word found).
void dbgrmmd_check_handle(dbgc *ctx, const dbgrmmdrh *rh);

}  // extern "C"

#define DBGRMMD_STR2(x) #x
#define DBGRMMD_STR(x) DBGRMMD_STR2(x)
// The trace-point text of this source line.
#define DBGRMMD_AT(fmt) __FILE_NAME__ ":" DBGRMMD_STR(__LINE__) "\x01" fmt
// A trace point of the store at a level with a default control word into
// a handle's bucket: n typed argument pairs follow the format.
#define DBGRMMD_TRC(ctx, rh, level, deflo, func, fmt, ...)                                                  \
  do {                                                                                                      \
    void *dbgrmmd_b_ = dbgrmmd_bucket(rh);                                                                  \
    uint64_t dbgrmmd_c_ = dbgrmmdtc_trace_ctl((ctx), (level), (deflo), dbgrmmd_b_, (func), __FILE_NAME__,   \
                                              __LINE__);                                                    \
    if (dbgrmmd_c_)                                                                                         \
      dbgd_trc.trc((ctx), DBGRMMD_COMP, 0, uint32_t(dbgrmmd_c_), uint32_t(dbgrmmd_c_ >> 32), (func),        \
                   dbgrmmd_b_, DBGRMMD_AT(fmt), __VA_ARGS__);                                               \
  } while (0)

#endif
