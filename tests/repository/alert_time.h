// What the alert log's tests run under: the zone UTC, a realtime clock the
// test sets (alert_now, 2024-01-02 03:04:05.678 UTC at the start) and the
// free trace text dropped, for the life of an AlertTime.
#ifndef QUILL_TESTS_REPOSITORY_ALERT_TIME_H
#define QUILL_TESTS_REPOSITORY_ALERT_TIME_H

#include <cstddef>
#include <cstdint>

#include "diag/core/dbgc_up.h"
#include "platform/runtime/slrt.h"
#include "support/testutil.h"

namespace rt {

constexpr uint64_t kAlertClockNs = 1704164645678000000ull;

inline uint64_t &alert_now() {
  static uint64_t ns = kAlertClockNs;
  return ns;
}

class AlertTime {
 public:
  AlertTime() : zone_("UTC"), hook_(dbgc_hook) {
    alert_now() = kAlertClockNs;
    slrt_set_clock(SLRT_CLOCK_REALTIME, [] { return alert_now(); });
    dbgc_hook.trcfile_put = [](dbgc *, const char *, size_t) {};
  }
  ~AlertTime() {
    dbgc_hook = hook_;
    slrt_set_clock(SLRT_CLOCK_REALTIME, nullptr);
  }
  AlertTime(const AlertTime &) = delete;
  AlertTime &operator=(const AlertTime &) = delete;

 private:
  qt::PinnedZone zone_;
  dbgc_hooks hook_;
};

}  // namespace rt

#endif
