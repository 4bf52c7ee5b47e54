// The old-style sweep status reader over any bytes as sweep_5.swp, also
// past its 1024-byte limit. Whatever it answers, the status is one of the
// five, a set-aside or removed file is gone from its name, and a file it
// marked was complete and unmarked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/home/dbgrf.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"

namespace {

fz::SweepFile &env() {
  static fz::SweepFile e("sweep_5.swp");
  return e;
}

bool exists(const std::string &p) { return std::ifstream(p).good(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  fz::SweepFile &e = env();
  dbgc *ctx = e.ctx;
  {
    std::ofstream f(e.file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    if (!f) std::abort();
  }
  uint32_t status = 0, cleanup = 7;
  int rc = dbgripsos_staged_obj_status(ctx, DBGRIPST_FID_INCIDENT, 5, 0, &status, &cleanup);
  if (rc) {
    if (status < DBGRIPSW_OS_NONE || status > DBGRIPSW_OS_CORRUPT || cleanup > 1) __builtin_trap();
    if (status == DBGRIPSW_OS_NONE || status == DBGRIPSW_OS_CORRUPT) {
      if (exists(e.file)) __builtin_trap();
    } else if (cleanup == 0) {
      std::ifstream f(e.file, std::ios::binary);
      std::stringstream s;
      s << f.rdbuf();
      std::string now = s.str();
      if (now.size() != size + 6 || memcmp(now.data(), data, size) != 0 ||
          now.compare(size, 6, "Purge\n") != 0 || status != DBGRIPSW_OS_COMPLETE)
        __builtin_trap();
    }
  } else if (size <= DBGRIPSW_OS_MAXSIZE && !exists(e.file)) {
    __builtin_trap();
  }
  std::remove(e.file.c_str());
  std::remove((e.file.substr(0, e.file.size() - 4) + "_err.swp").c_str());
  kgeres_where(ctx->gp, "fuzz");
  return 0;
}
