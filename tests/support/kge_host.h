// A small host of the kernel error model for tests: it builds the generic
// contexts with the default facility "DUD", supplies the service-table slots
// and records what the kernel layer writes through them.
#ifndef QUILL_TESTS_SUPPORT_KGE_HOST_H
#define QUILL_TESTS_SUPPORT_KGE_HOST_H

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel/kge.h"
#include "osd/skgm.h"

// Thrown by the host's crash slot, which must not return.
struct KgeHostCrash {};

class KgeHost {
 public:
  KgeHost();
  ~KgeHost();
  KgeHost(const KgeHost &) = delete;
  KgeHost &operator=(const KgeHost &) = delete;

  kgsmp *ctx() { return ctx_; }
  kgsf &table() { return sf_; }
  skgm_cx &memory() { return skgm_; }

  // Default facility "DUD" of "KALVO", as the diagnostic context makes it.
  kgefa *dud() { return ctx_->kgefac_; }

  // Sets the level of an event and the host's events-set word.
  void set_event(int32_t event, int32_t level);
  void clear_events();

  // Clears the recorded output.
  void reset_output();

  // The error stack, as kge_stack_text gives it.
  std::string stack();

  // Everything written through trace_printf, trace_write and alert_write.
  std::string trace;
  std::string alert;
  std::vector<std::pair<kgefa *, int32_t>> hooks;  // error_hook calls
  std::vector<int32_t> pops;                       // pop_hook depths
  int dumps = 0;                                   // dump slot calls
  int incident_dumps = 0;
  int crashes = 0;
  int flushes = 0;
  int after_traces = 0;
  std::string trace_file = "host_ora_1.trc";
  std::string callstack = "<call stack>";
  // Runs inside the dump slots when set.
  std::function<void(int32_t level)> on_dump;

  int32_t events_word = 0;
  std::map<int32_t, int32_t> events;
  std::vector<int32_t> asked;                      // event_level calls

  static KgeHost *of(kgsmp *ctx) { return static_cast<KgeHost *>(ctx->kgsmp0_); }

 private:
  kgsmp *ctx_;
  kgsms *sms_;
  kgsf sf_;
  kgsfws ws_;
  skgm_cx skgm_;
};

// The host's trace_file_name slot, for tests that switch it on.
int kge_host_trace_file_name(kgsmp *ctx, char *buf);

// The entries of the error stack, newest last, as "number" or "number(args)".
std::string kge_stack_text(kgsmp *ctx);

#endif
