// Test fixture of the event-setting parser: a parse context over a
// heap of its own and store routines that record what they are asked.
#ifndef QUILL_TESTS_DIAG_EVFIX_H
#define QUILL_TESTS_DIAG_EVFIX_H

#include <set>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/core/dbgdp.h"
#include "kernel/kge.h"

namespace evfix {

// A real runtime for the language's calls without a diagnostic context: a
// stand-alone context whose kernel context is set as the thread's for the
// life of the object (memory from its heaps, errors on its error stack).
struct Runtime {
  dbgc *ctx = nullptr;
  kgsmp *gp = nullptr;
  Runtime();
  ~Runtime();
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;
};
// The thread's kernel context (null outside a Runtime).
kgsmp *kctx();

// The thread's kernel error stack, oldest error first.
int errCount();
int errNum(int idx);
// Argument j (from 1) of error idx as text; null when out of range.
const char *errArg(int idx, int j);
void errClear();

// A registry row as the recording store routines hand it out.
struct Def {
  std::string name;
  uint32_t flags;
};

struct Recorder {
  std::vector<std::string> calls;
  std::set<std::string> fail;   // store calls (by their record) that fail
  bool anyKind = false;         // every definition is a scope and a filter
  std::vector<Def *> defs;
  ~Recorder() {
    for (Def *d : defs) delete d;
  }
};
Recorder &rec();

// The statement's arguments as "name=value,..." (or "value,..." when given
// by position).
std::string argsText(const dbgdPrsCtx *pc);

const dbgdpStoreTab *recordingStores();

struct Fixture {
  Runtime rt;
  void *heap = nullptr;
  dbgdPrsCtx *pc = nullptr;
  Fixture();
  ~Fixture();
  int parse(const std::string &text);
  // Token kinds the producer hands out for a text, up to and with 0.
  std::vector<int> kinds(const std::string &text, std::vector<std::string> *texts = nullptr);
  std::vector<int> errors() const;   // numbers of the recorded errors
};

}  // namespace evfix

#endif
