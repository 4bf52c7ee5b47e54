// The diagnostic context: one per thread and usage type, shared by the
// client libraries of the thread and owned by the one of lowest
// precedence; the per-thread root that holds the contexts; the clients'
// initialisation parameters; the private kernel environment a stand-alone
// process builds under a context; and the framework's service-function
// table through which the kernel layer writes and asks.
#ifndef QUILL_DIAG_CORE_DBGC_H
#define QUILL_DIAG_CORE_DBGC_H

#include <cstddef>
#include <cstdint>

#include "diag/core/dbgfcs.h"
#include "kernel/kgapi.h"
#include "platform/runtime/sldbgc.h"

extern "C" {

typedef struct kghlrud kghlrud;      // recreatable-chunk LRU (heap manager)
struct kgds_out_context;             // call-stack trace output (OS layer)

// Error numbers of the context lifecycle and the environment.
enum {
  DBGC_ERR_NOMEM = 48003,            // private environment cannot be allocated
  DBGC_ERR_PARAM = 48005,            // repository parameters unset; trace file attributes
  DBGC_ERR_PRODNAME_DUP = 48007,     // product type of that name exists
  DBGC_ERR_PRODID_DUP = 48008,       // product type id 0 or taken
  DBGC_ERR_HVD_BASE = 48158,
  DBGC_ERR_HVD_PRODTYPE = 48159,
  DBGC_ERR_HVD_PRODID = 48160,
  DBGC_ERR_HVD_INSTID = 48161,
  DBGC_ERR_LREF_STATE = 48700,       // reference not active / already active; bad status
  DBGC_ERR_LIBID = 48701,            // library id 20 or more
  DBGC_ERR_WRICB = 48702,            // repository off without write callbacks
  DBGC_ERR_NO_IPARAMS = 48750,
  DBGC_ERR_NO_PRIVENV = 48751,
  DBGC_ERR_REUSED = 48752,
  DBGC_ERR_STATUS = 48753,
  DBGC_ERR_KEYGET = 48754,
  DBGC_ERR_KEYSET = 48755,
  DBGC_ERR_KEYCREATE = 48756,
  DBGC_ERR_LREF_DIRTY = 48757,
  DBGC_ERR_LREF_CLAIM = 48758,
  DBGC_ERR_RECYCLE = 48759,
  DBGC_ERR_CHOWN = 48760,
  DBGC_ERR_NOT_KEPT = 48761,
  DBGC_ERR_NFY_KIND = 48762,
  DBGC_ERR_MAGIC = 48763,
};

enum {
  DBGC_LIB_COUNT = 20,               // library ids 0..19
  DBGC_UTYPE_COUNT = 3,
  DBGC_TLSMEM_MAGIC = 0x3b9ef5c8,
  DBGC_HVD_BASE_MAX = 365,
  DBGC_HVD_ID_MAX = 30,
};

// Usage types.
enum { DBGC_UTYPE_DEFAULT = 0, DBGC_UTYPE_TEST = 1, DBGC_UTYPE_SGAX = 2 };
// Library ids 13..15 use their own context.
constexpr uint8_t dbgc_lib_utype(uint32_t lib) {
  return (lib < 32 && ((1u << lib) & 0xE000u)) ? DBGC_UTYPE_TEST : DBGC_UTYPE_DEFAULT;
}

// Context status.
enum {
  DBGC_ST_CREATED = 1,
  DBGC_ST_FPGA = 2,                  // fixed process part ready
  DBGC_ST_READY = 3,
  DBGC_ST_KEPT = 4,                  // kept for another library
  DBGC_ST_TRANSITION = 5,
};

// Context flags.
enum {
  DBGC_FLG_PRIVENV = 0x1,            // environment built by dbgc_init_all
  DBGC_FLG_GXKPCTX = 0x4,            // extractor process context active
  DBGC_FLG_INTR_OK = 0x8,            // interrupt polling allowed
  DBGC_FLG_FCFC = 0x10,
  DBGC_FLG_TCI_OK = 0x40,            // client-call table verified
  DBGC_FLG_UNPACK = 0x80,
  DBGC_FLG_PGA_FREED = 0x200,        // private part torn down; a rebuild starts afresh
};

// Repository flags of the context.
enum { DBGC_HVD_BUILT = 0x1, DBGC_HVD_ENABLED = 0x2 };

// Repository enable modes.
enum { DBGC_HVD_ON = 1, DBGC_HVD_OFF = 2, DBGC_HVD_PARTIAL = 3 };

// Init parameter flags and options.
enum { DBGC_IP_HVD_SET = 0x1, DBGC_IP_DEBUG_OUT = 0x2 };
enum { DBGC_OPT_UNIQUE_NAMES = 0x1, DBGC_OPT_NO_CALLSTACK = 0x20 };

// Trace file attribute flags.
enum { DBGC_TFA_SET = 0x1, DBGC_TFA_NOHEADER = 0x2 };
enum { DBGC_TFA_PREFIX = 65, DBGC_TFA_PID = 26, DBGC_TFA_SUFFIX = 65 };

typedef void (*dbgc_cbf)(void);
// Text write used while the repository is off: (argument, text, length, 0).
typedef int (*dbgc_wricbf)(void *arg, const char *text, size_t len, int zero);

struct dbgc_wricb {
  void *arg;
  dbgc_wricbf trc;
  dbgc_wricbf alert;
};

struct dbgc_trcattr {
  uint32_t flags;
  char prefix[DBGC_TFA_PREFIX];
  char pidtext[DBGC_TFA_PID];
  char suffix[DBGC_TFA_SUFFIX];
  dbgc_cbf notify;
  uint64_t size_limit;
  dbgc_cbf size_cb;
};

struct dbgc_iparams {
  uint32_t flags;                    // DBGC_IP_*
  uint32_t baseflag;
  char hvd_base[DBGC_HVD_BASE_MAX + 1];
  uint32_t prod_type;
  char prod_id[DBGC_HVD_ID_MAX + 1];
  char inst_id[DBGC_HVD_ID_MAX + 1];
  dbgc_cbf fc_gate;
  uint32_t fc_ctxsz;
  uint32_t options;
  uint8_t hvd_mode;                  // DBGC_HVD_*
  dbgc_wricb wricb;
  dbgc_cbf debug_out;
  uint32_t def_libgrp;
  int32_t inmem_trace;
  int32_t bucket_size;               // -1: the trace layer's default
  void *def_bucket;
  dbgc_cbf incid_cache_cb;
  uint32_t incid_cache_popinit;
  dbgc_trcattr trcattr;
  dbgc_cbf gxk_alive_update;
  dbgc_cbf gxk_alive_start;
  dbgc_cbf gxk_alive_clear;
};

struct dbgc_lref {
  dbgc_iparams *iparams;             // NULL while inactive
  uint32_t libid;
  uint8_t prec;                      // lower wins ownership
  uint8_t active;
  uint8_t utype;
  uint8_t flags;
};

struct dbgc_tlsmem {
  uint32_t magic;
  dbgc *ctx[DBGC_UTYPE_COUNT];
  dbgc_lref lref[DBGC_LIB_COUNT];
  uint32_t serial;
  uint8_t flags;                     // DBGC_TLS_DELETING
};
enum { DBGC_TLS_DELETING = 0x1 };

// The process-wide block.
struct dbgc_pgbl_t {
  pthread_mutex_t mutex;
  sltskey key;
  uint8_t flags;                     // DBGC_PGBL_KEY
};
enum { DBGC_PGBL_KEY = 0x1 };
extern dbgc_pgbl_t dbgc_pgbl;

// The framework's block in shared memory.
struct dbgc_fsga {
  uint8_t flags;
  uint8_t status;                    // 1 set-up or tear-down, 2 ready
  kghds *heap;
  uint8_t fcblock[256];              // the extractor's flood-control state
  uint32_t fc_initialised;
  uint32_t fc_enabled;
  uint32_t incflag;
  uint32_t trcseq;
};
enum { DBGC_FSGA_BUSY = 1, DBGC_FSGA_READY = 2 };

// Language and date-format handles.
enum { DBGC_DATEFMT_COUNT = 5 };
enum {
  DBGC_DATEFMT_TRACE = 0,
  DBGC_DATEFMT_XMLALERT = 1,
  DBGC_DATEFMT_OLDALERT = 2,
  DBGC_DATEFMT_VIEWER = 3,
  DBGC_DATEFMT_CONSOLE = 4,
};
struct dbgc_nls {
  void *glo;                         // lxglo
  void *lxhnd;                       // lxlhd
  void *datectx;                     // date-library context of the trace format
  char *datefmt;                     // its 200-byte output-format buffer
  void *mask[DBGC_DATEFMT_COUNT];    // parsed output masks
  void *dflt[DBGC_DATEFMT_COUNT];    // default date information
};

// Output functions held by the context.
typedef int (*dbgc_printf_fn)(kgsmp *gp, const char *fmt, ...);
typedef int (*dbgc_typed_fn)(kgsmp *gp, const char *fmt, int32_t count, ...);

enum { DBGC_TCI_COUNT = 13 };

struct dbgc {
  uint32_t fixed_marker;             // 1 once the fixed process part is built
  void *act_body;                    // active event-group body, NULL when none
  uint32_t hvd_flags;                // DBGC_HVD_BUILT, DBGC_HVD_ENABLED
  int32_t inmem_trace;
  uint8_t status;                    // DBGC_ST_*
  kgsmp *gp;
  RegDef *registry;
  uint32_t def_libgrp;
  void *hvdctx;                      // repository context
  void *alertlog;
  dbgc_nls nls;
  void *trcctx;                      // trace context
  kgefa *fac;                        // cached message facility
  kghds *heap;                       // "diag pga"
  int32_t kevent_word;               // kernel event word
  kghds *pga_heap;                   // "pga heap", private environment only
  kghds *sga_heap;                   // "sga heap", private environment only
  kghlrud *sga_lru;                  // the shared heap's LRU
  uint32_t sig_disabled;
  const char *sig_disabled_by;
  sltsctx thread;                    // thread handle taken at creation
  dbgc_iparams *iparams;             // the owner's
  dbgc_fsga *fsga;
  uint8_t utype;
  kgsms *priv_sgactx;
  dbgc_lref *owner;
  dbgc_tlsmem *root;
  uint32_t flags;                    // DBGC_FLG_*
  // Extractor state.
  void *gxk_incid_cache;
  void *gxk_pctx[2];
  void *gxk_invctx;
  void *gxk_tagvec;
  void *gxk_fctx;
  void *gxk_dispatcher;
  void *gxk_mdctx;
  void *gxk_glob;                    // dbgeGlob
  uint32_t gxk_depth;                // open invocations, 0 to 2
  kgsmp *gxk_post_gp;                // posting context during a post from the error stack
  void *gxk_incctx;                  // dbgemd_incctx of the running phase
  // Event state.
  void *evt_dflt_grp;
  void *evt_act_grp;
  void *evt_fchk;
  uint64_t evt_scope_ctr;
  void *evt_cur;
  uint32_t evt_origin_grp;
  uint32_t evt_imm_flags;
  uint32_t serial;
  dbgc_printf_fn printf_out;
  dbgc_typed_fn typed_out;
  void *hvd_cache;
  kgsmp *alt_gp;
  dbgc_cbf *tci;                     // client-call table
  uint16_t rel_state1;
  uint32_t rel_state2;
  uint16_t rel_state3;
  void *rtprod;                      // run-time product types (dbgfpsDefList)
  void *rel_xaction;                 // current relation transaction (dbgrmxcxh)
  void *rel_predcache;               // kept predicate parse trees (dbgrme)
  void *pkg_filerefs;                // packaging's memo of file references (dbgpm)
};

// Contexts.
int dbgc_new_diagctx(uint32_t lib, dbgc **out);
int dbgc_isgax_diagctx(uint32_t lib, dbgc **out);
int dbgc_get_diagctx(uint32_t lib, dbgc **out);
int dbgc_iget_diagctx(dbgc **out);
int dbgc_owner(uint32_t lib, dbgc *ctx, int *flag);
int dbgc_is_diagctx_destroyed(uint32_t lib, int *flag);
int dbgc_rls_diagctx(uint32_t lib, dbgc **ctx);
int dbgc_destroy_diagctx(uint32_t lib, dbgc **ctx);
uint32_t dbgc_set_interrupt_state(dbgc *ctx, int on);
int dbgc_is_chk_interrupt_okay(dbgc *ctx);
void dbgc_setx_def_libgrp(dbgc *ctx, uint32_t group);
int dbgc_is_hvd_enabled(dbgc *ctx);
int dbgc_is_hvd_enabled_for_lib(uint32_t lib, dbgc *ctx, int *flag);

// Parameter setters.
int dbgc_iset_options(uint32_t lib, dbgc *ctx, uint32_t options);
int dbgc_iset_option_toggle(uint32_t lib, dbgc *ctx, uint32_t mask, int clear);
int dbgc_iset_hvd_par(uint32_t lib, dbgc *ctx, const char *base, uint32_t prodtype,
                      const char *prodid, const char *instid);
int dbgc_iset_hvd_par1(uint32_t lib, dbgc *ctx, const char *base, uint32_t prodtype,
                       const char *prodid, const char *instid, uint32_t baseflag);
int dbgc_iset_hvd_enable(uint32_t lib, dbgc *ctx, int on, const dbgc_wricb *cbs);
int dbgc_iset_hvd_wricb(uint32_t lib, dbgc *ctx, const dbgc_wricb *cbs);
int dbgc_isetx_hvd_part_enable(uint32_t lib, dbgc *ctx);
int dbgc_iset_def_libgrp_id(uint32_t lib, dbgc *ctx, uint32_t group);
int dbgc_isetx_fc_par(uint32_t lib, dbgc *ctx, dbgc_cbf gate, uint32_t size);
int dbgc_iset_zrv_in_mem_trace(uint32_t lib, dbgc *ctx, int on, int32_t bucket_size);
int dbgc_iset_zrv_file_attr(uint32_t lib, dbgc *ctx, const char *prefix, const char *pidtext,
                            const char *suffix, dbgc_cbf notify, uint64_t size_limit,
                            dbgc_cbf size_cb);
int dbgc_isetx_zrv_no_header(uint32_t lib, dbgc *ctx);
int dbgc_isetx_zrv_copy_file_attr(uint32_t lib, dbgc *ctx, uint32_t srclib);
int dbgc_isetx_incid_cache_cbf(uint32_t lib, dbgc *ctx, dbgc_cbf cb, uint32_t popinit);
int dbgc_isetx_debug_out(uint32_t lib, dbgc *ctx, dbgc_cbf cb);
int dbgc_isetx_gxk_alive_cbf(uint32_t lib, dbgc *ctx, dbgc_cbf update, dbgc_cbf start,
                             dbgc_cbf clear);

// Lifecycle steps, exported for the environment and hosts.
int dbgc_tls_ini(dbgc_tlsmem **root, sltsctx *thread);
int dbgc_find_diagctx(uint32_t lib, uint8_t utype, dbgc **out);
int dbgc_lref_ini(uint32_t lib, uint8_t utype, dbgc_lref *ref);
void dbgc_lref_clr(dbgc_lref *ref);
int dbgc_init0_diagctx(dbgc_tlsmem *root, uint8_t utype, sltsctx thread, dbgc_lref *ref,
                       dbgc *ctx);
// 0 and *reused = 1 when another library keeps ownership.
int dbgc_reuse_diagctx(uint32_t lib, dbgc *ctx, int *reused);
int dbgc_chown_diagctx(uint32_t lib, dbgc *ctx, int *reused);
int dbgc_rls_diagctx_i(uint32_t lib, dbgc **ctx);
int dbgc_free_diagctx(dbgc *ctx);
int dbgc_rm_owning_lref(dbgc *ctx);
int dbgc_rcycl_diagctx(dbgc *ctx);
void dbgc_tlsmem_del(void *root);

// The private environment and the parts of a context.
int dbgc_init_all(uint32_t lib, dbgc *ctx);
int dbgc_initx_pga(uint32_t lib, kgsmp *gp, dbgc *ctx, dbgc_fsga *fsga);
int dbgc_initx_sga(uint32_t lib, void *ignored, dbgc **ctx, dbgc_fsga **out);
int dbgc_mapx_sga(uint32_t lib, dbgc *ctx, dbgc_fsga *fsga);
int dbgc_freex_sga(uint32_t lib, dbgc *ctx, dbgc_fsga **fsga);
int dbgc_init_fpga(uint32_t lib, dbgc *ctx, kgsmp *gp);
int dbgc_init_sga(uint32_t lib, dbgc *ctx, dbgc_fsga **out);
int dbgc_init_pga(uint32_t lib, dbgc *ctx, dbgc_fsga *fsga);
int dbgc_free_pga(uint32_t lib, dbgc *ctx);
int dbgc_free_sga(uint32_t lib, dbgc *ctx);
int dbgc_free_all(dbgc *ctx);

// The service-function table and its functions.
extern const kgsf dbgc_sf;
extern const kgsfmem dbgcimsfv;
extern kgsfmem *const dbgcimsfp;
extern const uint32_t dbgciatp;      // process-memory index
extern const uint32_t dbgciats;      // shared-memory index
extern const uint32_t dbgci_fsizes[16];
extern const uint32_t dbgci_ftypes[16];

int dbgc_wrf(kgsmp *gp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// What dbgc_wrf(gp, "%s", text) writes, without formatting the text again.
int dbgc_wrf_text(kgsmp *gp, const char *text, size_t len);
int dbgc_out(kgsmp *gp, const char *text, size_t len);
int dbgc_oua(kgsmp *gp, const char *text, size_t len);
void dbgc_fls(kgsmp *gp);
int32_t dbgc_pec(kgsmp *gp, int32_t event);
int dbgc_dmp(kgsmp *gp, int32_t level);
int dbgcgti(kgsmp *gp);
int dbgc_set_interrupt(int value);
[[noreturn]] void dbgc_cra(kgsmp *gp);
void dbgc_pop(kgsmp *gp, int32_t depth);
int dbgfe_pop(kgsmp *gp, int32_t depth);
int dbgc_wrfn(kgsmp *gp, const char *fmt, int32_t count, ...);
int dbgc_gxk(kgsmp *gp, kgefa *fac, int32_t errnum);
int dbgc_idmp(kgsmp *gp, int32_t level);

void dbgc_init_kgds_cb(kgsmp *gp, kgds_out_context *out);
void dbgc_ldx_errcb(void *arg, int32_t errnum);
int dbgc_help(dbgc *ctx, const char *topic, const char *name, const char *name2, uint32_t flags);
void dbgcDFWDebugDump(dbgc *ctx);
kgsmp *dbgc_get_gp(dbgc *ctx);

// Memory services behind the top heaps.
// (generic context, heap, wanted, minimum, out size, out address, flags,
// key, name); the last three are not read.
void *dbgciapg(kgsmp *gp, kghds *heap, size_t want, size_t min, size_t *got, void **addr,
               uint32_t flags, uintptr_t key, const char *name);
void *dbgciasg(kgsmp *gp, kghds *heap, size_t want, size_t min, size_t *got, void **addr,
               uint32_t flags, uintptr_t key, const char *name);
void dbgcifpg(kgsmp *gp, kghds *heap, void **addr, uint32_t flags, const char *name);
void dbgcifsg(kgsmp *gp, kghds *heap, void **addr, uint32_t flags, const char *name);

// Lifecycle notifications.
enum {
  DBGCN_FPGA = 1,
  DBGCN_PGA_INIT = 2,
  DBGCN_PGA_FREE = 3,
  DBGCN_SGA_INIT = 4,
  DBGCN_SGA_FREE = 5,
};
int dbgcn_notify(uint32_t kind, kgsmp *gp, dbgc *ctx);

// Language and date-format handles.
int dbgfdin_diagctx_init_nls(dbgc *ctx);
int dbgfdid_diagctx_init_date(dbgc *ctx, void (*errcb)(void *, int32_t), void *arg);

// Client call environment.
int dbgcoSetupTci(dbgc *ctx, dbgc_cbf **out);
int dbgcoVerifyTci(dbgc *ctx);

}  // extern "C"

// The calling thread's root, cached from the thread key (the key stays its
// owner). The runtime is linked into executables only, so the cheapest
// thread-local model serves.
extern __thread dbgc_tlsmem *dbgc_tls_root __attribute__((tls_model("initial-exec")));

// Inline form of dbgc_get_diagctx for the runtime's own callers: the
// context library lib has active on this thread, or null. A root whose
// magic is gone also gives null here (the exported call reports it).
inline dbgc *dbgc_cur_diagctx(uint32_t lib) {
  dbgc_tlsmem *root = dbgc_tls_root;
  if (!root || lib >= DBGC_LIB_COUNT || root->magic != DBGC_TLSMEM_MAGIC) return nullptr;
  uint8_t utype = dbgc_lib_utype(lib);
  const dbgc_lref &ref = root->lref[lib];
  return ref.active && ref.utype == utype ? root->ctx[utype] : nullptr;
}

#endif
