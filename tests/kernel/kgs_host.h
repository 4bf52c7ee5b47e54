// A context for the shared-allocator tests: the container tests' host with
// the typed trace writer, a yield slot that counts, a trace ring and an
// installed recovery area.
#ifndef QUILL_TESTS_KERNEL_KGS_HOST_H
#define QUILL_TESTS_KERNEL_KGS_HOST_H

#include <cstdarg>
#include <string>

#include "kgg_host.h"
#include "kernel/kgsrf.h"
#include "osd/skgo.h"

class KgsHost : public KggHost {
 public:
  KgsHost() {
    g_self = this;
    kgsf *sf = table();
    sf->trace_printf_typed = typed;
    sf->yield = yield;
    ctx()->kgs_pga_.ring_kgspga = ring_;
    ctx()->kgs_pga_.ring_mask_kgspga = kRing - 1;
    kgs_init_process(ctx(), &area_, "test");
  }
  ~KgsHost() { g_self = nullptr; }
  kgsf *table() { return const_cast<kgsf *>(ctx()->kgsfpt_); }
  kgs_process_t *area() { return &area_; }
  int frames() const { return int(area_.top - area_.frames); }
  // The process that will die works on an area of its own; the survivor
  // goes back to the host's area and recovers the other one.
  kgs_process_t *doomed() {
    kgs_init_process(ctx(), &doomed_, "doomed");
    return &doomed_;
  }
  void survive() { ctx()->kgs_pga_.process_kgspga = &area_; }
  int doomed_frames() const { return int(doomed_.top - doomed_.frames); }
  // Labels of the ring entries, oldest first, separated by '|'.
  std::string ring() const {
    std::string s;
    const kgs_pga_reserve_t &a = const_cast<KgsHost *>(this)->ctx()->kgs_pga_;
    for (uint32_t i = 0; i < kRing; ++i) {
      const kgs_ring_entry_t &e = ring_[(a.ring_counter_kgspga + i) & (kRing - 1)];
      if (e.label) s += std::string(e.label) + "|";
    }
    return s;
  }
  int yields = 0;
  static constexpr uint32_t kRing = 16;

 private:
  static inline KgsHost *g_self = nullptr;
  static int typed(kgsmp *c, const char *fmt, int32_t count, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, count);
    int n = skgovprint(buf, sizeof buf, fmt, count, ap);
    va_end(ap);
    if (n > 0) c->kgsfpt_->trace_printf(c, "%s", buf);
    return n;
  }
  static void yield(kgsmp *, int32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                    uintptr_t) {
    if (g_self) g_self->yields++;
  }
  kgs_ring_entry_t ring_[kRing] = {};
  kgs_process_t area_{};
  kgs_process_t doomed_{};
};

#endif
