// The client layer's process context: the process-global record, its
// recursive process lock, the per-thread blocks with their handle stacks,
// the generic contexts' start-up, memory callbacks and accessors.
#ifndef QUILL_CLIENT_KPUMM_H
#define QUILL_CLIENT_KPUMM_H

#include <cstddef>
#include <cstdint>

#include "client/kopd.h"
#include "client/kpgg.h"
#include "diag/core/dbgcapi.h"
#include "kernel/kgapi.h"
#include "platform/nls/lx.h"
#include "platform/runtime/lht.h"
#include "platform/runtime/lpmpk.h"
#include "platform/runtime/nlpa.h"
#include "platform/runtime/slts.h"

extern "C" {

// Error numbers of the process context.
enum {
  KPUMM_ERR_NOCTX = 24311,      // kpummini without context or heap descriptor
  KPUMM_ERR_CALLBACKS = 24321,  // memory callbacks neither all set nor all null
  KPUMM_ERR_NLS = 24322,        // NLS global handle not made
  KPUMM_ERR_ENV = 24330,        // an environment variable could not be read
  KPUMM_ERR_HTAB = 24349,       // handle table not created
  KPUMM_ERR_SHARED = 24482,     // TVK_TCI_SHARED_MODE holds 0
};

// State flags of the record.
enum : uint32_t {
  KPUMM_ST_INIT = 0x1,
  KPUMM_ST_UCB = 0x4,
  KPUMM_ST_TLSKEY = 0x8,
  KPUMM_ST_LIGHT = 0x20,
  KPUMM_ST_DBGPINIT = 0x40,
  KPUMM_ST_DBG = 0x100,
  KPUMM_ST_GXK = 0x200,
  KPUMM_ST_SIGHDL = 0x400,
  KPUMM_ST_PARMS = 0x800,
  KPUMM_ST_LFV = 0x1000,
  KPUMM_ST_RESTRICTED = 0x10000,
  KPUMM_ST_TZ = 0x40000,
};

// Mode flags (the record's and the caller's mode word).
enum : uint32_t {
  KPUMM_MD_THREADED = 0x1,
  KPUMM_MD_OBJECT = 0x2,
  KPUMM_MD_EVENTS = 0x4,
  KPUMM_MD_NOOPTFETCH = 0x8,
  KPUMM_MD_SHARED = 0x10,
  KPUMM_MD_CLIENT = 0x20,       // caller's word only
  KPUMM_MD_NOSHMSTART = 0x100,
  KPUMM_MD_1000 = 0x1000,
  KPUMM_MD_NCHARLIT = 0x400000,
};

enum { KPUMM_HSTACK = 64, KPUMM_NLS_SIZE = 100, KPUMM_UCB_MAX = 5, KPUMM_GLSTR_MAX = 29,
       KPUMM_ERRBUF = 1024 };

typedef void *(*kpummalf)(void *mctx, size_t size);
typedef void (*kpummfrf)(void *mctx, void *mem);

// Per-thread block.
struct kpummtls_t {
  void *nls_kpummtls;                  // thread-private copy of an environment's NLS area
  dbgc *dbgc_kpummtls;                 // diagnostic context of client id 6
  uint32_t unused_kpummtls;
  uint32_t flags_kpummtls;             // 0x1: structure printer header written
  dbgc_wricb wricb_kpummtls;           // write callbacks handed to the context
  void **hsp_kpummtls;                 // next free handle slot
  void *hstack_kpummtls[KPUMM_HSTACK];
  uint32_t busy_kpummtls;              // process block: nonzero keeps threads on it
  uintptr_t rest_kpummtls[4];
};

// Process-global record.
struct kpummgl_t {
  int16_t lkcnt_kpummgl;               // process lock recursion count
  uint8_t lkstate_kpummgl;             // 0x1 lock initialised
  sltsctx lkctx_kpummgl;
  sltstid lkowner_kpummgl;
  sltsmx lkmx_kpummgl;
  uint32_t stf_kpummgl;                // KPUMM_ST_*
  void *umctx_kpummgl;
  kpummalf alloc_kpummgl;
  kpummfrf free_kpummgl;
  void *cb3_kpummgl;
  uint32_t mdf_kpummgl;                // KPUMM_MD_*
  ltshd *ltsh_kpummgl;
  char glstr_kpummgl[KPUMM_GLSTR_MAX + 1];
  lxglo *nlsg_kpummgl;
  lpmpkg *ucb_kpummgl[KPUMM_UCB_MAX];
  int32_t shrdmode_kpummgl;
  uint8_t rtcaps_kpummgl[6];
  uint8_t dbtz_kpummgl[24];
  void *tzi_kpummgl;
  lhtint *htab_kpummgl;
  uint32_t cversion_kpummgl;
  uint32_t words_kpummgl[8];
  sltskey key_kpummgl;
  kpummtls_t pblock_kpummgl;
  nlpaprof *profile_kpummgl;
  const char *ev10842_kpummgl;
  size_t ev10842l_kpummgl;
  char *hvdbase_kpummgl;
  size_t hvdbasel_kpummgl;
  sltstid evowner_kpummgl;             // event-list lock
  sltsmx evmx_kpummgl;
  int32_t evcnt_kpummgl;
  uint32_t baseflags_kpummgl;
  uintptr_t clw_kpummgl[2];
  kopdar *evlist_kpummgl;
};

extern kpummgl_t kpummgl;

// The client's per-process record that a generic context reaches through
// its kpggpg_ field: this layer uses its block and its event list.
struct kpggpg_t {
  kpummtls_t tls_kpggpg;
  kopdar *evl_kpggpg;
};

// Signed budget of the shared-extent callback, reached through kgsmp2_.
struct kpummsgb_t {
  intptr_t budget_kpummsgb;
};

// The members of client handles this layer reads and writes.
struct kpummenv_t;
struct kpummhdl_t {
  uint8_t hflg_kpummhdl;               // 0x4: the handle has its own lock
  uint8_t htype_kpummhdl;              // 3, 4 and 9 are tracked
  kpummenv_t *env_kpummhdl;
  uint32_t flags_kpummhdl;             // 0x1 sync, 0x4 error recorded, 0x40 keep
  sltsmx lkmx_kpummhdl;
  int16_t lkcnt_kpummhdl;
  sltstid lkowner_kpummhdl;
  uint8_t errpres_kpummhdl;
  int32_t errcode_kpummhdl;
  char *errtext_kpummhdl;
  char errbuf_kpummhdl[KPUMM_ERRBUF];
  lxlhd *deflang_kpummhdl;             // type 9 only, from here
  lxlhd *lang2_kpummhdl;
  void *msgcat_kpummhdl;
  void *srvlink_kpummhdl;
  kpummtls_t *lasttls_kpummhdl;
  size_t errlen_kpummhdl;
};

// An environment handle: a handle, then its own members.
enum : uint32_t { KPUMM_ENV_SERVER = 0x10, KPUMM_ENV_TRACK = 0x40000 };
struct kpummenv_t {
  kpummhdl_t hdl_kpummenv;
  uint32_t flags_kpummenv;
  kgsmp *gp_kpummenv;
  uint8_t nls_kpummenv[KPUMM_NLS_SIZE];
  lxlhd *deflang_kpummenv;
  lxlhd *lang2_kpummenv;
  uint32_t thrflags_kpummenv;          // 0x1 threaded
  void *conns_kpummenv;
  kpummgl_t *record_kpummenv;
};

// A connection of an environment (the value of its connection table): the
// server and user handles, either of which may be null.
struct kpummcon_t {
  kpummhdl_t *srv_kpummcon;
  kpummhdl_t *usr_kpummcon;
};

// A server link's record: bit 0x10000000 exempts it from synchronisation.
struct kpummsrv_t {
  uint32_t flags_kpummsrv;
};

// Heap statistics of a generic context, in its kpummpgastat_ area: taken
// only while the collection word is nonzero, under the statistics mutex,
// into the client library's table of at most 25 entries.
enum { KPUMM_HST_MAX = 25 };
struct kpummhst_t {
  char name_kpummhst[16];
  uint32_t free_kpummhst;
  kghds *heap_kpummhst;
  kgsmp *ctx_kpummhst;
  uint32_t pid_kpummhst;
  uintptr_t rest_kpummhst[2];
};
struct kpummpgastat_t {
  uint32_t collect_kpummpgastat;
  sltsmx mx_kpummpgastat;
  kpummhst_t *table_kpummpgastat;
  uint32_t count_kpummpgastat;
};
static_assert(sizeof(kpummpgastat_t) <= sizeof(kpummpgastat), "statistics block fits its area");
inline kpummpgastat_t *kpummstat(kgsmp *ctx) { return reinterpret_cast<kpummpgastat_t *>(&ctx->kpummpgastat_); }
void kpummmemst(kgsmp *ctx, kghds *heap);
void kpumupdate_stats(kgsmp *ctx, kghds *heap);
int kpummAddHeap(kpummhst_t *table, const char *name, uint32_t freesp, kghds *heap, kgsmp *ctx, uint32_t index);
int kpummUpdateMem(kpummhst_t *entry, const char *name, uint32_t freesp, kghds *heap, kgsmp *ctx);
kpummhst_t *kpummSearchHeap(kpummhst_t *table, const char *name, uint32_t count);
int kpummhdmp(kgsmp *ctx, const char *name);

// Initialisation.
typedef int (*kpumminitcb)(kpummgl_t *record);
int kpummpin(uint32_t *mode, void *mctx, kpummalf af, kpummfrf ff, void *cb3, const char *glstr,
             kpummgl_t *record, kpumminitcb initcb);
// The heap descriptor has room for eight free lists (KGH_DS_SIZE(8)). While
// the client library gives no service table (kpgsfp null) the context gets
// the client layer's own, whose extents come from the callbacks below.
int kpummini(kgsmp *ctx, kghds *heap, int32_t *flagword, kghds *parent, const char *name);
int kpummTLSKeyInit(kpummgl_t *record);
int kpummTLSTerm(kpummgl_t *record);
int kpummUcbInit(kpummgl_t *record);
extern const uint32_t kpummsz[8];
extern const uint32_t kpummty[8];

// Per-thread blocks.
kpummtls_t *kpummTLSGET1(void *ignored, int create);
dbgc *kpummTLSGDBGC0(kpummenv_t *env, int create);
dbgc *kpummTLSGDBGC(kpummenv_t *env);
void *kpummTLSGLOP(kpummenv_t *env);
void kpummgnls(kpummhdl_t *hdl, void **area, lxlhd **lang, int which);
void kpummTLSDestroy(void *block);
void kpummTLSDestroy0(void);
kpummtls_t *kpummHdlTLS(kpummhdl_t *hdl);

// Locks.
void kpummMutexAcquire(kpummgl_t *record);
void kpummMutexRelease(kpummgl_t *record);

// Memory.
void *kpummealloc(kpummalf af, void *mctx, size_t size);
void kpummefree(kpummfrf ff, void *mctx, void *mem);
void *kpummapg(kgsmp *ctx, kghds *parent, size_t size, size_t minimum, size_t *outsz, void **addr,
               uint32_t flags, uintptr_t key, const char *name);
void *kpummasg(kgsmp *ctx, kghds *parent, size_t size, size_t minimum, size_t *outsz, void **addr,
               uint32_t flags, uintptr_t key, const char *name);
void kpummfpg(kgsmp *ctx, kghds *parent, void **addr, uint32_t flags, const char *name);
void kpummfsg(kgsmp *ctx, kghds *parent, void **addr, uint32_t flags, const char *name);

// Errors and keys.
size_t kpugemlc(kpummhdl_t *hdl, kpummhdl_t *hdl2, int32_t err, char *buf, size_t size);
int kpuseb(kpummhdl_t *hdl, int32_t code, const char *text, size_t len);
int kpummProcIdKey(char *buf, uint16_t size);

// Accessors of the current record.
int kpummgg(kpummgl_t **out);
int kpummdbg(void);
uint32_t kpummdbgGXK(void);
uint32_t kpummlightclnt(void);
uint32_t kpummtsf(void);
uint32_t kpummobj(void);
uint32_t kpummevt(void);
uint32_t kpummshrd(void);
uint32_t kpummnlr(void);
char *kpummglstr(void);
uint8_t *kpummRunTimeCaps(void);
uint8_t *kpummGetdbtz(void);
void *kpummGetTZI(void);
lpmpkg *kpummCallbackDsc(int index);
sltsctx kpummSltsCtx(void);
ltshd *kpummLtsCtx(void);
const char *kpummNS(void);

// Current record, and atomic reads and changes of its flag words.
kpummgl_t *kpummcur(void);
uint32_t kpummstf(const kpummgl_t *record);
uint32_t kpummmdf(const kpummgl_t *record);
void kpummstset(kpummgl_t *record, uint32_t bits);
void kpummstclr(kpummgl_t *record, uint32_t bits);

}  // extern "C"

#endif
