// The DEBUG drivers other than the repository's "hmi" one, whose words
// name files, directories and relations: the first byte picks the layer
// (viewer, hds, hms, hmh, gxk, zj, zmw, hmimt), the rest are the words of
// "debug <layer> ...", parsed as a statement and run through the
// interpreter's DEBUG dispatch, but for the opcodes that crash or sleep on
// purpose or write outside the sandbox. Everything happens in a sandbox directory,
// the working directory and $TMPDIR, which holds the context's base.
// Inputs that could name a path outside it are left out: every "/" follows
// a name character (no absolute path, no "//"), and there is no "..", no
// backslash, no environment, home-directory or software-home ("?")
// reference. Errors are
// cleared, so each input starts from the same context.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvd.h"
#include "diag/language/dbgvg.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"
#include "selftest/dbgrigd.h"

namespace {

const char *const kLayers[] = {"viewer", "hds", "hms", "hmh", "gxk", "zj", "zmw", "hmimt"};

bool stays_inside(const std::string &t) {
  if (t.find("..") != std::string::npos) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '\\' || c == '$' || c == '~' || c == '%' || c == '?') return false;
    if (c == '/') {
      unsigned char p = i ? static_cast<unsigned char>(t[i - 1]) : 0;
      if (!(std::isalnum(p) || p == '_' || p == '-')) return false;
    }
  }
  return true;
}

// Opcodes left out, read as their drivers read them: the viewer's crash
// test (in a child, which the fuzzer would report) and its sleep, and the
// meter's sleep; and the viewer's test of a trace file under the system's
// fixed temporary directory, which no setting moves into the sandbox.
bool left_out(int layer, dbgvgstmt *st) {
  if (std::string(kLayers[layer]) == "viewer") {
    const char *op = dbgvdgp_get_parameter(st, 1);
    int n = op ? std::atoi(op) : 0;
    return n == 26 || n == 28 || n == 32;
  }
  if (std::string(kLayers[layer]) == "hmimt") return dbgrig_get_debug_numprm(st) == 14;
  return false;
}

struct Env {
  fz::Base base;  // removed at exit
  dbgc *ctx = nullptr;
  Env() {
    setenv("TMPDIR", base.dir().c_str(), 1);
    setenv("SHELL", "/bin/false", 1);
    setenv("TALVEK_HOME", (base.dir() + "/sw").c_str(), 1);
    if (chdir(base.dir().c_str()) != 0) std::abort();
    ctx = fz::new_ctx(base, true, DBGC_OPT_NO_CALLSTACK);
    ctx->printf_out = fz::quiet;
    ctx->typed_out = fz::quiet_typed;
    // DEBUG runs inside the interpreter: drivers that switch homes do it
    // through the interpreter's client environment.
    void *p = nullptr;
    dbgvuma_memory_alloc(ctx, &p, sizeof(cienv), 1, "client context");
    cienvp = static_cast<cienv *>(p);
    dbgvcis_init_cienv(ctx, cienvp);
    cienvp->flags &= ~CIENV_TERMOUT;
    kgeres_where(ctx->gp, "fuzz dbgvd");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 2048) return 0;
  std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (!stays_inside(rest)) return 0;
  static Env env;
  dbgc *ctx = env.ctx;
  kgsmp *gp = ctx->gp;
  std::string text = std::string("debug ") + kLayers[data[0] % 8] + " " + rest;
  dbgvgstmt st{};
  if (dbgvgsi_stmt_init(ctx, &st) != 1) std::abort();
  if (dbgvgp_parse(ctx, &st, text.c_str(), nullptr) == 1 && !left_out(data[0] % 8, &st)) {
    kgeres_where(gp, "fuzz dbgvd");
    dbgc_protect(ctx, [&] { dbgvdd_debug(ctx, &st); });
  }
  kgeres_where(gp, "fuzz dbgvd");
  if (dbgvgsc_stmt_cleanup(ctx, &st) != 1) std::abort();
  kgeres_where(gp, "fuzz dbgvd");
  return 0;
}
