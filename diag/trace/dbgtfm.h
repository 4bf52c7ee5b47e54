// Trace metadata (.trm) files: one compact line per text line of a trace
// file, so that a reader finds records, time stamps and attributes again
// without parsing the text. Numbers are base-64 digits (least significant
// first), mostly deltas from the previous entry; strings go through six
// per-type caches of six slots; flag and size words are left out when they
// repeat. A restart point ('%' or '/') resets all state, so a reader can
// start there.
//
// The writer appends entries to a metadata channel: the writer state plus
// the callback that writes the bytes (the trace file's metadata channel).
// The reader works on bytes in memory that end with a 0x00 byte.
#ifndef QUILL_DIAG_TRACE_DBGTFM_H
#define QUILL_DIAG_TRACE_DBGTFM_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct dbgc;

// String types.
enum : uint32_t {
  DBGTFM_STR_FILE = 0,
  DBGTFM_STR_FCT = 1,
  DBGTFM_STR_COMP = 2,
  DBGTFM_STR_OPER = 3,
  DBGTFM_STR_NAME = 4,
  DBGTFM_STR_ATTR = 5,
  DBGTFM_NSTR = 6,
  DBGTFM_NSLOT = 6,
  DBGTFM_LIT_MAX = 64,        // a literal is cut to this many characters
};
// String codes.
enum : uint32_t { DBGTFM_CODE_LIT = 6, DBGTFM_CODE_NONE = 7 };

// Flag word of a regular entry.
enum : uint32_t {
  DBGTFM_F_GRPMASK = 0x3,
  DBGTFM_F_LINEDELTA = 0x4,
  DBGTFM_F_OFFSAME = 0x8,
  DBGTFM_F_END = 0x10,
  DBGTFM_F_PREFIX = 0x20,
  DBGTFM_F_ATTR = 0x40,
  DBGTFM_F_OFFDELTA = 0x80,
  DBGTFM_F_TSDELTA = 0x100,
  DBGTFM_F_SEQDELTA = 0x200,
  DBGTFM_F_GIDDELTA = 0x400,
  DBGTFM_F_REPLAY = 0x800,
};

enum : uint32_t {
  DBGTFM_RESTART_BYTES = 8192,  // a restart point follows this many bytes
  DBGTFM_ENTRY_MAX = 2046,      // longer entries are not written
  DBGTFM_ATTR_MAX = 2047,       // longest attribute text a record may have
  DBGTFM_VALIDATE_OPT = 0x400,  // client option: append validation texts
  DBGTFM_COMP_VWK = 0x1050017,   // the reader traces under diag_vwk_zrv
};

// Reader codes (dbgtfmErrorTxt).
enum : uint32_t {
  DBGTFM_INVALID = 0, DBGTFM_SUCCESS = 1, DBGTFM_PARSEERROR = 2, DBGTFM_TIMESTAMP = 3,
  DBGTFM_PAYLOADLEN = 4, DBGTFM_PAYLOADOFF = 5, DBGTFM_PREFIXLEN = 6, DBGTFM_FCT = 7,
  DBGTFM_FILE = 8, DBGTFM_OPER = 9, DBGTFM_COMP = 10, DBGTFM_NAME = 11, DBGTFM_GID = 12,
  DBGTFM_FCTPREF = 13, DBGTFM_LINENUM = 14, DBGTFM_FORWARD_VER = 15, DBGTFM_EOA = 16,
  DBGTFM_ATTRFLAGS = 17, DBGTFM_ATTRNAME = 18, DBGTFM_ATTRLEN = 19, DBGTFM_ATTROFFSET = 20,
  DBGTFM_FLAGS = 21, DBGTFM_VERSION = 22, DBGTFM_BACKVERSION = 23, DBGTFM_OSID = 24,
  DBGTFM_SID = 25, DBGTFM_VALIDFAIL = 26, DBGTFM_VALIDIMPOSSIBLE = 27, DBGTFM_UNEXPECT_EOF = 28,
  DBGTFM_EOB = 29, DBGTFM_NCODES = 30,
};

extern const char dbgtfmMapToChar[65];
// Digit value of each byte; 255 for bytes that are not digits.
extern const uint8_t dbgtfmMapFromChar[256];
extern const char *const dbgtfmStrTypeTxt[7];
extern const char *const dbgtfmErrorTxt[DBGTFM_NCODES];

// Writer state (part of a trace file's metadata channel).
struct dbgtfmWState {
  uint32_t fresh_dbgtfmWState;
  uint64_t lastts_dbgtfmWState;
  uint32_t lastseq_dbgtfmWState;
  uint32_t lastgid_dbgtfmWState;
  uint32_t lastline_dbgtfmWState;
  uint64_t lastend_dbgtfmWState;
  uint32_t lastF_dbgtfmWState;
  uint32_t lastS_dbgtfmWState;
  uint8_t next_dbgtfmWState[DBGTFM_NSTR];
  const char *cache_dbgtfmWState[DBGTFM_NSTR][DBGTFM_NSLOT];
  uint16_t clen_dbgtfmWState[DBGTFM_NSTR][DBGTFM_NSLOT];  // text length, for text matches
  // The texts of the slots matched by text, copied: the string a slot was
  // given may be gone by the next entry (a record's copy, a caller's buffer).
  char ctext_dbgtfmWState[DBGTFM_NSTR][DBGTFM_NSLOT][DBGTFM_LIT_MAX + 1];
  uint32_t count_dbgtfmWState;     // bytes since the restart point
  uint32_t hdrdone_dbgtfmWState;
  // Set while an entry is being written; a header written meanwhile (the
  // file layer re-created the file) sets regen.
  uint8_t busy_dbgtfmWState;
  uint8_t regen_dbgtfmWState;
  // The last entry's file text, its given length and the length measured.
  const char *mfile_dbgtfmWState;
  uint32_t mfilelen_dbgtfmWState;
  uint32_t mnfile_dbgtfmWState;
  // The last entry written as a continuation of the one before (see
  // dbgtfmWriteMetadata): its inputs, codes and the bytes ahead of its
  // prefix and length; mheadn 0 when there is none.
  const char *mefile_dbgtfmWState, *mefct_dbgtfmWState, *mecomp_dbgtfmWState, *meoper_dbgtfmWState;
  uint32_t meline_dbgtfmWState, meF_dbgtfmWState, meS_dbgtfmWState;
  uint8_t mekind_dbgtfmWState, mepbit_dbgtfmWState, mencode_dbgtfmWState, meheadn_dbgtfmWState;
  char mehead_dbgtfmWState[8];
};

// Writes len bytes to the metadata file; 1 on success (also when the
// channel decides to skip the write), 0 on a failed write.
typedef int (*dbgtfmWriteCb)(dbgc *ctx, void *arg, const char *buf, size_t len);

// The metadata channel of a trace file: its writer state (kept in the
// trace file object) and how bytes reach the file.
struct dbgtfmChan {
  dbgtfmWState *ws_dbgtfmChan;
  dbgtfmWriteCb write_dbgtfmChan;
  void *arg_dbgtfmChan;
  // Header fields: the trace file's process-id name part (null: the
  // process-and-thread identity is used and header flag 0x1 set) and the
  // instance id of the repository home in use (null: empty).
  const char *pidpart_dbgtfmChan;
  const char *sysid_dbgtfmChan;
};

// Parsed entry.
struct dbgtfmRec {
  uint32_t type_dbgtfmRec;         // 1 header, 2 regular, 3 time stamp
  uint8_t kind_dbgtfmRec;          // kind bits, 0x10 fresh, 0x20 replayed
  uint32_t flags_dbgtfmRec;        // 0x1 restart point
  uint64_t off_dbgtfmRec;
  uint32_t len_dbgtfmRec;
  uint32_t prefix_dbgtfmRec;
  const char *attr_dbgtfmRec;
  uint32_t attrlen_dbgtfmRec;
  uint64_t ts_dbgtfmRec;
  uint32_t seq_dbgtfmRec;
  const char *name_dbgtfmRec;
  uint32_t gid_dbgtfmRec;
  const char *comp_dbgtfmRec;
  const char *oper_dbgtfmRec;
  const char *file_dbgtfmRec;
  uint32_t line_dbgtfmRec;
  const char *fct_dbgtfmRec;
  const char *valid_dbgtfmRec;     // rest of the line (validation text)
  uint32_t validlen_dbgtfmRec;
};
enum : uint32_t { DBGTFM_REC_RESTART = 0x1 };

// Reader caches: the strings of each type with their literal buffers.
struct dbgtfmRCache {
  const char *slot_dbgtfmRCache[DBGTFM_NSTR][DBGTFM_NSLOT];
  uint8_t next_dbgtfmRCache[DBGTFM_NSTR];
  char buf_dbgtfmRCache[DBGTFM_NSTR][7][DBGTFM_LIT_MAX + 1];
  uint8_t used_dbgtfmRCache[DBGTFM_NSTR][7];
  uint8_t lastfreed_dbgtfmRCache[DBGTFM_NSTR];
};

// An attribute entry of the last regular entry, decoded while the entry
// was read (the attribute cache moves on as they are read).
struct dbgtfmRAttr {
  uint32_t type_dbgtfmRAttr;
  uint32_t off_dbgtfmRAttr;
  uint32_t len_dbgtfmRAttr;
  char name_dbgtfmRAttr[DBGTFM_LIT_MAX + 1];
};
enum : uint32_t { DBGTFM_RATTR_MAX = 64 };

// Read context.
struct dbgtfmRCtx {
  uint64_t hflags_dbgtfmRCtx;
  uint32_t version_dbgtfmRCtx;
  uint32_t fresh_dbgtfmRCtx;
  uint64_t lastts_dbgtfmRCtx;
  uint32_t lastseq_dbgtfmRCtx;
  uint32_t lastgid_dbgtfmRCtx;
  uint32_t lastline_dbgtfmRCtx;
  uint64_t lastend_dbgtfmRCtx;
  uint32_t lastF_dbgtfmRCtx;
  uint32_t lastS_dbgtfmRCtx;
  dbgtfmRCache cache_dbgtfmRCtx;
  uint32_t nattr_dbgtfmRCtx;
  dbgtfmRAttr attr_dbgtfmRCtx[DBGTFM_RATTR_MAX];
  // The attribute text of the last regular entry, the cache as it stood
  // before that text was decoded, and a working copy at attrwpos: a later
  // parse of the text decodes against the copy and never moves the cache
  // on a second time.
  const char *attrbeg_dbgtfmRCtx;
  const char *attrend_dbgtfmRCtx;
  const char *attrwpos_dbgtfmRCtx;
  dbgtfmRCache attrsnap_dbgtfmRCtx;
  dbgtfmRCache attrwork_dbgtfmRCtx;
};

// The caller's parser, for validation and error printing.
struct dbgtfmParser {
  void (*print_dbgtfmParser)(void *arg, const char *text);
  void *arg_dbgtfmParser;
};

// An entry to write: its line in the data file (offset, length, prefix
// length), its attribute text, time stamp and sequence, a group's name
// and id, and its trace point's strings; a field left out is 0 (none).
struct dbgtfmMeta {
  uint8_t kind_dbgtfmMeta = 0;  // kind bits, 0x10 fresh, 0x20 replayed
  uint64_t off_dbgtfmMeta = 0;
  uint32_t len_dbgtfmMeta = 0;
  uint32_t prefix_dbgtfmMeta = 0;
  const char *attr_dbgtfmMeta = nullptr;
  uint32_t attrlen_dbgtfmMeta = 0;
  uint64_t ts_dbgtfmMeta = 0;  // 0 when no time-stamp entry is due
  uint32_t seq_dbgtfmMeta = 0;
  const char *name_dbgtfmMeta = nullptr;
  uint32_t namelen_dbgtfmMeta = 0;
  uint32_t gid_dbgtfmMeta = 0;
  const char *comp_dbgtfmMeta = nullptr;
  const char *oper_dbgtfmMeta = nullptr;
  const char *file_dbgtfmMeta = nullptr;
  uint32_t filelen_dbgtfmMeta = 0;
  uint32_t line_dbgtfmMeta = 0;
  const char *fct_dbgtfmMeta = nullptr;
};

// Writer.
int dbgtfmWriteFileMetadata(dbgc *ctx, dbgtfmChan *ch);
int dbgtfmWriteMetadata(dbgc *ctx, dbgtfmChan *ch, const dbgtfmMeta *m);
// Cleared by tests: every entry is then encoded in full.
extern int dbgtfm_entry_memo;
int dbgtfmWriteTsMetadata(dbgc *ctx, dbgtfmChan *ch, uint64_t off, uint32_t len, uint64_t ts, int fresh);
uint32_t dbgtfmCompressString(dbgtfmWState *ws, uint32_t type, const char *str, int byident);
// dbgtfmPutAttrMetadata (declared with the formatter's slot in dbga.h)
// appends one attribute entry at *cursor and advances it.
size_t dbgtfmWriteMetaOld(dbgc *ctx, const dbgtfmRCtx *rc, const dbgtfmWState *ws, const dbgtfmRec *rec,
                          char *buf, size_t room);
size_t dbgtfmWriteMetaAttrOld(dbgc *ctx, dbgtfmRCtx *rc, const dbgtfmRec *rec, char *buf, size_t room);
// Clears the writer state (the header-written mark stays).
void dbgtfmWStateReset(dbgtfmWState *ws);

// Reader.
uint32_t dbgtfmInitReadCtx(void *unused, dbgtfmRCtx *rc, const char **cur, uint32_t *version, uint64_t *ts,
                           const char **proc, uint32_t *proclen, const char **sys, uint32_t *syslen);
uint32_t dbgtfmReadNextRecord(dbgc *ctx, dbgtfmRCtx *rc, const char **cur, dbgtfmRec *rec);
uint32_t dbgtfmReadNextRegRecord(dbgc *ctx, dbgtfmRCtx *rc, char type, uint64_t digits, const char **cur,
                                 dbgtfmRec *rec);
uint32_t dbgtfmReadNextTsRecord(dbgc *ctx, dbgtfmRCtx *rc, char type, uint64_t digits, const char **cur,
                                dbgtfmRec *rec);
uint32_t dbgtfmGetAttrMetadata(dbgc *ctx, dbgtfmRCtx *rc, const char **cur, const char **name, uint32_t *type,
                               uint32_t *off, uint32_t *len);
void dbgtfmUncompressString(dbgc *ctx, dbgtfmRCtx *rc, dbgtfmRCache *c, const char **cur, uint32_t type,
                            uint32_t code, char term, const char **out, uint32_t *result, uint32_t errcode);
void dbgtfmStoreString(dbgc *ctx, dbgtfmRCtx *rc, dbgtfmRCache *c, const char *str, uint32_t type, uint32_t code);
void dbgtfmRestartPoint(dbgtfmRCtx *rc);
int dbgtfmMoveParseRestartPoint(void *unused1, void *unused2, const char **cur);
uint32_t dbgtfmValidateRecord(dbgtfmParser *p, dbgtfmRCtx *rc, uint64_t pos, const dbgtfmRec *rec, int print);
const char *dbgtfmGetError(dbgc *ctx, uint32_t code);
void dbgtfmPrintError(dbgtfmParser *p, uint64_t pos, uint32_t code);

}  // extern "C"

#endif
