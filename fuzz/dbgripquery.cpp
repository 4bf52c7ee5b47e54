// A typed query over the catalogue's views (their joins, outer joins,
// grouping and application functions) through the row iterator. Byte 0
// picks the view, byte 1 the type of bind :1, bytes 2..9 its value; the
// rest is the predicate text. The base relations hold a few rows, made once,
// so that joins and application functions see data. Fetches are bounded;
// the iterator is stopped and errors cleared after each input.
#include <cstdint>
#include <cstring>
#include <string>

#include "diag/core/dbgcapi.h"
#include "diag/repository/catalog/dbgripit.h"
#include "fuzz/driver/fuzzctx.h"
#include "kernel/kge.h"

namespace {

constexpr uint32_t kFirstView = 60, kViews = 36;   // the catalogue's views
constexpr uint32_t kBaseRelations = 60;

using fz::quiet;
using fz::quiet_typed;

// Record buffers of any catalogue relation fit here.
alignas(16) uint8_t g_rec[65536];

dbgc *context() {
  static fz::Base base;
  static dbgc *ctx = [] {
    dbgc *c = fz::new_ctx(base, true, DBGC_OPT_NO_CALLSTACK);
    c->printf_out = quiet;
    c->typed_out = quiet_typed;
    // A few rows in every base relation: ids 1..3 in the first word, the
    // rest zero. Relations that refuse such rows stay empty.
    for (uint32_t rid = 0; rid < kBaseRelations; ++rid)
      for (uint64_t id = 1; id <= 3; ++id) {
        memset(g_rec, 0, sizeof g_rec);
        memcpy(g_rec, &id, sizeof id);
        dbgrip_dmldrv(c, DBGRIP_ACT_INSERT, rid, g_rec, nullptr, nullptr, nullptr);
        kgeres_where(c->gp, "fuzz");
      }
    return c;
  }();
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 10 || size > 4096) return 0;
  dbgc *ctx = context();
  uint32_t rid = kFirstView + data[0] % kViews;
  static const uint32_t kTypes[] = {DBGRM_T_UB4, DBGRM_T_UB8, DBGRM_T_SB4, DBGRM_T_TEXT};
  uint32_t type = kTypes[data[1] % 4];
  uint8_t value[8];
  memcpy(value, data + 2, sizeof value);
  uint16_t len = type == DBGRM_T_UB4 || type == DBGRM_T_SB4 ? 4 : 8;
  std::string text(reinterpret_cast<const char *>(data) + 10, size - 10);
  dbgrippred p;
  dbgrippredi_init_pred_2(&p, DBGRIP_NOPRED, text.empty() ? nullptr : text.c_str());
  if (text.find(":1") != std::string::npos) dbgrippred_add_bind(ctx, &p, value, len, type, 1);
  kgeres_where(ctx->gp, "fuzz");
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  it.flags |= DBGRIPIT_KEEPOPEN;
  for (int n = 0; n < 500; ++n) {
    if (!dbgrip_relation_iterator(ctx, &it, rid, nullptr, 1, g_rec, &p) || (it.flags & DBGRIPIT_EOD)) break;
  }
  kgeres_where(ctx->gp, "fuzz");
  dbgripsit_stop_iterator_p(ctx, &it);
  kgeres_where(ctx->gp, "fuzz");
  return 0;
}
