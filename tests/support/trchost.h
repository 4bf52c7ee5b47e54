// Test host of the tracing layer's calls from the event language.
#ifndef QUILL_TESTS_SUPPORT_TRCHOST_H
#define QUILL_TESTS_SUPPORT_TRCHOST_H

// Fills the empty slots of the event language's trace table (dbgd_trc).
void trchost_bind();

#endif
