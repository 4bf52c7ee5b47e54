// A kernel context for the language tests: the error stack with the default
// facility "DUD" and the service-table slots the error stack calls.
#ifndef QUILL_TESTS_DIAG_KGEHOST_H
#define QUILL_TESTS_DIAG_KGEHOST_H

#include <string>

#include "kernel/kge.h"
#include "osd/skgm.h"

class DiagKge {
 public:
  DiagKge();
  ~DiagKge();
  DiagKge(const DiagKge &) = delete;
  DiagKge &operator=(const DiagKge &) = delete;
  kgsmp *ctx() { return ctx_; }
  // The error stack as "number(arg,arg) number ...", oldest first.
  std::string stack();
  std::string trace;   // what went through trace_printf
  int32_t events_word = 0;

 private:
  kgsmp *ctx_;
  kgsms *sms_;
  kgsf sf_;
  kgsfws ws_;
  skgm_cx skgm_;
};

#endif
