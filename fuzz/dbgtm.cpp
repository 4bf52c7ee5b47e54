// The viewer's merge reads the first line of a trace file's metadata
// channel (an old "ti=... osid=... sid=... flg=..." header names the
// source and dates it): the input is that .trm file beside a short trace
// file, added without records, with records, and whole; the merge then
// runs to its end and lists its sources.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/home/dbgrf.h"
#include "diag/viewer/dbgtm.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"

namespace {

using fz::quiet;

struct Ctx {
  fz::Base base;
  dbgc *ctx = fz::new_ctx(base, false, DBGC_OPT_NO_CALLSTACK);
  std::string dir = base.dir() + "/t";
  Ctx() {
    ctx->printf_out = quiet;
    if (mkdir(dir.c_str(), 0700) != 0) std::abort();
    const std::string trc = "free text of the trace file\n*** 2001-01-01 00:00:00.000\nmore text\n";
    put("db_ora_1.trc", trc.data(), trc.size());
  }
  void put(const char *name, const void *data, size_t n) {
    int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    if (n && write(fd, data, n) != ssize_t(n)) std::abort();
    close(fd);
  }
};

void names(dbgc *, const char *display, const char *sname, void *) {
  if (!display || !sname || std::strlen(sname) > DBGTM_SNAME_MAX) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  static Ctx c;
  dbgc *ctx = c.ctx;
  c.put("db_ora_1.trm", data, size);
  pathinfo loc;
  std::memset(&loc, 0, sizeof loc);
  if (!dbgrfspfa_set_pathinfo_fullpathalt(ctx, &loc, c.dir.c_str(), nullptr)) std::abort();
  for (uint32_t kind : {0u, uint32_t(DBGTM_ADD_RECS), uint32_t(DBGTM_ADD_WHOLE)}) {
    dbgtm_ctx m;
    if (dbgtmCtxInit(ctx, &m, ctx->heap) != 1) std::abort();
    if (dbgtmAddTrcFileByName(ctx, &m, &loc, "db_ora_1.trc", nullptr, kind)) {
      dbgtm_rec *r = nullptr;
      for (int i = 0; i < 64 && dbgtmGetNext(ctx, &m, &r); ++i) {
      }
      dbgtmDumpSrcNames(ctx, &m, names, nullptr);
    }
    kgeres_where(ctx->gp, "fuzz dbgtm");
    if (dbgtmCtxTerm(ctx, &m) != 1) std::abort();
    kgeres_where(ctx->gp, "fuzz dbgtm");
  }
  return 0;
}
