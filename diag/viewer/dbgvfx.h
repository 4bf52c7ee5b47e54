// Calls of the viewer into the command interpreter, a layer of the same
// rank: weak references, null when the interpreter is not linked in.
#ifndef QUILL_DIAG_VIEWER_DBGVFX_H
#define QUILL_DIAG_VIEWER_DBGVFX_H

#include <cstdint>

extern "C" {

// The interpreter environment's list of selected homes (its first word is
// the number of homes; a null environment is the process's own), and the
// full path of its i-th home.
void *dbgvcis_selected_homes(void *env) __attribute__((weak));
const char *dbgvcis_home_path(const void *homes, uint32_t i) __attribute__((weak));

}  // extern "C"

#endif
