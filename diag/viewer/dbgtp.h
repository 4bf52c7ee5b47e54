// The trace parser: reads one trace file at a time back into records by
// walking its data channel (.trc) and its metadata channel (.trm) in step.
// The metadata channel is either the encoded format of the trace writer
// (a header of version 2 or more) or the old text format ("###" lines).
#ifndef QUILL_DIAG_VIEWER_DBGTP_H
#define QUILL_DIAG_VIEWER_DBGTP_H

#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgtapi.h"
#include "diag/viewer/dbgte.h"

extern "C" {

struct dbgtfFile;

// Parser flags.
enum : uint32_t {
  DBGTP_F_EOD = 0x1,        // a record past the window's end was met
  DBGTP_F_PENDING = 0x8,    // a metadata record waits for its record
  DBGTP_F_MEXH = 0x10,      // metadata channel exhausted
  DBGTP_F_RCACHE = 0x20,
  DBGTP_F_MCACHE = 0x40,
  DBGTP_F_SKIPPLAIN = 0x80, // no TR and no FREE FORM records
  DBGTP_F_WINDOW = 0x100,
  DBGTP_F_LOCATE = 0x400,   // locate the read position by time first
  DBGTP_F_HEADER = 0x800,   // parse the header at the first metadata fill
  DBGTP_F_RESETRC = 0x1000, // reset the metadata read context at the next fill
  DBGTP_F_JOIN = 0x2000,    // join records whose payload lacks a newline
  DBGTP_F_INIT = 0xc00,
};

// Buffer states.
enum : uint32_t {
  DBGTP_B_REFILL = 0x1,
  DBGTP_B_FAILED = 0x2,
  DBGTP_B_ENDED = 0x4,
  DBGTP_B_NOBOUND = 0x10,   // no record boundary in this buffer
  DBGTP_B_BOUNDUSED = 0x20,
};

enum : uint32_t {
  DBGTP_BUFSZ = 65536,
  DBGTP_CACHE_MIN = 8096,
  DBGTP_CACHE_MAX = 16777216,
  DBGTP_POSTEXT_MAX = 132,
  DBGTP_ERR_MARKER = 48906,
  DBGTP_ERR_SEEK = 48917,
  DBGTP_ERR_INTR = 48918,
  DBGTP_ERR_CACHEMAX = 48929,
  DBGTP_ERR_CACHEMEM = 48930,
  DBGTP_ERR_OLDHDR = 48931,
  DBGTP_ERR_OLDORDER = 48932,
};

// One channel's buffer. Offsets are 64-bit so that channels beyond 4 GiB
// read back from the right place.
struct dbgtp_buf {
  char *data_dbgtp_buf;       // DBGTP_BUFSZ + 1 bytes
  uint32_t state_dbgtp_buf;
  uint32_t valid_dbgtp_buf;
  uint32_t cursor_dbgtp_buf;
  uint64_t endoff_dbgtp_buf;
  uint64_t startoff_dbgtp_buf;
  uint64_t limit_dbgtp_buf;   // data: where the pending record's text begins
  uint32_t carry_dbgtp_buf;   // metadata: unread bytes kept for the next fill
};

// The current "###" line of an old-format metadata channel.
struct dbgtp_oldmeta {
  uint32_t flags_dbgtp_oldmeta;  // 0x2: the line has no usable position
  uint32_t type_dbgtp_oldmeta;
  const char *line_dbgtp_oldmeta;
  uint32_t linelen_dbgtp_oldmeta;
  uint64_t doff_dbgtp_oldmeta;
  uint32_t tlen_dbgtp_oldmeta;
  uint32_t plen_dbgtp_oldmeta;
  const char *at_dbgtp_oldmeta;  // "@@" part
  uint32_t atlen_dbgtp_oldmeta;
  const char *nv_dbgtp_oldmeta;  // "$$" part
  uint32_t nvlen_dbgtp_oldmeta;
  uint64_t moff_dbgtp_oldmeta;   // offset of the line's "###"
};
enum : uint32_t { DBGTP_OM_NOTEXT = 0x2 };

struct dbgtp_cache {
  char *p_dbgtp_cache;
  uint32_t cap_dbgtp_cache;
  uint32_t used_dbgtp_cache;
};

// An attribute of the pending new-format entry: where its value lies in
// the record's text.
struct dbgtp_pattr {
  char name_dbgtp_pattr[DBGTFM_LIT_MAX + 1];
  uint32_t type_dbgtp_pattr;
  uint32_t off_dbgtp_pattr;
  uint32_t len_dbgtp_pattr;
};

struct dbgtp_ctx {
  kghds *heap_dbgtp_ctx;
  char marker_dbgtp_ctx[5];       // "%@#*"
  uint32_t flags_dbgtp_ctx;
  uint16_t level_dbgtp_ctx;
  dbgtp_buf dbuf_dbgtp_ctx;
  dbgtp_buf mbuf_dbgtp_ctx;
  dbgtfFile *file_dbgtp_ctx;
  dbgte_rec rec_dbgtp_ctx;
  dbgtp_oldmeta old_dbgtp_ctx;
  dbgte_na na_dbgtp_ctx;
  dbgtp_cache rcache_dbgtp_ctx;
  dbgtp_cache mcache_dbgtp_ctx;
  uint32_t lines_dbgtp_ctx;
  uint64_t lastdoff_dbgtp_ctx;
  uint64_t wbeg_dbgtp_ctx;
  uint64_t wend_dbgtp_ctx;
  uint64_t lastts_dbgtp_ctx;
  dbgtfmRCtx rctx_dbgtp_ctx;
  uint32_t version_dbgtp_ctx;
  uint64_t hts_dbgtp_ctx;
  const char *pid_dbgtp_ctx;
  uint32_t pidlen_dbgtp_ctx;
  const char *home_dbgtp_ctx;
  uint32_t homelen_dbgtp_ctx;
  uint64_t lastroff_dbgtp_ctx;
  // The pending entry's metadata offset and attributes, the joined text of
  // continued records, and the header texts (the buffer they came from is
  // refilled).
  uint64_t pmoff_dbgtp_ctx;
  uint32_t pnattr_dbgtp_ctx;
  dbgtp_pattr pattr_dbgtp_ctx[DBGTE_NATTR];
  dbgtp_cache jcache_dbgtp_ctx;
  char pidtext_dbgtp_ctx[DBGTFM_LIT_MAX + 1];
  char hometext_dbgtp_ctx[DBGTFM_LIT_MAX + 1];
};

char *dbgtpCtxInit(dbgc *ctx, dbgtp_ctx *p, kghds *heap);
int dbgtpAddFile(dbgc *ctx, dbgtp_ctx *p, dbgtfFile *f);
int dbgtpFetchIter(dbgc *ctx, dbgtp_ctx *p, dbgte_rec **out);
int dbgtpSeekToPos(dbgc *ctx, dbgtp_ctx *p, const dbgte_pos *pos, int refill);
int dbgtpCtxTerm(dbgc *ctx, dbgtp_ctx *p);

// Internal steps, exported for the navigator and the tests.
int dbgtpFetchInt(dbgc *ctx, dbgtp_ctx *p);
int dbgtpBufdRead(dbgc *ctx, dbgtp_ctx *p, uint32_t channel);
void dbgtpVerifyMeta(dbgc *ctx, const char *buf, uint32_t len, dbgtfFile *f);
// Refill the channels that need it and clear the output record.
void dbgtpFetchPre(dbgc *ctx, dbgtp_ctx *p);
// The next metadata record, by the file's format.
void dbgtpMetaRecGetNxt(dbgc *ctx, dbgtp_ctx *p);
// A new-format entry as the pending record; 1 when it is one.
int dbgtpMetaRecGenNew(dbgc *ctx, dbgtp_ctx *p, const dbgtfmRec *e, uint64_t moff, uint32_t mlen);
// Fill the current record (kind 1 free text, 2 metadata only, 3 with text);
// 1 when it is produced.
int dbgtpRecAssignVal(dbgc *ctx, dbgtp_ctx *p, uint32_t kind, char *text, uint32_t len);
void dbgtpFullRecGen(dbgc *ctx, dbgtp_ctx *p, uint32_t kind, char *text, uint32_t len);
uint32_t dbgtpGetUserAttrs(dbgc *ctx, dbgtp_ctx *p, dbgte_rec *r, const char *text, uint32_t len);
void dbgtpMetaRecGetNxtNew(dbgc *ctx, dbgtp_ctx *p);
void dbgtpMetaRecGetNxtOld(dbgc *ctx, dbgtp_ctx *p);
int dbgtpMetaRecGen(dbgc *ctx, dbgtp_buf *mbuf, dbgtp_oldmeta *om, const char *line, uint32_t len, dbgtp_ctx *p);
int dbgtpPosStrParse(dbgc *ctx, const char *text, dbgtp_oldmeta *om);
void dbgtpAssignNA(dbgc *ctx, dbgte_na *na, dbgaParsedAttr *list, uint32_t count);
uint64_t dbgtpGetTime(const dbgaParsedAttr *list, uint32_t count);
uint32_t dbgtpGetId(const dbgaParsedAttr *list, uint32_t count);
int dbgtpTypeFilter(dbgtp_ctx *p, uint32_t type);
uint32_t dbgtpGetLineNum(const char *text, uint32_t len);
char *dbgtpGetRecCache(dbgc *ctx, dbgtp_ctx *p, uint32_t size);
char *dbgtpGetMRecCache(dbgc *ctx, dbgtp_ctx *p, uint32_t size);
// Mode: 0x1 the metadata-line cache (else the record cache), 0x2 reset
// (else append).
void dbgtpWriteRecCache(dbgc *ctx, dbgtp_ctx *p, const char *text, uint32_t len, uint32_t mode);
void dbgtpLocRdPos(dbgc *ctx, dbgtp_ctx *p);

}  // extern "C"

#endif
