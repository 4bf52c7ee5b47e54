// Process layer, Linux half: SIGALRM handler and alarm, clock-tick nap floor.
#ifndef QUILL_OSD_SSKGP_H
#define QUILL_OSD_SSKGP_H

#include <cstdint>

#include "osd/skgp.h"

extern "C" {

int sskgpinit(slos *se, skgpctx *ctx, uint32_t word);
int sskgpreset(slos *se, skgpctx *ctx, uint32_t word);
// Arms (or with cancel set, cancels) the SIGALRM timer of this context.
int sskgpsetalarm(slos *se, skgpctx *ctx, uint32_t usecs, int32_t cancel);
// The SIGALRM handler; its argument is the process context.
void sskgpalarm(int sig, void *ctx);
// The shortest nap for a clock-tick rate: one tick plus one microsecond.
uint32_t sskgpuptick(long ticks_per_sec);

}  // extern "C"

#endif
