// Records of the error area: frames, barriers, error-stack entries, stack
// guard slots and error snapshots. The generic process context embeds the
// error area, so these sit below kgsm.h; the operations are in kge.h.
#ifndef QUILL_KERNEL_KGEDEF_H
#define QUILL_KERNEL_KGEDEF_H

#include <cstddef>
#include <cstdint>

#include "platform/runtime/slrt.h"

extern "C" {

typedef struct kgsmp kgsmp;
typedef struct kgefa kgefa;

enum {
  KGE_MAX_ENTRIES = 32,        // entries of the error stack
  KGE_POOL_SIZE = 2048,        // bytes of the argument text pool
  KGE_GUARD_SLOTS = 128,       // stack-guard slots, depths 1 to 127 armed
  KGE_MAX_NESTED_DUMPS = 8,

  // Frame flags.
  KGEFR_CATCH_FATAL = 1,
  KGEFR_SPO = 2,
  KGEFR_CLEANUP = 4,

  // Entry kinds and flags.
  KGEENT_OS = 1,
  KGEENT_NUMBERED = 2,
  KGEENT_TEXT = 1,             // the entry carries its own message text
  KGEENT_MANDATORY = 2,
  KGEENT_TRUNCATED = 4,

  // Flags of the error area.
  KGEPG_HOSTFLAG = 1,
  KGEPG_SIGTRACE = 2,
  KGEPG_MANDCHECK = 4,

  // Argument types of the callers and type bytes in the text pool.
  KGE_ARG_NUM = 0,
  KGE_ARG_TEXT = 1,
  KGE_ARG_HEX = 2,
  KGE_POOL_NUM = 1,
  KGE_POOL_TEXT = 2,
  KGE_POOL_HEX = 4,

  // Guard slot states.
  KGESTK_EMPTY = 0,
  KGESTK_ARMED = 1,
  KGESTK_ARMING = 2,
  KGESTK_DISARMING = 3,
};

typedef void (*kgecleanup_fn)(kgsmp *ctx, void *arg, int32_t depth);

// An error frame, on the stack of the function that opens a protected block.
// Unwinding is carried by a C++ exception aimed at the frame, so the frame
// holds no jump buffer.
struct kgefr {
  kgefr *prev_kgefr;
  uint8_t flags_kgefr;          // KGEFR_*
  uintptr_t fac_kgefr;          // facility of the error; a cleanup frame's argument
  uintptr_t sign_kgefr[2];      // signature; a cleanup frame's callback in [0]
};

// A barrier, on the stack of an error handler.
struct kgebar {
  kgebar *prev_kgebar;
  int32_t count_kgebar;         // entry count when pushed
  int32_t depth_kgebar;         // frame depth when pushed
  char *cur_kgebar;             // pool cursor when pushed
};

// One error-stack entry: a numbered error of a facility or an OS record.
struct kgeent {
  kgefa *fac_kgeent;
  uint8_t kind_kgeent;          // KGEENT_OS or KGEENT_NUMBERED
  union {
    struct {
      int32_t num;              // error number
      char *argtext;            // first argument in the pool, or null
      int32_t argc;             // argument count
      int32_t argbytes;         // bytes of all arguments in the pool
      uint32_t flags;           // KGEENT_TEXT, _MANDATORY, _TRUNCATED
    } e;
    slerc os;                   // the record's seven words as they were
  } u_kgeent;
};

// A stack-guard slot, one per frame depth.
struct kgestkgfr {
  uintptr_t area_kgestkgfr;     // start of the guarded band, 0 when none
  uintptr_t canary_kgestkgfr;   // where the canary was written, or 0
  uint32_t canlen_kgestkgfr;    // canary length, 0 to 15
  uint32_t state_kgestkgfr;     // KGESTK_*
  uint32_t spare_kgestkgfr;
  uint32_t line_kgestkgfr;      // source line of the block that armed it
  const char *file_kgestkgfr;   // its source file
};

// The error area inside the generic process context.
struct kgepg {
  kgefr *frame_kgepg;                      // innermost frame
  kgebar *bar_kgepg;                       // innermost barrier
  kgeent ent_kgepg[KGE_MAX_ENTRIES];
  int32_t count_kgepg;                     // entries in use
  char pool_kgepg[KGE_POOL_SIZE];          // argument texts
  char *cur_kgepg;                         // first free byte of the pool
  char *end_kgepg;                         // just past the pool
  int32_t depth_kgepg;                     // frames on the chain
  kgefa *fac_kgepg;                        // root of the facility tree
  int32_t ndump_kgepg;                     // internal-error dumps in progress
  uint32_t flags_kgepg;                    // KGEPG_*
  uint32_t zchk_kgepg;                     // error number 0 is an internal error
  kgestkgfr *stkgfr_kgepg;                 // the 128 guard slots, or null
  kgsmp *self_kgepg;                       // the enclosing context
};

// One slot of the error-snapshot ring.
struct kge_error_snap {
  int32_t before_count;
  int32_t after_count;
  char before_stack[4096];
  char after_stack[4096];
  char callstack[2048];
  const char *before_name;
  const char *after_name;
};

}  // extern "C"

#endif
