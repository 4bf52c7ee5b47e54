// Row access over the relation engine: the caller-owned iterator context
// and predicate object, the callback iterators and the DML driver, the
// insert drivers and the insert-if-absent batch. Every operation takes the
// diagnostic context first and answers 1, or 0 with the error kept on the
// error stack (the caller re-raises it with kgerse), unless said otherwise.
#ifndef QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPIT_H
#define QUILL_DIAG_REPOSITORY_CATALOG_DBGRIPIT_H

#include <cstddef>
#include <cstdint>

#include "diag/repository/catalog/dbgrip.h"

extern "C" {

struct dbgc;
struct kghds;
struct dbgrmmdrh;

enum : uint32_t {
  DBGRIPITCX_MAGIC = 0x1357,
  DBGRIP_MAX_FIELDS = 80,          // fields plus projected expressions of a context
  DBGRIP_FNAME_SLOT = 31,          // 30 characters and a terminator
  DBGRIP_MAX_BINDS = 100,
  DBGRIP_MAX_PDPRED = 10,
  DBGRIP_MAX_RSOB = 5,
  DBGRIP_UPDSET_BYTES = 12,
  DBGRIP_NOPRED = 0x7FFFFFFF,      // canned id: none
  DBGRIP_NOFIELD = 0xFFFF,
  DBGRIP_LEN_NOCOPY = 32764,       // lengths above it (and 0) copy no bytes
};

// Iterator context flags.
enum : uint32_t {
  DBGRIPIT_STARTED = 0x1,
  DBGRIPIT_EOD = 0x2,
  DBGRIPIT_NOFETCH = 0x4,          // caller: start only (inserts)
  DBGRIPIT_OPEN = 0x8,             // record access open
  DBGRIPIT_KEEPOPEN = 0x10,        // caller: not stopped at end of data
  DBGRIPIT_RESTART = 0x40,         // caller: rebuild the query on the next call
  DBGRIPIT_REWIND = 0x80,          // caller: same query from its start
  DBGRIPIT_CBKEEP = 0x100,         // caller: callback iterators leave it open
  DBGRIPIT_SVC32 = 0x200,
  DBGRIPIT_JOUTER = 0x400,
  DBGRIPIT_JINNER = 0x800,
  DBGRIPIT_JDESC = 0x1000,
  DBGRIPIT_RSSTARTED = 0x2000,
  DBGRIPIT_NORESET = 0x4000,
  DBGRIPIT_SCANCOND = 0x8000,      // copy of the fetch status bit 4
  DBGRIPIT_ADVOUTER = 0x10000,
  DBGRIPIT_CATLAYOUT = 0x20000,    // fields and offsets from the catalogue entry
  DBGRIPIT_PREPFETCH = 0x40000,    // first fetch still to be prepared
  DBGRIPIT_CLAUSES = 0x80000,      // query clauses still to be applied
  DBGRIPIT_OWNJOIN = 0x100000,
  DBGRIPIT_PRUNED = 0x200000,      // a view's second row source is not read
  DBGRIPIT_DELETING = 0x400000,    // caller: a delete, which reads unparseable locators as NULL
};
// Fetch status bits of the engine.
enum : uint32_t { DBGRIP_FS_EOD = 0x1, DBGRIP_FS_ROW = 0x2, DBGRIP_FS_COND = 0x4, DBGRIP_FS_NOINNER = 0x8 };
// Stop flags: 2 keeps the own row buffer and the subheap.
enum : uint32_t { DBGRIP_STOP_KEEP = 0x2 };
// Modes.
enum : uint32_t { DBGRIP_MODE_READ = 1, DBGRIP_MODE_UPDATE = 2 };
// Field entry flags set here.
enum : uint16_t { DBGRIP_FF_PSEUDO = 0x4, DBGRIP_FF_EXPR = 0x8, DBGRIP_FF_AGG = 0x20 };

// Projection entry flags.
enum : uint16_t { DBGRIP_PRJ_FIELD = 0, DBGRIP_PRJ_PSEUDO = 4, DBGRIP_PRJ_EXPR = 8 };
// Predicate options.
enum : uint32_t {
  DBGRIP_PO_ROWCB = 0x1,           // fetch service 256 with the row callback
  DBGRIP_PO_SVC512 = 0x2,
  DBGRIP_PO_SVC2048 = 0x4,
  DBGRIP_PO_NOCAT = 0x8,           // do not look the relation up in the catalogue
  DBGRIP_PO_PRJONLY = 0x10,        // the caller reads only the projected fields
};
// Bind types beyond the field type codes.
enum : uint32_t { DBGRIP_BT_LIST = 20, DBGRIP_BT_INX = 25 };

struct dbgripbind {
  void *value;
  uint16_t len;
  uint32_t type;
  uint16_t num;                    // n of :n
};
struct dbgripprj {
  uint16_t flags;                  // DBGRIP_PRJ_*
  const char *name;                // field name, pseudo-field or expression text
};
struct dbgrippdpred;

struct dbgrippred {
  uint32_t predid;                 // canned id, DBGRIP_NOPRED = none
  const char *predstr;
  dbgripbind binds[DBGRIP_MAX_BINDS];
  uint16_t bcnt;
  const char *having;
  int32_t obyopt[3];               // direction (1 or -1) and two engine words
  uint16_t obycnt;
  const char *obylst[DBGRIP_MAX_FIELDS];
  int32_t gbyopt[3];
  uint16_t gbycnt;
  const char *gbylst[DBGRIP_MAX_FIELDS];
  uint16_t prjcnt;                 // 0: every field in catalogue order
  dbgripprj prj[DBGRIP_MAX_FIELDS];
  uint32_t reserved;
  uint8_t updset[DBGRIP_UPDSET_BYTES];   // bit (i mod 8) of byte (i div 8): field i
  const void *updsrc;
  uint32_t options;                // DBGRIP_PO_*
  void *rowcb;                     // fetch service 256: the engine's row callback
  void *rowcbctx;
  const char *althome;
  dbgrippdpred *pdp[DBGRIP_MAX_PDPRED];
  uint16_t pdcnt;
  const char *vtext;               // caller's create-view text
};

struct dbgrippdpred {
  uint32_t vrid;                   // view relation id
  uint32_t brid;                   // base relation id
  dbgrippred pred;
};

struct dbgripitcx {
  uint16_t magic;
  uint32_t flags;                  // DBGRIPIT_*
  dbgrmmdrh *rh;                   // record access while open
  dbgripri ri;                     // copy of the catalogue entry
  dbgripri *rip;                   // relation information in use; null when cleared
  uint32_t mode;
  int32_t finfo;                   // second output word of the fetch
  dbgrmmdrh **outer;               // inner side of a join: the outer's record access
  uint32_t fstatus;                // DBGRIP_FS_*
  const char *jkeys[DBGRIP_MAX_FIELDS];
  uint16_t jkcnt;
  uint32_t jkind;
  uint16_t fcnt;
  dbgripfi *fip;                   // DBGRIP_MAX_FIELDS entries and an end entry
  uint16_t fidx[DBGRIP_MAX_FIELDS];      // per field position: engine field index
  uint16_t rsfidx[DBGRIP_MAX_FIELDS];    // per view field: position in its row source
  char fname[DBGRIP_MAX_FIELDS][DBGRIP_FNAME_SLOT];
  const char *dname[DBGRIP_MAX_FIELDS];  // display names
  uint16_t pcnt;
  uint16_t pmap[DBGRIP_MAX_FIELDS];      // projected position -> field position
  uint16_t rwbufsz;
  void *rwbuf;                     // own row buffer ("dbgripitcx_rwbuf")
  void *buf;                       // record buffer in use
  uint16_t lens[DBGRIP_MAX_FIELDS];      // by engine field index
  void *vals[DBGRIP_MAX_FIELDS];         // by engine field index
  uint32_t rcount;
  dbgrippred *pred;
  uint16_t rscnt;
  dbgripitcx *parent;              // the view reading this context as a row source
  dbgripitcx *rsitcx[DBGRIP_MAX_RSOB];
  dbgrippred *rspred[DBGRIP_MAX_RSOB];
  kghds *subheap;                  // "itcx subheap"
  dbgripfi *vfip;                  // a view's own field entries while it runs
  uint16_t vfcnt;
};

// Clears a context before first use: magic stamped, the fields that the
// iterator tests zeroed.
void dbgripclr_clear_itcx(dbgripitcx *itcx);

// Predicate object.
dbgrippred *dbgrippredi_init_pred_2(dbgrippred *pred, uint32_t predid, const char *text);
// Appends a bind and answers the new count; a 101st raises the internal
// error "dbgrippred_add_bind_1" (so the table is never overrun), hence the
// context.
uint16_t dbgrippred_add_bind(dbgc *ctx, dbgrippred *pred, void *value, uint16_t len, uint32_t type, uint16_t num);
int dbgripafp_add_fldprj(dbgc *ctx, dbgrippred *pred, const char *name);
int dbgripafp2_add_fldprj2(dbgc *ctx, dbgrippred *pred, const char *name, uint16_t flags);
int dbgripapdp_add_pdpred(dbgc *ctx, dbgrippred *pred, dbgrippdpred *pd, uint32_t vrid, uint32_t brid,
                          uint32_t predid, const char *text);

// Iterator.
int dbgrip_relation_iterator(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, uint32_t mode, void *buf,
                             dbgrippred *pred);
int dbgrip_start_iterator(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, void *buf, uint32_t mode,
                          dbgrippred *pred);
int dbgrip_describe_relation(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, void *buf, uint32_t mode,
                             dbgrippred *pred);
int dbgripsit_stop_iterator_p(dbgc *ctx, dbgripitcx *itcx);
int dbgripsit2_stop_iterator_2(dbgc *ctx, dbgripitcx *itcx, uint32_t flags);
int dbgripicl_iter_cleanup(dbgc *ctx, dbgripitcx *itcx);
int dbgripitcx_reset_itcx(dbgc *ctx, dbgripitcx *itcx, dbgrippred *pred);
int dbgrip_define_buffers(dbgc *ctx, dbgripitcx *itcx);
// Direction 1: record to engine; 2: engine to record.
enum : uint32_t { DBGRIP_DL_TOENG = 1, DBGRIP_DL_TOREC = 2 };
int dbgriprfdl_refresh_dlens(dbgc *ctx, dbgripitcx *itcx, uint32_t direction);
int dbgrip_fetch_record(dbgc *ctx, dbgripitcx *itcx);
uint16_t dbgripffid_find_field_id(const dbgripitcx *itcx, uint16_t engidx);
void dbgripuc_up_case(const char *name, char *buf);
int dbgripditcx_dump_itcx(dbgc *ctx, dbgripitcx *itcx);
int dbgripalm_alloc_mem(dbgc *ctx, void **slot, size_t size, uint32_t flags, const char *comment);
int dbgripfrm_free_mem(dbgc *ctx, void **slot, const char *comment);

// Callback iteration and the DML driver. Actions: 1 read, 2 insert,
// 3 update, 4 upsert, 5 delete, 6 insert-if-absent.
enum : uint32_t {
  DBGRIP_ACT_READ = 1,
  DBGRIP_ACT_INSERT = 2,
  DBGRIP_ACT_UPDATE = 3,
  DBGRIP_ACT_UPSERT = 4,
  DBGRIP_ACT_DELETE = 5,
  DBGRIP_ACT_INSNX = 6,
};
// Answers: per-row callbacks 1 stop; prepare callbacks 2 perform, 1 stop.
enum : uint32_t { DBGRIP_CB_STOP = 0x1, DBGRIP_CB_PERFORM = 0x2 };
typedef uint32_t dbgripritcbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx);
typedef uint32_t dbgripdmlcbf(dbgc *ctx, dbgripitcx *itcx, void *cbctx, uint32_t action);
// The DML call record handed to the driver's per-row callbacks.
struct dbgripdmlcx {
  uint32_t action;
  void *cbctx;
  dbgripdmlcbf *cb;
};
// The action table: per action its iterator mode, whether rows are
// fetched and its per-row callback.
struct dbgripdmlact {
  uint32_t action;
  uint32_t mode;
  uint32_t nofetch;
  dbgripritcbf *cb;
};
enum { DBGRIP_DMLACT_COUNT = 5 };
extern const dbgripdmlact dbgripdmlacttab[DBGRIP_DMLACT_COUNT];
// Per-row callbacks of the table.
uint32_t dbgripppcb_prep_perform_cbf(dbgc *ctx, dbgripitcx *itcx, void *dmlcx);
uint32_t dbgrip_upsert_cbf(dbgc *ctx, dbgripitcx *itcx, void *dmlcx);

int dbgripricm_rltniter_wcbf_mt(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, const char *name, uint32_t action,
                                uint32_t mode, void *buf, dbgrippred *pred, dbgripritcbf *cb, void *cbctx);
int dbgripritc_rltniter_wcbf(dbgc *ctx, uint32_t rid, const char *name, uint32_t action, uint32_t mode,
                             void *buf, dbgrippred *pred, dbgripritcbf *cb, void *cbctx);
int dbgripdrm_dmldrv_mt(dbgc *ctx, dbgripitcx *itcx, uint32_t action, uint32_t rid, void *buf, dbgrippred *pred,
                        dbgripdmlcbf *cb, void *cbctx);
int dbgrip_dmldrv(dbgc *ctx, uint32_t action, uint32_t rid, void *buf, dbgrippred *pred, dbgripdmlcbf *cb,
                  void *cbctx);
int dbgripgrc_get_rcount(dbgc *ctx, uint32_t rid, dbgrippred *pred, uint32_t *count);
int dbgripxdml_exec_dmlact(dbgc *ctx, dbgripitcx *itcx, uint32_t action, const void *src);

// Transaction modes of the diagnostic context.
enum : uint16_t { DBGRIP_XM_NONE = 0, DBGRIP_XM_AUTO = 1, DBGRIP_XM_OPEN = 2 };
// The context's transaction mode and nesting depth (dbgc rel_state1 and
// rel_state3); the current transaction is dbgc rel_xaction.
uint16_t *dbgrip_xact_mode(dbgc *ctx);
uint16_t *dbgrip_xact_depth(dbgc *ctx);

// Insert drivers.
int dbgrip_insdrv(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, void *buf, uint32_t stop);
int dbgripinsd2_insdrv_2(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, void *buf, uint32_t stop, dbgrippred *pred);
int dbgrip_insdrv_clntmem(dbgc *ctx, dbgripitcx *itcx, uint32_t rid, void **vals, uint16_t *lens, uint32_t stop);

// Insert-if-absent batch. The head up to `elems` is the engine's type-25
// in-list (count, element type, found index, flags, elements); the cursor
// sits where the engine reads the element array.
enum : uint16_t { DBGRIPINX_MAGIC = 0xABCD };
struct dbgripinxel {
  uint32_t klen;
  void *key;
  uint32_t mark;                   // bit 0: a stored row has this key
};
struct dbgripinx {
  uint16_t count;
  uint32_t ktype;                  // copy of keytype, set at reset
  int32_t reserved;                // the engine's found index; zero after reset
  uint16_t vflags;                 // zero after reset
  dbgripinxel *cursor;             // the element array, set at reset
  dbgripinxel *elems;              // "dbgripinx_elmb"
  uint32_t keytype;
  uint16_t koff;
  uint16_t magic;
  uint16_t recsz;
  uint32_t cap;
  uint32_t reserved2;
  uint8_t *recs;                   // "dbgripinx_recb"
};
int dbgripinxi_init(dbgc *ctx, dbgripinx *inx, uint32_t rid, uint16_t keyfid, uint32_t keytype, uint16_t recsz,
                    uint32_t cap);
void *dbgripinxgnr_get_newrecb(dbgc *ctx, dbgripinx *inx);
uint32_t dbgripinxar_add_record(dbgc *ctx, dbgripinx *inx, uint32_t klen);
int dbgripinxd_insnx_drv(dbgc *ctx, uint32_t rid, dbgrippred *pred, dbgripinx **inxref);
void dbgripinxrs_reset(dbgripinx *inx);
int dbgripinxdt_destroy(dbgc *ctx, dbgripinx *inx);

}  // extern "C"

#endif
