// What the process-service tests share: the trace callback, which keeps
// what the OS layer traces in g_trace, and a bare process context.
#ifndef QUILL_TESTS_OSD_SKGP_TRACE_H
#define QUILL_TESTS_OSD_SKGP_TRACE_H

#include <cstdarg>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "osd/skgcb.h"
#include "osd/skgp.h"
#include "support/printcap.h"

namespace skgpt {

inline std::string g_trace;

inline constexpr auto trace_cb = qt::print_into<&g_trace, int, skgcbctx>;

// A process context initialised without callbacks, reset at the end.
struct Ctx {
  skgcb cbs{};
  skgpctx ctx;
  slos se;
  Ctx() {
    slosClear(&se);
    EXPECT_EQ(skgpinit(&se, &ctx, &cbs, nullptr, 0), 1);
  }
  ~Ctx() { skgpreset(&se, &ctx, 0); }
};

}  // namespace skgpt

#endif
