// Memory service, Linux half (sskgm.h): stack limits, large pages, address-
// space limits and the OS-error records of skgm.cpp.
#include "osd/sskgm.h"
#include "osd/sskgmf.h"
#include "osd/sskgmvlm.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <mutex>

extern "C" {
// Prepares a memory context and serves the process-wide facts it depends on: large page size,
// stack limit and subarea size. sskgminit fills the context, measures which way the stack grows,
// sets the stack limit and derives from it the address the stack may reach. Large-page facts are
// read from /proc on first need, kept under a mutex and shared by all contexts. Most failures are
// written to the caller's error record and passed to the trace or error callback of the context,
// where one is set.
uint64_t sskgmsubareasz;
// Set by sskgminit when the stack lies above 0xC0000000 or the kernel release names "hugemem".
uint32_t sskgmhmem;
}

namespace {

const uint64_t SUBAREA_MIN = 0x100000;
const uint64_t SUBAREA_MAX = 0x1000000;
const uint64_t STACK_WANTED = 0x2000000;
const uint64_t STACK_MINIMUM = 0x200000;
const uint64_t STACK_MARGIN = 0x80000;

// Large-page facts, read once per process.
struct lps_cache {
  bool known;
  uint64_t pagesize;
  uint64_t largepage;
  uint64_t shmmax;
  // Null selects the real /proc file. Only the pointers are kept, so strings given to
  // sskgm_test_lps_source must outlive their use here.
  const char *meminfo;
  const char *shmmaxfile;
};
lps_cache lps = {false, 0, 0, 0, nullptr, nullptr};
std::mutex lps_mutex;

// Base 0 lets the text choose its radix: "0x10" gives 16 and "010" gives 8. An unset variable
// gives 0.
uint64_t env_number(const char *name) {
  const char *v = getenv(name);
  return v ? strtoull(v, nullptr, 0) : 0;
}

// Runs with lps_mutex held. largepage starts equal to pagesize, and that equality is how
// sskgm_hugetlb_supported knows there are no large pages.
void read_lps() {
  lps.pagesize = uint64_t(sysconf(_SC_PAGESIZE));
  lps.largepage = lps.pagesize;
  lps.shmmax = 0;
  if (FILE *f = ssOswFopen(lps.shmmaxfile ? lps.shmmaxfile : "/proc/sys/kernel/shmmax", "r")) {
    char line[64];
    if (fgets(line, sizeof line, f)) lps.shmmax = strtoull(line, nullptr, 10);
    ssOswFclose(f);
  }
  FILE *f = ssOswFopen(lps.meminfo ? lps.meminfo : "/proc/meminfo", "r");
  if (!f) return;
  if (!getenv("DISABLE_HUGETLBFS")) {
    char line[256];
    while (fgets(line, sizeof line, f)) {
      if (strncasecmp(line, "Hugepagesize:", 13) != 0) continue;
      unsigned long n = 0;
      char unit[10] = "";
      // The label is skipped and the unit may be missing, in which case the number counts bytes.
      // "Hugepagesize: 2048 kB" gives 2048 * 1024 = 2097152.
      if (sscanf(line, "%*s %lu %9s", &n, unit) >= 1) {
        uint64_t size = n;
        if (strncasecmp(unit, "kb", 2) == 0) size *= 1024;
        else if (strncasecmp(unit, "mb", 2) == 0) size *= 1048576;
        // A large page counts only if a shared segment may hold at least one. This is why shmmax
        // is read first; left at 0 by a failed read, it rules out any nonzero size.
        if (lps.shmmax >= size) lps.largepage = size;
      }
      break;
    }
  }
  ssOswFclose(f);
}

// Records a frame address at each of two call depths. Inlining would merge the two frames and
// leave nothing to compare.
__attribute__((noinline)) void cstack(int depth, uintptr_t *outer, uintptr_t *inner) {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (depth == 0) {
    *outer = here;
    cstack(1, outer, inner);
    __asm__ volatile("" ::: "memory");  // keep the nested call from becoming a jump
  } else {
    *inner = here;
  }
}

}  // namespace

extern "C" {

void sskgm_vtrace(skgm_cx *ctx, const char *fmt, va_list ap) {
  if (!ctx || !ctx->cb || !ctx->cb->trace_skgcb) return;
  char buf[512];
  vsnprintf(buf, sizeof buf, fmt, ap);
  // The finished text goes through "%s", so a percent sign in it is not taken as a format. Text
  // beyond 511 characters is cut.
  ctx->cb->trace_skgcb(ctx->hostctx, "%s", buf);
}

void sskgm_trace(skgm_cx *ctx, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sskgm_vtrace(ctx, fmt, ap);
  va_end(ap);
}

void sskgm_alert(skgm_cx *ctx, const char *fmt, ...) {
  if (!ctx || !ctx->cb || !ctx->cb->alert_skgcb) return;
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  ctx->cb->alert_skgcb(ctx->hostctx, "%s", buf);
}

// The record keeps loc and the low 32 bits of v1 and v2; v3 to v6 appear only in the trace line. A
// null ctx just loses the trace.
void sskgm_oserr(slerc *e, skgm_cx *ctx, int32_t code, int32_t err, uint32_t loc, long v1, long v2,
                 long v3, long v4, long v5, long v6) {
  e->slercoer = code;
  e->slercerrno = err;
  e->slercose[0] = loc;
  e->slercose[1] = uint32_t(v1);
  e->slercose[2] = uint32_t(v2);
  sskgm_trace(ctx, "skgm error %d: errno = %d, info = %ld, %ld, %ld, %ld, %ld, %ld, %ld\n", code, err,
              long(loc), v1, v2, v3, v4, v5, v6);
}

// a4 reaches only the callback, and slercerrno keeps whatever it held before.
void sskgm_invalid(slerc *e, skgm_cx *ctx, const char *label, uint64_t a1, uint64_t a2, uint64_t a3,
                   uint64_t a4) {
  e->slercoer = SKGM_EINVAL;
  e->slercose[0] = uint32_t(a1);
  e->slercose[1] = uint32_t(a2);
  e->slercose[2] = uint32_t(a3);
  if (ctx && ctx->cb && ctx->cb->error_skgcb)
    ctx->cb->error_skgcb(ctx->hostctx, label, 4, int32_t(SKGCB_ARG_NUM), a1, int32_t(SKGCB_ARG_NUM), a2,
                         int32_t(SKGCB_ARG_NUM), a3, int32_t(SKGCB_ARG_NUM), a4);
}

int sskgm_param_text_is(skgm_cx *ctx, const char *name, const char *a, const char *b) {
  if (!ctx || !ctx->cb || !ctx->cb->getparam_skgcb) return 0;
  char buf[64] = "";
  char *tp = nullptr;
  int n = ctx->cb->getparam_skgcb(ctx->hostctx, name, nullptr, nullptr, &tp, buf, sizeof buf - 1);
  if (n <= 0) return 0;
  const char *t = tp ? tp : buf;
  // The returned length may count a terminator, so the text ends at the first null byte or after n
  // bytes. Lengths must match too: "tru" is not taken for "true".
  size_t len = strnlen(t, size_t(n));
  return (len == strlen(a) && strncasecmp(t, a, len) == 0) || (len == strlen(b) && strncasecmp(t, b, len) == 0);
}

// Accepts only a name that can stand as a single path component.
int sskgm_sid_ok(const char *sid) {
  return sid && *sid && strcmp(sid, ".") != 0 && strcmp(sid, "..") != 0 && !strchr(sid, '/') ? 1 : 0;
}

void sskgm_test_lps_source(const char *meminfo, const char *shmmax) {
  std::lock_guard<std::mutex> hold(lps_mutex);
  lps.meminfo = meminfo;
  lps.shmmaxfile = shmmax;
  // Makes the next sskgm_get_lps read again from the new sources.
  lps.known = false;
}

uint64_t sskgm_get_lps(void) {
  std::lock_guard<std::mutex> hold(lps_mutex);
  if (!lps.known) {
    read_lps();
    lps.known = true;
  }
  return lps.largepage;
}

int sskgm_hugetlb_supported(void) {
  // This call comes first because it also fills lps.pagesize.
  uint64_t large = sskgm_get_lps();
  return large != lps.pagesize ? 1 : 0;
}

uint32_t sskgm_sga_va_limit(void) {
  struct utsname u;
  if (uname(&u) == 0 && strstr(u.release, "hugemem")) return 0xCCCCCCCCu;
  return 0x99999999u;
}

void sskgmcstack(int depth, uintptr_t *outer, uintptr_t *inner) { cstack(depth, outer, inner); }

// Returns 1, or 0 with fields set before the failure left in place. The caller provides mode and
// the callbacks beforehand; a mode of 0 becomes 0660.
int sskgminit(slerc *e, skgm_cx *ctx) {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (here > 0xC0000000u || sskgm_sga_va_limit() == 0xCCCCCCCCu) sskgmhmem = 0xA0CEDED;
  ctx->areaflags = 0xf7;
  ctx->realmflags = 0xf;
  ctx->addrmap = nullptr;
  if (ctx->mode == 0) ctx->mode = 0660;
  // sysconf can return -1 without touching errno, so a stale value would otherwise be reported.
  errno = 0;
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) {
    sskgm_oserr(e, ctx, SKGM_EPAGESIZE, errno, 1);
    return 0;
  }
  ctx->mapsize = 2048;
  ctx->protectsize = uint32_t(page);
  ctx->vlmdebug = uint32_t(env_number("VLM_DEBUG"));
  ctx->memtgtdebug = uint32_t(env_number("MEM_TGT_DEBUG"));
  ctx->ngranules = 0;
  uint64_t lp = sskgm_get_lps(), wp = sskgm_vlmpgsz();
  // The larger page size wins: 4096 and 2097152 give 2097152.
  ctx->seglen = uint32_t(wp > lp ? wp : lp);
  sskgmsubareasz = SUBAREA_MAX;
  ctx->smallestsize = 0x400000;
  ctx->largestsize = 0xF8000000ull;
  ctx->maxrealmsize = 0xF8000000ull;

  uintptr_t outer = 0, inner = 0;
  sskgmcstack(0, &outer, &inner);
  ctx->stackdir = inner < outer ? -1 : 1;
  uint64_t limit = sskgm_set_stack_limit(e, ctx, STACK_WANTED);
  if (limit == 0) return 0;
  // A low hard limit can make the granted size smaller than the one asked for.
  if (limit < STACK_MINIMUM) {
    sskgm_oserr(e, ctx, SKGM_ESTACKSMALL, 0, uint32_t(limit), long(STACK_MINIMUM), 0);
    return 0;
  }
  // The margin is held back from the limit: 0x2000000 leaves 0x1F80000 from this frame. The
  // minimum checked above exceeds the margin, so the difference cannot wrap.
  ctx->stacklimit = ctx->stackdir < 0 ? here - (limit - STACK_MARGIN) : here + (limit - STACK_MARGIN);
  ctx->sharedmmu = 0;
  ctx->shareddec = 0;
  ctx->hugetlb = sskgm_hugetlb_supported() ? 5 : 0;
  // Filled by the sskgm_get_lps call above; 0 keeps the default.
  if (lps.shmmax != 0) ctx->largestsize = lps.shmmax;
  ctx->storagekind = 3;
  return 1;
}

uint64_t sskgmqsubareasz(void) { return sskgmsubareasz; }
uint64_t sskgmqsubareasz_min(void) { return SUBAREA_MIN; }
uint64_t sskgmqsubareasz_max(void) { return SUBAREA_MAX; }

// Zero is ignored and the current size stays.
void sskgmsetsubareasz(uint64_t size) {
  if (size != 0) sskgmsubareasz = size;
}

int sskgm_set_dism_flag(skgm_cx *ctx, int flag) {
  if (!flag) return 0;
  ctx->openv |= SKGM_OPT_DISM;
  return 1;
}

// A how of 1 sets the bits, 2 clears them and other values change nothing; how is returned in each
// case. Clearing 0x2 from 0x6 leaves 0x4.
int sskgmsetopenv(slerc *, skgm_cx *ctx, uint32_t bits, int how) {
  if (ctx) {
    if (how == 1) ctx->openv |= bits;
    else if (how == 2) ctx->openv &= ~bits;
  }
  return how;
}

// One matching bit is enough: openv 0x4 asked with 0x6 answers 1.
int sskgmgetopenv(slerc *, skgm_cx *ctx, uint32_t bits) {
  return ctx && (ctx->openv & bits) ? 1 : 0;
}

// Changes the soft limit of the whole process and returns the value set. A hard limit of 0x800000
// cuts a request for 0x2000000 down to 0x800000.
uint64_t sskgm_set_stack_limit(slerc *e, skgm_cx *ctx, uint64_t bytes) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) != 0) {
    sskgm_oserr(e, ctx, SKGM_EGETRLIMIT, errno, 0);
    return 0;
  }
  rlim_t want = rlim_t(bytes);
  if (rl.rlim_max != RLIM_INFINITY && want >= rl.rlim_max) want = rl.rlim_max;
  rl.rlim_cur = want;
  if (setrlimit(RLIMIT_STACK, &rl) != 0) {
    sskgm_oserr(e, ctx, SKGM_ESETRLIMIT, errno, 0);
    return 0;
  }
  return uint64_t(want);
}

// An unlimited stack comes back as RLIM_INFINITY, and a failed query as 0. Location 1 tells its
// error from the one in sskgm_set_stack_limit.
uint64_t sskgm_get_stack_limit(slerc *e, skgm_cx *ctx) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) != 0) {
    sskgm_oserr(e, ctx, SKGM_EGETRLIMIT, errno, 1);
    return 0;
  }
  return uint64_t(rl.rlim_cur);
}

int sskgmmprt(slerc *e, void *, size_t, int32_t) {
  if (e) e->slercoer = 0;
  return 1;
}

int sskgmhcheck(slerc *e, skgm_cx *ctx, uintptr_t, const void *handle, uint32_t location) {
  e->slercoer = 0;
  if (skgmcheck(ctx) && handle) return 1;
  sskgm_invalid(e, ctx, "SKGMINVALID", 12, ctx ? ctx->magic : 0, location);
  return 0;
}

// mode indexes the table below and must be 0 to 5; 4 means read and write. modeout is written only
// on success.
int sskgmprotect(slerc *e, skgm_cx *ctx, uint32_t areaflags, void *addr, size_t len, int32_t mode,
                 int32_t *modeout) {
  static const int prot[6] = {PROT_NONE, PROT_READ, PROT_WRITE, PROT_EXEC, PROT_READ | PROT_WRITE,
                              PROT_READ | PROT_WRITE | PROT_EXEC};
  // Returns 0 so that a failing path can record and leave in one statement. where is 3 for
  // file-backed storage and 4 for the other kind.
  auto wrapped = [&](int err, int result, uint32_t where) {
    e->slercoer = SKGM_EINVAL;
    e->slercerrno = err;
    e->slercose[0] = SKGM_EMAPINFO;
    e->slercose[1] = uint32_t(result);
    e->slercose[2] = where;
    return 0;
  };
  if (areaflags == 0) {
    if (mprotect(addr, len, prot[mode]) != 0) {
      sskgm_oserr(e, ctx, SKGM_EPROTECT, errno, 1, long(len), long(mode));
      return 0;
    }
  } else if (ctx && ctx->storagekind == 1) {
    int r = sskgm_fileprotect(e, ctx, addr, len, prot[mode]);
    if (r != 0) return wrapped(errno, r, 3);
  } else {
    int r = sskgm_vlmprotect(addr, len, prot[mode]);
    if (r < 0) return wrapped(errno, r, 4);
    // A positive result leaves the choice to the "_shmprotect" parameter: mprotect runs only if it
    // is present and nonzero. Otherwise the call succeeds without it.
    if (r > 0) {
      int64_t value = 0;
      bool present = ctx && ctx->cb && ctx->cb->getparam_skgcb &&
                     ctx->cb->getparam_skgcb(ctx->hostctx, "_shmprotect", nullptr, &value, nullptr, nullptr, 0) != 0;
      if (present && value != 0 && mprotect(addr, len, prot[mode]) != 0) return wrapped(errno, -1, 4);
    }
  }
  *modeout = mode;
  return 1;
}

}  // extern "C"
