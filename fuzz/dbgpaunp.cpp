// Whole archives from outside bytes unpacked with the real unzip below a
// fresh target directory. Nothing may appear or change beside the target,
// and the target may hold only directories and regular files, all inside
// the package's home.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/package/dbgpa.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzztree.h"
#include "kernel/kge.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kHome = "diag/kalvo/src/src1";

struct Env : fz::RepoCtx {
  std::string box = base.dir() + "/box", target = box + "/target", archive = box + "/in.zip";
  Env() {
    fs::create_directories(box + "/beside");
    std::ofstream(box + "/beside/canary") << "canary";
    // A small limit keeps bombs cheap.
    setenv(DBGPA_UNPACK_LIMIT_VAR, "4194304", 1);
  }
};

Env &env() {
  static Env e;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  Env &e = env();
  std::error_code ec;
  fs::remove_all(e.target, ec);
  fs::create_directories(e.target);
  std::ofstream(e.archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(data), std::streamsize(size));
  // The whole base, so the context's own home is watched too.
  auto before = fz::tree_beside_own(e.base.dir(), e.target);
  kgsmp *k = e.ctx->gp;
  kge_protect(
      k, [&] { dbgpaUnpackHome(e.ctx, e.archive.c_str(), e.target.c_str(), kHome); }, [](int) {});
  kgeres_where(k, "dbgpaunp");
  auto after = fz::tree_beside_own(e.base.dir(), e.target);
  // The context may add to its own trace and alert files; nothing else.
  fz::only_own_changes(before, after, e.base.dir());
  std::string inside = e.target + "/" + kHome + "/";
  for (auto &[p, d] : fz::tree(e.target, "")) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) std::abort();
    if (S_ISREG(st.st_mode) && p.rfind(inside, 0) != 0) std::abort();
    if (fs::path(p).filename().string().rfind(".dbgpa_unpack_", 0) == 0) std::abort();
  }
  return 0;
}
