#include "support/testheap.h"

#include <cstdlib>
#include <mutex>

#include "diag/core/dbgc.h"
#include "kernel/kgh.h"
#include "support/testutil.h"

namespace qt {
namespace {

// Library number of the helper's own context: a test library, whose
// context slot is apart from the products' (the client tests make real
// contexts of library 6 in the same thread).
constexpr uint32_t kHeapLib = 15;

class Heap {
 public:
  Heap() {
    // The repository stays off; the base is only named.
    if (dbgc_new_diagctx(kHeapLib, &ctx_) != 0 ||
        dbgc_iset_hvd_par(kHeapLib, ctx_, base_.path().c_str(), 1, "prod", "inst") != 0 ||
        dbgc_init_all(kHeapLib, ctx_) != 0)
      abort();
  }
  ~Heap() { dbgc_rls_diagctx(kHeapLib, &ctx_); }
  void *alloc(size_t n, const char *comment) {
    std::lock_guard<std::mutex> g(mu_);
    ++live_;
    return kghalf(ctx_->gp, ctx_->heap, n ? n : 1, 1, 0, comment ? comment : "test chunk");
  }
  void free(void *p, const char *comment) {
    if (!p) return;
    std::lock_guard<std::mutex> g(mu_);
    --live_;
    kghfrf(ctx_->gp, ctx_->heap, p, comment ? comment : "test chunk");
  }
  long live() {
    std::lock_guard<std::mutex> g(mu_);
    return live_;
  }
  kgsmp *gp() { return ctx_->gp; }

 private:
  TempDir base_;
  dbgc *ctx_ = nullptr;
  std::mutex mu_;
  long live_ = 0;
};

Heap &heap() {
  static Heap h;
  return h;
}

}  // namespace

void *heap_alloc(size_t size, const char *comment) { return heap().alloc(size, comment); }
void heap_free(void *p, const char *comment) { heap().free(p, comment); }
long heap_live() { return heap().live(); }
kgsmp *heap_gp() { return heap().gp(); }

}  // namespace qt
