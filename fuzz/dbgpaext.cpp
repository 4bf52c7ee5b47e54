// One member taken out of an archive from outside, as packaging takes a
// package's metadata or one of its documents: the first byte picks the
// member (0 "metadata.xml", 1 "config.xml", else the name that follows, up
// to a NUL byte), the rest is the archive, extracted with the real unzip
// into a fresh private directory. Nothing may appear or change beside that
// directory, which may hold at most the member's bare name, a regular file
// no larger than the unpack limit; a member reported extracted is there.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

constexpr uint64_t kLimit = 4194304;

struct Env : fz::RepoCtx {
  std::string box = base.dir() + "/box", dir = box + "/out", archive = box + "/in.zip";
  Env() {
    fs::create_directories(box + "/beside");
    std::ofstream(box + "/beside/canary") << "canary";
    // A small limit keeps bombs cheap.
    setenv(DBGPA_UNPACK_LIMIT_VAR, std::to_string(kLimit).c_str(), 1);
  }
};

Env &env() {
  static Env e;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  std::string member;
  size_t at = 1;
  if (data[0] == 0) {
    member = "metadata.xml";
  } else if (data[0] == 1) {
    member = "config.xml";
  } else {
    const void *nul = std::memchr(data + 1, 0, size - 1 < 256 ? size - 1 : 256);
    if (!nul) return 0;
    member.assign(reinterpret_cast<const char *>(data) + 1, static_cast<const uint8_t *>(nul) - (data + 1));
    at = size_t(static_cast<const uint8_t *>(nul) - data) + 1;
  }
  Env &e = env();
  std::error_code ec;
  fs::remove_all(e.dir, ec);
  if (mkdir(e.dir.c_str(), 0700) != 0) std::abort();
  std::ofstream(e.archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(data) + at, std::streamsize(size - at));
  auto before = fz::tree_beside_own(e.base.dir(), e.dir);
  kgsmp *k = e.ctx->gp;
  int failed = kge_protect(k, [&] { dbgpaExtractFile(e.ctx, e.archive.c_str(), member.c_str(), e.dir.c_str()); },
                           [](int) {});
  kgeres_where(k, "dbgpaext");
  auto after = fz::tree_beside_own(e.base.dir(), e.dir);
  // The context may add to its own trace and alert files; nothing else.
  fz::only_own_changes(before, after, e.base.dir());
  const size_t slash = member.rfind('/');
  const std::string leaf = slash == std::string::npos ? member : member.substr(slash + 1);
  auto inside = fz::tree(e.dir, "");
  if (inside.size() > 1) std::abort();
  for (auto &[p, d] : inside) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || p != e.dir + "/" + leaf || uint64_t(st.st_size) > kLimit) std::abort();
  }
  if (!failed && inside.empty()) std::abort();
  return 0;
}
