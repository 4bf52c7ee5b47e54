// Core-dump support: make SIGABRT able to act, move into a per-process core
// directory so earlier core files survive, and abort.
#ifndef QUILL_OSD_SKGDBG_H
#define QUILL_OSD_SKGDBG_H

extern "C" {

// Ends the process with a core file, under <dir>/core_<pid> when dir is
// given and can be entered, else in the current directory. Does not return.
[[noreturn]] void skgdbgcra(const char *dir);
// Kills the own process with SIGKILL: no core file.
[[noreturn]] void skgdbgcra_nocore(void);
// Unblocks SIGABRT in the calling thread and gives it the default action;
// exits with status 1 when that fails.
void skgdbg_can_dump_core(void);
// Nothing to do on this platform; returns 0.
int skgdbg_genfname(void);

}  // extern "C"

#endif
