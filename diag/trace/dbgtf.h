// Trace files: the trace file object (a data file .trc and a metadata file
// .trm in one directory, opened lazily, renamed, size-limited and recreated
// when removed behind its back) and the writer that turns records and free
// text into lines of the active file of a context's file stack.
//
// All I/O of an object goes through its access callback (dbgtfdFileAccessCbk
// in the home's trace directory, dbgtfdNoHVDFileAccessCbk while the context
// has no repository). A failed write never reaches the trace call: it is
// recorded on the file's channel, which disables the channel and reports it
// once to the alert log.
#ifndef QUILL_DIAG_TRACE_DBGTF_H
#define QUILL_DIAG_TRACE_DBGTF_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "diag/trace/dbgtfm.h"
#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/trace/dbgtrec.h"

extern "C" {

struct kgefa;
struct dbgtfFile;

// Channels and access operations.
enum : uint32_t { DBGTF_CH_BOTH = 0, DBGTF_CH_DATA = 1, DBGTF_CH_META = 2 };
enum : uint32_t {
  DBGTF_OP_READ = 1,
  DBGTF_OP_WRITE = 2,
  DBGTF_OP_SEEK = 3,
  DBGTF_OP_FLUSH = 4,
  DBGTF_OP_TELL = 5,
  DBGTF_OP_CLOSE = 6,
  DBGTF_OP_REMOVE = 7,
  DBGTF_OP_NAME = 8,
  DBGTF_OP_EXISTS = 9,
};
// Object types.
enum : uint32_t { DBGTF_TYPE_HVD = 2, DBGTF_TYPE_NOHVD = 3, DBGTF_TYPE_MEM = 4 };

// Front flags (error state).
enum : uint64_t { DBGTF_F_RAISE = 0x1, DBGTF_F_DATAREP = 0x2, DBGTF_F_METAOFF = 0x4 };

// File flags.
enum : uint32_t {
  DBGTF_FF_DOPEN = 0x1,
  DBGTF_FF_MOPEN = 0x2,
  DBGTF_FF_SHARED = 0x4,
  DBGTF_FF_INHERIT = 0x8,
  DBGTF_FF_FIXED = 0x10,
  DBGTF_FF_DUMP = 0x20,
  DBGTF_FF_NOHVD = 0x40,
  DBGTF_FF_LIMITED = 0x80,
  DBGTF_FF_FIXEDMETA = 0x100,
  DBGTF_FF_NL = 0x200,
  DBGTF_FF_MFRESH = 0x400,
  DBGTF_FF_MHDR = 0x800,
  DBGTF_FF_ACLIMIT = 0x1000,
};

// Init flags of dbgtfdFileInit.
enum : uint32_t { DBGTF_IF_SHARED = 0x1, DBGTF_IF_INHERIT = 0x2, DBGTF_IF_DUMP = 0x4, DBGTF_IF_NOHVD = 0x8 };

// Notifier events.
enum : uint32_t { DBGTF_NFY_NEWLINE = 0, DBGTF_NFY_FIRSTLINE = 2, DBGTF_NFY_OPEN = 4 };

// Write flags of a record (the line prefix).
enum : uint8_t {
  DBGTF_WF_TIME = 0x1,
  DBGTF_WF_SEQ = 0x2,
  DBGTF_WF_COMP = 0x4,
  DBGTF_WF_FILELINE = 0x8,
  DBGTF_WF_FUNC = 0x10,
  DBGTF_WF_OPER = 0x20,
  DBGTF_WF_SECT = 0x40,
  DBGTF_WF_DEFFILE = 0x80,
};

enum : uint32_t {
  DBGTF_ERR_NAMELEN = 48912,   // name parts longer than 61 characters
  DBGTF_ERR_LIMIT = 48913,     // size limit reached
  DBGTF_ERR_SWITCH = 48933,    // the switch to the default home failed
  DBGTF_STACK_MAX = 10,
  DBGTF_DEPTH_MAX = 10,
  DBGTF_LINE_MAX = 2048,
  DBGTF_ERRTXT_MAX = 512,
  DBGTF_NAMEPARTS_MAX = 61,
  DBGTF_PID_MAX = 25,
  DBGTF_PATH_MAX = 512,
  DBGTF_FIXED_MAX = 68,
  DBGTF_MDSTATE_SIZE = 3072,  // the metadata writer state, its cached texts included
};
constexpr uint64_t DBGTF_UNLIMITED = ~uint64_t(0);

// Client options read here.
enum : uint32_t {
  DBGTF_OPT_NOSTACK = 0x20,
  DBGTF_OPT_SHARED = 0x10,
  DBGTF_OPT_NOMETA = 0x200,
  DBGTF_OPT_NONLCONV = 0x2000,
  DBGTF_OPT_TESTOUT = 0x8000,
};

// Trace file attributes: the layout of the client's record.
typedef dbgc_trcattr dbgtfAttr;
typedef int (*dbgtfNfyCb)(dbgc *ctx, uint32_t event);
typedef uint64_t (*dbgtfLimitCb)(dbgc *ctx, uint32_t dumpfile, uint32_t zero);

// Access callback: (ctx, object, channel, operation, further arguments):
//   2 write: const char *buf, uint32_t *len, uint64_t *pos or null
//   1 read: char *buf, uint32_t *len
//   3 seek: uint32_t lo, uint32_t hi, uint32_t whence (1 start, 2 current, 3 end), int direction (2 back)
//   5 tell: uint64_t *pos
//   8 name: char *buf, uint32_t size, uint32_t form, uint32_t *outlen
typedef int (*dbgtfAccessCb)(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint32_t op, ...);

// A trace file object. The first fields (up to the metadata writer's state)
// are the writer's front part; the rest belongs to the repository-backed
// file.
struct dbgtfFile {
  uint64_t flags_dbgtfFile;            // DBGTF_F_*
  dbgtfAccessCb cbk_dbgtfFile;
  void *cbkctx_dbgtfFile;
  uint32_t type_dbgtfFile;
  uint32_t err_dbgtfFile;              // last data-channel error, 0 none
  kgefa *errfac_dbgtfFile;
  char errtxt_dbgtfFile[DBGTF_ERRTXT_MAX + 1];
  uint32_t errlen_dbgtfFile;
  // Kept by the metadata writer between entries of this file.
  alignas(8) uint8_t md_dbgtfFile[DBGTF_MDSTATE_SIZE];
  // The reading scan that positioned the channels last (the trace
  // navigator's); zero after set-up.
  void *reader_dbgtfFile;
  // An incident dump's writes gathered into large pieces (dbgtfd), or null.
  void *gather_dbgtfFile;

  uint32_t fflags_dbgtfFile;           // DBGTF_FF_*
  pathinfo dir_dbgtfFile;
  dbgtfAttr attr_dbgtfFile;
  char fixed_dbgtfFile[DBGTF_FIXED_MAX + 1];
  char path_dbgtfFile[DBGTF_PATH_MAX + 1];   // data file last opened for writing
  uint32_t needInit;
  uint32_t nfyMasked;
  uint64_t qbytes_dbgtfFile;           // bytes at the last limit query
  uint64_t bytes_dbgtfFile;            // bytes written to the data channel
  uint32_t actime_dbgtfFile;           // last auto-close check, 0 none
  uint64_t acbytes_dbgtfFile;          // bytes at that check
  fileloc dloc_dbgtfFile;
  filedesc dfd_dbgtfFile;
  // The data file's position while it is open for writing (this object
  // is its only writer), so that a record's position costs no system call.
  uint64_t dpos_dbgtfFile;
  uint32_t dposok_dbgtfFile;
  // The process's fork count when the data file was opened for writing.
  uint32_t wfork_dbgtfFile;
  // The data file's entry among the process's writers (dbgtfd), 0 none,
  // and that entry's change count when dpos was last known true.
  uint32_t wslot_dbgtfFile;
  uint32_t wepoch_dbgtfFile;
  fileloc mloc_dbgtfFile;
  filedesc mfd_dbgtfFile;
};

// The file stack: a count and up to ten files, the top one active.
struct dbgtfStack {
  uint32_t cnt_dbgtfStack;
  dbgtfFile *files_dbgtfStack[DBGTF_STACK_MAX];
};

// The metadata writer of the .trm channel. It writes through the file's
// access callback (operation 2, channel 2). While a slot is empty the
// metadata file is created beside the data file but receives nothing.
// An entry goes to the writer as the writer's own record.
using dbgtfMdEntry = dbgtfmMeta;
struct dbgtfMdSeam {
  int (*entry)(dbgc *ctx, dbgtfFile *f, const dbgtfMdEntry *e);                       // dbgtfmWriteMetadata
  int (*ts)(dbgc *ctx, dbgtfFile *f, uint64_t pos, uint32_t len, uint64_t ts, int exact);  // dbgtfmWriteTsMetadata
  int (*header)(dbgc *ctx, dbgtfFile *f);                                             // dbgtfmWriteFileMetadata
};
extern dbgtfMdSeam dbgtfm_seam;
// Set by tests only: called once a data file is open for writing, before
// its object is counted among the file's writers (where another writer of
// the file may come and go).
extern void (*dbgtfd_joining)(dbgc *ctx, dbgtfFile *f);

// ---------------------------------------------------------------------------
// The trace file object.

int dbgtfdFileInit(dbgc *ctx, dbgtfFile *f, const pathinfo *dir, const char *fixed, uint32_t flags);
int dbgtfdFileModifyInitFlags(dbgc *ctx, dbgtfFile *f, uint32_t set, uint32_t clear);
dbgtfFile *dbgtfdFileGetDefault(dbgc *ctx);
int dbgtfdFileUseHvd(dbgc *ctx);
int dbgtfdFileSetPrefix(dbgc *ctx, dbgtfFile *f, const char *prefix);
int dbgtfdFileSetPidStr(dbgc *ctx, dbgtfFile *f, const char *text);
int dbgtfdFileSetSuffix(dbgc *ctx, dbgtfFile *f, const char *suffix);
const char *dbgtfdFileGetPrefix(dbgc *ctx, dbgtfFile *f);
const char *dbgtfdFileGetSuffix(dbgc *ctx, dbgtfFile *f);
const char *dbgtfdFileGetPidStr(dbgc *ctx, dbgtfFile *f);
int dbgtfdFileSetNotifier(dbgc *ctx, dbgtfFile *f, dbgtfNfyCb nfy);
int dbgtfdFileSetSizeLimit(dbgc *ctx, dbgtfFile *f, uint64_t limit);
uint64_t dbgtfdFileGetSizeLimit(dbgc *ctx, dbgtfFile *f);
int dbgtfdFileSetSizeLimitCbk(dbgc *ctx, dbgtfFile *f, dbgtfLimitCb cb);
int dbgtfdFileGetLoc(dbgc *ctx, dbgtfFile *f, uint32_t channel, fileloc *out);
// Form bits of a trace file's name: the full path is form 0.
enum { DBGTFD_NAME_FULL = 0, DBGTFD_NAME_FILE = 0x1, DBGTFD_NAME_META = 0x2, DBGTFD_NAME_DIR = 0x4 };
uint32_t dbgtfdFileGetName(dbgc *ctx, dbgtfFile *f, char *buf, uint32_t size, uint32_t form);
int dbgtfdFileWritten(dbgc *ctx);

int dbgtfdFileAccessCbk(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint32_t op, ...);
int dbgtfdNoHVDFileAccessCbk(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint32_t op, ...);

int dbgtfdFileWrite(dbgc *ctx, dbgtfFile *f, uint32_t channel, const char *buf, uint32_t *len, uint64_t *pos);
int dbgtfdFileRead(dbgc *ctx, dbgtfFile *f, uint32_t channel, char *buf, uint32_t *len);
int dbgtfdFileSeek(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint32_t lo, uint32_t hi, uint32_t whence,
                   int direction);
int dbgtfdFileTell(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint64_t *pos);
int dbgtfdFileClose(dbgc *ctx, dbgtfFile *f);
int dbgtfdFileRemove(dbgc *ctx, dbgtfFile *f);
// Brings what the object wrote to disk: its gathered writes, then its data
// and metadata files (each one sync, open or not); with dirs also their
// directory's entries, once per pair of files. 1, or 0 with the error kept.
int dbgtfdFileSync(dbgc *ctx, dbgtfFile *f, int dirs);
int dbgtfdFileExists(dbgc *ctx, dbgtfFile *f);
int dbgtfdFileOpen(dbgc *ctx, dbgtfFile *f, uint32_t channel, int read, filedesc **out);
int dbgtfdFileOpenInternal(dbgc *ctx, dbgtfFile *f, uint32_t channel, int read, filedesc **out, int *created);
int dbgtfdFilePrepareWrite(dbgc *ctx, dbgtfFile *f);
// Readies a repository trace file for an entry before the entry is
// formatted: a pending name change, a data file made anew or taken up
// again, and its metadata file, so that the entry's attribute entries are
// coded against the state of the file they go to.
int dbgtfdFilePrepareEntry(dbgc *ctx, dbgtfFile *f);
int dbgtfdFilePrepareRead(dbgc *ctx, dbgtfFile *f);
int dbgtfdFileWriteHeader(dbgc *ctx, dbgtfFile *f, const char *prev, int recreated);
int dbgtfdDirectWriteDataCh(dbgc *ctx, dbgtfFile *f, const char *text, uint32_t len, int record);
int dbgtfdFileCallNfy(dbgc *ctx, dbgtfFile *f, uint32_t event);
int dbgtfdAutoClose(dbgc *ctx, uint32_t time, int force, int shortcheck);
void dbgtfdFileDump(dbgc *ctx, dbgtfFile *f);
int dbgtfDirectWriteEpochTSGet(dbgc *ctx, int fresh, uint64_t *ts, int *exact);

// ---------------------------------------------------------------------------
// The writer.

void dbgtfNotify(dbgc *ctx, uint32_t kind);
int dbgtfFileInit(dbgc *ctx, dbgtfFile *f, uint32_t type, dbgtfAccessCb cbk);
int dbgtfFilePush(dbgc *ctx, dbgtfFile *f);
int dbgtfFilePop(dbgc *ctx, dbgtfFile **out);
int dbgtfStackPush(dbgtfStack *s, dbgtfFile *f);
int dbgtfStackPop(dbgtfStack *s, dbgtfFile **out);
int dbgtfGetActiveFile(dbgc *ctx, dbgtfFile **out);
void dbgtfRecUnpFileCtxInit(dbgtRecOutCtx *oc, uint32_t wflags);
int dbgtfWriteRec(dbgc *ctx, dbgtRecOutCtx *oc, dbgtRecUnp *v);
// Free text into the active file; the length given, or 0 when nothing was
// written. (dbgtfPutStr, the context's slot, is this without the result.)
uint32_t dbgtfPutStrLen(dbgc *ctx, const char *text, size_t len);
int dbgtfClose(dbgc *ctx);
uint32_t dbgtfGetName(dbgc *ctx, char *buf, uint32_t size, uint32_t form);
int dbgtfFileTell(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint64_t *pos);
uint32_t dbgtfTSFmt(dbgc *ctx, char *buf, uint32_t size, uint64_t ts, int exact);
int dbgtfOutputTSToMetaDataChannel(dbgc *ctx, uint64_t ts, int exact);
uint32_t dbgtfAutoWriteKeyGet(dbgc *ctx, uint32_t wflags, char *buf, uint32_t size);
void dbgtfSetErrorPolicy(dbgc *ctx, uint32_t policy);
void dbgtfFileSetErrorPolicy(dbgc *ctx, dbgtfFile *f, uint32_t policy);
int dbgtfHasError(dbgc *ctx);
uint32_t dbgtfGetError(dbgc *ctx, kgefa **fac, char *msg, uint32_t *len);
uint32_t dbgtfFileGetError(dbgc *ctx, dbgtfFile *f, kgefa **fac, char *msg, uint32_t *len);
void dbgtfClearError(dbgc *ctx);
void dbgtfFileClearError(dbgc *ctx, dbgtfFile *f);
int dbgtfFileRecordError(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint32_t num, kgefa *fac, const char *msg,
                         uint32_t len);
int dbgtfFileRecordKgeError(dbgc *ctx, dbgtfFile *f, uint32_t channel);
int dbgtfFileRecordOsError(dbgc *ctx, dbgtfFile *f, uint32_t channel, const slerc *rec);
void dbgtfRecWriteFailure(dbgc *ctx, dbgtfFile *f);
int dbgtfAlertN(void *ctx, const char *fmt, int32_t count, ...);
void dbgtfAlertFlush(void *ctx);
void dbgtfDmpZRVDiagInfo(dbgc *ctx);
void dbgtfFileDump(dbgc *ctx, dbgtfFile *f, const char *desc);
void dbgtfStackDump(dbgc *ctx, dbgtfStack *s);

}  // extern "C"

#endif
