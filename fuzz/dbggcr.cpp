// The general-configuration report over a hostile incident trace file:
// the input (a mode byte, the data channel, a 0x1e byte, the metadata
// channel) becomes the one trace file of an incident's directory, and the
// report of that incident is built and written into a package, as
// packaging does when it finalizes the incident's package. Bit 0 of the
// mode byte names the files as a second trace file of the process.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/package/dbgp.h"
#include "diag/home/dbgrf.h"
#include "diag/viewer/dbggcr.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzzpost.h"
#include "fuzz/driver/fuzztrc.h"
#include "kernel/kge.h"

namespace {

constexpr uint64_t kIid = 5;

struct Env : fz::RepoCtx {
  std::string incdir;
  uint64_t pkgid = 0;
  uint32_t runs = 0;
  Env() {
    // A software home without the identifier program: packages are made
    // without the identifier file.
    setenv("TALVEK_HOME", base.dir().c_str(), 1);
    char dir[DBGRF_PATH_BUF] = {};
    if (!dbgrfgsp_get_service_path(ctx, dir, sizeof dir, DBGR_SVC_INCIDENT)) std::abort();
    incdir = std::string(dir) + "/incdir_" + std::to_string(kIid);
    std::filesystem::create_directories(incdir);
  }
  // Each report adds a file row to its package: a fresh package now and
  // then keeps the rows few.
  uint64_t package() {
    if (!pkgid || ++runs % 256 == 0) {
      if (dbgpCreatePackage(ctx, &pkgid, 2) != 1 || !pkgid) std::abort();
    }
    return pkgid;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 18)) return 0;
  static Env env;
  dbgc *ctx = env.ctx;
  kgsmp *gp = ctx->gp;
  fz::Mem m;
  m.split(data, size);
  std::error_code ec;
  for (const auto &f : std::filesystem::directory_iterator(env.incdir, ec)) std::filesystem::remove(f.path(), ec);
  const std::string stem = env.incdir + ((data[0] & 1) ? "/db1_ora_77_i5_2" : "/db1_ora_77_i5");
  std::ofstream(stem + ".trc", std::ios::binary) << m.ch[1];
  std::ofstream(stem + ".trm", std::ios::binary) << m.ch[2];
  uint64_t pkg = env.package();
  // Each malformed record of the file raises an internal error: the first
  // few of an input make incidents, the rest would only repeat them.
  fz::cap_posts(2);
  kgeres_where(gp, "fuzz dbggcr");
  dbgc_protect(ctx, [&] { dbggcCreateReportXML(ctx, kIid, pkg); });
  kgeres_where(gp, "fuzz dbggcr");
  return 0;
}
