// Shared by the heap layer's checks, dumps and scans: a cycle watch for
// walks of lists that damaged memory may have closed into a loop.
#ifndef QUILL_KERNEL_KGHWALK_H
#define QUILL_KERNEL_KGHWALK_H

#include <cstdint>

// Remembers one element and compares every later one with it, doubling
// the distance each time it moves on; step answers true once the walk has
// come back to the remembered element.
struct kghCycle {
  uint64_t count = 1, bound = 2;
  const void *seen = nullptr;
  bool step(const void *e) {
    if (++count == bound) {
      seen = e;
      bound *= 2;
      count = 0;
      return false;
    }
    return e == seen;
  }
};

#endif
