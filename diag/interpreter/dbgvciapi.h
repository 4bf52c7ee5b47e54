// The interpreter's front door: what the layers above use of it. The
// program's entry, the output of the current statement, the settings the
// self-tests keep in the running interpreter's environment, the DEBUG layer
// table with the word readers every driver uses (dbgvd.h) and the GXK
// commands (dbgeudc.h). The calls into the layers above are declared in the
// upward header dbgvci_up.h; the environment record, the dispatcher, the
// commands and the result formatter (dbgvci.h, dbgvcir.h and the rest) are
// the interpreter's own.
#ifndef QUILL_DIAG_INTERPRETER_DBGVCIAPI_H
#define QUILL_DIAG_INTERPRETER_DBGVCIAPI_H

#include <cstdint>

#include "diag/interpreter/dbgeudc.h"
#include "diag/interpreter/dbgvd.h"

extern "C" {

struct dbgc;

// Marks this process's program as the interpreter's own (the hvdci
// program calls it first): piped statements and output-file displays run
// it as their second interpreter; without it they are refused.
void dbgvci_set_program(void);
// Start-up: runs the interpreter over argv.
int dbgvci_main_int(void *pgmctx, void *ignored, int starterr, int argc, char **argv,
                    void **tci, int banner);

// Output of the current statement.
int dbgvciso_output(dbgc *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The self-tests' settings in the environment of the running interpreter.
// Without one (dbgvci_running 0) the setters change nothing and the
// default incident is 0.
int dbgvci_running(void);
// The test login and password of the GXK commands (each at most 30 bytes
// kept), marked as set.
void dbgvci_set_gxk_test_login(const char *login, const char *password);
// The default incident of the GXK commands.
uint64_t dbgvci_gxk_default_incident(void);
void dbgvci_set_gxk_default_incident(uint64_t iid);
// The read-only home that the interpreter hands packaging, set as the
// DEBUG layer "zmw" builds it: the home and its base. 1, 0 when the two
// do not fit (nothing changes), -1 when no interpreter runs.
int dbgvci_set_readonly_home(const char *home, const char *base);

}  // extern "C"

#endif
