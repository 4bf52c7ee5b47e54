// The call-stack trace of a generic context: guard bands are open while
// the trace reads the stack and closed again afterwards.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "diag/core/dbgc_up.h"
#include "kernel/kgdsg.h"
#include "osd/kgds.h"
#include "osd/skgo.h"
#include "support/faultprobe.h"
#include "support/kge_host.h"
#include "support/printcap.h"

namespace {

struct Seen {
  uintptr_t band = 0;
  int band_faults = -1;  // at the first write
  std::string text;
};

int seen_write(void *c, const char *fmt, int32_t count, ...) {
  auto *s = static_cast<Seen *>(c);
  if (s->band_faults < 0) s->band_faults = qt::read_faults(reinterpret_cast<const char *>(s->band));
  va_list ap;
  va_start(ap, count);
  int n = qt::typed_vappend(s->text, fmt, count, ap);
  va_end(ap);
  return n;
}

}  // namespace

TEST(Kgdsdstsg, GuardBandsOpenWhileTracing) {
  KgeHost host;
  kgsmp *gp = host.ctx();
  gp->kgestkguard_ = 1;
  kge_variable_pga_init(gp, 0);
  Seen seen;
  int faults_after = -1;
  kge_protect(
      gp,
      [&] {
        seen.band = gp->kgepga_.stkgfr_kgepg[1].area_kgestkgfr;
        ASSERT_NE(seen.band, 0u);
        ASSERT_EQ(qt::read_faults(reinterpret_cast<const char *>(seen.band)), 1);
        kgds_out_context o{};
        o.write_ = seen_write;
        o.wctx_ = &seen;
        kgdsdstsg(gp, &o, 0);
        faults_after = qt::read_faults(reinterpret_cast<const char *>(seen.band));
      },
      [&](int) { ADD_FAILURE(); });
  EXPECT_EQ(seen.band_faults, 0);
  EXPECT_EQ(faults_after, 1);
  EXPECT_NE(seen.text.find("\nkgdsdst()+"), std::string::npos) << seen.text;
  EXPECT_NE(seen.text.find("\nkgdsdstsg()+"), std::string::npos) << seen.text;
}

TEST(Kgdsdstsg, BoundToTheContextsCallStackSlot) {
  EXPECT_EQ(dbgc_hook_default.callstack, &kgdsdstsg);
}
