// Process-state dumps of a client: the process-global record and every
// environment's server and user handles, through the structure printer.
#ifndef QUILL_CLIENT_KPGD_H
#define QUILL_CLIENT_KPGD_H

#include <cstdint>

#include "client/kopd.h"
#include "client/kpumm.h"
#include "platform/runtime/lht.h"

extern "C" {

void kpummpdmp(dbgc *ctx, uint32_t level, kopdar *list);
void kpummsdmp(dbgc *ctx, uint32_t level, kopdar *list);
void kpummstackdmp(kgsmp *target, uint32_t level);
void kpummevtnfy(dbgc *ctx, uint32_t level, kopdar *list);

// The dump operations the client library publishes, in this order.
struct kpummActionSF_t {
  void (*pdmp)(dbgc *ctx, uint32_t level, kopdar *list);
  void (*sdmp)(dbgc *ctx, uint32_t level, kopdar *list);
  void (*stackdmp)(kgsmp *target, uint32_t level);
  void (*evtnfy)(dbgc *ctx, uint32_t level, kopdar *list);
};
extern const kpummActionSF_t kpummActionSF;

int kpgd_trvtht(dbgc *ctx, kopdar *list, lhtint *table, uint8_t indent, uint32_t level);
int kpgd_dmphdl(dbgc *ctx, kopdar *list, kpummenv_t *env, uint16_t dty, uint32_t level, uint8_t indent,
                lhtec *ec);
int kpgd_lhterr(lhtec *ec);

}  // extern "C"

#endif
