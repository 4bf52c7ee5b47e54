// The event language's trace points reach tracing through its table; this
// program's tests run with the test host in the slots the tracing layer
// does not fill.
#include "support/trchost.h"

namespace {
const bool bound = (trchost_bind(), true);
}
