// Runtime library: process context of the support libraries (lpm.h), its memory
// library and its error-frame library, used by the parser runtime.
#include "platform/runtime/lpm.h"

#include <cstdlib>

#include "platform/runtime/lem.h"
#include "platform/runtime/lht.h"
#include "platform/runtime/slrt.h"

struct lmmctx {
  size_t live;
  int tophp;   // its address stands for the top heap
};

namespace {
struct lpmthread {
  lmmctx mem{};
  lemctx *msg = nullptr;
  lpmpctx pctx{};
  lpmthread() {
    msg = lemini();
    pctx.mem_lpmpctx = &mem;
    pctx.msg_lpmpctx = msg;
    pctx.lhtec_lpmpctx = lhtgetec();
  }
  ~lpmthread() { lemtrm(msg); }
};
}  // namespace

extern "C" lpmpctx *lpminit(int) {
  static thread_local lpmthread t;
  return &t.pctx;
}

extern "C" lpmpctx *lpmprinit(void) { return lpminit(1); }
extern "C" void lpmprterm(lpmpctx *) {}

extern "C" void *lmmtophp(lmmctx *mem) { return mem ? &mem->tophp : nullptr; }

extern "C" void *lmmmalloc(lmmctx *mem, void *, size_t size, int, const char *, int) {
  if (!mem) return nullptr;
  void *p = ssMemCalloc(1, size ? size : 1);
  if (p) mem->live++;
  return p;
}

extern "C" void lmmfree(lmmctx *mem, void *, void *block, int) {
  if (!mem || !block) return;
  ssMemFree(block);
  mem->live--;
}

extern "C" size_t lmmlive(lmmctx *mem) { return mem ? mem->live : 0; }
