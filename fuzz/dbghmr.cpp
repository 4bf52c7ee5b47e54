// A health-check run's stored report reference read back: the bytes of the
// input become the run row's report_file, and the report's name is then
// asked for as the interpreter asks for it (the reference is confined to
// the home's hm directory and opened without following links). Inputs
// with a first byte of 0xFF are a real report's reference with the rest of
// the input laid over its start, so the open and read of a real file run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/health/dbghmm.h"
#include "diag/health/dbghmo.h"
#include "diag/health/dbghmr.h"
#include "fuzz/driver/fuzzctx.h"
#include "fuzz/driver/fuzzpost.h"
#include "kernel/kge.h"

namespace {

dbgc *context() { return fz::quiet_ctx(DBGC_OPT_NO_CALLSTACK); }

void name(dbghm_text32 *t, const std::string &s) {
  std::memset(t, 0, sizeof *t);
  std::memcpy(t->text, s.data(), s.size());
  t->len = uint16_t(s.size());
}

// A run with a real report, whose reference the real-file inputs start from.
const dbghmm_runrec *real_run(dbgc *ctx) {
  static dbghmm_runrec rec;
  static bool made = false;
  if (!made) {
    made = true;
    std::memset(&rec, 0, sizeof rec);
    name(&rec.run_name, "fzreal");
    name(&rec.check_name, "DB Structure Integrity Check");
    uint64_t id = 0;
    char fname[DBGHMR_FNAME_SIZE];
    if (dbgc_protect(ctx, [&] { dbghmm_create_run_record(ctx, &rec, &id); }) ||
        !dbghmr_create_run_report(ctx, "fzreal", 0, nullptr, dbghmo_alloc, fname) ||
        dbgc_protect(ctx, [&] { dbghmm_read_runrec_byname(ctx, "fzreal", &rec); }))
      std::memset(&rec, 0, sizeof rec);
    kgeres_where(ctx->gp, "fuzz dbghmr");
  }
  return &rec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  dbgc *ctx = context();
  // A refused reference raises internal errors: the first few of an input
  // make incidents, the rest would only repeat them.
  fz::cap_posts(2);
  static unsigned n = 0;
  dbghmm_runrec rec;
  std::memset(&rec, 0, sizeof rec);
  std::string run = "fz" + std::to_string(++n);
  name(&rec.run_name, run);
  name(&rec.check_name, "DB Structure Integrity Check");
  if (size && data[0] == 0xFF) {
    const dbghmm_runrec *real = real_run(ctx);
    std::memcpy(rec.report_file, real->report_file, sizeof rec.report_file);
    rec.report_file_len = real->report_file_len;
    ++data;
    --size;
  } else {
    rec.report_file_len = size ? uint16_t(DBGHM_BFILE_SIZE) : 0;
  }
  if (size) std::memcpy(rec.report_file, data, size < sizeof rec.report_file ? size : sizeof rec.report_file);
  uint64_t id = 0;
  if (dbgc_protect(ctx, [&] { dbghmm_create_run_record(ctx, &rec, &id); })) {
    kgeres_where(ctx->gp, "fuzz dbghmr");
    return 0;
  }
  char path[DBGHMR_PATH_SIZE + 1] = "";
  uint32_t len = 0;
  // A run without a report names none and leaves the path as it was.
  if (!dbgc_protect(ctx, [&] { dbghmr_hvd_report_getname_cbf(ctx, run.c_str(), path, &len); }) && len &&
      (len > DBGHMR_PATH_SIZE || std::strlen(path) != len))
    __builtin_trap();
  kgeres_where(ctx->gp, "fuzz dbghmr");
  dbgc_protect(ctx, [&] { dbghmm_delete_run_record(ctx, id); });
  kgeres_where(ctx->gp, "fuzz dbghmr");
  return 0;
}
