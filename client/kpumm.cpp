// The client layer's process context (kpumm.h): process-global record,
// recursive process lock, per-thread blocks and handle stacks, context start-up
// and memory callbacks.
#include "client/kpumm.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "client/kpedbg.h"
#include "client/kpedbgev.h"
#include "kernel/kgapi.h"
#include "osd/skgapi.h"
#include "platform/kpcli/kpcli.h"
#include "platform/nls/lms.h"
#include "platform/runtime/slcl.h"
#include "platform/runtime/slrt.h"


extern "C" {
kpummgl_t kpummgl;
const uint32_t kpummsz[8] = {128, 256, 512, 1024, 2048, 4096, 16384, 32768};
const uint32_t kpummty[8] = {0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000};
}

namespace {

inline uint32_t ld(const uint32_t *w) { return __atomic_load_n(w, __ATOMIC_ACQUIRE); }
inline void orw(uint32_t *w, uint32_t b) { __atomic_fetch_or(w, b, __ATOMIC_ACQ_REL); }
inline void andw(uint32_t *w, uint32_t b) { __atomic_fetch_and(w, b, __ATOMIC_ACQ_REL); }

sltsctx tsctx(kpummgl_t *r) {
  ltshd *h = __atomic_load_n(&r->ltsh_kpummgl, __ATOMIC_ACQUIRE);
  return h ? h->ctx_ltshd : nullptr;
}

kpummtls_t *pblock(kpummgl_t *r) { return &r->pblock_kpummgl; }
dbgc *pb_dbgc(kpummgl_t *r) { return __atomic_load_n(&r->pblock_kpummgl.dbgc_kpummtls, __ATOMIC_ACQUIRE); }
void pb_set_dbgc(kpummgl_t *r, dbgc *c) { __atomic_store_n(&r->pblock_kpummgl.dbgc_kpummtls, c, __ATOMIC_RELEASE); }

// Reads a variable into buf (size bytes): its length, 0 when unset or
// empty, below -1 on a read error.
int getevar(const char *name, char *buf, size_t size) {
  slerc e;
  int n = slzgetevar(&e, name, strlen(name), buf, size, 0);
  if (n == -1 && e.slercoer != 0) return -2;  // present but too long to read
  if (n <= 0) {
    buf[0] = '\0';
    return n < -1 ? n : 0;
  }
  return n;
}

// Package names name code that gets loaded: plain identifiers only, short
// enough that "Init" still fits the 32-byte entry slot.
bool ucb_name_ok(const char *s) {
  size_t n = strlen(s);
  if (n == 0 || n > 27) return false;
  for (size_t i = 0; i < n; ++i)
    if (!isalnum((unsigned char)s[i]) && s[i] != '_') return false;
  return true;
}

// The generic context whose memory callbacks serve an environment.
kgsmp *env_gp(kpummenv_t *env) {
  if (env->flags_kpummenv & KPUMM_ENV_SERVER) return kpggGetPG();
  return env->gp_kpummenv;
}

void *raw_alloc(kgsmp *ctx, size_t size) {
  auto *env = static_cast<kpummenv_t *>(ctx ? ctx->kgsmp4_ : nullptr);
  if (env) {
    kgsmp *g = env_gp(env);
    if (g && g->kpggmal_) return g->kpggmal_(g->kpggmcx_, size);
    return sktsfMalloc(kpummSltsCtx(), size);
  }
  return kpummealloc(nullptr, nullptr, size);
}

void raw_free(kgsmp *ctx, void *mem) {
  auto *env = static_cast<kpummenv_t *>(ctx ? ctx->kgsmp4_ : nullptr);
  if (env) {
    kgsmp *g = env_gp(env);
    if (g && g->kpggmfr_) g->kpggmfr_(g->kpggmcx_, mem);
    else sktsfFree(kpummSltsCtx(), mem);
    return;
  }
  kpummefree(nullptr, nullptr, mem);
}

// The client's own service table, used while the client library gives
// none: heap extents come through the memory callbacks above and trace
// text goes to the client diagnostics' output.
int sf_printf(kgsmp *ctx, const char *fmt, ...) {
  char buf[8192];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return 0;
  if (size_t(n) >= sizeof buf) n = sizeof buf - 1;
  return kpedbgwrf(ctx, "%s", buf);
}
int sf_write(kgsmp *ctx, const char *text, size_t len) {
  return kpedbgwrf(ctx, "%.*s", int(len), text);
}
void sf_flush(kgsmp *) {}
void sf_crash(kgsmp *ctx) { kpeDbgCrash(ctx, 5, "kpumm: fatal kernel error\n", 0); }
int sf_printf_typed(kgsmp *ctx, const char *fmt, int32_t count, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, count);
  int n = skgovprint(buf, sizeof buf, fmt, count, ap);
  va_end(ap);
  return sf_write(ctx, buf, size_t(n));
}

const kgsfmem kpummmsfv = {kpummapg, kpummfpg, kpummasg, kpummfsg, nullptr};
kgsfmem *const kpummmsfp = const_cast<kgsfmem *>(&kpummmsfv);

const kgsf kpummsf = {
    .trace_printf = sf_printf,
    .trace_write = sf_write,
    .alert_write = sf_write,
    .trace_flush = sf_flush,
    .trace_file_name = nullptr,
    .event_level = nullptr,
    .dump = nullptr,
    .latch_get = nullptr,
    .latch_free = nullptr,
    .yield = nullptr,
    .interrupt_check = nullptr,
    .skip_heap_check = nullptr,
    .crash = sf_crash,
    .latch_get_ordered = nullptr,
    .latch_switch = nullptr,
    .wait_services = nullptr,
    .call_heap_position = 0,
    .latch_init = nullptr,
    .latch_size = 0,
    .latch_held = nullptr,
    .list_check_event = 10020,
    .message_formatter = nullptr,
    .alternate_message = nullptr,
    .pop_hook = nullptr,
    .product = "KALVO",
    .facility = "TVK",
    .language = "AMERICAN",
    .internal_error = 600,
    .fatal_error = 603,
    .extent_allocators = &kpummmsfp,
    .protect = nullptr,
    .process_memory_error = 4030,
    .shared_memory_error = 4031,
    .heap_check_event = 10235,
    .latch_destroy = nullptr,
    .trace_printf_typed = sf_printf_typed,
    .latch_recover_create = nullptr,
    .latch_recover_destroy = nullptr,
    .call_stack = nullptr,
    .error_hook = nullptr,
    .address_valid = nullptr,
    .incident_dump = nullptr,
    .latch_release_orphan = nullptr,
    .process_context = nullptr,
    .resignal_mandatory = nullptr,
    .mandatory_check_enabled = nullptr,
    .latch_wait_test = nullptr,
    .os_callbacks = nullptr,
};

}  // namespace

extern "C" {

// ---- accessors -----------------------------------------------------------

kpummgl_t *kpummcur(void) {
  kpummgl_t *r = kpggGetSG();
  return r ? r : &kpummgl;
}
uint32_t kpummstf(const kpummgl_t *r) { return ld(&r->stf_kpummgl); }
uint32_t kpummmdf(const kpummgl_t *r) { return ld(&r->mdf_kpummgl); }
void kpummstset(kpummgl_t *r, uint32_t bits) { orw(&r->stf_kpummgl, bits); }
void kpummstclr(kpummgl_t *r, uint32_t bits) { andw(&r->stf_kpummgl, ~bits); }

int kpummgg(kpummgl_t **out) {
  *out = kpummcur();
  return 0;
}
int kpummdbg(void) { return (kpummstf(kpummcur()) & KPUMM_ST_DBG) ? 1 : 0; }
uint32_t kpummdbgGXK(void) { return kpummstf(kpummcur()) & KPUMM_ST_GXK; }
uint32_t kpummlightclnt(void) { return kpummstf(kpummcur()) & KPUMM_ST_LIGHT; }
uint32_t kpummtsf(void) { return kpummmdf(kpummcur()) & KPUMM_MD_THREADED; }
uint32_t kpummobj(void) { return kpummmdf(kpummcur()) & KPUMM_MD_OBJECT; }
uint32_t kpummevt(void) { return kpummmdf(kpummcur()) & KPUMM_MD_EVENTS; }
uint32_t kpummshrd(void) { return kpummmdf(kpummcur()) & KPUMM_MD_SHARED; }
uint32_t kpummnlr(void) { return kpummmdf(kpummcur()) & KPUMM_MD_NCHARLIT; }
char *kpummglstr(void) { return kpummcur()->glstr_kpummgl; }
uint8_t *kpummRunTimeCaps(void) { return kpummcur()->rtcaps_kpummgl; }
uint8_t *kpummGetdbtz(void) { return kpummcur()->dbtz_kpummgl; }
lpmpkg *kpummCallbackDsc(int index) {
  return (index >= 0 && index < KPUMM_UCB_MAX) ? kpummcur()->ucb_kpummgl[index] : nullptr;
}
sltsctx kpummSltsCtx(void) { return tsctx(kpummcur()); }
ltshd *kpummLtsCtx(void) { return __atomic_load_n(&kpummcur()->ltsh_kpummgl, __ATOMIC_ACQUIRE); }
const char *kpummNS(void) { return ""; }

void *kpummGetTZI(void) {
  kpummgl_t *r = kpummcur();
  if (!r->tzi_kpummgl && kpggGetSV()) {
    kpedbgwrf(nullptr, "kpummGetTZI: tzi_kpumm is NULL, &tzi_kpumm=[%p]\n", (void *)&r->tzi_kpummgl);
    kpedbg_dmp_stack(nullptr, 64);
  }
  return r->tzi_kpummgl;
}

// ---- process lock --------------------------------------------------------

static void lock_take(kpummgl_t *r, sltsctx c) {
  // Only the owner can see itself as owner (the id is cleared before the
  // mutex is given back), so the count is read only by the thread holding it.
  if (sltstcu(c, &r->lkowner_kpummgl) && r->lkcnt_kpummgl != 0) {
    r->lkcnt_kpummgl++;
    return;
  }
  sltsmna(c, &r->lkmx_kpummgl);
  sltstgi(c, &r->lkowner_kpummgl);
  r->lkcnt_kpummgl = 1;
}

void kpummMutexAcquire(kpummgl_t *r) {
  if (kpggGetSV()) return;
  if (__atomic_load_n(&r->ltsh_kpummgl, __ATOMIC_ACQUIRE)) {
    lock_take(r, tsctx(r));
    return;
  }
  ltshd *h = ltsini();
  if (!h) kpeDbgCrash(nullptr, 1, "kpummMutexAcquire: mutex init failure; likely out of memory\n", 0);
  sltsctx c = h->ctx_ltshd;
  sltsima(&sltsinitlock);
  if (!(__atomic_load_n(&r->lkstate_kpummgl, __ATOMIC_ACQUIRE) & 0x1)) {
    if (sltsmxi(c, &r->lkmx_kpummgl) != 0) {
      sltsimr(&sltsinitlock);
      kpeDbgCrash(nullptr, 1, "kpummMutexAcquire: mutex init failure; likely out of memory\n", 0);
    }
    if (sltstidinit(c, &r->lkowner_kpummgl) != 0) {
      sltsmxd(c, &r->lkmx_kpummgl);
      sltsimr(&sltsinitlock);
      kpeDbgCrash(nullptr, 1, "kpummMutexAcquire: mutex init failure; likely out of memory\n", 0);
    }
    r->lkctx_kpummgl = c;
    r->lkcnt_kpummgl = 0;
    __atomic_fetch_or(&r->lkstate_kpummgl, uint8_t(0x1), __ATOMIC_ACQ_REL);
  }
  lock_take(r, c);
  sltsimr(&sltsinitlock);
  ltshd *none = nullptr;
  if (!__atomic_compare_exchange_n(&r->ltsh_kpummgl, &none, h, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    ltster(h);
}

void kpummMutexRelease(kpummgl_t *r) {
  if (kpggGetSV()) return;
  if (--r->lkcnt_kpummgl == 0) {
    sltsctx c = tsctx(r);
    sltstan(c, &r->lkowner_kpummgl);
    sltsmnr(c, &r->lkmx_kpummgl);
  }
}

// ---- thread-local key ----------------------------------------------------

int kpummTLSKeyInit(kpummgl_t *r) {
  if (kpummstf(r) & KPUMM_ST_TLSKEY) return 0;
  int rc = sltskyc(tsctx(r), &r->key_kpummgl, kpummTLSDestroy);
  if (rc == 0) kpummstset(r, KPUMM_ST_TLSKEY);
  return rc;
}

int kpummTLSTerm(kpummgl_t *r) {
  if (!(kpummstf(r) & KPUMM_ST_TLSKEY)) return 0;
  int rc = sltskydestroy(tsctx(r), &r->key_kpummgl);
  kpummstclr(r, KPUMM_ST_TLSKEY);
  return rc;
}

void kpummTLSDestroy(void *p) {
  auto *b = static_cast<kpummtls_t *>(p);
  if (!b) return;
  if (b->dbgc_kpummtls) dbgc_destroy_diagctx(6, &b->dbgc_kpummtls);
  sltsctx c = kpummSltsCtx();
  if (b->nls_kpummtls) sktsfFree(c, b->nls_kpummtls);
  sktsfFree(c, b);
}

void kpummTLSDestroy0(void) {}

// ---- user-callback packages ----------------------------------------------

int kpummUcbInit(kpummgl_t *r) {
  char val[4096];
  int n = getevar("TVK_TCI_UCBPKG", val, sizeof val);
  if (n < -1) return -1;
  if (n <= 0) {
    kpummstset(r, KPUMM_ST_UCB);
    return 0;
  }
  val[255] = '\0';
  lpmpd pds[KPUMM_UCB_MAX];
  int count = 0;
  char *save = nullptr;
  for (char *tok = strtok_r(val, ";", &save); tok && count < KPUMM_UCB_MAX; tok = strtok_r(nullptr, ";", &save)) {
    if (!ucb_name_ok(tok)) {
      char line[384];
      snprintf(line, sizeof line, "TVK_TCI_UCBPKG: package name \"%.64s\" skipped\n", tok);
      kpedbgwrf(nullptr, "%s", line);
      continue;
    }
    lpmpd &d = pds[count];
    memset(&d, 0, sizeof d);
    d.namel_lpmpd = strlen(tok);
    memcpy(d.name_lpmpd, tok, d.namel_lpmpd);
    d.filel_lpmpd = sktsfPkgFile(d.file_lpmpd, tok);
    d.entryl_lpmpd = size_t(snprintf(d.entry_lpmpd, sizeof d.entry_lpmpd, "%sInit", tok));
    d.zero_lpmpd = 0;
    d.kind_lpmpd = 8;
    ++count;
  }
  lpmpctx *ld = lpminit(0);
  int err = 0;
  if (!ld || lpmapd(ld, pds, count, &err, 0) != 0) return -1;
  for (int i = 0; i < count; ++i) {
    lpmpkg *p = lpmloadpkg(ld, pds[i].name_lpmpd);
    if (!p) return -1;
    r->ucb_kpummgl[i] = p;
  }
  kpummstset(r, KPUMM_ST_UCB);
  return 0;
}

// ---- process initialisation ----------------------------------------------

int kpummpin(uint32_t *modep, void *mctx, kpummalf af, kpummfrf ff, void *cb3, const char *glstr,
             kpummgl_t *record, kpumminitcb initcb) {
  kpummgl_t *r = record ? record : &kpummgl;
  uint32_t mode = *modep;
  const bool client = mode & KPUMM_MD_CLIENT;
  bool locked = false;
  int rc = 0;
  if (client && !kpggGetSV()) {
    kpummMutexAcquire(r);
    locked = true;
  }
  kpggSetSG(r);
  do {
    if (!(kpummstf(r) & KPUMM_ST_INIT)) {
      if (!((af && ff && cb3) || (!af && !ff && !cb3))) {
        rc = KPUMM_ERR_CALLBACKS;
        break;
      }
      r->umctx_kpummgl = mctx;
      r->alloc_kpummgl = af;
      r->free_kpummgl = ff;
      r->cb3_kpummgl = cb3;
      size_t n = glstr ? strnlen(glstr, KPUMM_GLSTR_MAX) : 0;
      memcpy(r->glstr_kpummgl, glstr ? glstr : "", n);
      r->glstr_kpummgl[n] = '\0';
      r->rtcaps_kpummgl[0] = 2;
      r->rtcaps_kpummgl[1] = 1;
      r->rtcaps_kpummgl[3] = 0;
      r->rtcaps_kpummgl[4] = osnrep[25];
      r->rtcaps_kpummgl[5] = 0;
      memset(r->dbtz_kpummgl, 0, sizeof r->dbtz_kpummgl);
      r->dbtz_kpummgl[20] = 10;
      r->htab_kpummgl = nullptr;
      r->clw_kpummgl[0] = r->clw_kpummgl[1] = 0;
      kpummstset(r, KPUMM_ST_INIT);
    }
    if (mode & KPUMM_MD_EVENTS) mode |= KPUMM_MD_THREADED;
    if ((mode & KPUMM_MD_THREADED) && !(kpummmdf(r) & KPUMM_MD_THREADED)) {
      if (!locked) kpeDbgCrash(nullptr, 0, "kpummpin: threaded mode on but not client mode\n", 0);
      if ((rc = lxzinit()) != 0) break;
      orw(&r->mdf_kpummgl, KPUMM_MD_THREADED);
      if ((rc = kpummTLSKeyInit(r)) != 0) break;
      sltsctx c = tsctx(r);
      if (sltsThrIsNull(c, &r->evowner_kpummgl)) {
        sltsmxi(c, &r->evmx_kpummgl);
        sltstidinit(c, &r->evowner_kpummgl);
        sltstan(c, &r->evowner_kpummgl);
      }
    }
    if (locked) {
      if (!(kpummstf(r) & KPUMM_ST_DBGPINIT)) {
        if ((rc = kpeDbgProcessInit(r, 0)) != 0) break;
      }
      if (!(kpummstf(r) & KPUMM_ST_TZ)) {
        if ((rc = kputzpinit(r)) != 0) break;
      }
    }
    if (!r->htab_kpummgl && ((kpummstf(r) & KPUMM_ST_DBG) || (mode & KPUMM_MD_EVENTS))) {
      r->htab_kpummgl = LhtIntCreate(nullptr, nullptr, 1, nullptr, nullptr, r->alloc_kpummgl, r->free_kpummgl,
                                     r->umctx_kpummgl);
      if (!r->htab_kpummgl) {
        rc = KPUMM_ERR_HTAB;
        break;
      }
    }
    if (!client) {
      if (!(kpummstf(r) & KPUMM_ST_LFV)) {
        if ((rc = lfvinit(0)) != 0) break;
        kpummstset(r, KPUMM_ST_LFV);
      }
      kgsmp *pg = kpggGetPG();
      auto *spg = pg ? static_cast<kpggpg_t *>(pg->kpggpg_) : nullptr;
      dbgc *sd = spg ? spg->tls_kpggpg.dbgc_kpummtls : nullptr;
      if (sd && dbgc_is_hvd_enabled(sd)) kpummstset(r, KPUMM_ST_DBG | KPUMM_ST_GXK);
    } else {
      if (!(kpummstf(r) & KPUMM_ST_LFV)) {
        if ((rc = lfvinit(2)) != 0) break;
        kpummstset(r, KPUMM_ST_LFV);
        char pkg[30];
        lfvpkgname("kalvo", pkg, sizeof pkg, 0);
        if (strcmp(pkg, "tciicus") == 0) kpummstset(r, KPUMM_ST_LIGHT);
        else kpummstclr(r, KPUMM_ST_LIGHT);
      }
      if (!(kpummstf(r) & KPUMM_ST_UCB)) {
        if ((rc = kpummUcbInit(r)) != 0) break;
      }
      if (!r->evlist_kpummgl) r->evlist_kpummgl = kpedbgevinit();
    }
    if (initcb && (rc = initcb(r)) != 0) break;
    if (!r->nlsg_kpummgl) {
      int32_t st = 0;
      r->nlsg_kpummgl = lxlinit(nullptr, 1, &st);
      if (!r->nlsg_kpummgl || st == 5) {
        rc = KPUMM_ERR_NLS;
        break;
      }
    }
    rc = 0;
    if (mode & KPUMM_MD_EVENTS) orw(&r->mdf_kpummgl, KPUMM_MD_EVENTS);
    if (!client) {
      mode &= ~KPUMM_MD_SHARED;
    } else if (!(mode & KPUMM_MD_SHARED)) {
      char v[32];
      int n = getevar("TVK_TCI_SHARED_MODE", v, sizeof v);
      if (n > 0) {
        r->shrdmode_kpummgl = atoi(v);
        if (r->shrdmode_kpummgl == 0) {
          rc = KPUMM_ERR_SHARED;
          break;
        }
        mode |= KPUMM_MD_SHARED;
      }
    }
    if ((mode & KPUMM_MD_SHARED) && !(kpummmdf(r) & KPUMM_MD_SHARED)) {
      if (!(mode & KPUMM_MD_NOSHMSTART) && (rc = kpushInit(r)) != 0) break;
      orw(&r->mdf_kpummgl, KPUMM_MD_SHARED);
    }
    orw(&r->mdf_kpummgl, mode & (KPUMM_MD_NOSHMSTART | KPUMM_MD_1000 | KPUMM_MD_OBJECT));
    if (!(kpummmdf(r) & KPUMM_MD_NCHARLIT)) {
      char v[32];
      int n = getevar("TVK_NCHAR_LITERAL_REPLACE", v, sizeof v);
      if (n < -1) {
        rc = KPUMM_ERR_ENV;
        break;
      }
      char up[5] = {0};
      lstmup(up, v, 4);
      up[4] = '\0';
      if (strcmp(up, "TRUE") == 0) orw(&r->mdf_kpummgl, KPUMM_MD_NCHARLIT);
      else andw(&r->mdf_kpummgl, ~uint32_t(KPUMM_MD_NCHARLIT));
    }
    if (!(kpummmdf(r) & KPUMM_MD_NOOPTFETCH)) {
      char v[32];
      int n = getevar("TVK_TCI_NO_OPTIMIZED_FETCH", v, sizeof v);
      if (n < -1) {
        rc = KPUMM_ERR_ENV;
        break;
      }
      if (n > 0) {
        mode |= KPUMM_MD_NOOPTFETCH;
        orw(&r->mdf_kpummgl, KPUMM_MD_NOOPTFETCH);
      } else {
        mode &= ~KPUMM_MD_NOOPTFETCH;
      }
    }
    *modep = mode;
    if (client) r->cversion_kpummgl = 0x9200000;
    memset(r->words_kpummgl, 0, sizeof r->words_kpummgl);
  } while (false);
  if (locked) kpummMutexRelease(r);
  return rc;
}

// ---- generic contexts ----------------------------------------------------

int kpummini(kgsmp *ctx, kghds *heap, int32_t *flagword, kghds *parent, const char *name) {
  if (!ctx || !heap) return KPUMM_ERR_NOCTX;
  if (!parent) {
    kgefpi(ctx);
    ctx->kgsfpt_ = kpgsfp ? static_cast<const kgsf *>(kpgsfp) : &kpummsf;
    if (flagword) *flagword = 0;
    ctx->kgsdtf_ = flagword;
    kghinp(ctx, uint32_t(skgmmpsz()), 0, 0);
  }
  memset(heap, 0, KGH_DS_SIZE(8));
  kghini(ctx, heap, 4096, parent, parent ? 0x7fff : kpummalcrg, 0x7fff, 0x7fff, 8, kpummsz, kpummty, 0, name);
  return 0;
}

// ---- per-thread blocks ---------------------------------------------------

kpummtls_t *kpummTLSGET1(void *, int create) {
  if (kpggGetSV()) {
    kgsmp *pg = kpggGetPG();
    auto *spg = pg ? static_cast<kpggpg_t *>(pg->kpggpg_) : nullptr;
    if (!spg) return nullptr;
    kpummtls_t *b = &spg->tls_kpggpg;
    if (!b->dbgc_kpummtls) {
      b->dbgc_kpummtls = pg->dbgc_;
      b->hsp_kpummtls = b->hstack_kpummtls;
    }
    return b;
  }
  kpummgl_t *r = kpummcur();
  kpummtls_t *b = nullptr;
  if (!(kpummmdf(r) & KPUMM_MD_THREADED)) {
    b = pblock(r);
  } else {
    sltsctx c = tsctx(r);
    void *v = nullptr;
    if (sltskyg(c, &r->key_kpummgl, &v) != 0) return nullptr;
    b = static_cast<kpummtls_t *>(v);
    if (!b) {
      dbgc *mine = nullptr;
      dbgc *pd = pb_dbgc(r);
      if (pd) {
        if (dbgc_get_diagctx(6, &mine) != 0) return nullptr;
        if (mine && mine != pd)
          kpeDbgCrash(nullptr, 0, "kpummMTClientLookupTLS dbgc mismatch [%x] [%x]\n", 2, sizeof(void *), (void *)mine,
                sizeof(void *), (void *)pd);
        kpummtls_t *p = pblock(r);
        if (mine && (!create || __atomic_load_n(&p->busy_kpummtls, __ATOMIC_ACQUIRE) ||
                     (p->hsp_kpummtls && p->hsp_kpummtls != p->hstack_kpummtls)))
          b = p;
      }
      if (!b) {
        if (!create) return nullptr;
        b = static_cast<kpummtls_t *>(sktsfMalloc(c, sizeof(kpummtls_t)));
        if (!b) return nullptr;
        memset(b, 0, sizeof *b);
        b->hsp_kpummtls = b->hstack_kpummtls;
        if (sltskys(c, &r->key_kpummgl, b) != 0) {
          sktsfFree(c, b);
          return nullptr;
        }
        if (mine) {
          b->dbgc_kpummtls = mine;
          pb_set_dbgc(r, nullptr);
        }
      }
    }
  }
  if (create && !b->dbgc_kpummtls) {
    uint32_t st = kpummstf(r);
    if ((st & KPUMM_ST_DBG) || !(st & KPUMM_ST_PARMS)) {
      dbgc *d = kpeDbgTLSInit(r, b);
      if (b == pblock(r)) pb_set_dbgc(r, d);
      else b->dbgc_kpummtls = d;
    }
  }
  return b;
}

kpummtls_t *kpummHdlTLS(kpummhdl_t *h) {
  kpummenv_t *env = h->env_kpummhdl;
  kpummgl_t *r = env ? env->record_kpummenv : nullptr;
  if (r && !(kpummmdf(r) & KPUMM_MD_THREADED) && (kpummstf(r) & KPUMM_ST_DBGPINIT)) return pblock(r);
  return kpummTLSGET1(env, 1);
}

dbgc *kpummTLSGDBGC0(kpummenv_t *env, int create) {
  kpummtls_t *b;
  kpummgl_t *r = env ? env->record_kpummenv : nullptr;
  if (r && !(kpummmdf(r) & KPUMM_MD_THREADED) && (!create || (kpummstf(r) & KPUMM_ST_DBGPINIT)))
    b = pblock(r);
  else
    b = kpummTLSGET1(env, create);
  if (!b) return nullptr;
  return b == pblock(kpummcur()) ? pb_dbgc(kpummcur()) : b->dbgc_kpummtls;
}

dbgc *kpummTLSGDBGC(kpummenv_t *env) { return kpummdbg() ? kpummTLSGDBGC0(env, 1) : nullptr; }

void *kpummTLSGLOP(kpummenv_t *env) {
  if (!env) return nullptr;
  if (!(env->thrflags_kpummenv & 0x1)) return env->nls_kpummenv;
  kpummtls_t *b = kpummTLSGET1(env, 1);
  if (!b) return env->nls_kpummenv;
  if (!b->nls_kpummtls) {
    b->nls_kpummtls = sktsfMalloc(kpummSltsCtx(), KPUMM_NLS_SIZE);
    if (!b->nls_kpummtls) return nullptr;
  }
  memcpy(b->nls_kpummtls, env->nls_kpummenv, KPUMM_NLS_SIZE);
  return b->nls_kpummtls;
}

void kpummgnls(kpummhdl_t *h, void **area, lxlhd **lang, int which) {
  kpummenv_t *env = h->env_kpummhdl;
  *area = kpummTLSGLOP(env);
  *lang = env ? (which == 1 ? env->lang2_kpummenv : env->deflang_kpummenv) : nullptr;
  if (h->htype_kpummhdl != 9) return;
  if (which == 1) {
    if (h->lang2_kpummhdl) *lang = h->lang2_kpummhdl;
    return;
  }
  auto sync = [h] {
    auto *srv = static_cast<kpummsrv_t *>(h->srvlink_kpummhdl);
    if ((h->flags_kpummhdl & 0x1) && srv && !(srv->flags_kpummsrv & 0x10000000) && kpplcServerPooled(srv))
      kpplcSyncState(h);
  };
  sync();
  if (h->deflang_kpummhdl) {
    sync();
    *lang = h->deflang_kpummhdl;
  }
}

// ---- memory --------------------------------------------------------------

void *kpummealloc(kpummalf af, void *mctx, size_t size) {
  if (af) return af(mctx, size);
  kpummgl_t *r = kpummcur();
  if (r->alloc_kpummgl) return r->alloc_kpummgl(r->umctx_kpummgl, size);
  return sktsfMalloc(tsctx(r), size);
}

void kpummefree(kpummfrf ff, void *mctx, void *mem) {
  if (ff) return ff(mctx, mem);
  kpummgl_t *r = kpummcur();
  if (r->free_kpummgl) return r->free_kpummgl(r->umctx_kpummgl, mem);
  sktsfFree(tsctx(r), mem);
}

void *kpummapg(kgsmp *ctx, kghds *, size_t size, size_t, size_t *outsz, void **addr, uint32_t, uintptr_t,
               const char *) {
  if (!*addr) *outsz = 0;
  void *p = raw_alloc(ctx, size);
  if (!p) {
    *outsz = 0;
    return nullptr;
  }
  *addr = p;
  *outsz = size;
  return p;
}

void *kpummasg(kgsmp *ctx, kghds *parent, size_t size, size_t minimum, size_t *outsz, void **addr,
               uint32_t flags, uintptr_t key, const char *name) {
  auto *sgb = static_cast<kpummsgb_t *>(ctx ? ctx->kgsmp2_ : nullptr);
  if (sgb && intptr_t(size) > sgb->budget_kpummsgb) {
    *outsz = 1;
    return nullptr;
  }
  void *p = kpummapg(ctx, parent, size, minimum, outsz, addr, flags, key, name);
  if (p && sgb) sgb->budget_kpummsgb -= intptr_t(*outsz);
  return p;
}

void kpummfpg(kgsmp *ctx, kghds *, void **addr, uint32_t, const char *) {
  if (*addr) raw_free(ctx, *addr);
  *addr = nullptr;
}

void kpummfsg(kgsmp *ctx, kghds *parent, void **addr, uint32_t flags, const char *name) {
  kpummfpg(ctx, parent, addr, flags, name);
}

// ---- errors and keys -----------------------------------------------------

size_t kpugemlc(kpummhdl_t *h, kpummhdl_t *h2, int32_t err, char *buf, size_t size) {
  char work[512];
  work[0] = '\0';
  kpummenv_t *env = h ? h->env_kpummhdl : nullptr;
  if (env && (env->flags_kpummenv & KPUMM_ENV_SERVER)) {
    kpummenv_t *own = env->hdl_kpummenv.env_kpummhdl;
    kgsmp *g = (own && (own->flags_kpummenv & KPUMM_ENV_SERVER)) ? kpggGetPG() : env->gp_kpummenv;
    size_t n = g ? kgemem0(g, work, sizeof work, g->kgefac_, err) : 0;
    if (n < sizeof work - 1) {
      work[n] = '\n';
      work[n + 1] = '\0';
    }
  } else if (h2 && h2->htype_kpummhdl == 9 && h2->msgcat_kpummhdl) {
    kpuhmcget(h2, err, work, sizeof work);
  } else {
    lxglo *priv = nullptr;
    if (!(env && env->deflang_kpummenv)) {
      int32_t st = 0;
      priv = lxlinit(nullptr, 1, &st);
    } else {
      kpummTLSGLOP(env);
    }
    lmshd mh;
    int32_t st = 0;
    lmsaicmt(&mh, 0, "KALVO", "TVK", 0, env ? env->deflang_kpummenv : nullptr, priv, &st);
    if (st != LMS_OK) {
      snprintf(work, sizeof work, "Error while trying to retrieve text for error TVK-%05d\n", err);
    } else {
      char msg[480];
      lmsagbf(&mh, uint32_t(err), msg, sizeof msg);
      snprintf(work, sizeof work, "TVK-%05d: %s\n", err, msg);
    }
    lmsatrm(&mh);
    if (priv) lxlterm(priv);
  }
  work[511] = '\0';
  if (!buf || size == 0) return 0;
  size_t n = strnlen(work, 511);
  if (n > size - 1) n = size - 1;
  memcpy(buf, work, n);
  buf[n] = '\0';
  return n;
}

int kpuseb(kpummhdl_t *h, int32_t code, const char *text, size_t len) {
  kpummenv_t *env = h->env_kpummhdl;
  const bool lockit = h->hflg_kpummhdl & 0x4;
  sltsctx c = (env && env->gp_kpummenv) ? env->gp_kpummenv->kpgglts_ : nullptr;
  if (lockit) {
    if (sltstcu(c, &h->lkowner_kpummhdl)) {
      h->lkcnt_kpummhdl++;
    } else {
      sltsmna(c, &h->lkmx_kpummhdl);
      sltstgi(c, &h->lkowner_kpummhdl);
      h->lkcnt_kpummhdl = 0;
    }
  }
  kpummtls_t *pushed = nullptr;
  if (env && (env->flags_kpummenv & KPUMM_ENV_TRACK) &&
      (h->htype_kpummhdl == 3 || h->htype_kpummhdl == 4 || h->htype_kpummhdl == 9)) {
    pushed = kpummHdlTLS(h);
    kpeDbgHdlPreopTLS(h, pushed);
  }
  // The text is cut to the buffer; the caller's length is not trusted.
  size_t n = text ? len : 0;
  if (n > sizeof h->errbuf_kpummhdl - 1) n = sizeof h->errbuf_kpummhdl - 1;
  if (n) memcpy(h->errbuf_kpummhdl, text, n);
  h->errbuf_kpummhdl[n] = '\0';
  h->errpres_kpummhdl = 1;
  h->errlen_kpummhdl = n;
  h->errcode_kpummhdl = code;
  h->errtext_kpummhdl = h->errbuf_kpummhdl;
  h->flags_kpummhdl |= 0x4;
  // With flag 0x40 the handle stays pushed for the caller, but the lock
  // taken here is still given back: the caller never took it.
  if (!(h->flags_kpummhdl & 0x40) && pushed) kpeDbgHdlPostopTLS(h, pushed);
  if (lockit) {
    if (h->lkcnt_kpummhdl > 0) {
      h->lkcnt_kpummhdl--;
    } else {
      sltstan(c, &h->lkowner_kpummhdl);
      sltsmnr(c, &h->lkmx_kpummhdl);
    }
  }
  return 0;
}

int kpummProcIdKey(char *buf, uint16_t size) {
  char name[256], id[31];
  size_t nl = sigpnmu(name, sizeof name);
  skgposidstr(id, sizeof id, 0);
  size_t il = strlen(id);
  if (!buf || size_t(size) < nl + 1 + il + 1) return -1;
  snprintf(buf, size, "%s.%s", name, id);
  return 1;
}

// ---- heap statistics ----------------------------------------------------

static void fill_entry(kpummhst_t *e, const char *name, uint32_t freesp, kghds *heap, kgsmp *ctx) {
  snprintf(e->name_kpummhst, sizeof e->name_kpummhst, "%s", name ? name : "");
  e->free_kpummhst = freesp;
  e->heap_kpummhst = heap;
  e->ctx_kpummhst = ctx;
  e->pid_kpummhst = uint32_t(getpid());
}

int kpummAddHeap(kpummhst_t *table, const char *name, uint32_t freesp, kghds *heap, kgsmp *ctx, uint32_t index) {
  fill_entry(&table[index], name, freesp, heap, ctx);
  return 0;
}

int kpummUpdateMem(kpummhst_t *e, const char *name, uint32_t freesp, kghds *heap, kgsmp *ctx) {
  if (!e) return 0;
  fill_entry(e, name, freesp, heap, ctx);
  return 1;
}

kpummhst_t *kpummSearchHeap(kpummhst_t *table, const char *name, uint32_t count) {
  if (!table || !name) return nullptr;
  size_t n = strlen(name);
  for (uint32_t i = 0; i < count; ++i)
    if (strncmp(table[i].name_kpummhst, name, n) == 0) return &table[i];
  return nullptr;
}

void kpumupdate_stats(kgsmp *ctx, kghds *heap) {
  if (!heap) return;
  kpummpgastat_t *st = kpummstat(ctx);
  kpummhst_t *e = kpummSearchHeap(st->table_kpummpgastat, heap->name, st->count_kpummpgastat);
  if (e) {
    kpummUpdateMem(e, heap->name, kghasp(ctx, heap), heap, ctx);
  } else if (st->table_kpummpgastat && st->count_kpummpgastat < KPUMM_HST_MAX) {
    kpummAddHeap(st->table_kpummpgastat, heap->name, kghasp(ctx, heap), heap, ctx, st->count_kpummpgastat);
    st->count_kpummpgastat++;
  }
}

void kpummmemst(kgsmp *ctx, kghds *heap) {
  if (!heap) return;
  kpummpgastat_t *st = kpummstat(ctx);
  sltsctx c = kpummSltsCtx();
  sltsmna(c, &st->mx_kpummpgastat);
  if (st->table_kpummpgastat && st->collect_kpummpgastat) {
    uint32_t n = kghhtrhcnt(ctx, heap);
    uint32_t sz = kghhtrctxgetsz(ctx, n);
    // The summary buffer comes from the client's memory, not from the heap being measured.
    void *buf = kpummealloc(nullptr, nullptr, sz);
    if (buf) {
      kghhtrctxini(ctx, buf, sz);
      auto *sum = static_cast<kghhtrctx *>(buf);
      kghhtrsummary(ctx, sum, heap, 1, nullptr);
      for (uint32_t i = 0; i < sum->count; ++i) kpumupdate_stats(ctx, sum->ent[i].heap);
      kpummefree(nullptr, nullptr, buf);
    }
  }
  sltsmnr(c, &st->mx_kpummpgastat);
}

int kpummhdmp(kgsmp *ctx, const char *name) {
  if (!name) return 0;
  kpummpgastat_t *st = kpummstat(ctx);
  kpummhst_t *e = kpummSearchHeap(st->table_kpummpgastat, name, st->count_kpummpgastat);
  if (!e) return 0;
  kghdmp(ctx, e->heap_kpummhst, 1);
  return 1;
}

}  // extern "C"
