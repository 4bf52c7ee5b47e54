// A shared mapping that survives fork, with host latches made of
// process-shared robust mutexes inside it, for crash tests of the shared
// allocators: a child dies holding a latch, and the survivor finds the dead
// holder (EOWNERDEAD) when it takes or releases the latch. The mapping is
// anonymous shared memory, so nothing is left behind in the System V tables.
#ifndef QUILL_TESTS_SUPPORT_LATCHHOST_H
#define QUILL_TESTS_SUPPORT_LATCHHOST_H

#include <cstddef>
#include <cstdint>

#include "kernel/kgsm.h"

namespace qt {

class LatchHost {
 public:
  explicit LatchHost(size_t bytes);
  ~LatchHost();
  LatchHost(const LatchHost &) = delete;
  LatchHost &operator=(const LatchHost &) = delete;

  void *base() const { return base_; }
  size_t size() const { return size_; }
  bool contains(const void *p) const;
  // Bump allocation of zeroed shared memory.
  void *take(size_t bytes, size_t align = 16);
  template <class T> T *take() { return static_cast<T *>(take(sizeof(T), alignof(T))); }
  // A new latch in the mapping.
  kgslt *latch();
  // Installs the latch slots (get, free, init, held, destroy, release of a
  // dead holder's latch) and address_valid (addresses in the mapping)
  // in a service table; one host is installed at a time.
  void install(kgsf *sf);
  // True when no process holds the latch (a dead holder is made consistent
  // and released first).
  static bool latch_free_now(kgslt *latch);
  // Dead holders found by this process.
  int orphans = 0;

 private:
  void *base_ = nullptr;
  size_t size_ = 0;
  size_t used_ = 0;
};

}  // namespace qt

#endif
