// User actions: their six relations and records, the seeding of the
// definitions from the registry, the row operations and the readiness
// rule, the public operations and the run of one invocation.
#ifndef QUILL_DIAG_EXTRACTOR_DBGEUM_H
#define QUILL_DIAG_EXTRACTOR_DBGEUM_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/ldi.h"

extern "C" {

struct dbgc;
struct pathinfo;

enum : uint32_t {
  DBGEUM_RID_ACTDEF = 32, DBGEUM_RID_PRMDEF = 33, DBGEUM_RID_ACT = 34, DBGEUM_RID_PRM = 35,
  DBGEUM_RID_INCTYPE = 36, DBGEUM_RID_INCACTMAP = 37,
};
enum : int32_t {
  DBGEU_ERR_ARG = 49301,          // argument position
  DBGEU_ERR_NOACT = 49302,        // incident, action, invocation [, position]
  DBGEU_ERR_NODEF = 49303,        // action name or gid
  DBGEU_ERR_NOPRMDEF = 49305,     // gid, or action name and position
  DBGEU_ERR_TOOLONG = 49306,      // argument position, length, maximum
  DBGEU_ERR_LOGIN = 49307,        // argument position, length, maximum
  DBGEU_ERR_BLOCK = 49309,        // block start, user, result
  DBGEU_ERR_NOINC = 49312,
  DBGEU_ERR_SETONCE = 49313,      // action name, position
  DBGEU_ERR_INCOMPLETE = 49314,
  DBGEU_ERR_NOTYPE = 49315,       // type name
  DBGEU_ERR_SCRIPT = 49316,       // script path, why it is refused
  DBGEU_ERR_SCRIPTRUN = 49317,    // script, how it ended, status or signal
};
// Limits of a run: parameter values fit a 256-byte slot with their
// terminator, a run takes at most 8 parameters.
enum : uint32_t {
  DBGEU_MAX_PRM = 8, DBGEU_VALUE_MAX = 255, DBGEU_BLOCK_MAX = 2000, DBGEU_SCRIPT_MAX = 127,
  DBGEU_LEVEL_MAX = 30, DBGEU_LOGIN_MAX = 30,
};
enum : uint32_t { DBGEU_ST_INCOMPLETE = 0, DBGEU_ST_READY = 1, DBGEU_ST_STARTED = 2, DBGEU_ST_SUCCESS = 3,
                  DBGEU_ST_FAILURE = 4 };
// Parameter definition flags: 1 set once, 2 no default row.
enum : uint32_t { DBGEU_PF_SETONCE = 0x1, DBGEU_PF_NODEFAULT = 0x2 };

#pragma pack(push, 4)
struct dbgeumactdef {             // GXK_USER_ACTION_DEF, 896 bytes
  char action_name[32];
  uint16_t action_name_len;
  char component_name[32];
  uint16_t component_name_len;
  char driver[32];
  uint16_t driver_len;
  char command[130];
  uint16_t command_len;
  char description[130];
  uint16_t description_len;
  char detailed_description[514];
  uint16_t detailed_description_len;
  uint32_t action_type;
  uint32_t result_type;
  uint32_t num_parameters;
};
struct dbgeumprmdef {             // GXK_USER_ACTION_PARAMETER_DEF, 468 bytes
  char action_name[32];
  uint16_t action_name_len;
  char parameter_name[32];
  uint16_t parameter_name_len;
  uint32_t position;
  char description[130];
  uint16_t description_len;
  uint32_t flags;
  char dflt[256];
  uint16_t dflt_len;
};
struct dbgeumact {                // GXK_USER_ACTION, 108 bytes
  uint64_t incident_id;
  char action_name[32];
  uint16_t action_name_len;
  uint32_t invocation_id;
  uint32_t status;
  uint32_t action_source;
  uint32_t flags;                 // not stored
  ldidate invocation_time;
  uint16_t invocation_time_len;
  ldidate finish_time;
  uint16_t finish_time_len;
};
struct dbgeumprm {                // GXK_USER_ACTION_PARAMETER, 348 bytes
  uint64_t incident_id;
  char action_name[32];
  uint16_t action_name_len;
  uint32_t invocation_id;
  char parameter_name[32];
  uint16_t parameter_name_len;
  uint32_t position;
  char parameter_value[256];
  uint16_t parameter_value_len;
};
struct dbgeuminctype {            // GXK_USER_INCIDENT_TYPE, 166 bytes
  char type_name[32];
  uint16_t type_name_len;
  char description[130];
  uint16_t description_len;
};
struct dbgeummap {                // GXK_USER_INCIDENT_ACTION_MAP, 68 bytes
  char type_name[32];
  uint16_t type_name_len;
  char action_name[32];
  uint16_t action_name_len;
};
#pragma pack(pop)

static_assert(sizeof(dbgeumactdef) == 896 && offsetof(dbgeumactdef, command) == 102);
static_assert(offsetof(dbgeumactdef, detailed_description_len) == 880 && offsetof(dbgeumactdef, action_type) == 884);
static_assert(offsetof(dbgeumactdef, num_parameters) == 892);
static_assert(sizeof(dbgeumprmdef) == 468 && offsetof(dbgeumprmdef, position) == 68);
static_assert(offsetof(dbgeumprmdef, description_len) == 202 && offsetof(dbgeumprmdef, flags) == 204);
static_assert(offsetof(dbgeumprmdef, dflt) == 208 && offsetof(dbgeumprmdef, dflt_len) == 464);
static_assert(sizeof(dbgeumact) == 108 && offsetof(dbgeumact, invocation_id) == 44);
static_assert(offsetof(dbgeumact, flags) == 56 && offsetof(dbgeumact, invocation_time) == 60);
static_assert(offsetof(dbgeumact, invocation_time_len) == 80 && offsetof(dbgeumact, finish_time_len) == 104);
static_assert(sizeof(dbgeumprm) == 348 && offsetof(dbgeumprm, parameter_name) == 48);
static_assert(offsetof(dbgeumprm, position) == 84 && offsetof(dbgeumprm, parameter_value_len) == 344);
static_assert(sizeof(dbgeuminctype) == 166 && offsetof(dbgeuminctype, description_len) == 164);
static_assert(sizeof(dbgeummap) == 68 && offsetof(dbgeummap, action_name_len) == 66);

// The detail of one invocation, indexed by position (slot 0 stays empty).
struct dbgeumdetail {
  dbgeumactdef def;
  dbgeumprmdef prmdef[DBGEU_MAX_PRM + 1];
  dbgeumact act;
  dbgeumprm prm[DBGEU_MAX_PRM + 1];
};

// The state of one run.
struct dbgeumExecCtx {
  uint64_t incident_id;
  char user[31];
  char password[31];
  uint32_t mode;
  char block[DBGEU_BLOCK_MAX + 1];
  char base[256];
  char home[256];
  char actdir[256];
  char actdir2[256];
  char driver[256];
  char command[256];
  char values[DBGEU_MAX_PRM][256];
  uint32_t nprm;
};

// The client call table's slots as the procedural runner calls them.
typedef int32_t dbgeutci_init(uint32_t, void *, void *, void *, void *);                       // 0
typedef int32_t dbgeutci_halloc(void *env, void **hp, uint32_t type, size_t, void **);         // 1
typedef int32_t dbgeutci_hfree(void *hp, uint32_t type);                                       // 2
typedef int32_t dbgeutci_envcreate(void **envp, uint32_t, size_t, void **);                    // 3
typedef int32_t dbgeutci_attach(void *srv, void *err, const char *link, int32_t len, uint32_t); // 4
typedef int32_t dbgeutci_detach(void *srv, void *err, uint32_t);                                // 5
typedef int32_t dbgeutci_sessbegin(void *svc, void *err, void *sess, uint32_t cred, uint32_t mode); // 6
typedef int32_t dbgeutci_sessend(void *svc, void *err, void *sess, uint32_t);                   // 7
typedef int32_t dbgeutci_prepare(void *stmt, void *err, const char *text, uint32_t len, uint32_t syntax,
                                 uint32_t mode);                                                // 8
typedef int32_t dbgeutci_execute(void *svc, void *stmt, void *err, uint32_t iters, uint32_t rowoff,
                                 const void *, void *, uint32_t mode);                          // 9
typedef int32_t dbgeutci_errget(void *err, uint32_t rec, char *state, int32_t *code, char *buf, uint32_t size,
                                uint32_t type);                                                 // 10
typedef int32_t dbgeutci_attrset(void *h, uint32_t htype, void *value, uint32_t size, uint32_t attr,
                                 void *err);                                                    // 11
typedef int32_t dbgeutci_bindpos(void *stmt, void **bind, void *err, uint32_t pos, void *value, int32_t size,
                                 uint16_t dtype, void *ind, uint16_t *alen, uint16_t *rcode, uint32_t maxarr,
                                 uint32_t *curele, uint32_t mode);                              // 12
enum : uint32_t { DBGEU_HT_ENV = 1, DBGEU_HT_ERROR = 2, DBGEU_HT_SVCCTX = 3, DBGEU_HT_STMT = 4,
                  DBGEU_HT_SERVER = 8, DBGEU_HT_SESSION = 9 };

// Seeding and schema (raise on failure).
int dbgeumPopulateActDef(dbgc *ctx);
int dbgeumPopulatePrmDef(dbgc *ctx);
int dbgeumPopulateIncTyp(dbgc *ctx);
int dbgeumPopulateIncActMap(dbgc *ctx);
int dbgeumPopulateFromIlcts(dbgc *ctx);
int dbgeumPopulateFromIlctsTst(dbgc *ctx);
int dbgeumCheckCnameActive(dbgc *ctx, const char *cname, int test);
const char *dbgeumGetProdName(dbgc *ctx);
int dbgeumCreateSchema(dbgc *ctx);
int dbgeumDestroySchema(dbgc *ctx);
const char *dbgeumGetTypeStr(dbgc *ctx, uint32_t code);
const char *dbgeumGetResultStr(dbgc *ctx, uint32_t code);
const char *dbgeumGetStatusStr(dbgc *ctx, uint32_t code);
const char *dbgeumGetSourceStr(dbgc *ctx, uint32_t code);

// Readers: 1 and the first matching row, or 0 and a cleared record.
int dbgeumReadActionDef(dbgc *ctx, const char *name, uint16_t len, dbgeumactdef *rec);
int dbgeumReadActionPrmDef(dbgc *ctx, const char *name, uint16_t len, uint32_t pos, dbgeumprmdef *rec);
int dbgeumReadAction(dbgc *ctx, uint64_t iid, const char *name, uint16_t len, uint32_t invid, dbgeumact *rec);
int dbgeumReadActionPrm(dbgc *ctx, uint64_t iid, const char *name, uint16_t len, uint32_t invid, uint32_t pos,
                        dbgeumprm *rec);
int dbgeumReadIncidentType(dbgc *ctx, const char *name, uint16_t len, dbgeuminctype *rec);
uint32_t dbgeumCntActionPrm(dbgc *ctx, uint64_t iid, const char *name, uint16_t len, uint32_t invid);
uint32_t dbgeumCntActionInv(dbgc *ctx, uint64_t iid, const char *name, uint16_t len);
int dbgeumReadActionDetail(dbgc *ctx, uint64_t iid, const char *name, uint16_t len, uint32_t invid,
                           dbgeumdetail *detail);
uint32_t dbgeumChkActionPrm(dbgc *ctx, uint64_t iid, const char *name, uint16_t len, uint32_t invid);
int dbgeumVerifyMappedActions(dbgc *ctx, const char *type, uint16_t len);
int dbgeumAddMappedActions(dbgc *ctx, const char *type, uint16_t len, uint64_t iid);

// Writers (raise on failure).
int dbgeumUpsertActDef(dbgc *ctx, dbgeumactdef *rec);
int dbgeumUpsertPrmDef(dbgc *ctx, dbgeumprmdef *rec);
int dbgeumUpsertIncTyp(dbgc *ctx, dbgeuminctype *rec);
int dbgeumUpsertIncActMap(dbgc *ctx, dbgeummap *rec);
int dbgeumUpsertAct(dbgc *ctx, dbgeumact *rec);
int dbgeumUpsertPrm(dbgc *ctx, dbgeumprm *rec);
int dbgeumUpdateAct(dbgc *ctx, dbgeumact *rec);
int dbgeumInsertAny(dbgc *ctx, uint32_t rid, void *rec);
int dbgeumInsertActDef(dbgc *ctx, dbgeumactdef *rec);
int dbgeumInsertPrmDef(dbgc *ctx, dbgeumprmdef *rec);
int dbgeumInsertAct(dbgc *ctx, dbgeumact *rec);
int dbgeumInsertPrm(dbgc *ctx, dbgeumprm *rec);

// Public operations: 1, or 0 with the error kept (0 at once without a
// context).
int dbgeuAddActionDef(dbgc *ctx, dbgeumactdef *defs, uint16_t ndefs, dbgeumprmdef *prms, uint16_t nprms);
int dbgeuAddActions(dbgc *ctx, dbgeumact *acts, uint16_t nacts, dbgeumprm *prms, uint16_t nprms);
int dbgeuAddActionRec(dbgc *ctx, uint64_t iid, uint32_t gid, uint32_t source, uint32_t flags);
int dbgeuAddParameterRec(dbgc *ctx, uint64_t iid, uint32_t gid, const char *value, uint16_t len);
int dbgeuSetParameters(dbgc *ctx, dbgeumprm *prms, uint16_t nprms);
int dbgeuCreateIncident(dbgc *ctx, const char *type, uint64_t *iid);

// Running one invocation.
int dbgeuExecuteAction(dbgc *ctx, uint64_t iid, const char *name, uint32_t invid, const char *user,
                       const char *password, uint32_t mode);
int dbgeumExecuteAction(dbgc *ctx, uint64_t iid, const char *name, uint32_t invid, const char *user,
                        const char *password, uint32_t mode);
int dbgeumNameDirectory(dbgc *ctx, pathinfo *pi, uint64_t iid, const char *name, uint16_t len, uint32_t invid);
int dbgeumCreateDirectory(dbgc *ctx, pathinfo *pi, uint64_t iid, const char *name, uint16_t len, uint32_t invid);
int dbgeumWriteActionArgs(dbgc *ctx, dbgeumExecCtx *ec);
int dbgeumExecuteActionPerl(dbgc *ctx, dbgeumExecCtx *ec);
int dbgeumExecuteActionTci(dbgc *ctx, dbgeumExecCtx *ec);
int dbgeumExecuteTciQvsql(dbgc *ctx, const char *block, const char *user, const char *password, uint32_t mode);
int dbgeumCheckTciErr(dbgc *ctx, void *errhp, int32_t status);
// Runs the words (null-terminated; words[0] the program) as one process
// without a shell and waits; a failed start, a nonzero exit or a death by
// signal raises.
int dbgeueExec(dbgc *ctx, const char *const *words);
// Runs the command that dbgeueExec checked: the words as an argument vector.
int dbgeueExecInternal(dbgc *ctx, const char *const *words);

}  // extern "C"

#endif
