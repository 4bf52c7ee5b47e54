// Correlation-keys documents from another home: any bytes read as the
// document, into tables of every small capacity. Whatever is read stays
// within the capacities, keys fit their slots and the level is 0, 1, 2 or 4.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/package/dbgpt.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"
#include "platform/nls/ldi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fz::SweepFile *sf = new fz::SweepFile("ck.xml");
  dbgc *ctx = sf->ctx;
  FILE *f = fopen(sf->file.c_str(), "wb");
  if (!f) std::abort();
  if (size && fwrite(data, 1, size, f) != size) std::abort();
  fclose(f);
  // The last two bytes choose the capacities.
  uint16_t wcap = size ? uint16_t(data[size - 1] % 4) : 2, kcap = size > 1 ? uint16_t(data[size - 2] % 4) : 2;
  const size_t guard = 4;
  std::vector<ldidate> starts(wcap + guard), ends(wcap + guard);
  std::vector<char> names((kcap + guard) * DBGPM_CKEY_SLOT, '\x7f'), values((kcap + guard) * DBGPM_CKEY_SLOT, '\x7f');
  uint16_t nw = wcap, nk = kcap;
  uint32_t level = 99;
  int err = dbgc_protect(ctx, [&] {
    dbgpmReadCorrelationFile(ctx, starts.data(), ends.data(), &nw, reinterpret_cast<char (*)[DBGPM_CKEY_SLOT]>(names.data()),
                             reinterpret_cast<char (*)[DBGPM_CKEY_SLOT]>(values.data()), &nk, sf->file.c_str(),
                             &level);
  });
  kgeres_where(ctx->gp, "fuzz");
  if (err) return 0;
  if (nw > wcap || nk > kcap) std::abort();
  if (level != 0 && level != 1 && level != 2 && level != 4) std::abort();
  for (uint16_t i = 0; i < nk; ++i) {
    if (strnlen(&names[i * DBGPM_CKEY_SLOT], DBGPM_CKEY_SLOT) > DBGPT_KEY_MAX) std::abort();
    if (strnlen(&values[i * DBGPM_CKEY_SLOT], DBGPM_CKEY_SLOT) > DBGPT_KEY_MAX) std::abort();
  }
  // Nothing is written past the capacity.
  for (size_t i = size_t(kcap) * DBGPM_CKEY_SLOT; i < names.size(); ++i)
    if (names[i] != '\x7f' || values[i] != '\x7f') std::abort();
  return 0;
}
