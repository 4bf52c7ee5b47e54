// Process services kept with the Unix half of the file layer: the command
// interpreter's interrupt handler and the list of files mapped into the
// process.
#ifndef QUILL_DIAG_HOME_SDBGRFP_H
#define QUILL_DIAG_HOME_SDBGRFP_H

#include <sys/types.h>

#include <cstddef>

#include "platform/runtime/slrt.h"

extern "C" {

enum { SDBGRF_DEP_ARGS = 48419, SDBGRF_DEP_TRUNC = 16550 };

// Installs handler for SIGINT (empty mask, SA_NODEFER only); the result
// of sigaction.
int sdbgrf_interrupt_handler(void (*handler)(int));
// Writes "\t<path>\n" for each distinct mapped file into buf; 0, or 1 with
// the error record filled (a truncated list stays in buf).
int sdbgrfuldd_get_dependency(slos *err, char *buf, size_t len);

}  // extern "C"

// read(2) of standard input that the interrupt key ends: -1 with EINTR when
// an interrupt is pending (it stays pending) or comes while it waits.
ssize_t sdbgrf_read_stdin(void *buf, size_t len);

#endif
