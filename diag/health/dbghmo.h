// Health-check objects: the default memory callbacks, information lists
// (named parameters of a run, finding or recommendation, with their text
// form "name=value;name=value") and message groups with their formatting.
#ifndef QUILL_DIAG_HEALTH_DBGHMO_H
#define QUILL_DIAG_HEALTH_DBGHMO_H

#include <cstddef>
#include <cstdint>

#include "diag/health/dbghmm.h"

extern "C" {

struct dbgc;
struct lmshd;
struct lxlhd;
struct lxglo;
struct dbgripitcx;
struct dbgrippred;

// Memory callbacks: (context, size, zero-fill flag, comment) and
// (context, address, comment).
typedef void *dbghmo_alloc_cbf(dbgc *ctx, size_t size, uint32_t zero, const char *comment);
typedef void dbghmo_free_cbf(dbgc *ctx, void *mem, const char *comment);
// Freeable chunks of the context's heap; no error frame of their own.
void *dbghmo_alloc(dbgc *ctx, size_t size, uint32_t zero, const char *comment);
void dbghmo_free(dbgc *ctx, void *mem, const char *comment);

// Information list entry flags.
enum : uint32_t { DBGHMO_IFL_EMPTY = 0x1, DBGHMO_IFL_UNINIT = 0x2, DBGHMO_IFL_HASHED = 0x4 };
// Number kinds.
enum : uint32_t { DBGHMO_NUM_UB4 = 0, DBGHMO_NUM_UB8 = 1 };
// The capacity the owners read lists with.
enum : uint32_t { DBGHMO_IFL_READ_CAP = 30 };

struct dbghmo_infolist {
  uint32_t type;                   // owner kind: 0 run, 2 finding, 3 recommendation
  uint32_t nameid;                 // owner name id (in memory only)
  uint64_t info_id;
  uint32_t flags;
  dbghmm_inforec *recs;            // num_alloc entries, null when 0
  uint32_t num_alloc;
  uint32_t num_used;
};

// In an error frame of their own: 1, or 0 with the error kept.
int dbghmo_infolist_allocate_object(dbgc *ctx, uint32_t type, uint32_t nameid, uint32_t num_alloc,
                                    dbghmo_alloc_cbf *alloc, dbghmo_infolist **out);
int dbghmo_infolist_free_object(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_infolist **objpp);
int dbghmo_infolist_param_add_text(dbgc *ctx, dbghmo_infolist *obj, const char *name, const char *value,
                                   uint16_t vlen, uint32_t hashed);
int dbghmo_infolist_param_add_number(dbgc *ctx, dbghmo_infolist *obj, const char *name, uint32_t kind,
                                     const void *valuep, uint32_t hashed);
int dbghmo_infolist_param_get_text(dbgc *ctx, dbghmo_infolist *obj, const char *name, char *value,
                                   uint16_t *vlen);
int dbghmo_infolist_param_get_number(dbgc *ctx, dbghmo_infolist *obj, const char *name, uint32_t kind,
                                     void *valuep);
int dbghmo_infolist_param_update_text(dbgc *ctx, dbghmo_infolist *obj, const char *name, const char *value,
                                      uint16_t vlen);
int dbghmo_infolist_mark_uninitialized(dbgc *ctx, dbghmo_infolist *obj);
int dbghmo_read_ifl_obj_byid(dbgc *ctx, uint64_t info_id, uint32_t type, uint32_t nameid, uint32_t num_alloc,
                             dbghmo_alloc_cbf *alloc, dbghmo_infolist **out);
// Without a frame: errors reach the caller's frame.
int dbghmo_infolist_set_id(dbgc *ctx, dbghmo_infolist *obj, uint64_t info_id);
int dbghmo_infolist_get_textvalue_object(dbgc *ctx, dbghmo_infolist *obj, dbghmo_alloc_cbf *alloc,
                                         char **text, uint32_t *len);
int dbghmo_infolist_validate_text(dbgc *ctx, uint32_t type, uint32_t nameid, const char *text, uint32_t len,
                                  uint32_t *num_params);
int dbghmo_infolist_construct_object(dbgc *ctx, uint32_t type, uint32_t nameid, const char *text, uint32_t len,
                                     dbghmo_alloc_cbf *alloc, dbghmo_infolist **out);
void dbghmo_compare_ifl_objects(const dbghmo_infolist *a, const dbghmo_infolist *b, uint32_t *equal);
// "%llu" of value into buf (at least 21 bytes); the number of characters.
uint32_t dbghmo_ub8totext(char *buf, uint64_t value);

// Message groups.
enum : uint32_t { DBGHMO_MSG_ARGS = 5, DBGHMO_FMT_SIZE = 1024, DBGHMO_TMPL_SIZE = 512 };
struct dbghmo_msgobj {
  uint64_t objid;
  uint64_t grpid;
  lmshd *msgh;                     // message file to format with; null: opened per message
  dbghmm_msgrec *recs;
  uint32_t num_alloc;
  uint32_t num_used;
};

int dbghmo_message_allocate_object(dbgc *ctx, uint16_t num_msgs, dbghmo_alloc_cbf *alloc, dbghmo_msgobj **out);
int dbghmo_message_add_msg(dbgc *ctx, uint32_t msgno, const char *const *args, const uint16_t *lens,
                           dbghmo_msgobj *obj);
int dbghmo_message_initialize_object(dbgc *ctx, uint64_t objid, uint64_t grpid, uint32_t reserved,
                                     dbghmo_msgobj *obj);
int dbghmo_message_free_object(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_msgobj **objpp);
int dbghmo_read_msgobj_bygrpid(dbgc *ctx, uint64_t grpid, uint16_t num_msgs, dbghmo_alloc_cbf *alloc,
                               dbghmo_msgobj **out);
int dbghmo_read_msgobj_mt_bygrpid(dbgc *ctx, uint64_t grpid, uint16_t num_msgs, dbghmo_alloc_cbf *alloc,
                                  dbghmo_msgobj **out, dbgripitcx *itcx, dbgrippred *pred);
int dbghmo_format_msgrec(dbgc *ctx, dbghmm_msgrec *rec, lmshd *msgh, lxlhd *lang, lxglo *glo,
                         dbghmo_alloc_cbf *alloc, char **text, uint32_t *len);
int dbghmo_format_msgobj(dbgc *ctx, dbghmo_msgobj *obj, lxlhd *lang, lxglo *glo, dbghmo_alloc_cbf *alloc,
                         char **text, uint32_t *len);
// Expands a message template into out (at most size - 1 bytes and a zero
// byte); the bytes written before the zero.
uint32_t dbghmo_sprintf(char *out, size_t size, const char *tmpl, lxlhd *lang, lxglo *glo, const char *a1,
                        const char *a2, const char *a3, const char *a4, const char *a5);

// Id cache: ids next .. next + size - 1 were reserved in one sequence
// operation and are handed out in order.
struct dbghmo_scoobj {
  uint64_t next;                   // start of the current block
  uint32_t size;                   // block size
  uint32_t used;                   // ids handed out from the block
};
enum : uint32_t { DBGHMO_SCO_DEFAULT = 20 };

struct dbghmo_runobj {
  dbghmm_runrec rec;
  dbghmo_infolist *ifl;            // parameters, owner kind 0
  dbghmo_infolist *ifl2;           // freed when set; filled by nothing here
  dbghmo_scoobj *sco;              // set by the caller before initialization, or null
};

struct dbghmo_recoobj {
  dbghmm_recorec rec;
  dbghmo_infolist *ifl;            // parameters, owner kind 3, or null
  dbghmo_msgobj *msg;
  dbghmo_scoobj *sco;
};

// Update flag: the run has ended.
enum : uint32_t { DBGHMO_RUN_END = 0x1 };

// Runs, recommendations and the id cache; each in an error frame of its
// own: 1, or 0 with the error kept.
int dbghmo_initialize_run_object(dbgc *ctx, dbghmo_runobj *obj, const char *run_name, const char *check_name,
                                 uint32_t name_id, uint32_t timeout, uint32_t mode, uint32_t flags,
                                 uint64_t src_incident_id, dbghmo_infolist *ifl);
int dbghmo_create_run_object(dbgc *ctx, dbghmo_runobj *obj, uint64_t *run_id);
int dbghmo_update_run_object(dbgc *ctx, dbghmo_runobj *obj, uint32_t flags);
int dbghmo_read_run_obj_byid(dbgc *ctx, uint64_t run_id, uint32_t unused, dbghmo_alloc_cbf *alloc,
                             dbghmo_runobj *obj);
int dbghmo_delete_run_object(dbgc *ctx, uint64_t run_id);
int dbghmo_free_run_object_contents(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_runobj *obj);
int dbghmo_initialize_recommendation_object(dbgc *ctx, dbghmo_recoobj *obj, uint64_t fdg_id, uint64_t run_id,
                                            uint32_t name_id, const char *name, uint32_t type, uint32_t flags,
                                            uint32_t rank, dbghmo_msgobj *msg, uint32_t est_repair_time,
                                            uint32_t unused1, uint32_t act_repair_time, const char *script,
                                            uint32_t unused2, dbghmo_infolist *ifl);
int dbghmo_create_recommendation_object(dbgc *ctx, dbghmo_recoobj *obj, uint64_t *reco_id);
int dbghmo_read_recommendation_object_by_id(dbgc *ctx, uint64_t reco_id, uint32_t unused, dbghmo_alloc_cbf *alloc,
                                            dbghmo_recoobj *obj);
int dbghmo_delete_recommendation_object(dbgc *ctx, uint64_t reco_id);
int dbghmo_free_recommendation_object_contents(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_recoobj *obj);
int dbghmo_sco_alloc_and_populate_object(dbgc *ctx, dbghmo_alloc_cbf *alloc, uint32_t block, dbghmo_scoobj **out);
int dbghmo_sco_get_seq_id(dbgc *ctx, dbghmo_scoobj *sco, uint64_t *id);
int dbghmo_sco_free_object(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_scoobj **scopp);
// The hash of the hashed parameters, sorted by name (stable); 0 when none.
int dbghmo_get_hash_code(dbgc *ctx, const dbghmo_infolist *ifl, uint64_t *hash);
// Prepare callback of the run update; its context is a dbghmm_cbpair.
uint32_t dbghmo_update_run_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
// The relation DML driver with lock time-outs retried (300 attempts): 1,
// or 0 with the driver's errors on the stack.
typedef uint32_t dbghmo_dmlcbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
int dbghmo_dmldrv(dbgc *ctx, uint32_t action, uint32_t rid, void *buf, dbgrippred *pred, dbghmo_dmlcbf *cb,
                  void *cbctx);

// Findings.
enum : uint32_t {
  DBGHMO_FDG_DUP = 0x2,            // object flag: stands for a finding stored earlier
  DBGHMO_FDG_ANYSTATUS = 0x4,      // object flag: the duplicate search takes any status
  DBGHMO_FDGREC_DUP = 0x1,         // record flag: a duplicate report
  DBGHMO_FDG_OPEN = 0,
  DBGHMO_FDG_CLOSED = 1,
  DBGHMO_CLOSE_LAST_CHILD = 5,
  DBGHMO_UPD_ADD_CHILD = 0x1,
  DBGHMO_FDGSET_READ_CAP = 20,
  DBGHMO_FDGSET_GROW = 10,
};

struct dbghmo_fdgobj {
  dbghmm_fdgrec rec;
  dbghmo_infolist *ifl;            // owner kind 2, the finding's name id
  dbghmo_msgobj *msg;
  dbghmo_msgobj *dmsg;             // damage messages, or null
  dbghmo_scoobj *sco;
  uint32_t flags;                  // DBGHMO_FDG_*
  uint64_t fdg_id;                 // the finding the object stands for
  dbghmo_fdgobj *parent;
};

struct dbghmo_fdgsetobj {
  uint64_t set_id;
  uint64_t *ids;
  uint32_t num_alloc;
  uint32_t num_used;
};

int dbghmo_initialize_fdg_object(dbgc *ctx, dbghmo_fdgobj *obj, uint64_t run_id, uint32_t name_id,
                                 const char *name, uint32_t clsname_id, const char *clsname, uint32_t type,
                                 uint32_t priority, uint32_t flags, uint32_t version, dbghmo_msgobj *msg,
                                 dbghmo_msgobj *dmsg, dbghmo_infolist *ifl, dbghmo_fdgobj *parent);
int dbghmo_create_fdg_object(dbgc *ctx, dbghmo_fdgobj *obj, uint64_t *fdg_id);
int dbghmo_update_fdg_object(dbgc *ctx, dbghmo_fdgobj *obj, uint32_t mode);
int dbghmo_get_parent_fdg_object(dbgc *ctx, dbghmo_fdgobj *obj, uint32_t unused, uint64_t *fdg_id);
int dbghmo_read_fdg_object_by_id(dbgc *ctx, uint64_t fdg_id, uint32_t unused, dbghmo_alloc_cbf *alloc,
                                 dbghmo_fdgobj *obj);
int dbghmo_close_finding(dbgc *ctx, uint64_t fdg_id, uint32_t reason);
int dbghmo_delete_fdg_object(dbgc *ctx, uint64_t fdg_id);
int dbghmo_free_fdg_object_contents(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_fdgobj *obj);
int dbghmo_fdgset_allocate_object(dbgc *ctx, uint16_t num_fdgs, dbghmo_alloc_cbf *alloc, dbghmo_fdgsetobj **out);
int dbghmo_add_fdg_to_fdgset_object(dbgc *ctx, uint64_t fdg_id, dbghmo_fdgsetobj *set);
int dbghmo_create_fdgset_object(dbgc *ctx, dbghmo_fdgsetobj *set, uint64_t *set_id);
int dbghmo_read_fdgset_object_by_id(dbgc *ctx, uint64_t set_id, dbghmo_alloc_cbf *alloc, dbghmo_fdgsetobj **out);
int dbghmo_fdgset_free_object(dbgc *ctx, dbghmo_free_cbf *freef, dbghmo_fdgsetobj **setpp);
// Row callbacks of the finding updates (contexts: the object, or the reason
// or count as a uint32_t).
uint32_t dbghmo_inc_child_count_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
uint32_t dbghmo_update_fdg_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
uint32_t dbghmo_dec_child_count_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
uint32_t dbghmo_close_fdg_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);

// Validity, cleanup and purge; each in an error frame of its own.
enum : uint32_t { DBGHMO_CLOSE_INVALIDATED = 3, DBGHMO_PURGE_BATCH = 500, DBGHMO_INVALIDATE_NOW = 0x1 };
struct ldidate;
int dbghmo_is_hm_data_valid(dbgc *ctx, uint32_t *valid);
int dbghmo_perform_invalidation(dbgc *ctx, uint32_t flags);
int dbghmo_perform_validation(dbgc *ctx);
int dbghmo_internal_invalidate(dbgc *ctx, void *arg);
int dbghmo_purge_hm_schema(dbgc *ctx, const ldidate *exp, uint32_t automatic);
uint32_t dbghmo_close_all_fdg_cbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);

}  // extern "C"

#endif
