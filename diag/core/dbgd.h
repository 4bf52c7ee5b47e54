// Diagnostic events at run time: event groups and their settings table,
// the event check with its post filters, debug actions, scopes,
// error-number events, event help and the dumps of the event state.
//
// A context points at the body of its active event group. The body starts
// with the fast-check descriptor (three 64-bit masks), so every trace point
// pays one pointer test and two bit tests while nothing is set:
//
//   dbgdEventGrpBody *b = <context's active body>;
//   if (b && dbgdFastChk(b, target)) level = dbgdChkEventInt(ctx, b, gid, target, &payload);
//
// Groups here are process-private. Groups that live in shared memory can be
// created (their latch is set up and cleaned up), but their synchronisation
// with a parent group and their recovery after a dead process are not part
// of this module yet.
#ifndef QUILL_DIAG_CORE_DBGD_H
#define QUILL_DIAG_CORE_DBGD_H

#include <cstddef>
#include <cstdint>

#include "diag/core/dbgf.h"
#include "kernel/kgapi.h"

extern "C" {

struct dbgdEventNode;
struct dbgdEventGrp;
struct dbgdEventGrpBody;
struct dbgdPrsCtx;

// A node of a circular doubly linked list; a list head is one such node.
struct dbgdLink {
  dbgdLink *next_dbgdLink;
  dbgdLink *prev_dbgdLink;
};

enum { DBGD_MAXARGS = 16 };

// Arguments of an event setting, scope, filter or debug action. Value i
// is present when the count is above i and length i is nonzero.
struct dbgdArgBlock {
  void *val_dbgdArgBlock[DBGD_MAXARGS];
  uint32_t len_dbgdArgBlock[DBGD_MAXARGS];
  uint32_t count_dbgdArgBlock;
  void *vblk_dbgdArgBlock;            // verify block
  uint32_t vsize_dbgdArgBlock;        // its size in bytes
  dbgdVerifyCbf vcbk_dbgdArgBlock;    // the callback that built it
  char *name_dbgdArgBlock;
};

// A debug action of a setting.
struct dbgdActNode {
  uint32_t gid_dbgdActNode;
  dbgdArgBlock *args_dbgdActNode;
  dbgdLink link_dbgdActNode;
  uint32_t flags_dbgdActNode;         // the action definition's flags (2 asynchronous)
};

struct dbgdActList {
  dbgdLink head_dbgdActList;
  uint32_t count_dbgdActList;
  dbgdActNode *alloc_dbgdActList;     // a node being allocated or freed
};

// A post filter of a setting: one argument block per alternative.
struct dbgdFilterNode {
  uint32_t kflags_dbgdFilterNode;     // the filter event's kind flags
  uint32_t gid_dbgdFilterNode;
  uint32_t count_dbgdFilterNode;
  dbgdArgBlock **blks_dbgdFilterNode;
};

// Setting flags (the low 16 bits are the event's kind flags).
enum {
  DBGD_KIND_UNTGT_PARMS = 0x1,
  DBGD_KIND_TARGETED = 0x2,
  DBGD_KIND_SCOPE = 0x4,
  DBGD_KIND_MORPH = 0x8,
  DBGD_KIND_FILTER = 0x100,
  DBGD_KIND_LINKFILT = 0x200,
  DBGD_KIND_CHKFILT = 0x400,
  DBGD_KIND_HIDDEN = 0x800,
  DBGD_NODE_DISARMED = 0x20000000,
  DBGD_NODE_FILTERS = 0x40000000,
  DBGD_NODE_SCOPED = 0x80000000u,
};

// One event setting.
struct dbgdEventNode {
  uint32_t gid_dbgdEventNode;
  dbgdArgBlock *payload_dbgdEventNode;
  dbgdActList *acts_dbgdEventNode;
  uint32_t level_dbgdEventNode;
  uint32_t origin_dbgdEventNode;      // id of the group it was made in
  uint64_t stamp_dbgdEventNode;       // that group's version after the command
  uint32_t flags_dbgdEventNode;       // DBGD_KIND_*, DBGD_NODE_*
  uint64_t target_dbgdEventNode;      // 0: none
  dbgdEventNode *scope_dbgdEventNode; // a scoped setting's scope setting
  char *evname_dbgdEventNode;
  char *tgtname_dbgdEventNode;
  char *spec_dbgdEventNode;           // canonical text
  dbgdFilterNode **filt_dbgdEventNode;
  uint32_t nfilt_dbgdEventNode;
  dbgdLink list_dbgdEventNode;
  dbgdLink hash_dbgdEventNode;
  uint64_t seq_dbgdEventNode;         // arming sequence, 0: not armed
};

// The verify block of a scope setting: masks saved at entry, then the
// key bits of the members.
struct dbgdScopeMasks {
  uint64_t saved_dbgdScopeMasks[3];
  uint64_t member_dbgdScopeMasks[3];
};
static_assert(sizeof(dbgdScopeMasks) == 48, "scope mask block");
enum { DBGD_SCOPE_MAXMEMB = 16 };

// Event group and its body.
enum {
  DBGD_GRP_SHARED = 0x1,
  DBGD_GRP_LATCHINIT = 0x400000,
  DBGD_GRP_LATCHED = 0x800000,
  DBGD_DEFAULT_GRP_ID = 1,
  DBGD_HASH_INIT = 64,
};

struct dbgdEventGrp {
  uint32_t id_dbgdEventGrp;
  uint64_t version_dbgdEventGrp;
  dbgdEventGrpBody *body_dbgdEventGrp;
  kghds *heap_dbgdEventGrp;
  uint32_t flags_dbgdEventGrp;        // DBGD_GRP_*
  kgslt *latch_dbgdEventGrp;          // shared groups: the storage that follows
};

struct dbgdEventGrpBody {
  uint64_t mask_dbgdEventGrpBody[3];  // the fast-check descriptor; first field
  dbgdEventGrp *grp_dbgdEventGrpBody;
  kghds *subheap_dbgdEventGrpBody;
  dbgdLink settings_dbgdEventGrpBody;
  uint32_t count_dbgdEventGrpBody;
  dbgdLink *hash_dbgdEventGrpBody;
  uint32_t nbkt_dbgdEventGrpBody;
  uint32_t used_dbgdEventGrpBody;
  dbgdEventNode *inflight_dbgdEventGrpBody;
  uint32_t step_dbgdEventGrpBody;     // DBGD_STEP_*
  dbgdLink *newhash_dbgdEventGrpBody;
  uint32_t newnbkt_dbgdEventGrpBody;
  uint32_t newused_dbgdEventGrpBody;
};
static_assert(offsetof(dbgdEventGrpBody, mask_dbgdEventGrpBody) == 0, "descriptor first");

// The change in progress on a body (for recovery).
enum {
  DBGD_STEP_IDLE = 0,
  DBGD_STEP_LINK_LIST = 1,
  DBGD_STEP_LINK_HASH = 2,
  DBGD_STEP_UNLINK_HASH = 3,
  DBGD_STEP_UNLINK_LIST = 4,
  DBGD_STEP_GROW_FILL = 5,
  DBGD_STEP_GROW_FREE = 6,
  DBGD_STEP_GROW_COUNT = 7,
  DBGD_STEP_COPY = 8,
  DBGD_STEP_FREE = 9,
};

// Well-known gids.
enum : uint32_t {
  DBGD_EV_TRACE = 0x1160001,
  DBGD_EV_SIMERR = 0x1160002,
  DBGD_EV_EVEPPDEBUG = 0x1160004,
  DBGD_EV_OCCURENCE = 0x1160007,
  DBGD_EV_CALLSTACK = 0x1160008,
  DBGD_EV_TAG = 0x116000a,
  DBGD_EV_KGEVENT = 0x4160001,
  DBGD_EV_ERRARG = 0x4160002,
  DBGD_COMP_EVENTS = 0x1050011,       // diag_events
};

// Post-filter results and phases.
enum {
  DBGD_FILT_FIRE = 1,
  DBGD_FILT_NOFIRE = 2,
  DBGD_FILT_FIRE_DISARM = 3,
  DBGD_FILT_DISARM = 4,
  DBGD_FILT_NONE = 5,
  DBGD_PHASE_LINK = 0x200,
  DBGD_PHASE_CHECK = 0x400,
};

// Error numbers of the event layer.
enum {
  DBGD_ERR_PARSE = 49100,
  DBGD_ERR_NOCURSOR = 49150,
  DBGD_ERR_NOGROUP = 49151,
  DBGD_ERR_NOHANDLE = 49152,
  DBGD_ERR_HELP = 49161,
  DBGD_ERR_DISPATCH = 49205,
};

// ---------------------------------------------------------------------------
// The fast check every caller makes before asking for a check: the bits of
// the target's low word in masks 0 and 1.
inline bool dbgdFastChk(const dbgdEventGrpBody *b, uint64_t target) {
  uint32_t t = (uint32_t)target;
  return ((b->mask_dbgdEventGrpBody[0] >> (t & 63)) & (b->mask_dbgdEventGrpBody[1] >> ((t >> 6) & 63)) &
          1) != 0;
}

// ---------------------------------------------------------------------------
// Groups.

void dbgdDiagNfy(uint32_t kind, dbgc *ctx);
dbgdEventGrp *dbgdInitEventGrp(dbgc *ctx, dbgdEventGrp **slot, kgsmp *kctx, kghds *heap, uint32_t id,
                               uint32_t flags);
void dbgdInitEventGrpBody(dbgc *ctx, kgsmp *kctx, dbgdEventGrp *grp);
void dbgdDestroyEventGrpBody(dbgc *ctx, kgsmp *kctx, dbgdEventGrp *grp);
void dbgdDestroyEventGrp(dbgc *ctx, kgsmp *kctx, dbgdEventGrp **slot);
dbgdEventGrp *dbgdGetDefaultEventGrp(dbgc *ctx);
dbgdEventGrp *dbgdGetActiveEventGrp(dbgc *ctx);
int dbgdSetActiveEventGrp(dbgc *ctx, dbgdEventGrp *grp, dbgdEventGrpBody **fastchk);
void dbgdEnableIfActiveGrp(dbgc *ctx, dbgdEventGrp *grp);
void dbgdDisableIfActiveGrp(dbgc *ctx, dbgdEventGrp *grp);
void dbgdUpdateFastCheckPtr(dbgc *ctx);
uint32_t dbgdGetNumEvents(dbgdEventGrp *grp);

// Groups in shared memory: synchronisation with a parent group (the
// watermark holds the parent's version seen last) and the repair of a
// group whose change was cut short.
int dbgdSyncEventGrps(dbgc *ctx, dbgdEventGrp *parent, dbgdEventGrp *child, kgsmp *kctx, void *unused,
                      uint64_t *watermark);
void dbgdSyncEventGrpsDirect(dbgc *ctx, dbgdEventGrp *parent, dbgdEventGrp *child, kgsmp *kctx, void *unused,
                             uint64_t *watermark);
void dbgdRecoverEventGrp(kgsmp *kctx, void *unused, kgslt *latch);
void dbgdRecoverEventGrpI(dbgc *ctx, kgsmp *kctx, dbgdEventGrp *grp);

// The settings table. The value argument is handed through and not used.
typedef void (*dbgdDupCbk)(const char *oldspec, const char *newspec);
void dbgdLinkEvent(dbgc *ctx, kgsmp *kctx, dbgdEventNode *node, dbgdEventGrpBody *body, void *value,
                   dbgdDupCbk cbk);
dbgdEventNode *dbgdInsHash(dbgdLink *table, uint32_t nbkt, dbgdEventNode *node, uint32_t *used,
                           void *value, dbgdDupCbk cbk);
dbgdEventNode *dbgdLookupEventNode(dbgdEventGrpBody *body, uint32_t gid, uint64_t target,
                                   uint32_t scopegid, uint64_t scopetarget);
void dbgdUnLinkEvent(dbgc *ctx, kgsmp *kctx, dbgdEventNode *pattern, dbgdEventGrpBody *body);
void dbgdDelEvents(dbgc *ctx, kgsmp *kctx, dbgdEventGrpBody *body, dbgdLink *patterns);
void dbgdCleanUpDiscards(dbgc *ctx, kgsmp *kctx, dbgdEventGrpBody *body);
void dbgdReInitHash(dbgc *ctx, kgsmp *kctx, dbgdEventGrpBody *body, uint32_t nbkt);
void dbgdReComputeHash(dbgc *ctx, dbgdLink *settings, dbgdLink *table, uint32_t nbkt, uint32_t *used);
void dbgdSetBits(uint64_t *desc, uint32_t gid, uint64_t target, int scope);
void dbgdRebuildFastChk(dbgc *ctx, dbgdEventGrpBody *body);

// Copy into a destination's heap, and free.
dbgdEventNode *dbgdCopyEventNode(dbgc *ctx, dbgdEventNode **out, const dbgdEventNode *src, kgsmp *kctx,
                                 dbgdEventGrpBody *dst);
void dbgdCopyArgNode(dbgc *ctx, dbgdArgBlock **out, const dbgdArgBlock *src, kgsmp *kctx, kghds *heap);
void dbgdCopyActList(dbgc *ctx, dbgdActList **out, const dbgdActList *src, kgsmp *kctx, kghds *heap);
void dbgdCopyActNode(dbgc *ctx, dbgdActNode **out, const dbgdActNode *src, kgsmp *kctx, kghds *heap);
void dbgdCopyFilters(dbgc *ctx, dbgdEventNode *dst, const dbgdEventNode *src, kgsmp *kctx, kghds *heap);
int dbgdFreeEventNode(dbgc *ctx, dbgdEventNode **node, kgsmp *kctx, dbgdEventGrpBody *body);
void dbgdFreeArgNode(dbgc *ctx, dbgdArgBlock **blk, kgsmp *kctx, kghds *heap);
void dbgdFreeActList(dbgc *ctx, dbgdActList **list, kgsmp *kctx, kghds *heap);
void dbgdFreeFilters(dbgc *ctx, dbgdEventNode *node, kgsmp *kctx, kghds *heap);

// Utilities.
void dbgdutlHeapAlloc(dbgc *ctx, kghds *parent, uint32_t nbkt, kghds **out);
void dbgdutlHeapFree(dbgc *ctx, kghds *parent, kghds **heap);
int dbgdutlStr2Ub4(const char *text, uint32_t *value);

// ---------------------------------------------------------------------------
// The check.

uint32_t dbgdChkEventInt(dbgc *ctx, dbgdEventGrpBody *body, uint32_t gid, uint64_t target,
                         dbgdArgBlock **payload);
int dbgdChkEvent(void);
int dbgdApplyPostFilters(dbgc *ctx, dbgdEventNode *node, uint32_t grpid, uint32_t phase);
int dbgdOccFilterCbk(dbgc *ctx, dbgdArgBlock *blk, uint32_t gid, uint64_t target, uint32_t grpid);
int dbgdCskFilterCbk(dbgc *ctx, dbgdArgBlock *blk, uint32_t gid, uint64_t target, uint32_t grpid);
int dbgdTagFilterCbk(dbgc *ctx, dbgdArgBlock *blk, uint32_t gid, uint64_t target, uint32_t grpid);
int dbgdErrArgFilterCbk(dbgc *ctx, dbgdArgBlock *blk, uint32_t gid, uint64_t target, uint32_t grpid);
int dbgdTargetFuncEnum(dbgc *ctx, dbgdArgBlock *blk, uint64_t *target);
int dbgdTargetFuncUb4(dbgc *ctx, dbgdArgBlock *blk, uint64_t *target);
int dbgdTargetFuncUb8(dbgc *ctx, dbgdArgBlock *blk, uint64_t *target);
uint32_t dbgdGetCurrentEventId(dbgc *ctx);
uint64_t dbgdGetCurrentTargetId(dbgc *ctx);

// ---------------------------------------------------------------------------
// Actions.

int dbgdProcessEventActions(dbgc *ctx, kgsmp *kctx, dbgdEventNode *node);
uint32_t dbgdRunActions(dbgc *ctx, dbgdActList *list);
uint32_t dbgdaRunAction(dbgc *ctx, dbgdActNode *node);
uint32_t dbgdaExecuteAction(dbgc *ctx, const ActDef *def, uint32_t gid, dbgdArgBlock *blk, int reraise);
int dbgdaAsyncDispatch(dbgc *ctx, dbgdArgBlock *blk, uint32_t gid);
uint32_t dbgdaAsyncReceive(dbgc *ctx, uint32_t gid, void **vals, const uint32_t *lens, uint32_t count);
const ActDef *dbgdaGetActionDef(dbgc *ctx, const char *lib, const char *name, uint32_t *gid);
const ActDef *dbgdaGetNextActionDef(dbgc *ctx, uint32_t lib, uint32_t *cursor);
const char *dbgdaActNameFromId(dbgc *ctx, uint32_t gid);
int dbgdaGetActArgInfo(dbgc *ctx, const char *name, void *unused, uint32_t idx, uint16_t *type,
                       const char **pname);
uint32_t dbgdaNullActFunc(dbgc *ctx, dbgdArgBlock *blk);
uint32_t dbgdaNullDeriveFunc(dbgc *ctx, const char *value, void *dst, uint32_t len);
// Bytes an argument of the parameter takes in an action's run block.
uint32_t dbgdapGetArgLen(const dbgdParamDef *pd);
uint32_t dbgdapGetActArgLen(const ActDef *def);
uint32_t dbgdapIsValidAction(dbgc *ctx, const char *lib, const char *name, const ActDef **def);
enum { DBGDA_VALUE_AREA = 4112 };

// ---------------------------------------------------------------------------
// Scopes.

int dbgdEnterScopeInt(dbgc *ctx, uint32_t gid, uint64_t target);
int dbgdExitScopeInt(dbgc *ctx, uint32_t gid, uint64_t target);
void dbgdRebuildScope(dbgc *ctx, kgsmp *kctx, dbgdEventGrpBody *body, int quiet);
void dbgdResetScopePayload(dbgdEventNode *scope);

// ---------------------------------------------------------------------------
// Error-number events: the verify block of kg_event.

struct dbgdKgErrBlk {
  uint32_t simple_dbgdKgErrBlk;
  uint32_t lifetime_dbgdKgErrBlk;
  uint32_t armcount_dbgdKgErrBlk;
  uint32_t level_dbgdKgErrBlk;
  uint32_t traceinc_dbgdKgErrBlk;
  uint32_t reserved_dbgdKgErrBlk;
  uint32_t expired_dbgdKgErrBlk;
};
static_assert(sizeof(dbgdKgErrBlk) == 28, "error-event block is seven words");

int dbgdKalvoErrMarshall(dbgc *ctx, dbgdArgBlock *blk);
int dbgdChkMarshallArg(dbgdArgBlock *blk, dbgdKgErrBlk *eblk, uint32_t *level);
uint32_t dbgdChkEventKgErr(dbgc *ctx, dbgdEventGrpBody *body, int32_t err);

// ---------------------------------------------------------------------------
// Help and dumps.

int dbgdHelp(dbgc *ctx, const char *topic, const char *name, uint32_t unused);
void dbgdSyntaxHelp(dbgc *ctx);
void dbgdEventHelp(dbgc *ctx, int kind, const char *name);
void dbgdActionHelp(dbgc *ctx, const char *name);
void dbgdParamHelp(dbgc *ctx, const dbgdParamDef *const *params, uint16_t count, uint32_t indent, int indentFirst);
void dbgdPrintHelpMsg(dbgc *ctx, dbgdPrsCtx *pc);
void dbgdDmpEventsDiagInfo(dbgc *ctx);
void dbgdDmpEventGrp(dbgc *ctx, dbgdEventGrp *grp, const char *desc);

}  // extern "C"

#endif
