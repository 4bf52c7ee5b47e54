// Trace files handed over as the viewer's trace-file reader hands them to
// its caller: each name one trace file of one directory. Packaging's tests
// and benchmarks put it in place of the reader over files they made.
#ifndef QUILL_TESTS_SUPPORT_TRACEFEED_H
#define QUILL_TESTS_SUPPORT_TRACEFEED_H

#include <cstdint>
#include <string>
#include <vector>

#include "diag/viewer/dbgvf.h"

namespace qt {

inline void feed_trace_files(dbgc *ctx, const std::string &dir, const std::vector<std::string> &names,
                             int (*cb)(dbgc *, void *, dbgvf_fentry *), void *cbctx) {
  for (const std::string &n : names) {
    dbgvf_fentry fe{};
    fe.kind_dbgvf_fentry = 4;
    fe.path_dbgvf_fentry = dir.c_str();
    fe.pathlen_dbgvf_fentry = uint32_t(dir.size());
    fe.name_dbgvf_fentry = n.c_str();
    fe.namelen_dbgvf_fentry = uint32_t(n.size());
    fe.btime_dbgvf_fentry = 1;
    cb(ctx, cbctx, &fe);
  }
}

}  // namespace qt

#endif
