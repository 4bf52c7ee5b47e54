// The test programs of the layers below the extractor test those layers on
// their own: an internal error a test raises on purpose must not go on to
// become an incident in the test's home. The extractor's own tests, and the
// layers above it, keep the hooks bound.
#include "diag/core/dbgc_up.h"

namespace {
struct NoExtractor {
  NoExtractor() {
    dbgc_hook.post_error = nullptr;
    dbgc_hook.gxk_notify = nullptr;
  }
} no_extractor;
}  // namespace
