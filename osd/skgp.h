// Process layer, portable half: the process context, process and thread
// identities, liveness, spawn and join, and the nap.
#ifndef QUILL_OSD_SKGP_H
#define QUILL_OSD_SKGP_H

#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "osd/skgcb.h"
#include "platform/runtime/slrt.h"

extern "C" {

// A process identity: pid plus the start time the kernel recorded, so that a
// reused pid is told apart. Copied by value and sent between processes.
struct skgpid {
  int32_t osid_skgpid;         // 0 and -1 are invalid
  uint32_t start_time_skgpid;  // clock ticks since boot; 0 = not recorded
};
static_assert(sizeof(skgpid) == 8, "the identity message is 8 bytes");

// A thread identity.
struct skgptid {
  pthread_t id_skgptid;        // the threads library's handle
  int32_t osid_skgptid;        // kernel thread id; -1 invalid
  uint32_t stim_skgptid;       // start time; 0 = not recorded
};

// A process's post/wait identity.
struct skgpwid {
  uint8_t flags_skgpwid_p;
  int32_t semid_skgpwid;
  int32_t semnum_skgpwid;
};

// The post/wait context shared by the processes of one instance.
struct skgpwsctx {
  uint32_t maxproc_skgpsctx_p;
  uint32_t flags_skgpsctx_p;     // bit 0 initialised, bit 1 a set has id 0
  void *liblist_skgpsctx_p;      // the creator's dependent libraries, or null
  uint32_t euid_skgpsctx_p;
  uint32_t egid_skgpsctx_p;
  uint32_t sps_skgpsctx;
  uint32_t usps_skgpsctx;
  uint32_t ops_skgpsctx;
  uint32_t ssetcnt_skgpsctx;
  uint32_t keyovh_skgpsctx;
  uint32_t semvalkey_skgpsctx;
  uint32_t bits_skgpsctx;
  int32_t semids_skgpsctx[100];
};
enum { SKGPSCTX_INIT = 0x1, SKGPSCTX_SEMID0 = 0x2 };

// The portable part of the process context.
struct skgpctx_p {
  skgpwsctx *sctx_skgpctx_p;     // null until post/wait is set up
  skgcb *callbacks_skgpctx_p;
  skgcbctx *cbctx_skgpctx_p;
  skgpid gpid_skgpctx_p;         // this process
  skgptid gtid_skgpctx_p;        // the thread that initialised the context
  uint32_t upt_skgpctx_p;        // shortest nap in microseconds
  int32_t cslot_skgpctx_p;       // SIGUSR2 handler handle, -1 none
  uint32_t reason_skgpctx_p;
  uint32_t flags_skgpctx_p;
  uint32_t exit_skgpctx_p;       // 1 once skgpexit has begun
};

// The process context; owned by the host, cleared by skgpinit.
struct skgpctx {
  skgpctx_p spec_skgpctx;
  skgpwid wid_skgpctx;
  bool gotalarm_skgpctx;         // set by the SIGALRM handler
  sigjmp_buf jbuf_skgpctx;       // where the SIGALRM handler jumps
  uint32_t pad_skgpctx[8];
  int32_t ssslot_skgpctx;        // SIGALRM handler handle
  uint32_t ssflags_skgpctx;      // bit 0: jbuf armed for a timed wait
  uint32_t keyovh_skgpctx;
  bool printed_execnameerr;
  // Signal number of an alarm that found no armed wait, kept by the
  // handler for the next call outside it to report (0: none).
  volatile sig_atomic_t strayalarm_skgpctx;
};

// flags_skgpctx_p
enum : uint32_t {
  SKGPCTX_INIT = 0x1u,
  SKGPCTX_SEMID0 = 0x40000000u,
  SKGPCTX_SEMTIMEDOP = 0x80000000u,
};
// ssflags_skgpctx
enum : uint32_t { SKGPSS_JBUF_ARMED = 0x1u };
// skgpquery flags
enum : uint32_t { SKGPQ_PW = 0x200u, SKGPQ_FALSE = 0x400u, SKGPQ_TRUE = 0x800u };
// skgpspawn flags
enum : uint32_t { SKGPSPAWN_CHILD = 0x100u, SKGPSPAWN_HIDEARGS = 0x200u };
// skgpstime flags
enum : uint32_t { SKGPSTIME_NOCHECK = 0x1u };

// Error codes of the process layer.
enum {
  SKGP_ERR_BADPID = 27141,
  SKGP_ERR_FORK = 27142,
  SKGP_ERR_SYSCALL = 27143,
  SKGP_ERR_KILL = 27144,
  SKGP_ERR_WRONGPID = 27148,
  SKGP_ERR_EXEC = 27155,
};

// The identity of an executable image: tag, size, inode, modification time.
struct skgpiid {
  uint32_t tag_skgpiid;          // SKGPIID_TAG
  uint32_t size_skgpiid;
  uint32_t inode_skgpiid;
  uint32_t mtime_skgpiid;
};
enum : uint32_t { SKGPIID_TAG = 0x534B4750u };  // "SKGP"

// Time stamps a spawned daemon finds in its environment.
struct skgpspdiag {
  uint32_t prefork_skgpspdiag;
  uint32_t postfork_skgpspdiag;
  uint32_t preexec_skgpspdiag;
};

// Context and identity.
int skgpinit(slos *se, skgpctx *ctx, skgcb *cbs, skgcbctx *cbctx, uint32_t word);
int skgpreset(slos *se, skgpctx *ctx, uint32_t word);
void skgpdone(slos *se, skgpctx *ctx);
int skgpquery(skgpctx *ctx, uint32_t flags);
[[noreturn]] void skgpexit(skgpctx *ctx);
int skgpint(void);
void skgpacctg(void);
char *skgpcopyin(char *dst, size_t size, const char *src);
int skgpstime(slos *se, skgpctx *ctx, skgpid *id, uint32_t flags);
int skgpgettid(slos *se, skgpctx *ctx, skgptid *tid);
int skgpalive(slos *se, skgpctx *ctx, const skgpid *id, uint32_t word);
int skgptalive(slos *se, skgpctx *ctx, uint32_t word, const skgptid *tid);
int skgpvtime(slos *se, skgpctx *ctx, const skgpid *id);
int skgpkill(slos *se, skgpctx *ctx, const skgpid *id);
int skgpmaterialize(slos *se, skgpctx *ctx, const skgpid *in, skgpid *out);
int skgpdematerialize(slos *se, skgpctx *ctx, skgpid *id);
int skgpiidget(slos *se, skgpctx *ctx, const char *path, skgpiid *iid);
int skgpiidcompare(slos *se, skgpctx *ctx, const skgpiid *a, const skgpiid *b, int *same);
int skgpiiddmp(slos *se, skgpctx *ctx, const skgpiid *iid);

// Spawn and join.
int skgpspawn(slos *se, skgpctx *ctx, const char *path, uint32_t argc, const char *const argv[],
              skgpid *id, uint16_t v1, uint16_t v2, uint32_t flags);
int skgpjoin(slos *se, skgpctx *ctx, const skgpid *id, uint32_t word);
int skgpsetpgrp(void);
uint32_t skgp_retrieve_args(uint32_t capacity, char *argv[], skgpspdiag *diag);
void skgp_done_args(void);
uint32_t skgp_get_spawn_diag_ts_secs(void);
int skgpchild(slos *se, skgpctx *ctx, const char *path, uint32_t argc, const char *const argv[],
              skgpid *id, uint32_t flags);
[[noreturn]] void skgpdchild(skgpctx *ctx, const char *path, uint32_t argc,
                             const char *const argv[], uint32_t flags);
int skgpdparent(slos *se, skgpctx *ctx, int32_t pid);

// Test seam: when set, the hook is asked before each system call of a spawn
// ("pipe", "fork", "fork2" for the daemon's second fork, "write" for its
// identity, "fork_child" for a plain child); a nonzero answer makes that call
// fail with the answer as errno. Set only by test code.
typedef int (*skgp_fault_hook)(const char *op);
skgp_fault_hook skgp_set_fault_hook(skgp_fault_hook hook);

// Nap: at least one clock tick.
int skgpnap(slos *se, skgpctx *ctx, uint32_t usecs, uint32_t word);

}  // extern "C"

#endif
