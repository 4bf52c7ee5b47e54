// Linux half of the memory service.
#ifndef QUILL_OSD_SSKGM_H
#define QUILL_OSD_SSKGM_H

#include <cstdarg>

#include "osd/skgm.h"

extern "C" {

// Process-wide values.
extern uint64_t sskgmsubareasz;   // sub-area size used by the back ends
extern uint32_t sskgmhmem;        // 0xA0CEDED with a 4 GB user address space

int sskgminit(slerc *e, skgm_cx *ctx);
uint64_t sskgmqsubareasz(void);
uint64_t sskgmqsubareasz_min(void);
uint64_t sskgmqsubareasz_max(void);
void sskgmsetsubareasz(uint64_t size);
int sskgm_set_dism_flag(skgm_cx *ctx, int flag);
int sskgmsetopenv(slerc *e, skgm_cx *ctx, uint32_t bits, int how);
int sskgmgetopenv(slerc *e, skgm_cx *ctx, uint32_t bits);
uint64_t sskgm_set_stack_limit(slerc *e, skgm_cx *ctx, uint64_t bytes);
uint64_t sskgm_get_stack_limit(slerc *e, skgm_cx *ctx);
int sskgmmprt(slerc *e, void *addr, size_t len, int32_t mode);
int sskgmhcheck(slerc *e, skgm_cx *ctx, uintptr_t ignored, const void *handle, uint32_t location);
uint64_t sskgm_get_lps(void);
int sskgm_hugetlb_supported(void);
uint32_t sskgm_sga_va_limit(void);
void sskgmcstack(int depth, uintptr_t *outer, uintptr_t *inner);
int sskgmprotect(slerc *e, skgm_cx *ctx, uint32_t areaflags, void *addr, size_t len, int32_t mode,
                 int32_t *modeout);

// The whole pages inside [addr, addr + len): 0 when there are none.
int sskgm_pages(skgm_cx *ctx, const void *addr, size_t len, uintptr_t *start, size_t *plen);

// Trace line and error-hook helpers shared by the memory-service modules.
void sskgm_trace(skgm_cx *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void sskgm_vtrace(skgm_cx *ctx, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
// A line through the host's alert writer (nothing without one).
void sskgm_alert(skgm_cx *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void sskgm_oserr(slerc *e, skgm_cx *ctx, int32_t code, int32_t err, uint32_t loc, long v1 = 0,
                 long v2 = 0, long v3 = 0, long v4 = 0, long v5 = 0, long v6 = 0);
void sskgm_invalid(slerc *e, skgm_cx *ctx, const char *label, uint64_t a1, uint64_t a2 = 0,
                   uint64_t a3 = 0, uint64_t a4 = 0);

// 1 when the host's text parameter is one of the two texts (any case).
int sskgm_param_text_is(skgm_cx *ctx, const char *name, const char *a, const char *b);

// An instance id that may be pasted into a file name: not empty, not "." or
// "..", no "/" (it must not lead the name out of its directory).
int sskgm_sid_ok(const char *sid);

// Test seam: read the large-page facts again from these files (null restores
// the system's files) on the next sskgm_get_lps.
void sskgm_test_lps_source(const char *meminfo, const char *shmmax);

}  // extern "C"

#endif
