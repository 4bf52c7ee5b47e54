// Trace records as read back from a trace file's two channels, their
// metadata and common attributes, and their positions (from which a parser
// can be positioned again).
#ifndef QUILL_DIAG_VIEWER_DBGTE_H
#define QUILL_DIAG_VIEWER_DBGTE_H

#include <cstddef>
#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"

extern "C" {

struct dbgtfFile;

// Record types.
enum : uint32_t {
  DBGTE_TR = 1,
  DBGTE_FREE = 2,
  DBGTE_SECT = 3,
  DBGTE_DUMP = 4,
  DBGTE_BDUMP = 5,
  DBGTE_SECT_END = 6,
  DBGTE_DUMP_END = 7,
  DBGTE_BDUMP_END = 8,
};

// Record flags.
enum : uint32_t { DBGTE_F_COPY = 0x2, DBGTE_F_WHOLE = 0x4, DBGTE_F_BUCKET = 0x8 };

// Flags of a metadata record (as the metadata reader gives them).
enum : uint32_t {
  DBGTE_NA_SECT = 0x1,
  DBGTE_NA_DUMP = 0x2,
  DBGTE_NA_END = 0x4,
  DBGTE_NA_BDUMP = 0x8,
  DBGTE_NA_INBUCKET = 0x20,
  DBGTE_NA2_RESTART = 0x1,
};

// Position flags.
enum : uint32_t {
  DBGTE_POS_DATA = 0x1,
  DBGTE_POS_META = 0x2,
  DBGTE_POS_LOCATE = 0x4,
  DBGTE_POS_NEW = 0x8,
  DBGTE_POS_CHONLY = 0x10,
};

enum : uint32_t {
  DBGTE_NATTR = 16,
  DBGTE_STRCOPY = 64,
  DBGTE_PRED_TEXTMAX = 2048,
  DBGTE_ERR_NULLARG = 48900,
};

// Position of a record in both channels.
struct dbgte_pos {
  uint32_t flags_dbgte_pos;
  uint64_t doff_dbgte_pos;   // data channel
  uint64_t moff_dbgte_pos;   // metadata channel
  uint64_t roff_dbgte_pos;   // last restart point at or before the record
  dbgtfFile *file_dbgte_pos;
};

// A metadata record and the common attributes of a record.
struct dbgte_na {
  uint32_t kind_dbgte_na;    // 2 regular entry, 3 time stamp
  uint32_t flags_dbgte_na;   // DBGTE_NA_*
  uint32_t flags2_dbgte_na;  // DBGTE_NA2_*
  uint64_t doff_dbgte_na;
  uint32_t dlen_dbgte_na;    // 0: the entry has no text
  uint32_t prefix_dbgte_na;
  uint32_t mlen_dbgte_na;
  const char *attrcur_dbgte_na;
  uint64_t ti_dbgte_na;
  uint32_t sq_dbgte_na;
  const char *nm_dbgte_na;
  uint32_t id_dbgte_na;
  const char *co_dbgte_na;
  const char *op_dbgte_na;
  const char *fi_dbgte_na;
  uint32_t li_dbgte_na;
  const char *fct_dbgte_na;
  const char *dtext_dbgte_na;
};

// A record read back. While it comes from a parser it points into the
// parser's buffers and is valid until the parser's next fetch; a copy owns
// its texts.
struct dbgte_rec {
  uint32_t flags_dbgte_rec;
  uint32_t level_dbgte_rec;
  uint32_t plevel_dbgte_rec;   // matched-path level
  uint32_t type_dbgte_rec;
  uint32_t id_dbgte_rec;
  uint64_t ts_dbgte_rec;
  const char *text_dbgte_rec;
  uint32_t rawlen_dbgte_rec;   // bytes in the data channel
  uint32_t textlen_dbgte_rec;  // after newline conversion
  const char *payload_dbgte_rec;
  uint32_t paylen_dbgte_rec;
  uint16_t paylen16_dbgte_rec;
  const char *mtext_dbgte_rec;
  uint32_t mlen_dbgte_rec;
  dbgaParsedAttr attr_dbgte_rec[DBGTE_NATTR];
  uint32_t nattr_dbgte_rec;
  dbgte_na *na_dbgte_rec;      // null for free text
  dbgte_pos pos_dbgte_rec;
  uint32_t line_dbgte_rec;
  dbgaParsedAttr scratch_dbgte_rec;
  dbgte_na nacopy_dbgte_rec;
  char nm_dbgte_rec[DBGTE_STRCOPY];
  char co_dbgte_rec[DBGTE_STRCOPY];
  char op_dbgte_rec[DBGTE_STRCOPY];
  char fi_dbgte_rec[DBGTE_STRCOPY];
  char fct_dbgte_rec[DBGTE_STRCOPY];
  // Kept by this module: names of new-format user attributes (the metadata
  // reader's own copies change with the next entry), and the values and
  // length slots of common attributes handed to a predicate, one per
  // attribute, so that two of them in one predicate do not share a slot.
  char aname_dbgte_rec[DBGTE_NATTR][DBGTE_STRCOPY + 1];
  uint64_t cval_dbgte_rec[9];
  int16_t clen_dbgte_rec[9];
};

int dbgteRecFindAttr(dbgc *ctx, dbgte_rec *rec, dbgaParsedAttr **out, const char *name);
int dbgtePredEval(dbgc *ctx, const char *pred, dbgte_rec *rec);
struct dbgrmepst;
// The same with the compiled predicate kept in *kept from call to call:
// compiled again only when the record's fields resolve otherwise. The
// caller deletes it with dbgrme_delete_predicate.
int dbgtePredEvalKept(dbgc *ctx, dbgrmepst **kept, const char *pred, dbgte_rec *rec);
void dbgtePredFindFields(dbgc *ctx, const char *name, void *cbctx, void **data, int16_t **lenp, int16_t *width,
                         uint32_t *type, uint32_t *flags, int16_t *fno);
int dbgteRecCopy(dbgc *ctx, const dbgte_rec *src, dbgte_rec *dst, kghds *heap);
int dbgteRecCln(dbgc *ctx, dbgte_rec *rec, kghds *heap);
void dbgteAttrCopy(dbgc *ctx, const dbgte_rec *src, dbgte_rec *dst, uint32_t idx);
int dbgteRecTypEval(dbgc *ctx, const dbgte_rec *rec, uint32_t bits);
int dbgteGetRecStr(dbgc *ctx, const dbgte_rec *rec, const char **text, uint32_t *len);
int dbgteGetRecPayload(dbgc *ctx, const dbgte_rec *rec, const char **payload, uint32_t *len);
int dbgtePosAfterRec(dbgc *ctx, const dbgte_rec *rec, dbgte_pos *out);
// Writes the text form (1 name, 2 "[flags,data,meta,restart]", 3 name and
// the four numbers) into buf. *len is the capacity on entry and the text's
// length on return; a NUL follows the text, so buf must hold *len + 1
// bytes: callers pass one less than their buffer's size.
int dbgteRecPosToString(dbgc *ctx, const dbgte_pos *pos, char *buf, uint32_t *len, uint32_t form);
void dbgteRecDump(dbgc *ctx, const dbgte_rec *rec);
void dbgtePrintNA(dbgc *ctx, const dbgte_rec *rec, kghsrs_stream *stream);

}  // extern "C"

namespace dbgte {
// The library of the common attributes (ti, sq, nm, ...): the one their
// identifiers 0x106xxxx name.
inline const char *diagLib() { return dbgfcsLibDefTab[0x1060004u >> 24].name; }
}  // namespace dbgte

#endif
