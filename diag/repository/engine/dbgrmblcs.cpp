// The page checksum, apart from the page code so its kernel stays inline
// in one small place (diag/repository/engine/dbgrmblcs.h).
#include "diag/repository/engine/dbgrmblcs.h"

#include "diag/repository/engine/dbgrmbl.h"

extern "C" uint32_t dbgrmblcs_check_sum(const uint8_t *body, uint32_t) {
  return dbgrmblcs::xor16(body, size_t(DBGRM_CSUM_WORDS) * 2);
}
