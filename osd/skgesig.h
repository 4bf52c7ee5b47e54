// Fatal-signal handler registry: one host function per process gets a last
// word when the process receives a fatal signal, then the process ends
// (with a core file when the signal record asks for one).
#ifndef QUILL_OSD_SKGESIG_H
#define QUILL_OSD_SKGESIG_H

#include <signal.h>

#include <cstddef>
#include <cstdint>

#include "platform/runtime/slrt.h"

extern "C" {

enum {
  SKGESIG_DUMPDIR_MAX = 4096,
  SKGESIG_MSG_MAX = 1024,
  SKGESIG_ACT_CORE = 1,  // action flag bit 0: write a core file
};

// Results (also left in category_slos).
enum {
  SKGESIG_OK = 0,
  SKGESIG_ERR_REGISTERED = 1,   // a handler is already registered
  SKGESIG_ERR_NOTOWNER = 2,     // not the registered handler
  SKGESIG_ERR_CHANGING = 3,     // a disposition kept changing under the registry
  SKGESIG_ERR_SIGACTION = 4,    // reading or setting a disposition failed
};

// The record handed to the registered function.
struct skgesigSignal {
  int32_t oscode_skgesigSignal;
  uint32_t actflg_skgesigSignal;
  char dumpdir_skgesigSignal[SKGESIG_DUMPDIR_MAX + 1];
  char msg_skgesigSignal[SKGESIG_MSG_MAX];
  int32_t msglen_skgesigSignal;
  siginfo_t *info_skgesigSignal;
};

typedef void (*skgesigHandler)(skgesigSignal *sig, void *uctx);

// The fatal signals the registry owns while they are at their default.
extern const int skgesig_SignalList[];
extern const int32_t skgesig_SignalListSize;

int32_t skgesigRegisterHandler(slos *err, skgesigHandler fn, void *uctx, uint32_t word);
int32_t skgesigDeregisterHandler(slos *err, skgesigHandler fn, uint32_t word);

// Accessors for the registered function.
int32_t skgesigSignalOSCode(const skgesigSignal *sig);
uint32_t skgesigSignalActionFlg(const skgesigSignal *sig);
void skgesigSignalSetActionFlg(skgesigSignal *sig, uint32_t flags);
void skgesigSignalSetDumpDirectory(skgesigSignal *sig, const char *dir);
const char *skgesigSignalMessage(skgesigSignal *sig);
int32_t skgesigSignalMessageLen(skgesigSignal *sig);
void skgesigSignalFillMessage(skgesigSignal *sig);
// 1 when the whole record can be written, else 0.
int32_t skgesigSignalWriteAccessCheck(skgesigSignal *sig);

// Ends the process: with a core file in the record's dump directory (".")
// when action bit 0 is set, then or otherwise with exit status 1.
[[noreturn]] void skgesigCrash(skgesigSignal *sig);

// Installs (restore 0) or takes back (restore 1) the registry's handler for
// the fatal signals; returns 0, 3 or 4.
int32_t skgesig_sigactionRegister(slos *err, int32_t restore);
void skgesig_sigactionHandler(int sig, siginfo_t *info, void *uctx);

}  // extern "C"

#endif
