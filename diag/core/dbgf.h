// Definition records of the registry: what each library's compiled-in
// tables hold, one record type per definition kind, and the global
// identifier (gid) that names a record: library << 24 | kind << 16 | index.
#ifndef QUILL_DIAG_CORE_DBGF_H
#define QUILL_DIAG_CORE_DBGF_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct dbgc;
struct kghds;
struct dbgdArgBlock;

// Libraries 1..19; kinds 5..28; index 1..65535 (0 means none).
enum {
  DBGF_LIB_COUNT = 20,      // library ids 0..19
  DBGF_KIND_COUNT = 29,     // kind rows 0..28
  DBGF_ALL_LIBS = 256,      // "every library" in iterations and lookups
};

enum dbgfLib {
  DBGF_LIB_KORVI = 1,       // this framework
  DBGF_LIB_KALVO = 2,
  DBGF_LIB_KALVOSV = 3,
  DBGF_LIB_BREVIN = 4,      // the kernel layer
  DBGF_LIB_HVDCI = 5,       // the repository command interpreter
  DBGF_LIB_TARIM = 6,       // the client layer
  DBGF_LIB_QUARN1 = 13,
  DBGF_LIB_QUARN2 = 14,
  DBGF_LIB_QUARN3 = 15,
};

enum dbgfKind {
  DBGF_KIND_COMP = 5,
  DBGF_KIND_ATTR = 6,
  DBGF_KIND_TAG = 7,
  DBGF_KIND_FCRULE = 8,
  DBGF_KIND_FAC = 9,
  DBGF_KIND_EXTERR = 10,
  DBGF_KIND_PROBKEY = 11,
  DBGF_KIND_ACTION = 12,
  DBGF_KIND_RULE = 13,
  DBGF_KIND_MDKEY = 14,
  DBGF_KIND_PKIMP = 15,
  DBGF_KIND_OPER = 16,
  DBGF_KIND_IMPACT = 17,
  DBGF_KIND_USERACT = 18,
  DBGF_KIND_USERACTPRM = 19,
  DBGF_KIND_USERINCTYPE = 20,
  DBGF_KIND_USERINCACTMAP = 21,
  DBGF_KIND_EVENT = 22,
  DBGF_KIND_RECFMTCB = 23,
  DBGF_KIND_TRCPOOL = 24,
  DBGF_KIND_INTERRFLG = 25,
  DBGF_KIND_FASTRULE = 26,
  DBGF_KIND_GCSOURCE = 27,
  DBGF_KIND_FCACTV = 28,
};

constexpr uint32_t dbgfGid(uint32_t lib, uint32_t kind, uint32_t index) {
  return lib << 24 | kind << 16 | index;
}
constexpr uint32_t dbgfGidLib(uint32_t gid) { return gid >> 24; }
constexpr uint32_t dbgfGidKind(uint32_t gid) { return (gid >> 16) & 0xff; }
constexpr uint32_t dbgfGidIndex(uint32_t gid) { return gid & 0xffff; }

// Component (kind 5).
struct CompDef {
  uint64_t flags;
  const char *name;
  const char *desc;
  uint32_t parent;                  // gid of the parent component, 0 at the top
  const char *const *prefixes;      // NULL-terminated; may be NULL
};

// Attribute (kind 6). The dump callback gets the dump context, the
// attribute's gid and a pointer to the stored value.
typedef int (*dbgaDumpCbf)(dbgc *ctx, void *dmpctx, uint32_t gid, const void *value);
struct AttrDef {
  uint64_t flags;
  const char *name;
  const char *fmt;
  dbgaDumpCbf dump;
  const char *desc;
};

// Tag (kind 7).
struct TagDef {
  const char *name;
};

// Flood-control rule (kind 8). 0xffff in a count control keeps its default.
struct FCRuleDef {
  uint16_t type;                    // 1 error rule, 2 action rule, 4 per problem key
  const char *name;
  const char *probkey;
  uint32_t actgid;
  uint16_t n, l, r, m, t;
};

// Facility (kind 9).
struct FacDef {
  const char *name;
};

// Handled external error (kind 10).
struct ExtErrDef {
  uint32_t facgid;
  uint32_t errnum;
  uint32_t flags;
  const char *name;
};

// Problem key (kind 11).
struct ProbKeyDef {
  uint32_t facgid;
  uint32_t errnum;
  const char *const *args;          // leading argument texts
  uint32_t nargs;
  uint32_t nkeyargs;                // error arguments put into the key
  const char *name;                 // may be NULL
};

// Parameter of an event or an action.
enum dbgdParamType {
  DBGD_PRM_STRING = 1,
  DBGD_PRM_UB4 = 2,
  DBGD_PRM_UB8 = 3,
  DBGD_PRM_POINTER = 4,
  DBGD_PRM_DERIVED = 5,
  DBGD_PRM_ENUM = 6,
};
enum { DBGD_PRM_MANDATORY = 0x1, DBGD_PRM_FILE = 0x2 };
typedef uint32_t (*dbgdDeriveCbf)(dbgc *ctx, const char *value, void *dst, uint32_t len);
struct dbgdParamDef {
  const char *name;
  uint32_t type;                    // dbgdParamType, 16 bits used
  uint32_t flags;
  uint32_t maxlen;                  // strings: maximum characters, 0 no limit
  const char *const *values;        // enumeration value names
  uint32_t nvalues;
  dbgdDeriveCbf derive;
};

// Debug action (kind 12).
enum { DBGD_ACT_LIB = 0x1, DBGD_ACT_ASYNC = 0x2, DBGD_ACT_NOHELP = 0x4 };
typedef uint32_t (*dbgdActCbf)(dbgc *ctx, dbgdArgBlock *args);
typedef int (*dbgdVerifyCbf)(dbgc *ctx, dbgdArgBlock *args);
struct ActDef {
  const char *name;
  const dbgdParamDef *const *params;
  uint32_t nparams;                 // 16 bits used
  uint32_t flags;
  uint32_t vbsize;
  dbgdActCbf fn;
  dbgdVerifyCbf verify;
  const char *desc;
};

// Extractor rule of the old form (kind 13); never read.
struct RuleDef {
  const char *name;
};

// Metadata key (kind 14).
struct MDKeyDef {
  uint32_t flags;
  void (*value)(void);
  uint32_t attrgid;
  const char *name;
  void *spare;
};

// Problem-key impacts (kind 15).
struct PKImpDef {
  uint32_t flags;
  const char *probkey;
  uint32_t impacts[4];
  uint32_t (*impact)(const void *errdesc);
};

// Operation (kind 16).
struct OpDef {
  uint64_t flags;
  const char *name;
  const char *desc;
  const uint32_t *ops;              // 0-terminated list of operation gids, or NULL
};

// Impact (kind 17).
struct ImptDef {
  uint64_t flags;
  const char *name;
  uint32_t scope;
  uint32_t severity;                // 0 by scope, 1 warning, 2 critical
  const char *desc;
};

// User actions, their parameters, user incident types and their map
// (kinds 18..21).
struct UserActDef {
  const char *name;
  const char *comp;
  const char *driver;
  const char *command;
  const char *desc;
  const char *ddesc;
  uint32_t type;
  uint32_t nparams;
  uint32_t result;
};
struct UserActPrmDef {
  const char *name;
  uint32_t actgid;
  const char *prmname;
  uint32_t pos;
  const char *desc;
  uint32_t flags;
  const char *dflt;
};
struct UserIncTypeDef {
  const char *name;
  const char *desc;
  const char *compgrp;
  const char *display;
};
struct UserIncActMapDef {
  const char *name;
  uint32_t inctype;
  uint32_t action;
};

// Event (kind 22).
enum {
  DBGD_EVT_PARAMS = 0x1,
  DBGD_EVT_TARGETED = 0x2,
  DBGD_EVT_SCOPE = 0x4,
  DBGD_EVT_MORPH = 0x8,
  DBGD_EVT_FILTER = 0x100,
  DBGD_EVT_FILTER_ADD = 0x200,
  DBGD_EVT_FILTER_CHECK = 0x400,
  DBGD_EVT_NOHELP = 0x800,
};
typedef int (*dbgdFilterCbf)(dbgc *ctx, dbgdArgBlock *args, uint32_t evtgid, uint64_t target,
                             uint32_t grpid);
typedef int (*dbgdTargetCbf)(dbgc *ctx, dbgdArgBlock *args, uint64_t *target);
typedef int (*dbgdTargetsCbf)(dbgc *ctx, kghds *heap, dbgdArgBlock *args, void **state,
                              const char **name, uint64_t *target);
struct EventDef {
  uint32_t lib;
  const char *name;
  uint32_t kflags;
  const dbgdParamDef *const *params;
  uint32_t nparams;                 // 16 bits used
  const dbgdParamDef *const *tparams;
  uint32_t ntparams;                // 16 bits used
  uint32_t vbsize;
  dbgdFilterCbf filter;
  dbgdTargetCbf target;
  dbgdTargetsCbf targets;
  dbgdVerifyCbf verify;
  const char *desc;
  const char *usage;
};

// Trace-record format callback (kind 23).
struct RecFmtCbDef {
  const char *name;
  uint32_t compgid;
  int (*fmt)(dbgc *ctx, void *fmtctx, uint32_t compgid, uint16_t opcode, const uint64_t *data, uint32_t len,
             uint32_t reserved);
  void *w1;
  void *w2;
};

// Trace pool (kind 24): three descriptive words, then the pool callbacks
// create, destroy and the five buffer operations.
struct TrcPoolDef {
  const char *name;
  const void *desc1;
  const void *desc2;
  void (*cb[7])(void);
};

// Internal-error flags (kind 25).
struct IntErrFlgDef {
  uint32_t facgid;
  uint32_t errnum;
  const char *name;                 // first-argument text
  uint32_t flags;
};

// Fast rule (kind 26).
struct dbgeFastRuleDef {
  const uint32_t *conds;            // 0-terminated
  const uint64_t *intargs;
  const char *const *strargs;
  const uint32_t *actids;           // 0-terminated
  const char *const *actargs;
  void *reserved;
  const char *name;
};

// General-configuration source (kind 27).
struct DBGGCSourceDef {
  uint32_t reserved;
  int (*capture)(dbgc *ctx, void *state, const char *name);
  const char *name;
};

// Flood-control activation (kind 28).
struct FCActvDef {
  const char *name;
  const char *probkey;
  uint32_t actgid;
  int (*qualify)(dbgc *ctx, const void *errdesc);
};

}  // extern "C"

#endif
