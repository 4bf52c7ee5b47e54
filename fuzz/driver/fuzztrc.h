// A trace file held in memory for the trace-reading harnesses (the tests'
// own, with 'f' for filler). The input layout they share: a mode byte, the
// data channel, a 0x1e byte, the metadata channel.
#ifndef QUILL_FUZZ_DRIVER_FUZZTRC_H
#define QUILL_FUZZ_DRIVER_FUZZTRC_H

#include <cstdint>
#include <cstring>
#include <string>

#include "diag/trace/dbgtf.h"
#include "tests/support/memtrace.h"

namespace fz {

struct Mem : qt::MemTraceFile {
  Mem() { filler[0] = filler[1] = filler[2] = 'f'; }
  // Splits the input after the mode byte into the two channels.
  void split(const uint8_t *data, size_t size) {
    const char *in = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;
    const char *sep = static_cast<const char *>(std::memchr(in, 0x1e, n));
    ch[1].assign(in, sep ? sep : in + n);
    if (sep) ch[2].assign(sep + 1, in + n);
  }
};

}  // namespace fz

#endif
