// Integer-keyed and text-keyed hash tables of the runtime library, in the memory of the
// caller's callbacks (the C library's without them). Each call leaves its
// outcome as the last exception of the calling thread's error context
// (lhtgetec), which lemgec reads: 15 the normal end of an iteration, 3 an
// internal error, -1 nothing raised.
#ifndef QUILL_PLATFORM_RUNTIME_LHT_H
#define QUILL_PLATFORM_RUNTIME_LHT_H

#include <cstddef>
#include <cstdint>

extern "C" {

typedef void *(*lhtalloc)(void *mctx, size_t size);
typedef void (*lhtfree)(void *mctx, void *mem);

struct lhtint;
struct lhtiter;
struct lhtec {
  int32_t last_lhtec;
};
enum { LHT_EXC_NONE = -1, LHT_EXC_INTERNAL = 3, LHT_EXC_END = 15 };

lhtint *LhtIntCreate(void *z1, void *z2, int kind, void *z3, void *z4, lhtalloc af, lhtfree ff, void *mctx);
void LhtIntDestroy(lhtint *t);
int LhtIntInsert(lhtint *t, uint64_t key, void *value);   // 0, or -1 (present or no memory)
int LhtIntFind(lhtint *t, uint64_t key, void **value);    // 1 found, 0 not
int LhtIntRemove(lhtint *t, uint64_t key);                // 1 removed, 0 not there
size_t LhtIntCount(lhtint *t);
lhtiter *LhtIntBeginIter(lhtint *t);                      // null on failure
int LhtIntYield(lhtint *t, uint64_t *key, void **value, lhtiter *it);   // negative at the end
int LhtIntEndIter(lhtint *t, lhtiter *it);                // negative on failure

// Text-keyed tables: the key text is copied into the table.
struct lhtstr;
lhtstr *LhtStrCreate(void *z1, void *z2, int kind, void *z3, void *z4, lhtalloc af, lhtfree ff, void *mctx);
void LhtStrDestroy(lhtstr *t);
int LhtStrInsert(lhtstr *t, const char *key, void *value);   // 0, or -1 (present or no memory)
int LhtStrFind(lhtstr *t, const char *key, void **value);    // 1 found, 0 not
lhtiter *LhtStrBeginIter(lhtstr *t);
int LhtStrYield(lhtstr *t, const char **key, void **value, lhtiter *it);
int LhtStrEndIter(lhtstr *t, lhtiter *it);

lhtec *lhtgetec(void);
int32_t lemgec(lhtec *ec, int level);

}  // extern "C"

#endif
