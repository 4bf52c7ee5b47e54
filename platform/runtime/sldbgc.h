// Runtime-library calls the diagnostic context needs beyond slrt.h: the
// thread-safety service with thread-local keys, and the bounded
// case-insensitive string routines of the event layer.
#ifndef QUILL_PLATFORM_RUNTIME_SLDBGC_H
#define QUILL_PLATFORM_RUNTIME_SLDBGC_H

#include <cstddef>
#include <cstdint>
#include <pthread.h>

extern "C" {

// Thread-safety service. sltsini hands out a counted handle to the one
// process-wide service; every handle taken is given back with sltster.
typedef void *sltsctx;
sltsctx sltsini(void);
int sltster(sltsctx ctx);            // 0, or -1 for a null handle
uint32_t sltsusers(void);            // handles currently taken

// Thread-local keys. The destructor runs when a thread ends with a
// non-null value under the key (the value is already cleared then).
typedef pthread_key_t sltskey;
typedef void (*sltskydtor)(void *value);
int sltskyc(sltsctx ctx, sltskey *key, sltskydtor dtor);   // 0 or errno
int sltskyg(sltsctx ctx, sltskey *key, void **value);      // 0 or errno
int sltskys(sltsctx ctx, sltskey *key, void *value);       // 0 or errno
int sltskydestroy(sltsctx ctx, sltskey *key);

// Strings. Case rules are those of the single-byte ASCII letters.
int lstmclo(const char *a, const char *b, size_t n);     // 0 when equal
char *lstmlo(char *dst, const char *src, size_t n);
size_t lstss(const char *buf, size_t buflen, const char *pat, size_t patlen);

}  // extern "C"

#endif
