// Virtual-machine detection (skgvm.h): Xen and VMware probes run under a
// temporary fault handler, once per process.
#include "osd/skgvm.h"

#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/runtime/slsig.h"

namespace {

// The probes' jump point, one per process.
sigjmp_buf jump_env;

// Takes back the floating-point control words the probe was interrupted
// with (the handler runs with fresh ones), then the documented handler.
void trampoline(int sig, siginfo_t *, void *uc) {
  ucontext_t *ctx = static_cast<ucontext_t *>(uc);
  if (ctx && ctx->uc_mcontext.fpregs) {
    uint16_t cw = ctx->uc_mcontext.fpregs->cwd;
    uint32_t mxcsr = ctx->uc_mcontext.fpregs->mxcsr;
    __asm__ volatile("fldcw %0" : : "m"(cw));
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
  }
  skgvm_sig_hdl(sig);
}

bool vm_check_disabled() {
  char v[32];
  slerc e;
  if (slzgetevar(&e, "DISABLE_VM_CHECK", 16, v, sizeof v, 0) <= 0) return false;
  return strtol(v, nullptr, 0) != 0;
}

}  // namespace

extern "C" {

SKGVM_info_sig SKGVM_info_sig_d;
SKGVM_info_sig *SKGVM_info_sig_p = nullptr;

void skgvm_sig_hdl(int) {
  // Doubles are computed by SSE on x86-64; the x87 unit keeps its default
  // extended precision (0x300), which long double needs.
  sslsetprec(0x300);
  siglongjmp(jump_env, 1);
}

uint32_t skgvm_protect_vmcheck(int32_t illegal_instruction, skgvm_probe_fn probe) {
  int sig = illegal_instruction ? SIGILL : SIGSEGV;
  struct sigaction act = {}, old;
  act.sa_sigaction = &trampoline;
  act.sa_flags = SA_SIGINFO;
  sigemptyset(&act.sa_mask);
  if (sigaction(sig, &act, &old) != 0) return 0;
  volatile uint32_t result = 0;
  if (sigsetjmp(jump_env, 1) == 0) result = probe();
  if (sigaction(sig, &old, nullptr) != 0) {
    // The trampoline would stay, jumping into this finished call: stop.
    static const char msg[] = "skgvm: cannot restore a signal handler\n";
    ssize_t n = write(2, msg, sizeof msg - 1);
    (void)n;
    abort();
  }
  return result;
}

void skgvm_cpuid(uint32_t leaf, int32_t prefixed, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx) {
  uint32_t a, b, c, d;
  if (prefixed) {
    // Xen's forced-emulation prefix: ud2 and "xen"; a bare machine raises
    // SIGILL on it.
    __asm__ volatile(".byte 0x0f, 0x0b, 0x78, 0x65, 0x6e\n\tcpuid"
                     : "=a"(a), "=b"(b), "=c"(c), "=d"(d)
                     : "a"(leaf), "c"(0));
  } else {
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(0));
  }
  *eax = a;
  *ebx = b;
  *ecx = c;
  *edx = d;
}

uint32_t skgvm_hpvm_xen(int32_t prefixed) {
  uint32_t a, b, c, d;
  skgvm_cpuid(0x40000000u, prefixed, &a, &b, &c, &d);
  char sig[13];
  memcpy(sig, &b, 4);
  memcpy(sig + 4, &c, 4);
  memcpy(sig + 8, &d, 4);
  sig[12] = '\0';
  if (strcmp(sig, "XenVMMXenVMM") != 0 || a < 0x40000002u) return 0;
  skgvm_cpuid(0x40000001u, prefixed, &a, &b, &c, &d);
  return a;
}

uint32_t skgvm_detect_xen(void) {
  uint32_t v = skgvm_hpvm_xen(0);
  if (v) return v | 0x8000u;  // hardware-assisted guest
  return skgvm_hpvm_xen(1);
}

uint32_t skgvm_detect_vmware(void) {
  uint32_t a, b, c = 10, d = 0x5658;
  // A read from the backdoor port; on a bare machine the port read faults.
  __asm__ volatile("inl (%%dx), %%eax" : "=a"(a), "=b"(b), "+c"(c), "+d"(d) : "a"(0x564D5868u), "b"(0));
  return b == 0x564D5868u ? a : 0;
}

uint32_t skgvm_detect_vpc(void) {
  uint32_t a = 1, b = 0;
  __asm__ volatile(".byte 0x0f, 0x3f, 0x07, 0x0b" : "+a"(a), "+b"(b) : : "ecx", "edx", "memory");
  return 1;  // reached only inside such a guest
}

uint32_t skgvm_utest_fn(int32_t probe) {
  switch (probe) {
    case 0: return skgvm_protect_vmcheck(0, &skgvm_detect_vmware);
    case 1: return skgvm_protect_vmcheck(1, &skgvm_detect_xen);
    case 2: return skgvm_protect_vmcheck(1, &skgvm_detect_vpc);
    default: return 0;
  }
}

void skgvm_init(slos *err, SKGVM_info_sig *info, int32_t mode) {
  if (err) slosClear(err);
  SKGVM_info_sig *rec = &SKGVM_info_sig_d;
  if (mode == SKGVM_MODE_NONE) {
    if (!SKGVM_info_sig_p || SKGVM_info_sig_p->tag != SKGVM_TAG) {
      memset(rec, 0, sizeof *rec);
      rec->tag = SKGVM_TAG;
      SKGVM_info_sig_p = rec;
    }
    if (info) *info = *SKGVM_info_sig_p;
    return;
  }
  if (mode == SKGVM_MODE_ADOPT && info && info->tag == SKGVM_TAG) {
    if (!SKGVM_info_sig_p) {
      *rec = *info;
      rec->text[SKGVM_TEXT - 1] = '\0';
      SKGVM_info_sig_p = rec;
    }
    return;
  }
  if (!SKGVM_info_sig_p) {
    memset(rec, 0, sizeof *rec);
    SKGVM_info_sig_p = rec;  // in use, not yet tagged: vminfo probes
    size_t n = skgvm_vminfo(rec->text, SKGVM_TEXT);
    rec->len = int32_t(n);
    rec->tag = SKGVM_TAG;
  }
  if (mode == SKGVM_MODE_PROBE && info) *info = *SKGVM_info_sig_p;
}

size_t skgvm_vminfo(char *buf, size_t room) {
  if (room == 0) return 0;
  if (room < SKGVM_TEXT) {
    if (buf) buf[0] = '\0';
    return 0;
  }
  if (vm_check_disabled()) {
    if (buf) buf[0] = '\0';
    return 0;
  }
  if (!SKGVM_info_sig_p) {
    skgvm_init(nullptr, nullptr, SKGVM_MODE_NONE);
    if (buf) buf[0] = '\0';
    return 0;
  }
  SKGVM_info_sig *rec = SKGVM_info_sig_p;
  if (rec->tag == SKGVM_TAG) {
    size_t n = strnlen(rec->text, SKGVM_TEXT - 1);
    if (buf) {
      memcpy(buf, rec->text, n);
      buf[n] = '\0';
    }
    return n;
  }
  // The probing call of skgvm_init.
  char line[SKGVM_TEXT];
  int n = 0;
  if (uint32_t v = skgvm_protect_vmcheck(1, &skgvm_detect_xen)) {
    n = snprintf(line, sizeof line, "VM name:\t%s Version: %d.%d (%s)\n", "Xen", int(v >> 16), int(v & 0x7FFF),
                 (v & 0x8000) ? "HVM" : "PVM");
  } else if (uint32_t w = skgvm_protect_vmcheck(0, &skgvm_detect_vmware)) {
    n = snprintf(line, sizeof line, "VM name:\t%s Version: %d\n", "VMWare", int(w));
  }
  if (n <= 0) {
    if (buf) buf[0] = '\0';
    return 0;
  }
  size_t len = strnlen(line, sizeof line);
  if (buf) memcpy(buf, line, len + 1);
  return len;
}

}  // extern "C"
