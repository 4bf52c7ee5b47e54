// A context for the shared-allocator tests: the container tests' host with
// the typed trace writer, a yield slot that counts, a trace ring and an
// installed recovery area.
#ifndef QUILL_TESTS_KERNEL_KGS_HOST_H
#define QUILL_TESTS_KERNEL_KGS_HOST_H

#include <csignal>
#include <cstdarg>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kgg_host.h"
#include "kernel/kgb.h"
#include "kernel/kgs.h"
#include "kernel/kgsint.h"
#include "kernel/kgsrf.h"
#include "kernel/kgt.h"
#include "osd/skgo.h"
#include "support/printcap.h"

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
  // Runs work in a forked child that installs dead as its recovery area and
  // is killed the nth time it passes the cut point; 1 when it was killed,
  // 0 when it finished first, -1 when it died otherwise.
  int run_killable(kgs_process_t *dead, int point, int nth, const std::function<void()> &work) {
    pid_t pid = fork();
    if (pid == -1) return -1;
    if (pid == 0) {
      kgs_init_process(ctx(), dead, "child");
      g_kill_point = point;
      g_kill_nth = nth;
      kgs_cut_seam_ = kill_seam;
      work();
      _exit(0);
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) return 1;
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : -1;
  }
  int yields = 0;
  static constexpr uint32_t kRing = 16;

 private:
  static inline KgsHost *g_self = nullptr;
  static inline int g_kill_point = 0, g_kill_nth = 0;
  static void kill_seam(uint32_t point) {
    if (int(point) == g_kill_point && --g_kill_nth == 0) raise(SIGKILL);
  }
  static int typed(kgsmp *c, const char *fmt, int32_t count, ...) {
    va_list ap;
    va_start(ap, count);
    std::string text;
    int n = qt::typed_vappend(text, fmt, count, ap);
    va_end(ap);
    if (n > 0) c->kgsfpt_->trace_printf(c, "%s", text.c_str());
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

// A slab instance over total bytes taken from shm (whose take(size, align)
// hands out shared memory): its segment, address table, slab controls and
// blob slots; made the context's shared instance. *data gets the segment.
template <class Shm>
kgb_instance_t *kgs_shared_instance(kgsmp *ctx, Shm &shm, uint64_t total, char **data) {
  auto *inst = static_cast<kgb_instance_t *>(shm.take(sizeof(kgb_instance_t) + sizeof(pthread_mutex_t), 64));
  kgb_params_t p{0, 4096, 0x3FFFFFFFFFFFFFFFull, 0, 0, 0, nullptr};
  EXPECT_EQ(kgb_create(ctx, inst, &p), 1);
  EXPECT_EQ(kgb_create_latch(ctx, inst), 1);
  char *d = static_cast<char *>(shm.take(total, 65536));
  kgb_add_segment(ctx, inst, d, total, total, shm.take(kgb_metadata_size(ctx, inst, total), 64));
  size_t tb = KGT_HEADER_SIZE + 8 * sizeof(kgt_entry_t);
  auto *t = static_cast<kgt_table_t *>(shm.take(tb, 64));
  kgt_init(ctx, t, tb, 0, 65536);
  ctx->kgt_sga_table_ = t;
  uint64_t units = total / 65536;
  auto *controls = static_cast<kgs_slab_control_t *>(shm.take(units * sizeof(kgs_slab_control_t), 64));
  kgs_init_slab_control(ctx, controls, units);
  EXPECT_EQ(kgt_add(ctx, t, d, d + total, controls), 1);
  size_t bb = 40 * (sizeof(kgs_blob_slot_t) + sizeof(pthread_mutex_t));
  kgs_setup_blobs(ctx, shm.take(bb, 64), bb, 0);
  ctx->kgs_sga_instance_ = inst;
  *data = d;
  return inst;
}

#endif
