// The interpreter's start-up files from outside: the input is the text of
// "init.hvi" in the working directory, then optionally a 0x1e byte and the
// text of the software home's magic file that names a base. Start-up reads
// both as hvdci does, builds its context and its home list, and ends.
// Everything happens in a sandbox directory, the working directory, with
// the software home inside it. Inputs that could name a path outside it
// are left out: every "/" follows a name character (no absolute path, no
// "//"), and there is no "..", no backslash (an escape could make a
// leading "/"), no environment or home-directory reference.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/interpreter/dbgvci.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"

namespace fs = std::filesystem;

namespace {

void put(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (!text.empty() && write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
  close(fd);
}

struct Sandbox {
  fz::Base base;  // removed at exit
  std::string dir = base.dir();
  std::string sw = dir + "/sw";
  std::string magic = sw + "/log/diag/hvdci_dir.mif";
  Sandbox() {
    if (chdir(dir.c_str()) != 0) std::abort();
    setenv("TALVEK_HOME", sw.c_str(), 1);
    for (const char *v : {"KVE_SITE", "KVE_VIEW_ROOT", "HVD_BASE"}) unsetenv(v);
    // The magic file in the software home's log directory.
    fs::create_directories(sw + "/log/diag");
  }
  // Everything start-up made is removed before the next input.
  void clear() {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
      if (e.path() != sw) fs::remove_all(e.path(), ec);
    fs::remove(magic, ec);
  }
};

bool stays_inside(const std::string &t) {
  if (t.find("..") != std::string::npos) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '\\' || c == '$' || c == '~' || c == '%') return false;
    if (c == '/') {
      unsigned char p = i ? static_cast<unsigned char>(t[i - 1]) : 0;
      if (!(std::isalnum(p) || p == '_' || p == '-')) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  if (!stays_inside(text)) return 0;
  static Sandbox box;
  box.clear();
  size_t sep = text.find('\x1e');
  put(box.dir + "/init.hvi", text.substr(0, sep));
  if (sep != std::string::npos) put(box.magic, text.substr(sep + 1));
  dbgc *ctx = nullptr;
  if (dbgc_new_diagctx(DBGVCI_LIB, &ctx) != 0 || !ctx) std::abort();
  // A failed start releases the context itself.
  if (!dbgvci_process_init(ctx)) return 0;
  kgsmp *gp = ctx->gp;
  kge_protect(gp, [&] { dbgvcis_term_cienv(ctx, cienvp); }, [](int) {});
  cienvp = nullptr;
  kgeres_where(gp, "fuzz dbgvcinit");
  dbgc_rls_diagctx(DBGVCI_LIB, &ctx);
  return 0;
}
