// The trace callback of the process-service tests: what the OS layer traces
// is kept in g_trace.
#ifndef QUILL_TESTS_OSD_SKGP_TRACE_H
#define QUILL_TESTS_OSD_SKGP_TRACE_H

#include <cstdarg>
#include <cstdio>
#include <string>

#include "osd/skgcb.h"

namespace skgpt {

inline std::string g_trace;

inline int trace_cb(skgcbctx *, const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_trace += buf;
  return n;
}

}  // namespace skgpt

#endif
