// Safe memory access: tells whether bytes can be read (or written) without
// a fault, by touching them under a recovery point.
//
// Slow mode (the default): each probe installs its own SIGSEGV and SIGBUS
// handler for its duration, one probe at a time in the process.
// Fast mode (slrac_setfast, for good): the host's process-wide handler
// passes every SIGSEGV and SIGBUS to slrac_check; probes take no lock.
#ifndef QUILL_OSD_SLRAC_H
#define QUILL_OSD_SLRAC_H

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// Bit 0: fast mode.
extern uint32_t slrac_flag;
// The code address around which probes touch memory (fast mode; 0 until
// the first fast probe).
extern uintptr_t slrac_start;
// Held by the probe in progress in slow mode.
extern pthread_mutex_t slrac_mutex;

// 0 when the first and last byte can be read (slrac), or read and written
// back unchanged (slwac); 1 otherwise.
int32_t slrac(const void *addr, size_t len);
int32_t slwac(void *addr, size_t len);

// Access class: 0 none, 1 read only, 2 read and write, 3 mixed.
enum { SLACC_NONE = 0, SLACC_READ = 1, SLACC_WRITE = 2, SLACC_MIXED = 3 };
int32_t slacc_check(void *addr, size_t len, int32_t pagewise, int32_t quick);

// Keeps the slow-mode fault handler in place for the calling thread's
// probes from slrac_hold to the matching slrac_release (holds nest), so a
// run of probes (a stack walk) changes the actions and the signal mask
// once instead of once per probe. Other threads' probes wait for the
// release, as during one probe: keep holds short. Nothing to do in fast
// mode.
void slrac_hold(void);
void slrac_release(void);

void slrac_setfast(void);
// For the host's SIGSEGV and SIGBUS handler in fast mode: returns when the
// fault is not a probe's; otherwise resumes the probe and does not return.
void slrac_check(int sig, ucontext_t *ctx, void *fault_addr);

// Detach the calling thread's running probe from recovery, and re-attach it.
void *slrac_save(void);
void slrac_restore(void *token);

}  // extern "C"

#endif
