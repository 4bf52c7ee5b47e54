// What the OS layer was asked for while a seam is in: synchronous reads,
// and the requests of each asynchronous submission; refuse fails every
// submission with that errno.
#ifndef QUILL_TESTS_REPOSITORY_IO_COUNT_H
#define QUILL_TESTS_REPOSITORY_IO_COUNT_H

#include <atomic>
#include <utility>
#include <vector>

#include "osd/sskgfr.h"

namespace rt {

struct IoCount {
  static inline std::atomic<int> reads{0}, refuse{0};
  static inline std::vector<int> submits;
  // Offsets of the single reads of one page; offset and length of the
  // longer ones.
  static inline std::vector<uint64_t> page_reads;
  static inline std::vector<std::pair<uint64_t, size_t>> long_reads;
  static int on_read(int, size_t len, uint64_t off) {
    if (len == 4096) page_reads.push_back(off);
    else long_reads.emplace_back(off, len);
    return ++reads, 0;
  }
  static int on_submit(int count) {
    submits.push_back(count);
    return refuse.load();
  }
  explicit IoCount(int refused = 0) {
    reads = 0;
    refuse = refused;
    submits.clear();
    page_reads.clear();
    long_reads.clear();
    old = sskgfr_set_readfaults(&hooks);
  }
  ~IoCount() { sskgfr_set_readfaults(old); }
  sskgfr_readfaults hooks{&on_read, &on_submit};
  const sskgfr_readfaults *old;
};

}  // namespace rt

#endif
