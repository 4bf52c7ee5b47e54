// Process diagnostics: a command runner with a time limit that captures the
// command's output, and the text dumps built on it (load, memory, process
// line, the debugger's call stack) and on the post/wait sets.
#ifndef QUILL_OSD_SKGPDIAG_H
#define QUILL_OSD_SKGPDIAG_H

#include <cstddef>
#include <cstdint>

#include "osd/skgp.h"

extern "C" {

// skgpdiagpid flags
enum : uint32_t {
  SKGPDIAG_STACKWORD = 0x1u,  // passed on to the call-stack dump
  SKGPDIAG_PROC = 0x2u,       // load, memory, swap and the process-list line
  SKGPDIAG_STACK = 0x4u,      // the call stack through the debugger
  SKGPDIAG_PID = 0x8u,        // "OS pid = ..."
};

void skgpgcmdout(skgpctx *ctx, const char *cmd, char *buf, size_t size, uint32_t word,
                 uint32_t limit_ms, uint32_t *remaining_ms);
// The same runner over an argument vector run with execv (no shell); text
// names the command in the runner's messages.
void skgpgcmdoutv(skgpctx *ctx, const char *const argv[], const char *text, char *buf, size_t size,
                  uint32_t limit_ms, uint32_t *remaining_ms);
int skgpdiagpid(slos *se, skgpctx *ctx, const skgpid *id, uint32_t word, char *buf, size_t size,
                uint32_t flags, uint32_t limit_ms);
void skgpgloadavg(char *buf, size_t size);
void skgpgswap(uint32_t word, char *buf, size_t size);
void skgpgprocstat(skgpctx *ctx, const skgpid *id, char *buf, size_t size, uint32_t limit_ms,
                   uint32_t *remaining_ms);
void skgpgpstack(skgpctx *ctx, const skgpid *id, char *buf, size_t size, uint32_t word,
                 uint32_t limit_ms, uint32_t *remaining_ms);
int skgpdumpinfo(slos *se, skgpctx *ctx);

// Test seams: the debugger skgpgpstack runs (null restores /usr/bin/gdb);
// a hook asked before the runner's "pipe" and "fork" (a nonzero answer
// fails that call with it as errno). Set only by test code.
void skgpgpstack_set_debugger(const char *path);
skgp_fault_hook skgpgcmdout_set_fault_hook(skgp_fault_hook hook);

}  // extern "C"

#endif
