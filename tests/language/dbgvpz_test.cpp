// The query language's parse entry around the runtime: its result when no
// runtime context can be made, and which failures raised during the run it
// keeps as its own.
#include <gtest/gtest.h>

#include <string>

#include "diag/language/dbgvpzp.h"

namespace {

const char *g_prod;   // product of the failure the lexer raises

pztokn *raisingLexer(void *, int request, pztokn *) {
  if (request == 1) {
    lemctx *msg = lpminit(0)->msg_lpmpctx;
    lemsig(msg, lemfaa(msg, 0, g_prod, "par", 0, 0), 77);
  }
  return nullptr;
}

TEST(QueryParseEntry, NoRuntimeContext) {
  pzCbks cb{};
  cb.lexer_pzCbks = [](void *, int, pztokn *) -> pztokn * {
    ADD_FAILURE() << "the runtime must not run";
    return nullptr;
  };
  cb.alloc_pzCbks = [](void *, size_t) -> void * { return nullptr; };
  EXPECT_EQ(dbgvpzpparse(nullptr, &cb, 0, 0), 255);
}

TEST(QueryParseEntry, KeepsOnlyItsOwnFailures) {
  lemctx *msg = lpminit(0)->msg_lpmpctx;
  lmmctx *mem = lpminit(0)->mem_lpmpctx;
  pzCbks cb{};
  cb.lexer_pzCbks = raisingLexer;
  struct Case {
    const char *prod;
    bool passed_on;
  };
  // The event grammar's failures are not the query grammar's.
  for (const Case &c : {Case{"dbgvpzp", false}, Case{"dbgdpzp", true}}) {
    SCOPED_TRACE(c.prod);
    g_prod = c.prod;
    size_t live = lmmlive(mem);
    lemfr fr;
    lemptfs(msg, &fr);
    bool passed_on = false;
    uint8_t r = 0;
    try {
      r = dbgvpzpparse(nullptr, &cb, 0, 0);
    } catch (const lemexc &e) {
      passed_on = true;
      EXPECT_EQ(e.errnum, 77);
      lemdec(msg, 1);
    }
    lemptfr(msg, &fr);
    EXPECT_EQ(passed_on, c.passed_on);
    if (!c.passed_on) {
      EXPECT_NE(r, 0);
    }
    char prod[32];
    EXPECT_EQ(lemgpd(msg, 1, prod, sizeof prod), 0u) << "a failure was left pending";
    EXPECT_EQ(lmmlive(mem), live);
  }
}

}  // namespace
