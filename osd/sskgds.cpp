// Stack walking, the x86-64 Linux half: frame decoding along the saved
// frame-pointer chain, signal frames made by the kernel, the interrupted
// registers, and address translation through the dynamic loader and the
// objects' ELF symbol tables.
//
// Every word read from the stack or from code outside the program's text
// is probed first; stack reads bypass the address sanitizer, which would
// otherwise report the red zones between other frames' locals.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "osd/skgds.h"
#include "osd/skgdsi.h"
#include "osd/skgo.h"
#include "osd/sl.h"
#include "osd/slrac.h"

#define SKGDS_NOASAN __attribute__((no_sanitize("address"), noinline))

extern "C" {

const char sskgdsregsnm[SSKGDS_NREGS][SKGDS_REGNAME] = {
    "%rax",       "%rbx",      "%rcx",       "%rdx",      "%rdi",       "%rsi",      "%rsp",
    "%rbp",       "%rip",      "%r8",        "%r9",       "%r10",       "%r11",      "%r12",
    "%r13",       "%r14",      "%r15",       "%mmx0_high", "%mmx0_low", "%mmx1_high", "%mmx1_low",
    "%mmx2_high", "%mmx2_low", "%mmx3_high", "%mmx3_low", "%mmx4_high", "%mmx4_low", "%mmx5_high",
    "%mmx5_low",  "%mmx6_high", "%mmx6_low", "%mmx7_high", "%mmx7_low",
};
const int sskgdsregnbrs[SSKGDS_GREGS] = {
    REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RDI, REG_RSI, REG_RSP, REG_RBP, REG_RIP,
    REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15,
};

char sskgds_execname[514];
int32_t sskgds_gotexecname;

}  // extern "C"

namespace {

// The kernel returns from a signal handler through this sequence of the C
// library: mov $15,%rax; syscall (or the 32-bit-immediate form).
const uint8_t kRestoreRt[] = {0x48, 0xc7, 0xc0, 0x0f, 0x00, 0x00, 0x00, 0x0f, 0x05};
// How far into a function a frameless stretch is believed.
constexpr uintptr_t kLeafSpan = 0x10000;
const uint8_t kRestoreRtShort[] = {0xb8, 0x0f, 0x00, 0x00, 0x00, 0x0f, 0x05};

SKGDS_NOASAN uintptr_t peek(const uintptr_t *p) { return *static_cast<const volatile uintptr_t *>(p); }

SKGDS_NOASAN void peek_bytes(const void *src, void *dst, size_t n) {
  auto *s = static_cast<const volatile uint8_t *>(src);
  auto *d = static_cast<uint8_t *>(dst);
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
}

// One entry of a symbol table already probed readable, in three loads: a
// lookup outside the sorted table reads every dynamic symbol of an object
// (tens of thousands in a program that exports the runtime).
using DynSym = ElfW(Sym);
SKGDS_NOASAN DynSym peek_sym(const DynSym *p) {
  const volatile DynSym *v = p;
  DynSym s;
  s.st_name = v->st_name;
  s.st_info = v->st_info;
  s.st_other = v->st_other;
  s.st_shndx = v->st_shndx;
  s.st_value = v->st_value;
  s.st_size = v->st_size;
  return s;
}

bool in_text(const skgdsctx *ctx, uintptr_t a, size_t n) {
  uintptr_t ps = ctx->pagesz_skgdsctx;
  uintptr_t lo = ctx->text_start_skgdsctx & ~(ps - 1);
  uintptr_t hi = (ctx->text_end_skgdsctx + ps - 1) & ~(ps - 1);
  return ctx->text_end_skgdsctx != 0 && a >= lo && a + n <= hi && a + n >= a;
}

// Code bytes: read directly inside the program's text, probed elsewhere.
bool code_read(const skgdsctx *ctx, uintptr_t a, void *dst, size_t n) {
  if (a == 0 || a + n < a) return false;
  if (!in_text(ctx, a, n) && slrac(reinterpret_cast<const void *>(a), n) != 0) return false;
  peek_bytes(reinterpret_cast<const void *>(a), dst, n);
  return true;
}

bool on_stack(const skgdsctx *ctx, uintptr_t a, size_t n) {
  if (ctx->stkhi_skgdsctx == 0 && ctx->althi_skgdsctx == 0) return true;  // bounds unknown
  if (a >= ctx->stklo_skgdsctx && a + n <= ctx->stkhi_skgdsctx) return true;
  return ctx->althi_skgdsctx && a >= ctx->altlo_skgdsctx && a + n <= ctx->althi_skgdsctx;
}

// The mapping that holds address a, from /proc/self/maps read with open,
// read and close only: a dump may run in a signal handler, perhaps after a
// crash inside malloc, so nothing here allocates or takes a lock (as
// pthread_getattr_np would).
// With a name ("[stack]") the mapping of that name is taken instead.
bool mapping_of(uintptr_t a, const char *name, uintptr_t *lo, uintptr_t *hi) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  size_t have = 0;
  bool found = false, eof = false;
  while (!found) {
    char *nl = static_cast<char *>(std::memchr(buf, '\n', have));
    if (!nl) {
      if (eof || have == sizeof buf) break;
      ssize_t n = read(fd, buf + have, sizeof buf - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) eof = true;
      else have += size_t(n);
      continue;
    }
    // "start-end perms ...": two hex numbers.
    uintptr_t v[2] = {0, 0};
    const char *q = buf;
    for (int k = 0; k < 2; ++k, ++q) {
      for (;; ++q) {
        char c = *q;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) break;
        v[k] = v[k] << 4 | uintptr_t(d);
      }
    }
    size_t line = size_t(nl - buf), nlen = name ? strlen(name) : 0;
    bool hit = name ? line >= nlen && std::memcmp(nl - nlen, name, nlen) == 0 : a >= v[0] && a < v[1];
    if (hit) {
      *lo = v[0];
      *hi = v[1];
      found = true;
    }
    size_t used = size_t(nl + 1 - buf);
    std::memmove(buf, nl + 1, have - used);
    have -= used;
  }
  close(fd);
  return found;
}

void set_rec(skgdsfrec *r, uintptr_t addr) {
  std::memset(r, 0, sizeof *r);
  r->addr_skgdsfrec = addr;
  r->offvalid_skgdsfrec = 1;
}

// The target of a direct relative call that ends at loc, or 0.
uintptr_t call_target(const skgdsctx *ctx, uintptr_t loc) {
  uint8_t b[5];
  if (loc < 5 || !code_read(ctx, loc - 5, b, 5) || b[0] != 0xE8) return 0;
  int32_t disp;
  std::memcpy(&disp, b + 1, 4);
  return loc + uintptr_t(intptr_t(disp));
}

int32_t arg_count(const skgdsctx *ctx, uintptr_t loc) {
  uint8_t b[4];
  if (!code_read(ctx, loc, b, 4)) return 6;
  // add $n,%esp after the call: the caller pops n bytes of arguments.
  if (b[0] == 0x83 && b[1] == 0xC4 && b[2] >= 4 && b[2] <= 51) return b[2] / 4;
  // add $n,%rsp: the same in 8-byte words.
  if (b[0] == 0x48 && b[1] == 0x83 && b[2] == 0xC4 && b[3] >= 8 && b[3] <= 102) return b[3] / 8;
  return 6;
}

bool is_sigreturn(const skgdsctx *ctx, uintptr_t ra) {
  uint8_t b[sizeof kRestoreRt];
  if (code_read(ctx, ra, b, sizeof kRestoreRt) && std::memcmp(b, kRestoreRt, sizeof kRestoreRt) == 0) return true;
  return code_read(ctx, ra, b, sizeof kRestoreRtShort) &&
         std::memcmp(b, kRestoreRtShort, sizeof kRestoreRtShort) == 0;
}

// The interrupted context of a signal frame lies right above the handler's
// return address.
const ucontext_t *sig_context(uintptr_t *fp) { return reinterpret_cast<const ucontext_t *>(fp + 2); }

bool fpstate_used(const ucontext_t *uc, uint16_t *ftw) {
  fpregset_t fpp;
  peek_bytes(&uc->uc_mcontext.fpregs, &fpp, sizeof fpp);
  if (!fpp || slrac(fpp, sizeof *fpp) != 0) return false;
  uint16_t tw;
  peek_bytes(&fpp->ftw, &tw, sizeof tw);
  *ftw = tw;
  return true;
}

}  // namespace

uintptr_t sskgds_peek(const uintptr_t *p) { return peek(p); }

// Defined by the C start files and the linker in every program.
extern "C" __attribute__((weak)) char _start[];
extern "C" __attribute__((weak)) char _etext[];
extern "C" __attribute__((weak, visibility("hidden"))) const ElfW(Ehdr) __ehdr_start;

namespace {
__thread uintptr_t t_stklo __attribute__((tls_model("initial-exec")));
__thread uintptr_t t_stkhi __attribute__((tls_model("initial-exec")));
}  // namespace

void sskgds_stack_bounds(skgdsctx *ctx) {
  stack_t ss;
  if (sigaltstack(nullptr, &ss) == 0 && !(ss.ss_flags & SS_DISABLE) && ss.ss_sp && ss.ss_size) {
    ctx->altlo_skgdsctx = uintptr_t(ss.ss_sp);
    ctx->althi_skgdsctx = uintptr_t(ss.ss_sp) + ss.ss_size;
  }
  // The thread's stack mapping, taken at each dump (the main thread's stack
  // grows). On the alternate stack it is the mapping that holds the thread's
  // descriptor (a created thread's stack) or the main thread's "[stack]".
  uintptr_t here = uintptr_t(__builtin_frame_address(0)), lo = 0, hi = 0;
  bool ok;
  if (ctx->althi_skgdsctx && here >= ctx->altlo_skgdsctx && here < ctx->althi_skgdsctx)
    ok = getpid() == pid_t(syscall(SYS_gettid)) ? mapping_of(0, "[stack]", &lo, &hi)
                                                : mapping_of(uintptr_t(pthread_self()), nullptr, &lo, &hi);
  else if (t_stkhi && here >= t_stklo && here < t_stkhi) {
    // The mapping found by this thread's last dump: a stack never moves
    // and only grows down, and the walk reads only above this frame.
    lo = t_stklo;
    hi = t_stkhi;
    ok = true;
  } else if ((ok = mapping_of(here, nullptr, &lo, &hi))) {
    t_stklo = lo;
    t_stkhi = hi;
  }
  if (ok) {
    ctx->stklo_skgdsctx = lo;
    ctx->stkhi_skgdsctx = hi;
  }
}

bool sskgds_near(const skgdsctx *ctx, const void *p, uintptr_t ref) {
  uintptr_t ps = ctx->pagesz_skgdsctx;
  uintptr_t page = ref & ~(ps - 1);
  uintptr_t a = uintptr_t(p);
  return a >= page && a + 2 * sizeof(uintptr_t) <= page + 2 * ps;
}

bool sskgds_fp_ok(const skgdsctx *ctx, const uintptr_t *fp, const uintptr_t *cur) {
  uintptr_t a = uintptr_t(fp);
  if (!fp || (a & (sizeof(uintptr_t) - 1)) != 0) return false;
  if (!on_stack(ctx, a, 2 * sizeof(uintptr_t))) return false;
  if (cur && sskgds_near(ctx, fp, uintptr_t(cur))) return true;
  return slrac(fp, 2 * sizeof(uintptr_t)) == 0;
}

void sskgds_decode_leaf(skgdsctx *ctx, skgdsfrec *loc, skgdsfrec *target, const char **calltype) {
  set_rec(loc, ctx->leafpc_skgdsctx);
  set_rec(target, call_target(ctx, ctx->leafpc_skgdsctx));
  *calltype = "call";
}

void sskgds_decode_first(skgdsctx *ctx, skgdsfrec *loc, skgdsfrec *target, const char **calltype) {
  set_rec(loc, ctx->firstpc_skgdsctx);
  set_rec(target, call_target(ctx, ctx->firstpc_skgdsctx));
  *calltype = "call";
}

extern "C" {

int32_t sskgds_getcall(uintptr_t *fp, uintptr_t, skgdsfrec *loc, skgdsfrec *target, const char **calltype,
                       int32_t *nargs, int32_t *nregs, uintptr_t **nextfp, skgdsctx *ctx, kgds_out_context *) {
  if (!fp) return 0;
  uintptr_t ra = peek(fp + 1);
  uintptr_t pc;
  uintptr_t next;
  const ucontext_t *uc = sig_context(fp);
  if (is_sigreturn(ctx, ra) && slrac(uc, sizeof *uc) == 0) {
    greg_t regs[NGREG];
    peek_bytes(uc->uc_mcontext.gregs, regs, sizeof regs);
    pc = uintptr_t(regs[REG_RIP]);
    next = uintptr_t(regs[REG_RBP]);
    // A function without a frame of its own yet: the word at the stack
    // pointer is a return address right after a direct call to it.
    auto *sp = reinterpret_cast<uintptr_t *>(regs[REG_RSP]);
    if (on_stack(ctx, uintptr_t(sp), sizeof *sp) && (uintptr_t(sp) & 7) == 0 && slrac(sp, sizeof *sp) == 0) {
      uintptr_t ret = peek(sp);
      uintptr_t callee = call_target(ctx, ret);
      if (callee && callee <= pc && pc - callee < kLeafSpan) {
        ctx->leafpc_skgdsctx = ret;
        ctx->leafsp_skgdsctx = sp;
      }
    }
    *nargs = 3;
    uint16_t ftw = 0;
    *nregs = fpstate_used(uc, &ftw) && ftw != 0 ? SSKGDS_NREGS : SSKGDS_GREGS;
    *calltype = "signal";
  } else {
    pc = ra;
    next = peek(fp);
    *nregs = 0;
    *calltype = "call";
    *nargs = arg_count(ctx, ra);
  }
  set_rec(loc, pc);
  set_rec(target, call_target(ctx, pc));
  auto *nfp = reinterpret_cast<uintptr_t *>(next);
  *nextfp = nfp;
  if (!nfp) {
    ctx->ended_skgdsctx = 1;
  } else if (!sskgds_fp_ok(ctx, nfp, fp)) {
    // Off the stack or unreadable: never followed.
    if (on_stack(ctx, next, 2 * sizeof(uintptr_t)) && (next & (sizeof(uintptr_t) - 1)) == 0) {
      SKGDS_W2(ctx, "sskgds_getcall: WARNING! *** STACK TRACE ABORTED ***\n", 0);
      SKGDS_W2(ctx, "sskgds_getcall: WARNING! *** UNREADABLE FRAME FOUND ***\n", 0);
      SKGDS_W2(ctx, "sskgds_getcall: invalid fp = %p\n", 1, 8, uint64_t(next));
    }
    ctx->ended_skgdsctx = 1;
  }
  return 1;
}

uintptr_t sskgds_getlcl(uintptr_t *fp, int32_t reg, int32_t, char *name, int32_t *isaddr) {
  const ucontext_t *uc = sig_context(fp);
  std::memcpy(name, sskgdsregsnm[reg >= 0 && reg < SSKGDS_NREGS ? reg : 0], SKGDS_REGNAME);
  *isaddr = 1;
  if (reg < 0 || reg >= SSKGDS_NREGS || slrac(uc, sizeof *uc) != 0) return 0;
  if (reg < SSKGDS_GREGS) {
    greg_t v;
    peek_bytes(&uc->uc_mcontext.gregs[sskgdsregnbrs[reg]], &v, sizeof v);
    return uintptr_t(v);
  }
  fpregset_t fpp;
  peek_bytes(&uc->uc_mcontext.fpregs, &fpp, sizeof fpp);
  if (!fpp || slrac(fpp, sizeof *fpp) != 0) return 0;
  int k = (reg - SSKGDS_GREGS) / 2;
  unsigned short sig[4];
  peek_bytes(fpp->_st[k].significand, sig, sizeof sig);
  uint64_t m = uint64_t(sig[0]) | uint64_t(sig[1]) << 16 | uint64_t(sig[2]) << 32 | uint64_t(sig[3]) << 48;
  return ((reg - SSKGDS_GREGS) & 1) == 0 ? uintptr_t(m >> 32) : uintptr_t(m & 0xffffffffu);
}

__attribute__((noinline)) uintptr_t *sskgds_gfp(void) {
  return reinterpret_cast<uintptr_t *>(peek(static_cast<uintptr_t *>(__builtin_frame_address(0))));
}

void *sskgds_gfaddr(const char *name, size_t len) {
  if (!name || len >= 512) return nullptr;
  char buf[512];
  std::memcpy(buf, name, len);
  buf[len] = '\0';
  return dlsym(RTLD_DEFAULT, buf);
}

void sskgds_init(skgdsctx *ctx) {
  ctx->debug_skgdsctx = getenv("SKGDS_DEBUG") != nullptr;
  for (auto &e : ctx->cache_skgdsctx) e.fd_skgds_elfent = -1;
  ctx->nfiles_skgdsctx = 0;
}

void sskgds_save_text_start_end(skgdsctx *ctx) {
  kgds_out_context *out = ctx->out_skgdsctx;
  if (out && out->text_end_) {
    ctx->text_start_skgdsctx = out->text_start_;
    ctx->text_end_skgdsctx = out->text_end_;
    return;
  }
  // The program's entry and end of text, from the linker: no dlsym in a
  // dump that may run in a signal handler.
  ctx->text_start_skgdsctx = uintptr_t(_start);
  ctx->text_end_skgdsctx = uintptr_t(_etext);
  if (ctx->text_end_skgdsctx <= ctx->text_start_skgdsctx) ctx->text_start_skgdsctx = ctx->text_end_skgdsctx = 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Address translation.

namespace {

constexpr int kMaxSections = 256;

void close_entry(skgds_elfent *e) {
  for (int32_t i = 0; i < e->nreg_skgds_elfent; ++i) {
    skgds_region &r = e->reg_skgds_elfent[i];
    munmap(r.map_skgds_region, size_t(r.last_skgds_region - r.first_skgds_region + 1));
  }
  e->nreg_skgds_elfent = 0;
  if (e->base_skgds_elfent != 0 && e->fd_skgds_elfent >= 0) close(e->fd_skgds_elfent);
  e->fd_skgds_elfent = -1;
  e->base_skgds_elfent = 0;
}

skgds_elfent *open_entry(skgdsctx *ctx, uintptr_t base, const char *path) {
  for (auto &e : ctx->cache_skgdsctx)
    if (e.base_skgds_elfent == base) return &e;
  skgds_elfent *slot = nullptr;
  for (auto &e : ctx->cache_skgdsctx)
    if (e.base_skgds_elfent == 0) {
      slot = &e;
      break;
    }
  if (!slot) {
    // All in use: close the entry with the fewest regions.
    slot = &ctx->cache_skgdsctx[0];
    for (auto &e : ctx->cache_skgdsctx)
      if (e.nreg_skgds_elfent < slot->nreg_skgds_elfent) slot = &e;
    close_entry(slot);
    --ctx->nfiles_skgdsctx;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SKGDS_W2(ctx, "Cannot open %s for reading: errno=%d\n", 2, 8, path, 4, int32_t(errno));
    return nullptr;
  }
  slot->fd_skgds_elfent = fd;
  slot->base_skgds_elfent = base;
  slot->nreg_skgds_elfent = 0;
  ++ctx->nfiles_skgdsctx;
  return slot;
}

// The bytes [off, off + len) of the object's file, mapped read-only.
const uint8_t *elf_region(skgdsctx *ctx, skgds_elfent *e, const char *path, uint64_t off, uint64_t len) {
  if (len == 0) return nullptr;
  uint64_t last = off + len - 1;
  for (int32_t i = 0; i < e->nreg_skgds_elfent; ++i) {
    skgds_region &r = e->reg_skgds_elfent[i];
    if (off >= r.first_skgds_region && last <= r.last_skgds_region)
      return static_cast<const uint8_t *>(r.map_skgds_region) + (off - r.first_skgds_region);
    if (off >= r.first_skgds_region && off <= r.last_skgds_region) {
      // Covers only the start: map again below to cover the whole request.
      munmap(r.map_skgds_region, size_t(r.last_skgds_region - r.first_skgds_region + 1));
      r = e->reg_skgds_elfent[--e->nreg_skgds_elfent];
      break;
    }
  }
  if (e->nreg_skgds_elfent >= SKGDS_REGIONS) {
    skgds_region &r = e->reg_skgds_elfent[--e->nreg_skgds_elfent];
    munmap(r.map_skgds_region, size_t(r.last_skgds_region - r.first_skgds_region + 1));
  }
  uint64_t ps = ctx->pagesz_skgdsctx;
  uint64_t start = off & ~(ps - 1);
  uint64_t maplen = ((last + 1 - start) + ps - 1) & ~(ps - 1);
  void *m = mmap(nullptr, size_t(maplen), PROT_READ, MAP_SHARED, e->fd_skgds_elfent, off_t(start));
  if (m == MAP_FAILED) {
    SKGDS_W2(ctx, "mmap(offset=%lu, len=%lu) failed with errno=%d for the file %s\n", 4, 8, start, 8, maplen, 4,
             int32_t(errno), 8, path);
    return nullptr;
  }
  skgds_region &r = e->reg_skgds_elfent[e->nreg_skgds_elfent++];
  r.map_skgds_region = m;
  r.first_skgds_region = start;
  r.last_skgds_region = start + maplen - 1;
  return static_cast<const uint8_t *>(m) + (off - start);
}

// A function-symbol section search: the first function symbol of a defined
// section whose extent holds the address.
bool search_symtab(skgdsctx *ctx, skgds_elfent *e, const char *path, const ElfW(Shdr) *shdrs, int nsh,
                   const ElfW(Shdr) &sh, uintptr_t bias, uintptr_t addr, char *name, size_t room,
                   uintptr_t *start) {
  if (sh.sh_entsize != sizeof(ElfW(Sym)) || sh.sh_link >= unsigned(nsh)) return false;
  const ElfW(Shdr) &strsh = shdrs[sh.sh_link];
  size_t nsyms = sh.sh_size / sizeof(ElfW(Sym));
  // One region covers the symbols and their strings (they usually lie side
  // by side), so no later mapping can take either away during the search.
  uint64_t lo_off = sh.sh_offset < strsh.sh_offset ? sh.sh_offset : strsh.sh_offset;
  uint64_t hi_off = sh.sh_offset + sh.sh_size > strsh.sh_offset + strsh.sh_size ? sh.sh_offset + sh.sh_size
                                                                                 : strsh.sh_offset + strsh.sh_size;
  const uint8_t *base = elf_region(ctx, e, path, lo_off, hi_off - lo_off);
  if (!base) return false;
  const ElfW(Sym) *syms = reinterpret_cast<const ElfW(Sym) *>(base + (sh.sh_offset - lo_off));
  const uint8_t *strs = base + (strsh.sh_offset - lo_off);
  for (size_t i = 0; i < nsyms; ++i) {
    const ElfW(Sym) &s = syms[i];
    if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_shndx == SHN_UNDEF || s.st_shndx >= SHN_LORESERVE) continue;
    uintptr_t lo = uintptr_t(s.st_value) + bias;
    uintptr_t size = s.st_size ? uintptr_t(s.st_size) : 200;
    if (addr < lo || addr >= lo + size) continue;
    if (s.st_name >= strsh.sh_size) {
      SKGDS_W2(ctx, "Symbol name is beyond string table.\n", 0);
      return false;
    }
    const uint8_t *str = strs + s.st_name;
    uint64_t nlen = strsh.sh_size - s.st_name;
    size_t n = 0;
    while (n < nlen && n + 1 < room && str[n]) {
      name[n] = char(str[n]);
      ++n;
    }
    name[n] = '\0';
    *start = lo;
    return true;
  }
  return false;
}

// The object's own symbol tables, read from its file.
bool file_symbol(skgdsctx *ctx, uintptr_t fbase, const char *fname, bool is_exec, uintptr_t addr, char *name,
                 size_t room, uintptr_t *start) {
  ElfW(Ehdr) eh;
  if (!fbase || slrac(reinterpret_cast<void *>(fbase), sizeof eh) != 0) return false;
  peek_bytes(reinterpret_cast<void *>(fbase), &eh, sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_phentsize != sizeof(ElfW(Phdr))) return false;
  bool found_load = false;
  uintptr_t bias = 0;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    ElfW(Phdr) ph;
    auto *p = reinterpret_cast<void *>(fbase + eh.e_phoff + i * sizeof ph);
    if (slrac(p, sizeof ph) != 0) break;
    peek_bytes(p, &ph, sizeof ph);
    if (ph.p_type == PT_LOAD && ph.p_offset == 0) {
      bias = fbase - uintptr_t(ph.p_vaddr);
      found_load = true;
      break;
    }
  }
  if (!found_load) {
    SKGDS_W2(ctx, "sskgds_find_rtn_hdr: ELF Phdr not found for address 0x%x\n", 1, 8, uint64_t(addr));
    return false;
  }
  const char *path = is_exec ? sskgds_getexecname(ctx) : fname;
  if (!path || !*path) return false;
  skgds_elfent *e = open_entry(ctx, fbase, path);
  if (!e) return false;
  if (eh.e_shentsize != sizeof(ElfW(Shdr)) || eh.e_shnum == 0) return false;
  uint64_t shlen = uint64_t(eh.e_shnum) * sizeof(ElfW(Shdr));
  const uint8_t *shb = elf_region(ctx, e, path, eh.e_shoff, shlen);
  if (!shb) {
    if (!(ctx->mode_skgdsctx & 2u)) {
      ctx->mode_skgdsctx |= 2u;
      SKGDS_W2(ctx,
               "ELF header at %p access error.  \nSome addresses will appear in hex.\n  The file name returned by "
               "dladdr1 was %s\n  for lookup of address %p\n",
               3, 8, uint64_t(fbase), 8, path, 8, uint64_t(addr));
    }
    return false;
  }
  // Keep a copy: later mappings may replace the region.
  if (eh.e_shnum > kMaxSections) return false;
  int nsh = eh.e_shnum;
  ElfW(Shdr) shdrs[kMaxSections];
  std::memcpy(shdrs, shb, size_t(nsh) * sizeof(ElfW(Shdr)));
  for (unsigned want : {unsigned(SHT_SYMTAB), unsigned(SHT_DYNSYM)}) {
    bool any = false;
    for (int i = 0; i < nsh; ++i) {
      if (shdrs[i].sh_type != want) continue;
      any = true;
      if (search_symtab(ctx, e, path, shdrs, nsh, shdrs[i], bias, addr, name, room, start)) return true;
    }
    if (any) break;  // the dynamic table only when there is no full one
  }
  return false;
}

// Reads loader records and tables that a crash may have damaged, probing
// each 4 KiB granule once per lookup (a probe costs system calls).
struct Probed {
  static constexpr uintptr_t kGranule = 4096;
  uintptr_t seen[16] = {};
  unsigned next = 0;
  bool readable(const void *p, size_t len) {
    uintptr_t a = uintptr_t(p);
    if (!a || len == 0 || a + len < a) return false;
    for (uintptr_t g = a & ~(kGranule - 1); g < a + len; g += kGranule) {
      bool known = false;
      for (uintptr_t s : seen) known = known || s == g;
      if (known) continue;
      if (slrac(reinterpret_cast<const void *>(g < a ? a : g), 1) != 0) return false;
      seen[next++ % 16] = g;
    }
    return true;
  }
  template <class T>
  bool read(const void *p, T *out) {
    if (!readable(p, sizeof *out)) return false;
    peek_bytes(p, out, sizeof *out);
    return true;
  }
};

// Counts the dynamic symbols through a GNU hash table: the highest symbol
// any bucket starts at, then along its chain to the entry marked last.
bool gnu_hash_count(Probed &pr, const uint32_t *h, size_t *count) {
  uint32_t hdr[4];
  if (!pr.read(h, &hdr)) return false;
  uint32_t nbuckets = hdr[0], symoffset = hdr[1], bloom = hdr[2];
  const uint32_t *buckets = h + 4 + size_t(bloom) * (sizeof(ElfW(Addr)) / 4);
  if (nbuckets == 0 || slrac(buckets, size_t(nbuckets) * 4) != 0) return false;
  uint32_t top = 0;
  for (uint32_t i = 0; i < nbuckets; ++i) {
    uint32_t b;
    peek_bytes(buckets + i, &b, 4);
    if (b > top) top = b;
  }
  if (top < symoffset) {
    *count = symoffset;
    return true;
  }
  const uint32_t *chain = buckets + nbuckets - symoffset;
  for (uint32_t i = top;; ++i) {
    uint32_t c;
    if (!pr.read(chain + i, &c)) return false;
    if (c & 1) {
      *count = size_t(i) + 1;
      return true;
    }
  }
}

}  // namespace

// The loaded object that holds addr, from the loader's list of objects kept
// for debuggers: plain memory, walked without the loader's lock or any
// allocation (dladdr takes that lock, which a crash inside the loader may
// hold), every record probed before it is read.
bool sskgds_object_of(uintptr_t addr, sskgds_obj *out) {
  Probed pr;
  const link_map *lm = nullptr;
  if (!pr.read(&_r_debug.r_map, &lm)) return false;
  for (int n = 0; lm && n < 4096; ++n) {
    link_map m;
    if (!pr.read(lm, &m)) return false;
    lm = m.l_next;
    char first = 0;
    bool is_exec = !m.l_name || (pr.read(m.l_name, &first) && first == 0);
    // The ELF header lies at the bias when the first segment starts at 0 (a
    // library, a position-independent program); a fixed-address program is
    // this one, whose header the linker names.
    uintptr_t eh_at = uintptr_t(m.l_addr);
    ElfW(Ehdr) eh;
    auto elf_at = [&](uintptr_t at) {
      return pr.read(reinterpret_cast<const void *>(at), &eh) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0;
    };
    bool ok = elf_at(eh_at);
    if (!ok && is_exec && &__ehdr_start) ok = elf_at(eh_at = uintptr_t(&__ehdr_start));
    if (!ok || eh.e_phentsize != sizeof(ElfW(Phdr))) continue;
    bool inside = false;
    uintptr_t lo = UINTPTR_MAX, hi = 0;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
      ElfW(Phdr) ph;
      if (!pr.read(reinterpret_cast<const void *>(eh_at + eh.e_phoff + i * sizeof ph), &ph)) break;
      if (ph.p_type != PT_LOAD) continue;
      uintptr_t s = uintptr_t(m.l_addr) + uintptr_t(ph.p_vaddr);
      if (addr >= s && addr - s < ph.p_memsz) inside = true;
      if (s < lo) lo = s;
      if (s + ph.p_memsz > hi) hi = s + ph.p_memsz;
    }
    if (!inside) continue;
    out->fbase_sskgds_obj = eh_at;
    out->bias_sskgds_obj = uintptr_t(m.l_addr);
    out->lo_sskgds_obj = lo;
    out->hi_sskgds_obj = hi;
    out->fname_sskgds_obj = m.l_name;
    out->exec_sskgds_obj = is_exec;
    out->dyn_sskgds_obj = m.l_ld;
    return true;
  }
  return false;
}

// The dynamic symbol that holds addr, chosen as the loader chooses it: a
// defined symbol whose extent holds the address (or a sized-0 one at the
// address), the one starting highest, the first of equals.
bool sskgds_dynsym_of(const sskgds_obj *o, uintptr_t addr, char *name, size_t room, ElfW(Sym) *sym) {
  Probed pr;
  uintptr_t symtab = 0, strtab = 0, strsz = 0, hash = 0, gnuhash = 0;
  const ElfW(Dyn) *d = o->dyn_sskgds_obj;
  for (int n = 0; d && n < 1024; ++n, ++d) {
    ElfW(Dyn) e;
    if (!pr.read(d, &e) || e.d_tag == DT_NULL) break;
    // The loader rewrites most tables' addresses in place, not all (a
    // read-only dynamic section keeps them relative).
    uintptr_t v = uintptr_t(e.d_un.d_ptr);
    uintptr_t a = v >= o->lo_sskgds_obj && v < o->hi_sskgds_obj ? v : v + o->bias_sskgds_obj;
    switch (e.d_tag) {
      case DT_SYMTAB: symtab = a; break;
      case DT_STRTAB: strtab = a; break;
      case DT_STRSZ: strsz = v; break;
      case DT_HASH: hash = a; break;
      case DT_GNU_HASH: gnuhash = a; break;
      default: break;
    }
  }
  size_t count = 0;
  if (!symtab || !strtab || !strsz) return false;
  if (hash) {
    uint32_t hdr[2];
    if (!pr.read(reinterpret_cast<const void *>(hash), &hdr)) return false;
    count = hdr[1];
  } else if (!gnuhash || !gnu_hash_count(pr, reinterpret_cast<const uint32_t *>(gnuhash), &count)) {
    return false;
  }
  const auto *syms = reinterpret_cast<const ElfW(Sym) *>(symtab);
  if (count == 0 || slrac(syms, count * sizeof *syms) != 0 ||
      slrac(reinterpret_cast<const void *>(strtab), strsz) != 0)
    return false;
  bool found = false;
  for (size_t i = 0; i < count; ++i) {
    ElfW(Sym) s = peek_sym(syms + i);
    if (ELF64_ST_TYPE(s.st_info) == STT_TLS || s.st_shndx == SHN_ABS || s.st_name >= strsz) continue;
    if (s.st_shndx == SHN_UNDEF && s.st_value == 0) continue;
    uintptr_t lo = o->bias_sskgds_obj + uintptr_t(s.st_value);
    if (addr < lo) continue;
    bool holds = (s.st_shndx == SHN_UNDEF || s.st_size == 0) ? addr == lo : addr - lo < s.st_size;
    if (!holds || (found && sym->st_value >= s.st_value)) continue;
    *sym = s;
    found = true;
  }
  if (!found) return false;
  // The table was probed whole; a damaged one may lack the name's end.
  const auto *str = reinterpret_cast<const char *>(strtab + sym->st_name);
  size_t left = strsz - sym->st_name, n = 0;
  for (char c; n + 1 < room && n < left && (peek_bytes(str + n, &c, 1), c != 0); ++n) name[n] = c;
  name[n] = '\0';
  return true;
}

// ---------------------------------------------------------------------------
// The process's symbol table: the loaded objects' symbols read from their
// files and sorted by address once (sskgds_symtab_refresh, called outside
// any fault path) and built again when the loader's list of objects
// changes. A walk checks once that the table matches the objects loaded
// now and then translates without opening, mapping or probing anything.
// Its memory is mapped by this layer, like the file mappings it indexes,
// and kept for the life of the process: a walk on another thread may still
// read a table that a newer one replaced.

namespace {

// One symbol of an index: its extent [lo, hi) in the process and its number
// in its table, ordered by lo and then number; reach is the highest hi of
// this entry and every entry before it, which bounds a search downwards.
struct SymEnt {
  uintptr_t lo, hi, reach;
  uint32_t idx;
};

struct SymIdx {
  const SymEnt *ents;
  size_t n;
  const ElfW(Sym) *syms;
  const char *strs;
  size_t strsz;
};

constexpr int kTabLoads = 16, kTabFull = 4;
struct ObjSyms {
  uintptr_t load_lo[kTabLoads], load_len[kTabLoads];
  int nloads;
  bool indexed;        // false: the slow lookup answers for this object
  SymIdx dyn;          // the dynamic symbols, as the loader chooses among them
  SymIdx full[kTabFull];  // the full tables (the dynamic one without them), in order
  int nfull;
};

struct SymTab {
  uint64_t sig;        // of the loader's list when the table was built
  unsigned long long adds, subs;
  size_t nobj;
  ObjSyms obj[1];
};

std::atomic<const SymTab *> g_symtab{nullptr};
std::atomic<bool> g_symtab_busy{false};

void *map_anon(size_t len) {
  void *m = mmap(nullptr, len ? len : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return m == MAP_FAILED ? nullptr : m;
}

void sig_mix(uint64_t *h, uint64_t v) {
  *h ^= v;
  *h *= 1099511628211ull;
}

// The loader's list of objects as one number. read answers whether a
// record could be read into the given place.
template <class Read>
uint64_t list_sig(Read &&read) {
  uint64_t h = 1469598103934665603ull;
  const link_map *lm = nullptr;
  if (!read(&_r_debug.r_map, &lm, sizeof lm)) return 0;
  for (int n = 0; lm && n < 4096; ++n) {
    link_map m;
    if (!read(lm, &m, sizeof m)) return 0;
    sig_mix(&h, uintptr_t(m.l_addr));
    sig_mix(&h, uintptr_t(m.l_name));
    sig_mix(&h, uintptr_t(m.l_ld));
    lm = m.l_next;
  }
  return h;
}

// Sorts and bounds an index filled with lo, hi and idx.
void finish_index(SymEnt *e, size_t n) {
  std::sort(e, e + n, [](const SymEnt &a, const SymEnt &b) { return a.lo != b.lo ? a.lo < b.lo : a.idx < b.idx; });
  uintptr_t reach = 0;
  for (size_t i = 0; i < n; ++i) {
    if (e[i].hi > reach) reach = e[i].hi;
    e[i].reach = reach;
  }
}

// The dynamic symbols that the lookup may choose (as sskgds_dynsym_of).
bool dyn_usable(const ElfW(Sym) &s, size_t strsz) {
  if (ELF64_ST_TYPE(s.st_info) == STT_TLS || s.st_shndx == SHN_ABS || s.st_name >= strsz) return false;
  return !(s.st_shndx == SHN_UNDEF && s.st_value == 0);
}
// The full-table symbols that may name code (as search_symtab).
bool full_usable(const ElfW(Sym) &s) {
  return ELF64_ST_TYPE(s.st_info) == STT_FUNC && s.st_shndx != SHN_UNDEF && s.st_shndx < SHN_LORESERVE;
}

// Indexes one symbol section of the mapped file; false when it cannot.
bool build_index(const uint8_t *file, size_t fsize, const ElfW(Shdr) *sh, int nsh, int i, uintptr_t bias, bool dyn,
                 SymIdx *out) {
  const ElfW(Shdr) &s = sh[i];
  if (s.sh_entsize != sizeof(ElfW(Sym)) || s.sh_link >= unsigned(nsh)) return false;
  const ElfW(Shdr) &str = sh[s.sh_link];
  if (s.sh_offset > fsize || s.sh_size > fsize - s.sh_offset || str.sh_offset > fsize ||
      str.sh_size > fsize - str.sh_offset)
    return false;
  out->syms = reinterpret_cast<const ElfW(Sym) *>(file + s.sh_offset);
  out->strs = reinterpret_cast<const char *>(file + str.sh_offset);
  out->strsz = str.sh_size;
  size_t nsyms = s.sh_size / sizeof(ElfW(Sym)), n = 0;
  for (size_t k = 0; k < nsyms; ++k)
    n += dyn ? dyn_usable(out->syms[k], out->strsz) : full_usable(out->syms[k]);
  auto *e = static_cast<SymEnt *>(map_anon(n * sizeof(SymEnt)));
  if (!e) return false;
  size_t j = 0;
  for (size_t k = 0; k < nsyms; ++k) {
    const ElfW(Sym) &y = out->syms[k];
    if (dyn ? !dyn_usable(y, out->strsz) : !full_usable(y)) continue;
    uintptr_t lo = bias + uintptr_t(y.st_value);
    uintptr_t size = dyn ? ((y.st_shndx == SHN_UNDEF || y.st_size == 0) ? 1 : uintptr_t(y.st_size))
                         : (y.st_size ? uintptr_t(y.st_size) : 200);
    e[j++] = SymEnt{lo, lo + size, 0, uint32_t(k)};
  }
  finish_index(e, n);
  out->ents = e;
  out->n = n;
  return true;
}

// Reads the object's file and indexes its symbols; o->indexed tells
// whether it worked.
void index_object(const link_map &m, ObjSyms *o) {
  o->indexed = false;
  char first = m.l_name ? m.l_name[0] : 0;
  bool is_exec = first == 0;
  uintptr_t eh_at = uintptr_t(m.l_addr);
  const auto *eh = reinterpret_cast<const ElfW(Ehdr) *>(eh_at);
  // A program linked at a fixed address has no load bias: its header is
  // where its first segment was linked, not at 0.
  if (!eh_at || std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0) {
    if (!is_exec || !&__ehdr_start) return;
    eh = &__ehdr_start;
    eh_at = uintptr_t(eh);
  }
  if (eh->e_phentsize != sizeof(ElfW(Phdr))) return;
  uintptr_t fbias = 0;
  bool found_load = false;
  o->nloads = 0;
  const auto *ph = reinterpret_cast<const ElfW(Phdr) *>(eh_at + eh->e_phoff);
  for (unsigned i = 0; i < eh->e_phnum; ++i) {
    if (ph[i].p_type != PT_LOAD) continue;
    if (o->nloads == kTabLoads) return;
    o->load_lo[o->nloads] = uintptr_t(m.l_addr) + uintptr_t(ph[i].p_vaddr);
    o->load_len[o->nloads++] = uintptr_t(ph[i].p_memsz);
    if (!found_load && ph[i].p_offset == 0) {
      fbias = eh_at - uintptr_t(ph[i].p_vaddr);
      found_load = true;
    }
  }
  if (!found_load) return;
  skgdsctx quiet;
  std::memset(&quiet, 0, sizeof quiet);
  const char *path = is_exec ? sskgds_getexecname(&quiet) : m.l_name;
  if (!path || !*path) return;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  void *map = fstat(fd, &st) == 0 && st.st_size > 0
                  ? mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                  : MAP_FAILED;
  close(fd);
  if (map == MAP_FAILED) return;
  const auto *file = static_cast<const uint8_t *>(map);
  size_t fsize = size_t(st.st_size);
  const auto *feh = reinterpret_cast<const ElfW(Ehdr) *>(file);
  if (fsize < sizeof *feh || feh->e_shentsize != sizeof(ElfW(Shdr)) || feh->e_shnum == 0 ||
      feh->e_shnum > kMaxSections || feh->e_shoff > fsize ||
      uint64_t(feh->e_shnum) * sizeof(ElfW(Shdr)) > fsize - feh->e_shoff)
    return;
  const auto *sh = reinterpret_cast<const ElfW(Shdr) *>(file + feh->e_shoff);
  int nsh = feh->e_shnum;
  o->dyn = SymIdx{};
  for (int i = 0; i < nsh; ++i)
    if (sh[i].sh_type == SHT_DYNSYM) {
      if (!build_index(file, fsize, sh, nsh, i, uintptr_t(m.l_addr), true, &o->dyn)) return;
      break;
    }
  o->nfull = 0;
  for (unsigned want : {unsigned(SHT_SYMTAB), unsigned(SHT_DYNSYM)}) {
    bool any = false;
    for (int i = 0; i < nsh; ++i) {
      if (sh[i].sh_type != want) continue;
      any = true;
      if (o->nfull == kTabFull || !build_index(file, fsize, sh, nsh, i, fbias, false, &o->full[o->nfull++])) return;
    }
    if (any) break;
  }
  o->indexed = true;
}

// Runs under the loader's lock (from dl_iterate_phdr): builds a new table
// when objects were loaded or unloaded since the last one.
int refresh_cb(struct dl_phdr_info *info, size_t, void *) {
  const SymTab *cur = g_symtab.load(std::memory_order_acquire);
  if (cur && cur->adds == info->dlpi_adds && cur->subs == info->dlpi_subs) return 1;
  auto plain = [](const void *p, void *out, size_t n) {
    std::memcpy(out, p, n);
    return true;
  };
  size_t nobj = 0;
  for (const link_map *lm = _r_debug.r_map; lm && nobj < 4096; lm = lm->l_next) ++nobj;
  auto *t = static_cast<SymTab *>(map_anon(sizeof(SymTab) + (nobj ? nobj - 1 : 0) * sizeof(ObjSyms)));
  if (!t) return 1;
  t->sig = list_sig(plain);
  t->adds = info->dlpi_adds;
  t->subs = info->dlpi_subs;
  t->nobj = nobj;
  size_t i = 0;
  for (const link_map *lm = _r_debug.r_map; lm && i < nobj; lm = lm->l_next) index_object(*lm, &t->obj[i++]);
  g_symtab.store(t, std::memory_order_release);
  return 1;
}

// Copies the name of symbol k of the index; false (with the message) when
// it lies beyond the string table.
bool index_name(skgdsctx *ctx, const SymIdx &x, uint32_t k, char *name, size_t room, bool warn) {
  const ElfW(Sym) &y = x.syms[k];
  if (y.st_name >= x.strsz) {
    if (warn) SKGDS_W2(ctx, "Symbol name is beyond string table.\n", 0);
    return false;
  }
  size_t left = x.strsz - y.st_name, n = 0;
  const char *str = x.strs + y.st_name;
  while (n < left && n + 1 < room && str[n]) {
    name[n] = str[n];
    ++n;
  }
  name[n] = '\0';
  return true;
}

// The entries of the index that hold addr, from the highest start down;
// visit returns false to stop.
template <class Visit>
void holders(const SymIdx &x, uintptr_t addr, Visit &&visit) {
  size_t lo = 0, hi = x.n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (x.ents[mid].lo <= addr) lo = mid + 1;
    else hi = mid;
  }
  for (size_t i = lo; i-- > 0 && x.ents[i].reach > addr;)
    if (x.ents[i].hi > addr && !visit(x.ents[i])) return;
}

// The table's answer for addr: 1 translated, 0 no name, -1 the slow lookup
// must answer (the table does not know the object).
int table_lookup(skgdsctx *ctx, const SymTab *t, uintptr_t addr, char *name, size_t room, uintptr_t *start) {
  const ObjSyms *o = nullptr;
  for (size_t i = 0; i < t->nobj && !o; ++i)
    for (int k = 0; k < t->obj[i].nloads; ++k)
      if (addr >= t->obj[i].load_lo[k] && addr - t->obj[i].load_lo[k] < t->obj[i].load_len[k]) {
        o = &t->obj[i];
        break;
      }
  if (!o) return 0;
  if (!o->indexed) return -1;
  // The loader's choice among the dynamic symbols: the highest start, the
  // first of equals; an undefined one sends the lookup to the full tables.
  const SymEnt *best = nullptr;
  holders(o->dyn, addr, [&](const SymEnt &e) {
    if (best && e.lo < best->lo) return false;
    best = &e;
    return true;
  });
  if (best && o->dyn.syms[best->idx].st_shndx != SHN_UNDEF) {
    *start = best->lo;
    return index_name(ctx, o->dyn, best->idx, name, room, false) ? 1 : 0;
  }
  for (int f = 0; f < o->nfull; ++f) {
    const SymEnt *first = nullptr;
    holders(o->full[f], addr, [&](const SymEnt &e) {
      if (!first || e.idx < first->idx) first = &e;
      return true;
    });
    if (first && index_name(ctx, o->full[f], first->idx, name, room, true)) {
      *start = first->lo;
      return 1;
    }
  }
  return 0;
}

// The table when it matches the objects loaded now, checked once per walk.
const SymTab *walk_table(skgdsctx *ctx) {
  if (ctx->symtab_skgdsctx == 0) {
    const SymTab *t = g_symtab.load(std::memory_order_acquire);
    Probed pr;
    auto probed = [&](const void *p, void *out, size_t n) {
      if (!pr.readable(p, n)) return false;
      peek_bytes(p, out, n);
      return true;
    };
    bool ok = t && t->sig != 0 && list_sig(probed) == t->sig;
    ctx->symtab_skgdsctx = ok ? 1 : -1;
    ctx->symtabp_skgdsctx = ok ? t : nullptr;
  }
  return ctx->symtab_skgdsctx > 0 ? static_cast<const SymTab *>(ctx->symtabp_skgdsctx) : nullptr;
}

}  // namespace

extern "C" void sskgds_symtab_refresh(void) {
  if (g_symtab_busy.exchange(true, std::memory_order_acquire)) return;
  dl_iterate_phdr(refresh_cb, nullptr);
  g_symtab_busy.store(false, std::memory_order_release);
}

namespace {

bool plt_stub_target(uintptr_t addr, uintptr_t *target) {
  uint8_t b[16];
  if (slrac(reinterpret_cast<void *>(addr), sizeof b) != 0) return false;
  peek_bytes(reinterpret_cast<void *>(addr), b, sizeof b);
  if (b[0] != 0xFF || b[6] != 0x68 || b[11] != 0xE9) return false;
  // jmp *disp32(%rip): the slot lies after the 6-byte instruction.
  if (b[1] != 0x25) return false;
  int32_t disp;
  std::memcpy(&disp, b + 2, 4);
  auto *slot = reinterpret_cast<uintptr_t *>(addr + 6 + uintptr_t(intptr_t(disp)));
  if (slrac(slot, sizeof *slot) != 0) return false;
  *target = peek(slot);
  return true;
}

}  // namespace

extern "C" {

void sskgds_term(skgdsctx *ctx) {
  for (auto &e : ctx->cache_skgdsctx)
    if (e.base_skgds_elfent != 0) close_entry(&e);
  ctx->nfiles_skgdsctx = 0;
}

void sskgds_find_rtn_hdr(skgdsctx *ctx, uintptr_t addr, skgdsfrec *rec, int32_t translate) {
  char name[SKGDS_NAME_MAX + 1];
  name[0] = '\0';
  uintptr_t symstart = 0;
  bool have = false;
  rec->addr_skgdsfrec = addr;
  if (translate && addr) {
    uintptr_t look = addr;
    uintptr_t real;
    if (plt_stub_target(addr, &real)) look = real;
    sskgds_obj obj;
    int known = -1;
    if (const SymTab *t = walk_table(ctx)) {
      known = table_lookup(ctx, t, look, name, sizeof name, &symstart);
      have = known > 0;
    }
    if (known < 0 && sskgds_object_of(look, &obj)) {
      ElfW(Sym) sym;
      if (sskgds_dynsym_of(&obj, look, name, sizeof name, &sym) && sym.st_shndx != SHN_UNDEF) {
        symstart = obj.bias_sskgds_obj + uintptr_t(sym.st_value);
        have = true;
      } else {
        have = file_symbol(ctx, obj.fbase_sskgds_obj, obj.fname_sskgds_obj, obj.exec_sskgds_obj, look, name,
                           sizeof name, &symstart);
      }
    }
    kgds_out_context *out = ctx->out_skgdsctx;
    for (int32_t i = 0; !have && out && i < out->ntrans_; ++i) {
      kgds_symtrans *t = &out->trans_[i];
      if (t->busy_kgds_symtrans || !t->translate_kgds_symtrans) continue;
      t->busy_kgds_symtrans = 1;
      size_t len = 0;
      uintptr_t st = 0;
      int ok = t->translate_kgds_symtrans(t->ctx_kgds_symtrans, look, name, sizeof name, &len, &st);
      t->busy_kgds_symtrans = 0;
      if (ok) {
        if (len > SKGDS_NAME_MAX) len = SKGDS_NAME_MAX;
        name[len] = '\0';
        symstart = st;
        have = true;
      }
    }
    if (have) addr = look;
  }
  if (have) {
    size_t n = strnlen(name, SKGDS_NAME_MAX);
    std::memcpy(rec->text_skgdsfrec, name, n);
    std::memcpy(rec->text_skgdsfrec + n, "()", 3);
    rec->offset_skgdsfrec = addr - symstart;
    rec->trans_skgdsfrec = 1;
  } else {
    skgoprint(rec->text_skgdsfrec, SKGDS_TEXT, "%08lX", 1, 8, uint64_t(rec->addr_skgdsfrec));
    rec->trans_skgdsfrec = 0;
  }
  if (ctx->debug_skgdsctx)
    SKGDS_W2(ctx, "addr %08lX sym \"%s\" trans %d\n", 3, 8, uint64_t(rec->addr_skgdsfrec), 8, rec->text_skgdsfrec,
             4, rec->trans_skgdsfrec);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The executable's file name, found once per process.

namespace {

bool can_open(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void set_execname(const char *name, size_t len) {
  if (len >= sizeof sskgds_execname) len = sizeof sskgds_execname - 1;
  std::memcpy(sskgds_execname, name, len);
  sskgds_execname[len] = '\0';
}

// TVKSYM names the executable. 1 used, 0 unset, -1 set but unusable.
int from_tvksym(skgdsctx *ctx) {
  const char *v = getenv("TVKSYM");
  if (!v) return 0;
  if (strlen(v) > 513) {
    SKGDS_W2(ctx, "sskgds_getexecname: bad TVKSYM environment variable: %s\n", 1, 8, v);
    return -1;
  }
  if (!can_open(v)) {
    SKGDS_W2(ctx, "sskgds_getexecname: failed to open executable %s\n", 1, 8, v);
    return -1;
  }
  SKGDS_W2(ctx, "sskgds_getexecname: using TVKSYM executable %s\n", 1, 8, v);
  set_execname(v, strlen(v));
  return 1;
}

bool translate(const char *logical, char *out, size_t room) {
  slerc e;
  size_t len = 0;
  sltln(&e, logical, strlen(logical), out, room - 1, &len);
  if (e.slercoer || len == 0) return false;
  out[len] = '\0';
  return true;
}

}  // namespace

extern "C" const char *sskgds_getexecname(skgdsctx *ctx) {
  if (sskgds_gotexecname) return sskgds_execname;
  sskgds_gotexecname = 1;
  sskgds_execname[0] = '\0';
  char buf[sizeof sskgds_execname];
  if (can_open("/proc/self/exe")) {
    set_execname("/proc/self/exe", 14);
    return sskgds_execname;
  }
  if (ctx->mode_skgdsctx & 1u) {
    if (from_tvksym(ctx) != 0) return sskgds_execname;
    if (translate("?/bin/talvek", buf, sizeof buf)) {
      SKGDS_W2(ctx, "sskgds_getexecname: using %s for executable\n", 1, 8, buf);
      set_execname(buf, strlen(buf));
      return sskgds_execname;
    }
  } else {
    char pname[sizeof sskgds_execname] = "";
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char st[600];
      ssize_t n = read(fd, st, sizeof st - 1);
      close(fd);
      if (n > 0) {
        st[n] = '\0';
        if (std::strncmp(st, "Name:\t", 6) == 0) {
          size_t k = 0;
          for (const char *p = st + 6; *p && *p != '\n' && k + 1 < sizeof pname; ++p) pname[k++] = *p;
          pname[k] = '\0';
        }
      }
    }
    if (pname[0]) {
      slerc e;
      size_t before = strlen(pname), len = 0;
      std::memcpy(buf, pname, before + 1);
      sslpath2(&e, "PATH", buf, sizeof buf, &len);
      if (!e.slercoer && len > before) {
        SKGDS_W2(ctx, "sskgds_getexecname: using /proc/self/status and $PATH to get %s\n", 1, 8, buf);
        set_execname(buf, len);
        return sskgds_execname;
      }
    }
    int t = from_tvksym(ctx);
    if (t == 1) return sskgds_execname;
    if (t == 0 && pname[0]) {
      char logical[sizeof sskgds_execname + 8];
      skgoprint(logical, sizeof logical, "?/bin/%s", 1, 8, pname);
      if (translate(logical, buf, sizeof buf) && can_open(buf)) {
        SKGDS_W2(ctx, "sskgds_getexecname: using /proc/self/status and $TALVEK_HOME/bin to get %s\n", 1, 8, buf);
        set_execname(buf, strlen(buf));
        return sskgds_execname;
      }
    }
  }
  SKGDS_W2(ctx, "sskgds_getexecname: failed to obtain executable name\n", 0);
  sskgds_execname[0] = '\0';
  return sskgds_execname;
}
