// Virtual-machine detection: whether the process runs as a guest of the Xen
// or the VMware hypervisor, and a one-line description of it. The probes
// execute instructions that fault on a bare machine; they run under a
// temporary handler, at most once per process, when the host asks with
// skgvm_init. DISABLE_VM_CHECK set to a nonzero number turns them off.
#ifndef QUILL_OSD_SKGVM_H
#define QUILL_OSD_SKGVM_H

#include <cstddef>
#include <cstdint>

#include "platform/runtime/slrt.h"

extern "C" {

enum { SKGVM_TAG = 0xABCDABCDu, SKGVM_TEXT = 80 };
enum { SKGVM_MODE_PROBE = 0, SKGVM_MODE_ADOPT = 1, SKGVM_MODE_NONE = 2 };

struct SKGVM_info_sig {
  char text[SKGVM_TEXT];
  int32_t len;
  uint32_t tag;  // SKGVM_TAG once filled
};
extern SKGVM_info_sig SKGVM_info_sig_d;
extern SKGVM_info_sig *SKGVM_info_sig_p;

void skgvm_init(slos *err, SKGVM_info_sig *info, int32_t mode);
size_t skgvm_vminfo(char *buf, size_t room);

typedef uint32_t (*skgvm_probe_fn)(void);
uint32_t skgvm_protect_vmcheck(int32_t illegal_instruction, skgvm_probe_fn probe);
uint32_t skgvm_detect_xen(void);
uint32_t skgvm_hpvm_xen(int32_t prefixed);
void skgvm_cpuid(uint32_t leaf, int32_t prefixed, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx);
uint32_t skgvm_detect_vmware(void);
uint32_t skgvm_detect_vpc(void);
uint32_t skgvm_utest_fn(int32_t probe);
void skgvm_sig_hdl(int sig);

}  // extern "C"

#endif
