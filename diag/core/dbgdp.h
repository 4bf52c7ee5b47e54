// Event-setting parser front end: the parse context one parse works
// in, the token producer that turns the SQL-style lexer's tokens into the
// grammar's terminals, the callbacks handed to the parser runtime, syntax
// messages recorded as errors, and the canonical text of a parsed setting.
//
// The grammar's reduce routine (dbgdpzax) collects the pieces of each event
// setting text in this context and hands them to the store routines
// through the table installed with dbgdpSetStoreTab.
#ifndef QUILL_DIAG_CORE_DBGDP_H
#define QUILL_DIAG_CORE_DBGDP_H

#include <cstddef>
#include <cstdint>

#include "diag/core/dbgd.h"
#include "diag/core/dbgdpsm.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgdpzp.h"
#include "diag/core/qcpl.h"
#include "platform/nls/lms.h"
#include "platform/nls/lx.h"

extern "C" {

struct dbgdArgBlock;
struct dbgdFilterNode;

// Host callbacks.
// Special action: 0 when the host takes the action over (kind set), else
// another value returned to the caller.
typedef int (*dbgdpSpclActCbk)(dbgc *ctx, const char *name, int *kind);
// Event number or name to gid and 64-bit target; nonzero when resolved.
typedef int (*dbgdpEvNumCbk)(dbgc *ctx, const char *name, uint32_t num, uint32_t *gid,
                             uint64_t *target);
// Replacement setting text for an event; its length, 0 for none.
typedef uint32_t (*dbgdpMorphCbk)(dbgc *ctx, uint32_t gid, uint32_t tgtlo, uint32_t tgthi, int on,
                                  uint32_t level, dbgdArgBlock *payload, void *heap, char **text);
// Called with the old and the new spec text when a setting replaces an
// equal one.
typedef void (*dbgdpDupCbk)(const char *oldspec, const char *newspec);

enum { DBGDP_MAXARGS = 16, DBGDP_MAXQUAL = 8, DBGDP_MAXFILT = 8, DBGDP_PUSHBACK = 15,
       DBGDP_BRACKETS = 9, DBGDP_SPECMAX = 400 };

// Argument texts of the piece being read.
struct dbgdpArgTexts {
  char *val_dbgdpArgTexts[DBGDP_MAXARGS];
  char *name_dbgdpArgTexts[DBGDP_MAXARGS];
  uint32_t count_dbgdpArgTexts;
  uint32_t flags_dbgdpArgTexts;       // DBGDP_ARG_NAMEVAL
  char *spclname_dbgdpArgTexts;       // a special action's name as written
};
enum { DBGDP_ARG_NAMEVAL = 0x1 };

// The action being read.
struct dbgdpActSpec {
  char *name_dbgdpActSpec;
  char *lib_dbgdpActSpec;
  dbgdpArgTexts *args_dbgdpActSpec;
  dbgdpSpclActCbk spcl_dbgdpActSpec;  // fixed when the context is made
  uint32_t flags_dbgdpActSpec;        // DBGDP_ACT_*
};
enum {
  DBGDP_ACT_NAMED = 0x2,     // look the action up by its name, not the name as written
  DBGDP_ACT_SPECIAL = 0x4,   // one of the grammar's special actions (crash, debugger)
};

// Head of a circular doubly linked list of settings or targets: the event
// layer's list link, so that its list operations apply.
typedef dbgdLink dbgdpLstHd;

// A target of the statement's event or scope.
struct dbgdTargetNode {
  uint64_t target_dbgdTargetNode;
  char *name_dbgdTargetNode;
  dbgdpLstHd link_dbgdTargetNode;
};

// Room for one setting record (the event, scope and filter templates);
// the store routines lay their setting record over it. Its first word is
// the setting's event gid.
enum { DBGDP_NODE_ROOM = 256 };
struct alignas(8) dbgdpNodeRoom {
  unsigned char bytes_dbgdpNodeRoom[DBGDP_NODE_ROOM];
};

// Staging flags.
enum {
  DBGDP_STG_PAYLOAD = 0x1,   // the payload was stored by an old-style action definition
  DBGDP_STG_SPECIAL = 0x2,   // old-style (TRACE) actions; the action is special
  DBGDP_STG_OFF = 0x4,       // an OFF qualifier was read
  DBGDP_STG_SCOPE = 0x8,     // qualifiers belong to the scope
  DBGDP_STG_FILTER = 0x10,   // qualifiers belong to the filter
  DBGDP_STG_SYNTAX = 0x20,   // syntax message 49601 already reported
};
// Statement flags and context flags.
enum { DBGDP_STMT_IMMEDIATE = 0x1 };
enum { DBGDP_CTX_DIAEVT = 0x1, DBGDP_CTX_TVK = 0x2 };

struct dbgdPrsCtx {
  dbgc *ctx_dbgdPrsCtx;
  pzCbks *cbk_dbgdPrsCtx;
  qcplLexer lex_dbgdPrsCtx;
  lxlhd *lxhnd_dbgdPrsCtx;              // buffer in which the language handle is built
  qcplspc spc_dbgdPrsCtx[2];            // "|" and "@"
  lxlhd *lang_dbgdPrsCtx;               // AMERICAN_AMERICA.US7ASCII
  lxglo *glo_dbgdPrsCtx;
  void *heap_dbgdPrsCtx;                // parent heap
  dbgdpEvNumCbk evnum_dbgdPrsCtx;
  dbgdpMorphCbk morph_dbgdPrsCtx;
  uintptr_t hostval_dbgdPrsCtx;
  uint32_t trclo_dbgdPrsCtx, trchi_dbgdPrsCtx;  // trace control of diag_events
  char *text_dbgdPrsCtx;
  uint32_t textlen_dbgdPrsCtx;
  uint32_t complete_dbgdPrsCtx;
  uint32_t help_dbgdPrsCtx;
  uint32_t err_dbgdPrsCtx;
  uint32_t stmtflags_dbgdPrsCtx;
  dbgdpLstHd addlst_dbgdPrsCtx;
  dbgdpLstHd dellst_dbgdPrsCtx;
  uint32_t tokpos_dbgdPrsCtx;
  uint32_t prevpos_dbgdPrsCtx;
  uint16_t lastkind_dbgdPrsCtx;
  uint16_t tokcount_dbgdPrsCtx;
  pztokn *push_dbgdPrsCtx[DBGDP_PUSHBACK];
  uint16_t npush_dbgdPrsCtx;
  uint16_t brkt_dbgdPrsCtx[DBGDP_BRACKETS];
  uint16_t depth_dbgdPrsCtx;
  uint32_t bodystart_dbgdPrsCtx;
  uint32_t stmtstart_dbgdPrsCtx;
  void *pheap_dbgdPrsCtx;               // per-parse heap
  const void *evdef_dbgdPrsCtx;         // EventDef rows found for the statement
  const void *scopedef_dbgdPrsCtx;
  const void *filtdef_dbgdPrsCtx;
  uint32_t staging_dbgdPrsCtx;
  dbgdpArgTexts args_dbgdPrsCtx;
  dbgdpActSpec act_dbgdPrsCtx;
  dbgdArgBlock *qual_dbgdPrsCtx[DBGDP_MAXQUAL];
  char *qualsrc_dbgdPrsCtx[DBGDP_MAXQUAL];
  uint16_t nqual_dbgdPrsCtx;
  char *cname_dbgdPrsCtx[3];
  uint32_t ncname_dbgdPrsCtx;
  dbgdFilterNode *filt_dbgdPrsCtx[DBGDP_MAXFILT];
  uint32_t nfilt_dbgdPrsCtx;
  dbgdpNodeRoom filttmpl_dbgdPrsCtx;
  dbgdpNodeRoom evtmpl_dbgdPrsCtx;
  dbgdpNodeRoom scopetmpl_dbgdPrsCtx;
  dbgdpLstHd scopetgt_dbgdPrsCtx;
  dbgdpLstHd evtgt_dbgdPrsCtx;
  lmshd tvk_dbgdPrsCtx;
  uint32_t flags_dbgdPrsCtx;            // DBGDP_CTX_*
  lmshd diaevt_dbgdPrsCtx;
  dbgdpDupCbk dup_dbgdPrsCtx;
};

// Store routines the reduce routine calls; each returns nonzero on success
// and 0 after recording its error. The definitions are registry rows.
struct dbgdpStoreTab {
  int (*storeEvent)(dbgdPrsCtx *pc, int on);
  int (*storeEventIdByNum)(dbgdPrsCtx *pc, const char *num);
  int (*storeEventIdByName)(dbgdPrsCtx *pc, const char *lib, const char *name, const void **def,
                            dbgdpNodeRoom *tmpl);
  int (*storeTargetIds)(dbgdPrsCtx *pc, const void *def, dbgdpLstHd *targets);
  int (*storeQualArgs)(dbgdPrsCtx *pc, const void *def);
  int (*buildFilters)(dbgdPrsCtx *pc, const void *def);
  int (*storePayload)(dbgdPrsCtx *pc);
  int (*storeAction)(dbgdPrsCtx *pc);
  uint32_t (*defKindFlags)(const void *def);   // a definition's kind flags
  const char *(*defName)(const void *def);     // and its name
};
// Installs store routines in place of the event layer's own (tests use
// recording ones); null puts the event layer's routines back.
void dbgdpSetStoreTab(const dbgdpStoreTab *tab);
const dbgdpStoreTab *dbgdpGetStoreTab(void);
// The event layer's store routines.
extern const dbgdpStoreTab dbgdpStoreRoutines;

// The store routines (definitions are EventDef rows of the registry).
int dbgdpStoreEvent(dbgdPrsCtx *pc, int on);
int dbgdpStoreEventIdByNum(dbgdPrsCtx *pc, const char *num);
int dbgdpStoreEventIdByName(dbgdPrsCtx *pc, const char *lib, const char *name, const void **def,
                            dbgdpNodeRoom *tmpl);
void dbgdpStoreEventId(dbgdPrsCtx *pc, uint32_t gid, uint64_t target, const void *def,
                       const char *lib, const char *name, dbgdpNodeRoom *tmpl);
int dbgdpStoreTargetIds(dbgdPrsCtx *pc, const void *def, dbgdpLstHd *targets);
int dbgdpStoreQualArgs(dbgdPrsCtx *pc, const void *def);
int dbgdpBuildFilters(dbgdPrsCtx *pc, const void *def);
int dbgdpStorePayload(dbgdPrsCtx *pc);
int dbgdpStoreAction(dbgdPrsCtx *pc);
uint32_t dbgdpGetLevelPrm(const dbgdArgBlock *blk, const dbgdParamDef *const *params,
                          uint32_t nparams);
// Settings of a replacement text the morph callback gives for the
// statement's event; 1 when the event was replaced.
int dbgdpMorphEvent(dbgc *ctx, dbgdPrsCtx *pc, int on, char **text, uint32_t *len);

// Special actions that crash the process or start a debugger are refused
// in parsed texts unless the host allows them (off by default). Returns the
// setting in force before.
int dbgdpAllowSpecialActions(int allow);
int dbgdpSpecialActionsAllowed(void);

// The parse context.
int dbgdpInitPrsCtx(dbgc *ctx, dbgdPrsCtx **out, void *heap, dbgdpSpclActCbk spcl,
                    dbgdpEvNumCbk evnum, dbgdpMorphCbk morph, uintptr_t hostval);
void dbgdpResetPrsCtx(dbgc *ctx, dbgdPrsCtx *pc, const char *text, uint32_t len);
void dbgdpResetPrsCtxTempState(dbgdPrsCtx *pc);
int dbgdpParseEvent(dbgc *ctx, dbgdPrsCtx *pc, const char *text, uint32_t len);
void dbgdpFreePrsCtx(dbgc *ctx, dbgdPrsCtx **pc);

// The token producer.
pztokn *dbgdpGetNxtToken(dbgdPrsCtx *pc);
pztokn *dbgdpMakeToken(dbgc *ctx, dbgdPrsCtx *pc, int kind, const char *text, uint32_t len);
int dbgdpSpclNumCheck(dbgdPrsCtx *pc, uint32_t off, const char *num, uint32_t numlen, char *out);

// The callbacks of the parser runtime.
pztokn *dbgdpLexer(void *pc, int request, pztokn *tok);
void *dbgdpPzAllocMemCbk(void *pc, size_t size);
void *dbgdpPzReAllocMemCbk(void *pc, void *old, size_t size);
void dbgdpPzFreeMemCbk(void *pc, void *block);
void dbgdpPzDbgMesgCbk(void *pc, int num, int, int, pz7arl *args);
void dbgdpPzLogMesgCbk(void *pc, int num, int, int, pz7arl *args);
int dbgdpPzKeyCbk(void *pc, int code);
enum { DBGDP_NDBGMSG = 36 };
extern const char *const dbgdPzMsg[DBGDP_NDBGMSG];

// Stores the canonical text of a parsed setting (a dbgdEventNode) in it,
// and the statement's filters.
void dbgdpBuildEventSpecStr(dbgdPrsCtx *pc, void *node);
void dbgdpStoreFilters(dbgdPrsCtx *pc, void *node);

// Canonical text of a setting, from the per-parse heap ("%s [%s] " head
// and body for a targeted setting of any event but 0x4160001, else the
// statement's text). A text that would not fit DBGDP_SPECMAX is error
// 49170 (signalled). Returns the text; its length in *len.
char *dbgdpEventSpecText(dbgdPrsCtx *pc, int targeted, uint32_t gid, const char *evname,
                         const char *tgtname, uint32_t *len);

// Appends forever = 2 to the argument texts unless a forever argument is
// already there or the list is full.
void dbgdpForeverChk(dbgdPrsCtx *pc);

// Error numbers of the front end.
enum {
  DBGDP_ERR_NOMEM = 49111,
  DBGDP_ERR_BADACTION = 49101,
  DBGDP_ERR_NOACTION = 49102,
  DBGDP_ERR_MANDATORY = 49103,
  DBGDP_ERR_NOPARAM = 49104,
  DBGDP_ERR_TOOMANY = 49105,
  DBGDP_ERR_BADNUM = 49106,
  DBGDP_ERR_NOEVENT = 49108,
  DBGDP_ERR_NOLIB = 49109,
  DBGDP_ERR_TOOLONG = 49110,
  DBGDP_ERR_BADENUM = 49112,
  DBGDP_ERR_NOSCOPETGT = 49114,
  DBGDP_ERR_NOTARGET = 49115,
  DBGDP_ERR_NOFILTARGS = 49158,
  DBGDP_ERR_FILTERS = 49159,
  DBGDP_ERR_MORPH = 49160,
  DBGDP_ERR_EVNUM = 49163,
  DBGDP_ERR_NOTNUM = 49164,
  DBGDP_ERR_QUALS = 49165,
  DBGDP_ERR_BADARG = 49167,
  DBGDP_ERR_IMMEDIATE = 49166,
  DBGDP_ERR_NOTSCOPE = 49162,
  DBGDP_ERR_NOTFILTER = 49169,
  DBGDP_ERR_SPECLONG = 49170,
  DBGDP_MSG_SYNTAX = 49601,
  DBGDP_MSG_SEP = 49600,
  DBGDP_MSG_CLOSE = 49613,
  DBGDP_MSG_LAST = 49656,
};

}  // extern "C"

#endif
