// The OS layer's callback table: everything the OS layer writes or asks of
// its host goes through these slots, with the host's opaque context first.
#ifndef QUILL_OSD_SKGCB_H
#define QUILL_OSD_SKGCB_H

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct skgcbctx skgcbctx;      // opaque to the OS layer; may be null
typedef struct skgslwtctx skgslwtctx;  // the host's wait context

// error_skgcb arguments after the count: per argument a 32-bit kind, then
// kind 0: a 64-bit number (one uint64_t), kind 1: a 32-bit length and a pointer.
enum { SKGCB_ARG_NUM = 0, SKGCB_ARG_TEXT = 1 };

struct skgcb {
  int (*trace_skgcb)(skgcbctx *ctx, const char *fmt, ...);
  int (*alert_skgcb)(skgcbctx *ctx, const char *fmt, ...);
  void (*error_skgcb)(skgcbctx *ctx, const char *label, int32_t count, ...);
  int (*getparam_skgcb)(skgcbctx *ctx, const char *name, int32_t *index, int64_t *value,
                        char **textp, char *text, size_t size);
  void (*beginwait_skgcb)(skgcbctx *ctx, int32_t event, uint32_t p1, uint32_t p2, uint32_t p3);
  void (*endwait_skgcb)(skgcbctx *ctx, int32_t event, uint32_t p1, uint32_t p2, uint32_t p3);
  void (*beginwait_resmgr_skgcb)(skgcbctx *ctx, int32_t event, uint32_t p1, uint32_t p2, uint32_t p3);
  void (*endwait_resmgr_skgcb)(skgcbctx *ctx, int32_t event, uint32_t p1, uint32_t p2, uint32_t p3);
  void (*kst_rec)(skgcbctx *ctx, uint16_t id, uint8_t v1, uint16_t v2, uint64_t a, uint64_t b,
                  uint64_t c, uint64_t d, uint64_t e, uint64_t f);
  void (*kst_rec_data)(skgcbctx *ctx, uint16_t id, uint8_t v1, uint16_t v2, void *data);
  int32_t (*tape_evtnum_skgcb)(uint16_t num);
  uint16_t (*bhxor_skgcb)(const void *block, size_t size);
  bool (*pre10compat_skgcb)(void);
  void (*stackdump_skgcb)(skgcbctx *ctx);
  int (*tracen_skgcb)(skgcbctx *ctx, const char *text, int32_t len);
  int (*alertn_skgcb)(skgcbctx *ctx, const char *text, int32_t len);
  void (*wtbctx_skgcb)(skgcbctx *ctx, skgslwtctx *wait);
  void (*wtectx_skgcb)(skgcbctx *ctx, skgslwtctx *wait);
  uint64_t (*timercb_skgcb)(void);
  bool (*conv_yield_to_sleep_skgcb)(bool nap);
  void (*probe_tape_skgcb)(uint8_t *buf, size_t size, void *p);
  int32_t (*osresreg_skgcb)(int32_t n, void *p, const char *text, int32_t a, int32_t b);
  void (*bolix_diagtrc_skgcb)(skgcbctx *ctx, uint32_t a, uint32_t b, const char *text);
};
static_assert(sizeof(skgcb) == 23 * sizeof(void *), "the callback table has 23 slots");

}  // extern "C"

#endif
