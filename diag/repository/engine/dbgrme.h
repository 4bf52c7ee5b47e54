// The expression evaluator: predicate texts (WHERE, HAVING, trace-record
// conditions) and function calls compiled once into trees whose leaves
// point at the caller's row buffers, binds and literals, then evaluated per
// row without allocating. Types, casts and binds; compilation and editing;
// evaluation and the operators; the built-in function table.
#ifndef QUILL_DIAG_REPOSITORY_ENGINE_DBGRME_H
#define QUILL_DIAG_REPOSITORY_ENGINE_DBGRME_H

#include <cstddef>
#include <cstdint>

#include "diag/language/dbgvapi.h"
#include "diag/repository/engine/dbgrmf.h"
#include "platform/nls/ldi.h"
#include "platform/nls/ldx.h"

extern "C" {

struct dbgc;
struct kghds;
struct dbgtbBucket;

// Type codes beyond the relation field types 1..19 (DBGRM_T_*).
enum : uint32_t {
  DBGRME_T_VEC = 20,      // vector bind of fixed-width elements
  DBGRME_T_PAIR = 21,     // BETWEEN pair: two element pointers
  DBGRME_T_BFKEY = 22,    // BFILE as stored in a key image (its locator text)
  DBGRME_T_TIMKEY = 23,   // JTIM as stored in a key image (array form)
  DBGRME_T_ARG = 24,      // result type: that of an argument
  DBGRME_T_VECL = 25,     // vector bind whose elements carry their lengths
};

// Element flags.
enum : uint32_t {
  DBGRME_EF_ROW = 0x1,
  DBGRME_EF_CONST = 0x2,
  DBGRME_EF_FUNC = 0x4,
  DBGRME_EF_NULL = 0x8,
  DBGRME_EF_OWN = 0x10,
  DBGRME_EF_ROWNUM = 0x20,
  DBGRME_EF_VEC = 0x40,
  DBGRME_EF_UNRES = 0x80,
  DBGRME_EF_LIST = 0x100,
  DBGRME_EF_LITLIST = 0x200,
  DBGRME_EF_COPY = 0x400,
  DBGRME_EF_BIND = 0x800,
  DBGRME_EF_BFCONV = 0x1000,
  DBGRME_EF_VECLEN = 0x2000,
  DBGRME_EF_BFVCONV = 0x4000,
  DBGRME_EF_OUTER = 0x8000,
  DBGRME_EF_OTHER = 0x10000,
  DBGRME_EF_REMAP = 0x20000,
  DBGRME_EF_EMPTY = 0x40000,
  // Private: the value in data is the converted one (cleared at each load).
  DBGRME_EF_CONV = 0x1000000,
};

// State flags.
enum : uint16_t { DBGRME_SF_DATE = 0x1, DBGRME_SF_NOW = 0x2, DBGRME_SF_BOTH = 0x4 };
// Vector descriptor flags.
enum : uint16_t { DBGRME_VF_BOTH = 0x2, DBGRME_VF_FIELDTYPE = 0x4 };
// Bind record flags.
enum : uint8_t { DBGRME_BF_SCALAR = 0x1, DBGRME_BF_VEC = 0x2, DBGRME_BF_VECLEN = 0x4 };
// Function modes.
enum : uint16_t {
  DBGRME_M_EVAL = 1, DBGRME_M_CONST = 2, DBGRME_M_CHECK = 4, DBGRME_M_RESET = 8, DBGRME_M_DESCRIBE = 16,
};
// Condition kinds.
enum : uint32_t { DBGRME_AND = 0, DBGRME_OR = 1, DBGRME_SINGLE = 2 };

enum : uint32_t { DBGRME_MAGIC = 0x5498fedcu, DBGRME_CANNED_NONE = 0x7fffffff };

// Errors.
enum {
  DBGRME_ERR_NULLARG = 48200,
  DBGRME_ERR_BINDLEN = 48201,
  DBGRME_ERR_TYPE = 48230,
  DBGRME_ERR_PRED = 48231,
  DBGRME_ERR_MAGIC = 48239,
  DBGRME_ERR_PARSE = 48247,
  DBGRME_ERR_ARGTYPE = 48248,
  DBGRME_ERR_CAST = 48249,
  DBGRME_ERR_DETAIL = 48250,
  DBGRME_ERR_NOFUNC = 48260,
  DBGRME_ERR_HAVING = 48261,
  DBGRME_ERR_APPFUNC = 48264,
  DBGRME_ERR_ARGCOUNT = 48265,
};

struct dbgrmefunc;
struct dbgrmepst;
struct dbgrmeinx;

// A value element.
struct dbgrmeelem {
  void *data;              // the current value
  int16_t len;             // its length; 0 is NULL
  uint32_t type;
  uint32_t cast;           // class the value is used in; 0 for an unresolved name
  void *own;               // source of data: row buffer, literal, bind value or own buffer
  void *cbuf;              // conversion buffer, or null
  int16_t *lenp;           // length of the value in its source
  int16_t csize;           // bytes of the conversion buffer
  uint32_t flags;          // DBGRME_EF_*
  int16_t maxlen;
  int16_t fno;             // field number from the name or group callback
  dbgrmefunc *func;        // DBGRME_EF_FUNC
  void **bcb;              // BFILE vectors: converted texts and their index entries
  char *name;              // row fields: copy of the name
  dbgrmeinx *inx;          // IN lists: the members in order, for a binary search
};

// A value list (IN (...)).
struct dbgrmelist {
  uint16_t count;
  dbgrmeelem **mem;
  uint16_t flags;          // 0x1 constant
};

// Bind record and link.
struct dbgrmebind {
  void *value;             // the caller's value (a vector descriptor for vectors)
  uint32_t type;           // element type
  int16_t len;
  int16_t num;
  uint8_t flags;           // DBGRME_BF_*
  int16_t *lenp;           // null: the length is len; else the caller's length word
};
struct dbgrmeblink {
  dbgrmebind *bind;
  dbgrmeblink *next;
};

// Vector descriptor (the caller's) and the entries of a type-25 vector.
struct dbgrmevent {
  int16_t len;
  void *value;
  uint32_t hit;
};
struct dbgrmevec {
  uint16_t count;
  uint32_t type;
  int32_t hit;             // index an IN found, or -1
  uint16_t flags;          // DBGRME_VF_*
  void *elems;             // type 20: values back to back; type 25: dbgrmevent[count]
};

// Node functions.
typedef void (*dbgrmenf)(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r, dbgrmeelem *res);

struct dbgrmecmp;
// Condition node (also the TRUE node placed in a comparison slot, whose
// function is dbgrme_cond_true).
struct dbgrmecond {
  dbgrmeelem *res;
  dbgrmenf fn;
  uint32_t kind;           // DBGRME_AND, DBGRME_OR, DBGRME_SINGLE
  dbgrmecond *lc;
  dbgrmecmp *lcmp;
  dbgrmecond *rc;
  dbgrmecmp *rcmp;
};

struct dbgrmetree;
struct dbgrmecmp {
  dbgrmeelem *res;
  dbgrmenf fn;
  dbgrmeelem *field;
  dbgrmetree *right;       // null for is null / is not null
  uint32_t op;             // 1..17 (DBGVE_LT ...)
};

enum : uint16_t { DBGRME_TF_CONST = 0x1 };
struct dbgrmetree {
  dbgrmeelem *res;
  dbgrmenf fn;
  uint32_t aop;            // 1 + 2 - 3 * 4 /, 0 otherwise
  dbgrmetree *lt;
  dbgrmeelem *lo;
  dbgrmetree *rt;
  dbgrmeelem *ro;
  uint16_t flags;          // DBGRME_TF_CONST
};

// Application functions.
struct dbgrmereq {
  uint16_t mode;
  uint16_t argc;
  dbgrmeelem **args;
  dbgrmeelem *res;
  void *appctx;
  uint32_t reserved;
  uint32_t errnum;         // always 48264
};
typedef int (*dbgrmeappfn)(dbgc *ctx, dbgrmereq *req);
typedef void (*dbgrmeresolver)(dbgc *ctx, const char *name, uint32_t *type, int16_t *width, dbgrmeappfn *fn,
                               uint32_t *extra);

struct dbgrmerx;   // a kept compiled pattern of regexp_like

// Function node.
enum : uint16_t { DBGRME_FF_CONST = 0x1 };
struct dbgrmefunc {
  uint16_t argc;
  dbgrmeelem **args;
  dbgrmeelem *res;
  uint32_t rtype;
  int16_t row;             // index in the function table
  uint16_t flags;          // DBGRME_FF_CONST
  dbgrmeappfn app;         // row 0
  dbgrmerx *rx;            // regexp_like: its kept pattern
};

typedef void (*dbgrmetf)(dbgc *ctx, dbgrmepst *st, uint16_t mode, dbgrmefunc *fn, dbgrmeelem *res);
struct dbgrmeftab {
  char name[32];
  dbgrmetf fn;
  uint32_t args;           // minimum << 16 | maximum
  uint32_t rtype;
  uint32_t agg;
};
enum { DBGRME_NFUNCS = 20 };

// Callbacks.
typedef void (*dbgrmenamecb)(dbgc *ctx, const char *name, void *cbctx, void **data, int16_t **lenp,
                             int16_t *width, uint32_t *type, uint32_t *flags, int16_t *fno);
typedef void (*dbgrmegroupcb)(dbgc *ctx, dbgrmefunc *fn, void *gctx, int *found, void **data, int16_t **lenp,
                              uint32_t *type, int16_t *fno);
typedef void (*dbgrmevisitor)(dbgc *ctx, void *vctx, dbgrmecmp *cmp);

// The predicate state.
struct dbgrmepst {
  uint32_t magic;          // DBGRME_MAGIC while alive
  dbgrmecond *root;
  dbgve_pred *parsed;
  struct dbgrmepce *pce;   // the context's kept tree parsed is, or null
  dbgrmeblink *binds;
  dbgrmenamecb namecb;
  void *namectx;
  uint8_t dateout[8];      // JDAT defaults of text-to-date conversions
  uint8_t datetpl[8];
  ldidate now;             // defaults of text-to-timestamp conversions
  dbgtbBucket *bucket;
  kghds *exprheap;
  uint16_t flags;          // DBGRME_SF_*
  kghds *sub;              // "dbgrme sub_heap": every node
  int32_t firstcmp;
  uint32_t trcflags;
  dbgtbBucket *callerbkt;
  dbgrmeresolver resolver;
  void *appctx;
  // Kept compiled patterns, freed with the state.
  dbgrmerx *rxlist;
  // Date conversions: the context's language and input format, no callback
  // (errors are answered as this module's own).
  ldxctx dx;
};

// Tables.
extern const char dbgrme_t_0[2] __asm__("dbgrme_t.0");
extern const char dbgrme_f_0[2] __asm__("dbgrme_f.0");
extern const char *const dbgrme_true_0 __asm__("dbgrme_true.0");
extern const char *const dbgrme_false_0 __asm__("dbgrme_false.0");
extern const char *const dbgrme_comp_typ_0[18] __asm__("dbgrme_comp_typ.0");
extern const dbgrmeftab functions_0[DBGRME_NFUNCS] __asm__("functions.0");
extern const uint32_t func_tab_sz_0 __asm__("func_tab_sz.0");

// Compilation and editing.
int dbgrme_predicate(dbgc *ctx, dbgrmepst **pst, const char *text, dbgrmenamecb cb, void *cbctx, int32_t predid);
int dbgrme_delete_predicate(dbgc *ctx, dbgrmepst **pst);
int dbgrme_having_predicate(dbgc *ctx, dbgrmepst *st, dbgrmegroupcb cb, void *gctx);
int dbgrme_add_cond(dbgc *ctx, dbgrmepst **pst, dbgrmecmp *cmp);
int dbgrme_del_cond(dbgc *ctx, dbgrmepst *st, dbgrmecmp *cmp);
int dbgrmeca_check_ands(dbgc *ctx, dbgrmepst *st);
int dbgrme_const(dbgc *ctx, dbgrmepst *st, dbgrmevisitor visitor, void *vctx, int32_t mode);
int dbgrmemc_map_cond(dbgc *ctx, dbgrmepst *st, dbgrmenamecb cb, void *cbctx, dbgrmecmp *cmp);
// Points the row fields of a compiled predicate at the values the name
// callback gives now (another row). *same is 0 when a name resolves
// otherwise than at compilation (missing, or of another type or width):
// the predicate must then be compiled again.
int dbgrme_rebind(dbgc *ctx, dbgrmepst *st, dbgrmenamecb cb, void *cbctx, int *same);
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

// The key-usable comparisons of a compiled predicate (AND-connected, right
// side constant, evaluated once), one call of cb each: operator code, the
// field's number and element flags, and its values (one; two for BETWEEN;
// the members of a literal IN list). A vector bind gives vector 1 and no
// values.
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
  // The values hold a bind, a pseudo-field or a function's result: read
  // again at each evaluation, they are what they were at this call only.
  uint16_t live;
  // The comparison an evaluation makes first, whose false answer ends it
  // (no other comparison is evaluated or traced).
  uint16_t first;
};
typedef void (*dbgrmekccb)(dbgc *ctx, void *cbctx, const dbgrmekc *cond);
int dbgrmekc_key_conds(dbgc *ctx, dbgrmepst *st, dbgrmekccb cb, void *cbctx);

// Internal steps (signal on failure).
void dbgrme_ipredicate(dbgc *ctx, dbgrmepst *st, dbgrmecond *cond, const dbgve_pred *top);
dbgrmecmp *dbgrme_add_compare(dbgc *ctx, dbgrmepst *st, const dbgve_cmpexpr *x);
dbgrmetree *dbgrme_add_tree(dbgc *ctx, dbgrmepst *st, uint32_t kind, void *opnd, uint32_t target);
dbgrmeelem *dbgrme_add_element(dbgc *ctx, dbgrmepst *st, const dbgve_elem *e, int listok, uint32_t target,
                               int copylit);
dbgrmefunc *dbgrme_add_func(dbgc *ctx, dbgrmepst *st, const char *name, const dbgve_elist *params);

// Types, casts and binds.
int dbgrme_bind(dbgc *ctx, dbgrmepst **pst, void *value, uint32_t type, int16_t len, int16_t num);
dbgrmebind *dbgrme_find_bind(dbgrmeblink *list, int16_t num);
void dbgrme_sz(dbgc *ctx, uint32_t type, int16_t *width);
uint32_t dbgrme_cast(uint32_t type);
void dbgrme_check_cast(dbgc *ctx, uint32_t src, uint32_t target);
void dbgrme_alloc_cast(dbgc *ctx, dbgrmepst *st, dbgrmeelem *e, uint32_t target);
void dbgrme_perform_cast(dbgc *ctx, dbgrmepst *st, dbgrmeelem *e);
void dbgrme_chk_tree(dbgc *ctx, dbgrmepst *st, dbgrmecond *cond);
void dbgrme_typ_chk(dbgc *ctx, dbgrmepst *st, dbgrmecmp *cmp);
void dbgrme_typ_chk1(dbgc *ctx, dbgrmepst *st, dbgrmetree *node);
int dbgrmett_typ_transform(uint32_t type, uint32_t native, uint32_t *out);
uint32_t dbgrme_element_type(dbgc *ctx, dbgrmepst *st, uint32_t kind);

// Evaluation.
int dbgrme_eval(dbgc *ctx, dbgrmepst *st, uint32_t *result);
// As dbgrme_eval for a caller inside an error frame, as a scan is for each
// row: an error unwinds to that frame. 1 when the condition holds.
uint32_t dbgrme_eval_in_frame(dbgc *ctx, dbgrmepst *st);
int32_t dbgrme_cmp(dbgc *ctx, dbgrmepst *st, dbgrmeelem *l, dbgrmeelem *r);
void dbgrme_ieval(dbgc *ctx, dbgrmepst *st, dbgrmecond *cond);
void dbgrme_eval_comp(dbgc *ctx, dbgrmepst *st, dbgrmecmp *cmp);
void dbgrme_eval_expr_tree(dbgc *ctx, dbgrmepst *st, dbgrmetree *node, uint16_t mode);
void dbgrme_exec_func(dbgc *ctx, dbgrmepst *st, dbgrmeelem *e, uint16_t mode);
void dbgrme_negate_result(dbgrmeelem *res);
void dbgrme_cond_unary(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cond_and(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cond_or(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cond_true(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_lt(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_gte(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_gt(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_lte(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_eq(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_neq(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_like(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_notlike(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_isnull(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_isnotnull(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_in(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_bitand(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_bitor(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_notin(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_between(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_notbetween(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_cmp_notbitand(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_noop(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_numadd(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_numsub(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_nummul(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_numdiv(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_datadd(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_datsub(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_timadd(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_timsub(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_inlist_promote(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);
void dbgrme_between_promote(dbgc *, dbgrmepst *, dbgrmeelem *, dbgrmeelem *, dbgrmeelem *);

// Built-in functions.
void dbgrme_appfunc(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_to_lower(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_to_upper(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_substr(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_log_path(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_log_file(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_regexp_like(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_date_to_char(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_timestamp_to_char(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_nvl(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_match(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_sum(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_min(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_max(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_avg(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_cnt(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_decode(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_dump(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_length(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);
void dbgrme_concat(dbgc *, dbgrmepst *, uint16_t, dbgrmefunc *, dbgrmeelem *);

// Accessors on a compiled call.
void *dbgrmefp_func_ptr(dbgrmefunc *fn);
int16_t *dbgrmefl_func_len(dbgrmefunc *fn);
int16_t dbgrmefs_func_sz(dbgrmefunc *fn);
uint32_t dbgrmeft_func_typ(dbgrmefunc *fn);
uint32_t dbgrmefg_func_grp(dbgrmefunc *fn);
const dbgrmeftab *dbgrmefn_func_name(dbgrmefunc *fn);
// 1 when call is the same built-in function as proj over the same fields
// (argument field tags in order); then proj's result element: its own
// buffer, length word, type and field tag.
int dbgrmefhm_having_match(const dbgrmefunc *proj, const dbgrmefunc *call, void **data, int16_t **lenp,
                           uint32_t *type, int16_t *fno);

// Projection functions: a handle's function state, one compiled call in
// it, its evaluation and deletion, and a call's result type with the
// field types answered by cb.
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

// Memory callbacks of the pattern compiler.
void *dbgrme_regexp_alloc(dbgc *ctx, size_t size);
int dbgrme_regexp_free(dbgc *ctx, void *chunk);

}  // extern "C"

#endif
