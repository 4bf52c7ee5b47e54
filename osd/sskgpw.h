// Post/wait, Linux half: SysV semaphore sets keyed from the instance name,
// kernel-limit probes, chunked values, chains, post and wait.
#ifndef QUILL_OSD_SSKGPW_H
#define QUILL_OSD_SSKGPW_H

#include <cstdint>

#include "osd/skgpw.h"

extern "C" {

// Keys.
uint32_t sskgphpjw(const char *name, uint32_t len);
void sskgpmorphkey(char *name, uint32_t len);
uint32_t sskgph2(const char *name, uint32_t len);
void sskgpwidtokeys(const skgpwnm *nm, int32_t keys[4], uint32_t *valkey);

// Formats the error record's additional text, cut to its field.
void sskgpw_otherinfo(slos *se, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Kernel limits.
int sskgpbitspersem(slos *se, uint32_t *bits);
int sskgpsemspersemid(slos *se, uint32_t want, uint32_t *sps);
int sskgpwfindops(slos *se, uint32_t size, uint32_t *ops);

// Chunked values: nbits of value in ceil(nbits / bits) semaphores from first.
int sskgpsetval(slos *se, int32_t semid, uint32_t first, uint32_t value, uint32_t nbits,
                uint32_t bits);
int sskgpgetval(int32_t semid, uint32_t first, uint32_t nbits, uint32_t bits, uint32_t *value);

// Sets and chains.
int sskgpremovesem(slos *se, const int32_t keys[4], uint32_t valkey, uint32_t bits,
                   int32_t *chosen);
int sskgpcreatesem(slos *se, skgpctx *ctx, skgpwsctx *sctx, int32_t firstkey, uint32_t nsets,
                   uint32_t sps, uint32_t valkey, uint32_t bits);
int sskgpwcr(slos *se, skgpctx *ctx, skgpwsctx *sctx, const skgpwnm *nm, uint32_t nproc);
int sskgpwattach(slos *se, skgpctx *ctx, const skgpwsctx *sctx, uint32_t slot, skgpwid *wid);
int sskgpwrm(slos *se, skgpctx *ctx, skgpwsctx *sctx, const skgpwnm *nm, int32_t mode);
int sskgpshowsems(const int32_t keys[4], uint32_t bits, uint32_t valkey, skgpout_fn out,
                  skgcbctx *outctx);
int sskgpdmpinfo(slos *se, skgpctx *ctx, const skgpwsctx *sctx, const skgpwnm *nm, int32_t mode);

// Post and wait.
int sskgpwpost(slos *se, skgpctx *ctx, const skgpwid *wid);
int sskgpwvectorpost(slos *se, skgpctx *ctx, skgpwid **wids, uint32_t count);
int sskgpwwait(slos *se, skgpctx *ctx, const skgpwid *wid, uint32_t usecs, uint32_t flags);
int sskgpwidcmp(const void *a, const void *b);

// Test seam: asked before each semaphore system call ("semget" with the set
// size, "semctl" with the command, "semop" and "semtimedop" with the number
// of operations); a nonzero answer makes the call fail with it as errno.
// Set only by test code.
typedef int (*sskgpw_fault_hook)(const char *op, int arg);
sskgpw_fault_hook sskgpw_set_fault_hook(sskgpw_fault_hook hook);

}  // extern "C"

#endif
