// Layers that the repository calls but that are built later: the relation
// access layer's schema phases and catalogue counts, the extractor's
// incident-id cache, the interpreter's word reader, and the debug driver's
// fetch callback and the application functions that the catalogue names. The prototypes are
// those of the defining layers. A file that calls one marks it `#pragma
// weak <name>` (null while the layer is absent) and tests it before the
// call; an unbound one is skipped as the comment says.
#ifndef QUILL_DIAG_REPOSITORY_FILE_DBGRX_H
#define QUILL_DIAG_REPOSITORY_FILE_DBGRX_H

#include <cstddef>
#include <cstdint>

#include "platform/nls/ldi.h"

extern "C" {

struct dbgc;
struct dbgvgstmt;

// Relation access layer. The catalogue (dbgrip) is always linked: these
// three are called directly. Unbound: the version sum is 0 and the schema
// phases create nothing.
struct dbgripri;
uint32_t dbgripgcrc_get_cachrel_count(void);
const dbgripri *dbgrip_get_rinfo_full(dbgc *ctx, uint32_t mode, uint32_t rid, const char *name,
                                      uint32_t objid);
uint32_t dbgripgri_get_rid(dbgc *ctx, const char *name);
uint32_t dbgripgsvs_get_schema_versum(void);
void dbgripp1is_phase1_init_schema(dbgc *ctx);
void dbgripp2is_phase2_init_schema(dbgc *ctx);
// Extractor.
int dbgeReInitIncIdCache(dbgc *ctx, int mode);
// Interpreter: word i of a DEBUG statement (0 is the layer word). Unbound:
// the debug driver's interpreter entry runs with no words.
const char *dbgvdgp_get_parameter(dbgvgstmt *stmt, uint32_t i);
// The number of DEBUG words after the layer word. Unbound: the relation
// store's debug command sees none.
uint16_t dbgvdgpc_get_param_count(dbgvgstmt *stmt);
// Trace files: the context's default trace file and its close (the close
// operation of a repository trace file). Unbound: there is none to close.
struct dbgtfFile;
dbgtfFile *dbgtfdFileGetDefault(dbgc *ctx);
int dbgtfdFileClose(dbgc *ctx, dbgtfFile *f);

// Alert log: set up and released with the home's context state; the disk
// layer's messages. Unbound: no alert log is kept.
void dbgrlAlertInitialize(dbgc *ctx);
void dbgrlAlertDelete(dbgc *ctx);
int dbgrlWraCbk(dbgc *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Fetch callbacks of the external relations that the catalogue names,
// defined by repository upkeep. Unbound: the entry's callback is null.
void dbgrxae_alert_ext(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens,
                       uint32_t *eod, uint16_t op, int32_t keyid, void **lowv, uint16_t *lowl,
                       void **highv, uint16_t *highl);
void dbgrxde_dir_ext(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens,
                     uint32_t *eod, uint16_t op, int32_t keyid, void **lowv, uint16_t *lowl,
                     void **highv, uint16_t *highl);
void dbgrxd_dual(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens, uint32_t *eod,
                 uint16_t op, int32_t keyid, void **lowv, uint16_t *lowl, void **highv,
                 uint16_t *highl);

// Incident layer: the sweep callback that the staged-object file types
// Incident and Incident_2 name. Unbound: those file types have none.
struct stgcx;
void dbgrimswcb_sweep_cb(dbgc *ctx, stgcx *scx);

// The debug driver's fetch callback of its test relation, named by the
// catalogue. Unbound: the entry's callback is null.
void dbgridr2fcb_fetchcb(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens,
                         uint32_t *eod, uint16_t op, int32_t keyid, void **lowv, uint16_t *lowl,
                         void **highv, uint16_t *highl);

// Application functions of the incident and packaging layers, called by
// view texts. Unbound: the function validates nothing and yields an empty
// value.
struct dbgripafreq;
void dbgrimvpv_proj_vinc_impact_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrimvas_active_status_cbf(dbgc *ctx, dbgripafreq *req);
void dbgpmVIPFBfileStrCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmVIPFBfileSzCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmVIPFBfileTsCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmVPHFSPackageHistoryFileSizeCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmVIPFFileSzCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmVIPFFileTsCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmFSFullSzDetailCbf(dbgc *ctx, dbgripafreq *req);
void dbgpmISIncrementalSzDetailCbf(dbgc *ctx, dbgripafreq *req);
void dbgrimvif_sz_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrimvif_ts_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrims_source_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrigvpv_proj_vinc_impact_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrima_advisor_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrimbs_bucket_start_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrimbe_bucket_end_cbf(dbgc *ctx, dbgripafreq *req);
void dbgrimvir_incident_range(dbgc *ctx, dbgripafreq *req);

// Relation store (transactions, recovery, handles). The access layer's
// sequence of HMS_XACTION numbers transactions, and its callback iterator
// lists the before-image files for recovery: unbound, begin and recovery
// fail with an error. The extractor's frame context records the handle an
// operation works on: unbound, nothing is recorded. The query language's
// identifier check: unbound, no name passes.
struct dbgrmmdrh;
struct dbgripitcx;
struct dbgrippred;
int dbgripasq2_alloc_newseq_2(dbgc *ctx, uint32_t rid, const char *home, dbgrmmdrh *rh, uint64_t *out,
                              uint32_t count);
typedef uint32_t dbgripritcbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx);
int dbgripritc_rltniter_wcbf(dbgc *ctx, uint32_t rid, const char *name, uint32_t action, uint32_t mode,
                             void *buf, dbgrippred *pred, dbgripritcbf *cb, void *cbctx);
dbgrippred *dbgrippredi_init_pred_2(dbgrippred *pred, uint32_t predid, const char *text);
int dbgecPushPtr_int(dbgc *ctx, uint32_t attr, void *ptr, const char *where, uint64_t *id);
void dbgecPop(dbgc *ctx, uint64_t id);
int dbgvevi_verify_iden(const char *text, int n);

// Query language evaluator (diag/language, dbgrme.h). Unbound: compiling,
// binding or evaluating a predicate fails with an internal error, never a
// silent match of every row.
struct dbgrmepst;
struct dbgrmecmp;
struct dbgrmefunc;
typedef void (*dbgrmenamecb)(dbgc *ctx, const char *name, void *cbctx, void **data, int16_t **lenp,
                             int16_t *width, uint32_t *type, uint32_t *flags, int16_t *fno);
typedef void (*dbgrmegroupcb)(dbgc *ctx, dbgrmefunc *fn, void *gctx, int *found, void **data, int16_t **lenp,
                              uint32_t *type, int16_t *fno);
int dbgrme_predicate(dbgc *ctx, dbgrmepst **pst, const char *text, dbgrmenamecb cb, void *cbctx, int32_t predid);
int dbgrme_delete_predicate(dbgc *ctx, dbgrmepst **pst);
int dbgrme_having_predicate(dbgc *ctx, dbgrmepst *st, dbgrmegroupcb cb, void *gctx);
int dbgrme_bind(dbgc *ctx, dbgrmepst **pst, void *value, uint32_t type, int16_t len, int16_t num);
int dbgrme_eval(dbgc *ctx, dbgrmepst *st, uint32_t *result);
const char *dbgvegp_get_predstr(dbgc *ctx, int32_t predid);

// The key-usable comparisons of a compiled predicate (AND-connected, right
// side constant, evaluated once), one call of cb each: operator code, the
// field's number and element flags, and its values (one; two for BETWEEN;
// the members of a literal IN list). A vector bind gives vector 1 and no
// values. Unbound: no comparison is reported and queries scan every page.
struct dbgrmekv {
  const void *data;       // null: NULL
  int16_t len;
  uint32_t type;
};
struct dbgrmekc {
  uint32_t op;
  int16_t fno;
  uint32_t fflags;
  uint16_t nvals;
  uint16_t vector;
  const dbgrmekv *vals;
};
typedef void (*dbgrmekccb)(dbgc *ctx, void *cbctx, const dbgrmekc *cond);
int dbgrmekc_key_conds(dbgc *ctx, dbgrmepst *st, dbgrmekccb cb, void *cbctx);

// Relation access layer: creates every key its catalogue declares for the
// relation (opened for writing into *slot and closed again); raises on
// failure. Unbound: the debug command's "create key" fails with an
// internal error.
struct dbgrmmdrh;
void dbgripcrk_create_key(dbgc *ctx, uint32_t rid, uint32_t flags, dbgrmmdrh **slot);
// The evaluator's editing operations, used by push-down, views and joins
// (dbgrme.h). Unbound: push-down and views fail with an internal error.
typedef void (*dbgrmevisitor)(dbgc *ctx, void *vctx, dbgrmecmp *cmp);
int dbgrme_add_cond(dbgc *ctx, dbgrmepst **pst, dbgrmecmp *cmp);
int dbgrme_del_cond(dbgc *ctx, dbgrmepst *st, dbgrmecmp *cmp);
int dbgrmeca_check_ands(dbgc *ctx, dbgrmepst *st);
int dbgrme_const(dbgc *ctx, dbgrmepst *st, dbgrmevisitor visitor, void *vctx, int32_t mode);
int dbgrmemc_map_cond(dbgc *ctx, dbgrmepst *st, dbgrmenamecb cb, void *cbctx, dbgrmecmp *cmp);
// A comparison described in a plain record: operator, field operand, and
// the right side when it is a single operand (no arithmetic), read from
// its left operand or that of its left subtree.
struct dbgrmecd {
  uint32_t op;
  uint32_t fflags;
  int16_t fno;
  const char *fname;      // null unless a field name
  uint32_t single;        // 1: the right side is one operand
  uint32_t rflags;
  const char *rname;
};
int dbgrmecd_cmp_desc(const dbgrmecmp *cmp, dbgrmecd *out);
// The first non-zero ordering result of the state's last evaluation.
int32_t dbgrmefc_first_cmp(const dbgrmepst *st);
// Makes bind num of the state read its length from the caller's word at
// each evaluation (0 there is NULL).
int dbgrmebl_bind_lenp(dbgc *ctx, dbgrmepst *st, int16_t num, int16_t *lenp);

// Projection functions of the evaluator (diag/language, dbgrme.h).
// Unbound: defining a projection function fails with an internal error;
// a handle without one evaluates nothing.
struct dbgve_elem;
typedef int (*dbgrmeappfn)(dbgc *ctx, struct dbgrmereq *req);
typedef void (*dbgrmeresolver)(dbgc *ctx, const char *name, uint32_t *type, int16_t *width, dbgrmeappfn *fn,
                               uint32_t *extra);
struct dbgrmeftr {
  uint32_t type;
  int16_t len;
};
typedef void (*dbgrmeftcb)(dbgc *ctx, void *cbctx, const char *name, dbgrmeftr *out);
int dbgrmefpf_field_projection_function(dbgc *ctx, dbgrmepst **slot, dbgrmefunc **node, const char *text,
                                        dbgrmenamecb cb, void *cbctx, dbgrmeresolver resolver, void *appctx);
int dbgrmefpe_field_projection_eval(dbgc *ctx, dbgrmepst *st, dbgrmefunc *node, void **value, int16_t *len,
                                    uint16_t mode);
int dbgrmepfd_projection_function_delete(dbgc *ctx, dbgrmepst **slot);
int dbgrmefrt_function_return_type(dbgc *ctx, const dbgve_elem *call, dbgrmeftcb cb, void *cbctx, uint32_t *type,
                                   int16_t *len, dbgrmeresolver resolver);
void *dbgrmefp_func_ptr(dbgrmefunc *fn);
int16_t dbgrmefs_func_sz(dbgrmefunc *fn);
uint32_t dbgrmeft_func_typ(dbgrmefunc *fn);
uint32_t dbgrmefg_func_grp(dbgrmefunc *fn);
// HAVING: whether an aggregate call of the condition is the projection's
// (same function, same argument fields), and then where its grouped value
// lies. Unbound: no call matches.
int dbgrmefhm_having_match(const dbgrmefunc *proj, const dbgrmefunc *call, void **data, int16_t **lenp,
                           uint32_t *type, int16_t *fno);

// The row access layer's (dbgripit) calls into schema upkeep and views.
// Creation on open: opens the iterator's record access, creating the
// relation when it is missing; raises. Unbound: a plain open. Version
// check: 1 current, 2 recreate, 3 destroy and recreate, 4 migrate.
// Unbound: 1. The create, destroy and migrate steps it asks for: unbound
// while the check is bound, an internal error.
struct kghds;
int dbgriporc_openrel_wcreate(dbgc *ctx, dbgripitcx *itcx);
uint32_t dbgriprvc_rltn_version_check(dbgc *ctx, dbgripitcx *itcx, int first);
int dbgripc1r_create_one_rltn(dbgc *ctx, const dbgripri *ri, uint32_t opts, uint32_t relflags);
int dbgripdr2_destroy_relation_2(dbgc *ctx, uint32_t rid, uint32_t opts, const char *althome);
int dbgripmr_migrate_relation(dbgc *ctx, uint32_t rid, uint32_t opts);
// Views: the parse through the parsed-view cache fills the caller's entry
// (1), or answers 0 when the name has no view text. Unbound: no name is a
// view, so a catalogue view fails with 48339. The view fetch callback and
// the row-source steps run only for parsed views; each raises.
int dbgrippvc_parse_view_via_cache(dbgc *ctx, kghds *heap, const char *home, const char *name, dbgripri *def);
void dbgripvfcb_view_fetchcb(dbgc *ctx, void **state, void *hdl, void *vals, uint16_t **lens, uint32_t *eod,
                             uint16_t op, int32_t keyid, void **lowv, uint16_t *lowl, void **highv,
                             uint16_t *highl);
void dbgripsar_start_allrsob(dbgc *ctx, dbgripitcx *itcx);
void dbgripvfr1_verify_fieldref_p1(dbgc *ctx, dbgripitcx *itcx);
void dbgrip_analyze_pred_unreg_view(dbgc *ctx, dbgripitcx *itcx);
void dbgripprs_prep_rowsrc(dbgc *ctx, dbgripitcx *itcx);
void dbgripojo_open_join_oper(dbgc *ctx, dbgripitcx *itcx);
void dbgripmdn_make_display_names(dbgc *ctx, dbgripitcx *itcx);
void dbgripvfr_verify_fieldref(dbgc *ctx, dbgripitcx *itcx);
void dbgriprars_reset_all_rsob(dbgc *ctx, dbgripitcx *itcx, int restart);
void dbgripitcx_cleanup_view(dbgc *ctx, dbgripitcx *itcx);
// Query language parser (diag/language): the select and create-view parse
// that view definitions are built from, and a plain description of its
// result. Unbound: a view text cannot be parsed (internal error).
struct dbgvpctx;
struct dbgve_elem;
int dbgveps_parse_select(dbgc *ctx, const char *text, dbgvpctx **pctx, kghds **heap);
int dbgvecs_cleanup_select(dbgc *ctx, dbgvpctx **pctx, kghds **heap);
// The function parse behind resolving a function text's result type.
// Unbound: the text cannot be resolved (internal error).
int dbgvepf_parse_function(dbgc *ctx, const char *text, dbgve_elem **elem, kghds **heap);
int dbgvecf_clean_function(dbgc *ctx, dbgve_elem *elem, kghds **heap);
struct dbgrxsel {
  const char *text;                // every character the lexer read
  uint32_t textlen;
  const char *object;              // name of a create-view statement
  uint16_t ccnt;                   // column list
  char *const *cnames;
  uint16_t fcnt;                   // select list: names, and calls (null for names)
  char *const *fnames;
  dbgve_elem *const *funcs;
  uint16_t rcnt;                   // from list
  char *const *rnames;
  const char *where;
  const char *having;
  const char *hint;
  uint16_t gcnt;
  char *const *gnames;
  uint16_t ocnt;                   // order by; odir as the parser stores it (nonzero ascending)
  char *const *onames;
  uint32_t odir;
};
// 1 for a parsed select or create-view statement, else 0.
int dbgvpsd_select_desc(const dbgvpctx *pctx, dbgrxsel *out);
// One argument of a parsed call: element kind (field 1, literal 2, bind 3,
// call 4, list 5), name, and for a literal its value, length and type
// (1 ub8, 2 sb8, 3 double, 4 text).
struct dbgrxarg {
  uint32_t kind;
  const char *name;
  const void *value;
  uint16_t len;
  uint32_t ltype;
};
// The call's name and argument count; the first `room` arguments into args.
// 1 for a call, else 0.
int dbgvefd_func_desc(const dbgve_elem *call, const char **name, uint32_t *argc, dbgrxarg *args, uint32_t room);

// Retention purge (dbgrup). The incident, health-check and packaging
// services purge their own data: unbound, their purge-service row is
// skipped (a sweep file whose incident directory cannot be removed stays).
struct dbgrup_purge_ctx;
int dbgpmPurgeSvcCb(dbgc *ctx, dbgrup_purge_ctx *pc);
int dbgrim_purge_incident(dbgc *ctx, dbgrippred *pred);
int dbgrim_remove_incdir(dbgc *ctx, uint64_t incid, uint32_t flags);
int dbghmo_purge_hm_schema(dbgc *ctx, const ldidate *exp, uint32_t automatic);
// Trace buckets (trace layer): a relation handle's private bucket.
// dbgrx_tbattr has the layout of the trace layer's dbgtbAttr (a test
// compares them) and is passed as one. Unbound, a handle has no bucket and
// its records go to the context's default bucket.
struct dbgtbAttr;
struct dbgtbBucket;
struct kghds;
struct kgsmp;
struct dbgrx_tbattr {
  uint8_t version;
  uint32_t owner;
  const char *name;
  uint64_t flags;
};
void dbgtbBucketCreateHeapBacked(dbgc *ctx, const dbgtbAttr *attr, dbgtbBucket **out, kghds *heap, kgsmp *gp,
                                 size_t initial, size_t grow, size_t max, const char *comment, uint32_t options);
void dbgtbBucketDestroy(dbgc *ctx, dbgtbBucket **bucket);
// Init actions of the user-action, packaging and incident-meter layers and
// the health-check store's invalidation cleanup. Unbound: the relation is
// left unseeded (still marked initialised); the cleanup of component HM
// fails with an internal error.
int dbgeumPopulateActDef(dbgc *ctx);
int dbgeumPopulatePrmDef(dbgc *ctx);
int dbgeumPopulateIncTyp(dbgc *ctx);
int dbgeumPopulateIncActMap(dbgc *ctx);
int dbgpmPopulateConfig(dbgc *ctx);
int dbgrig_impact_initialize(dbgc *ctx);
int dbgrig_pk_impacts_initialize(dbgc *ctx);
int dbghmo_internal_invalidate(dbgc *ctx, void *arg);

}  // extern "C"

#endif
