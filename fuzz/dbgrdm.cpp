// Value texts of the DML executor against every field type. Byte 0 picks
// the type, byte 1 the NOT NULL flag; the rest is the value text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/core/dbgcapi.h"
#include "diag/interpreter/dbgrdm.h"
#include "diag/home/dbgrfr.h"
#include "diag/repository/engine/dbgrmf.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"

namespace {

struct Type {
  uint32_t code;
  uint32_t size;
};
constexpr Type kTypes[] = {
    {DBGRM_T_UB8, 8},   {DBGRM_T_SB8, 8},   {DBGRM_T_UB4, 4},   {DBGRM_T_SB4, 4},   {DBGRM_T_SEQ, 8},
    {DBGRM_T_JNUM, 22}, {DBGRM_T_JDAT, 7},  {DBGRM_T_JTIM, 20}, {DBGRM_T_TEXT, 65}, {DBGRM_T_RAW, 10},
    {DBGRM_T_BFILE, 808}, {DBGRM_T_RECNO, 8}, {DBGRM_T_TEXT, 1}, {0, 0}, {200, 4},
};
constexpr size_t kCount = sizeof kTypes / sizeof kTypes[0];

using Ctx = fz::RepoCtx;

Ctx &env() {
  static Ctx c;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  Ctx &e = env();
  const Type &t = kTypes[data[0] % kCount];
  std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
  text = text.c_str();  // a text ends at its first NUL
  // Guard bytes after the field's place catch a write past it.
  alignas(8) uint8_t out[sizeof(filehdl) + 64];
  memset(out, 0x5A, sizeof out);
  uint32_t room = t.code == DBGRM_T_BFILE ? uint32_t(sizeof(filehdl)) : t.size;
  uint16_t len = 0xFFFF;
  ldidate now{};
  sLdiGetDate(&now, LDI_TSTZ, 0, 0);
  int err = dbgc_protect(e.ctx, [&] {
    dbgrdm_convert(e.ctx, "F", t.code, t.size, data[1] & 1, text.c_str(), out, &len, &now);
  });
  kgeres_where(e.ctx->gp, "fuzz");
  for (size_t i = room; i < sizeof out; ++i)
    if (out[i] != 0x5A) __builtin_trap();
  if (!err && len != DBGRDM_LEN_SYSTIME && len > (t.code == DBGRM_T_BFILE ? 808u : t.size)) __builtin_trap();
  return 0;
}
