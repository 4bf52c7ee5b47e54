// Functions of layers above the tracing self-tests' neighbours that the
// self-tests call when those layers are linked in. The extractor's
// custom-dump bracket is declared once, in kernel/kg_up.h. A file that
// calls one marks it `#pragma weak <name>` and tests it before the call.
#ifndef QUILL_SELFTEST_DBGTUUP_H
#define QUILL_SELFTEST_DBGTUUP_H

#include "kernel/kg_up.h"

#endif
