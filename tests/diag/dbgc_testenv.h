// Helpers of the diagnostic-context tests: a stand-alone context built with
// dbgc_init_all, capture of what the framework writes to the trace file,
// the alert log and the call stack, and recording of the lifecycle calls
// into other layers.
#ifndef QUILL_TESTS_DIAG_DBGC_TESTENV_H
#define QUILL_TESTS_DIAG_DBGC_TESTENV_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/core/dbgc_up.h"
#include "kernel/kge.h"
#include "osd/skgo.h"
#include "support/kge_host.h"
#include "support/printcap.h"
#include "support/testutil.h"

namespace dt {

// What the hooks saw; reset by Capture.
struct Seen {
  std::string trace;                  // trace file text
  std::string alert;                  // alert-log formats and texts
  std::vector<std::string> calls;     // lifecycle calls in order, e.g. "trace:2"
  int callstacks = 0;
  int flushes = 0;
};
inline Seen &seen() {
  static Seen s;
  return s;
}

inline void put(dbgc *, const char *text, size_t len) { seen().trace.append(text, len); }
inline int flush(dbgc *) { return ++seen().flushes, 0; }
inline int stack(kgsmp *, kgds_out_context *, int) { return ++seen().callstacks; }
inline int alert(dbgc *, void *, uint32_t type, uint32_t, uint32_t, uint32_t level,
                 const char *fmt, const char *fn, uint32_t, int count, ...) {
  va_list ap;
  va_start(ap, count);
  std::string text;
  qt::typed_vappend(text, fmt, count, ap);
  va_end(ap);
  seen().alert += std::to_string(type) + "/" + std::to_string(level) + "/" + fn + ":" + text;
  return 0;
}
inline uintptr_t kgstm(kgsmp *, int32_t k) {
  seen().calls.push_back("kgstm:" + std::to_string(k));
  return 0;
}
inline void trace(dbgc *, uint32_t k) { seen().calls.push_back("trace:" + std::to_string(k)); }
inline void event(uint32_t k, dbgc *) { seen().calls.push_back("event:" + std::to_string(k)); }
inline void fctx(uint32_t k, dbgc *) { seen().calls.push_back("fctx:" + std::to_string(k)); }
inline void gxk(uint32_t k, dbgc *) { seen().calls.push_back("gxk:" + std::to_string(k)); }
inline void floodctl(uint32_t k, dbgc *) { seen().calls.push_back("fc:" + std::to_string(k)); }

// Installs recording hooks for the life of the object.
class Capture {
 public:
  Capture() {
    seen() = Seen{};
    saved_ = dbgc_hook;
    dbgc_hook.trcfile_put = put;
    dbgc_hook.trcfile_flush = flush;
    dbgc_hook.callstack = stack;
    dbgc_hook.alert_write = alert;
    dbgc_hook.kgstm_notify = kgstm;
    dbgc_hook.trace_notify = trace;
    dbgc_hook.event_notify = event;
    dbgc_hook.fctx_notify = fctx;
    dbgc_hook.gxk_notify = gxk;
    dbgc_hook.floodctl_notify = floodctl;
  }
  ~Capture() { dbgc_hook = saved_; }

 private:
  dbgc_hooks saved_;
};

// The typed output of help texts, into seen().trace.
inline int typed_out(kgsmp *, const char *fmt, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  int n = qt::typed_vappend(seen().trace, fmt, count, ap);
  va_end(ap);
  return n;
}

// A repository base path of the test process: a name inside one fresh
// temporary directory, removed when the program ends.
inline std::string base(const std::string &name = "dbgc_base") {
  static qt::TempDir dir;
  return dir.path() + "/" + name;
}

// A library's context with its repository parameters set (repository off
// unless asked), built with dbgc_init_all.
inline dbgc *make_ctx(uint32_t lib, const char *base_dir = nullptr, bool build = true) {
  std::string b = base_dir ? base_dir : base();
  const char *base = b.c_str();
  dbgc *ctx = nullptr;
  EXPECT_EQ(dbgc_new_diagctx(lib, &ctx), 0);
  if (!ctx) return nullptr;
  EXPECT_EQ(dbgc_iset_hvd_par(lib, ctx, base, 1, "prod", "inst"), 0);
  if (build) {
    EXPECT_EQ(dbgc_init_all(lib, ctx), 0);
  }
  return ctx;
}

// The error stack of a generic context as "number(arg,arg)" entries.
inline std::string stack_text(kgsmp *gp) {
  return kge_stack_text(gp);
}

// Runs f inside an error frame; returns the error number that unwound to it
// (0 when none) and leaves the caught errors in *errors.
template <class F>
int caught(kgsmp *gp, F &&f, std::string *errors = nullptr) {
  std::string text;
  int err = kge_protect(gp, f, [&](int) { text = stack_text(gp); });
  kgeres_where(gp, "test");
  if (errors) *errors = text;
  return err;
}

}  // namespace dt

#endif
