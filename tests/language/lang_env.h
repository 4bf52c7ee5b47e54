// A stand-alone diagnostic context for the language tests, helpers that
// read the error stack, and capture of what the front end prints.
#ifndef QUILL_TESTS_LANGUAGE_LANG_ENV_H
#define QUILL_TESTS_LANGUAGE_LANG_ENV_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "diag/core/dbgc.h"
#include "kernel/kge.h"
#include "kernel/kgsm.h"
#include "support/printcap.h"
#include "support/testutil.h"

namespace lt {

constexpr uint32_t kLib = 6;

// One context for the whole program (one thread, one library).
inline dbgc *&ctxSlot() {
  static dbgc *c = nullptr;
  return c;
}
inline qt::TempDir &base() {
  static qt::TempDir d;
  return d;
}

inline dbgc *ctx() {
  dbgc *&c = ctxSlot();
  if (!c) {
    EXPECT_EQ(dbgc_new_diagctx(kLib, &c), 0);
    EXPECT_EQ(dbgc_iset_hvd_par(kLib, c, base().path().c_str(), 1, "prod", "inst"), 0);
    // The repository is on: canned predicate trees live in its metadata cache.
    EXPECT_EQ(dbgc_iset_hvd_enable(kLib, c, 1, nullptr), 0);
    EXPECT_EQ(dbgc_init_all(kLib, c), 0);
  }
  return c;
}
inline kgsmp *gp() { return ctx()->gp; }

// The newest error of the stack and its arguments as "n(arg,arg)".
inline std::string top() {
  kgsmp *g = gp();
  if (kgegec(g, 1) == 0) return "";
  std::string s = std::to_string(kgegec(g, 1)) + "(";
  for (int j = 1;; j++) {
    int32_t type = 0;
    uint64_t v = 0;
    const char *t = nullptr;
    if (!kgegep(g, 1, j, &type, &v, &t)) break;
    if (j > 1) s += ",";
    s += type == 1 ? std::string(t, v) : std::to_string(v);
  }
  return s + ")";
}

// The error numbers on the stack, newest first.
inline std::string errors() {
  kgsmp *g = gp();
  std::string s;
  for (int n = 1; kgegec(g, n); n++) s += (n > 1 ? " " : "") + std::to_string(kgegec(g, n));
  return s;
}

inline void clearErrors() { kgeres_where(gp(), "language test"); }

// Captures the trace output of the context's service table.
class Capture {
 public:
  Capture() {
    text() = "";
    saved_ = gp()->kgsfpt_;
    table_ = *saved_;
    table_.trace_printf = put;
    gp()->kgsfpt_ = &table_;
  }
  ~Capture() { gp()->kgsfpt_ = saved_; }
  static std::string &text() {
    static std::string s;
    return s;
  }

 private:
  static int put(kgsmp *, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = qt::vappend(text(), fmt, ap);
    va_end(ap);
    return n;
  }
  const kgsf *saved_;
  kgsf table_;
};

}  // namespace lt

#endif
