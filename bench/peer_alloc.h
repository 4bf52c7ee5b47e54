// The allocators a user would pick instead of the heap manager, side by side
// in one program. Each is loaded with dlopen and RTLD_LOCAL so that its
// malloc does not replace the C library's for the rest of the process.
#ifndef QUILL_BENCH_PEER_ALLOC_H
#define QUILL_BENCH_PEER_ALLOC_H

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace peer {

struct Allocator {
  const char *name;
  void *(*alloc)(size_t);
  void (*release)(void *);
};

enum Kind { kGlibc = 0, kTcmalloc = 1, kJemalloc = 2, kMimalloc = 3, kKinds = 4 };

inline void *Sym(const char *lib, const char *name) {
  void *h = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
  return h ? dlsym(h, name) : nullptr;
}

// Null when the library is not installed or cannot be loaded beside the C
// library's allocator (jemalloc's thread-local model refuses dlopen).
inline const Allocator *Get(int kind) {
  static Allocator all[kKinds] = {
      {"glibc", malloc, free},
      {"tcmalloc", reinterpret_cast<void *(*)(size_t)>(Sym("libtcmalloc_minimal.so.4", "tc_malloc")),
       reinterpret_cast<void (*)(void *)>(Sym("libtcmalloc_minimal.so.4", "tc_free"))},
      {"jemalloc", reinterpret_cast<void *(*)(size_t)>(Sym("libjemalloc.so.2", "malloc")),
       reinterpret_cast<void (*)(void *)>(Sym("libjemalloc.so.2", "free"))},
      {"mimalloc", reinterpret_cast<void *(*)(size_t)>(Sym("libmimalloc.so.2", "mi_malloc")),
       reinterpret_cast<void (*)(void *)>(Sym("libmimalloc.so.2", "mi_free"))},
  };
  if (kind < 0 || kind >= kKinds || !all[kind].alloc || !all[kind].release) return nullptr;
  return &all[kind];
}

// mimalloc's own heaps, destroyed whole.
struct MiHeap {
  void *(*heap_new)();
  void *(*heap_malloc)(void *, size_t);
  void (*heap_destroy)(void *);
};
inline const MiHeap *GetMiHeap() {
  static MiHeap m = {reinterpret_cast<void *(*)()>(Sym("libmimalloc.so.2", "mi_heap_new")),
                     reinterpret_cast<void *(*)(void *, size_t)>(Sym("libmimalloc.so.2", "mi_heap_malloc")),
                     reinterpret_cast<void (*)(void *)>(Sym("libmimalloc.so.2", "mi_heap_destroy"))};
  return m.heap_new && m.heap_malloc && m.heap_destroy ? &m : nullptr;
}

// n request sizes from a fixed generator: a quarter of them from lo to
// lo + big - 1, the rest from lo to lo + small - 1.
inline std::vector<size_t> MixedSizes(size_t n, uint32_t seed, size_t lo, uint32_t big, uint32_t small) {
  std::vector<size_t> v(n);
  uint32_t x = seed;
  for (size_t &s : v) {
    x = x * 1103515245u + 12345u;
    uint32_t r = (x >> 16) & 0x7fff;
    s = (r % 4 == 0) ? lo + r % big : lo + r % small;
  }
  return v;
}

}  // namespace peer

#endif
