// A memory-service host for tests: records the error hook, trace and alert
// lines, and answers parameter lookups from a table.
#ifndef QUILL_TESTS_OSD_SKGM_HOST_H
#define QUILL_TESTS_OSD_SKGM_HOST_H

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "osd/skgcb.h"

namespace skgmtest {

struct Host {
  std::string label;
  std::vector<uint64_t> args;
  std::string trace;
  std::string alert;
  std::map<std::string, int64_t> params;
};

inline Host *&current() {
  static Host *h = nullptr;
  return h;
}

inline void error_hook(skgcbctx *, const char *label, int32_t count, ...) {
  Host *h = current();
  h->label = label;
  h->args.clear();
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count; ++i) {
    int32_t kind = va_arg(ap, int32_t);
    if (kind == SKGCB_ARG_NUM) {
      h->args.push_back(va_arg(ap, uint64_t));
    } else {
      (void)va_arg(ap, int32_t);
      (void)va_arg(ap, const char *);
    }
  }
  va_end(ap);
}

inline int trace_hook(skgcbctx *, const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  current()->trace += buf;
  return n;
}

inline int alert_hook(skgcbctx *, const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  current()->alert += buf;
  return n;
}

inline int getparam_hook(skgcbctx *, const char *name, int32_t *, int64_t *value, char **, char *, size_t) {
  auto it = current()->params.find(name);
  if (it == current()->params.end()) return 0;
  if (value) *value = it->second;
  return 1;
}

inline skgcb make_table() {
  skgcb t;
  memset(&t, 0, sizeof t);
  t.error_skgcb = error_hook;
  t.trace_skgcb = trace_hook;
  t.alert_skgcb = alert_hook;
  t.getparam_skgcb = getparam_hook;
  return t;
}

}  // namespace skgmtest

#endif
