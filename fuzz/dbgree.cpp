// Export files imported into a test relation of a fresh home. Byte 0 bit 0
// asks for the re-creating import (the file is read back whole before the
// relation is destroyed); the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/repository/upkeep/dbgree.h"
#include "diag/home/dbgrf.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"

namespace {

struct Ctx : fz::RepoCtx {
  std::string path = base.dir() + "/in.dmp";
  fileloc fl{};
  Ctx() {
    if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &fl.path, base.dir().c_str(), nullptr) ||
        !dbgrfsff_set_fileinfo_fullname(ctx, &fl.file, "in.dmp"))
      abort();
  }
};

Ctx &env() {
  static Ctx c;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  Ctx &e = env();
  {
    std::ofstream f(e.path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data + 1), std::streamsize(size - 1));
    if (!f) abort();
  }
  dbgreimst *h = nullptr;
  uint32_t rows = 0;
  dbgre_imp(e.ctx, &h, &e.fl, &rows, data[0] & 1);
  kgeres_where(e.ctx->gp, "fuzz");
  // Everything the import opened is given back, whatever the bytes were.
  if (h) __builtin_trap();
  return 0;
}
