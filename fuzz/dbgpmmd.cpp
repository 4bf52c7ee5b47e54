// "metadata.xml" from outside bytes: the bytes are read as a package's
// metadata document. A document the reader takes must fill every text of
// the record with a zero-ended text inside its field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/package/dbgpm.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"

namespace {

struct Env : fz::RepoCtx {
  std::string path = base.dir() + "/metadata.xml";
};

Env &env() {
  static Env e;
  return e;
}

void check_field(const char *f, size_t cap) {
  if (!memchr(f, 0, cap)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  Env &e = env();
  kgsmp *k = e.ctx->gp;
  std::ofstream(e.path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data),
                                                                   std::streamsize(size));
  dbgpm_unpmd md;
  memset(&md, 0xAB, sizeof md);
  bool read = false;
  kge_protect(
      k,
      [&] {
        dbgpmReadMetadataXMLFile(e.ctx, &md, e.path.c_str());
        read = true;
      },
      [](int) {});
  kgeres_where(k, "dbgpmmd");
  if (read) {
    check_field(md.name, sizeof md.name);
    check_field(md.base, sizeof md.base);
    check_field(md.home, sizeof md.home);
    check_field(md.prodname, sizeof md.prodname);
    check_field(md.prodid, sizeof md.prodid);
    check_field(md.instid, sizeof md.instid);
    if (md.finalized > 1) std::abort();
    if (md.mode != 0 && md.mode != 1 && md.mode != DBGPM_MODE_INVALID) std::abort();
  }
  return 0;
}
