// The trace file object: naming from name parts or a fixed name, lazy open
// of the data and metadata files in the home's trace directory, the first
// line and the banners of a name change, a removed file and a size limit,
// auto-close, access without a repository, and record time stamps.
#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrapi.h"
#include "diag/home/dbgr_up.h"  // the repository's weak calls of this file's routines
#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "diag/trace/dbgtf.h"
#include "diag/trace/dbgtfm.h"
#include "diag/trace/dbgtint.h"
#include "diag/trace/dbgt_up.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"

#pragma weak dbgeSimErrSig

namespace {

constexpr uint32_t kDataName = 72;
// The first line of a file ("Trace file <path>") is cut to fit this many
// bytes with its end; the buffer is larger so that the continuation banner
// with a whole previous path fits as well.
constexpr int kFirstLineMax = 525;
constexpr size_t kHeaderBuf = 553;
constexpr const char *kTestPath = "/TEST_PATH/test_file.trc";

uint32_t opts(dbgc *ctx) { return ctx && ctx->iparams ? ctx->iparams->options : 0; }
uint32_t dumpflag(const dbgtfFile *f) { return (f->fflags_dbgtfFile & DBGTF_FF_DUMP) ? 1u : 0u; }
dbgtfNfyCb nfyOf(const dbgtfFile *f) { return reinterpret_cast<dbgtfNfyCb>(f->attr_dbgtfFile.notify); }
dbgtfLimitCb limitCbOf(const dbgtfFile *f) { return reinterpret_cast<dbgtfLimitCb>(f->attr_dbgtfFile.size_cb); }

void needObj(dbgc *ctx, const dbgtfFile *f, const char *name) {
  if (!f) kgesin(ctx->gp, dbgc_fac(ctx), name, 0);
}

// The setters keep the parts within 61 characters, so the name fits its
// 72 bytes; parts copied in whole are cut rather than overrun.
void nameOf(const dbgtfFile *f, char out[kDataName]) {
  const dbgtfAttr &a = f->attr_dbgtfFile;
  char full[sizeof a.prefix + sizeof a.pidtext + sizeof a.suffix + 4];
  if (f->fflags_dbgtfFile & DBGTF_FF_FIXED)
    std::snprintf(full, sizeof full, "%s", f->fixed_dbgtfFile);
  else if (!a.suffix[0])
    std::snprintf(full, sizeof full, "%.*s_%.*s", int(sizeof a.prefix), a.prefix, int(sizeof a.pidtext), a.pidtext);
  else
    std::snprintf(full, sizeof full, "%.*s_%.*s_%.*s", int(sizeof a.prefix), a.prefix, int(sizeof a.pidtext),
                  a.pidtext, int(sizeof a.suffix), a.suffix);
  size_t n = strnlen(full, kDataName - 1);
  std::memcpy(out, full, n);
  out[n] = 0;
}

// The channel's location; a name the file layer refuses is raised.
void deriveLoc(dbgc *ctx, const dbgtfFile *f, uint32_t channel, fileloc *out) {
  std::memset(out, 0, sizeof *out);
  char name[kDataName];
  nameOf(f, name);
  if (!dbgrfsfe_set_fileinfo_fileext(ctx, &out->file, channel, name)) kgerse(ctx->gp);
  out->path = f->dir_dbgtfFile;
}

bool sameLoc(const fileloc &a, const fileloc &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Forks of this process, counted as they start.
uint32_t g_forks = 0;

void forkPrepare();
void forkDone();

void writerOpened(dbgtfFile *f) {
  static const bool once = (pthread_atfork(forkPrepare, forkDone, forkDone), true);
  (void)once;
  f->wfork_dbgtfFile = __atomic_load_n(&g_forks, __ATOMIC_SEQ_CST);
}

// The data files the process has open for writing, by device and inode.
// A writer that is the only one of its file, in a process that has not
// forked since the file was first opened, knows where its appends land
// without asking the file system: nothing else moves the file's end (every
// write of the process to it goes through its writer object). A second
// object of the file, a fork while it is open or a file flagged shared
// makes every writer read the position back after its write.
struct Writer {
  uint64_t dev = 0, ino = 0;
  uint32_t users = 0;
  uint32_t epoch = 0;     // changes whenever a writer comes or goes
  uint32_t forks = 0;     // the fork count when its first writer came
  uint32_t tainted = 0;   // open across a fork: another process may append
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;  // a writer's append and its accounting
};
// A fork holds every entry's lock at once: few enough for lock checkers
// (64 held locks at most); a file beyond them reads its position back.
constexpr uint32_t kWriters = 32;
Writer g_writers[kWriters];
pthread_mutex_t g_writersMu = PTHREAD_MUTEX_INITIALIZER;

uint32_t forks() { return __atomic_load_n(&g_forks, __ATOMIC_SEQ_CST); }

// A fork waits for the writers' appends in other threads, so that no
// entry lock is held in the child by a thread it does not have.
void forkPrepare() {
  __atomic_add_fetch(&g_forks, 1, __ATOMIC_SEQ_CST);
  pthread_mutex_lock(&g_writersMu);
  for (Writer &w : g_writers) pthread_mutex_lock(&w.mu);
}
void forkDone() {
  for (uint32_t i = kWriters; i-- > 0;) pthread_mutex_unlock(&g_writers[i].mu);
  pthread_mutex_unlock(&g_writersMu);
}

void taintIfForked(Writer &w) {
  if (w.users && w.forks != forks()) w.tainted = 1;
}

// Called with w.mu held.
bool aloneIn(const Writer &w) { return w.users == 1 && !w.tainted && w.forks == forks(); }

struct Locked {
  pthread_mutex_t *mu;
  explicit Locked(pthread_mutex_t *m) : mu(m) {
    if (mu) pthread_mutex_lock(mu);
  }
  ~Locked() {
    if (mu) pthread_mutex_unlock(mu);
  }
};

Writer *writerOf(const dbgtfFile *f) { return f->wslot_dbgtfFile ? &g_writers[f->wslot_dbgtfFile - 1] : nullptr; }

// Enters the data file just opened for writing, whose end the open found.
// A file that cannot be told apart, or a full table, is never alone.
void joinWriters(dbgtfFile *f) {
  f->wslot_dbgtfFile = 0;
  struct stat st;
  if (fstat(f->dfd_dbgtfFile.sds.fd, &st) != 0) return;
  Locked all(&g_writersMu);
  uint32_t at = kWriters, idle = kWriters;
  for (uint32_t i = 0; i < kWriters; ++i) {
    const Writer &w = g_writers[i];
    if ((w.users || w.tainted) && w.dev == uint64_t(st.st_dev) && w.ino == uint64_t(st.st_ino)) {
      at = i;
      break;
    }
    if (!w.users && !w.tainted && idle == kWriters) idle = i;
  }
  if (at == kWriters) at = idle;
  if (at == kWriters) return;
  Writer &w = g_writers[at];
  Locked one(&w.mu);
  taintIfForked(w);
  if (!w.users) {
    w.dev = uint64_t(st.st_dev);
    w.ino = uint64_t(st.st_ino);
    w.forks = forks();
  }
  ++w.users;
  ++w.epoch;
  f->wslot_dbgtfFile = at + 1;
  f->wepoch_dbgtfFile = w.epoch;
}

void leaveWriters(dbgtfFile *f) {
  Writer *w = writerOf(f);
  if (!w) return;
  f->wslot_dbgtfFile = 0;
  Locked all(&g_writersMu);
  Locked one(&w->mu);
  taintIfForked(*w);
  if (w->users) --w->users;
  ++w->epoch;
  // A tainted file keeps its entry: the other process may still append.
  if (!w->users && !w->tainted) w->dev = w->ino = 0;
}

void closeData(dbgc *ctx, dbgtfFile *f, slerc *rec, int *ok) {
  leaveWriters(f);
  int r = sdbgrfcf_close_file(ctx, rec, &f->dfd_dbgtfFile);
  if (ok) *ok &= r;
}

// A data descriptor open across a fork shares its file position with the
// other process, so a position read back may be the other's: the data
// file is opened anew, once, by each process that goes on writing.
[[gnu::noinline]] void reopenAfterFork(dbgc *ctx, dbgtfFile *f) {
  slerc rec;
  leaveWriters(f);
  sdbgrfcf_close_file(ctx, &rec, &f->dfd_dbgtfFile);
  f->fflags_dbgtfFile &= ~uint32_t(DBGTF_FF_DOPEN);
  f->dposok_dbgtfFile = 0;
}

inline void ownDescriptor(dbgc *ctx, dbgtfFile *f) {
  if ((f->fflags_dbgtfFile & DBGTF_FF_DOPEN) && __atomic_load_n(&g_forks, __ATOMIC_SEQ_CST) != f->wfork_dbgtfFile)
    reopenAfterFork(ctx, f);
}

int mdHeader(dbgc *ctx, dbgtfFile *f) { return dbgtfm_seam.header ? dbgtfm_seam.header(ctx, f) : 1; }

// The "simerr" event at a location of this object; only a context with
// events set goes past the first test.
[[gnu::noinline]] void simErrSet(dbgc *ctx, uint32_t loc, uint32_t channel) {
  const dbgdEventGrpBody *b = static_cast<const dbgdEventGrpBody *>(ctx->act_body);
  if (!dbgdFastChk(b, loc)) return;
  dbgdArgBlock *payload = nullptr;
  if (!dbgdChkEventInt(ctx, const_cast<dbgdEventGrpBody *>(b), DBGD_EV_SIMERR, loc, &payload)) return;
  // With a channel (location_code) the open or write itself fails here;
  // without one the extractor's point signals the setting's error kind.
  const void *p = payload && payload->count_dbgdArgBlock >= 2 ? payload->val_dbgdArgBlock[1] : nullptr;
  if (!p) {
    if (dbgeSimErrSig) dbgeSimErrSig(ctx, loc);
    return;
  }
  if (loc == 7) return;
  uint64_t v = 0;
  uint32_t len = payload->len_dbgdArgBlock[1];
  if (len >= 8) {
    std::memcpy(&v, p, 8);
  } else {
    uint32_t w = 0;
    std::memcpy(&w, p, len >= 4 ? 4 : len);
    v = w;
  }
  if (v != channel) return;
  auto *hvd = static_cast<dbgrhvdctx *>(ctx->hvdctx);
  if (!hvd) return;
  hvd->testflags = uint16_t(hvd->testflags | (loc == 6 ? DBGR_TA_OPEN : DBGR_TA_WRITE));
}

// The descriptor of a channel open for writing, or null when
// dbgtfdFileOpenInternal has to see to it.
inline filedesc *openFd(dbgtfFile *f, uint32_t channel) {
  uint32_t ff = f->fflags_dbgtfFile;
  if (channel == DBGTF_CH_DATA) return (ff & DBGTF_FF_DOPEN) ? &f->dfd_dbgtfFile : nullptr;
  if (channel == DBGTF_CH_META && (ff & (DBGTF_FF_MOPEN | DBGTF_FF_FIXEDMETA)) == DBGTF_FF_MOPEN)
    return &f->mfd_dbgtfFile;
  return nullptr;
}

inline void simErr(dbgc *ctx, uint32_t loc, uint32_t channel) {
  if (ctx && ctx->act_body) simErrSet(ctx, loc, channel);
}

// An incident's dump file has no other writer, and its hundreds of lines
// would each cost a write: its data and metadata are gathered and written
// in large pieces, data before metadata, before the file is closed, read,
// sought or written around the gathering, and when a piece fills.
struct Gather {
  uint32_t len[2];                     // data, metadata
  char data[32768];
  char meta[4096];
  char *buf(uint32_t ch) { return ch == DBGTF_CH_DATA ? data : meta; }
  static uint32_t cap(uint32_t ch) { return ch == DBGTF_CH_DATA ? sizeof data : sizeof meta; }
};

bool gathers(dbgc *ctx, const dbgtfFile *f) {
  auto *hvd = static_cast<const dbgrhvdctx *>(ctx->hvdctx);
  // An injected write failure must fail the write it was set for.
  return (f->fflags_dbgtfFile & (DBGTF_FF_DUMP | DBGTF_FF_SHARED)) == DBGTF_FF_DUMP &&
         !(hvd && (hvd->testflags & DBGR_TA_WRITE));
}

// Writes what is gathered; 0 when a write failed (recorded on the file).
[[gnu::noinline]] int flushGathered(dbgc *ctx, dbgtfFile *f) {
  auto *g = static_cast<Gather *>(f->gather_dbgtfFile);
  int ok = 1;
  for (uint32_t ch = DBGTF_CH_DATA; ch <= DBGTF_CH_META; ++ch) {
    uint32_t n = g->len[ch - 1];
    g->len[ch - 1] = 0;
    uint32_t bit = ch == DBGTF_CH_DATA ? DBGTF_FF_DOPEN : DBGTF_FF_MOPEN;
    if (!n || !(f->fflags_dbgtfFile & bit)) continue;
    slerc rec;
    filedesc *fd = ch == DBGTF_CH_DATA ? &f->dfd_dbgtfFile : &f->mfd_dbgtfFile;
    if (sdbgrfwf_write_file(ctx, &rec, fd, g->buf(ch), n, nullptr) < 0) {
      if (ch == DBGTF_CH_DATA) f->dposok_dbgtfFile = 0;
      dbgtfFileRecordOsError(ctx, f, ch, &rec);
      ok = 0;
    }
  }
  return ok;
}

inline int flushGather(dbgc *ctx, dbgtfFile *f) { return f->gather_dbgtfFile ? flushGathered(ctx, f) : 1; }

// Gathers one write; false when it must be written directly.
bool gather(dbgc *ctx, dbgtfFile *f, uint32_t channel, const char *buf, uint32_t n) {
  auto *g = static_cast<Gather *>(f->gather_dbgtfFile);
  if (!g) {
    if (!gathers(ctx, f)) return false;
    g = static_cast<Gather *>(kghalf(ctx->gp, ctx->heap, sizeof(Gather), 0, 0, "dbgtfd:dump file writes"));
    g->len[0] = g->len[1] = 0;
    f->gather_dbgtfFile = g;
  }
  if (g->len[channel - 1] + n > Gather::cap(channel)) {
    if (!flushGather(ctx, f)) return false;
    if (n > Gather::cap(channel)) return false;
  }
  std::memcpy(g->buf(channel) + g->len[channel - 1], buf, n);
  g->len[channel - 1] += n;
  return true;
}

// Clears nfyMasked on every way out of a notifier.
struct NfyMask {
  dbgtfFile *f;
  explicit NfyMask(dbgtfFile *file) : f(file) { f->nfyMasked = 1; }
  ~NfyMask() { f->nfyMasked = 0; }
};

// Re-derives the name after a change; 0 when the new file could not be
// prepared for writing.
[[gnu::noinline]] int reinitNamed(dbgc *ctx, dbgtfFile *f, int read) {
  fileloc nl;
  deriveLoc(ctx, f, DBGTF_CH_DATA, &nl);
  f->needInit = 0;
  if ((f->fflags_dbgtfFile & (DBGTF_FF_DOPEN | DBGTF_FF_MOPEN)) && sameLoc(nl, f->dloc_dbgtfFile)) return 1;
  if (read) {
    dbgtfdFilePrepareRead(ctx, f);
    return 1;
  }
  if (!dbgtfdFilePrepareWrite(ctx, f)) {
    f->needInit = 1;
    return 0;
  }
  return 1;
}

inline int reinit(dbgc *ctx, dbgtfFile *f, int read) {
  return !f->needInit || f->nfyMasked ? 1 : reinitNamed(ctx, f, read);
}

// The metadata writer's state starts afresh: the next entry is a restart
// point. An entry on its way settles it itself.
void restartMd(dbgtfFile *f) {
  auto *ws = reinterpret_cast<dbgtfmWState *>(f->md_dbgtfFile);
  if (ws->busy_dbgtfmWState)
    ws->regen_dbgtfmWState = 1;
  else
    dbgtfmWStateReset(ws);
}

// A data file found empty at open starts anew.
int freshData(dbgc *ctx, dbgtfFile *f) {
  f->fflags_dbgtfFile &= ~uint32_t(DBGTF_FF_LIMITED);
  f->bytes_dbgtfFile = f->qbytes_dbgtfFile = f->acbytes_dbgtfFile = 0;
  return dbgtfdFileWriteHeader(ctx, f, nullptr, 1);
}

uint32_t copyTail(char *buf, uint32_t size, const char *name) {
  if (!size) return 0;
  size_t n = std::strlen(name);
  if (n + 1 <= size) {
    std::memcpy(buf, name, n + 1);
    return uint32_t(n);
  }
  std::memcpy(buf, name + (n - (size - 1)), size - 1);
  buf[size - 1] = 0;
  return size - 1;
}

}  // namespace

extern "C" {

void (*dbgtfd_joining)(dbgc *ctx, dbgtfFile *f) = nullptr;

// ---------------------------------------------------------------------------
// Set-up and attributes.

int dbgtfdFileInit(dbgc *ctx, dbgtfFile *f, const pathinfo *dir, const char *fixed, uint32_t flags) {
  needObj(ctx, f, "1:dbgtfdFileInit");
  std::memset(f, 0, sizeof *f);
  if (dir) {
    f->dir_dbgtfFile = *dir;
  } else if (!dbgrfspsda_set_pathinfo_svctypediralt(ctx, &f->dir_dbgtfFile, DBGR_SVC_TRACE, 0, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr)) {
    kgerse(ctx->gp);
  }
  dbgtfFile *def = dbgtfdFileGetDefault(ctx);
  if (fixed) {
    size_t n = std::strlen(fixed);
    if (n > DBGTF_PATH_MAX)
      kgesin(ctx->gp, dbgc_fac(ctx), "2:dbgtfdFileInit", 3, KGE_NUM(n), KGE_NUM(DBGTF_PATH_MAX), KGE_STR(fixed));
    sdbgrfrf_remove_fileext(ctx, fixed, DBGTF_CH_DATA, f->fixed_dbgtfFile, sizeof f->fixed_dbgtfFile);
    f->fflags_dbgtfFile |= DBGTF_FF_FIXED;
    char mname[DBGTF_FIXED_MAX + 1];
    dbgtfdFileGetName(ctx, f, mname, sizeof mname, 0x3);
    if (std::strcmp(mname, fixed) == 0) f->fflags_dbgtfFile |= DBGTF_FF_FIXEDMETA;
    f->attr_dbgtfFile.size_limit = DBGTF_UNLIMITED;
  } else if ((flags & DBGTF_IF_INHERIT) && def) {
    f->attr_dbgtfFile = def->attr_dbgtfFile;
    f->fflags_dbgtfFile |= (def->fflags_dbgtfFile & DBGTF_FF_SHARED) | DBGTF_FF_INHERIT;
  } else {
    std::snprintf(f->attr_dbgtfFile.prefix, sizeof f->attr_dbgtfFile.prefix, "%s", "tvk");
    skgposidstr(f->attr_dbgtfFile.pidtext, sizeof f->attr_dbgtfFile.pidtext, 0);
    f->attr_dbgtfFile.size_limit = DBGTF_UNLIMITED;
  }
  f->needInit = 1;
  f->qbytes_dbgtfFile = f->bytes_dbgtfFile = 0;
  if (flags & DBGTF_IF_SHARED) f->fflags_dbgtfFile |= DBGTF_FF_SHARED;
  if (flags & DBGTF_IF_DUMP) f->fflags_dbgtfFile |= DBGTF_FF_DUMP;
  f->fflags_dbgtfFile &= ~uint32_t(DBGTF_FF_DOPEN | DBGTF_FF_MOPEN);
  if (flags & DBGTF_IF_NOHVD) {
    f->fflags_dbgtfFile |= DBGTF_FF_NOHVD;
    dbgtfFileInit(ctx, f, DBGTF_TYPE_NOHVD, dbgtfdNoHVDFileAccessCbk);
  } else {
    dbgtfFileInit(ctx, f, DBGTF_TYPE_HVD, dbgtfdFileAccessCbk);
  }
  return 1;
}

int dbgtfdFileModifyInitFlags(dbgc *ctx, dbgtfFile *f, uint32_t set, uint32_t clear) {
  needObj(ctx, f, "1:dbgtfdFileModifyInitFlags");
  bool nohvd = f->fflags_dbgtfFile & DBGTF_FF_NOHVD;
  if ((set & DBGTF_IF_NOHVD) && !nohvd) {
    if (f->cbk_dbgtfFile) f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    f->fflags_dbgtfFile |= DBGTF_FF_NOHVD;
    dbgtfFileInit(ctx, f, DBGTF_TYPE_NOHVD, dbgtfdNoHVDFileAccessCbk);
  } else if ((clear & DBGTF_IF_NOHVD) && nohvd) {
    if (f->cbk_dbgtfFile) f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    f->fflags_dbgtfFile &= ~uint32_t(DBGTF_FF_NOHVD);
    // The directory may have been set before the home was known.
    f->needInit = 1;
    dbgtfFileInit(ctx, f, DBGTF_TYPE_HVD, dbgtfdFileAccessCbk);
  }
  if (set & DBGTF_IF_SHARED) f->fflags_dbgtfFile |= DBGTF_FF_SHARED;
  if (clear & DBGTF_IF_SHARED) f->fflags_dbgtfFile &= ~uint32_t(DBGTF_FF_SHARED);
  return 1;
}

dbgtfFile *dbgtfdFileGetDefault(dbgc *ctx) {
  dbgtc *t = dbgt_tctx(ctx);
  return t ? static_cast<dbgtfFile *>(t->defTraceFile_dbgtc) : nullptr;
}

int dbgtfdFileUseHvd(dbgc *ctx) {
  dbgtfFile *f = dbgtfdFileGetDefault(ctx);
  if (!f) return 0;
  if (ctx->hvd_flags & DBGC_HVD_BUILT) {
    dbgtfdFileModifyInitFlags(ctx, f, 0, DBGTF_IF_NOHVD);
    return 1;
  }
  dbgtfdFileModifyInitFlags(ctx, f, DBGTF_IF_NOHVD, 0);
  return 0;
}

namespace {

// Stores one name part after the length check shared by the three setters.
int setPart(dbgc *ctx, dbgtfFile *f, char *dst, size_t dstsize, const char *text) {
  const dbgtfAttr &a = f->attr_dbgtfFile;
  size_t others = std::strlen(a.prefix) + std::strlen(a.pidtext) + std::strlen(a.suffix) - std::strlen(dst);
  size_t n = std::strlen(text);
  if (n + others > DBGTF_NAMEPARTS_MAX || n >= dstsize) {
    kgerec0(ctx->gp, dbgc_fac(ctx), DBGTF_ERR_NAMELEN);
    return 0;
  }
  if (std::strcmp(dst, text) == 0) return 1;
  std::memset(dst, 0, dstsize);
  std::memcpy(dst, text, n);
  f->needInit = 1;
  return 1;
}

}  // namespace

int dbgtfdFileSetPrefix(dbgc *ctx, dbgtfFile *f, const char *prefix) {
  needObj(ctx, f, "1:dbgtfdFileSetPrefix");
  if (f->fflags_dbgtfFile & DBGTF_FF_FIXED) kgesin(ctx->gp, dbgc_fac(ctx), "3:dbgtfdFileSetPrefix", 0);
  if (!prefix || !*prefix)
    kgesin(ctx->gp, dbgc_fac(ctx), "2:dbgtfdFileSetPrefix", 1, KGE_STR(prefix ? prefix : ""));
  return setPart(ctx, f, f->attr_dbgtfFile.prefix, sizeof f->attr_dbgtfFile.prefix, prefix);
}

int dbgtfdFileSetPidStr(dbgc *ctx, dbgtfFile *f, const char *text) {
  needObj(ctx, f, "1:dbgtfdFileSetPidstr");
  if (f->fflags_dbgtfFile & DBGTF_FF_FIXED) kgesin(ctx->gp, dbgc_fac(ctx), "4:dbgtfdFileSetPidStr", 0);
  if (!text) kgesin(ctx->gp, dbgc_fac(ctx), "2:dbgtfdFileSetPidStr", 0);
  size_t n = std::strlen(text);
  if (n < 1 || n > DBGTF_PID_MAX)
    kgesin(ctx->gp, dbgc_fac(ctx), "3:dbgtfdFileSetPidStr", 3, KGE_NUM(n), KGE_STR(text), KGE_NUM(DBGTF_PID_MAX));
  return setPart(ctx, f, f->attr_dbgtfFile.pidtext, sizeof f->attr_dbgtfFile.pidtext, text);
}

int dbgtfdFileSetSuffix(dbgc *ctx, dbgtfFile *f, const char *suffix) {
  needObj(ctx, f, "1:dbgtfdFileSetSuffix");
  if (f->fflags_dbgtfFile & DBGTF_FF_FIXED) kgesin(ctx->gp, dbgc_fac(ctx), "2:dbgtfdFileSetSuffix", 0);
  if (!suffix) suffix = "";
  if (*suffix) {
    slerc rec;
    if (!sdbgrfivf_is_valid_filename(ctx, &rec, suffix)) {
      kgerec1(ctx->gp, dbgc_fac(ctx), int32_t(rec.slercoer), KGE_STR(suffix));
      return 0;
    }
  }
  return setPart(ctx, f, f->attr_dbgtfFile.suffix, sizeof f->attr_dbgtfFile.suffix, suffix);
}

const char *dbgtfdFileGetPrefix(dbgc *ctx, dbgtfFile *f) {
  needObj(ctx, f, "1:dbgtfdFileGetPrefix");
  if (f->fflags_dbgtfFile & DBGTF_FF_FIXED) kgesin(ctx->gp, dbgc_fac(ctx), "2:dbgtfdFileGetPrefix", 0);
  return f->attr_dbgtfFile.prefix;
}

const char *dbgtfdFileGetSuffix(dbgc *ctx, dbgtfFile *f) {
  needObj(ctx, f, "1:dbgtfdFileGetSuffix");
  if (f->fflags_dbgtfFile & DBGTF_FF_FIXED) kgesin(ctx->gp, dbgc_fac(ctx), "2:dbgtfdFileGetSuffix", 0);
  return f->attr_dbgtfFile.suffix;
}

const char *dbgtfdFileGetPidStr(dbgc *ctx, dbgtfFile *f) {
  needObj(ctx, f, "1:dbgtfdFileGetPidStr");
  return (f->fflags_dbgtfFile & DBGTF_FF_FIXED) ? nullptr : f->attr_dbgtfFile.pidtext;
}

int dbgtfdFileSetNotifier(dbgc *ctx, dbgtfFile *f, dbgtfNfyCb nfy) {
  needObj(ctx, f, "1:dbgtfdFileSetNotifier");
  f->attr_dbgtfFile.notify = reinterpret_cast<dbgc_cbf>(nfy);
  f->nfyMasked = 0;
  return 1;
}

int dbgtfdFileSetSizeLimit(dbgc *ctx, dbgtfFile *f, uint64_t limit) {
  needObj(ctx, f, "1:dbgtfdFileSetSizeLimit");
  f->attr_dbgtfFile.size_limit = limit;
  return 1;
}

uint64_t dbgtfdFileGetSizeLimit(dbgc *ctx, dbgtfFile *f) {
  needObj(ctx, f, "1:dbgtfdFileGetSizeLimit");
  return f->attr_dbgtfFile.size_limit;
}

int dbgtfdFileSetSizeLimitCbk(dbgc *ctx, dbgtfFile *f, dbgtfLimitCb cb) {
  needObj(ctx, f, "1:dbgtfdFileSetSizeLimitCbk");
  f->attr_dbgtfFile.size_cb = reinterpret_cast<dbgc_cbf>(cb);
  if (cb) {
    f->attr_dbgtfFile.size_limit = cb(ctx, dumpflag(f), 0);
    f->qbytes_dbgtfFile = f->bytes_dbgtfFile;
  }
  return 1;
}

int dbgtfdFileGetLoc(dbgc *ctx, dbgtfFile *f, uint32_t channel, fileloc *out) {
  needObj(ctx, f, "1:dbgtfdFileGetLoc");
  if (channel != DBGTF_CH_DATA && channel != DBGTF_CH_META)
    kgesin(ctx->gp, dbgc_fac(ctx), "2:dbgtfdFileGetLoc", 1, KGE_NUM(channel));
  deriveLoc(ctx, f, channel, out);
  return 1;
}

uint32_t dbgtfdFileGetName(dbgc *ctx, dbgtfFile *f, char *buf, uint32_t size, uint32_t form) {
  needObj(ctx, f, "1:dbgtfdFileGetFullName");
  char name[DBGTF_PATH_MAX + 1];
  name[0] = 0;
  int ok = 0;
  int err = kge_protect(
      ctx->gp,
      [&] {
        fileloc fl;
        deriveLoc(ctx, f, (form & 0x2) ? DBGTF_CH_META : DBGTF_CH_DATA, &fl);
        if (form & 0x1)
          ok = dbgrfgff_get_fileinfo_filename(ctx, &fl.file, name, sizeof name);
        else if (form & 0x4)
          ok = dbgrfgpp_get_pathinfo_pathname(ctx, &fl.path, name, sizeof name, DBGRF_FORM_PHYS, 0, 0);
        else
          ok = dbgrfgfpf_get_fileloc_pathfilename(ctx, &fl, name, sizeof name, DBGRF_FORM_PHYS, 0, 0);
      },
      [](int) {});
  if (err || !ok) {
    kgeres_where(ctx->gp, "dbgtfdFileGetName");
    kgesin(ctx->gp, dbgc_fac(ctx), "1:dbgtfdFileGetName", 0);
  }
  return copyTail(buf, size, name);
}

int dbgtfdFileWritten(dbgc *ctx) {
  if (!ctx) return 0;
  dbgtfFile *f = dbgtfdFileGetDefault(ctx);
  if (!f || !(f->fflags_dbgtfFile & DBGTF_FF_DOPEN)) return 0;
  fileloc fl;
  int same = 0;
  int err = kge_protect(
      ctx->gp,
      [&] {
        deriveLoc(ctx, f, DBGTF_CH_DATA, &fl);
        same = sameLoc(fl, f->dloc_dbgtfFile);
      },
      [](int) {});
  if (err) kgeres_where(ctx->gp, "dbgtfdFileWritten");
  return same;
}

// ---------------------------------------------------------------------------
// Access callbacks.

int dbgtfdFileAccessCbk(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint32_t op, ...) {
  needObj(ctx, f, "1:dbgtfdFileAccessCbk");
  va_list ap;
  va_start(ap, op);
  dbgtVaEnd end(ap);
  int r = 0;
  switch (op) {
    case DBGTF_OP_READ: {
      char *buf = va_arg(ap, char *);
      uint32_t *len = va_arg(ap, uint32_t *);
      dbgtfdFileRead(ctx, f, channel, buf, len);
      return 1;
    }
    case DBGTF_OP_WRITE: {
      const char *buf = va_arg(ap, const char *);
      uint32_t *len = va_arg(ap, uint32_t *);
      uint64_t *pos = va_arg(ap, uint64_t *);
      r = dbgtfdFileWrite(ctx, f, channel, buf, len, pos);
      break;
    }
    case DBGTF_OP_SEEK: {
      uint32_t lo = va_arg(ap, uint32_t), hi = va_arg(ap, uint32_t), whence = va_arg(ap, uint32_t);
      int dir = va_arg(ap, int);
      r = dbgtfdFileSeek(ctx, f, channel, lo, hi, whence, dir);
      break;
    }
    case DBGTF_OP_FLUSH:
      r = 1;
      break;
    case DBGTF_OP_TELL:
      r = dbgtfdFileTell(ctx, f, channel, va_arg(ap, uint64_t *));
      break;
    case DBGTF_OP_CLOSE:
      r = dbgtfdFileClose(ctx, f);
      break;
    case DBGTF_OP_REMOVE:
      dbgtfdFileRemove(ctx, f);
      f->needInit = 1;
      r = 1;
      break;
    case DBGTF_OP_NAME: {
      char *buf = va_arg(ap, char *);
      uint32_t size = va_arg(ap, uint32_t), form = va_arg(ap, uint32_t);
      uint32_t *out = va_arg(ap, uint32_t *);
      uint32_t n = dbgtfdFileGetName(ctx, f, buf, size, form);
      if (out) *out = n;
      r = 1;
      break;
    }
    case DBGTF_OP_EXISTS:
      r = dbgtfdFileExists(ctx, f);
      break;
    default:
      break;
  }
  return r;
}

int dbgtfdNoHVDFileAccessCbk(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint32_t op, ...) {
  needObj(ctx, f, "1:dbgtfdFileNoHVDAccessCbk");
  va_list ap;
  va_start(ap, op);
  dbgtVaEnd end(ap);
  int r = 0;
  switch (op) {
    case DBGTF_OP_READ:
      kgesin(ctx->gp, dbgc_fac(ctx), "2:dbgtfdFileNoHVDAccessCbk", 0);
    case DBGTF_OP_SEEK:
      kgesin(ctx->gp, dbgc_fac(ctx), "3:dbgtfdFileNoHVDAccessCbk", 0);
    case DBGTF_OP_WRITE: {
      const char *buf = va_arg(ap, const char *);
      uint32_t *len = va_arg(ap, uint32_t *);
      if (channel != DBGTF_CH_DATA) return 0;
      const dbgc_wricb *cb = ctx->iparams ? &ctx->iparams->wricb : nullptr;
      if (!cb || !cb->trc) return 1;
      return cb->trc(cb->arg, buf, *len, 0);
    }
    case DBGTF_OP_FLUSH:
      r = 1;
      break;
    case DBGTF_OP_TELL: {
      uint64_t *pos = va_arg(ap, uint64_t *);
      if (pos) *pos = 0;
      r = 1;
      break;
    }
    case DBGTF_OP_CLOSE:
      r = 1;
      break;
    case DBGTF_OP_NAME: {
      char *buf = va_arg(ap, char *);
      uint32_t size = va_arg(ap, uint32_t);
      (void)va_arg(ap, uint32_t);
      uint32_t *out = va_arg(ap, uint32_t *);
      uint32_t n = copyTail(buf, size, "unknown_no_hvd");
      if (out) *out = n;
      r = 1;
      break;
    }
    default:
      break;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Channel operations.

int dbgtfdFileOpenInternal(dbgc *ctx, dbgtfFile *f, uint32_t channel, int read, filedesc **out, int *created) {
  needObj(ctx, f, "1:dbgtfdFileOpenInternal");
  if (created) *created = 0;
  uint32_t bit;
  filedesc *fd;
  const fileloc *loc;
  if (channel == DBGTF_CH_DATA) {
    bit = DBGTF_FF_DOPEN;
    fd = &f->dfd_dbgtfFile;
    loc = &f->dloc_dbgtfFile;
  } else if (channel == DBGTF_CH_META) {
    if (f->fflags_dbgtfFile & DBGTF_FF_FIXEDMETA) return 0;
    bit = DBGTF_FF_MOPEN;
    fd = &f->mfd_dbgtfFile;
    loc = &f->mloc_dbgtfFile;
  } else {
    kgesin(ctx->gp, dbgc_fac(ctx), "1:dbgtfdFileOpenInternal", 1, KGE_NUM(channel));
  }
  if (f->fflags_dbgtfFile & bit) {
    if (out) *out = fd;
    return 1;
  }
  uint32_t of = read ? (DBGRF_OF_READ | DBGRF_OF_SOFTEOF) : (DBGRF_OF_APPEND | DBGRF_OF_CREATE);
  if (!read && channel == DBGTF_CH_META && (f->fflags_dbgtfFile & DBGTF_FF_MFRESH)) {
    f->fflags_dbgtfFile &= ~uint32_t(DBGTF_FF_MFRESH);
    of = DBGRF_OF_CREATE | DBGRF_OF_TRUNC;
  }
  if (!read && (f->fflags_dbgtfFile & DBGTF_FF_SHARED)) of |= DBGRF_OF_SHARED;
  simErr(ctx, 6, channel);
  int isNew = 0;
  if (!read) {
    slerc rec;
    slercClear(&rec);
    dbgr_switch_save sv{};
    bool ok;
    if (!dbgrstd_switch_to_default(ctx, &sv)) {
      rec.slercoer = DBGTF_ERR_SWITCH;
      ok = false;
    } else {
      ok = sdbgrfofs_open_file_streamloc(ctx, &rec, loc, of, fd) != 0;
      // The writer is counted before the file's end is read: a writer of
      // the file that wrote and left in between would leave this one alone
      // with an end the file has passed.
      if (ok && channel == DBGTF_CH_DATA) {
        writerOpened(f);
        if (dbgtfd_joining) dbgtfd_joining(ctx, f);
        joinWriters(f);
      }
      uint64_t size = 0;
      if (ok && !sdbgrfsf_seek_file(ctx, &rec, fd, 0, 2, 1, &size)) {
        if (channel == DBGTF_CH_DATA) leaveWriters(f);
        slerc crec;
        sdbgrfcf_close_file(ctx, &crec, fd);
        ok = false;
      }
      if (ok) {
        isNew = size == 0;
        if (channel == DBGTF_CH_DATA) {
          f->dpos_dbgtfFile = size;
          f->dposok_dbgtfFile = 1;
        }
        // A new data file gets a new metadata file, whether or not the old
        // one is still open: entries of the old data file (or offsets that
        // go backwards) must not precede the new ones.
        if (channel == DBGTF_CH_DATA && size == 0) {
          if (f->fflags_dbgtfFile & DBGTF_FF_MOPEN) {
            (void)flushGather(ctx, f);
            slerc crec;
            sdbgrfcf_close_file(ctx, &crec, &f->mfd_dbgtfFile);
            f->fflags_dbgtfFile &= ~uint32_t(DBGTF_FF_MOPEN);
          }
          f->fflags_dbgtfFile |= DBGTF_FF_MFRESH;
        }
        // A metadata file taken up again was written with another state
        // (another file's, or its own before it was closed): the next entry
        // is a restart point.
        if (channel == DBGTF_CH_META && size != 0) restartMd(f);
      }
      dbgrstd_switch_from_default(ctx, &sv);
    }
    if (!ok) {
      dbgr_clr_test_flag(ctx, DBGR_TA_OPEN);
      dbgtfFileRecordOsError(ctx, f, channel, &rec);
      return 0;
    }
  } else {
    if (channel == DBGTF_CH_DATA) f->dposok_dbgtfFile = 0;
    if (!dbgrfosf_open_stream_file(ctx, loc, of, fd)) {
      if (channel == DBGTF_CH_DATA) kgerse(ctx->gp);
      return 0;
    }
  }
  f->fflags_dbgtfFile |= bit;
  if (out) *out = fd;
  if (created) *created = isNew;
  return 1;
}

int dbgtfdFileOpen(dbgc *ctx, dbgtfFile *f, uint32_t channel, int read, filedesc **out) {
  needObj(ctx, f, "1:dbgtfdFileOpen");
  if (!reinit(ctx, f, read)) return 0;
  int created = 0;
  if (!dbgtfdFileOpenInternal(ctx, f, channel, read, out, &created)) return 0;
  if (read || !created) return 1;
  if (channel == DBGTF_CH_META) {
    int r = mdHeader(ctx, f);
    f->fflags_dbgtfFile |= DBGTF_FF_MHDR;
    return r;
  }
  return freshData(ctx, f);
}

int dbgtfdFilePrepareEntry(dbgc *ctx, dbgtfFile *f) {
  needObj(ctx, f, "1:dbgtfdFilePrepareEntry");
  uint32_t &ff = f->fflags_dbgtfFile;
  // A file held at its size limit is handled by the write itself.
  if (ff & DBGTF_FF_LIMITED) return 1;
  // Both channels open (or metadata off) and no rename due: nothing to do.
  if ((ff & DBGTF_FF_DOPEN) && !f->needInit &&
      ((ff & (DBGTF_FF_MOPEN | DBGTF_FF_FIXEDMETA)) || (f->flags_dbgtfFile & DBGTF_F_METAOFF)))
    return 1;
  if (!reinit(ctx, f, 0)) return 0;
  int created = 0;
  if (!openFd(f, DBGTF_CH_DATA) && !dbgtfdFileOpenInternal(ctx, f, DBGTF_CH_DATA, 0, nullptr, &created)) return 0;
  if (created) return freshData(ctx, f);
  if (!(ff & (DBGTF_FF_MOPEN | DBGTF_FF_FIXEDMETA)) && !(f->flags_dbgtfFile & DBGTF_F_METAOFF))
    (void)dbgtfdFileOpen(ctx, f, DBGTF_CH_META, 0, nullptr);
  return 1;
}

int dbgtfdFilePrepareWrite(dbgc *ctx, dbgtfFile *f) {
  needObj(ctx, f, "1:dbgtfdFilePrepareWrite");
  dbgtfFileClearError(ctx, f);
  if (!(f->fflags_dbgtfFile & (DBGTF_FF_DOPEN | DBGTF_FF_MOPEN))) dbgtfdFileCallNfy(ctx, f, DBGTF_NFY_OPEN);
  deriveLoc(ctx, f, DBGTF_CH_DATA, &f->dloc_dbgtfFile);
  deriveLoc(ctx, f, DBGTF_CH_META, &f->mloc_dbgtfFile);
  char np[DBGTF_PATH_MAX + 1];
  slerc rec;
  if (!sdbgrfcfpf_convert_fileloc_pfname(ctx, &rec, &f->dloc_dbgtfFile, np, sizeof np, DBGRF_FORM_PHYS, 0, 0)) {
    dbgtfFileRecordOsError(ctx, f, DBGTF_CH_DATA, &rec);
    return 0;
  }
  char prev[DBGTF_PATH_MAX + 1];
  bool hasPrev = false;
  if (f->fflags_dbgtfFile & DBGTF_FF_DOPEN) {
    char b[DBGTF_PATH_MAX + 64];
    int n = std::snprintf(b, sizeof b, "\n*** TRACE CONTINUES IN FILE %s ***\n\n", np);
    dbgtfdDirectWriteDataCh(ctx, f, b, uint32_t(n), 0);
    f->attr_dbgtfFile.flags &= ~uint32_t(DBGC_TFA_NOHEADER);
    std::memcpy(prev, f->path_dbgtfFile, sizeof prev);
    hasPrev = true;
  } else if (dbgtfLimitCb cb = limitCbOf(f)) {
    f->attr_dbgtfFile.size_limit = cb(ctx, dumpflag(f), 0);
    f->qbytes_dbgtfFile = f->bytes_dbgtfFile;
  }
  dbgtfdFileClose(ctx, f);
  if (!dbgtfdFileOpenInternal(ctx, f, DBGTF_CH_DATA, 0, nullptr, nullptr)) return 0;
  std::memcpy(f->path_dbgtfFile, np, sizeof np);
  if (f->attr_dbgtfFile.flags & DBGC_TFA_NOHEADER) {
    f->attr_dbgtfFile.flags &= ~uint32_t(DBGC_TFA_NOHEADER);
    return 1;
  }
  return dbgtfdFileWriteHeader(ctx, f, hasPrev ? prev : nullptr, 0);
}

int dbgtfdFilePrepareRead(dbgc *ctx, dbgtfFile *f) {
  needObj(ctx, f, "1:dbgtfdFilePrepareRead");
  deriveLoc(ctx, f, DBGTF_CH_DATA, &f->dloc_dbgtfFile);
  deriveLoc(ctx, f, DBGTF_CH_META, &f->mloc_dbgtfFile);
  dbgtfdFileClose(ctx, f);
  if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &f->dloc_dbgtfFile, f->path_dbgtfFile, sizeof f->path_dbgtfFile,
                                          DBGRF_FORM_PHYS, 0, 0))
    kgerse(ctx->gp);
  return 1;
}

int dbgtfdFileWriteHeader(dbgc *ctx, dbgtfFile *f, const char *prev, int recreated) {
  needObj(ctx, f, "1:dbgtfdFileWriteHeader");
  char b[kHeaderBuf];
  const char *path = (opts(ctx) & DBGTF_OPT_TESTOUT) ? kTestPath : f->path_dbgtfFile;
  int n = std::snprintf(b, kFirstLineMax, "%s%s\n", (f->fflags_dbgtfFile & DBGTF_FF_DUMP) ? "Dump file " : "Trace file ", path);
  if (n >= kFirstLineMax) n = kFirstLineMax - 1;
  if (!dbgtfdDirectWriteDataCh(ctx, f, b, uint32_t(n), 1)) return 0;
  (void)dbgtfdFileOpen(ctx, f, DBGTF_CH_META, 0, nullptr);
  dbgtfdFileCallNfy(ctx, f, DBGTF_NFY_FIRSTLINE);
  if (prev) {
    n = std::snprintf(b, sizeof b, "\n*** TRACE CONTINUED FROM FILE %s ***\n\n", prev);
    if (n >= int(sizeof b)) n = int(sizeof b) - 1;
    return dbgtfdDirectWriteDataCh(ctx, f, b, uint32_t(n), 1);
  }
  if (recreated) {
    static const char kRecreated[] = "\n*** TRACE FILE RECREATED AFTER BEING REMOVED ***\n\n";
    return dbgtfdDirectWriteDataCh(ctx, f, kRecreated, sizeof kRecreated - 1, 1);
  }
  return 1;
}

int dbgtfdDirectWriteDataCh(dbgc *ctx, dbgtfFile *f, const char *text, uint32_t len, int record) {
  if (!flushGather(ctx, f)) return 0;
  filedesc *fd = nullptr;
  if (!dbgtfdFileOpenInternal(ctx, f, DBGTF_CH_DATA, 0, &fd, nullptr)) return 0;
  for (uint32_t off = 0; off < len;) {
    uint32_t k = len - off > 512 ? 512 : len - off;
    slerc rec;
    if (sdbgrfwf_write_file(ctx, &rec, fd, text + off, k, nullptr) < 0) {
      f->dposok_dbgtfFile = 0;
      if (record) dbgtfFileRecordOsError(ctx, f, DBGTF_CH_DATA, &rec);
      return 0;
    }
    f->bytes_dbgtfFile += k;
    f->dpos_dbgtfFile += k;
    off += k;
  }
  return 1;
}

int dbgtfdFileCallNfy(dbgc *ctx, dbgtfFile *f, uint32_t event) {
  dbgtfNfyCb nfy = nfyOf(f);
  if (f->nfyMasked || !nfy) return 0;
  if (event == DBGTF_NFY_NEWLINE && !(f->fflags_dbgtfFile & DBGTF_FF_NL)) return 0;
  NfyMask m(f);
  (void)nfy(ctx, event | dumpflag(f));
  return 1;
}

}  // extern "C"

namespace {

// The data file has just passed its size limit: it says so and is held.
[[gnu::noinline]] int limitReached(dbgc *ctx, dbgtfFile *f) {
  f->fflags_dbgtfFile |= DBGTF_FF_LIMITED;
  char b[200];
  unsigned long long lim = f->attr_dbgtfFile.size_limit;
  int k = std::snprintf(b, sizeof b, "\n*** DUMP FILE SIZE IS LIMITED TO %llu BYTES ***\n\n", lim);
  dbgtfdDirectWriteDataCh(ctx, f, b, uint32_t(k), 1);
  size_t m = kgemem1(ctx->gp, b, sizeof b, dbgc_fac(ctx), DBGTF_ERR_LIMIT, KGE_NUM(lim));
  dbgtfFileRecordError(ctx, f, DBGTF_CH_DATA, DBGTF_ERR_LIMIT, nullptr, b, uint32_t(m));
  return 0;
}

// The write of a channel made ready: gathered, or handed to the system
// and accounted, then held to the size limit. A steady channel neither
// gathers nor has a metadata header just written.
template <bool Steady>
[[gnu::always_inline]] inline int putReady(dbgc *ctx, dbgtfFile *f, uint32_t channel, filedesc *fd, const char *buf,
                                           uint32_t n, uint64_t *pos, bool landed) {
  uint32_t &ff = f->fflags_dbgtfFile;
  if (Steady || !(channel == DBGTF_CH_META && (ff & DBGTF_FF_MHDR))) {
    slerc rec;
    // Gathered data lands at the position this file's only writer knows.
    uint64_t at = f->dpos_dbgtfFile;
    if (!Steady && (!landed || f->dposok_dbgtfFile) && gather(ctx, f, channel, buf, n)) {
      if (landed) *pos = at;
      if (channel == DBGTF_CH_DATA) {
        f->bytes_dbgtfFile += n;
        f->dpos_dbgtfFile += n;
      }
    } else {
      if (!Steady && !flushGather(ctx, f)) return 0;
      // A writer alone with its file appends where it knows the end is;
      // others read back where the write landed. No writer comes or goes
      // between the check and the accounting.
      Writer *w = landed ? writerOf(f) : nullptr;
      Locked hold(w ? &w->mu : nullptr);
      bool alone = w && f->dposok_dbgtfFile && !(ff & DBGTF_FF_SHARED) && aloneIn(*w) &&
                   w->epoch == f->wepoch_dbgtfFile;
      if (sdbgrfwf_write_file(ctx, &rec, fd, buf, n, nullptr) < 0) {
        if (channel == DBGTF_CH_DATA) f->dposok_dbgtfFile = 0;
        dbgr_clr_test_flag(ctx, DBGR_TA_WRITE);
        dbgtfFileRecordOsError(ctx, f, channel, &rec);
        return 0;
      }
      if (channel == DBGTF_CH_DATA) {
        f->bytes_dbgtfFile += n;
        f->dpos_dbgtfFile += n;
      }
      if (landed && alone) {
        *pos = at;
      } else if (landed) {
        uint64_t end = 0;
        if (!sdbgrfsf_seek_file(ctx, &rec, fd, 0, 1, 1, &end) || end < n) {
          dbgtfFileRecordOsError(ctx, f, DBGTF_CH_DATA, &rec);
          return 0;
        }
        *pos = end - n;
        f->dpos_dbgtfFile = end;
        f->dposok_dbgtfFile = 1;
        // Alone again (the others left): the position read back is true.
        if (w && aloneIn(*w)) f->wepoch_dbgtfFile = w->epoch;
      }
    }
  }
  // The error record is set whole with its number (never 0) and cleared
  // whole: most writes find nothing to clear.
  if (f->err_dbgtfFile) dbgtfFileClearError(ctx, f);
  if (channel == DBGTF_CH_DATA && f->bytes_dbgtfFile > f->attr_dbgtfFile.size_limit) return limitReached(ctx, f);
  return 1;
}

// Whether the data written so far ends a line (a notifier hears of the
// next line's start).
inline void noteLineEnd(dbgtfFile *f, char last) {
  if (last == '\n')
    f->fflags_dbgtfFile |= DBGTF_FF_NL;
  else
    f->fflags_dbgtfFile &= ~uint32_t(DBGTF_FF_NL);
}

// A channel open and healthy in the steady state: nothing the full write
// sees to before its write is due (size limit or its callback, gathering,
// a pending rename, the fault event, a fork, a notifier, the metadata file
// still to open, a position to find).
inline bool steady(const dbgc *ctx, const dbgtfFile *f, uint32_t channel, const uint64_t *pos) {
  uint32_t ff = f->fflags_dbgtfFile;
  if (limitCbOf(f) || (ff & (DBGTF_FF_LIMITED | DBGTF_FF_DUMP)) || f->needInit || ctx->act_body ||
      f->gather_dbgtfFile)
    return false;
  if (channel == DBGTF_CH_META) return !pos && (ff & (DBGTF_FF_MOPEN | DBGTF_FF_FIXEDMETA)) == DBGTF_FF_MOPEN;
  return channel == DBGTF_CH_DATA && (ff & DBGTF_FF_DOPEN) && forks() == f->wfork_dbgtfFile &&
         !f->attr_dbgtfFile.notify &&
         ((ff & (DBGTF_FF_MOPEN | DBGTF_FF_FIXEDMETA)) || (f->flags_dbgtfFile & DBGTF_F_METAOFF));
}

}  // namespace

extern "C" {

int dbgtfdFileWrite(dbgc *ctx, dbgtfFile *f, uint32_t channel, const char *buf, uint32_t *len, uint64_t *pos) {
  needObj(ctx, f, "1:dbgtfdFileWrite");
  uint32_t &ff = f->fflags_dbgtfFile;
  ff &= ~uint32_t(DBGTF_FF_MHDR);
  uint32_t n = *len;
  if (n && buf[n - 1] && steady(ctx, f, channel, pos)) {
    if (channel == DBGTF_CH_DATA) noteLineEnd(f, buf[n - 1]);
    return putReady<true>(ctx, f, channel, openFd(f, channel), buf, n, pos, pos != nullptr);
  }
  if (dbgtfLimitCb cb = limitCbOf(f)) {
    if ((ff & DBGTF_FF_LIMITED) || f->bytes_dbgtfFile - f->qbytes_dbgtfFile > 4000) {
      f->attr_dbgtfFile.size_limit = cb(ctx, dumpflag(f), 0);
      f->qbytes_dbgtfFile = f->bytes_dbgtfFile;
    }
  }
  if ((ff & DBGTF_FF_LIMITED) && channel == DBGTF_CH_DATA) {
    if (f->bytes_dbgtfFile > f->attr_dbgtfFile.size_limit && !(ff & DBGTF_FF_DOPEN) && (ff & DBGTF_FF_ACLIMIT)) {
      // Closed at its limit: an emptied or removed file starts again.
      ff &= ~uint32_t(DBGTF_FF_ACLIMIT);
      (void)dbgtfdFileOpen(ctx, f, DBGTF_CH_DATA, 0, nullptr);
      dbgtfdFileClose(ctx, f);
    }
    if (ff & DBGTF_FF_LIMITED) {
      // Dropped. (The simulated write failure has nothing to fail here.)
      if (f->bytes_dbgtfFile >= f->attr_dbgtfFile.size_limit) return 0;
      ff &= ~uint32_t(DBGTF_FF_LIMITED);
      char b[82];
      int n;
      if (f->attr_dbgtfFile.size_limit == DBGTF_UNLIMITED)
        n = std::snprintf(b, sizeof b, "%s", "\n*** SIZE LIMIT CHANGED TO UNLIMITED, RESUMING WRITE ***\n\n");
      else
        n = std::snprintf(b, sizeof b, "\n*** SIZE LIMIT INCREASED TO %llu BYTES, RESUMING WRITE ***\n\n",
                          static_cast<unsigned long long>(f->attr_dbgtfFile.size_limit));
      if (n >= int(sizeof b)) n = int(sizeof b) - 1;
      if (!dbgtfdDirectWriteDataCh(ctx, f, b, uint32_t(n), 1)) return 0;
    }
  }
  if (channel == DBGTF_CH_DATA) ownDescriptor(ctx, f);
  if (channel == DBGTF_CH_DATA && (ff & DBGTF_FF_DOPEN) && f->attr_dbgtfFile.notify)
    dbgtfdFileCallNfy(ctx, f, DBGTF_NFY_NEWLINE);
  while (n && buf[n - 1] == 0) n--;
  if (!n) return 1;
  if (channel == DBGTF_CH_DATA) noteLineEnd(f, buf[n - 1]);
  if (!reinit(ctx, f, 0)) return 0;
  filedesc *fd = openFd(f, channel);
  int created = 0;
  if (!fd && !dbgtfdFileOpenInternal(ctx, f, channel, 0, &fd, &created)) return 0;
  if (created) {
    if (channel == DBGTF_CH_META) {
      int r = mdHeader(ctx, f);
      ff |= DBGTF_FF_MHDR;
      if (!r) return 0;
    } else if (!freshData(ctx, f)) {
      return 0;
    }
  } else if (channel == DBGTF_CH_DATA && !(ff & (DBGTF_FF_MOPEN | DBGTF_FF_FIXEDMETA)) &&
             !(f->flags_dbgtfFile & DBGTF_F_METAOFF)) {
    // The data file was taken up again: its metadata file too, before the
    // entry of this write is coded.
    (void)dbgtfdFileOpen(ctx, f, DBGTF_CH_META, 0, nullptr);
  }
  // Data written through an appending descriptor lands where the file ends
  // at that moment, which another writer of the file may have moved: its
  // position is read back after the write.
  bool landed = pos && channel == DBGTF_CH_DATA;
  if (pos && !landed) {
    filedesc *dfd = nullptr;
    if (!dbgtfdFileOpenInternal(ctx, f, DBGTF_CH_DATA, 0, &dfd, nullptr)) return 0;
    if (f->dposok_dbgtfFile) {
      *pos = f->dpos_dbgtfFile;
    } else {
      slerc rec;
      uint64_t p = 0;
      if (!sdbgrfsf_seek_file(ctx, &rec, dfd, 0, 1, 1, &p)) {
        dbgtfFileRecordOsError(ctx, f, DBGTF_CH_DATA, &rec);
        return 0;
      }
      *pos = p;
    }
  }
  simErr(ctx, 3, channel);
  return putReady<false>(ctx, f, channel, fd, buf, n, pos, landed);
}

int dbgtfdFileRead(dbgc *ctx, dbgtfFile *f, uint32_t channel, char *buf, uint32_t *len) {
  needObj(ctx, f, "1:dbgtfdFileRead");
  (void)flushGather(ctx, f);
  if (!*len) return 1;
  filedesc *fd = nullptr;
  if (channel == DBGTF_CH_DATA) f->dposok_dbgtfFile = 0;
  if (!dbgtfdFileOpen(ctx, f, channel, 1, &fd) || !fd) {
    *len = 0;
    return 1;
  }
  if (!dbgrfrsf_read_stream_file(ctx, fd, buf, len)) {
    if (kgegec(ctx->gp, 1) == DBGRF_ERR_EOF) {
      *len = 0;
      return 1;
    }
    kgerse(ctx->gp);
  }
  return 1;
}

int dbgtfdFileSeek(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint32_t lo, uint32_t hi, uint32_t whence,
                   int direction) {
  needObj(ctx, f, "1:dbgtfdFileSeek");
  (void)flushGather(ctx, f);
  filedesc *fd = nullptr;
  if (channel == DBGTF_CH_DATA) f->dposok_dbgtfFile = 0;
  if (!dbgtfdFileOpen(ctx, f, channel, 1, &fd) || !fd) return 0;
  if (whence < 1 || whence > 3) kgesin(ctx->gp, dbgc_fac(ctx), "1:dbgtfdSeek", 1, KGE_NUM(whence));
  seekloc sl{};
  sl.offset = uint64_t(hi) << 32 | lo;
  sl.whence = uint8_t(whence - 1);
  sl.direction = direction == 2 ? -1 : 1;
  return dbgrfssf_seek_stream_file(ctx, fd, &sl);
}

int dbgtfdFileTell(dbgc *ctx, dbgtfFile *f, uint32_t channel, uint64_t *pos) {
  needObj(ctx, f, "1:dbgtfdFileTell");
  (void)flushGather(ctx, f);
  if (channel != DBGTF_CH_DATA && channel != DBGTF_CH_META)
    kgesin(ctx->gp, dbgc_fac(ctx), "1:dbgtfdFileTell", 1, KGE_NUM(channel));
  filedesc *fd = nullptr;
  if (channel == DBGTF_CH_DATA) ownDescriptor(ctx, f);
  if (!dbgtfdFileOpen(ctx, f, channel, 0, &fd) || !fd) return 0;
  if (channel == DBGTF_CH_DATA && f->dposok_dbgtfFile) {
    *pos = f->dpos_dbgtfFile;
    return 1;
  }
  slerc rec;
  uint64_t p = 0;
  if (!sdbgrfsf_seek_file(ctx, &rec, fd, 0, 1, 1, &p)) {
    dbgtfFileRecordOsError(ctx, f, channel, &rec);
    return 0;
  }
  *pos = p;
  return 1;
}

int dbgtfdFileClose(dbgc *ctx, dbgtfFile *f) {
  needObj(ctx, f, "1:dbgtfdFileClose");
  // A failed write of the gathered lines is recorded on the file, as the
  // write itself would have recorded it.
  (void)flushGather(ctx, f);
  int ok = 1;
  if (f->gather_dbgtfFile) {
    kghfrf(ctx->gp, ctx->heap, f->gather_dbgtfFile, "dbgtfd:dump file writes");
    f->gather_dbgtfFile = nullptr;
  }
  slerc rec;
  if (f->fflags_dbgtfFile & DBGTF_FF_DOPEN) closeData(ctx, f, &rec, &ok);
  if (f->fflags_dbgtfFile & DBGTF_FF_MOPEN) ok &= sdbgrfcf_close_file(ctx, &rec, &f->mfd_dbgtfFile);
  f->fflags_dbgtfFile &= ~uint32_t(DBGTF_FF_DOPEN | DBGTF_FF_MOPEN);
  f->dposok_dbgtfFile = 0;
  simErr(ctx, 7, 0);
  return ok;
}

namespace {
// The files whose directory entries a sync already made durable, by
// device and inode (data, metadata): the trace directory is synced once
// for a process's trace file, not at every incident.
struct SyncedEntry {
  dev_t dev[2];
  ino_t ino[2];
};
thread_local SyncedEntry t_synced[4];
thread_local uint32_t t_synced_next;

// Syncs one channel: through its open descriptor, else by its location
// (a file never made is passed over). Its device and inode go to st.
void syncChannel(dbgc *ctx, dbgtfFile *f, uint32_t channel, struct stat *st) {
  bool data = channel == DBGTF_CH_DATA;
  uint32_t bit = data ? DBGTF_FF_DOPEN : DBGTF_FF_MOPEN;
  filedesc *fd = data ? &f->dfd_dbgtfFile : &f->mfd_dbgtfFile;
  std::memset(st, 0, sizeof *st);
  if (f->fflags_dbgtfFile & bit) {
    if (fstat(fd->sds.fd, st) != 0) std::memset(st, 0, sizeof *st);
    if (!dbgrfsysf_sync_stream_file(ctx, fd, 0)) kgerse(ctx->gp);
    return;
  }
  if (!data && (f->fflags_dbgtfFile & DBGTF_FF_FIXEDMETA)) return;
  const fileloc *loc = data ? &f->dloc_dbgtfFile : &f->mloc_dbgtfFile;
  char path[DBGRF_PFNAME_LEN + 1];
  if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, loc, path, sizeof path, DBGRF_FORM_PHYS, 0, 0)) kgerse(ctx->gp);
  if (lstat(path, st) != 0) {
    std::memset(st, 0, sizeof *st);
    return;
  }
  if (!dbgrfsyfl_sync_fileloc(ctx, loc, 0, 1)) kgerse(ctx->gp);
}
}  // namespace

int dbgtfdFileSync(dbgc *ctx, dbgtfFile *f, int dirs) {
  needObj(ctx, f, "1:dbgtfdFileSync");
  return dbgr_framed(ctx, [&] {
    // A failed write of the gathered lines is recorded on the file; the
    // sync still brings what was written.
    (void)flushGather(ctx, f);
    struct stat st[2];
    syncChannel(ctx, f, DBGTF_CH_DATA, &st[0]);
    syncChannel(ctx, f, DBGTF_CH_META, &st[1]);
    if (!dirs || !st[0].st_ino) return 1;
    for (const SyncedEntry &e : t_synced)
      if (e.dev[0] == st[0].st_dev && e.ino[0] == st[0].st_ino && e.dev[1] == st[1].st_dev &&
          e.ino[1] == st[1].st_ino)
        return 1;
    fileloc loc = f->dloc_dbgtfFile;
    char path[DBGRF_PFNAME_LEN + 1];
    if (!dbgrfgfpf_get_fileloc_pathfilename(ctx, &loc, path, sizeof path, DBGRF_FORM_PHYS, 0, 0)) kgerse(ctx->gp);
    if (int e = dbgr_sync_dir_of(path)) {
      slerc rec;
      dbgr_rec(&rec, DBGRF_ERR_OSWRITE, e, 3);
      dbgr_signal_rec(ctx, &rec);
    }
    SyncedEntry &slot = t_synced[t_synced_next++ % 4];
    for (int i = 0; i < 2; ++i) slot.dev[i] = st[i].st_dev, slot.ino[i] = st[i].st_ino;
    return 1;
  });
}

int dbgtfdFileRemove(dbgc *ctx, dbgtfFile *f) {
  needObj(ctx, f, "1:dbgtfdFileRemove");
  deriveLoc(ctx, f, DBGTF_CH_DATA, &f->dloc_dbgtfFile);
  deriveLoc(ctx, f, DBGTF_CH_META, &f->mloc_dbgtfFile);
  dbgtfdFileClose(ctx, f);
  dbgrfrmfi_remove_file_i(ctx, &f->dloc_dbgtfFile, 0, DBGRF_RM_NOFILE_OK, "dbgrfrmsf");
  if (!(f->fflags_dbgtfFile & DBGTF_FF_FIXEDMETA))
    dbgrfrmfi_remove_file_i(ctx, &f->mloc_dbgtfFile, 0, DBGRF_RM_NOFILE_OK, "dbgrfrmsf");
  return 1;
}

int dbgtfdFileExists(dbgc *ctx, dbgtfFile *f) {
  needObj(ctx, f, "1:dbgtfdFileExists");
  filedesc fd;
  std::memset(&fd, 0, sizeof fd);
  fileloc fl;
  deriveLoc(ctx, f, DBGTF_CH_DATA, &fl);
  int ok = 0;
  int err = kge_protect(
      ctx->gp, [&] { ok = dbgrfosf_open_stream_file(ctx, &fl, DBGRF_OF_READ | DBGRF_OF_SOFTEOF, &fd); },
      [](int) {});
  if (err || !ok) {
    kgeres_where(ctx->gp, "dbgtfdFileExists");
    return 0;
  }
  slerc rec;
  sdbgrfcf_close_file(ctx, &rec, &fd);
  return 1;
}

int dbgtfdAutoClose(dbgc *ctx, uint32_t time, int force, int shortcheck) {
  dbgtfFile *f = dbgtfdFileGetDefault(ctx);
  if (!f || !f->cbk_dbgtfFile) return 0;
  auto closeIt = [&] {
    if (f->fflags_dbgtfFile & DBGTF_FF_LIMITED) f->fflags_dbgtfFile |= DBGTF_FF_ACLIMIT;
    f->cbk_dbgtfFile(ctx, f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    f->actime_dbgtfFile = time;
    f->acbytes_dbgtfFile = f->bytes_dbgtfFile;
  };
  if (force) {
    closeIt();
    return 1;
  }
  uint32_t grace = shortcheck ? 15 : 60, interval = shortcheck ? 60 : 900;
  uint64_t bthr = shortcheck ? 4000 : 10485760;
  if (!f->actime_dbgtfFile) {
    f->actime_dbgtfFile = time;
    f->acbytes_dbgtfFile = f->bytes_dbgtfFile;
    return 0;
  }
  if (uint64_t(time) <= uint64_t(f->actime_dbgtfFile) + grace) return 0;
  if (uint64_t(time) >= uint64_t(f->actime_dbgtfFile) + interval ||
      f->bytes_dbgtfFile > f->acbytes_dbgtfFile + bthr) {
    closeIt();
    return 1;
  }
  return 0;
}

void dbgtfdFileDump(dbgc *ctx, dbgtfFile *f) {
  if (!f) return;
  uint64_t ctl = dbgtPointCtl(ctx, DBGT_COMP_ZRV, 255, 0x2004, 0);
  if (!ctl) return;
  uint32_t lo = uint32_t(ctl), hi = uint32_t(ctl >> 32);
  const char *fn = "dbgtfdFileDump";
  dbgtGrp h;
  std::memset(&h, 0, sizeof h);
  dbgtGrpB_int(&h, DBGT_GRP_DUMP, ctx, DBGT_COMP_ZRV, 0, lo, hi, fn, nullptr,
               DBGT_GTEXT("zrv_hvdfile_dump", "--- Dumping ZRV file (HVD type) file=%p ---\n"), 1, DBGA_PTR,
               static_cast<void *>(f));
  dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, lo, hi, fn, nullptr, DBGT_TEXT("File name: %s\n"), 1, DBGA_STR,
              f->path_dbgtfFile);
  dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, lo, hi, fn, nullptr, DBGT_TEXT("flags=0x%x needInit=%u nfyMasked=%u bytes=%u\n"),
              4, DBGA_UB4, f->fflags_dbgtfFile, DBGA_UB4, f->needInit, DBGA_UB4, f->nfyMasked, DBGA_UB8,
              f->bytes_dbgtfFile);
  const dbgtfAttr &a = f->attr_dbgtfFile;
  dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, lo, hi, fn, nullptr, DBGT_TEXT("attrib: flags=0x%x pref=%s pid=%s suffix=%s\n"),
              4, DBGA_UB4, a.flags, DBGA_STR, a.prefix, DBGA_STR, a.pidtext, DBGA_STR, a.suffix);
  dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, lo, hi, fn, nullptr, DBGT_TEXT("        limit=%u nfy=%p\n"), 2, DBGA_UB8,
              a.size_limit, DBGA_PTR, reinterpret_cast<void *>(a.notify));
  dbgtGrpE_int(&h, fn, DBGT_TEXT(""), 0);
}

// ---------------------------------------------------------------------------
// Time stamps.

int dbgtfDirectWriteEpochTSGet(dbgc *ctx, int fresh, uint64_t *ts, int *exact) {
  dbgtc *t = dbgt_tctx(ctx);
  auto take = [&] {
    uint64_t v = skgstmGetEpochTs();
    __atomic_store_n(&dbgt_last_ts, v, __ATOMIC_RELAXED);
    if (t) t->tsreuse_dbgtc = 0;
    *ts = v;
    *exact = 1;
    return 1;
  };
  if (fresh) return take();
  uint64_t cand = __atomic_load_n(&dbgt_last_ts, __ATOMIC_RELAXED);
  // No stamp taken yet in this process: 0 would date the record 2000-01-01.
  if (!cand) return take();
  // No host keeps a shared clock here: reuse a stamp at most 20 times.
  if (t && t->tsreuse_dbgtc < 20) {
    t->tsreuse_dbgtc++;
    *ts = cand;
    *exact = 0;
    return 1;
  }
  if (!t) {
    *ts = cand;
    *exact = 0;
    return 1;
  }
  return take();
}

}  // extern "C"
