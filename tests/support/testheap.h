// A real heap for tests of interfaces that take the caller's memory
// functions: chunks come from a stand-alone diagnostic context's heap, so
// the code under test gets framework memory as it does in production.
#ifndef QUILL_TESTS_SUPPORT_TESTHEAP_H
#define QUILL_TESTS_SUPPORT_TESTHEAP_H

#include <cstddef>

struct dbgc;
struct kgsmp;

namespace qt {

// Built on first use, released at exit. Calls may come from any thread.
void *heap_alloc(size_t size, const char *comment);
void heap_free(void *p, const char *comment);
// Chunks handed out and not yet given back.
long heap_live();
kgsmp *heap_gp();

}  // namespace qt

#endif
